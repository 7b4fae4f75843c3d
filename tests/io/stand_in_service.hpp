/*
 * Runs a real TLS server inside the test process, so that a client goes through its own
 * connecting, verifying and parsing. A test makes the certificate, writes it as PEM for the client
 * to trust, and starts the service with it. Server threads record each request and run the current
 * answer, while the test thread swaps answers and reads the record; one mutex guards both.
 */
#pragma once

// A stand-in for the cloud service: an HTTPS server on the loopback address, at a port the system
// chooses, with a self-signed certificate made here for 127.0.0.1. Tests decide each answer and read
// back the requests it received.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

namespace orvalt::test {

//! An EC key and a certificate for IP 127.0.0.1 signed by that key, trusted as its own authority.
struct SelfSignedCertificate {
    // The object owns the key and the certificate and frees them in its destructor, which is why
    // it cannot be copied.
    EVP_PKEY* key {EVP_EC_gen("P-256")};
    X509* certificate {X509_new()};

    SelfSignedCertificate() {
        // X.509 versions count from zero, so 2 means version 3, the one that has extensions.
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        // The start lies an hour back, so the certificate is already valid at the first handshake.
        X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
        X509_set_pubkey(certificate, key);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        X509_set_issuer_name(certificate, name);
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
        // A client that connects to an IP address checks the alternative name. The other two let
        // the certificate act as the authority that signed it.
        const std::pair<int, const char*> extensions[] = {
            {NID_subject_alt_name, "IP:127.0.0.1"},
            {NID_basic_constraints, "critical,CA:TRUE"},
            {NID_key_usage, "critical,digitalSignature,keyCertSign"},
        };
        for (const auto& [nid, value] : extensions) {
            X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
            X509_add_ext(certificate, extension, -1);
            X509_EXTENSION_free(extension);
        }
        // The signature covers the fields and extensions set above, so it must come last.
        X509_sign(certificate, key, EVP_sha256());
    }
    ~SelfSignedCertificate() {
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
    SelfSignedCertificate(const SelfSignedCertificate&) = delete;
    SelfSignedCertificate& operator=(const SelfSignedCertificate&) = delete;

    void write_pem(const std::filesystem::path& file) const {
        FILE* out = std::fopen(file.c_str(), "w");
        ASSERT_NE(out, nullptr);
        PEM_write_X509(out, certificate);
        std::fclose(out);
    }
};

class StandInService {
public:
    struct Request {
        std::multimap<std::string, std::string> parameters;
        //! The value of the access-key header, or "<none>".
        std::string key;
    };
    using Answer = std::function<void(httplib::Response&)>;
    //! An answer that depends on the request.
    using RequestAnswer = std::function<void(const httplib::Request&, httplib::Response&)>;

    explicit StandInService(const SelfSignedCertificate& certificate)
        : server(certificate.certificate, certificate.key) {
        server.Get(
            "/api/v1/projects/download/zip", [this](const httplib::Request& request, httplib::Response& response) {
                RequestAnswer current;
                {
                    // The lock covers only the recording and the copying of the answer. The answer
                    // then runs without it, so a slow body does not hold up requests() or a change
                    // of answer.
                    std::lock_guard lock {mutex};
                    received.push_back(
                        {{request.params.begin(), request.params.end()},
                         request.has_header("x-orvalt-auth") ? request.get_header_value("x-orvalt-auth") : "<none>"});
                    current = answer;
                }
                current(request, response);
            });
        port = server.bind_to_any_port("127.0.0.1");
        // Started in the constructor's body, when the mutex, the answer and the record, declared
        // after the thread, have been initialised.
        worker = std::thread([this] { server.listen_after_bind(); });
        // Stopping a server that has not started listening yet would leave it listening.
        while (!server.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~StandInService() {
        // Stopping makes the listening call return; without it the join would wait for ever.
        server.stop();
        worker.join();
    }
    StandInService(const StandInService&) = delete;
    StandInService& operator=(const StandInService&) = delete;

    std::string address() const { return "https://127.0.0.1:" + std::to_string(port); }

    void answer_with(Answer next) {
        answer_requests_with(
            [next = std::move(next)](const httplib::Request&, httplib::Response& response) { next(response); });
    }
    void answer_requests_with(RequestAnswer next) {
        std::lock_guard lock {mutex};
        answer = std::move(next);
    }

    std::vector<Request> requests() {
        std::lock_guard lock {mutex};
        return received;
    }

private:
    httplib::SSLServer server;
    int port {0};
    std::thread worker;
    std::mutex mutex;
    // Used until a test sets its own answer.
    RequestAnswer answer {[](const httplib::Request&, httplib::Response& response) { response.status = 500; }};
    std::vector<Request> received;
};

}  // namespace orvalt::test
