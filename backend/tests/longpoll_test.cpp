// Long polls against the test server in a process of its own, so that its
// descriptors, threads and memory can be counted from /proc: a waiting poll
// must cost neither a thread nor a descriptor beyond its connection's, also
// when the service has run out of descriptors.
#include "http/service.h"
#include "tests/support.h"
#include "wsjtx/tests/datagram.h"
#include "wsjtx/tests/udp.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace qxtest;
using namespace std::chrono_literals;
using nlohmann::json;
using steady = std::chrono::steady_clock;
namespace wt = qx::wsjtxtest;

namespace {

// A connected socket with nothing sent (-1 when the connection failed).
int dial(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Waits until `ready` holds or `limit` has passed; whether it holds.
bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    const auto until = steady::now() + limit;
    while (!ready()) {
        if (steady::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::string pollRequest(const std::string& method, const std::string& target, uint16_t port) {
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nX-Varovo: 1\r\nContent-Length: 0\r\n\r\n";
}

}  // namespace

TEST(LongPolls, OutOfDescriptorsEveryWaitingPollAnswersAndNothingLeaks) {
    if (external()) GTEST_SKIP() << "the test server is a Linux program";
    ServerProcess srv(QX_TESTSERVER);
    ASSERT_GT(srv.pid, 0) << "the test server did not start";

    // UDP listening, so that a datagram can wake the event polls.
    const uint16_t udpPort = wt::freePort();
    auto cfg = http(srv.port, "POST", "/api/udp/config", guarded,
                    json{{"enabled", true}, {"host", "127.0.0.1"}, {"port", udpPort}}.dump());
    ASSERT_EQ(cfg.status, 200) << cfg.body;
    std::int64_t seq = json::parse(cfg.body)["seq"].get<std::int64_t>();
    wt::udpSock wsjtx;

    std::this_thread::sleep_for(100ms);  // the config connection is closed on both ends
    const int fdsBefore = descriptorCount(srv.pid);

    // The page's kept-alive connections, opened while descriptors were there.
    std::vector<std::unique_ptr<Conn>> pages;
    for (int i = 0; i < 4; ++i) {
        pages.push_back(std::make_unique<Conn>(srv.port));
        ASSERT_EQ(pages.back()->request("GET", "/api/ping").status, 200);
        timeval tv{20, 0};
        setsockopt(pages.back()->fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }

    // Two cw-wait pauses and two event polls on those connections, then a
    // datagram for the event polls: every one answers.
    auto round = [&](const char* when) {
        SCOPED_TRACE(when);
        const auto t0 = steady::now();
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(pages[i]->send(pollRequest("POST", "/api/cw-wait?pause=200", srv.port)));
        for (int i = 2; i < 4; ++i)
            ASSERT_TRUE(pages[i]->send(pollRequest("GET", "/api/udp/events?since=" + std::to_string(seq), srv.port)));
        std::this_thread::sleep_for(300ms);  // the pauses are over; the event polls wait
        ASSERT_TRUE(wsjtx.send(wt::build(wt::heartbeatMsg{}), udpPort));
        for (int i = 0; i < 4; ++i) {
            auto r = pages[i]->read();
            const double ms = std::chrono::duration<double, std::milli>(steady::now() - t0).count();
            ASSERT_EQ(r.status, 200) << "poll " << i << " got no answer";
            auto j = json::parse(r.body);
            if (i < 2) {
                EXPECT_EQ(j["busy"], false);
            } else {
                ASSERT_TRUE(j["events"].is_array()) << r.body;
                EXPECT_EQ(j["events"].back()["type"], "heartbeat");
                EXPECT_EQ(j["seq"], seq + 1);
            }
            EXPECT_LT(ms, 10000.0) << "poll " << i << " answered only at its deadline or later";
            std::printf("%s: poll %d answered after %.1f ms\n", when, i, ms);
        }
        ++seq;
    };

    // The service's descriptor limit drops to 64, and some 200 idle
    // connections take every descriptor it has left; the rest wait in its
    // listening queue.
    rlimit saved{}, low{};
    ASSERT_EQ(prlimit(srv.pid, RLIMIT_NOFILE, nullptr, &saved), 0);
    low = saved;
    low.rlim_cur = 64;
    ASSERT_EQ(prlimit(srv.pid, RLIMIT_NOFILE, &low, nullptr), 0);
    std::vector<int> idle;
    for (int i = 0; i < 200; ++i)
        if (int fd = dial(srv.port); fd >= 0) idle.push_back(fd);
    EXPECT_TRUE(waitFor([&] { return descriptorCount(srv.pid) >= 63; }, 5s))
        << "the idle connections did not use up the service's descriptors: " << descriptorCount(srv.pid);
    std::this_thread::sleep_for(200ms);  // the service has met its limit (and keeps meeting it)

    round("descriptors exhausted");

    for (int fd : idle) close(fd);
    ASSERT_EQ(prlimit(srv.pid, RLIMIT_NOFILE, &saved, nullptr), 0);
    round("descriptors back");
    EXPECT_EQ(http(srv.port, "GET", "/api/ping").status, 200) << "a new connection is served";

    // Every connection gone: the service holds what it held before them.
    pages.clear();
    EXPECT_TRUE(waitFor([&] { return descriptorCount(srv.pid) == fdsBefore; }, 10s))
        << "descriptors before " << fdsBefore << ", after " << descriptorCount(srv.pid);
}

TEST(LongPolls, TenThousandWaitingPollsCostNoThreadAndTheirMemoryIsReused) {
    if (external()) GTEST_SKIP() << "the test server is a Linux program";
    constexpr int polls = 10000;
    // This process holds the client ends and the test server inherits the
    // limit for its own: both need a descriptor per poll.
    rlimit lim{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < polls + 1000)
        GTEST_SKIP() << "the descriptor hard limit (" << lim.rlim_max << ") is below " << polls + 1000;
    const rlimit saved = lim;
    lim.rlim_cur = lim.rlim_max == RLIM_INFINITY ? polls * 2 : lim.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
    struct restore {
        rlimit r;
        ~restore() { setrlimit(RLIMIT_NOFILE, &r); }
    } restoreLimit{saved};

    ServerProcess srv(QX_TESTSERVER);
    ASSERT_GT(srv.pid, 0) << "the test server did not start";
    for (int i = 0; i < 20; ++i) ASSERT_EQ(http(srv.port, "GET", "/api/ping").status, 200);
    std::this_thread::sleep_for(200ms);
    const int fds0 = descriptorCount(srv.pid), threads0 = threadCount(srv.pid);
    const long rss0 = residentKiB(srv.pid);

    // Nothing is queued and UDP is off: every poll waits for its deadline.
    const std::string request = pollRequest("GET", "/api/udp/events?since=0", srv.port);
    struct figures {
        int threadsWaiting, threadsAfter;
        long rssWaiting, rssAfter;
    };
    auto burst = [&](figures& f) {
        std::vector<int> clients;
        clients.reserve(polls);
        for (int i = 0; i < polls; ++i) {
            int fd = dial(srv.port);
            ASSERT_GE(fd, 0) << "connection " << i << ": " << std::strerror(errno);
            clients.push_back(fd);
            ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        }
        EXPECT_TRUE(waitFor([&] { return descriptorCount(srv.pid) >= fds0 + polls; }, 20s))
            << "the service took " << descriptorCount(srv.pid) - fds0 << " of " << polls << " connections";
        std::this_thread::sleep_for(300ms);
        f.threadsWaiting = threadCount(srv.pid);
        f.rssWaiting = residentKiB(srv.pid);
        int answered = 0;
        for (int fd : clients) {
            char c;
            if (recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK) > 0) ++answered;
        }
        EXPECT_EQ(answered, 0) << "polls answered before anything happened";

        // The page gone, 10,000 times at once.
        for (int fd : clients) close(fd);
        EXPECT_TRUE(waitFor([&] { return descriptorCount(srv.pid) <= fds0; }, 20s))
            << "descriptors before " << fds0 << ", after " << descriptorCount(srv.pid);
        std::this_thread::sleep_for(300ms);
        f.threadsAfter = threadCount(srv.pid);
        f.rssAfter = residentKiB(srv.pid);
        std::printf("threads %d -> %d waiting -> %d after; VmRSS %ld KiB -> %ld KiB waiting -> %ld KiB after\n",
                    threads0, f.threadsWaiting, f.threadsAfter, rss0, f.rssWaiting, f.rssAfter);
    };
    figures first{}, second{};
    ASSERT_NO_FATAL_FAILURE(burst(first));
    ASSERT_NO_FATAL_FAILURE(burst(second));
    for (const auto& f : {first, second}) {
        EXPECT_EQ(f.threadsWaiting, threads0) << "threads grew with the waiting polls";
        EXPECT_EQ(f.threadsAfter, threads0);
    }
    EXPECT_LE(threads0, qx::servicePoolThreads + 4);
    // The allocator keeps what the first burst freed (Asio keeps a small
    // record per descriptor it has seen, scattered through that memory, for
    // the next ones): the second burst reuses it instead of adding to it.
    // A leak would add about a burst's worth (what `first` took while waiting).
    const long burstKiB = first.rssWaiting - rss0;
    EXPECT_LE(second.rssAfter - first.rssAfter, burstKiB / 4) << "memory stayed with the abandoned polls";
    EXPECT_LE(second.rssWaiting - first.rssWaiting, burstKiB / 4);
    EXPECT_EQ(http(srv.port, "GET", "/api/ping").status, 200);
}
