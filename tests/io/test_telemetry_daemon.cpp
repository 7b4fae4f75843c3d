#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <orvalt/planner/telemetry.hpp>
#include <telemetry_daemon.hpp>

#include "stand_in_service.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using orvalt::telemetry::DaemonSettings;
using orvalt::telemetry::run_daemon;
using namespace std::chrono_literals;

namespace {

// The telemetry service on a loopback port chosen by the system: records every upload and answers
// with the status the test sets. A test may hold uploads in the handler until it lets them go. It
// speaks https with the given certificate, or plain http without one.
class TelemetryService {
public:
    struct Upload {
        std::string method;
        std::string path;
        std::string content_type;
        std::string content_length;
        std::string body;
    };

    // A null certificate selects plain http. The handler is registered and the port bound before
    // the thread starts, so no request can meet a server without a handler, and address() is valid
    // as soon as construction ends.
    explicit TelemetryService(const orvalt::test::SelfSignedCertificate* certificate)
        : server(certificate != nullptr
                     ? std::make_unique<httplib::SSLServer>(certificate->certificate, certificate->key)
                     : std::make_unique<httplib::Server>()),
          scheme(certificate != nullptr ? "https" : "http") {
        // The pattern matches any path, so a request to a wrong path is still recorded and shows
        // up in the test's comparison.
        server->Put(".*", [this](const httplib::Request& request, httplib::Response& response) {
            std::unique_lock lock(mutex);
            // Recorded before the wait below, so that wait_for_uploads() can return while the
            // client still has no answer.
            uploads.push_back({request.method, request.path, request.get_header_value("Content-Type"),
                               request.get_header_value("Content-Length"), request.body});
            changed.notify_all();
            // Waiting gives up the mutex, which lets the test call received() or release() while
            // an upload is held. The status is read only after the wait.
            changed.wait(lock, [this] { return !holding; });
            response.status = status;
        });
        port = server->bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server->listen_after_bind(); });
        // Connections wait in the bound socket's queue; stopping needs the loop to have started.
        while (!server->is_running()) {
            std::this_thread::sleep_for(1ms);
        }
    }
    ~TelemetryService() { stop(); }

    // Letting held uploads go comes first: a handler still waiting would keep the server thread
    // from finishing, and join() would block. A second call does no harm, which matters because
    // tests stop a service that the destructor then stops again.
    void stop() {
        release();
        server->stop();
        if (thread.joinable()) {
            thread.join();
        }
    }
    std::string address() const { return scheme + "://127.0.0.1:" + std::to_string(port); }
    // Has to be called before the upload arrives, since a handler that finds holding false answers
    // at once.
    void hold() {
        const std::lock_guard lock(mutex);
        holding = true;
    }
    void release() {
        const std::lock_guard lock(mutex);
        holding = false;
        changed.notify_all();
    }
    // The count runs from the start of the service, not from this call, so earlier uploads are
    // included.
    void wait_for_uploads(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return uploads.size() >= count; });
    }
    // Hands out a copy made under the lock, so the caller can walk through it while further
    // uploads come in.
    std::vector<Upload> received() {
        const std::lock_guard lock(mutex);
        return uploads;
    }

    // Read by the handler on a server thread, so a test sets it before it starts an upload.
    int status {200};

private:
    std::unique_ptr<httplib::Server> server;
    std::string scheme;
    int port {-1};
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    bool holding {false};
    std::vector<Upload> uploads;
};

