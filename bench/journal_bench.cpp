// Figures for the log's journal on disk: the round trip of one operation
// appended over HTTP and synced before the answer, as the page sends each
// one, on one keep-alive connection. Prints medians; never fails on a number.
//
//   cmake --build build --target journal_bench && build/journal_bench [appends]
#include "tests/support.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#include <sys/vfs.h>

using clk = std::chrono::steady_clock;
using namespace qxtest;

namespace {

std::string loadAverage() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// One operation as the page sends it: about 400 bytes of JSON.
std::string operation(int n) {
    nlohmann::json op = {
        {"kind", "add"},
        {"id", "q" + std::to_string(n) + "-k3x9w2"},
        {"rev", 1},
        {"contest", "c-2026-10-19-k3x9"},
        {"qso",
         {{"call", "W5LUA"},
          {"band", "1296"},
          {"mode", "CW"},
          {"date", "2024-10-19"},
          {"time", "03:15"},
          {"sent", "O"},
          {"rcvd", "O"},
          {"loc", "EM13QC"},
          {"name", "Al"},
          {"qth", "Allen TX"},
          {"moonAz", 231.4},
          {"moonEl", 42.7},
          {"doppler", -1834},
          {"note", "first QSO on the new dish, 559 both ways, CW at 22 wpm through the libration fading"},
          {"freq", "1296.010"},
          {"power", "500"},
          {"id", "q" + std::to_string(n)}}}};
    return nlohmann::json::array({op}).dump();
}

}  // namespace

int main(int argc, char** argv) {
    const int appends = argc > 1 ? std::atoi(argv[1]) : 500;
    std::printf("load average before: %s\n", loadAverage().c_str());
    auto svc = startService();
    // tmpfs would make the sync free: say where the journal lives.
    struct statfs fs {};
    statfs(svc.dir->path.c_str(), &fs);
    const unsigned long magic = static_cast<unsigned long>(fs.f_type);
    std::printf("journal folder %s on %s\n", svc.dir->path.c_str(),
                magic == 0xEF53       ? "ext4"
                : magic == 0x01021994 ? "tmpfs (sync costs nothing)"
                                      : "another file system");
    Conn c(svc.port);
    std::printf("operation body: %zu bytes\n", operation(0).size());
    for (int i = 0; i < 20; ++i) c.request("POST", "/api/journal/append", guarded, operation(i));  // warm up
    std::vector<double> ms;
    for (int i = 0; i < appends; ++i) {
        std::string body = operation(i);
        auto t0 = clk::now();
        auto r = c.request("POST", "/api/journal/append", guarded, body);
        ms.push_back(std::chrono::duration<double, std::milli>(clk::now() - t0).count());
        if (r.status != 200) std::fprintf(stderr, "append answered %d: %s\n", r.status, r.body.c_str());
    }
    std::printf("append round trip, synced: median %.2f ms, 90th percentile %.2f ms, max %.2f ms (%d appends)\n",
                percentile(ms, 0.5), percentile(ms, 0.9), percentile(ms, 1.0), appends);

    // The page reads the whole journal at every start: a compacted journal
    // of a 20,000-QSO log holds one operation per QSO.
    auto readBack = [&] {
        std::vector<double> runs;
        nlohmann::json j;
        for (int i = 0; i < 5; ++i) {
            auto t0 = clk::now();
            auto r = c.request("POST", "/api/journal/read", guarded);
            runs.push_back(std::chrono::duration<double, std::milli>(clk::now() - t0).count());
            j = nlohmann::json::parse(r.body, nullptr, false);
        }
        std::printf("read back %zu operations (%s bytes): median %.1f ms of 5\n", j.is_object() ? j["ops"].size() : 0,
                    j.is_object() ? j["size"].dump().c_str() : "?", percentile(runs, 0.5));
    };
    readBack();
    nlohmann::json all = nlohmann::json::array();
    for (int i = 0; i < 20000; ++i) all.push_back(nlohmann::json::parse(operation(i))[0]);
    auto t0 = clk::now();
    auto r = c.request("POST", "/api/journal/compact", guarded, all.dump());
    std::printf("compaction to 20,000 operations: %.1f ms (%d)\n",
                std::chrono::duration<double, std::milli>(clk::now() - t0).count(), r.status);
    readBack();
    std::printf("load average after: %s\n", loadAverage().c_str());
}
