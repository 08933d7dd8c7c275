// The radio through rigctld and the rotor through rotctld, against hamlib's
// own daemons (dummy radio and dummy rotator) on 127.0.0.1, over real HTTP.
#include "rig/hamlib.h"
#include "rig/tests/daemon.h"
#include "tests/support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

using namespace qxtest;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Asks `probe` again every 50 ms until it holds or `limit` has passed.
bool eventually(const std::function<bool()>& probe, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    do {
        if (probe()) return true;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < until);
    return probe();
}

json postJson(uint16_t port, const std::string& target, const json& body = json::object()) {
    Headers h = guarded;
    h.emplace_back("Content-Type", "application/json");
    auto r = http(port, "POST", target, h, body.dump());
    return r.status == 200 ? json::parse(r.body, nullptr, false) : json{{"status", r.status}, {"body", r.body}};
}

json rigState(uint16_t port) {
    auto r = http(port, "GET", "/api/rig/state", guarded);
    return r.status == 200 ? json::parse(r.body, nullptr, false) : json{};
}

}  // namespace

TEST(HamlibReply, ExtendedRepliesAreTakenWholeAndOneAtATime) {
    struct tc {
        const char* in;
        bool complete;
        int code;
        const char* key;
        const char* value;
        const char* rest;
    };
    const tc cases[] = {
        {"get_freq:\nFrequency: 1296050000\nRPRT 0\n", true, 0, "Frequency", "1296050000", ""},
        {"get_mode:\nMode: CWR\nPassband: 500\nRPRT 0\n", true, 0, "Mode", "CWR", ""},
        {"get_pos:\r\nAzimuth: 123.40\r\nElevation: 12.30\r\nRPRT 0\r\n", true, 0, "Elevation", "12.30", ""},
        {"set_pos: 100 95\nRPRT -1\n", true, -1, "", "", ""},
        {"RPRT -11\n", true, -11, "", "", ""},
        // a reply still arriving stays in the buffer untouched
        {"get_freq:\nFrequency: 1296050000\nRP", false, 0, "", "", "get_freq:\nFrequency: 1296050000\nRP"},
        // the next reply stays for the next command
        {"set_freq: 1\nRPRT 0\nget_freq:\n", true, 0, "", "", "get_freq:\n"},
        // an unreadable code is no success
        {"RPRT zero\n", true, -8, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::string buf = c.in;
        auto r = qx::takeReply(buf);
        ASSERT_EQ(r.has_value(), c.complete);
        EXPECT_EQ(buf, c.rest);
        if (!c.complete) continue;
        EXPECT_EQ(r->code, c.code);
        if (*c.key) EXPECT_EQ(r->value(c.key), c.value);
    }
}

TEST(RigDaemon, FrequencyAndModeFollowTheRadioAndALostDaemonIsRetried) {
    hamlibDaemon rigd("rigctld");
    auto svc = startService();
    auto cfg = postJson(svc.port, "/api/rig/config",
                        {{"enabled", true}, {"host", "127.0.0.1"}, {"port", rigd.port()}, {"interval", 0.5}});
    ASSERT_TRUE(cfg.is_object()) << cfg.dump();

    rigd.client({"F", "1296050000"});
    rigd.client({"M", "CW", "500"});
    json s;
    EXPECT_TRUE(eventually([&] {
        s = rigState(svc.port);
        return s.value("hz", 0.0) == 1296050000.0 && s.value("mode", "") == "CW";
    }, 5s)) << s.dump();
    EXPECT_TRUE(s.value("connected", false));
    EXPECT_EQ(s.value("text", ""), "Forbundet til rigctld på 127.0.0.1:" + std::to_string(rigd.port()) + ".");

    rigd.client({"M", "USB", "2400"});
    EXPECT_TRUE(eventually([&] { return rigState(svc.port).value("mode", "") == "USB"; }, 5s));

    // The daemon goes away: the link says so and keeps trying.
    rigd.stop();
    EXPECT_TRUE(eventually([&] {
        s = rigState(svc.port);
        return !s.value("connected", true);
    }, 5s)) << s.dump();
    EXPECT_NE(s.value("text", "").find("rigctld på 127.0.0.1:" + std::to_string(rigd.port())), std::string::npos);
    EXPECT_NE(s.value("text", "").find("Prøver igen om"), std::string::npos) << s.dump();
    // Other routes answer meanwhile.
    EXPECT_EQ(http(svc.port, "GET", "/api/ping").status, 200);

    // Back again (the dummy radio starts on 145 MHz FM): the next retry finds it.
    rigd.start();
    EXPECT_TRUE(eventually([&] {
        s = rigState(svc.port);
        return s.value("connected", false) && s.value("hz", 0.0) == 145000000.0 && s.value("mode", "") == "FM";
    }, 20s)) << s.dump();

    cfg = postJson(svc.port, "/api/rig/config", {{"enabled", false}});
    EXPECT_FALSE(cfg.value("enabled", true));
    EXPECT_EQ(cfg.value("text", ""), "Slået fra.");
}

TEST(RigDaemon, RefusedConnectionIsAStatusTextAndBlocksNothing) {
    const uint16_t closed = freeTcpPort();
    auto svc = startService();
    postJson(svc.port, "/api/rig/config", {{"enabled", true}, {"port", closed}, {"interval", 1}});
    json s;
    EXPECT_TRUE(eventually([&] {
        s = rigState(svc.port);
        return s.value("text", "").rfind("Ingen forbindelse til rigctld på 127.0.0.1:" + std::to_string(closed) + ": ",
                                         0) == 0;
    }, 5s)) << s.dump();
    EXPECT_FALSE(s.value("connected", true));
    EXPECT_EQ(s.value("seq", 1), 0);
    EXPECT_EQ(http(svc.port, "GET", "/api/ping").status, 200);
    postJson(svc.port, "/api/rig/config", {{"enabled", false}});
}

TEST(RigDaemon, ConfigIsGuarded) {
    auto svc = startService();
    EXPECT_EQ(http(svc.port, "POST", "/api/rig/config", {}, "{}").status, 403);
    EXPECT_EQ(http(svc.port, "GET", "/api/rig/state").status, 403);
    auto bad = http(svc.port, "POST", "/api/rig/config", guarded, "not json");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body, "bad json\n");
}

