// What waiting costs the service: 10,000 long polls held open at once against
// the test server in a process of its own, its threads and resident memory
// read from /proc before, while they wait and after they are abandoned.
// Goals: threads at most the pool's size + 4, memory at most 64 MB.
// Prints figures with the load average; never fails on a number.
//
// Also the /api/ping round trip on one keep-alive connection, idle and with
// the polls waiting. A second argument names another test server program to
// measure instead (an older build, for comparison under the same load).
//
//   cmake --build build --target longpoll_bench && ./build/longpoll_bench [polls [server]]
#include "http/service.h"
#include "tests/support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace qxtest;
using steady = std::chrono::steady_clock;

namespace {

std::string loadAverage() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Median of 5 runs' medians of 2,000 round trips.
double pingUs(uint16_t port) {
    Conn c(port);
    for (int i = 0; i < 200; ++i) c.request("GET", "/api/ping");
    std::vector<double> runs;
    for (int run = 0; run < 5; ++run) {
        std::vector<double> us;
        for (int i = 0; i < 2000; ++i) {
            auto t0 = steady::now();
            c.request("GET", "/api/ping");
            us.push_back(std::chrono::duration<double, std::micro>(steady::now() - t0).count());
        }
        runs.push_back(median(us));
    }
    return median(runs);
}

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

}  // namespace

int main(int argc, char** argv) {
    const int polls = argc > 1 ? std::atoi(argv[1]) : 10000;
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < static_cast<rlim_t>(polls) + 1000) {
        std::fprintf(stderr, "the descriptor limit (%lu) is too low for %d polls\n",
                     static_cast<unsigned long>(lim.rlim_cur), polls);
        return 1;
    }

    ServerProcess srv(argc > 2 ? argv[2] : QX_TESTSERVER);
    if (srv.pid <= 0) {
        std::fprintf(stderr, "the test server did not start\n");
        return 1;
    }
    const double pingIdle = pingUs(srv.port);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the ping connection is closed on both ends
    const int threads0 = threadCount(srv.pid), fds0 = descriptorCount(srv.pid);
    const long rss0 = residentKiB(srv.pid);

    const std::string request = "GET /api/udp/events?since=0 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(srv.port) +
                                "\r\nX-Varovo: 1\r\n\r\n";
    std::vector<int> clients;
    const auto t0 = steady::now();
    for (int i = 0; i < polls; ++i) {
        int fd = dial(srv.port);
        if (fd < 0 || send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            std::fprintf(stderr, "poll %d could not be sent\n", i);
            break;
        }
        clients.push_back(fd);
    }
    while (descriptorCount(srv.pid) < fds0 + static_cast<int>(clients.size()) &&
           steady::now() - t0 < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double openMs = std::chrono::duration<double, std::milli>(steady::now() - t0).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int threadsWaiting = threadCount(srv.pid);
    const long rssWaiting = residentKiB(srv.pid);
    const double pingWaiting = pingUs(srv.port);

    const auto t1 = steady::now();
    for (int fd : clients) close(fd);
    while (descriptorCount(srv.pid) > fds0 && steady::now() - t1 < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double closeMs = std::chrono::duration<double, std::milli>(steady::now() - t1).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    std::printf("%zu waiting long polls (pool of %d threads), load average %s\n", clients.size(),
                qx::servicePoolThreads, loadAverage().c_str());
    std::printf("  opened and waiting after %.0f ms; all ended %.0f ms after their clients closed\n", openMs, closeMs);
    std::printf("  threads:  %d idle, %d waiting, %d after (goal: at most %d)\n", threads0, threadsWaiting,
                threadCount(srv.pid), qx::servicePoolThreads + 4);
    std::printf("  VmRSS:    %.1f MB idle, %.1f MB waiting (%.2f KiB a poll), %.1f MB after (goal: at most 64 MB)\n",
                rss0 / 1024.0, rssWaiting / 1024.0, static_cast<double>(rssWaiting - rss0) / clients.size(),
                residentKiB(srv.pid) / 1024.0);
    std::printf("  /api/ping keep-alive round trip: %.1f us idle, %.1f us with the polls waiting\n", pingIdle,
                pingWaiting);
    std::printf("  descriptors: %d idle, %d after\n", fds0, descriptorCount(srv.pid));
    return 0;
}
