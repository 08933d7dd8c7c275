// The radio through rigctld and the rotor through rotctld, against hamlib's
// own daemons (dummy radio and dummy rotator) on 127.0.0.1, over real HTTP.
#include "rig/hamlib.h"
#include "rig/tests/daemon.h"
#include "rig/tests/hostile.h"
#include "tests/support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace qxtest;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Asks `probe` again every 50 ms until it holds or `limit` has passed.
bool eventually(const std::function<bool()>& probe, std::chrono::milliseconds limit) {
    // The probe runs at least once, and once more after the deadline, so a state reached during
    // the last sleep still counts. Probes therefore have to bear being repeated, and a slow one
    // can stretch the wait beyond the limit.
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
    // A refusal comes back as an object with its status and body, so a failing check can print the
    // reason instead of an empty value.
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
        // What must be left in the buffer after the call. For an incomplete reply this is the
        // whole input.
        const char* rest;
    };
    // The row with CRLF line ends also proves that the carriage return is stripped: the value must
    // equal "12.30" exactly. In the row "set_pos: 100 95" the first line carries arguments and is
    // still the echo, not a field.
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
        // Without a complete reply there is nothing to dereference below.
        if (!c.complete) continue;
        EXPECT_EQ(r->code, c.code);
        // An empty key marks the rows that have no field to look up.
        if (*c.key) {
            EXPECT_EQ(r->value(c.key), c.value);
        }
    }
}

TEST(RigDaemon, FrequencyAndModeFollowTheRadioAndALostDaemonIsRetried) {
    hamlibDaemon rigd("rigctld");
    auto svc = startService();
    // Half a second is the shortest interval the route accepts, which keeps the waits of these
    // tests short.
    auto cfg = postJson(svc.port, "/api/rig/config",
                        {{"enabled", true}, {"host", "127.0.0.1"}, {"port", rigd.port()}, {"interval", 0.5}});
    ASSERT_TRUE(cfg.is_object()) << cfg.dump();

    rigd.client({"F", "1296050000"});
    rigd.client({"M", "CW", "500"});
    // Declared outside the probe so that the checks after the wait, and the message of a failure,
    // use the very snapshot that ended it.
    json s;
    EXPECT_TRUE(eventually(
        [&] {
            s = rigState(svc.port);
            // The radio is tuned while the link is already polling, so early readings may hold the
            // dummy's starting values or only one of the two changes. The wait is for both
            // together.
            return s.value("hz", 0.0) == 1296050000.0 && s.value("mode", "") == "CW";
        },
        5s))
        << s.dump();
    EXPECT_TRUE(s.value("connected", false));
    EXPECT_EQ(s.value("text", ""), "Forbundet til rigctld på 127.0.0.1:" + std::to_string(rigd.port()) + ".");

    // Only the mode changes here, which shows that it is read again on each successful poll and
    // not just after connecting.
    rigd.client({"M", "USB", "2400"});
    EXPECT_TRUE(eventually([&] { return rigState(svc.port).value("mode", "") == "USB"; }, 5s));

    // The daemon goes away: the link says so and keeps trying.
    rigd.stop();
    EXPECT_TRUE(eventually(
        [&] {
            s = rigState(svc.port);
            // The default is true, so an answer without the key does not pass for a lost
            // connection.
            return !s.value("connected", true);
        },
        5s))
        << s.dump();
    // The text may be that of the lost connection or, once a retry has been refused, that of the
    // failed one. Both name the address and the next attempt, so only these shared parts are
    // checked.
    EXPECT_NE(s.value("text", "").find("rigctld på 127.0.0.1:" + std::to_string(rigd.port())), std::string::npos);
    EXPECT_NE(s.value("text", "").find("Prøver igen om"), std::string::npos) << s.dump();
    // Other routes answer meanwhile.
    EXPECT_EQ(http(svc.port, "GET", "/api/ping").status, 200);

    // Back again (the dummy radio starts on 145 MHz FM): the next retry finds it.
    rigd.start();
    // The retry pause already running has to end first. Pauses of 1, 2, 4 and 8 s add up to 15 s,
    // so a link that has backed off this far still finds the daemon within the limit.
    EXPECT_TRUE(eventually(
        [&] {
            s = rigState(svc.port);
            return s.value("connected", false) && s.value("hz", 0.0) == 145000000.0 && s.value("mode", "") == "FM";
        },
        20s))
        << s.dump();

    // The answer is a snapshot taken after the change, so it shows the switched-off state without
    // any waiting.
    cfg = postJson(svc.port, "/api/rig/config", {{"enabled", false}});
    EXPECT_FALSE(cfg.value("enabled", true));
    EXPECT_EQ(cfg.value("text", ""), "Slået fra.");
}