class TelemetryDaemon : public ::testing::Test {
protected:
    fs::path directory;
    // Kept apart from the working directory, because a test expects that one to be completely
    // empty after a refused call.
    fs::path ca_directory;
    // Must stay declared before the service, whose initializer takes its address and needs it
    // already constructed.
    orvalt::test::SelfSignedCertificate certificate;
    TelemetryService service {&certificate};
    DaemonSettings settings;

    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "orvalt-uploader-test-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so the path is taken from the string only
        // after the call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        directory = pattern;
        std::string ca_pattern = (fs::temp_directory_path() / "orvalt-uploader-ca-XXXXXX").string();
        ASSERT_NE(mkdtemp(ca_pattern.data()), nullptr);
        ca_directory = ca_pattern;
        certificate.write_pem(ca_directory / "stand-in.pem");
        settings.ca_file = (ca_directory / "stand-in.pem").string();
        settings.service = service.address();
        // With no quiet time a freshly written log is due at once, and the short interval keeps
        // the tests that do wait from waiting long.
        settings.quiet_time = 0s;
        settings.check_interval = 10ms;
    }
    void TearDown() override {
        // Removing entries needs write and search permission on the directory, so the owner's
        // rights are set first, whatever the test left behind.
        fs::permissions(directory, fs::perms::owner_all);
        fs::remove_all(directory);
        fs::remove_all(ca_directory);
    }

    fs::path log() const { return directory / "telemetry.log"; }
    int run() const { return run_with(settings); }
    // Builds the list a main function would get: two entries and a closing null. The strings are
    // local variables because argv needs writable characters that live until run_daemon returns.
    int run_with(const DaemonSettings& with) const {
        std::string program = "orvalt-telemetry-daemon";
        std::string argument = directory.string();
        char* argv[] = {program.data(), argument.data(), nullptr};
        return run_daemon(2, argv, with);
    }
};

// A file that is missing or cannot be opened reads as an empty string, so tests that need the file
// to exist check that separately.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces any earlier content. The temporary stream closes at the end of the statement, so the
// text is in the file before an uploader starts.
void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST_F(TelemetryDaemon, AnArgumentCountOtherThanOneDirectoryTouchesNothing) {
    std::string program = "orvalt-telemetry-daemon";
    std::string argument = directory.string();
    std::string empty;
    char* none[] = {program.data(), nullptr};
    char* two[] = {program.data(), argument.data(), argument.data(), nullptr};
    char* empty_directory[] = {program.data(), empty.data(), nullptr};
    EXPECT_EQ(run_daemon(0, nullptr, settings), -1);
    EXPECT_EQ(run_daemon(1, none, settings), -1);
    EXPECT_EQ(run_daemon(3, two, settings), -1);
    EXPECT_EQ(run_daemon(2, empty_directory, settings), -1);
    // An empty directory name joined to "/telemetry.pid" would name a file in the root directory.
    EXPECT_FALSE(fs::exists("/telemetry.pid"));
    EXPECT_TRUE(fs::is_empty(directory));
    EXPECT_TRUE(service.received().empty());
}

TEST_F(TelemetryDaemon, AnAcceptedUploadSendsOneArrayOfTheRecordsAndEmptiesTheLog) {
    // Blank lines, a line holding one space and a carriage return before the newline are all mixed
    // in. The expected body contains none of them, and they do not count as rejected lines either.
    write_file(log(), "\n \n{\"a\":1}\n{\"b\":[2,3]}\r\n{\"c\":\"x y\"}\n\n");
    EXPECT_EQ(run(), 0);
    const auto uploads = service.received();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].method, "PUT");
    EXPECT_EQ(uploads[0].path, "/v1/log/plan");
    EXPECT_EQ(uploads[0].content_type, "application/json");
    EXPECT_EQ(uploads[0].body, "[{\"a\":1},{\"b\":[2,3]},{\"c\":\"x y\"}]");
    EXPECT_EQ(uploads[0].content_length, std::to_string(uploads[0].body.size()));
    // The log must be emptied, not removed; read_file() alone could not tell the two apart.
    EXPECT_TRUE(fs::exists(log()));
    EXPECT_EQ(fs::file_size(log()), 0u);
    // The uploader runs in this process, so the pid it leaves in the file is the test's own.
    EXPECT_EQ(read_file(directory / "telemetry.pid"), std::to_string(getpid()));
    EXPECT_FALSE(fs::exists(directory / "telemetry.rejected"));
}

