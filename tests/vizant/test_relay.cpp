// The relay program: its settings, its HTTP answers, where it listens and whom it admits.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvalt/core/utils.hpp>

#include "frontend.hpp"
#include "relay.hpp"
#include "relay_process.hpp"
#include "relay_settings.hpp"

namespace orvalt::test {
namespace {

using utils::read_int;
using vizant::origin_allowed;

//! Connects to the address and port; the socket, or -1.
int connect_to(in_addr_t address, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Ends each recv after ten seconds with -1, so that a relay which never answers fails a check
    // and does not hang the tests.
    timeval timeout {10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    sockaddr_in target {};
    target.sin_family = AF_INET;
    // The address comes in network byte order already (callers pass htonl(INADDR_LOOPBACK) or an
    // interface's own address), while the port is converted here.
    target.sin_addr.s_addr = address;
    target.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

//! The whole answer to a raw HTTP request on loopback, empty when nothing listens.
std::string http(int port, const std::string& request) {
    const int fd = connect_to(htonl(INADDR_LOOPBACK), port);
    if (fd < 0) {
        return {};
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    ssize_t got = 0;
    // One recv may bring any part of the answer, so the parts are gathered until the relay closes,
    // the connection fails or the timeout passes.
    while ((got = ::recv(fd, buffer, sizeof(buffer), 0)) > 0) {
        answer.append(buffer, static_cast<std::size_t>(got));
        // An answer to HEAD has no body and the connection may stay open after it, so waiting for
        // the close could cost the full ten seconds. The blank line is looked for in everything
        // gathered, as it can be split between two reads.
        if (request.rfind("HEAD", 0) == 0 && answer.find("\r\n\r\n") != std::string::npos) {
            break;
        }
    }
    ::close(fd);
    return answer;
}

const std::string ping = "HEAD /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

//! Waits until a relay answers on the port.
bool relay_up(int port) {
    // At least 500 pauses of 20 ms, about ten seconds. While nothing listens, http() gives empty
    // text, which simply counts as "not yet".
    for (int i = 0; i < 500; ++i) {
        // rfind with position 0 can match at the start alone, so this tests for a prefix without
        // searching the rest. The same form is used throughout the file.
        if (http(port, ping).rfind("HTTP/1.1 200", 0) == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(RelaySettings, PortTextReadAsTheClientReadsIt) {
    const std::vector<std::pair<const char*, std::optional<int>>> cases = {
        {"9000", 9000},
        {"9000abc", 9000},
        {"  +9001", 9001},
        {"-5", -5},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"99999999999", std::nullopt},
    };
    // Leading blanks and a plus sign are skipped and trailing text is ignored, but text without a
    // leading number, or with one too large for an int, gives no value. -5 is returned as it is,
    // so whether a number can be a port is not decided by read_int.
    for (const auto& [text, port] : cases) {
        EXPECT_EQ(read_int(text), port) << text;
    }
}

TEST(RelaySettings, OriginsOfLoopbackAndThoseListed) {
    const std::vector<std::string> listed = {"https://viz.example"};
    const std::vector<std::pair<std::string, bool>> cases = {
        {"http://localhost", true},
        {"http://localhost:3000", true},
        {"https://127.0.0.1:8443", true},
        {"http://[::1]:80", true},
        {"https://viz.example", true},
        {"https://viz.example.attacker", false},
        {"http://localhost.attacker.example", false},
        {"http://localhost:80@attacker.example", false},
        {"http://127.0.0.1.attacker.example", false},
        {"ftp://localhost", false},
        {"null", false},
        {"http://192.168.1.10", false},
    };
    // The host has to match as a whole. A name that merely begins with localhost or with the
    // listed origin is refused, and so is one with localhost before an "@", where the real host
    // comes after it. Loopback passes on any port, but with http or https only.
    for (const auto& [origin, allowed] : cases) {
        EXPECT_EQ(origin_allowed(origin, listed), allowed) << origin;
    }
}

// Each test has its own directory and port, so relays of different tests do not meet. The relay is
// not started in the constructor because tests differ in the settings they pass to start().
class Relay : public testing::Test {
protected:
    RelayDirectory relays {testing::UnitTest::GetInstance()->current_test_info()->name()};
    int port {free_port()};

    pid_t pid {-1};

    void start(std::vector<std::string> environment = {}, const std::string& output = {}) {
        // The list is taken by value, so adding the port does not touch the caller's.
        environment.push_back("ORVALT_VIZANT_PORT=" + std::to_string(port));
        pid = relays.start({}, environment, output);
        // Returns once the relay really answers, so tests may connect right away. A fatal check in
        // a helper leaves the helper only: the calling test goes on after a failure.
        ASSERT_TRUE(relay_up(port));
    }
};

//! A WebSocket upgrade request for the path.
std::string upgrade_request(const std::string& path) {
    // Carries no Origin header, and is accepted without one. It ends with the blank line, before
    // which some tests insert a further header.
    return "GET " + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
           "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: 13\r\n\r\n";
}

//! The status line and headers of the answer on the socket, read byte by byte (nothing after them).
std::string answer_head(int fd) {
    std::string answer;
    char c = 0;
    // Reading larger pieces could swallow the first WebSocket frame, which the callers read from
    // the socket next. On a close or a timeout the loop ends with what has come so far, and the
    // callers' prefix checks then fail.
    while (answer.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) {
        answer += c;
    }
    return answer;
}

//! A WebSocket connection opened by hand on the path, which then answers nothing, not even pings;
//! the socket, or -1 when the upgrade was not accepted.
int silent_peer(int port, const std::string& path) {
    const int fd = connect_to(htonl(INADDR_LOOPBACK), port);
    if (fd < 0) {
        return -1;
    }
    const auto upgrade = upgrade_request(path);
    ::send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL);
    // 101 is the status that switches to WebSocket. With any other answer the socket is closed
    // here, so the caller has nothing to release for -1.
    if (answer_head(fd).rfind("HTTP/1.1 101", 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

//! The relay process's open file descriptors.
std::size_t open_descriptors(pid_t pid) {
    std::size_t count = 0;
    // Linux lists one entry per open descriptor here. Every connection holds one, so connections
    // that were not released show as a count above the one taken before.
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        ++count;
    }
    return count;
}

//! The relay process's resident memory in bytes.
std::size_t resident_memory(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // The label takes six characters and the number is in kB: "VmRSS:   5120 kB" gives
            // 5120, as stoul skips the blanks and stops at the unit, and so 5242880 bytes.
            return std::stoul(line.substr(6)) * 1024;
        }
    }
    return 0;
}

//! Waits until the relay holds no more descriptors than `count`.
bool descriptors_back_to(pid_t pid, std::size_t count) {
    // The relay learns of a closed connection some time after the close, so the count is polled
    // for about ten seconds.
    for (int i = 0; i < 1000; ++i) {
        if (open_descriptors(pid) <= count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(Relay, SilentPeersArePingedAndThenClosed) {
    // Shortens the idle time to one second, so the test can wait for it to pass.
    start({"ORVALT_TEST_RELAY_IDLE_MS=1000"});
    const int silent = silent_peer(port, "/");
    ASSERT_GE(silent, 0);
    // A client that answers pings, as every WebSocket library does, stays.
    Frontend answering;
    ASSERT_TRUE(answering.connect(port));

    unsigned char header[2] = {0, 0};
    ASSERT_EQ(::recv(silent, header, 2, MSG_WAITALL), 2);
    // 0x89 is a final frame (0x80) with opcode 9, a ping.
    EXPECT_EQ(header[0], 0x89) << "the first frame is no ping";
    char rest[256];
    ssize_t got = 0;
    // Drops the rest of the ping and whatever follows until the stream ends. A result of 0 is an
    // orderly close; -1 would mean a reset, or ten seconds without one.
    while ((got = ::recv(silent, rest, sizeof(rest), 0)) > 0) {
    }
    EXPECT_EQ(got, 0) << "not closed: " << std::strerror(errno);
    ::close(silent);

    // By now more than one idle time has passed for `answering`, which has sent nothing but pongs.
    // The message below reaches it only if those kept it connected.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Frontend library;
    ASSERT_TRUE(library.connect(port, "http://localhost", "/library"));
    library.send("still here?");
    EXPECT_EQ(answering.wait_for(1), std::vector<std::string> {"still here?"});
}

TEST_F(Relay, RefusesConnectionsBeyondItsCap) {
    start({"ORVALT_TEST_RELAY_MAX_CONNECTIONS=2"});
    Frontend first;
    // Visualisers and library clients count towards the same cap: one of each fills it.
    ASSERT_TRUE(first.connect(port));
    Frontend second;
    ASSERT_TRUE(second.connect(port, "http://localhost", "/library"));
    Frontend third;
    EXPECT_FALSE(third.connect(port, "http://localhost", "/", std::chrono::milliseconds(500)));
    EXPECT_EQ(third.refusal_status(), 503);
    EXPECT_LT(silent_peer(port, "/"), 0);

    // A place that comes free is taken again.
    first.disconnect();
    Frontend fourth;
    bool admitted = false;
    // The relay may not have noticed the disconnect yet, so a refusal at first is fine. The loop
    // stops at the first success, which keeps the admitted connection open.
    for (int attempt = 0; attempt < 100 && !admitted; ++attempt) {
        admitted = fourth.connect(port, "http://localhost", "/", std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(admitted);
}

TEST_F(Relay, HandshakesThatArriveTogetherAreAdmittedUpToTheCap) {
    start();
    // Taken before any connection exists, as the level to which each round has to return.
    const auto idle_descriptors = open_descriptors(pid);
    const auto upgrade = upgrade_request("/");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::vector<int> sockets;
        // More than three times the default cap of 64, so most of the handshakes must be refused.
        for (int i = 0; i < 200; ++i) {
            sockets.push_back(connect_to(htonl(INADDR_LOOPBACK), port));
            ASSERT_GE(sockets.back(), 0);
        }
        // Every connection is accepted before any handshake arrives, so the handshakes are
        // validated together.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (const int fd : sockets) {
            ::send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL);
        }
        int admitted = 0;
        int refused = 0;
        int answering = 0;
        for (const int fd : sockets) {
            const auto head = answer_head(fd);
            if (head.rfind("HTTP/1.1 101", 0) == 0) {
                ++admitted;
                // A masked ping "hi": the admitted connection is open and answers with a pong.
                const unsigned char frame[] = {0x89, 0x82, 0, 0, 0, 0, 'h', 'i'};
                ::send(fd, frame, sizeof(frame), MSG_NOSIGNAL);
                unsigned char pong[4] = {};
                // The pong is four bytes long, as a server's frames are unmasked: 0x8a (final,
                // opcode 10), the length 2 and the two letters sent. MSG_WAITALL keeps a split
                // arrival from counting as no answer.
                answering +=
                    ::recv(fd, pong, sizeof(pong), MSG_WAITALL) == 4 && pong[0] == 0x8a && pong[1] == 2 ? 1 : 0;
            } else {
                refused += head.rfind("HTTP/1.1 503", 0) == 0 ? 1 : 0;
            }
        }
        // 64 and 136 make up the 200, so each handshake got one of the two answers. One admitted
        // too many would mean that places were counted before the handshakes that were under way
        // had taken theirs.
        EXPECT_EQ(admitted, 64);
        EXPECT_EQ(answering, 64);
        EXPECT_EQ(refused, 136);
        for (const int fd : sockets) {
            ::close(fd);
        }
        // The next round must start with the cap free again: connections still being closed would
        // take places and lower its 64.
        ASSERT_TRUE(descriptors_back_to(pid, idle_descriptors));
    }
}

TEST_F(Relay, ARequestBodyIsRefusedBeforeItIsRead) {
    start();
    // Measured on the running relay, so that its own start-up memory is not counted as growth.
    const auto before = resident_memory(pid);
    // Forty requests announcing 30 MB bodies, each sent but for its last byte and held open.
    const std::string chunk(1 << 20, 'x');
    std::vector<int> sockets;
    int refused = 0;
    for (int i = 0; i < 40; ++i) {
        const int fd = connect_to(htonl(INADDR_LOOPBACK), port);
        ASSERT_GE(fd, 0);
        sockets.push_back(fd);
        // Once the relay stops reading, the socket buffers fill up and send would block for good.
        // After one second it gives up, which ends the sending loop below.
        const timeval timeout {1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
        // Plain requests and upgrades alike.
        std::string head = i % 2 == 0 ? "POST /anything HTTP/1.1\r\nHost: x\r\n\r\n" : upgrade_request("/");
        // The head ends in two line ends. Inserting two characters before its end puts the new
        // header after the last one and ahead of the blank line.
        head.insert(head.size() - 2, "Content-Length: 30000000\r\n");
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        for (int sent = 0; sent < 29 && ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0; ++sent) {
        }
        refused += answer_head(fd).rfind("HTTP/1.1 413", 0) == 0 ? 1 : 0;
    }
    // Checked while all forty connections are still open. Had the relay kept the bodies, they
    // would add up to about 1.2 GB, against the 8 MiB of growth allowed here.
    EXPECT_LT(resident_memory(pid), before + (8u << 20)) << "from " << before;
    for (const int fd : sockets) {
        ::close(fd);
    }
    // Those whose refusal was lost in the reset of a connection still being written to.
    EXPECT_GE(refused, 20);
    EXPECT_TRUE(relay_up(port));
    // A single byte is refused as well: what counts is that a body is announced, not how large it
    // is.
    EXPECT_EQ(http(port, "POST /anything HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n\r\nx").rfind("HTTP/1.1 413", 0),
              0u);
}

TEST_F(Relay, ABodyAnnouncedByATransferCodingIsRefusedBeforeItIsRead) {
    start();
    // A transfer coding announces a body without giving its length. It has to be recognised within
    // a list of codings and in any case of letters.
    for (const std::string coding : {"chunked", "gzip, chunked", "Chunked"}) {
        for (const bool upgrade : {false, true}) {
            SCOPED_TRACE(coding + (upgrade ? " upgrade" : " request"));
            std::string head = upgrade ? upgrade_request("/") : "POST /anything HTTP/1.1\r\nHost: x\r\n\r\n";
            head.insert(head.size() - 2, "Transfer-Encoding: " + coding + "\r\n");
            const int fd = connect_to(htonl(INADDR_LOOPBACK), port);
            ASSERT_GE(fd, 0);
            // Only the headers: the answer comes without any of the body, and the relay then
            // closes rather than waits for it.
            ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
            EXPECT_EQ(answer_head(fd).rfind("HTTP/1.1 413", 0), 0u);
            char rest[4096];
            // Reads on until the stream ends or fails. The recv after it tells the two apart: it
            // gives 0 again after an orderly close, and -1 if the relay had left the connection
            // open.
            while (::recv(fd, rest, sizeof(rest), 0) > 0) {
            }
            EXPECT_EQ(::recv(fd, rest, sizeof(rest), 0), 0);
            ::close(fd);
        }
    }
    // After six refusals the relay still admits an ordinary connection.
    Frontend visualiser;
    EXPECT_TRUE(visualiser.connect(port));
}

TEST_F(Relay, EndsCleanlyOnInterruptAndTermination) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        // The second round starts a new relay on the same port, so the first must have released
        // it.
        start();
        Frontend visualiser;
        // An open connection must not keep the relay from ending.
        ASSERT_TRUE(visualiser.connect(port));
        ASSERT_EQ(::kill(pid, signal), 0);
        int status = 0;
        // Blocks until the relay, a child of this process, has ended, and collects its status. A
        // relay that dies of the signal fails WIFEXITED, so it has to handle the signal and return
        // 0.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_TRUE(http(port, ping).empty());
        // Already reaped: nothing is left for the fixture to end.
        std::filesystem::remove(relays.program.string() + ".pid");
    }
}

TEST_F(Relay, BacksOffWhileOutOfDescriptorsAndRecovers) {
    const auto output = relays.directory / "relay-output";
    start({}, output.string());
    // A few descriptors to spare, then many more connections than that.
    const rlim_t allowed = open_descriptors(pid) + 3;
    const rlimit limit {allowed, allowed};
    // Lowers the limit of a process that is already running. Descriptors it has open stay valid;
    // just new ones are refused.
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0) << std::strerror(errno);
    std::vector<int> sockets;
    for (int i = 0; i < 40; ++i) {
        // The kernel completes connections into the listen queue before the relay accepts them, so
        // these can succeed although it has no descriptor left. Those waiting keep the listening
        // socket ready, which is what would make a relay without a pause spin.
        const int fd = connect_to(htonl(INADDR_LOOPBACK), port);
        if (fd >= 0) {
            sockets.push_back(fd);
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Closing them lets the relay free its descriptors, after which it must accept again without a
    // restart.
    for (const int fd : sockets) {
        ::close(fd);
    }
    EXPECT_TRUE(relay_up(port));

    std::ifstream log(output);
    int retries = 0;
    for (std::string line; std::getline(log, line);) {
        retries += line.find("Could not accept a connection") != std::string::npos ? 1 : 0;
    }
    // Spinning would retry many thousands of times in those two seconds.
    EXPECT_GE(retries, 1);
    // Thirty retries in two seconds is about one every 67 ms, which leaves room for a slow
    // machine.
    EXPECT_LE(retries, 30);
}

TEST_F(Relay, AnswersPingAndNothingElse) {
    start();
    const auto pong = http(port, ping);
    EXPECT_EQ(pong.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << pong;
    EXPECT_NE(pong.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos) << pong;
    // /ping answers HEAD alone, so GET on it is not found either. A Content-Length of 0 announces
    // no body and leads to this 404, not to the 413 of the body tests.
    for (const std::string request :
         {"GET /ping HTTP/1.1\r\nHost: x\r\n\r\n", "GET /library HTTP/1.1\r\nHost: x\r\n\r\n",
          "POST /anything HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"}) {
        const auto answer = http(port, request);
        EXPECT_EQ(answer.rfind("HTTP/1.1 404 File Not Found\r\n", 0), 0u) << answer;
        EXPECT_NE(
            answer.find("\r\n\r\n<html><body><h1>File Not Found</h1><hr><i>uWebSockets/20 Server</i></body></html>"),
            std::string::npos)
            << answer;
    }
}

TEST_F(Relay, ListensOnLoopbackOnly) {
    start();
    std::optional<in_addr_t> outside;
    ifaddrs* interfaces = nullptr;
    ASSERT_EQ(::getifaddrs(&interfaces), 0);
    for (auto* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        // An interface may have no address at all, and the list holds other address families too.
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
            const auto address = reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
            if ((ntohl(address) >> 24) != 127) {
                outside = address;
            }
        }
    }
    ::freeifaddrs(interfaces);
    // On a machine with loopback alone there is no address to try, so the test is skipped and does
    // not count as passed.
    if (!outside) {
        GTEST_SKIP() << "no address outside loopback";
    }
    const int fd = connect_to(*outside, port);
    EXPECT_LT(fd, 0);
    if (fd >= 0) {
        ::close(fd);
    }
}

TEST_F(Relay, ClaimsItsPortAndAFailedStartEndsAtOnce) {
    start();
    // The second relay runs inside this process and takes its port from here, whereas start()
    // passes it to the child alone.
    ScopedEnv port_setting("ORVALT_VIZANT_PORT", std::to_string(port));
    // With the inactivity watchdog armed, which must not hold the ending relay.
    std::string name = "relay";
    std::string flag = "--close-automatically";
    // argv follows the convention of main: writable strings and a null pointer after the last one,
    // which the count of 2 leaves out.
    char* argv[] = {name.data(), flag.data(), nullptr};
    // On a thread of its own, so that a relay that goes on running shows as a timeout in the check
    // below.
    auto second = std::async(std::launch::async, [&] { return vizant::start_daemon(2, argv); });
    ASSERT_EQ(second.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // A port that is already taken counts as a normal end, so a relay started twice is no error.
    // The first one must go on serving, which the last check shows.
    EXPECT_EQ(second.get(), 0);
    EXPECT_EQ(http(port, ping).rfind("HTTP/1.1 200", 0), 0u);
}

TEST_F(Relay, AdmitsListedOriginsOnly) {
    // The entries are separated by a comma, and a blank may follow it.
    start({"ORVALT_VIZANT_ALLOWED_ORIGINS=https://viz.example, https://other.example"});
    Frontend listed;
    EXPECT_TRUE(listed.connect(port, "https://viz.example"));
    Frontend loopback;
    // A list adds to the loopback origins and does not replace them.
    EXPECT_TRUE(loopback.connect(port, "http://127.0.0.1:5173"));
    Frontend foreign;
    EXPECT_FALSE(foreign.connect(port, "https://viz.example.attacker"));
    EXPECT_EQ(foreign.refusal_status(), 403);
}

TEST_F(Relay, LibraryClientsWaitForAVisualiser) {
    start();
    Frontend library;
    // Admitted on the library path, then closed at once while no visualiser is attached.
    ASSERT_TRUE(library.connect(port, "http://localhost", "/library"));
    Frontend visualiser;
    ASSERT_TRUE(visualiser.connect(port));
    // Sent on a connection the relay is giving up. It must not be kept for the visualiser that has
    // just arrived, whose first frame is expected to be the hello below.
    library.send("{}");
    Frontend second_library;
    ASSERT_TRUE(second_library.connect(port, "http://localhost", "/library"));
    second_library.send(R"({"key":"hello"})");
    const auto frames = visualiser.wait_for(1);
    EXPECT_EQ(frames, std::vector<std::string> {R"({"key":"hello"})"});
    // Traffic also runs the other way: what a visualiser sends goes to the library clients
    // attached at that time, so the first one gets nothing.
    visualiser.send(R"({"key":"reply"})");
    EXPECT_EQ(second_library.wait_for(1), std::vector<std::string> {R"({"key":"reply"})"});
    EXPECT_TRUE(library.received().empty());
}

TEST_F(Relay, LibraryClientsOutliveTheLastVisualiser) {
    start();
    Frontend visualiser;
    ASSERT_TRUE(visualiser.connect(port));
    Frontend library;
    ASSERT_TRUE(library.connect(port, "http://localhost", "/library"));
    // Unlike a library client that arrives when no visualiser is there, one that was already
    // admitted keeps its connection when the last visualiser leaves.
    visualiser.disconnect();
    // With no visualiser attached the frame is dropped; the pong shows the relay has handled it
    // and kept the connection.
    library.send(R"({"key":"dropped"})");
    // Frames of one connection are handled in order, so the pong cannot come before the frame
    // ahead of it is dealt with. Without this wait, `returning` could connect early enough to
    // receive it.
    ASSERT_TRUE(library.ping());
    Frontend returning;
    ASSERT_TRUE(returning.connect(port));
    library.send(R"({"key":"kept"})");
    returning.send(R"({"key":"reply"})");
    // Exactly one frame arrives, so the dropped one was not stored for later. The reply then shows
    // that the old connection still works in both directions.
    EXPECT_EQ(returning.wait_for(1), std::vector<std::string> {R"({"key":"kept"})"});
    EXPECT_EQ(library.wait_for(1), std::vector<std::string> {R"({"key":"reply"})"});
}

}  // namespace
}  // namespace orvalt::test