// A daemon that sends every reply twice: each command takes its own reply
// and passes over the copy of the one before, so the card neither flaps
// between a reading and an error nor keeps a mode the radio left.
TEST(RigDaemon, RepliesAreMatchedToTheirCommand) {
    hamlibDaemon rigd("rigctld");
    // Stands between the link and the real daemon: the link gets this one's port, while the radio
    // is still tuned through rigctld itself.
    hostileDaemon twice(hostileDaemon::kind::twice, {}, rigd.port());
    auto svc = startService();
    rigd.client({"F", "1296050000"});
    rigd.client({"M", "CW", "500"});
    postJson(svc.port, "/api/rig/config", {{"enabled", true}, {"port", twice.port()}, {"interval", 0.5}});
    json s;
    ASSERT_TRUE(eventually(
        [&] {
            s = rigState(svc.port);
            return s.value("hz", 0.0) == 1296050000.0 && s.value("mode", "") == "CW";
        },
        5s))
        << s.dump();
    // The count at the first good reading, from which the further polls are measured.
    const int seq = s.value("seq", 0);
    // A few polls: every look at the card finds the same reading.
    EXPECT_TRUE(eventually(
        [&] {
            s = rigState(svc.port);
            // These checks sit inside the probe on purpose: they run at every look, so a single
            // flap seen on the way fails the test even if the last look is good.
            EXPECT_TRUE(s.value("connected", false)) << s.dump();
            EXPECT_EQ(s.value("mode", ""), "CW");
            EXPECT_EQ(s.value("hz", 0.0), 1296050000.0);
            // Four more readings at two a second take about 2 s, well inside the limit of 5 s.
            return s.value("seq", 0) >= seq + 4;
        },
        5s))
        << s.dump();
    // Two separate commands, so a poll in between may see USB on the old frequency. The probe
    // below holds only when both have arrived.
    rigd.client({"M", "USB", "2400"});
    rigd.client({"F", "432100000"});
    EXPECT_TRUE(eventually(
        [&] {
            s = rigState(svc.port);
            return s.value("hz", 0.0) == 432100000.0 && s.value("mode", "") == "USB";
        },
        5s))
        << s.dump();
    EXPECT_EQ(s.value("text", ""), "Forbundet til rigctld på 127.0.0.1:" + std::to_string(twice.port()) + ".");
    postJson(svc.port, "/api/rig/config", {{"enabled", false}});
}

// What the radio says it is tuned to is a reading from 100 kHz to 300 GHz.
TEST(RigDaemon, OnlyFrequenciesFrom100kHzTo300GHzAreReadings) {
    hamlibDaemon rigd("rigctld");
    auto svc = startService();
    postJson(svc.port, "/api/rig/config", {{"enabled", true}, {"port", rigd.port()}, {"interval", 0.5}});
    const std::string addr = "127.0.0.1:" + std::to_string(rigd.port());
    // Both limits belong to the range; the refused values lie 1 Hz outside. Each refused value
    // follows an accepted one, so the link then holds an earlier reading that it could wrongly
    // replace.
    const std::pair<const char*, bool> cases[] = {
        {"100000", true},
        {"99999", false},
        {"300000000000", true},
        {"300000000001", false},
    };
    for (const auto& c : cases) {
        const std::string hz = c.first;
        const bool reading = c.second;
        SCOPED_TRACE(hz);
        rigd.client({"F", hz});
        json s;
        EXPECT_TRUE(eventually(
            [&] {
                s = rigState(svc.port);
                // Waits for the value and not just for "connected", because the state of the row
                // before stands until the next poll.
                if (reading) return s.value("connected", false) && s.value("hz", 0.0) == std::stod(hz);
                // The number is part of the expected text, so the error of an earlier row cannot
                // end the wait.
                return s.value("text", "") ==
                       "rigctld på " + addr + " svarer med fejl (f: unusable frequency \"" + hz + "\").";
            },
            5s))
            << s.dump();
        // The default is the opposite of what is expected, so a missing key fails in both kinds of
        // row.
        EXPECT_EQ(s.value("connected", !reading), reading);
        if (!reading) {
            // The refused number must not be stored along with the error; the field keeps the last
            // reading taken.
            EXPECT_NE(s.value("hz", 0.0), std::stod(hz));
        }
    }
    postJson(svc.port, "/api/rig/config", {{"enabled", false}});
}

