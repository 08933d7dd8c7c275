// The keyer's routes over real HTTP against the real service and player; only
// the port is a recording fake.
#include "tests/fakeserial.h"
#include "keyer/player.h"
#include "tests/support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using qxtest::guarded;
using qxtest::http;
using qxtest::Response;

class keyerRoutes : public ::testing::Test {
protected:
    std::shared_ptr<qx::fakeSerial> rec = std::make_shared<qx::fakeSerial>();
    qxtest::Running svc;

    void SetUp() override {
        qx::serviceOptions opt;
        opt.openSerial = rec->opener();
        svc = qxtest::startService(opt);
    }

    Response post(const std::string& target, const std::string& body = "") {
        return http(svc.port, "POST", target, guarded, body);
    }

    json status() {
        auto r = http(svc.port, "GET", "/api/cw-status", guarded);
        EXPECT_EQ(r.status, 200);
        return json::parse(r.body);
    }

    // Polls as the page does until the playback has ended.
    json waitIdle() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            json s = status();
            if (!s["busy"].get<bool>() || std::chrono::steady_clock::now() > deadline) return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(12));
        }
    }

    std::vector<std::pair<bool, bool>> levels(int port = 0) {
        std::vector<std::pair<bool, bool>> out;
        for (const auto& w : rec->writes())
            if (port == 0 || w.port == port) out.emplace_back(w.dtr, w.rts);
        return out;
    }

    void openCom3() {
        auto r = post("/api/cw-open?port=COM3&d=0&r=0");
        ASSERT_EQ(r.status, 200) << r.body;
        rec->clearWrites();
    }
};

using lv = std::vector<std::pair<bool, bool>>;

// The letter E at 20 WPM on DTR with PTT on RTS, lead and tail 50 ms.
const std::string letterE = R"([{"t":0,"d":0,"r":1},{"t":50,"d":1,"r":1},{"t":110,"d":0,"r":1},{"t":160,"d":0,"r":0}])";

TEST_F(keyerRoutes, methodAndGuard) {
    for (const char* path : {"/api/cw-open?port=COM3", "/api/cw-close", "/api/cw-play", "/api/cw-stop"}) {
        SCOPED_TRACE(path);
        auto get = http(svc.port, "GET", path, guarded);
        EXPECT_EQ(get.status, 200);
        EXPECT_EQ(get.body, "");
        auto bare = http(svc.port, "POST", path, {}, letterE);
        EXPECT_EQ(bare.status, 403);
        EXPECT_EQ(bare.body, "forbidden\n");
        auto foreign = http(svc.port, "POST", path, {{"X-Varovo", "1"}, {"Origin", "http://localhost:1"}}, letterE);
        EXPECT_EQ(foreign.status, 403);
    }
    EXPECT_TRUE(rec->opened().empty());

    auto s = http(svc.port, "GET", "/api/cw-status", {});
    EXPECT_EQ(s.status, 403);
    for (const char* method : {"GET", "POST"}) {
        auto r = http(svc.port, method, "/api/cw-status", guarded);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("content-type"), "application/json");
        EXPECT_EQ(r.body, R"({"busy":false,"err":"","late":0.0,"open":false,"port":"","safe":true})"
                          "\n");
    }
}