TEST_F(TelemetryDaemon, AnUploadThatIsNotAcceptedKeepsTheLog) {
    const std::string text = "{\"a\":1}\n{\"b\":2}\n";
    struct Case {
        const char* name;
        int status;
        bool service_stopped;
        // Null stands for the address of the service started for the case, while an empty string
        // is itself the setting under test.
        const char* service;
    };
    for (const Case& c :
         {Case {"error status", 500, false, nullptr}, Case {"redirect", 302, false, nullptr},
          Case {"no service listening", 200, true, nullptr}, Case {"no service configured", 200, false, ""},
          Case {"malformed address", 200, false, "not an address"},
          Case {"unsupported scheme", 200, false, "ftp://127.0.0.1"}}) {
        SCOPED_TRACE(c.name);
        // A new service for each case keeps one case's status or shutdown from reaching the next.
        // Its address is taken before it is stopped, so the stopped case points at a port where
        // nothing listens any more.
        TelemetryService other {&certificate};
        other.status = c.status;
        DaemonSettings with = settings;
        with.service = c.service ? c.service : other.address();
        if (c.service_stopped) {
            other.stop();
        }
        write_file(log(), text);
        EXPECT_EQ(run_with(with), -1);
        EXPECT_EQ(read_file(log()), text);
    }
}

TEST_F(TelemetryDaemon, OnlyAVerifiedServiceOverHttpsIsSentTheRecords) {
    const std::string text = "{\"license\":\"account-1\"}\n";
    // A service that would accept the records in the clear gets nothing.
    TelemetryService plain {nullptr};
    DaemonSettings with = settings;
    with.service = plain.address();
    write_file(log(), text);
    EXPECT_EQ(run_with(with), -1);
    EXPECT_TRUE(plain.received().empty());
    EXPECT_EQ(read_file(log()), text);

    // Nor does one whose certificate no trusted authority signed.
    with = settings;
    // The address is the fixture's own service again, but its self-signed certificate is no longer
    // named as trusted. The connection has to fail before a request reaches the handler.
    with.ca_file.clear();
    EXPECT_EQ(run_with(with), -1);
    EXPECT_TRUE(service.received().empty());
    EXPECT_EQ(read_file(log()), text);
}

TEST_F(TelemetryDaemon, LinesThatAreNoRecordAreSetAsideAndTheRecordsSent) {
    // The NUL is added as a single character because a plain literal would end there when
    // converted to a string. The line shows that text after a NUL is neither lost nor cut off when
    // it is set aside.
    const std::string nul_line = std::string("{\"n\":\"a") + '\0' + "b\"}";
    const std::string rejected = "not json\n" + nul_line + "\n{\"cut\":{\"a\":1}\n[1,2]\n";
    // The first 9 characters of the rejected text are "not json" and its newline, so good and bad
    // lines alternate and the order of both outputs is tested. "[1,2]" is valid JSON but not an
    // object, and the last line has no newline yet, so it must stay in the log.
    write_file(log(), "{\"a\":1}\n" + rejected.substr(0, 9) + "{\"b\":2}\n" + rejected.substr(9) +
                          "{\"c\":3}\n{\"still\":\"bei");
    EXPECT_EQ(run(), 0);
    const auto uploads = service.received();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].body, "[{\"a\":1},{\"b\":2},{\"c\":3}]");
    EXPECT_EQ(read_file(directory / "telemetry.rejected"), rejected);
    EXPECT_EQ(read_file(log()), "{\"still\":\"bei");

    // The record being written goes out once it is whole.
    std::ofstream(log(), std::ios::app) << "ng written\"}\n";
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(service.received().size(), 2u);
    EXPECT_EQ(service.received()[1].body, "[{\"still\":\"being written\"}]");
    EXPECT_EQ(fs::file_size(log()), 0u);
}