TEST(RigDaemon, RefusedConnectionIsAStatusTextAndBlocksNothing) {
    // A port nobody listens on: connecting fails, and the link never gets as far as a poll.
    const uint16_t closed = freeTcpPort();
    auto svc = startService();
    postJson(svc.port, "/api/rig/config", {{"enabled", true}, {"port", closed}, {"interval", 1}});
    json s;
    EXPECT_TRUE(eventually(
        [&] {
            s = rigState(svc.port);
            // Searching backwards from position 0 is a test for a prefix. The reason and the retry
            // time that follow are left open, as they depend on the system and on the attempt.
            return s.value("text", "")
                       .rfind("Ingen forbindelse til rigctld på 127.0.0.1:" + std::to_string(closed) + ": ", 0) == 0;
        },
        5s))
        << s.dump();
    EXPECT_FALSE(s.value("connected", true));
    // No reading was taken, so the count stays at 0; the default of 1 makes a missing key fail.
    EXPECT_EQ(s.value("seq", 1), 0);
    EXPECT_EQ(http(svc.port, "GET", "/api/ping").status, 200);
    postJson(svc.port, "/api/rig/config", {{"enabled", false}});
}

TEST(RigDaemon, ConfigIsGuarded) {
    auto svc = startService();
    // The body is valid JSON, so the 403 comes from the missing headers. With the headers present,
    // the third request gets past the guard and fails on its body instead.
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
        // The position expected, to within 0.05 degrees: 12.34 asked for and 12.3 expected differ
        // by 0.04, which passes. The first four characters of the azimuth, "12.3" or "20.0", are
        // also looked for in rotctl's own output.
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
        // This answer comes before the rotor has arrived, which is why the position is asked for
        // repeatedly below.
        EXPECT_EQ(r.body, "{\"ok\":true}\n");
        json pos;
        EXPECT_TRUE(eventually(
            [&] {
                auto p = http(svc.port, "POST", "/api/rotor/pos?proto=rotctld" + at, guarded);
                pos = p.status == 200 ? json::parse(p.body) : json{};
                // The defaults of -99 are far from each expected position, so an answer that lacks
                // a number keeps the wait going.
                return std::abs(pos.value("az", -99.0) - c.az) < 0.05 && std::abs(pos.value("el", -99.0) - c.el) < 0.05;
            },
            10s))
            << pos.dump();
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

    // A running daemon makes the next answers telling: with something there to connect to, the 400
    // comes from the check of the azimuth and the 403 from the guard.
    hamlibDaemon rotd("rotctld");
    // An azimuth out of range never reaches rotctld.
    r = http(svc.port, "POST", "/api/rotor?proto=rotctld&az=361&port=" + std::to_string(rotd.port()), guarded);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "bad az\n");
    EXPECT_EQ(http(svc.port, "POST", "/api/rotor/pos?port=" + std::to_string(rotd.port())).status, 403);
}

