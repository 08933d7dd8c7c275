// Figures for the local service: request round trips on one keep-alive
// connection, and the time from process start to the first served page.
// Prints medians of several runs; never fails on a number.
#include "tests/support.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <thread>
#include <vector>

using clk = std::chrono::steady_clock;
using namespace qxtest;

namespace {

// Takes the upper middle of a sorted copy: v[3] of the 7 starts, v[1000] of 2,000 round trips. It
// needs at least one sample.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One connection serves the warm-up and all 5 runs, so connecting is never part of a sample. A
// median per run, then one across runs, keeps a few slow requests or one disturbed run from moving
// the figure.
double roundTripUs(uint16_t port, const char* target, const Headers& h) {
    Conn c(port);
    for (int i = 0; i < 200; ++i) c.request("GET", target, h);  // warm up
    std::vector<double> runs;
    for (int run = 0; run < 5; ++run) {
        std::vector<double> us;
        for (int i = 0; i < 2000; ++i) {
            auto t0 = clk::now();
            auto r = c.request("GET", target, h);
            us.push_back(std::chrono::duration<double, std::micro>(clk::now() - t0).count());
            // Checked once the sample is stored, so printing costs that sample nothing; a reply
            // other than 200 still counts.
            if (r.status != 200) std::fprintf(stderr, "%s answered %d\n", target, r.status);
        }
        runs.push_back(median(us));
    }
    return median(runs);
}

// Gives -1 when a start fails or no page comes within 5 s, dropping the runs already measured.
double startToPageMs() {
    std::vector<double> runs;
    for (int run = 0; run < 7; ++run) {
        auto t0 = clk::now();
        const pid_t pid = spawnHeadless({QX_EXE});
        if (pid < 0) return -1;
        double ms = -1;
        while (clk::now() - t0 < std::chrono::seconds(5)) {
            auto r = http(47832, "GET", "/");
            if (r.status == 200 && r.body.size() > 1000) {
                ms = std::chrono::duration<double, std::milli>(clk::now() - t0).count();
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // Every run uses the same port, so the old process must be gone before the next start, or
        // it could answer in the new one's place.
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        if (ms < 0) {
            std::fprintf(stderr, "no page within 5 s (is port 47832 taken?)\n");
            return -1;
        }
        runs.push_back(ms);
    }
    return median(runs);
}

}  // namespace

int main() {
    auto svc = startService();
    std::printf("GET /api/ping round trip, keep-alive: %.1f us (median of 5 x 2000)\n",
                roundTripUs(svc.port, "/api/ping", {}));
    std::printf("guarded GET /api/cw-status round trip, keep-alive: %.1f us (median of 5 x 2000)\n",
                roundTripUs(svc.port, "/api/cw-status", guarded));
    std::printf("process start to first served page: %.1f ms (median of 7)\n", startToPageMs());
}
