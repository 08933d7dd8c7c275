// Figures for the Windows executable under Wine, as a rough guide only (Wine
// is not Windows): process start to first served page, the /api/ping round
// trip, and the keyer's worst lateness over a 600-event timeline. Prints
// medians of several runs; never fails on a number.
//
//   bash scripts/test-windows.sh --bench
//
// which sets QX_WIN_EXE (the .exe) and WINEPREFIX (the prefix whose
// dosdevices the COM ports are mapped in).
#include "tests/support.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using clk = std::chrono::steady_clock;
using namespace qxtest;
namespace fs = std::filesystem;

namespace {

constexpr uint16_t port = 47832;

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double msSince(clk::time_point t0) { return std::chrono::duration<double, std::milli>(clk::now() - t0).count(); }

bool portAnswers() { return http(port, "GET", "/api/ping").status == 200; }

pid_t startExe(const std::string& exe) { return spawnHeadless({"wine", exe}); }

void stopExe(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    // The next start must find the port free again.
    for (int i = 0; i < 500 && portAnswers(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Start to the first complete page; the first run also starts the
// wineserver, so it is reported on its own.
void startToPage(const std::string& exe) {
    std::vector<double> warm;
    double cold = -1;
    for (int run = 0; run < 8; ++run) {
        auto t0 = clk::now();
        pid_t pid = startExe(exe);
        if (pid < 0) {
            std::printf("cannot start wine\n");
            return;
        }
        double ms = -1;
        while (msSince(t0) < 60000) {
            auto r = http(port, "GET", "/");
            if (r.status == 200 && r.body.size() > 1000) {
                ms = msSince(t0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stopExe(pid);
        if (ms < 0) {
            std::printf("no page within 60 s (is port 47832 taken?)\n");
            return;
        }
        if (run == 0)
            cold = ms;
        else
            warm.push_back(ms);
    }
    std::printf(
        "process start to first served page: %.0f ms (median of 7, wineserver running); "
        "first start %.0f ms\n",
        median(warm), cold);
}

double pingUs() {
    Conn c(port);
    for (int i = 0; i < 100; ++i) c.request("GET", "/api/ping");
    std::vector<double> runs;
    for (int run = 0; run < 5; ++run) {
        std::vector<double> us;
        for (int i = 0; i < 500; ++i) {
            auto t0 = clk::now();
            c.request("GET", "/api/ping");
            us.push_back(std::chrono::duration<double, std::micro>(clk::now() - t0).count());
        }
        runs.push_back(median(us));
    }
    return median(runs);
}

// 600 events 10 ms apart, the key going down and up, as a fast CW macro does.
std::string timeline() {
    nlohmann::json evs = nlohmann::json::array();
    for (int i = 0; i < 600; ++i) evs.push_back({{"t", i * 10.0}, {"d", i % 2 == 0 ? 1 : 0}, {"r", 1}});
    return evs.dump();
}

void keyerLateness(const std::string& what, int com, const std::string& device) {
    std::string link = std::string(std::getenv("WINEPREFIX")) + "/dosdevices/com" + std::to_string(com);
    std::error_code ec;
    fs::remove(link, ec);
    fs::create_symlink(device, link, ec);
    std::string name = "COM" + std::to_string(com);
    auto r = http(port, "POST", "/api/cw-open?port=" + name, guarded);
    if (r.status != 200) {
        std::printf("%s: cannot open %s: %s", what.c_str(), name.c_str(), r.body.c_str());
        fs::remove(link, ec);
        return;
    }
    std::vector<double> worst;
    std::string err;
    for (int run = 0; run < 5; ++run) {
        http(port, "POST", "/api/cw-play", guarded, timeline());
        nlohmann::json s;
        for (int i = 0; i < 100; ++i) {
            // The page's long poll: it answers when the playback ends, and
            // a playback nobody waits on is stopped as one whose page is gone.
            s = nlohmann::json::parse(http(port, "POST", "/api/cw-wait", guarded).body);
            if (!s["busy"].get<bool>()) break;
        }
        worst.push_back(s["late"].get<double>());
        err = s["err"].get<std::string>();
    }
    http(port, "POST", "/api/cw-stop", guarded);
    http(port, "POST", "/api/cw-close", guarded);
    fs::remove(link, ec);
    std::printf("keyer worst lateness over 600 events, %s: %.2f ms (median of 5; all runs", what.c_str(),
                median(worst));
    for (double w : worst) std::printf(" %.2f", w);
    std::printf(")%s%s\n", err.empty() ? "" : "; line changes refused: ", err.c_str());
}

bool uartUsable(const std::string& dev) {
    int fd = open(dev.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    int bits = 0;
    bool ok = ioctl(fd, TIOCMGET, &bits) == 0;
    close(fd);
    return ok;
}

}  // namespace

int main() {
    const char* exeEnv = std::getenv("QX_WIN_EXE");
    if (!exeEnv || !std::getenv("WINEPREFIX")) {
        std::printf("set QX_WIN_EXE and WINEPREFIX, or run: bash scripts/test-windows.sh --bench\n");
        return 0;
    }
    if (portAnswers()) {
        std::printf("port 47832 is taken by another program\n");
        return 0;
    }
    TempDir dir;
    std::string exe = dir.path + "/qx-eme-logbook.exe";
    fs::copy_file(exeEnv, exe);

    startToPage(exe);

    pid_t pid = startExe(exe);
    for (int i = 0; i < 6000 && !portAnswers(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::printf("GET /api/ping round trip, keep-alive: %.0f us (median of 5 x 500)\n", pingUs());

    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
        keyerLateness("a port that refuses line changes (pty)", 41, ptsname(master));
    if (master >= 0) close(master);
    if (uartUsable("/dev/ttyS0")) keyerLateness("the machine's UART /dev/ttyS0", 42, "/dev/ttyS0");
    stopExe(pid);
    return 0;
}