// Daemons that misbehave: whatever they do, no reading of them is taken
// (the band never moves), the card's text says what happened and never
// "Forbundet", and once the radio is switched off the service's threads and
// memory are back where they were.
TEST(RigDaemon, AMisbehavingDaemonGivesNoReadingAndSaysWhatHappened) {
    using kind = hostileDaemon::kind;
    // Builds the answers by command, as sent with the leading "+". The mode answer is always a
    // good one, so only the frequency can spoil the poll.
    auto freq = [](const std::string& f) {
        return std::map<std::string, std::string>{{"+f", "get_freq:\nFrequency: " + f + "\nRPRT 0\n"},
                                                  {"+m", "get_mode:\nMode: CW\nPassband: 500\nRPRT 0\n"}};
    };
    struct tc {
        const char* what;
        kind k;
        std::map<std::string, std::string> table;
        std::string text;  // how the card's text goes on after "rigctld på <addr>"
    };
    // The row with "RPRT -1" needs no answer for the mode, because a poll ends at a failed
    // frequency command. The daemon that never takes the connection still counts as lost rather
    // than refused: the system completes the connection for a listening socket, and only the
    // answer is missing.
    const tc cases[] = {
        {"never takes the connection", kind::deaf, {}, " er tabt (no answer within 3000 ms). Prøver igen om "},
        {"never answers", kind::silent, {}, " er tabt (no answer within 3000 ms). Prøver igen om "},
        {"noise", kind::noise, {}, " er tabt (no answer within 3000 ms). Prøver igen om "},
        {"an endless line", kind::endless, {}, " er tabt (reply line longer than 4096 bytes). Prøver igen om "},
        {"RPRT -1", kind::answers, {{"+f", "RPRT -1\n"}}, " svarer med fejl (f: invalid parameter)."},
        {"frequency 0", kind::answers, freq("0"), " svarer med fejl (f: unusable frequency \"0\")."},
        {"frequency NaN", kind::answers, freq("NaN"), " svarer med fejl (f: unusable frequency \"NaN\")."},
        {"frequency 1e30", kind::answers, freq("1e30"), " svarer med fejl (f: unusable frequency \"1e30\")."},
        {"frequency 1e-300", kind::answers, freq("1e-300"), " svarer med fejl (f: unusable frequency \"1e-300\")."},
        {"a negative frequency", kind::answers, freq("-432100000"),
         " svarer med fejl (f: unusable frequency \"-432100000\")."},
        {"a frequency with text after it", kind::answers, freq("144300000 Hz"),
         " svarer med fejl (f: unusable frequency \"144300000 Hz\")."},
    };
    hamlibDaemon rigd("rigctld");
    auto svc = startService();
    // Memory and threads are measured for the test's own process, so they say something about the
    // service only when it runs inside it.
    const bool inProcess = !external();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // First a real reading, so that there is one to keep by mistake.
        postJson(svc.port, "/api/rig/config", {{"enabled", true}, {"port", rigd.port()}, {"interval", 0.5}});
        // A new configuration sets the count back to 0, so a count above 0 is a reading of this
        // one and not left over from the row before.
        ASSERT_TRUE(eventually([&] { return rigState(svc.port).value("seq", 0) > 0; }, 10s));
        hostileDaemon bad(c.k, c.table);
        // Taken after the misbehaving daemon was created, so its start is not counted as growth.
        // The poll thread of the good daemon is included, which leaves the later count room to be
        // equal or lower.
        auto before = selfMemoryAndThreads();
        const std::string addr = "127.0.0.1:" + std::to_string(bad.port());
        json s = postJson(svc.port, "/api/rig/config", {{"enabled", true}, {"port", bad.port()}, {"interval", 0.5}});
        // Once false these stay false, so one wrong look among many is enough to fail.
        bool neverAReading = true, neverConnected = true;
        // A row starting with " er tabt" is a lost connection and gets the longer opening; the
        // others are error answers on a connection that stays open.
        const std::string want =
            (c.text.rfind(" er tabt", 0) == 0 ? "Forbindelsen til rigctld på " : "rigctld på ") + addr + c.text;
        EXPECT_TRUE(eventually(
            [&] {
                s = rigState(svc.port);
                // The good reading from before must be gone at the first look already, since the
                // configuration is changed before its POST is answered. The defaults of 1 make
                // missing keys fail.
                neverAReading = neverAReading && s.value("seq", 1) == 0 && s.value("hz", 1.0) == 0.0;
                std::string text = s.value("text", "");
                // The text of a lost connection starts with "Forbindelsen", which does not contain
                // "Forbundet", so the search tells the two apart.
                neverConnected =
                    neverConnected && !s.value("connected", true) && text.find("Forbundet") == std::string::npos;
                // A lost connection is retried after 1 s, then 2 s, ...: the
                // retry's time is left out.
                return text.rfind(want, 0) == 0;
            },
            10s))
            << s.dump();
        EXPECT_TRUE(neverAReading);
        EXPECT_TRUE(neverConnected);
        // A daemon that never takes a connection may have none to count; the others must have been
        // reached at least once.
        EXPECT_GE(bad.connections(), c.k == kind::deaf ? 0 : 1);

        postJson(svc.port, "/api/rig/config", {{"enabled", false}});
        if (inProcess) {
            // The poll thread ends within one answer's time.
            std::pair<long, long> now;
            EXPECT_TRUE(eventually(
                [&] {
                    now = selfMemoryAndThreads();
                    // The old poll thread may be waiting for an answer for up to 3000 ms and sees
                    // the new generation only afterwards, hence a repeated look within 5 s.
                    return now.second <= before.second;
                },
                5s))
                << now.second << " threads, " << before.second << " before";
            // The allowance is 4 MiB. It leaves room for ordinary variation but not for a buffer
            // that keeps growing with an endless line.
            EXPECT_LT(now.first - before.first, 4096) << "KiB more than before";
        }
    }
}