TEST_F(keyerRoutes, openNormalisesTheNameAndSetsIdleLevels) {
    struct testCase {
        const char* query;
        int status;
        const char* body;
        lv written;
    };
    const testCase cases[] = {
        {"port=com7%20&d=0&r=0", 200, "{\"ok\":true,\"port\":\"COM7\"}\n", {{false, false}}},
        {"port=%09COM12&d=1&r=0", 200, "{\"ok\":true,\"port\":\"COM12\"}\n", {{true, false}}},
        {"port=COM3&d=0&r=5", 200, "{\"ok\":true,\"port\":\"COM3\"}\n", {{false, true}}},
        {"port=COM1234", 400, "ugyldigt portnavn\n", {}},
        {"port=COM", 400, "ugyldigt portnavn\n", {}},
        {"port=LPT1", 400, "ugyldigt portnavn\n", {}},
        {"port=COM1a", 400, "ugyldigt portnavn\n", {}},
        {"d=1", 400, "ugyldigt portnavn\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        rec->clearWrites();
        auto r = post(std::string("/api/cw-open?") + c.query);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(levels(), c.written);
    }
    EXPECT_EQ(rec->opened(), (std::vector<std::string>{"COM7", "COM12", "COM3"}));
    EXPECT_EQ(rec->closes(), 2);
    auto s = status();
    EXPECT_TRUE(s["open"].get<bool>());
    EXPECT_EQ(s["port"], "COM3");
}

TEST_F(keyerRoutes, failedOpenGives500WithTheSystemsText) {
    openCom3();
    rec->refuseOpen("Permission denied");
    auto r = post("/api/cw-open?port=COM4");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "Permission denied\n");
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
    auto s = status();
    EXPECT_FALSE(s["open"].get<bool>());
    EXPECT_EQ(s["port"], "COM3");  // the port that was open before
    EXPECT_EQ(rec->closes(), 1);

    // Opened, but the idle levels cannot be set: still a success, with err.
    rec->refuseOpen("");
    rec->refuseSet("Input/output error");
    r = post("/api/cw-open?port=COM4");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(status()["err"], "Input/output error");
}

TEST_F(keyerRoutes, playWritesTheLevelsInOrder) {
    openCom3();
    auto r = post("/api/cw-play", letterE);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"ok\":true}\n");
    json s = waitIdle();
    EXPECT_FALSE(s["busy"].get<bool>());
    EXPECT_EQ(s["err"], "");
    EXPECT_GE(s["late"].get<double>(), 0.0);
    EXPECT_EQ(levels(), (lv{{false, true}, {true, true}, {false, true}, {false, false}}));
    auto w = rec->writes();
    ASSERT_EQ(w.size(), 4u);
    // The timeline's span, shortened at most by how late the first write
    // was (the worst lateness the player reports bounds that).
    const double lateNs = s["late"].get<double>() * 1e6;
    EXPECT_GE(static_cast<double>(w[3].ns - w[0].ns), 160'000'000 - lateNs - 1'000'000);

    // Unchanged levels cost no write at all.
    rec->clearWrites();
    post("/api/cw-play", R"([{"t":0,"d":0,"r":0},{"t":5,"d":0,"r":0},{"t":10}])");
    waitIdle();
    EXPECT_TRUE(rec->writes().empty());
}

// Played in list order; how late they count is the player's test.
TEST_F(keyerRoutes, outOfOrderTimesPlayInListOrder) {
    openCom3();
    post("/api/cw-play", R"([{"t":0,"d":1},{"t":10,"d":0},{"t":5,"d":1}])");
    waitIdle();
    // The last event keys: the end releases it.
    EXPECT_EQ(levels(), (lv{{true, false}, {false, false}, {true, false}, {false, false}}));
}

TEST_F(keyerRoutes, badTimelines) {
    openCom3();
    std::string big = "[{\"t\":0,\"d\":1}]";
    std::string justFits = big + std::string((4 << 20) - big.size(), ' ');
    std::string tooBig = justFits + " ";
    const std::pair<std::string, int> cases[] = {
        {"[]", 400},
        {"null", 400},
        {"", 400},
        {"[{\"t\":0", 400},
        {"{\"t\":0}", 400},
        {"[{\"d\":\"1\"}]", 400},
        {"[{\"d\":0.5}]", 400},
        {tooBig, 400},
        {justFits, 200},
    };
    for (const auto& [body, want] : cases) {
        SCOPED_TRACE(body.substr(0, 20) + " (" + std::to_string(body.size()) + " bytes)");
        auto r = post("/api/cw-play", body);
        EXPECT_EQ(r.status, want);
        if (want == 400) {
            EXPECT_EQ(r.body, "bad timeline\n");
        }
        waitIdle();
    }
    EXPECT_EQ(levels(), (lv{{true, false}, {false, false}}));
}

