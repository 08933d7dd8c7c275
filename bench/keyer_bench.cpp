// Timing of the keying player: the real player thread on the real clock,
// behind a recording fake port. Plays the CQ macro ("CQ CQ CQ DE OZ1ABC
// OZ1ABC OZ1ABC", 221 events) ten times at 20 and at 30 WPM, on an idle
// machine and with one core kept busy by `stress-ng --cpu 1`, with and
// without real-time scheduling, with the page's long poll (/api/cw-wait)
// open as the page keeps it. Prints, per playback, the median, 99th
// percentile and worst lateness of the line changes as the port saw them, the
// player's own worst lateness over all events (what the page shows) and the
// processor time of the player thread per second of keying; then a summary
// per configuration.
//
// A late change moves every later event of the playback by its lateness (no
// element is played shorter than the timeline), so a change's lateness is
// counted from its moved time: the port's time less the timeline's time less
// the moves of the changes before it.
//
// The column "stall" tells the machine's share: the worst oversleep, during
// the same playback, of bare real-time threads (one pinned to each
// processor) that only sleep 1 ms at a time. On a virtual machine whose host
// preempts it, no priority inside the guest helps, and lateness as large as
// the stall is the machine's. The column "pl-st" is the player's worst
// lateness less that stall: what the player adds of its own.
//
//   keyer_bench [--playbacks N] [--load idle|busy|both] [--rt on|off|both] [--wpm 20|30|both]
//
// Never fails on a number.
#include "tests/fakeserial.h"
#include "keyer/player.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <vector>

extern char** environ;

namespace {

// The page's timeline builder, for the default settings: weight 50, gaps of
// 4 and 9 dots, key on DTR, PTT on RTS, lead and tail 50 ms.
std::vector<qx::cwEv> macroTimeline(const std::string& text, double wpm) {
    static const std::map<char, std::string> morse = {
        {'A', ".-"},    {'B', "-..."},  {'C', "-.-."},  {'D', "-.."},   {'E', "."},     {'F', "..-."},
        {'G', "--."},   {'H', "...."},  {'I', ".."},    {'J', ".---"},  {'K', "-.-"},   {'L', ".-.."},
        {'M', "--"},    {'N', "-."},    {'O', "---"},   {'P', ".--."},  {'Q', "--.-"},  {'R', ".-."},
        {'S', "..."},   {'T', "-"},     {'U', "..-"},   {'V', "...-"},  {'W', ".--"},   {'X', "-..-"},
        {'Y', "-.--"},  {'Z', "--.."},  {'0', "-----"}, {'1', ".----"}, {'2', "..---"}, {'3', "...--"},
        {'4', "....-"}, {'5', "....."}, {'6', "-...."}, {'7', "--..."}, {'8', "---.."}, {'9', "----."},
    };
    struct seg {
        bool on;
        double u;
    };
    std::vector<seg> segs;
    for (char c : text) {
        if (c == ' ') {
            if (!segs.empty()) segs.push_back({false, 9 - 4});
            continue;
        }
        auto it = morse.find(c);
        if (it == morse.end()) continue;
        for (char el : it->second) {
            segs.push_back({true, el == '-' ? 3.0 : 1.0});
            segs.push_back({false, 1});
        }
        segs.push_back({false, 4 - 1});
    }
    size_t last = 0;
    for (size_t i = 0; i < segs.size(); ++i)
        if (segs[i].on) last = i;
    const double dot = 1200 / wpm;
    std::vector<qx::cwEv> out{{0, 0, 1}};
    double t = 50;
    for (size_t i = 0; i <= last; ++i) {
        out.push_back({t, segs[i].on ? 1 : 0, 1});
        t += segs[i].u * dot;
    }
    out.push_back({t, 0, 1});
    out.push_back({t + 50, 0, 0});
    return out;
}

double pct(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

struct result {
    double median, p99, worstPort, worstPlayer, cpuPct, stall;
};

// Measures how long the machine keeps a ready real-time thread from running:
// one bare thread per processor, each pinned to it and sleeping 1 ms at a
// time. A virtual machine's host may stop one processor and not the other.
class stallWatch {
public:
    stallWatch() {
        unsigned n = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned cpu = 0; cpu < n; ++cpu) th_.emplace_back([this, cpu] { watch(cpu); });
    }
    double finish() {
        stop_.store(true);
        for (auto& t : th_) t.join();
        return worst_.load();
    }

private:
    void watch(unsigned cpu) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        pthread_setaffinity_np(pthread_self(), sizeof set, &set);
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        sched_param sp{};
        sp.sched_priority = 10;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);
        while (!stop_.load()) {
            auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
            std::this_thread::sleep_until(due);
            double over = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - due).count();
            double w = worst_.load();
            while (over > w && !worst_.compare_exchange_weak(w, over)) {
            }
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<double> worst_{0};
    std::vector<std::thread> th_;
};

