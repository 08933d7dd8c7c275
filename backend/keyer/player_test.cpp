// The player on a clock that the test drives: exact times of every line
// change, the lateness arithmetic and late wake-ups, whatever the load of the
// machine. Requests that arrive during a playback are scripted at clock times
// and run on the playback's own thread while it sleeps or spins, as a request
// handler would run beside it.
#include "tests/fakeserial.h"
#include "keyer/player.h"
#include "keyer/routes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <optional>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace qx::platform {
// serial_posix.cpp: opens a tty by its path.
std::unique_ptr<serialLines> openSerialDevice(const std::string& path, std::string& err);
}  // namespace qx::platform

namespace {

using qx::cwEv;
using qx::playResult;

constexpr int64_t ms = 1'000'000;

class fakeClock final : public qx::cwClock {
public:
    int64_t t = 1000 * ms;  // any origin
    int64_t oversleep = 0;  // every sleep ends this much after its end
    int64_t yieldStep = ms / 10;
    std::vector<int64_t> sleeps;
    int yields = 0;
    std::multimap<int64_t, std::function<void()>> at;  // scripted at clock times

    int64_t now() override { return t; }
    void sleep(int64_t ns) override {
        sleeps.push_back(ns);
        advance(ns + oversleep);
    }
    void yield() override {
        ++yields;
        advance(yieldStep);
    }

private:
    void advance(int64_t d) {
        int64_t to = t + d;
        while (!at.empty() && at.begin()->first <= to) {
            auto it = at.begin();
            auto fn = std::move(it->second);
            t = std::max(t, it->first);
            at.erase(it);
            fn();
        }
        t = std::max(t, to);
    }
};

// A change as the port saw it: ms after the playback's start, DTR, RTS, and
// which opening of the port it reached.
using change = std::tuple<double, bool, bool, int>;

class playerTest : public ::testing::Test {
public:
    std::shared_ptr<fakeClock> clk = std::make_shared<fakeClock>();
    std::shared_ptr<qx::fakeSerial> rec = std::make_shared<qx::fakeSerial>();
    std::shared_ptr<qx::cwPlayer> p = std::make_shared<qx::cwPlayer>();
    std::deque<std::function<void()>> threads;
    int64_t origin = 0;  // clock time of the first playback's start

    void SetUp() override {
        p->setClock(clk);
        p->setSpawn([this](std::function<void()> body) { threads.push_back(std::move(body)); });
        rec->now = [c = clk] { return c->t; };
    }

    void open(const std::string& name = "COM3", int64_t d = 0, int64_t r = 0, int ptt = -1) {
        qx::status s = qx::cwOpen(*p, name, d, r, rec->opener(), ptt);
        ASSERT_TRUE(s.ok()) << s.text();
    }

    playResult play(std::vector<cwEv> evs, bool extend = false) {
        bool first = threads.empty() && origin == 0;
        auto res = qx::cwPlay(*p, std::move(evs), extend);
        if (first && !extend) origin = clk->t;
        return res;
    }

    // Runs every playback thread started so far (and those they start) to
    // its end, on this thread.
    void runAll() {
        while (!threads.empty()) {
            auto body = std::move(threads.front());
            threads.pop_front();
            body();
        }
    }

    void after(double msFromOrigin, std::function<void()> fn) {
        clk->at.emplace(origin + static_cast<int64_t>(msFromOrigin * ms), std::move(fn));
    }

    std::vector<change> changes() const {
        std::vector<change> out;
        for (const auto& w : rec->writes())
            out.emplace_back(static_cast<double>(w.ns - origin) / ms, w.dtr, w.rts, w.port);
        return out;
    }

