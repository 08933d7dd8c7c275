// Figures for the journal under load: the presence probe's round trip
// (p50/p99/max over one keep-alive connection) while a journal sync is held
// for 3 s (two windows appending), and while a 46 MB rewrite of the archive's
// journal runs; the service's peak memory over that rewrite. Prints
// figures with the load average; never fails on a number.
//
//   cmake --build build --target journal_load_bench qx-testserver && build/journal_load_bench
#include "platform/platform.h"
#include "tests/support.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using clk = std::chrono::steady_clock;
using namespace qxtest;
using nlohmann::json;

namespace {

// Joins the first three fields of the file, the averages over 1, 5 and 15 minutes, as text. If the
// file can't be read, the fields stay empty and only the two spaces come back.
std::string loadAverage() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

// Round trips in milliseconds, gathered by one thread. Printing sorts them in place, so it must
// wait until that thread has been joined.
struct pings {
    std::vector<double> ms;
    void print(const char* what) {
        std::sort(ms.begin(), ms.end());
        // An empty list has to leave here: size() - 1 would wrap round below, and back() needs an
        // element.
        if (ms.empty()) return void(std::printf("  %s: no pings\n", what));
        // The index is cut down, not rounded: with 11 pings p50 reads index 5, p99 reads index 9
        // (from 9.9) and the maximum is index 10.
        auto at = [&](double p) { return ms[static_cast<std::size_t>(p * static_cast<double>(ms.size() - 1))]; };
        std::printf("  %s: %zu pings, p50 %.2f ms, p99 %.2f ms, max %.2f ms (goal p99: at most 50 ms)\n", what,
                    ms.size(), at(0.5), at(0.99), ms.back());
    }
};

// Pings on one keep-alive connection until `stop`.
pings pingWhile(uint16_t port, const std::atomic<bool>& stop) {
    pings p;
    Conn c(port);
    // The flag is looked at only between pings, so one already under way is finished and counted
    // after `stop` is set.
    while (!stop) {
        auto t0 = clk::now();
        auto r = c.request("GET", "/api/ping");
        // Any other status ends the series early; the pings gathered so far are still returned.
        if (r.status != 200) break;
        p.ms.push_back(std::chrono::duration<double, std::milli>(clk::now() - t0).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return p;
}

// The value in KiB of one line of the process's status file, or -1 if there is no such line or
// file. The key includes its colon: for "VmRSS:   5120 kB" the text after it is parsed, atol skips
// the blanks and stops at the unit, giving 5120.
long statusKiB(int pid, const char* key) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size());
    return -1;
}

// One operation as bare JSON text; callers add the array brackets. The "a" value changes every
// 1000 operations: n = 2500 gives "a2" and "q2500".
std::string operation(int n) {
    return json{{"k", "aqs"},
                {"a", "a" + std::to_string(n / 1000)},
                {"qs",
                 {{{"id", "q" + std::to_string(n)},
                   {"call", "W5LUA"},
                   {"band", "1296"},
                   {"mode", "CW"},
                   {"date", "2024-10-19"},
                   {"time", "03:15"},
                   {"loc", "EM13QC"},
                   {"note", "first QSO on the new dish, 559 both ways"}}}}}
        .dump();
}

}  // namespace

