// The orderly end, seen from outside: the test server (the real service with
// the recording serial port) is told to stop while it keys the transmitter,
// with a long poll and an idle keep-alive connection open.
#include "tests/support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace qxtest;
using namespace std::chrono_literals;

namespace {

struct logLine {
    double ms;
    int dtr, rts;
};

std::vector<logLine> readLog(const std::string& path) {
    std::vector<logLine> out;
    std::istringstream in(readAll(path));
    for (logLine l; in >> l.ms >> l.dtr >> l.rts;) out.push_back(l);
    return out;
}

// Waits for the process to end; -1 when it is still there after `limit`.
int waitExit(int pid, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        if (std::chrono::steady_clock::now() > until) return -1;
        std::this_thread::sleep_for(5ms);
    }
}

}  // namespace

TEST(OrderlyEnd, StoppedDuringAPlaybackTheKeyGoesUpThenPttOffAndTheProcessEnds) {
    if (external()) GTEST_SKIP() << "the test server is a Linux program";
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
        TempDir dir;
        const std::string log = dir.path + "/serial.log";
        const uint16_t port = freeTcpPort();
        ASSERT_NE(port, 0);
        int pid =
            spawnHeadless({QX_TESTSERVER, "--port", std::to_string(port), "--dir", dir.path, "--fake-serial", log});
        ASSERT_GT(pid, 0);
        auto up = std::chrono::steady_clock::now() + 20s;
        while (http(port, "GET", "/api/ping").status != 200 && std::chrono::steady_clock::now() < up)
            std::this_thread::sleep_for(20ms);

        // PTT on RTS, then the key (DTR) down and held for a minute.
        ASSERT_EQ(http(port, "POST", "/api/cw-open?port=COM3&d=0&r=0&ptt=rts", guarded).status, 200);
        ASSERT_EQ(http(port, "POST", "/api/cw-play", guarded,
                       R"([{"t":0,"d":0,"r":1},{"t":20,"d":1,"r":1},{"t":60000,"d":0,"r":0}])")
                      .status,
                  200);
        auto keyed = std::chrono::steady_clock::now() + 20s;
        while ((readLog(log).empty() || readLog(log).back().dtr != 1) && std::chrono::steady_clock::now() < keyed)
            std::this_thread::sleep_for(5ms);
        ASSERT_EQ(readLog(log).back().dtr, 1) << "the playback never keyed";

        // What the end must not wait for: the page's long poll and a kept-alive
        // connection with no request.
        Conn poll(port), idle(port);
        ASSERT_TRUE(poll.send("POST /api/cw-wait HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nX-Varovo: 1\r\nContent-Length: 0\r\n\r\n"));
        ASSERT_EQ(idle.request("GET", "/api/ping").status, 200);
        std::this_thread::sleep_for(100ms);

        auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(kill(pid, sig), 0);
        int status = waitExit(pid, 30s);
        auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (status == -1) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            FAIL() << "the process did not end";
        }
        std::printf("ended %.0f ms after the signal\n", took);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

        // The port's last two changes: key up with PTT held, then PTT off.
        auto writes = readLog(log);
        ASSERT_GE(writes.size(), 2u);
        auto last = writes.back(), before = writes[writes.size() - 2];
        EXPECT_EQ(before.dtr, 0);
        EXPECT_EQ(before.rts, 1);
        EXPECT_EQ(last.dtr, 0);
        EXPECT_EQ(last.rts, 0);
    }
}
