// Projects from the cloud service, against a stand-in HTTPS service on the loopback address: the
// download, the cache and its reuse, error statuses, slow and broken bodies, certificate checks, the
// access key and the progress line.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/ssl.h>

#include <orvalt/environment/environment.hpp>
#include <orvalt/io/cloud_client.hpp>
#include <orvalt/planner/planner.hpp>

#include "project_testing.hpp"
#include "stand_in_service.hpp"
#include "temporary_home.hpp"

using namespace orvalt;
using namespace orvalt::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// expect_cloud_error searches the error text for this value, so it must not occur in a message
// that a test expects.
const std::string access_key = "key-7f3a-do-not-show";
// The slash and the colon both turn into underscores in the cache's name, which gives team_cell_1.
const std::string project_name = "team/cell:1";

// Points the client at a service of the test's own through environment variables. Members are
// built in the order declared, so the home comes before the paths derived from it, and the
// certificate before the service that presents it.
class CloudDownload : public ::testing::Test {
protected:
    TemporaryHome home {"orvalt-cloud-test"};
    fs::path user = home.path / ".orvalt";
    fs::path archive = user / "team_cell_1.orvalt-project";
    SelfSignedCertificate certificate;
    StandInService service {certificate};
    std::string archive_bytes;

    // The PEM file holds the very certificate the service presents, or the client would refuse the
    // connection. The archive is read back after it is written, so tests can compare the cache
    // byte for byte with what was served.
    void SetUp() override {
        fs::create_directories(user);
        certificate.write_pem(home.path / "stand-in.pem");
        ::setenv("ORVALT_CLOUD_URL", service.address().c_str(), 1);
        ::setenv("ORVALT_CLOUD_CA_FILE", (home.path / "stand-in.pem").c_str(), 1);
        ::setenv("ORVALT_API_KEY", access_key.c_str(), 1);
        write_zip(home.path / "cell.zip", cell_archive_entries());
        archive_bytes = read_file(home.path / "cell.zip");
    }
    // Environment variables last as long as the process, so a limit left set here would also apply
    // to the next test. Unsetting a variable that is not set does no harm, so one list serves all
    // the tests; a test that sets a new variable must add it.
    void TearDown() override {
        for (const char* variable :
             {"ORVALT_CLOUD_URL", "ORVALT_CLOUD_CA_FILE", "ORVALT_API_KEY", "ORVALT_CLOUD_MAX_DOWNLOAD_SIZE",
              "ORVALT_CLOUD_DEADLINE", "ORVALT_CLOUD_HANDSHAKE_TIMEOUT", "ORVALT_TELEMETRY", "ORVALT_TELEMETRY_DAEMON",
              "ORVALT_TELEMETRY_ACCOUNT"}) {
            ::unsetenv(variable);
        }
    }

    void answer_archive() {
        // The answer keeps its own copy of the bytes, since it runs on a server thread and stays
        // in use until the next answer replaces it.
        service.answer_with(
            [bytes = archive_bytes](httplib::Response& response) { response.set_content(bytes, "application/zip"); });
    }

    // With the default empty body, 204 and 200 both send the client back to what it has cached.
    void answer_status(int status, const std::string& body = {}) {
        service.answer_with([status, body](httplib::Response& response) {
            response.status = status;
            response.set_content(body, "text/plain");
        });
    }