TEST(RigDaemon, AHostFieldWithAPortIsReadOrRefused) {
    hostileDaemon d(hostileDaemon::kind::answers,
                    {{"+f", "get_freq:\nFrequency: 432100000\nRPRT 0\n"}, {"+m", "get_mode:\nMode: CW\nRPRT 0\n"}});
    auto svc = startService();
    // The port in the host field wins over the port field.
    postJson(svc.port, "/api/rig/config",
             {{"enabled", true}, {"host", "127.0.0.1:" + std::to_string(d.port())}, {"port", 4532}});
    json s;
    EXPECT_TRUE(eventually(
        [&] {
            s = rigState(svc.port);
            // The frequency alone is enough to wait for, as the state and its text are published
            // together with it.
            return s.value("hz", 0.0) == 432100000.0;
        },
        5s))
        << s.dump();
    EXPECT_EQ(s.value("text", ""), "Forbundet til rigctld på 127.0.0.1:" + std::to_string(d.port()) + ".");

    // The text quotes the field as typed and then gives the reason, so an empty port after the
    // colon shows up as a pair of quotes with nothing in between.
    const std::pair<const char*, const char*> refused[] = {
        {"127.0.0.1:99999",
         "Værtsfeltet kan ikke bruges: \"127.0.0.1:99999\": porten \"99999\" efter kolon er ikke et tal fra 1 til "
         "65535."},
        {"localhost:",
         "Værtsfeltet kan ikke bruges: \"localhost:\": porten \"\" efter kolon er ikke et tal fra 1 til 65535."},
        {"[::1", "Værtsfeltet kan ikke bruges: \"[::1\": mangler ] efter IPv6-adressen."},
        {":4532", "Værtsfeltet kan ikke bruges: \":4532\": intet værtsnavn."},
    };
    for (const auto& [host, text] : refused) {
        SCOPED_TRACE(host);
        // The refusal is already in the answer to the POST, because the field is read before any
        // thread is started.
        s = postJson(svc.port, "/api/rig/config", {{"enabled", true}, {"host", host}});
        EXPECT_EQ(s.value("text", ""), text);
        // Leaves time for a poll thread, had one been started, to replace the text. The second
        // look must find the refusal unchanged.
        std::this_thread::sleep_for(200ms);
        s = rigState(svc.port);
        EXPECT_EQ(s.value("text", ""), text);
        // The readings taken in the first part of the test are cleared by the refused
        // configuration too.
        EXPECT_EQ(s.value("seq", 1), 0);
    }
    postJson(svc.port, "/api/rig/config", {{"enabled", false}});
}