int main() {
    std::printf("journal_load_bench, load average %s\n", loadAverage().c_str());

    // 1. A sync held for 3 s (in this process: the platform's sync hook).
    {
        Running svc = startService();
        const std::string file = svc.dir->path + "/EME files/qx-journal.jsonl";
        // Sent before the hook is set, so this append is not held.
        http(svc.port, "POST", "/api/journal/append", guarded, "[" + operation(0) + "]");
        // Only syncs of exactly this path are held; others return at once.
        qx::platform::setSyncHook([&](const std::string& path) {
            if (path == file) std::this_thread::sleep_for(std::chrono::seconds(3));
            return true;
        });
        std::atomic<bool> stop{false};
        pings p;
        std::thread pinger([&] { p = pingWhile(svc.port, stop); });
        auto t0 = clk::now();
        std::vector<std::thread> windows;
        // Sized before the threads start, so each one writes its own slot without a lock or a
        // reallocation.
        std::vector<double> took(2);
        for (int w = 0; w < 2; ++w)
            windows.emplace_back([&, w] {
                auto s = clk::now();
                http(svc.port, "POST", "/api/journal/append", guarded, "[" + operation(w + 1) + "]");
                took[w] = std::chrono::duration<double>(clk::now() - s).count();
            });
        for (auto& t : windows) t.join();
        // Measured across both windows: about 3 s if one held sync serves both appends, about 6 s
        // if they sync in turn.
        const double all = std::chrono::duration<double>(clk::now() - t0).count();
        // Must come before the join, since the pinger otherwise loops on. `p` is assigned in that
        // thread and may be read only after the join.
        stop = true;
        pinger.join();
        // The hook refers to `file`, which is destroyed before `svc`, so it is cleared while both
        // still exist.
        qx::platform::setSyncHook(nullptr);
        std::printf("  two appends with each sync held 3 s: %.1f s and %.1f s (%.1f s in all)\n", took[0], took[1],
                    all);
        p.print("ping meanwhile");
    }

    // 2. A 46 MB rewrite of the archive's journal, in the test server's own
    // process (its memory is the service's alone).
    {
        ServerProcess srv(QX_TESTSERVER);
        if (srv.pid <= 0) {
            std::fprintf(stderr, "the test server did not start\n");
            return 1;
        }
        std::string body = "[";
        // Size is tested before each operation is added, so the body ends just past 46 MB, by less
        // than one operation and its punctuation.
        for (int n = 0; body.size() < 46'000'000; ++n) {
            if (n) body += ',';
            body += operation(n);
        }
        body += ']';
        // The compaction's query carries the rev and size that this read reports, so the read has
        // to come first.
        auto state = json::parse(http(srv.port, "POST", "/api/archive/read", guarded).body);
        const std::string query =
            "?rev=" + state["rev"].get<std::string>() + "&size=" + std::to_string(state["size"].get<std::uint64_t>());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const long before = statusKiB(srv.pid, "VmRSS:");
        // The peak from here on (Linux resets the high-water mark on "5").
        std::ofstream(std::string("/proc/") + std::to_string(srv.pid) + "/clear_refs") << "5";
        std::atomic<bool> stop{false};
        pings p;
        std::thread pinger([&] { p = pingWhile(srv.port, stop); });
        auto t0 = clk::now();
        auto r = http(srv.port, "POST", "/api/archive/compact" + query, guarded, body);
        const double took = std::chrono::duration<double>(clk::now() - t0).count();
        stop = true;
        pinger.join();
        // Read straight after the rewrite; the high-water mark keeps the peak even if memory has
        // already been given back.
        const long peak = statusKiB(srv.pid, "VmHWM:");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const long after = statusKiB(srv.pid, "VmRSS:");
        std::printf("  rewrite of %.1f MB: status %d in %.2f s\n", static_cast<double>(body.size()) / 1e6, r.status,
                    took);
        p.print("ping meanwhile");
        // The status figures are KiB, so the ratio first turns the rise into bytes: 89,844 KiB is
        // about 92 million bytes, 2.00 times a 46 MB body.
        std::printf(
            "  service memory: %.1f MB before, peak %.1f MB (+%.1f MB = %.2f x the body; goal at most 2 x), "
            "%.1f MB after\n",
            before / 1024.0, peak / 1024.0, (peak - before) / 1024.0,
            static_cast<double>(peak - before) * 1024.0 / static_cast<double>(body.size()), after / 1024.0);
        // 3. Clients that pipeline reads of it and read none of the answers.
        std::ofstream(std::string("/proc/") + std::to_string(srv.pid) + "/clear_refs") << "5";
        const long idle = statusKiB(srv.pid, "VmRSS:");
        // With a length of 0 each request ends at its blank line, so copies can be sent back to
        // back on one connection.
        const std::string read = "POST /api/archive/read HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(srv.port) +
                                 "\r\nX-Varovo: 1\r\nContent-Length: 0\r\n\r\n";
        std::vector<std::unique_ptr<Conn>> idlers;
        for (int i = 0; i < 40; ++i) {
            idlers.push_back(std::make_unique<Conn>(srv.port));
            // 200 reads in all. With a 46 MB journal, answers held in full would come to about 9.2
            // GB.
            idlers.back()->send(read + read + read + read + read);
        }
        std::this_thread::sleep_for(std::chrono::seconds(3));
        auto t1 = clk::now();
        // Asked while all 40 connections are still held in `idlers`, to show whether the service
        // still answers others.
        const bool alive = http(srv.port, "GET", "/api/ping").status == 200;
        const double pingMs = std::chrono::duration<double, std::milli>(clk::now() - t1).count();
        std::printf(
            "  40 connections pipelining 5 reads of it, none read: memory %.1f MB idle, %.1f MB now, "
            "peak %.1f MB; ping %s in %.2f ms\n",
            idle / 1024.0, statusKiB(srv.pid, "VmRSS:") / 1024.0, statusKiB(srv.pid, "VmHWM:") / 1024.0,
            alive ? "answered" : "failed", pingMs);
    }
    std::printf("load average after: %s\n", loadAverage().c_str());
    return 0;
}