// The dummy rotator turns at a simulated speed: read its position until it
// has arrived.
TEST(RotctldRoute, TurnsReachTheRotorAndArePositionedBack) {
    hamlibDaemon rotd("rotctld");
    auto svc = startService();
    const std::string at = "&host=127.0.0.1&port=" + std::to_string(rotd.port());
    struct tc {
        const char* query;
        double az, el;
    };
    // A locator turn lays the antenna on the horizon; a Moon turn below it
    // is clamped to 0, above 90 to 90.
    const tc cases[] = {
        {"az=12.34", 12.3, 0},
        {"az=20&el=7.96", 20, 8},
        {"az=14&el=-3", 14, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto r = http(svc.port, "POST", std::string("/api/rotor?proto=rotctld&") + c.query + at, guarded);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.body, "{\"ok\":true}\n");
        json pos;
        EXPECT_TRUE(eventually([&] {
            auto p = http(svc.port, "POST", "/api/rotor/pos?proto=rotctld" + at, guarded);
            pos = p.status == 200 ? json::parse(p.body) : json{};
            return std::abs(pos.value("az", -99.0) - c.az) < 0.05 && std::abs(pos.value("el", -99.0) - c.el) < 0.05;
        }, 10s)) << pos.dump();
        // rotctl sees the same.
        EXPECT_NE(rotd.client({"p"}).find(std::to_string(c.az).substr(0, 4)), std::string::npos);
    }
}

TEST(RotctldRoute, FailuresAnswer502WithTheReason) {
    const uint16_t closed = freeTcpPort();
    auto svc = startService();
    auto r = http(svc.port, "POST", "/api/rotor?proto=rotctld&az=10&port=" + std::to_string(closed), guarded);
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.body.rfind("rotctld 127.0.0.1:" + std::to_string(closed) + ": ", 0), 0u) << r.body;
    r = http(svc.port, "POST", "/api/rotor/pos?port=" + std::to_string(closed), guarded);
    EXPECT_EQ(r.status, 502);

    hamlibDaemon rotd("rotctld");
    // An azimuth out of range never reaches rotctld.
    r = http(svc.port, "POST", "/api/rotor?proto=rotctld&az=361&port=" + std::to_string(rotd.port()), guarded);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "bad az\n");
    EXPECT_EQ(http(svc.port, "POST", "/api/rotor/pos?port=" + std::to_string(rotd.port())).status, 403);
}