TEST(HamlibHost, FieldsWithAndWithoutAPort) {
    struct tc {
        const char* field;
        const char* host;
        unsigned short port;  // 4532 = the port field's, unchanged
        bool ok;
    };
    // The literal "::1" has more than one colon and is taken whole as an address; a port after an
    // IPv6 address needs the brackets. Blanks around the field are dropped, and port 0 is refused
    // just like 65536.
    const tc cases[] = {
        {"127.0.0.1", "127.0.0.1", 4532, true},
        {" 127.0.0.1:4533 ", "127.0.0.1", 4533, true},
        {"shack-pc:4600", "shack-pc", 4600, true},
        {"::1", "::1", 4532, true},
        {"[::1]:4534", "::1", 4534, true},
        {"[fe80::1]", "fe80::1", 4532, true},
        {"127.0.0.1:0", "", 0, false},
        {"127.0.0.1:65536", "", 0, false},
        {"127.0.0.1:45x", "", 0, false},
        {"[::1]x", "", 0, false},
        {"", "", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        // A marker that no row expects as its host, so it shows whether the function wrote to it.
        std::string host = "unchanged";
        unsigned short port = 4532;
        std::string bad = qx::splitHostPort(c.field, host, port);
        EXPECT_EQ(bad.empty(), c.ok) << bad;
        if (!c.ok) {
            // A refused field must leave the caller's host alone, even where the part before the
            // colon was readable.
            EXPECT_EQ(host, "unchanged");
            continue;
        }
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
    }
    // Not a name in the world: the look-up gives up in its time, whatever
    // the resolver does.
    std::vector<std::string> out;
    // An IP literal needs no name server: it has to come back as it was given, within 10 ms.
    EXPECT_EQ(qx::lookupHost("127.0.0.1", 10, out), "");
    EXPECT_EQ(out, std::vector<std::string>{"127.0.0.1"});
}

// The rotor's position: shown only when both numbers are real and in
// range; anything else is a 502 with what came back.
TEST(RotctldRoute, OnlyAPositionARotorCanStandAtIsTaken) {
    // Both values are put in as text, so that a row can send what is no number at all, or nothing.
    auto pos = [](const std::string& az, const std::string& el) {
        return std::map<std::string, std::string>{
            {"+p", "get_pos:\nAzimuth: " + az + "\nElevation: " + el + "\nRPRT 0\n"}};
    };
    struct tc {
        const char* az;
        const char* el;
        bool ok;
        // Used only by the rows that are accepted; the zeros in the others are never compared.
        double wantAz, wantEl;
    };
    // Accepted azimuths come back within one turn: -10 becomes 350 and 360 becomes 0. That has its
    // limits, as -200 is refused and not turned into 160. 1e30 is a finite number, so it takes the
    // range check to stop it.
    const tc cases[] = {
        {"123.40", "12.30", true, 123.4, 12.3},
        {"-10", "0", true, 350, 0},
        {"360", "90", true, 0, 90},
        {"nan", "10", false, 0, 0},
        {"10", "NaN", false, 0, 0},
        {"inf", "10", false, 0, 0},
        {"1e30", "10", false, 0, 0},
        {"10", "1e30", false, 0, 0},
        {"10", "-90", false, 0, 0},
        {"-200", "10", false, 0, 0},
        {"", "10", false, 0, 0},
    };
    auto svc = startService();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.az) + " " + c.el);
        // A fresh daemon for each row, gone at the end of it, so the answers of one row cannot
        // reach the next.
        hostileDaemon d(hostileDaemon::kind::answers, pos(c.az, c.el));
        auto r = http(svc.port, "POST", "/api/rotor/pos?host=127.0.0.1&port=" + std::to_string(d.port()), guarded);
        if (!c.ok) {
            EXPECT_EQ(r.status, 502);
            // Both values are quoted as received even when only one is bad: "nan" with "10" names
            // the two of them.
            EXPECT_EQ(r.body, "rotctld 127.0.0.1:" + std::to_string(d.port()) + ": unusable position (Azimuth \"" +
                                  c.az + "\", Elevation \"" + c.el + "\")\n");
            continue;
        }
        ASSERT_EQ(r.status, 200) << r.body;
        auto j = json::parse(r.body);
        // The tolerance only covers floating-point arithmetic; 123.40 has to come back as 123.4
        // and not rounded to a whole degree.
        EXPECT_NEAR(j.value("az", -1.0), c.wantAz, 1e-9);
        EXPECT_NEAR(j.value("el", -1.0), c.wantEl, 1e-9);
    }
    // Errors, silence and a host field with a port.
    hostileDaemon refuses(hostileDaemon::kind::answers, {{"+p", "RPRT -1\n"}});
    // The daemon answers properly here but with an error code, and -1 is reported by hamlib's name
    // for it.
    auto r = http(svc.port, "POST", "/api/rotor/pos?port=" + std::to_string(refuses.port()), guarded);
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.body, "rotctld 127.0.0.1:" + std::to_string(refuses.port()) + ": invalid parameter\n");
    hostileDaemon silent(hostileDaemon::kind::silent);
    // The port is given only inside the host field, so reaching the silent daemon shows that this
    // route reads it there as well.
    r = http(svc.port, "POST", "/api/rotor/pos?host=127.0.0.1:" + std::to_string(silent.port()), guarded);
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.body, "rotctld 127.0.0.1:" + std::to_string(silent.port()) + ": no answer within 3000 ms\n");
    hostileDaemon endless(hostileDaemon::kind::endless);
    r = http(svc.port, "POST", "/api/rotor/pos?port=" + std::to_string(endless.port()), guarded);
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.body, "rotctld 127.0.0.1:" + std::to_string(endless.port()) + ": reply line longer than 4096 bytes\n");
    r = http(svc.port, "POST", "/api/rotor?proto=rotctld&az=10&host=127.0.0.1:99999", guarded);
    // A field that cannot be read is the request's mistake, so the answer is 400 and not the 502
    // of a daemon that fails.
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "værtsfeltet \"127.0.0.1:99999\": porten \"99999\" efter kolon er ikke et tal fra 1 til 65535\n");
}