    //! The answer's body in chunks of `chunk` bytes with a pause before each; when `stop_at` is
    //! below the size, the connection is dropped there.
    void answer_in_chunks(std::size_t chunk, std::size_t stop_at) {
        // The full size is announced whatever stop_at is, so an early stop leaves the client with
        // fewer bytes than it was promised.
        service.answer_with([bytes = archive_bytes, chunk, stop_at](httplib::Response& response) {
            response.set_content_provider(
                bytes.size(), "application/zip",
                [bytes, chunk, stop_at](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    // With 1000 bytes, chunks of 512 and a stop at 500, the first call sends 500
                    // bytes and the second, at offset 500, returns false, which drops the
                    // connection. With the stop at the full size this branch is not needed, as the
                    // provider is not called again once everything is sent.
                    if (offset >= stop_at) {
                        return false;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    // The offset is below stop_at here, so the subtraction cannot wrap around.
                    sink.write(bytes.data() + offset, std::min({length, chunk, stop_at - offset}));
                    return true;
                });
        });
    }

    //! A body without announced length, `chunk` bytes at a time with `pause` between them, that ends
    //! only when the client has gone (or after `bound` bytes, so the stand-in never runs away).
    void answer_endlessly(std::size_t chunk, std::chrono::milliseconds pause, std::size_t bound) {
        service.answer_with([chunk, pause, bound](httplib::Response& response) {
            response.set_chunked_content_provider("application/zip",
                                                  [chunk, pause, bound](std::size_t offset, httplib::DataSink& sink) {
                                                      // Returning false ends the body. The bound is a
                                                      // backstop for a client that keeps reading past the
                                                      // limit a test expects it to keep.
                                                      if (offset >= bound || !sink.is_writable()) {
                                                          return false;
                                                      }
                                                      std::this_thread::sleep_for(pause);
                                                      const std::string bytes(chunk, 'z');
                                                      return sink.write(bytes.data(), bytes.size());
                                                  });
        });
    }

    //! Files of the user directory beside the cache; a partial download would show up here.
    std::vector<std::string> strays() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(user)) {
            const auto name = entry.path().filename().native();
            // These are the archive and the extraction of project_name, and the telemetry entry.
            // The check therefore suits only tests that load this project, as the cache of another
            // name would be listed as a stray.
            if (name != "team_cell_1.orvalt-project" && name != "team_cell_1" && name != "telemetry") {
                names.push_back(name);
            }
        }
        return names;
    }

    //! The cache is still the first download's pair: its archive and extraction as they were and
    //! nothing beside them. Each answer that it is current (a 204, and a 200 without a body, which
    //! extracts the archive again) loads that project, and the load told the service its version.
    void expect_first_download_cached(const std::string& extracted_project) {
        // The files are compared before the loads below, because the load after a 200 extracts the
        // archive again and could hide a damaged extraction.
        EXPECT_EQ(read_file(archive), archive_bytes);
        EXPECT_EQ(read_file(user / "team_cell_1" / "project.json"), extracted_project);
        EXPECT_TRUE(strays().empty());
        // 204 comes first, since it loads the extraction as it stands; the 200 then rebuilds it
        // from the archive. Both replace the service's answer, so a caller must set its own again
        // before its next download.
        for (const int status : {204, 200}) {
            answer_status(status);
            EXPECT_EQ(Planner::load_from_vizant(project_name)->name, "cell");
            // The stamp is the one in the first download's document. A later one here would mean
            // that part of a refused archive had reached the cache.
            EXPECT_EQ(service.requests().back().parameters.find("updated")->second, "2026-12-01T10:00:00Z");
        }
    }

    // Loads the project and compares the error's type and its whole message. An exception of
    // another type is not caught here and fails the test by itself.
    void expect_cloud_error(const std::string& message) {
        try {
            Planner::load_from_vizant(project_name);
            ADD_FAILURE() << "no error, expected: " << message;
        } catch (const OrvaltError& e) {
            EXPECT_EQ(e.type, "cloud");
            EXPECT_EQ(e.message, message);
            // The text of what() is searched separately from the message compared above, so that
            // the key cannot slip out through either.
            EXPECT_EQ(std::string(e.what()).find(access_key), std::string::npos);
        }
    }
};

// Guards the set below, which Unchangeable changes while rename and link, called from whatever
// thread, read it.
std::mutex refused_mutex;
std::set<std::string> refused_paths;

bool refused(const char* path) {
    const std::lock_guard lock(refused_mutex);
    // The empty set is tested first, so ordinary calls build no path. Paths are normalised as text
    // only: "/a/./b" matches a held "/a/b", but a relative path or one through a symbolic link
    // does not.
    return !refused_paths.empty() && refused_paths.count(fs::path(path).lexically_normal().native()) != 0;
}

//! While it lives, the file or directory cannot be renamed, linked or replaced, as an immutable
//! file cannot: it is made immutable where the file system and the user's rights allow it, else the
//! stand-ins for rename and link below refuse it.
class Unchangeable {
public:
    // The member path is declared before the flag and so is ready when set_immutable runs. It is
    // written with this-> because the parameter has the same name.
    explicit Unchangeable(const fs::path& path)
        : path(path.lexically_normal()), immutable(set_immutable(this->path, true)) {
        // Only a failed attempt at the real flag registers the path, so a path is held by one
        // means or the other, and the destructor undoes that same one.
        if (!immutable) {
            const std::lock_guard lock(refused_mutex);
            refused_paths.insert(this->path.native());
        }
    }
    ~Unchangeable() {
        if (immutable) {
            // An immutable file cannot be deleted either, so a flag that stayed on would also get
            // in the way of removing the home directory. That is why a failure to clear it is
            // reported.
            EXPECT_TRUE(set_immutable(path, false)) << path;
        } else {
            const std::lock_guard lock(refused_mutex);
            refused_paths.erase(path.native());
        }
    }
    Unchangeable(const Unchangeable&) = delete;
    Unchangeable& operator=(const Unchangeable&) = delete;

private:
    // Returns whether the flag was changed. False, as from a file system without such flags, makes
    // the constructor fall back on the refused paths.
    static bool set_immutable(const fs::path& path, bool on) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        int flags = 0;
        // The present flags are read first, so that only the immutable bit changes and the file's
        // other flags stay as they are.
        bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            // Linux lets only a process with the right capability change this flag, so for an
            // ordinary user the call fails here.
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (fd >= 0) {
            ::close(fd);
        }
        return done;
    }

    fs::path path;
    bool immutable;
};