    qx::cwStatus status() { return qx::cwGetStatus(*p); }
};

// The letter E at 20 WPM keyed on DTR with PTT on RTS, lead and tail 50 ms.
const std::vector<cwEv> letterE = {{0, 0, 1}, {50, 1, 1}, {110, 0, 1}, {160, 0, 0}};

TEST_F(playerTest, playsEveryChangeAtItsTimeInOrder) {
    open();
    ASSERT_EQ(play(letterE), playResult::ok);
    EXPECT_TRUE(status().busy);
    runAll();

    // The open wrote the idle levels although the fresh player held 0/0.
    std::vector<change> want = {
        {0, false, false, 1}, {0, false, true, 1}, {50, true, true, 1}, {110, false, true, 1}, {160, false, false, 1}};
    EXPECT_EQ(changes(), want);
    // Sleep to 2 ms before each due time, then yield the rest.
    EXPECT_EQ(clk->sleeps, (std::vector<int64_t>{48 * ms, 58 * ms, 48 * ms}));
    EXPECT_EQ(clk->yields, 60);
    auto s = status();
    EXPECT_FALSE(s.busy);
    EXPECT_EQ(s.late, 0.0);
    EXPECT_EQ(s.err, "");
    EXPECT_EQ(p->playback().next, 4);
}

TEST_F(playerTest, writesOnlyLevelsThatChange) {
    open("COM3", 1, 0);
    rec->clearWrites();
    play({{0, 1, 0}, {10, 1, 0}, {20, 1, 0}});
    runAll();
    EXPECT_TRUE(changes().empty());

    play({{0, 1, 0}, {10, 0, 0}, {20, 0, 0}, {30, 0, 1}, {40, 0, 1}});
    runAll();
    std::vector<std::pair<bool, bool>> levels;
    for (const auto& w : rec->writes()) levels.emplace_back(w.dtr, w.rts);
    // The last event left both lines away from idle: the end puts back RTS
    // (the key), then DTR (PTT: the line the timeline moved first).
    EXPECT_EQ(levels,
              (std::vector<std::pair<bool, bool>>{{false, false}, {false, true}, {false, false}, {true, false}}));
}

TEST_F(playerTest, lateWakeUpsAndTheSpin) {
    struct testCase {
        const char* what;
        double due;         // ms after the start
        int64_t oversleep;  // ns
        int64_t yieldStep;  // ns
        std::vector<int64_t> sleeps;
        double late;  // ms
    };
    const testCase cases[] = {
        {"on time", 50, 0, ms / 10, {48 * ms}, 0},
        {"the spin absorbs a sleep 1.5 ms late", 50, 1500'000, ms / 10, {48 * ms}, 0},
        {"a sleep 4 ms late", 50, 4 * ms, ms / 10, {48 * ms}, 2},
        {"a sleep 2.25 ms late", 50, 2250'000, ms / 10, {48 * ms}, 0.25},
        {"a coarse time slice", 50, 0, 300'000, {48 * ms}, 0.1},
        {"3 ms ahead: spin only", 3, 0, ms / 10, {}, 0},
        {"3.5 ms ahead: sleep to 2 ms before", 3.5, 0, ms / 10, {1'500'000}, 0},
        {"due at once", 0, 0, ms / 10, {}, 0},
        {"due before the start: at once, and not late", -7.5, 0, ms / 10, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clk = std::make_shared<fakeClock>();
        clk->oversleep = c.oversleep;
        clk->yieldStep = c.yieldStep;
        rec = std::make_shared<qx::fakeSerial>();
        p = std::make_shared<qx::cwPlayer>();
        SetUp();
        origin = 0;
        open();
        play({{c.due, 1, 0}});
        runAll();
        EXPECT_EQ(clk->sleeps, c.sleeps);
        EXPECT_NEAR(status().late, c.late, 1e-9);
        ASSERT_EQ(rec->writes().size(), 3u);  // the open, the event, the release at the end
    }
}

// The thread starts late or the machine stalls it mid-sending: the late
// change and everything after it move, so that the port sees every lead-in,
// mark and gap at least as long as the timeline; `late` is the largest move,
// and an event that changes no line moves nothing.
TEST_F(playerTest, lateEventsMoveTheRestOfThePlayback) {
    struct testCase {
        const char* what;
        double startDelay;         // ms before the thread first looks at the clock
        double stallAt, stallFor;  // the machine takes the processor away
        std::vector<cwEv> tl;
        std::vector<change> want;
        double late;
    };
    // E and T at 20 WPM, key DTR, PTT RTS, lead and tail 50 ms.
    const std::vector<cwEv> et = {{0, 0, 1}, {50, 1, 1}, {110, 0, 1}, {350, 1, 1}, {530, 0, 1}, {580, 0, 0}};
    const testCase cases[] = {
        {"on time",
         0,
         0,
         0,
         et,
         {{0, false, true, 1},
          {50, true, true, 1},
          {110, false, true, 1},
          {350, true, true, 1},
          {530, false, true, 1},
          {580, false, false, 1}},
         0},
        {"a late start keeps the PTT lead-in",
         58.6,
         0,
         0,
         et,
         {{58.6, false, true, 1},
          {108.6, true, true, 1},
          {168.6, false, true, 1},
          {408.6, true, true, 1},
          {588.6, false, true, 1},
          {638.6, false, false, 1}},
         58.6},
        {"a stall in a gap lengthens the gap, not the mark after it",
         0,
         200,
         170,
         et,
         {{0, false, true, 1},
          {50, true, true, 1},
          {110, false, true, 1},
          {370, true, true, 1},
          {550, false, true, 1},
          {600, false, false, 1}},
         20},
        {"a stall in a mark lengthens the mark, not the gap after it",
         0,
         400,
         150,
         et,
         {{0, false, true, 1},
          {50, true, true, 1},
          {110, false, true, 1},
          {350, true, true, 1},
          {550, false, true, 1},
          {600, false, false, 1}},
         20},
        {"an event that changes no line is not counted and moves nothing",
         0,
         95,
         10,
         {{0, 0, 1}, {50, 1, 1}, {100, 1, 1}, {110, 0, 1}, {160, 0, 0}},
         {{0, false, true, 1}, {50, true, true, 1}, {110, false, true, 1}, {160, false, false, 1}},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clk = std::make_shared<fakeClock>();
        rec = std::make_shared<qx::fakeSerial>();
        p = std::make_shared<qx::cwPlayer>();
        SetUp();
        origin = 0;
        open();
        rec->clearWrites();
        play(c.tl);
        clk->t += static_cast<int64_t>(c.startDelay * ms);
        if (c.stallFor > 0) after(c.stallAt, [&] { clk->t += static_cast<int64_t>(c.stallFor * ms); });
        runAll();
        auto got = changes();
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(std::get<0>(got[i]), std::get<0>(c.want[i]), 1e-6) << i;
            EXPECT_EQ(std::get<1>(got[i]), std::get<1>(c.want[i])) << i;
            EXPECT_EQ(std::get<2>(got[i]), std::get<2>(c.want[i])) << i;
        }
        EXPECT_NEAR(status().late, c.late, 1e-6);
        EXPECT_FALSE(status().busy);
    }
}

// No page waits on the playback: after cwPageTimeoutMs it stops, key first.
TEST_F(playerTest, aPlaybackNobodyWaitsOnStopsAfterThePageTimeout) {
    open();
    rec->clearWrites();
    // A long mark that would hold the key for 10 s.
    play({{0, 0, 1}, {50, 1, 1}, {10050, 0, 1}, {10100, 0, 0}});
    runAll();
    const double t = static_cast<double>(qx::cwPageTimeoutMs);
    std::vector<change> want = {{0, false, true, 1}, {50, true, true, 1}, {t, false, true, 1}, {t, false, false, 1}};
    EXPECT_EQ(changes(), want);
    EXPECT_FALSE(status().busy);

    // A page that waits keeps it going; once it stops waiting the time runs
    // from then.
    rec->clearWrites();
    origin = clk->t;
    play({{0, 0, 1}, {50, 1, 1}, {3000, 0, 1}, {3100, 1, 1}, {9000, 0, 1}, {9050, 0, 0}});
    std::optional<qx::cwWaiter> page;
    page.emplace(*p, -1);
    after(4000, [&] { page.reset(); });
    runAll();
    want = {{0, false, true, 1},   {50, true, true, 1},        {3000, false, true, 1},
            {3100, true, true, 1}, {4000 + t, false, true, 1}, {4000 + t, false, false, 1}};
    EXPECT_EQ(changes(), want);
}

TEST_F(playerTest, extendWhilePlayingContinuesWithoutRepeating) {
    open();
    rec->clearWrites();
    play(letterE);
    // Queued text: the whole timeline again, the played events unchanged,
    // the PTT release replaced by a second E.
    after(80, [&] {
        EXPECT_EQ(play({{0, 0, 1}, {50, 1, 1}, {110, 0, 1}, {170, 1, 1}, {230, 0, 1}, {280, 0, 0}}, true),
                  playResult::ok);
    });
    runAll();
    std::vector<change> want = {{0, false, true, 1},  {50, true, true, 1},   {110, false, true, 1},
                                {170, true, true, 1}, {230, false, true, 1}, {280, false, false, 1}};
    EXPECT_EQ(changes(), want);
    EXPECT_FALSE(status().busy);

    // After the end an extension is refused and changes nothing.
    EXPECT_EQ(play(letterE, true), playResult::finished);
    EXPECT_TRUE(threads.empty());
    EXPECT_EQ(changes(), want);
}

// An extension of a playback that a late start moved is moved with it: the
// page's timeline keeps its times, the player its start and its move.
TEST_F(playerTest, anExtensionFollowsTheMovedPlayback) {
    open();
    rec->clearWrites();
    play(letterE);
    clk->t += 30 * ms;  // the thread starts late
    after(100, [&] { play({{0, 0, 1}, {50, 1, 1}, {110, 0, 1}, {170, 1, 1}, {230, 0, 1}, {280, 0, 0}}, true); });
    runAll();
    std::vector<change> want = {{30, false, true, 1}, {80, true, true, 1},   {140, false, true, 1},
                                {200, true, true, 1}, {260, false, true, 1}, {310, false, false, 1}};
    EXPECT_EQ(changes(), want);
    EXPECT_EQ(status().late, 30.0);
}

// A change of speed during a sending: the page sends the whole text again,
// built at the new speed, as an extension. The element playing when it
// arrives keeps its end; from there the new list plays at its own pace, so
// the line is held neither for the difference of the two speeds nor is the
// rest played at once. "TT" then "TTE" at 40 and at 12 WPM (dot 30 and
// 100 ms), key DTR, PTT RTS, lead and tail 50 ms, as the page builds them.
TEST_F(playerTest, anExtensionAtAnotherSpeedGoesOnFromTheElementPlaying) {
    const std::vector<cwEv> tt40 = {{0, 0, 1},   {50, 1, 1},  {140, 0, 1}, {170, 0, 1},
                                    {260, 1, 1}, {350, 0, 1}, {400, 0, 0}};
    const std::vector<cwEv> tt12 = {{0, 0, 1},   {50, 1, 1},   {350, 0, 1}, {450, 0, 1},
                                    {750, 1, 1}, {1050, 0, 1}, {1100, 0, 0}};
    const std::vector<cwEv> tte40 = {{0, 0, 1},   {50, 1, 1},  {140, 0, 1}, {170, 0, 1}, {260, 1, 1},
                                     {350, 0, 1}, {380, 0, 1}, {470, 1, 1}, {500, 0, 1}, {550, 0, 0}};
    const std::vector<cwEv> tte12 = {{0, 0, 1},    {50, 1, 1},   {350, 0, 1},  {450, 0, 1},  {750, 1, 1},
                                     {1050, 0, 1}, {1150, 0, 1}, {1450, 1, 1}, {1550, 0, 1}, {1600, 0, 0}};
    struct testCase {
        const char* what;
        std::vector<cwEv> tl, extension;
        double at;  // ms: the extension arrives
        std::vector<change> want;
    };
    const testCase cases[] = {
        {"slower, in a mark: the dash ends at 140 as it was to",
         tt40,
         tte12,
         100,
         {{0, false, true, 1},
          {50, true, true, 1},
          {140, false, true, 1},
          {540, true, true, 1},
          {840, false, true, 1},
          {1240, true, true, 1},
          {1340, false, true, 1},
          {1390, false, false, 1}}},
        {"slower, in a gap: the next dash starts at 260 as it was to",
         tt40,
         tte12,
         200,
         {{0, false, true, 1},
          {50, true, true, 1},
          {140, false, true, 1},
          {260, true, true, 1},
          {560, false, true, 1},
          {960, true, true, 1},
          {1060, false, true, 1},
          {1110, false, false, 1}}},
        {"faster, in a mark: the dash ends at 350 as it was to",
         tt12,
         tte40,
         200,
         {{0, false, true, 1},
          {50, true, true, 1},
          {350, false, true, 1},
          {470, true, true, 1},
          {560, false, true, 1},
          {680, true, true, 1},
          {710, false, true, 1},
          {760, false, false, 1}}},
        {"faster, in a gap: the next dash starts at 750 as it was to",
         tt12,
         tte40,
         600,
         {{0, false, true, 1},
          {50, true, true, 1},
          {350, false, true, 1},
          {750, true, true, 1},
          {840, false, true, 1},
          {960, true, true, 1},
          {990, false, true, 1},
          {1040, false, false, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clk = std::make_shared<fakeClock>();
        rec = std::make_shared<qx::fakeSerial>();
        p = std::make_shared<qx::cwPlayer>();
        SetUp();
        origin = 0;
        open("COM3", 0, 0, 2);
        rec->clearWrites();
        play(c.tl);
        after(c.at, [&] { EXPECT_EQ(play(c.extension, true), playResult::ok); });
        runAll();
        EXPECT_EQ(changes(), c.want);
        EXPECT_EQ(status().late, 0.0);
        EXPECT_FALSE(status().busy);
    }
}

// Events dated before the start, or before the event ahead of them, are
// played at once, late only from when they could first be played, and move
// nothing after them.
TEST_F(playerTest, pastDatedEventsPlayAtOnceAndMoveNothing) {
    struct testCase {
        const char* what;
        int ptt;
        double startDelay;  // ms before the thread first looks at the clock
        std::vector<cwEv> tl;
        std::vector<change> want;
        double late;
    };
    const testCase cases[] = {
        {"far before the start",
         2,
         0,
         {{-1e300, 0, 1}, {-5, 1, 1}, {0, 0, 0}},
         {{0, false, true, 1}, {0, true, true, 1}, {0, false, true, 1}, {0, false, false, 1}},
         0},
        {"a lead-in dated before the start",
         2,
         0,
         {{-3000, 0, 1}, {50, 1, 1}, {110, 0, 1}, {160, 0, 0}},
         {{0, false, true, 1}, {50, true, true, 1}, {110, false, true, 1}, {160, false, false, 1}},
         0},
        {"out of order: right after the one before",
         -1,
         0,
         {{0, 1, 0}, {10, 0, 0}, {5, 1, 0}},
         {{0, true, false, 1}, {10, false, false, 1}, {10, true, false, 1}, {10, false, false, 1}},
         0},
        {"after a late start: late from the moved time only",
         2,
         30,
         {{0, 0, 1}, {-5, 1, 1}, {100, 0, 1}, {150, 0, 0}},
         {{30, false, true, 1}, {30, true, true, 1}, {130, false, true, 1}, {180, false, false, 1}},
         30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clk = std::make_shared<fakeClock>();
        rec = std::make_shared<qx::fakeSerial>();
        p = std::make_shared<qx::cwPlayer>();
        SetUp();
        origin = 0;
        open("COM3", 0, 0, c.ptt);
        rec->clearWrites();
        play(c.tl);
        clk->t += static_cast<int64_t>(c.startDelay * ms);
        runAll();
        EXPECT_EQ(changes(), c.want);
        EXPECT_EQ(status().late, c.late);
        EXPECT_FALSE(status().busy);
    }
}

// One event that moves both lines is two writes: PTT on before the key goes
// down, the key up before PTT goes off, whichever line holds PTT. Not named,
// PTT is the line the timeline moves first.
TEST_F(playerTest, anEventThatMovesBothLinesWritesThemInTurn) {
    struct testCase {
        const char* what;
        int ptt;
        std::vector<cwEv> tl;
        std::vector<change> want;
    };
    const std::vector<cwEv> both = {{0, 0, 0}, {50, 1, 1}, {110, 0, 0}};
    const testCase cases[] = {
        {"PTT on RTS",
         2,
         both,
         {{50, false, true, 1}, {50, true, true, 1}, {110, false, true, 1}, {110, false, false, 1}}},
        {"PTT on DTR",
         1,
         both,
         {{50, true, false, 1}, {50, true, true, 1}, {110, true, false, 1}, {110, false, false, 1}}},
        {"PTT not named, DTR moves first",
         -1,
         {{0, 0, 0}, {20, 1, 0}, {50, 1, 1}, {110, 0, 0}},
         {{20, true, false, 1}, {50, true, true, 1}, {110, true, false, 1}, {110, false, false, 1}}},
        {"no PTT: both lines key", 0, both, {{50, true, true, 1}, {110, false, false, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clk = std::make_shared<fakeClock>();
        rec = std::make_shared<qx::fakeSerial>();
        p = std::make_shared<qx::cwPlayer>();
        SetUp();
        origin = 0;
        open("COM3", 0, 0, c.ptt);
        rec->clearWrites();
        play(c.tl);
        runAll();
        EXPECT_EQ(changes(), c.want);
    }
}

// A port that refuses from the start: nothing of the sending ever reached
// it, so once it works the release writes both lines idle in one write and
// switches nothing on, whichever line holds PTT.
TEST_F(playerTest, theReleaseAfterARefusedStartSwitchesNothingOn) {
    for (int ptt : {2, 1, -1}) {
        SCOPED_TRACE(ptt);
        clk = std::make_shared<fakeClock>();
        rec = std::make_shared<qx::fakeSerial>();
        p = std::make_shared<qx::cwPlayer>();
        SetUp();
        origin = clk->t;
        rec->refuseSet("Input/output error");
        open("COM3", 0, 0, ptt);
        play({{0, 0, 1}, {50, 1, 1}, {110, 0, 1}, {160, 0, 0}});
        after(200, [&] { rec->refuseSet(""); });
        runAll();
        auto got = changes();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_FALSE(std::get<1>(got[0]));
        EXPECT_FALSE(std::get<2>(got[0]));
        EXPECT_GE(std::get<0>(got[0]), 200);
        EXPECT_LE(std::get<0>(got[0]), 200 + qx::cwReleaseEveryMs);
        EXPECT_TRUE(status().safe);
    }
}

// Timelines that end keyed (none of the page's do): the end releases the
// key, then PTT, at once.
TEST_F(playerTest, noPlaybackEndsKeyed) {
    struct testCase {
        const char* what;
        std::vector<cwEv> tl;
        std::vector<cwEv> extension;  // sent at 80 ms, if any
        std::vector<change> want;
    };
    const testCase cases[] = {
        {"an extension shorter than what was played",
         letterE,
         {{0, 0, 1}},
         {{0, false, true, 1}, {50, true, true, 1}, {110, false, true, 1}, {110, false, false, 1}}},
        {"a last event with the key down",
         {{0, 0, 1}, {50, 1, 1}},
         {},
         {{0, false, true, 1}, {50, true, true, 1}, {50, false, true, 1}, {50, false, false, 1}}},
        {"key on RTS, PTT on DTR",
         {{0, 1, 0}, {50, 1, 1}},
         {},
         {{0, true, false, 1}, {50, true, true, 1}, {50, true, false, 1}, {50, false, false, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clk = std::make_shared<fakeClock>();
        rec = std::make_shared<qx::fakeSerial>();
        p = std::make_shared<qx::cwPlayer>();
        SetUp();
        origin = 0;
        open();
        rec->clearWrites();
        play(c.tl);
        if (!c.extension.empty()) after(80, [&] { play(c.extension, true); });
        runAll();
        EXPECT_EQ(changes(), c.want);
        EXPECT_FALSE(status().busy);
        EXPECT_TRUE(status().safe);
    }
}

TEST_F(playerTest, requestsDuringPlaybackEndItKeyFirst) {
    struct testCase {
        const char* what;
        std::function<void(playerTest&)> request;
        std::vector<change> want;  // after clearing the open's write
        int opened;
    };
    const testCase cases[] = {
        {"stop sets the levels it is given, the key before PTT",
         [](playerTest& t) { qx::cwStop(*t.p, 0, 0); },
         {{0, false, true, 1}, {50, true, true, 1}, {80, false, true, 1}, {80, false, false, 1}},
         1},
        {"stop writes its levels also when the player believes they are set",
         [](playerTest& t) { qx::cwStop(*t.p, 1, 1); },
         {{0, false, true, 1}, {50, true, true, 1}, {80, true, true, 1}},
         1},
        {"close leaves the lines idle",
         [](playerTest& t) { qx::cwClose(*t.p); },
         {{0, false, true, 1}, {50, true, true, 1}, {80, false, true, 1}, {80, false, false, 1}},
         1},
        {"reopen: the old port is left idle, the new one sees only its idle levels",
         [](playerTest& t) { t.open("COM4"); },
         {{0, false, true, 1}, {50, true, true, 1}, {80, false, true, 1}, {80, false, false, 1}, {80, false, false, 2}},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clk = std::make_shared<fakeClock>();
        rec = std::make_shared<qx::fakeSerial>();
        p = std::make_shared<qx::cwPlayer>();
        SetUp();
        origin = 0;
        open();
        rec->clearWrites();
        play(letterE);
        after(80, [&] {
            c.request(*this);
            EXPECT_FALSE(status().busy);
        });
        runAll();
        EXPECT_EQ(changes(), c.want);
        EXPECT_EQ(static_cast<int>(rec->opened().size()), c.opened);
        EXPECT_EQ(rec->writesAfterClose(), 0);
        EXPECT_FALSE(status().busy);
    }
}

// With PTT on DTR the port's own order (DTR first) would drop PTT before the
// key: a way out writes the key line alone first.
TEST_F(playerTest, keyGoesUpBeforePttWhicheverLineHoldsIt) {
    struct testCase {
        const char* what;
        std::vector<cwEv> tl;                    // PTT on at 0, key down at 50
        std::vector<std::pair<bool, bool>> out;  // the writes of the stop at 80
    };
    const testCase cases[] = {
        {"key DTR, PTT RTS", {{0, 0, 1}, {50, 1, 1}, {110, 0, 1}, {160, 0, 0}}, {{false, true}, {false, false}}},
        {"key RTS, PTT DTR", {{0, 1, 0}, {50, 1, 1}, {110, 1, 0}, {160, 0, 0}}, {{true, false}, {false, false}}},
        {"key on both, no PTT", {{0, 0, 0}, {50, 1, 1}, {110, 0, 0}}, {{false, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clk = std::make_shared<fakeClock>();
        rec = std::make_shared<qx::fakeSerial>();
        p = std::make_shared<qx::cwPlayer>();
        SetUp();
        origin = 0;
        open();
        play(c.tl);
        after(80, [&] {
            rec->clearWrites();
            qx::cwStop(*p, 0, 0);
        });
        runAll();
        std::vector<std::pair<bool, bool>> got;
        for (const auto& w : rec->writes()) got.emplace_back(w.dtr, w.rts);
        EXPECT_EQ(got, c.out);
    }
}

// A failed change leaves the lines unknown. Whichever way the sending ends
// after the port has recovered, the port's last levels are key up and PTT
// off, and the key never stays down once PTT is off.
TEST_F(playerTest, afterAPortErrorEveryWayOutLeavesTheLinesIdle) {
    struct testCase {
        const char* what;
        double refuseFrom, refuseTo;            // ms: line changes fail in between
        std::function<void(playerTest&)> then;  // at 200 ms, after the recovery
    };
    const testCase cases[] = {
        {"the end of the timeline", 105, 130, nullptr},
        {"stop after the last change failed", 105, 170, [](playerTest& t) { qx::cwStop(*t.p, 0, 0); }},
        {"stop during the failure, again after it", 45, 300,
         [](playerTest& t) {
             t.after(320, [&t] { qx::cwStop(*t.p, 0, 0); });
             qx::cwStop(*t.p, 0, 0);
         }},
        {"a new macro", 105, 170, [](playerTest& t) { t.play(letterE); }},
        {"close", 105, 170, [](playerTest& t) { qx::cwClose(*t.p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clk = std::make_shared<fakeClock>();
        rec = std::make_shared<qx::fakeSerial>();
        p = std::make_shared<qx::cwPlayer>();
        SetUp();
        origin = 0;
        open();
        rec->clearWrites();
        // E, a repeated key-up event as an extension leaves one, then PTT off.
        play({{0, 0, 1}, {50, 1, 1}, {110, 0, 1}, {140, 0, 1}, {160, 0, 0}});
        after(c.refuseFrom, [&] { rec->refuseSet("Input/output error"); });
        after(c.refuseTo, [&] { rec->refuseSet(""); });
        if (c.then) after(200, [&] { c.then(*this); });
        runAll();
        clk->sleep(1000 * ms);  // the requests after the playback's end
        runAll();
        auto w = rec->writes();
        ASSERT_FALSE(w.empty());
        EXPECT_FALSE(w.back().dtr);
        EXPECT_FALSE(w.back().rts);
        bool ptt = false;
        for (const auto& x : w) {
            EXPECT_FALSE(x.dtr && ptt && !x.rts) << "PTT dropped under a key that is down";
            ptt = x.rts;
        }
        EXPECT_FALSE(status().busy);
    }
}

// A port that fails for a while (a USB adapter that drops out) around every
// way a sending ends, on both line assignments: once the port works again
// the release comes within one retry, key up first with PTT held, then PTT
// off, whether or not a playback runs or a page waits; until then the
// status says the lines are not safe. PTT never drops under a key that is
// down, and a release never switches PTT on: when the key never went down,
// the release is one write.
TEST_F(playerTest, theLinesAreReleasedAfterAnyPortFailure) {
    constexpr double never = 1e9;
    struct testCase {
        const char* what;
        double failFrom, failTo;                   // ms: line changes fail in between
        std::function<void(playerTest&)> request;  // at 2000 ms, if any
        bool released;                             // the port worked again while it was open
        bool keyed = true;                         // the key went down before the failure
    };
    const testCase cases[] = {
        {"across the end of the playback", 600, 4600, nullptr, true},
        {"across the key-up only", 4000, 4080, nullptr, true},
        {"across a stop", 1000, 3000, [](playerTest& t) { qx::cwStop(*t.p, 0, 0); }, true},
        {"across a close", 1000, 3000, [](playerTest& t) { qx::cwClose(*t.p); }, true},
        {"from before the playback to past it", -100, 5000, nullptr, true, false},
        {"a failure that never ends, then a close", 1000, never, [](playerTest& t) { qx::cwClose(*t.p); }, false},
    };
    for (bool keyOnDtr : {true, false}) {
        // The issue's timeline: PTT on, a 4 s mark, key up, PTT off.
        auto ev = [keyOnDtr](double t, int key, int ptt) { return keyOnDtr ? cwEv{t, key, ptt} : cwEv{t, ptt, key}; };
        const std::vector<cwEv> tl = {ev(0, 0, 1), ev(50, 1, 1), ev(4050, 0, 1), ev(4100, 0, 0)};
        auto keyOf = [keyOnDtr](const qx::fakeSerialWrite& w) { return keyOnDtr ? w.dtr : w.rts; };
        auto pttOf = [keyOnDtr](const qx::fakeSerialWrite& w) { return keyOnDtr ? w.rts : w.dtr; };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (keyOnDtr ? ", key DTR" : ", key RTS"));
            clk = std::make_shared<fakeClock>();
            rec = std::make_shared<qx::fakeSerial>();
            p = std::make_shared<qx::cwPlayer>();
            SetUp();
            origin = 0;
            open("COM3", 0, 0, keyOnDtr ? 2 : 1);
            rec->clearWrites();
            origin = clk->t;
            if (c.failFrom < 0) rec->refuseSet("Input/output error");
            play(tl);
            // A page waits on the playback, as the page does.
            qx::cwWaiter page(*p, -1);
            if (c.failFrom >= 0) after(c.failFrom, [&] { rec->refuseSet("Input/output error"); });
            bool seenUnsafe = false;
            after(std::min(c.failTo, 6000.0) - 10, [&] { seenUnsafe = !status().safe; });
            if (c.failTo < never) after(c.failTo, [&] { rec->refuseSet(""); });
            if (c.request) after(2000, [&] { c.request(*this); });
            runAll();

            EXPECT_TRUE(seenUnsafe) << "the status said safe while the lines were in doubt";
            auto w = rec->writes();
            for (const auto& x : w) EXPECT_FALSE(keyOf(x) && !pttOf(x)) << "key down without PTT";
            auto s = status();
            EXPECT_FALSE(s.busy);
            EXPECT_EQ(s.safe, c.released);
            EXPECT_EQ(rec->writesAfterClose(), 0);
            if (!c.released) {
                // Nothing got through after the key went down, and the port
                // was closed after the hold.
                ASSERT_FALSE(w.empty());
                EXPECT_TRUE(keyOf(w.back()));
                EXPECT_EQ(rec->closes(), 1);
                EXPECT_GE(clk->t - origin, static_cast<int64_t>((2000 + qx::cwCloseHoldMs) * ms));
                EXPECT_FALSE(s.open);
                // Opening it again, once it works, writes it idle and clears
                // the doubt.
                rec->refuseSet("");
                open("COM3", 0, 0, keyOnDtr ? 2 : 1);
                EXPECT_TRUE(status().safe);
                continue;
            }
            ASSERT_GE(w.size(), c.keyed ? 2u : 1u);
            const auto& b = w.back();
            EXPECT_TRUE(!keyOf(b) && !pttOf(b)) << "the release ends idle";
            if (c.keyed) {
                const auto& a = w[w.size() - 2];
                EXPECT_TRUE(!keyOf(a) && pttOf(a)) << "first the key up, PTT held";
                EXPECT_EQ(a.ns, b.ns);
            } else {
                EXPECT_EQ(w.size(), 1u) << "nothing but the release got through";
            }
            double at = static_cast<double>(b.ns - origin) / ms;
            EXPECT_GE(at, c.failTo);
            EXPECT_LE(at, c.failTo + qx::cwReleaseEveryMs);
            // A port closed with its lines in doubt was held for the release.
            bool closed = std::string(c.what) == "across a close";
            EXPECT_EQ(s.open, !closed);
            EXPECT_EQ(rec->closes(), closed ? 1 : 0);
        }
    }
}

// The key-up change at 110 fails: the playback ends there, and the release
// writes the key up, then PTT off, as soon as the port takes it.
TEST_F(playerTest, aFailedChangeEndsThePlaybackAndTheReleaseFollows) {
    open();
    rec->clearWrites();
    play({{0, 0, 1}, {50, 1, 1}, {110, 0, 1}, {140, 0, 1}, {160, 0, 0}});
    after(105, [&] { rec->refuseSet("Input/output error"); });
    after(125, [&] {
        auto s = status();
        EXPECT_FALSE(s.busy);
        EXPECT_FALSE(s.safe);
        EXPECT_EQ(s.err, "Input/output error");
        rec->refuseSet("");
    });
    runAll();
    std::vector<change> want = {
        {0, false, true, 1}, {50, true, true, 1}, {130, false, true, 1}, {130, false, false, 1}};
    EXPECT_EQ(changes(), want);
    EXPECT_TRUE(status().safe);
}

TEST_F(playerTest, newPlaybackSupersedesTheRunningOne) {
    open();
    rec->clearWrites();
    play(letterE);
    // The new thread plays while the old one still sleeps toward 110; then
    // the old one ends at its check without applying its event.
    after(80, [&] {
        play({{0, 1, 0}, {20, 0, 0}});
        ASSERT_EQ(threads.size(), 1u);  // the first one is running
        auto second = std::move(threads.back());
        threads.pop_back();
        second();
    });
    runAll();
    std::vector<change> want = {{0, false, true, 1}, {50, true, true, 1}, {80, true, false, 1}, {100, false, false, 1}};
    EXPECT_EQ(changes(), want);
    EXPECT_EQ(status().late, 0.0);
    EXPECT_FALSE(status().busy);
}

TEST_F(playerTest, failedLineChangeLandsInErr) {
    open("COM3", 0, 0, 0);  // keyed on both lines, no PTT
    rec->clearWrites();
    play({{0, 1, 1}, {10, 0, 0}, {20, 0, 0}, {30, 1, 1}});
    after(5, [&] { rec->refuseSet("Input/output error"); });
    after(25, [&] { rec->refuseSet(""); });
    runAll();
    std::vector<change> want = {{0, true, true, 1}, {30, false, false, 1}};
    EXPECT_EQ(changes(), want);
    auto s = status();
    EXPECT_EQ(s.err, "Input/output error");
    EXPECT_FALSE(s.busy);
    EXPECT_TRUE(s.safe);
    EXPECT_EQ(p->playback().next, 2);

    // An extension keeps the error; a new playback clears it.
    play({{0, 0, 0}});
    EXPECT_EQ(status().err, "");
    runAll();
}

TEST_F(playerTest, withoutAPort) {
    EXPECT_EQ(play(letterE), playResult::noPort);
    EXPECT_EQ(play(letterE, true), playResult::noPort);
    qx::cwStop(*p, 1, 1);  // nothing to write to, and no harm
    EXPECT_TRUE(threads.empty());
    auto s = status();
    EXPECT_FALSE(s.open);
    EXPECT_FALSE(s.busy);
    EXPECT_EQ(s.port, "");

    rec->refuseOpen("Permission denied");
    qx::status opened = qx::cwOpen(*p, "COM3", 0, 0, rec->opener());
    EXPECT_FALSE(opened.ok());
    EXPECT_EQ(opened.text(), "Permission denied");
}

TEST_F(playerTest, failedOpenClosesTheOldPortAndKeepsNameAndErr) {
    open("COM5");
    play({{0, 1, 0}, {10, 0, 0}});
    after(5, [&] { rec->refuseSet("gone"); });
    // The release is still trying when the other port is asked for.
    after(100, [&] {
        ASSERT_EQ(status().err, "gone");
        rec->refuseOpen("Device or resource busy");
        qx::status opened = qx::cwOpen(*p, "COM6", 0, 0, rec->opener());
        EXPECT_FALSE(opened.ok());
        EXPECT_EQ(opened.text(), "Device or resource busy");
    });
    runAll();
    auto s = status();
    EXPECT_FALSE(s.open);
    EXPECT_EQ(s.port, "COM5");
    EXPECT_EQ(s.err, "gone");
    // Closed before its lines were released: nobody knows what they hold.
    EXPECT_FALSE(s.safe);
    EXPECT_EQ(rec->closes(), 1);
}

// ---------------------------------------------------------------------------

TEST(timelineRead, typeRules) {
    struct testCase {
        const char* body;
        bool ok;
        std::vector<std::tuple<double, int64_t, int64_t>> evs;
    };
    const testCase cases[] = {
        {R"([{"t":0,"d":0,"r":1},{"t":50.25,"d":1,"r":1}])", true, {{0, 0, 1}, {50.25, 1, 1}}},
        {R"([{"r":1,"x":"other keys are ignored"}])", true, {{0, 0, 1}}},
        {R"([{}, {"t":null,"d":null}])", true, {{0, 0, 0}, {0, 0, 0}}},
        {R"([{"t":1,"d":-3,"r":2}])", true, {{1, -3, 2}}},
        {R"([{"t":1e3,"d":9223372036854775807}])", true, {{1000, INT64_MAX, 0}}},
        {R"([{"t":5}] and anything after the first value)", true, {{5, 0, 0}}},
        {" \n[{\"t\":5}]", true, {{5, 0, 0}}},
        {"[]", false, {}},
        {"null", false, {}},
        {"", false, {}},
        {"   ", false, {}},
        {R"([{"t":5})", false, {}},
        {R"([{"t":5}, ])", false, {}},
        {R"({"t":5})", false, {}},
        {R"("[]")", false, {}},
        {R"([1])", false, {}},
        {R"([[0,1,0]])", false, {}},
        {R"([{"t":"5"}])", false, {}},
        {R"([{"t":true}])", false, {}},
        {R"([{"d":1.0}])", false, {}},
        {R"([{"d":1e0}])", false, {}},
        {R"([{"r":"1"}])", false, {}},
        {R"([{"d":9223372036854775808}])", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        std::vector<cwEv> out;
        EXPECT_EQ(qx::readTimeline(c.body, out), c.ok);
        if (!c.ok) continue;
        std::vector<std::tuple<double, int64_t, int64_t>> got;
        for (const auto& e : out) got.emplace_back(e.T, e.D, e.R);
        EXPECT_EQ(got, c.evs);
    }
}

TEST(portName, trimmedUpperCasedComAndOneToThreeDigits) {
    const std::pair<const char*, const char*> cases[] = {
        {"com7 ", "COM7"},    {"\tCOM12\r\n", "COM12"}, {"Com123", "COM123"},     {"COM0", "COM0"},
        {"COM1234", nullptr}, {"COM", nullptr},         {"LPT1", nullptr},        {"COM1a", nullptr},
        {"", nullptr},        {"  ", nullptr},          {"CO M1", nullptr},       {"COM-1", nullptr},
        {"COM 1", nullptr},   {"/dev/ttyS0", nullptr},  {"COM\xd9\xa1", nullptr},
    };
    for (const auto& [in, want] : cases) {
        SCOPED_TRACE(in);
        auto got = qx::cwPortName(in);
        if (want) {
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, want);
        } else {
            EXPECT_FALSE(got.has_value());
        }
    }
}

TEST(qInt, nonZeroDecimalIntegersAssert) {
    const std::pair<const char*, int64_t> cases[] = {
        {"/x?d=1", 1},
        {"/x?d=0", 0},
        {"/x?d=", 0},
        {"/x", 0},
        {"/x?r=1", 0},
        {"/x?d=-1", 1},
        {"/x?d=%2B5", 1},
        {"/x?d=00", 0},
        {"/x?d=007", 1},
        {"/x?d=1.0", 0},
        {"/x?d=abc", 0},
        {"/x?d=%201", 0},
        {"/x?d=%2B-1", 0},
        {"/x?d=9223372036854775807", 1},
        {"/x?d=-9223372036854775808", 1},
        {"/x?d=9223372036854775808", 0},
        {"/x?d=99999999999999999999", 0},
        {"/x?d=1&d=0", 1},
    };
    for (const auto& [target, want] : cases) {
        SCOPED_TRACE(target);
        qx::Request req;
        req.target = target;
        EXPECT_EQ(qx::qInt(req, "d"), want);
    }
}

// ---------------------------------------------------------------------------
// The real clock and a real playback thread. Only the median is asserted:
// the machine is shared and a single event may be late by any amount.
TEST(playerRealClock, medianLatenessIsSmall) {
    auto rec = std::make_shared<qx::fakeSerial>();
    auto p = std::make_shared<qx::cwPlayer>();
    ASSERT_TRUE(qx::cwOpen(*p, "COM3", 0, 0, rec->opener()).ok());
    rec->clearWrites();
    std::vector<cwEv> evs;
    for (int i = 0; i < 40; ++i) evs.push_back({5.0 + 7.0 * i, i % 2 == 0 ? 1 : 0, 1});
    ASSERT_EQ(qx::cwPlay(*p, evs, false), playResult::ok);
    int64_t start = p->playback().start;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (qx::cwGetStatus(*p).busy && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(qx::cwGetStatus(*p).busy);

    auto w = rec->writes();
    // The last event holds RTS: the end releases it.
    ASSERT_EQ(w.size(), evs.size() + 1);
    // A late change moves the ones after it: each is late from its moved time.
    std::vector<double> late;
    double moved = 0;
    for (size_t i = 0; i < evs.size(); ++i) {
        EXPECT_EQ(w[i].dtr, evs[i].D == 1);
        late.push_back(static_cast<double>(w[i].ns - start) / ms - evs[i].T - moved);
        // The port notes its time a few microseconds after the player read
        // the clock for the same change.
        EXPECT_GE(late.back(), -0.05);
        if (late.back() > 0) moved += late.back();
    }
    std::nth_element(late.begin(), late.begin() + late.size() / 2, late.end());
    EXPECT_LT(late[late.size() / 2], 1.0) << "median lateness in ms";
}

// ---------------------------------------------------------------------------

TEST(serialLines, comNamesMapToLinuxDevices) {
    const std::pair<const char*, const char*> cases[] = {
        {"COM1", "/dev/ttyS0"},
        {"COM32", "/dev/ttyS31"},
        {"COM33", "/dev/ttyUSB0"},
        {"COM64", "/dev/ttyUSB31"},
        {"COM65", "/dev/ttyACM0"},
        {"COM96", "/dev/ttyACM31"},
        {"COM007", "/dev/ttyS6"},
        {"COM0", ""},
        {"COM97", ""},
        {"COM999", ""},
        {"LPT1", ""},
    };
    for (const auto& [name, dev] : cases) EXPECT_EQ(qx::platform::serialDevice(name), dev) << name;
}

TEST(serialLines, aPortWithoutModemLinesGivesTheSystemsText) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string path = ptsname(master);

    std::string err;
    auto port = qx::platform::openSerialDevice(path, err);
    ASSERT_TRUE(port) << err;
    EXPECT_EQ(port->Set(true, false).text(), std::strerror(ENOTTY));
    port->Close();
    EXPECT_EQ(port->Set(false, false).text(), std::strerror(EBADF));
    ::close(master);
}

TEST(serialLines, openFailuresCarryTheSystemsText) {
    std::string err;
    EXPECT_FALSE(qx::platform::openSerialDevice("/nonexistent/ttyS0", err));
    EXPECT_EQ(err, std::strerror(ENOENT));
    err.clear();
    EXPECT_FALSE(qx::platform::openSerial("COM97", err));
    EXPECT_EQ(err, std::strerror(ENOENT));
}

}  // namespace