result playOnce(const std::vector<qx::cwEv>& tl, bool rt) {
    auto rec = std::make_shared<qx::fakeSerial>();
    auto p = std::make_shared<qx::cwPlayer>();
    p->setRealtime(rt);
    auto cpuNs = std::make_shared<std::atomic<int64_t>>(-1);
    p->setSpawn([rt, cpuNs](std::function<void()> body) {
        qx::startPlayerThread(
            [body = std::move(body), cpuNs] {
                body();
                timespec ts{};
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
                cpuNs->store(ts.tv_sec * 1'000'000'000LL + ts.tv_nsec);
            },
            rt);
    });
    if (qx::status s = qx::cwOpen(*p, "COM3", 0, 0, rec->opener()); !s)
        std::fprintf(stderr, "open: %s\n", s.text().c_str());
    stallWatch watch;
    rec->clearWrites();
    qx::cwPlay(*p, tl, false);
    int64_t start = p->playback().start;
    // The page's wait: it answers when the playback has ended.
    while (qx::cwGetStatus(*p).busy) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    while (cpuNs->load() < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    double stall = watch.finish();

    // Match each change the port saw with the event that caused it.
    auto w = rec->writes();
    std::vector<double> late;
    int64_t d = 0, r = 0;
    size_t wi = 0;
    double moved = 0;  // ms the changes so far have moved the rest by
    for (size_t i = 0; i < tl.size() && wi < w.size(); ++i) {
        if (i > 0 && tl[i].D == d && tl[i].R == r) continue;
        d = tl[i].D;
        r = tl[i].R;
        double l = static_cast<double>(w[wi].ns - start) / 1e6 - tl[i].T - moved;
        late.push_back(l);
        if (l > 0) moved += l;
        ++wi;
    }
    double keyingS = tl.back().T / 1000;
    return {pct(late, 0.5),
            pct(late, 0.99),
            pct(late, 1.0),
            qx::cwGetStatus(*p).late,
            static_cast<double>(cpuNs->load()) / 1e9 / keyingS * 100,
            stall};
}

pid_t startStress() {
    const char* argv[] = {"stress-ng", "--cpu", "1", "--quiet", nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "stress-ng", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return pid;
}

void stopStress(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int st;
    waitpid(pid, &st, 0);
}

bool both(const std::string& v, const char* a) { return v == "both" || v == a; }

}  // namespace

int main(int argc, char** argv) {
    int playbacks = 10;
    std::string load = "both", rtOpt = "both", wpmOpt = "both";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i], v = argv[i + 1];
        if (a == "--playbacks")
            playbacks = std::max(1, std::atoi(v.c_str()));
        else if (a == "--load")
            load = v;
        else if (a == "--rt")
            rtOpt = v;
        else if (a == "--wpm")
            wpmOpt = v;
    }
    const std::string text = "CQ CQ CQ DE OZ1ABC OZ1ABC OZ1ABC";

    std::printf("keyer player, %d playbacks per configuration, lateness in ms, cpu in %% of a core\n", playbacks);
    for (const char* ld : {"idle", "busy"}) {
        if (!both(load, ld)) continue;
        pid_t stress = 0;
        if (std::string(ld) == "busy") {
            stress = startStress();
            if (stress < 0) {
                std::printf("stress-ng could not be started (%s); skipping the busy runs\n", std::strerror(errno));
                continue;
            }
        }
        for (const char* rtName : {"on", "off"}) {
            if (!both(rtOpt, rtName)) continue;
            bool rt = std::string(rtName) == "on";
            for (double wpm : {20.0, 30.0}) {
                if (!both(wpmOpt, wpm == 20 ? "20" : "30")) continue;
                auto tl = macroTimeline(text, wpm);
                std::printf("\n[%s, real-time %s, %.0f WPM: %zu events, %.1f s]\n", ld, rtName, wpm, tl.size(),
                            tl.back().T / 1000);
                std::printf("  %-3s %8s %8s %8s %8s %7s %8s %8s\n", "#", "median", "p99", "worst", "player", "cpu%",
                            "stall", "pl-st");
                std::vector<double> med, p99, worst, cpu, stalls, own;
                int under05 = 0, under3 = 0, p99under1 = 0, both1and3 = 0;
                for (int i = 0; i < playbacks; ++i) {
                    result r = playOnce(tl, rt);
                    double w = std::max(r.worstPort, r.worstPlayer);
                    std::printf("  %-3d %8.3f %8.3f %8.3f %8.3f %7.2f %8.3f %8.3f\n", i + 1, r.median, r.p99,
                                r.worstPort, r.worstPlayer, r.cpuPct, r.stall, r.worstPlayer - r.stall);
                    own.push_back(r.worstPlayer - r.stall);
                    std::fflush(stdout);
                    med.push_back(r.median);
                    p99.push_back(r.p99);
                    worst.push_back(w);
                    cpu.push_back(r.cpuPct);
                    stalls.push_back(r.stall);
                    under05 += w < 0.5;
                    under3 += w < 3;
                    p99under1 += r.p99 < 1;
                    both1and3 += r.p99 < 1 && w < 3;
                }
                std::printf(
                    "  summary: median of medians %.3f, median p99 %.3f, median worst %.3f, max worst %.3f,"
                    " median cpu %.2f%%, median stall %.3f, median player-stall %.3f\n",
                    pct(med, 0.5), pct(p99, 0.5), pct(worst, 0.5), pct(worst, 1.0), pct(cpu, 0.5), pct(stalls, 0.5),
                    pct(own, 0.5));
                std::printf(
                    "  playbacks with worst < 0.5 ms: %d/%d; worst < 3 ms: %d/%d; p99 < 1 ms: %d/%d;"
                    " p99 < 1 ms and worst < 3 ms: %d/%d\n",
                    under05, playbacks, under3, playbacks, p99under1, playbacks, both1and3, playbacks);
                std::fflush(stdout);
            }
        }
        stopStress(stress);
    }
    return 0;
}