//! A service that answers 200 with a body of no announced length and no chunks, and goes after part
//! of it without the TLS close, as a network fault leaves a connection. It takes one request.
class CutOffService {
public:
    CutOffService(const SelfSignedCertificate& certificate, const std::string& body_part)
        : listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), context(SSL_CTX_new(TLS_server_method())) {
        // The port stays zero, which lets the system choose a free one; getsockname then reads it
        // back for address().
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener, 4) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no loopback listener";
        }
        port = ntohs(address.sin_port);
        SSL_CTX_use_certificate(context, certificate.certificate);
        SSL_CTX_use_PrivateKey(context, certificate.key);
        // The headers give neither a content length nor chunked encoding, so the closing of the
        // connection is the only sign of the body's end. The thread has its own copy of the answer
        // and starts once the port and the context are set.
        worker = std::thread([this, answer = "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\n"
                                             "Connection: close\r\n\r\n" +
                                             body_part] {
            // Fails when the destructor shuts the listener down, so the thread also ends if no
            // client ever came.
            const int connection = ::accept(listener, nullptr, nullptr);
            if (connection < 0) {
                return;
            }
            SSL* tls = SSL_new(context);
            SSL_set_fd(tls, connection);
            if (SSL_accept(tls) == 1) {
                std::string request;
                char buffer[4096];
                int n = 0;
                // The blank line ends the request's headers, and a GET has no body to wait for. A
                // read of zero or less means that the client has gone, and ends the loop too.
                while (request.find("\r\n\r\n") == std::string::npos &&
                       (n = SSL_read(tls, buffer, sizeof(buffer))) > 0) {
                    request.append(buffer, static_cast<std::size_t>(n));
                }
                SSL_write(tls, answer.data(), static_cast<int>(answer.size()));
            }
            // No SSL_shutdown: the connection ends without the TLS close.
            SSL_free(tls);
            ::close(connection);
        });
    }
    ~CutOffService() {
        ::shutdown(listener, SHUT_RDWR);
        // The shutdown before this wakes a worker still waiting in accept; without it the join
        // could hang. The listener is closed and the context freed only afterwards, because the
        // worker uses both.
        worker.join();
        ::close(listener);
        SSL_CTX_free(context);
    }
    CutOffService(const CutOffService&) = delete;
    CutOffService& operator=(const CutOffService&) = delete;

    std::string address() const { return "https://127.0.0.1:" + std::to_string(port); }

private:
    int listener;
    SSL_CTX* context;
    int port {0};
    std::thread worker;
};

}  // namespace

// The system's rename and link, but failing as they fail for an immutable file on the paths an
// Unchangeable holds.
extern "C" int rename(const char* from, const char* to) noexcept {
    // Both ends are checked, since an immutable file can neither be moved away nor be replaced by
    // another.
    if (refused(from) || refused(to)) {
        errno = EPERM;
        return -1;
    }
    // RTLD_NEXT finds the definition that follows this one in the search order, so the call goes
    // on to the system's function instead of coming back here. The lookup is done once.
    static const auto next = reinterpret_cast<int (*)(const char*, const char*)>(::dlsym(RTLD_NEXT, "rename"));
    return next(from, to);
}

extern "C" int link(const char* from, const char* to) noexcept {
    // Only the source is checked: link does not replace an existing target but fails by itself, so
    // a held target needs no refusal.
    if (refused(from)) {
        errno = EPERM;
        return -1;
    }
    static const auto next = reinterpret_cast<int (*)(const char*, const char*)>(::dlsym(RTLD_NEXT, "link"));
    return next(from, to);
}

// Loads under three answers in turn, a full body, a 204 and an empty 200, and then reads back what
// the requests carried.
TEST_F(CloudDownload, AProjectIsDownloadedOnceAndThenLoadedFromTheCache) {
    answer_archive();
    ::testing::internal::CaptureStdout();
    const auto planner = Planner::load_from_vizant(project_name);
    const std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(planner->name, "cell");
    EXPECT_EQ(planner->environment->robots.size(), 4u);
    EXPECT_EQ(read_file(archive), archive_bytes);
    EXPECT_TRUE(fs::is_regular_file(user / "team_cell_1" / "project.json"));
    // The finished line has all 32 cells filled and ends with a line feed, so that later output
    // starts on a line of its own.
    EXPECT_TRUE(output.ends_with("Download 'team/cell:1' [================================] 100%\r\n")) << output;
    EXPECT_EQ(output.find(access_key), std::string::npos);

    // The service says the cached version is current: the cache loads, the archive stays.
    answer_status(204);
    const auto again = Planner::load_from_vizant(project_name);
    EXPECT_EQ(again->motions.size(), 3u);
    // An answer of 200 without a body loads the archive there is.
    answer_status(200);
    EXPECT_EQ(Planner::load_from_vizant(project_name)->motions.size(), 3u);
    EXPECT_EQ(read_file(archive), archive_bytes);

    const auto requests = service.requests();
    // An assertion, not an expectation, because the lines below index the requests.
    ASSERT_EQ(requests.size(), 3u);
    using Parameters = std::multimap<std::string, std::string>;
    // The first load had no cache and so no version to tell. The second sends the stamp from the
    // document that the first one extracted.
    EXPECT_EQ(requests[0].parameters, (Parameters {{"name", project_name}}));
    EXPECT_EQ(requests[1].parameters, (Parameters {{"name", project_name}, {"updated", "2026-12-01T10:00:00Z"}}));
    for (const auto& request : requests) {
        EXPECT_EQ(request.key, access_key);
    }
    EXPECT_TRUE(strays().empty());
}