TEST_F(keyerRoutes, playWithoutAPort) {
    auto r = post("/api/cw-play", letterE);
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, "ingen port\n");
    // A bad timeline is refused before the port is looked at.
    EXPECT_EQ(post("/api/cw-play", "[]").status, 400);
    r = post("/api/cw-stop?d=1&r=1");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"ok\":true}\n");
}

TEST_F(keyerRoutes, extendWhilePlayingAndAfterTheEnd) {
    openCom3();
    const std::string first =
        R"([{"t":0,"d":0,"r":1},{"t":50,"d":1,"r":1},{"t":300,"d":0,"r":1},{"t":350,"d":0,"r":0}])";
    const std::string whole = R"([{"t":0,"d":0,"r":1},{"t":50,"d":1,"r":1},{"t":300,"d":0,"r":1},)"
                              R"({"t":360,"d":1,"r":1},{"t":420,"d":0,"r":1},{"t":470,"d":0,"r":0}])";
    ASSERT_EQ(post("/api/cw-play", first).status, 200);
    auto r = post("/api/cw-play?extend=1", whole);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"ok\":true}\n");
    waitIdle();
    // Played once each: no second lead-in, no repeat of what was played.
    EXPECT_EQ(levels(), (lv{{false, true}, {true, true}, {false, true}, {true, true}, {false, true}, {false, false}}));

    rec->clearWrites();
    r = post("/api/cw-play?extend=1", whole);
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, "færdig\n");
    // extend must be exactly 1; anything else starts a new playback.
    r = post("/api/cw-play?extend=yes", R"([{"t":0,"d":1,"r":0}])");
    EXPECT_EQ(r.status, 200);
    waitIdle();
    EXPECT_EQ(levels(), (lv{{true, false}, {false, false}}));
}

TEST_F(keyerRoutes, extensionShorterThanThePlayedPart) {
    openCom3();
    post("/api/cw-play", R"([{"t":0,"d":1},{"t":20,"d":0},{"t":1000,"d":1,"r":1},{"t":1100}])");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(post("/api/cw-play?extend=1", R"([{"t":0,"d":1}])").status, 200);
    json s = waitIdle();
    EXPECT_FALSE(s["busy"].get<bool>());
    EXPECT_EQ(levels(), (lv{{true, false}, {false, false}}));
}

// No page sends these; a request from elsewhere may. Every playback ends
// with the key up, then PTT off.
TEST_F(keyerRoutes, timelinesThatEndKeyedEndReleased) {
    const std::pair<const char*, const char*> cases[] = {
        {R"([{"t":0,"d":0,"r":1},{"t":50,"d":1,"r":1}])", nullptr},
        {R"([{"t":0,"d":0,"r":1},{"t":50,"d":1,"r":1},{"t":2000,"d":0,"r":1},{"t":2050,"d":0,"r":0}])",
         R"([{"t":0,"d":0,"r":1},{"t":50,"d":1,"r":1}])"},
    };
    for (const auto& [tl, extension] : cases) {
        SCOPED_TRACE(tl);
        openCom3();
        ASSERT_EQ(post("/api/cw-play", tl).status, 200);
        if (extension) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(post("/api/cw-play?extend=1", extension).status, 200);
        }
        json s = waitIdle();
        EXPECT_TRUE(s["safe"].get<bool>());
        EXPECT_EQ(levels(), (lv{{false, true}, {true, true}, {false, true}, {false, false}}));
    }
}

TEST_F(keyerRoutes, stopEndsThePlaybackAndSetsItsLevels) {
    openCom3();
    post("/api/cw-play", R"([{"t":0,"d":1,"r":1},{"t":400,"d":0,"r":1},{"t":450,"d":0,"r":0}])");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto r = post("/api/cw-stop?d=0&r=0");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"ok\":true}\n");
    EXPECT_FALSE(status()["busy"].get<bool>());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(levels(), (lv{{true, true}, {false, false}}));
    // Stopping again writes the levels again: the player's belief is no
    // proof of what the port holds.
    post("/api/cw-stop?d=0&r=0");
    EXPECT_EQ(levels(), (lv{{true, true}, {false, false}, {false, false}}));
}