TEST_F(TelemetryDaemon, ALogThatCannotBeReadIsKeptAndNothingSent) {
    // There is no log yet: the run fails and must not create one.
    EXPECT_EQ(run(), -1);
    EXPECT_FALSE(fs::exists(log()));

    fs::create_directory(log());
    EXPECT_EQ(run(), -1);
    EXPECT_TRUE(fs::is_directory(log()));
    fs::remove(log());

    // Permission bits do not stop the superuser from reading, so this part would fail when run as
    // root.
    if (geteuid() != 0) {
        write_file(log(), "{\"a\":1}\n");
        fs::permissions(log(), fs::perms::none);
        EXPECT_EQ(run(), -1);
        fs::permissions(log(), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(read_file(log()), "{\"a\":1}\n");
    }
    EXPECT_TRUE(service.received().empty());
}

TEST_F(TelemetryDaemon, OnlyOneUploaderWorksOnADirectory) {
    write_file(log(), "{\"a\":1}\n");
    service.hold();
    auto first = std::async(std::launch::async, [this] { return run(); });
    // Once the upload has arrived the first uploader is certainly at work, so the second run
    // cannot win the race for the directory.
    service.wait_for_uploads(1);
    // The first holds the directory while its upload is under way.
    EXPECT_EQ(run(), 1);
    service.release();
    EXPECT_EQ(first.get(), 0);
    EXPECT_EQ(service.received().size(), 1u);

    // Afterwards the directory is free again.
    EXPECT_EQ(run(), 0);
}

TEST_F(TelemetryDaemon, APidFileThatNoUploaderHoldsIsTakenOver) {
    // Neither an unrelated live process nor text that is no number keeps uploads from going out.
    for (const std::string& content : {std::to_string(getppid()), std::string("garbage"), std::string()}) {
        SCOPED_TRACE(content);
        write_file(directory / "telemetry.pid", content);
        write_file(log(), "{\"a\":1}\n");
        EXPECT_EQ(run(), 0);
        // The old content must be gone entirely: a pid shorter than the 7 characters of "garbage"
        // would otherwise be followed by the rest of that word.
        EXPECT_EQ(read_file(directory / "telemetry.pid"), std::to_string(getpid()));
    }
}

TEST_F(TelemetryDaemon, TheUploadWaitsForAQuietLogUnlessItIsLarge) {
    write_file(log(), "{\"a\":1}\n");
    DaemonSettings with = settings;
    with.quiet_time = 200ms;
    // A change that the clock has not reached yet: the log counts as written until then.
    const auto changed = std::chrono::system_clock::now() + 300ms;
    const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(changed.time_since_epoch());
    // UTIME_OMIT leaves the access time alone. The modification time is split into whole seconds
    // and a remainder, because the nanosecond field must stay below 1000000000.
    const timespec times[2] = {
        {0, UTIME_OMIT},
        {static_cast<time_t>(since_epoch.count() / 1000000000), static_cast<long>(since_epoch.count() % 1000000000)}};
    ASSERT_EQ(utimensat(AT_FDCWD, log().c_str(), times, 0), 0);
    EXPECT_EQ(run_with(with), 0);
    // The quiet time counts from the modification time, so the upload can start no sooner than 300
    // ms + 200 ms = 500 ms after that moment was computed.
    EXPECT_GE(std::chrono::system_clock::now(), changed + with.quiet_time);

    // A log over the upload size goes at the first check, however recently it changed.
    write_file(log(), "{\"padding\":\"" + std::string(100, 'x') + "\"}\n");
    // The line has 12 + 100 + 2 characters and a newline, 115 bytes against an upload size of 100.
    // With the change dated an hour ahead, an uploader that waited for quiet would visibly hang
    // here.
    const timespec far_ahead[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, log().c_str(), far_ahead, 0), 0);
    with.upload_size = 100;
    EXPECT_EQ(run_with(with), 0);
    EXPECT_EQ(service.received().size(), 2u);
}