TEST_F(CloudDownload, ErrorStatusesLeaveTheCachedArchiveAsItWas) {
    answer_archive();
    // Fills the cache first, so that there is an archive for the failing answers below to leave
    // alone.
    Planner::load_from_vizant(project_name);
    // 404 and 401 have messages of their own, while the others share one that carries the status
    // number. The body sent with them must show up neither in the message nor in the cache.
    const std::vector<std::tuple<int, std::string>> cases {
        {404, "Could not find project with name 'team/cell:1'."},
        {401, "Unauthorized. Did you set the ORVALT_API_KEY env variable?"},
        {304, "Connection error with HTTP status code: '304'."},
        {302, "Connection error with HTTP status code: '302'."},
        {500, "Connection error with HTTP status code: '500'."},
    };
    for (const auto& [status, message] : cases) {
        SCOPED_TRACE(status);
        answer_status(status, "an error page that is no archive");
        expect_cloud_error(message);
        EXPECT_EQ(read_file(archive), archive_bytes);
        EXPECT_TRUE(strays().empty());
    }
    // A new archive in an answer other than 200 is not taken either.
    service.answer_with([](httplib::Response& response) {
        response.status = 203;
        response.set_content("not the archive", "application/zip");
    });
    // Unlike the statuses above, 203 raises no error here: its body is ignored and the project
    // loads from the cache.
    EXPECT_EQ(Planner::load_from_vizant(project_name)->motions.size(), 3u);
    EXPECT_EQ(read_file(archive), archive_bytes);
    EXPECT_TRUE(strays().empty());
}

TEST_F(CloudDownload, ACurrentVersionWithoutACacheIsReportedMissing) {
    // The service claims that a cached version is current although nothing was ever downloaded.
    // The load goes on to the extraction and fails there, so the error is a project error and not
    // a cloud one.
    answer_status(204);
    expect_project_error([] { Planner::load_from_vizant(project_name); },
                         "Could not open the uncompressed project file at '" +
                             (user / "team_cell_1" / "project.json").native() + "'.");
}

TEST_F(CloudDownload, SlowBodiesArriveAndBrokenOnesChangeNothing) {
    // The stop lies at the full size, so the body arrives whole, only slowly.
    answer_in_chunks(512, archive_bytes.size());
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(Planner::load_from_vizant(project_name)->motions.size(), 3u);
    const std::string output = ::testing::internal::GetCapturedStdout();
    // Each drawing of the bar ends in a carriage return, so more than three of them show that it
    // was redrawn while the body arrived, not just at the end.
    EXPECT_GT(std::count(output.begin(), output.end(), '\r'), 3) << output;
    EXPECT_EQ(read_file(archive), archive_bytes);

    // The connection drops at half the announced length. The archive from the load above must
    // survive, and the half that did arrive must not stay behind as a file.
    answer_in_chunks(512, archive_bytes.size() / 2);
    expect_cloud_error("Unknown connection error");
    EXPECT_EQ(read_file(archive), archive_bytes);
    EXPECT_TRUE(strays().empty());
}