TEST_F(keyerRoutes, reopenDuringPlaybackLeavesTheOldPortIdleAndTheOldThreadOffTheNewPort) {
    openCom3();
    post("/api/cw-play", R"([{"t":0,"d":1,"r":1},{"t":300,"d":0,"r":1},{"t":350,"d":1,"r":0}])");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto r = post("/api/cw-open?port=COM4&d=0&r=0");
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(status()["busy"].get<bool>());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(levels(1), (lv{{true, true}, {false, false}}));  // left idle before closing
    EXPECT_EQ(levels(2), (lv{{false, false}}));                // only the idle levels of the open
    EXPECT_EQ(rec->writesAfterClose(), 0);
    EXPECT_EQ(status()["port"], "COM4");
}

// A refused change ends the playback; the status says the lines are not
// safe until the player, retrying by itself, has released them.
TEST_F(keyerRoutes, failingLineChangeReportsErrUntilTheNextPlayback) {
    ASSERT_EQ(post("/api/cw-open?port=COM3&d=0&r=0&ptt=rts").status, 200);
    rec->clearWrites();
    post("/api/cw-play", R"([{"t":0,"d":0,"r":1},{"t":50,"d":1,"r":1},{"t":150,"d":0,"r":1},{"t":200,"r":0}])");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    rec->refuseSet("Input/output error");
    json s = waitIdle();
    EXPECT_EQ(s["err"], "Input/output error");
    EXPECT_FALSE(s["safe"].get<bool>());
    EXPECT_EQ(levels(), (lv{{false, true}, {true, true}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(status()["safe"].get<bool>());
    EXPECT_EQ(levels(), (lv{{false, true}, {true, true}}));

    rec->refuseSet("");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!status()["safe"].get<bool>() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(status()["safe"].get<bool>());
    EXPECT_EQ(levels(), (lv{{false, true}, {true, true}, {false, true}, {false, false}}));

    // An extension after the end is refused and leaves err alone.
    post("/api/cw-play?extend=1", R"([{"t":0}])");
    EXPECT_EQ(status()["err"], "Input/output error");
    post("/api/cw-play", R"([{"t":0,"d":0}])");
    s = waitIdle();
    EXPECT_EQ(s["err"], "");
}

TEST_F(keyerRoutes, closeKeepsTheName) {
    openCom3();
    post("/api/cw-play", R"([{"t":0,"d":1},{"t":300,"d":0}])");
    auto r = post("/api/cw-close");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"ok\":true}\n");
    json s = status();
    EXPECT_FALSE(s["open"].get<bool>());
    EXPECT_FALSE(s["busy"].get<bool>());
    EXPECT_EQ(s["port"], "COM3");
    EXPECT_EQ(rec->closes(), 1);
    EXPECT_EQ(post("/api/cw-play", letterE).status, 409);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(rec->writesAfterClose(), 0);
}

// ---------------------------------------------------------------- the page's wait

// A long mark: key (DTR) down from 50 ms for 5 s, PTT on RTS.
const std::string longMark =
    R"([{"t":0,"d":0,"r":1},{"t":50,"d":1,"r":1},{"t":5050,"d":0,"r":1},{"t":5100,"d":0,"r":0}])";

double msSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

TEST_F(keyerRoutes, waitAnswersWhenThePlaybackEnds) {
    openCom3();
    EXPECT_EQ(http(svc.port, "GET", "/api/cw-wait", guarded).body, "");
    EXPECT_EQ(http(svc.port, "POST", "/api/cw-wait", {}).status, 403);
    EXPECT_EQ(post("/api/cw-wait?pause=-1").status, 400);
    EXPECT_EQ(post("/api/cw-wait?pause=x").status, 400);
    // Nothing playing: at once.
    auto r = post("/api/cw-wait");
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(json::parse(r.body)["busy"].get<bool>());

    post("/api/cw-play", letterE);
    r = post("/api/cw-wait");
    json s = json::parse(r.body);
    EXPECT_FALSE(s["busy"].get<bool>());
    EXPECT_TRUE(s["open"].get<bool>());
    EXPECT_EQ(levels().back(), std::make_pair(false, false));
    EXPECT_EQ(levels().size(), 4u);
}

// A pause the page's timers must not measure: it lasts as asked (never
// less), whatever the page's timers do.
TEST_F(keyerRoutes, waitWithAPauseLastsThePause) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = post("/api/cw-wait?pause=300");
    EXPECT_EQ(r.status, 200);
    EXPECT_GE(msSince(t0), 300.0);

    // Counted from the end of the last playback: the time the page took to
    // ask is not added.
    openCom3();
    post("/api/cw-play", letterE);
    EXPECT_FALSE(json::parse(post("/api/cw-wait").body)["busy"].get<bool>());
    auto end = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(post("/api/cw-wait?pause=400&from=end").status, 200);
    // `end` was read when the first wait's answer arrived, a little after the
    // playback's own end: the pause is counted from that earlier moment.
    EXPECT_GE(msSince(end), 400.0 - 20.0);
    EXPECT_LT(msSince(t0), 400.0);
}

// The page keeps a wait open while it sends. Its connection closing (a
// reload, a closed window, a crashed renderer) stops the playback at once,
// key up before PTT off; a page that never waits loses its playback after
// cwPageTimeoutMs; a page that keeps waiting keeps keying.
TEST_F(keyerRoutes, aPageThatGoesAwayStopsItsPlayback) {
    openCom3();
    ASSERT_EQ(post("/api/cw-play", longMark).status, 200);
    auto c = std::make_unique<qxtest::Conn>(svc.port);
    ASSERT_TRUE(c->send("POST /api/cw-wait HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(svc.port) +
                        "\r\nX-Varovo: 1\r\nContent-Length: 0\r\n\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(status()["busy"].get<bool>());
    EXPECT_EQ(levels(), (lv{{false, true}, {true, true}}));

    auto t0 = std::chrono::steady_clock::now();
    c.reset();
    while (status()["busy"].get<bool>() && msSince(t0) < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    double ms = msSince(t0);
    EXPECT_LT(ms, 1000.0) << "the playback outlived its page";
    std::printf("closed page: playback stopped %.3f ms later\n", ms);
    EXPECT_EQ(levels(), (lv{{false, true}, {true, true}, {false, true}, {false, false}}));
}

TEST_F(keyerRoutes, aPlaybackNobodyWaitsOnStopsAfterThePageTimeout) {
    openCom3();
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(post("/api/cw-play", longMark).status, 200);
    json s = waitIdle();
    double ms = msSince(t0);
    EXPECT_FALSE(s["busy"].get<bool>());
    EXPECT_GE(ms, static_cast<double>(qx::cwPageTimeoutMs));
    EXPECT_LT(ms, 4500.0) << "played to its end";
    EXPECT_EQ(levels(), (lv{{false, true}, {true, true}, {false, true}, {false, false}}));
}

TEST_F(keyerRoutes, aPageThatKeepsWaitingKeepsKeying) {
    openCom3();
    // 2.6 s of key down: longer than the page timeout.
    post("/api/cw-play", R"([{"t":0,"d":0,"r":1},{"t":50,"d":1,"r":1},{"t":2650,"d":0,"r":1},{"t":2700,"d":0,"r":0}])");
    auto r = post("/api/cw-wait");
    EXPECT_FALSE(json::parse(r.body)["busy"].get<bool>());
    EXPECT_EQ(levels(), (lv{{false, true}, {true, true}, {false, true}, {false, false}}));
    EXPECT_GE(status()["late"].get<double>(), 0.0);
}

}  // namespace