TEST_F(TelemetryDaemon, AWriterAtWorkLosesNoRecord) {
    constexpr int count = 3000;
    std::atomic<bool> writing {true};
    std::thread writer([&] {
        // In append mode each write goes to the current end of the file, even after the file has
        // been shortened in the meantime.
        std::ofstream file(log(), std::ios::app);
        const fs::path path = log();
        const orvalt::telemetry::PlanLogger::FileWriter write {file, path};
        // Now and then a record longer than the stream's buffer, which reaches the file in several
        // writes.
        for (int i = 0; i < count; ++i) {
            write(json {{"n", i}, {"padding", std::string(i % 100 == 0 ? 9000 : 100, 'p')}});
        }
        writing = false;
    });
    while (writing) {
        // Runs follow one another on this thread, so none may find the directory held. A result of
        // -1 is tolerated, for instance when the writer has not created the log yet.
        EXPECT_NE(run(), 1);
    }
    writer.join();
    // After the join the writer's stream is closed and its last line complete, so this run has to
    // send all that is left.
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(fs::file_size(log()), 0u);

    // A multiset keeps duplicates, so a record sent twice shows as a count of 2 instead of
    // vanishing.
    std::multiset<int> seen;
    for (const auto& upload : service.received()) {
        for (const auto& record : json::parse(upload.body)) {
            seen.insert(record.at("n").get<int>());
        }
    }
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(seen.count(i), 1u) << i;
    }
    // A half-written line taken for a finished one would have ended up in this file.
    EXPECT_FALSE(fs::exists(directory / "telemetry.rejected"));
}

TEST_F(TelemetryDaemon, AStallingServiceIsLeftAtTheDeadlineAndTheNextUploaderSends) {
    // One accepts the connection and never starts TLS; one answers a byte at a time, slower than
    // the read timeout would notice.
    int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // The socket listens but accept is never called; the system completes the TCP connection by
    // itself, and the client then waits for a TLS answer that does not come.
    ASSERT_EQ(::listen(silent, 4), 0);
    // The port was left at zero for the system to choose, so the real one is read back here.
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::atomic<bool> trickling {true};
    httplib::SSLServer trickle(certificate.certificate, certificate.key);
    trickle.Put(".*", [&trickling](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/json",
                                              [&trickling](std::size_t offset, httplib::DataSink& sink) {
                                                  std::this_thread::sleep_for(200ms);
                                                  // One byte every 200 ms up to 600 bytes makes about
                                                  // 120 s, well beyond both the 500 ms deadline and
                                                  // the 60 s bound below. Clearing the flag ends the
                                                  // answer early.
                                                  return trickling && offset < 600 && sink.write("x", 1);
                                              });
    });
    const int trickle_port = trickle.bind_to_any_port("127.0.0.1");
    std::thread trickle_thread([&] { trickle.listen_after_bind(); });
    while (!trickle.is_running()) {
        std::this_thread::sleep_for(1ms);
    }

    const std::string text = "{\"a\":1}\n{\"b\":2}\n";
    for (const std::string& stalling : {"https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)),
                                        "https://127.0.0.1:" + std::to_string(trickle_port)}) {
        SCOPED_TRACE(stalling);
        write_file(log(), text);
        DaemonSettings with = settings;
        with.service = stalling;
        with.upload_deadline = 500ms;
        auto stalled = std::async(std::launch::async, [&] { return run_with(with); });
        // Bounds the test only: the upload ends at its deadline, far sooner.
        if (stalled.wait_for(60s) != std::future_status::ready) {
            ADD_FAILURE() << "the upload still runs";
            trickling = false;
            ::close(silent);
            // With both stalling ends released, the get() below can return. The value -1 records
            // that the socket is closed, so the end of the test does not close it again.
            silent = -1;
        }
        EXPECT_EQ(stalled.get(), -1);
        EXPECT_EQ(read_file(log()), text);

        // The directory is free again, and the next uploader sends the records.
        const auto sent = service.received().size();
        EXPECT_EQ(run(), 0);
        // Counted against the number before the run, because the same service receives the uploads
        // of both rounds.
        ASSERT_EQ(service.received().size(), sent + 1);
        EXPECT_EQ(service.received().back().body, "[{\"a\":1},{\"b\":2}]");
    }
    // Cleared before stop(), so that an answer still trickling ends soon and the server thread can
    // be joined.
    trickling = false;
    trickle.stop();
    trickle_thread.join();
    if (silent >= 0) {
        ::close(silent);
    }
}

}  // namespace