TEST_F(CloudDownload, OnlyAVerifiedServiceOverHttpsIsTalkedTo) {
    answer_archive();
    ::unsetenv("ORVALT_CLOUD_CA_FILE");
    // Without the extra authority file nothing vouches for the self-signed certificate, so the
    // handshake fails and the service sees no request.
    expect_cloud_error("Unknown connection error");
    EXPECT_TRUE(service.requests().empty());
    EXPECT_FALSE(fs::exists(archive));

    // In turn: no TLS, no scheme, no host, a port above 65535, a user part and a path. Each must
    // be refused for its form, before a connection is tried.
    for (const std::string address : {"http://127.0.0.1:1", "127.0.0.1", "https://", "https://host:99999",
                                      "https://user@host", "https://host/path"}) {
        SCOPED_TRACE(address);
        ::setenv("ORVALT_CLOUD_URL", address.c_str(), 1);
        expect_cloud_error("The cloud service address '" + address +
                           "' is not of the form https://host[:port]; set ORVALT_CLOUD_URL to such an address.");
    }
    ::setenv("ORVALT_CLOUD_URL", service.address().c_str(), 1);
    ::setenv("ORVALT_CLOUD_CA_FILE", (home.path / "missing.pem").c_str(), 1);
    // An authority file that cannot be read is an error of its own; the client does not quietly go
    // on without it.
    expect_cloud_error("Could not read the certificate authorities of ORVALT_CLOUD_CA_FILE '" +
                       (home.path / "missing.pem").native() + "'.");
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(CloudDownload, OversizedBodiesAreCutOffAndLeaveNothing) {
    answer_archive();
    // Fills the cache before the limit is set, so the archive's own size plays no part in this
    // load.
    Planner::load_from_vizant(project_name);
    ::setenv("ORVALT_CLOUD_MAX_DOWNLOAD_SIZE", "65536", 1);
    const std::string too_large =
        "The download of 'team/cell:1' is larger than the 65536 bytes allowed (ORVALT_CLOUD_MAX_DOWNLOAD_SIZE).";

    // An endless body stops at the limit.
    answer_endlessly(16384, std::chrono::milliseconds(0), std::size_t {1} << 28);
    expect_cloud_error(too_large);
    EXPECT_EQ(read_file(archive), archive_bytes);
    EXPECT_TRUE(strays().empty());

    // A body announced beyond the limit is refused at once.
    service.answer_with([](httplib::Response& response) {
        // The announced length is 2^40 bytes, while the provider stops at 2^28, so a client that
        // ignored the announcement would still come to an end.
        response.set_content_provider(std::size_t {1} << 40, "application/zip",
                                      [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          if (offset >= (std::size_t {1} << 28) || !sink.is_writable()) {
                                              return false;
                                          }
                                          const std::string bytes(16384, 'z');
                                          return sink.write(bytes.data(), bytes.size());
                                      });
    });
    expect_cloud_error(too_large);
    EXPECT_EQ(read_file(archive), archive_bytes);
    EXPECT_TRUE(strays().empty());

    // The limit itself is allowed.
    ::setenv("ORVALT_CLOUD_MAX_DOWNLOAD_SIZE", std::to_string(archive_bytes.size()).c_str(), 1);
    // The limit now equals the archive's size, so a comparison that refused equality would fail
    // here.
    answer_archive();
    EXPECT_EQ(Planner::load_from_vizant(project_name)->motions.size(), 3u);
}

TEST_F(CloudDownload, ADripFedBodyEndsAtTheDeadline) {
    answer_archive();
    Planner::load_from_vizant(project_name);
    ::setenv("ORVALT_CLOUD_DEADLINE", "0.5", 1);
    // One byte each 100 ms, up to 200 bytes, would take about 20 seconds. Data keeps coming all
    // the while, so a timeout on a single read would not end it; only a limit on the whole
    // download does, here after half a second.
    answer_endlessly(1, std::chrono::milliseconds(100), 200);
    expect_cloud_error(
        "The download of 'team/cell:1' did not finish within the 0.5 s allowed (ORVALT_CLOUD_DEADLINE).");
    EXPECT_EQ(read_file(archive), archive_bytes);
    EXPECT_TRUE(strays().empty());
}

TEST_F(CloudDownload, AServerThatNeverStartsTlsIsLeftOrInterrupted) {
    // Accepts connections (the system completes them) and never answers.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(silent, 16), 0);
    socklen_t length = sizeof(address);
    // The socket was bound to port zero, so the port that the system chose has to be read back for
    // the address.
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::setenv("ORVALT_CLOUD_URL", ("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port))).c_str(), 1);

    ::setenv("ORVALT_CLOUD_HANDSHAKE_TIMEOUT", "0.3", 1);
    // The handshake runs out after 0.3 seconds and is reported with the same message as other
    // failed connections.
    expect_cloud_error("Unknown connection error");

    // A caller's interrupt ends the wait long before the handshake would time out.
    ::setenv("ORVALT_CLOUD_HANDSHAKE_TIMEOUT", "600", 1);
    int checks = 0;
    {
        // Says yes at the third call. The timeout of 600 seconds means that only this check can
        // end the wait soon, so the client must ask it again and again during the handshake.
        const cloud::ScopedInterruptCheck check([&checks] { return ++checks >= 3; });
        expect_cloud_error("The download of 'team/cell:1' was interrupted.");
    }
    // Exactly three calls: two that let the wait go on and the one that ended it. The client does
    // not ask again after a yes.
    EXPECT_EQ(checks, 3);
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_TRUE(strays().empty());
    ::close(silent);
}

TEST_F(CloudDownload, SizeAndTimeSettingsMustBePositiveNumbers) {
    // The size must be written in plain digits and fit its type, so "1e6" and the number of 23
    // digits are refused. The times may have a fraction, as "0.5" does elsewhere, but "nan", a
    // value too large for a double and a trailing unit are refused.
    const std::vector<std::tuple<const char*, std::string, std::string>> cases {
        {"ORVALT_CLOUD_MAX_DOWNLOAD_SIZE", "0", "a positive number of bytes"},
        {"ORVALT_CLOUD_MAX_DOWNLOAD_SIZE", "-5", "a positive number of bytes"},
        {"ORVALT_CLOUD_MAX_DOWNLOAD_SIZE", "1e6", "a positive number of bytes"},
        {"ORVALT_CLOUD_MAX_DOWNLOAD_SIZE", "99999999999999999999999", "a positive number of bytes"},
        {"ORVALT_CLOUD_DEADLINE", "0", "a positive number"},
        {"ORVALT_CLOUD_DEADLINE", "nan", "a positive number"},
        {"ORVALT_CLOUD_DEADLINE", "1e999", "a positive number"},
        {"ORVALT_CLOUD_HANDSHAKE_TIMEOUT", "-1", "a positive number"},
        {"ORVALT_CLOUD_HANDSHAKE_TIMEOUT", "10s", "a positive number"},
    };
    // One variable is set at a time and unset after its case, so each message can only come from
    // the setting named in the trace.
    for (const auto& [variable, value, expected] : cases) {
        SCOPED_TRACE(std::string(variable) + "=" + value);
        ::setenv(variable, value.c_str(), 1);
        expect_cloud_error(std::string("The setting ") + variable + " '" + value + "' is not " + expected + ".");
        ::unsetenv(variable);
    }
    // The settings are checked before the client sends anything.
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(CloudDownload, WithoutAKeyNoneIsSent) {
    ::unsetenv("ORVALT_API_KEY");
    answer_status(401);
    expect_cloud_error("Unauthorized. Did you set the ORVALT_API_KEY env variable?");
    ASSERT_EQ(service.requests().size(), 1u);
    // The service records this text when the header is absent, so the client left it out and did
    // not send an empty one.
    EXPECT_EQ(service.requests()[0].key, "<none>");
}

TEST_F(CloudDownload, NamesThatCannotNameACacheAreRefusedBeforeAnyRequest) {
    answer_archive();
    // The explicit length of 3 keeps the NUL and the letter after it; without it the string would
    // end at "a" and be an acceptable name.
    for (const std::string& name : {std::string(), std::string("."), std::string(".."), std::string("a\0b", 3)}) {
        EXPECT_THROW(Planner::load_from_vizant(name), OrvaltLoadProjectError);
    }
    expect_project_error([] { Planner::load_from_vizant(".."); },
                         "The project name '..' gives the cache name '..', which cannot name a project directory: it "
                         "must not be empty, \".\" or \"..\", nor hold a path separator or NUL character.");
    // Checked before the load below, which is allowed and does send a request.
    EXPECT_TRUE(service.requests().empty());
    // Separators become part of the name.
    Planner::load_from_vizant("../team");
    // The slash became an underscore, so the two dots are only part of a longer name and the cache
    // stays inside the user directory.
    EXPECT_TRUE(fs::is_directory(user / ".._team"));
}

TEST_F(CloudDownload, ParametersMustBeStrings) {
    cloud::Client client(service.address());
    // The value is a JSON number, not a string. The error comes while the parameters are read,
    // before a request goes out.
    EXPECT_THROW(client.download_project_file("/api/v1/projects/download/zip", {{"name", 1}}, archive),
                 json::type_error);
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(CloudDownload, ABrokenArchiveKeepsTheCacheAndARepairedOneIsTaken) {
    answer_archive();
    Planner::load_from_vizant(project_name);
    // Kept from the first download, to compare the extraction with after each refused archive.
    const std::string cached_project = read_file(user / "team_cell_1" / "project.json");
    const std::string stamp = "2026-12-01T10:00:00Z";

    json numbered = cell_project();
    numbered["updated"] = 5;
    json escaping = cell_project();
    // Obstacle 4 is the mesh obstacle 'cube'. The absolute path leads out of the archive, which
    // must be refused whether or not such a file exists.
    escaping["environment"]["obstacles"][4]["collision"]["file_path"] = "/dev/zero";
    // Reads as a project file does, and fails only when loaded.
    json unknown_model = cell_project();
    // The new name and the later stamp act as markers: had this document reached the cache, the
    // name and the stamp checked by expect_first_download_cached would differ.
    unknown_model["name"] = "second";
    unknown_model["updated"] = "2027-01-01T00:00:00Z";
    unknown_model["environment"]["robots"][1]["model"] = "no_such_model";
    json missing_mesh = cell_project();
    missing_mesh["environment"]["obstacles"][4]["collision"]["file_path"] = "meshes/missing.stl";
    // Well-formed JSON nested 100000 levels deep, which a reader that recurses without a limit
    // could not get through on an ordinary stack.
    const std::string deep = "{\"updated\":\"x\",\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // The files of a refused archive are named where they were to go, as its document is, not in
    // the work directory that is gone by then.
    const std::string missing_file = (user / "team_cell_1" / "meshes" / "missing.stl").native();
    // What, the entry and its document, and the error after the refusal's words when it matters.
    const std::vector<std::tuple<std::string, std::string, std::string, std::string>> cases {
        {"not JSON", "project.json", "{", ""},
        {"nested too deep", "project.json", deep, ""},
        {"a stamp that is no string", "project.json", numbered.dump(), ""},
        {"a reference out of the archive", "project.json", escaping.dump(), ""},
        {"no project document at the top", "sub/project.json", cell_project().dump(), ""},
        {"a robot of no known model", "project.json", unknown_model.dump(), ""},
        {"a mesh that is missing", "project.json", missing_mesh.dump(),
         "Error while loading obstacle 'cube' from the project: Could not find an object file at '" + missing_file +
             "'"},
    };
    for (const auto& [what, entry, document, error] : cases) {
        SCOPED_TRACE(what);
        auto entries = cell_archive_entries();
        // The first entry is the project document. Replacing its name as well as its data lets one
        // case move it to "sub/", which leaves no document at the top.
        entries[0] = {entry, document};
        write_zip(home.path / "broken.zip", entries);
        // Set anew for each case, because the check at the end of the one before left the service
        // answering with an empty 200.
        service.answer_with([bytes = read_file(home.path / "broken.zip")](httplib::Response& response) {
            response.set_content(bytes, "application/zip");
        });
        // An empty error stands for a reason whose words do not matter, so only the start of the
        // message is compared then; otherwise the whole message must match.
        expect_project_error([] { Planner::load_from_vizant(project_name); },
                             "The archive downloaded for the project 'team/cell:1' was refused, and the cache was "
                             "kept: " +
                                 error,
                             error.empty() ? MessageMatch::Start : MessageMatch::Whole);
        // Run after each case, so that a case which damages the cache is found at once and not
        // blamed on a later one.
        expect_first_download_cached(cached_project);
    }

    // The repaired service's archive is taken at the next load.
    json repaired = cell_project();
    repaired["name"] = "repaired";
    repaired["updated"] = "2027-01-01T00:00:00Z";
    write_zip(home.path / "repaired.zip", cell_archive_entries(repaired));
    const std::string repaired_bytes = read_file(home.path / "repaired.zip");
    service.answer_with(
        [repaired_bytes](httplib::Response& response) { response.set_content(repaired_bytes, "application/zip"); });
    EXPECT_EQ(Planner::load_from_vizant(project_name)->name, "repaired");
    EXPECT_EQ(read_file(archive), repaired_bytes);
    using Parameters = std::multimap<std::string, std::string>;
    // The load that fetched the repaired archive still sent the first download's stamp, so none of
    // the refused documents had changed the known version.
    EXPECT_EQ(service.requests().back().parameters, (Parameters {{"name", project_name}, {"updated", stamp}}));
}

TEST_F(CloudDownload, ACacheThatCannotBeReplacedStaysThePairItWas) {
    answer_archive();
    Planner::load_from_vizant(project_name);
    const std::string cached_project = read_file(user / "team_cell_1" / "project.json");
    json second = cell_project();
    second["name"] = "second";
    second["updated"] = "2027-01-01T00:00:00Z";
    write_zip(home.path / "second.zip", cell_archive_entries(second));
    const std::string second_bytes = read_file(home.path / "second.zip");

    // Built when called, as the two cases fail differently: an archive that cannot be replaced is
    // a cloud error, raised while the download is saved.
    const auto archive_kept = [&] { expect_cloud_error("Could not save the download at '" + archive.native() + "'."); };
    // Here the download was saved and the extraction could not be replaced, so it is a project
    // error. Its last words are the system's text for EPERM, the error that rename gives for a
    // held path.
    const auto extraction_kept = [&] {
        expect_project_error([] { Planner::load_from_vizant(project_name); },
                             "The archive downloaded for the project 'team/cell:1' was refused, and the cache was "
                             "kept: Could not extract the project file at '" +
                                 archive.native() + "' into '" + (user / "team_cell_1").native() +
                                 "': Operation not permitted.");
    };
    const std::vector<std::tuple<std::string, fs::path, std::function<void()>>> cases {
        {"the archive", archive, archive_kept},
        // The new archive is in place when the extraction cannot follow it: the cached one goes back.
        {"the extraction", user / "team_cell_1", extraction_kept},
    };
    for (const auto& [what, file, expect_refusal] : cases) {
        SCOPED_TRACE(what);
        service.answer_with(
            [second_bytes](httplib::Response& response) { response.set_content(second_bytes, "application/zip"); });
        {
            // Held only for the refused load. The check after the block makes the client extract
            // the archive again, which must be able to replace the directory.
            const Unchangeable held(file);
            expect_refusal();
        }
        expect_first_download_cached(cached_project);
    }
    // The same archive as before, now with nothing held, is taken. The refusals have therefore
    // left nothing behind that blocks a later load.
    service.answer_with(
        [second_bytes](httplib::Response& response) { response.set_content(second_bytes, "application/zip"); });
    EXPECT_EQ(Planner::load_from_vizant(project_name)->name, "second");
    // An empty 200 extracts the saved archive again, so the second name shows that the archive was
    // replaced too and not only the extraction.
    answer_status(200);
    EXPECT_EQ(Planner::load_from_vizant(project_name)->name, "second");
    EXPECT_EQ(service.requests().back().parameters.find("updated")->second, "2027-01-01T00:00:00Z");
}

TEST_F(CloudDownload, ARefusedTelemetrySettingIsNoFaultOfTheArchive) {
    answer_archive();
    Planner::load_from_vizant(project_name);
    ::setenv("ORVALT_TELEMETRY", "1", 1);
    ::setenv("ORVALT_TELEMETRY_DAEMON", "/bin/true", 1);
    ::setenv("ORVALT_TELEMETRY_ACCOUNT", access_key.c_str(), 1);
    json second = cell_project();
    // The later stamp makes this archive differ from the cached one, so the comparison of bytes at
    // the end can tell which of them was kept.
    second["updated"] = "2027-01-01T00:00:00Z";
    write_zip(home.path / "second.zip", cell_archive_entries(second));
    service.answer_with([bytes = read_file(home.path / "second.zip")](httplib::Response& response) {
        response.set_content(bytes, "application/zip");
    });
    try {
        Planner::load_from_vizant(project_name);
        ADD_FAILURE() << "loaded";
    } catch (const OrvaltLoadProjectError& e) {
        // The message opens with the setting and not with the words for a refused archive, so the
        // user is pointed to the environment and not to the download.
        EXPECT_TRUE(e.message.starts_with("The telemetry setting ORVALT_TELEMETRY_ACCOUNT is refused: ")) << e.message;
        // The account was set to the access key above, so this shows that the refused value is not
        // repeated in the message.
        EXPECT_EQ(e.message.find(access_key), std::string::npos) << e.message;
    }
    EXPECT_EQ(read_file(archive), archive_bytes);
    EXPECT_TRUE(strays().empty());
}

TEST_F(CloudDownload, ACachedDocumentThatCannotBeReadCountsAsNoCache) {
    // As a download that was taken whole before its document was checked left it.
    service.answer_requests_with([bytes = archive_bytes](const httplib::Request& request, httplib::Response& response) {
        // A request with a stamp gets a 204 and no archive. A client that sent a version for an
        // unreadable document would thus be left with that document, and the load would fail.
        if (request.has_param("updated")) {
            response.status = 204;
        } else {
            response.set_content(bytes, "application/zip");
        }
    });
    // The first document is not JSON at all. The second parses, but its stamp is a number and so
    // gives no version to send.
    for (const std::string& document : {std::string("{"), std::string("{\"updated\": 5, \"environment\": {}}")}) {
        SCOPED_TRACE(document);
        Planner::load_from_vizant(project_name);
        write_file(user / "team_cell_1" / "project.json", document);
        EXPECT_EQ(Planner::load_from_vizant(project_name)->motions.size(), 3u);
        // No version was sent, so the service answered with the whole archive, from which the
        // three motions were loaded.
        EXPECT_EQ(service.requests().back().parameters.count("updated"), 0u);
        // The new archive replaced the cache, which tells its version again.
        EXPECT_EQ(Planner::load_from_vizant(project_name)->motions.size(), 3u);
        EXPECT_EQ(service.requests().back().parameters.count("updated"), 1u);
    }
}

TEST_F(CloudDownload, NamesThatShareACacheEachLoadTheirOwnProject) {
    // Both stamped alike, as two projects changed on one day are.
    std::map<std::string, std::string> archives;
    // Both names turn into cell_a, so the two projects share one archive and one extraction in the
    // user directory.
    for (const std::string name : {"cell/a", "cell:a"}) {
        json project = cell_project();
        project["name"] = name;
        project["updated"] = "2024-05-01";
        write_zip(home.path / "named.zip", cell_archive_entries(project));
        archives[name] = read_file(home.path / "named.zip");
    }
    service.answer_requests_with([archives](const httplib::Request& request, httplib::Response& response) {
        // A request without a stamp gives an empty value here and so receives the archive of its
        // name. With the shared stamp the service answers 204 for either project, so the client
        // itself must know whose download it holds.
        if (request.get_param_value("updated") == "2024-05-01") {
            response.status = 204;
        } else {
            response.set_content(archives.at(request.get_param_value("name")), "application/zip");
        }
    });
    // The third load finds the cache taken over by the other name and downloads again, the fourth
    // finds its own, and the fifth has to replace it once more.
    const std::vector<std::string> loads {"cell/a", "cell:a", "cell/a", "cell/a", "cell:a"};
    for (const auto& name : loads) {
        EXPECT_EQ(Planner::load_from_vizant(name)->name, name);
    }
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), loads.size());
    for (std::size_t i = 0; i < loads.size(); ++i) {
        // Only the load that follows a load of its own name sends the cached stamp.
        EXPECT_EQ(requests[i].parameters.count("updated"), i == 3 ? 1u : 0u) << i;
    }
    // A service that calls any cache current gets no scene of another name loaded.
    answer_status(204);
    // The last load left the download of 'cell:a' in the cache. A 204 for 'cell/a' must therefore
    // end in an error and not in the other project's scene.
    expect_project_error([] { Planner::load_from_vizant("cell/a"); },
                         "The cloud service sent no archive of the project 'cell/a', and '" +
                             (user / "cell_a").native() + "' holds no download of that name.");
    // The refused load did not disturb the shared cache, which still serves the name it belongs
    // to.
    EXPECT_EQ(Planner::load_from_vizant("cell:a")->name, "cell:a");
}

TEST_F(CloudDownload, ABodyWithoutFramingIsRefusedAndTheCacheKept) {
    answer_archive();
    Planner::load_from_vizant(project_name);
    // Half of a real archive, sent with no sign of how much was to come. The client has to refuse
    // it for its missing framing, as it cannot see that bytes are lacking.
    const CutOffService cut(certificate, archive_bytes.substr(0, archive_bytes.size() / 2));
    ::setenv("ORVALT_CLOUD_URL", cut.address().c_str(), 1);
    expect_cloud_error("The download of 'team/cell:1' came with neither a length nor chunked framing, so a cut "
                       "connection cannot be told from its end; it was not taken.");
    EXPECT_EQ(read_file(archive), archive_bytes);
    EXPECT_TRUE(strays().empty());

    ::setenv("ORVALT_CLOUD_URL", service.address().c_str(), 1);
    // Back at the ordinary service, a 204 makes the client load what it has, which shows that the
    // extraction is still usable as well as the archive.
    answer_status(204);
    EXPECT_EQ(Planner::load_from_vizant(project_name)->motions.size(), 3u);
}

TEST(CloudProgress, TheBarFillsWithTheShareReceived) {
    const std::string prefix = "Download 'cell' [";
    // The bar has 32 cells and rounds down: 25 of 100 fills 8 and puts the arrow in the ninth,
    // while 99 of 100 gives 31 and the arrow. More than the total counts as 100%. The case of 3 *
    // 2^31 out of 2^33 needs 64-bit arithmetic to come to 75%. A total of zero means that the
    // length is not known, so the bar stays empty and the bytes are shown.
    const std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> cases {
        {0, 100, ">" + std::string(31, ' ') + "] 0%\r"},
        {25, 100, std::string(8, '=') + ">" + std::string(23, ' ') + "] 25%\r"},
        {99, 100, std::string(31, '=') + ">] 99%\r"},
        {100, 100, std::string(32, '=') + "] 100%\r"},
        {150, 100, std::string(32, '=') + "] 100%\r"},
        {std::uint64_t {3} << 31, std::uint64_t {1} << 33,
         std::string(24, '=') + ">" + std::string(7, ' ') + "] 75%\r"},
        {1234, 0, std::string(32, ' ') + "] 1234 bytes\r"},
    };
    for (const auto& [received, total, rest] : cases) {
        EXPECT_EQ(cloud::progress_line("cell", received, total), prefix + rest) << received << " of " << total;
    }
}
