// The UDP hub through the real service: real HTTP on 127.0.0.1 and real UDP
// sockets standing in for WSJT-X.
#include "tests/support.h"
#include "wsjtx/hub.h"
#include "wsjtx/tests/datagram.h"
#include "wsjtx/tests/udp.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;
namespace wt = qx::wsjtxtest;
using wt::freePort;
using wt::udpSock;

std::string platformText(int err) { return std::system_category().message(err); }

std::string failText(const std::string& host, int port, const std::string& err) {
    return "Kan ikke lytte på " + host + ":" + std::to_string(port) + " (" + err +
           "). Bruger et andet program porten, fx GridTracker eller JTAlert?";
}

int threadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// This process's open descriptors; the service runs in it.
int fdCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n - 1;  // the listing's own
}

class UdpService : public ::testing::Test {
protected:
    void SetUp() override { svc_ = qxtest::startService(); }

    uint16_t port() const { return svc_.port; }

    qxtest::Response config(const std::string& body, const qxtest::Headers& h = qxtest::guarded) {
        return qxtest::http(port(), "POST", "/api/udp/config", h, body);
    }
    json configOk(const json& settings) {
        auto r = config(settings.dump());
        EXPECT_EQ(r.status, 200) << r.body;
        return json::parse(r.body);
    }
    // Listens on 127.0.0.1:udpPort; returns the reply's seq.
    std::int64_t listen(uint16_t udpPort, const std::string& host = "127.0.0.1") {
        json r = configOk({{"enabled", true}, {"host", host}, {"port", udpPort}});
        EXPECT_EQ(r["status"], "Lytter på " + host + ":" + std::to_string(udpPort));
        return r["seq"].get<std::int64_t>();
    }
    json poll(const std::string& query) {
        auto r = qxtest::http(port(), "GET", "/api/udp/events" + query, qxtest::guarded);
        EXPECT_EQ(r.status, 200) << r.body;
        return json::parse(r.body);
    }
    json poll(std::int64_t since) { return poll("?since=" + std::to_string(since)); }
    // Polls until `count` events newer than `since` came, or 10 s passed.
    std::vector<json> collect(std::int64_t since, std::size_t count) {
        std::vector<json> got;
        const auto until = steady::now() + 10s;
        while (got.size() < count && steady::now() < until) {
            auto f = std::async(std::launch::async, [&] { return poll(since); });
            if (f.wait_until(until) != std::future_status::ready) break;
            json r = f.get();
            if (r["events"].is_null()) continue;
            for (auto& e : r["events"]) got.push_back(e);
            since = r["seq"].get<std::int64_t>();
        }
        return got;
    }
    std::vector<json> stateEvents(std::int64_t since) {
        std::vector<json> out;
        json r = poll(since);
        if (r["events"].is_array())
            for (auto& e : r["events"])
                if (e["type"] == "state") out.push_back(e);
        return out;
    }
    std::int64_t hubSeq() {
        // A poll from 0 returns at once once anything was queued.
        return poll(std::numeric_limits<std::int64_t>::min())["seq"].get<std::int64_t>();
    }

    qxtest::Running svc_;
};

// ---------------------------------------------------------------- events

TEST_F(UdpService, DatagramsArriveThroughTheWaitingPoll) {
    const uint16_t udpPort = freePort();
    const std::int64_t seq0 = listen(udpPort);
    EXPECT_EQ(seq0, 1);  // the "state" event was the first event ever

    udpSock wsjtx;
    ASSERT_EQ(wsjtx.bind("127.0.0.1", 0), 0);
    const std::string from = "127.0.0.1:" + std::to_string(wsjtx.port());

    // The poll waits first; the datagram wakes it.
    auto waiting = std::async(std::launch::async, [&] { return poll(seq0); });
    ASSERT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
    ASSERT_TRUE(wsjtx.send(wt::build(wt::statusMsg{}), udpPort));
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    json r = waiting.get();
    EXPECT_EQ(r["seq"], seq0 + 1);
    ASSERT_EQ(r["events"].size(), 1u);
    json want = qx::parseWsjt(wt::build(wt::statusMsg{}).bytes()).value();
    want["from"] = from;
    want["seq"] = seq0 + 1;
    EXPECT_EQ(r["events"][0], want);

    // The other message types; what is not one of them is dropped quietly.
    wsjtx.send(wt::build(wt::heartbeatMsg{}), udpPort);
    wsjtx.send(wt::datagram(2).u32(1).raw("CQ DL7ACA JO62"), udpPort);  // Decode
    wsjtx.send("not a datagram", udpPort);
    wsjtx.send(wt::build(wt::loggedMsg{}), udpPort);
    wsjtx.send(wt::adifMsg(wt::sampleAdif), udpPort);
    wsjtx.send(wt::closeMsg("\xFF\xFEodd"), udpPort);
    const auto events = collect(seq0 + 1, 4);
    ASSERT_EQ(events.size(), 4u);
    const char* types[] = {"heartbeat", "logged", "adif", "close"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(events[i]["type"], types[i]);
        EXPECT_EQ(events[i]["seq"], seq0 + 2 + static_cast<std::int64_t>(i));
        EXPECT_EQ(events[i]["from"], from);
    }
    EXPECT_EQ(events[1]["off"], "20251213123456");
    EXPECT_EQ(events[2]["adif"], wt::sampleAdif);
    // Bytes that are not UTF-8 reach the page as U+FFFD.
    EXPECT_EQ(events[3]["id"], "\xEF\xBF\xBD\xEF\xBF\xBDodd");
}

TEST_F(UdpService, NumbersEventsAndKeepsTheNewest500) {
    const uint16_t udpPort = freePort();
    EXPECT_EQ(listen(udpPort), 1);
    udpSock wsjtx;
    // 500 datagrams after the "state" event make 501 pushes. Sent in small
    // batches so that no datagram is lost in the socket's buffer.
    for (int sent = 0; sent < 500;) {
        for (int i = 0; i < 25; ++i, ++sent) wsjtx.send(wt::closeMsg("N" + std::to_string(sent + 2)), udpPort);
        const auto until = steady::now() + 10s;
        while (hubSeq() < sent + 1 && steady::now() < until) std::this_thread::sleep_for(2ms);
        ASSERT_EQ(hubSeq(), sent + 1);
    }

    for (const char* since : {"", "?since=0", "?since=1", "?since=-7"}) {
        SCOPED_TRACE(since);
        json r = poll(since);
        EXPECT_EQ(r["seq"], 501);
        ASSERT_EQ(r["events"].size(), 500u);
        EXPECT_EQ(r["events"][0]["seq"], 2);
        EXPECT_EQ(r["events"][0]["id"], "N2");
        EXPECT_EQ(r["events"][499]["seq"], 501);
        EXPECT_EQ(r["events"][499]["id"], "N501");
    }
    json r = poll(499);
    ASSERT_EQ(r["events"].size(), 2u);
    EXPECT_EQ(r["events"][0]["seq"], 500);
    EXPECT_EQ(r["events"][1]["seq"], 501);
}

TEST_F(UdpService, DecodesArriveAndAreTheFirstToGoFromAFullQueue) {
    const uint16_t udpPort = freePort();
    EXPECT_EQ(listen(udpPort), 1);
    udpSock wsjtx;
    ASSERT_EQ(wsjtx.bind("127.0.0.1", 0), 0);
    const std::string from = "127.0.0.1:" + std::to_string(wsjtx.port());
    const auto waitFor = [&](std::int64_t seq) {
        const auto until = steady::now() + 10s;
        while (hubSeq() < seq && steady::now() < until) std::this_thread::sleep_for(2ms);
        ASSERT_EQ(hubSeq(), seq);
    };
    wt::decodeMsg cq;
    wsjtx.send(wt::build(cq), udpPort);
    wsjtx.send(wt::build(wt::loggedMsg{}), udpPort);
    waitFor(3);
    json first = poll(1)["events"];
    ASSERT_EQ(first.size(), 2u);
    json want = qx::parseWsjt(wt::build(cq).bytes()).value();
    want["from"] = from;
    want["seq"] = 2;
    EXPECT_EQ(first[0], want);

    // Fill the queue to 500 with closes, then a busy period's decodes twice over.
    for (int sent = 0; sent < 397;) {
        for (int i = 0; i < 25 && sent < 397; ++i, ++sent)
            wsjtx.send(wt::closeMsg("C" + std::to_string(sent)), udpPort);
        waitFor(3 + sent);
    }
    const auto burst = [&](int period, std::int64_t upTo) {
        for (int i = 0; i < 100; ++i) {
            wt::decodeMsg d;
            d.time = 45240000 + 60000 * period;
            d.message = "CQ K" + std::to_string(i) + "ABC FN20";
            wsjtx.send(wt::build(d), udpPort);
        }
        waitFor(upTo);
    };
    burst(1, 500);  // 500 events: nothing dropped yet
    json r = poll(0);
    ASSERT_EQ(r["events"].size(), 500u);
    burst(2, 600);
    r = poll(0);
    EXPECT_EQ(r["seq"], 600);
    const json& ev = r["events"];
    ASSERT_EQ(ev.size(), 500u);
    // The oldest decodes went (the first one and all but the last of the
    // first burst); the state, the logged QSO and the closes stayed.
    EXPECT_EQ(ev[0]["type"], "state");
    EXPECT_EQ(ev[1]["type"], "logged");
    EXPECT_EQ(ev[1]["seq"], 3);
    EXPECT_EQ(ev[2]["id"], "C0");
    EXPECT_EQ(ev[398]["id"], "C396");
    EXPECT_EQ(ev[399]["seq"], 500);
    EXPECT_EQ(ev[399]["time"], 45240000 + 60000);
    EXPECT_EQ(ev[400]["seq"], 501);
    EXPECT_EQ(ev[499]["seq"], 600);
    // A poll from inside a gap gets what follows it.
    for (const auto& [since, next] : {std::pair{2, 3}, {399, 400}, {400, 500}, {450, 500}, {500, 501}}) {
        SCOPED_TRACE(since);
        json g = poll(since);
        ASSERT_TRUE(g["events"].is_array());
        EXPECT_EQ(g["events"][0]["seq"], next);
        EXPECT_EQ(g["events"].back()["seq"], 600);
    }

    // 500 more closes: the decodes go, then the older events that are no
    // QSO; the logged QSO stays.
    for (int sent = 0; sent < 500;) {
        for (int i = 0; i < 25; ++i, ++sent) wsjtx.send(wt::closeMsg("D" + std::to_string(sent)), udpPort);
        waitFor(600 + sent);
    }
    // A decode arriving when no other is queued is never the one to go.
    wsjtx.send(wt::build(cq), udpPort);
    waitFor(1101);
    r = poll(0);
    ASSERT_EQ(r["events"].size(), 500u);
    EXPECT_EQ(r["events"][0]["seq"], 3);
    EXPECT_EQ(r["events"][1]["id"], "D2");
    EXPECT_EQ(r["events"][498]["id"], "D499");
    EXPECT_EQ(r["events"][499]["type"], "decode");
    EXPECT_EQ(r["events"][499]["seq"], 1101);
    EXPECT_EQ(poll(1100)["events"].size(), 1u);
}

TEST_F(UdpService, PollWithoutSinceOrWithANonNumberGetsEverything) {
    listen(freePort());
    configOk({{"enabled", false}});
    for (const char* q : {"", "?since=", "?since=abc", "?since=2x", "?since=%20", "?other=5"}) {
        SCOPED_TRACE(q);
        json r = poll(q);
        EXPECT_EQ(r["seq"], 2);
        ASSERT_EQ(r["events"].size(), 2u);
        EXPECT_EQ(r["events"][0]["seq"], 1);
        EXPECT_EQ(r["events"][1], json({{"type", "state"}, {"ok", false}, {"text", "UDP er slået fra."}, {"seq", 2}}));
    }
    json r = poll(1);
    ASSERT_EQ(r["events"].size(), 1u);
    EXPECT_EQ(r["events"][0]["seq"], 2);
}

TEST(UdpSince, ParsesAndClamps) {
    constexpr auto lo = std::numeric_limits<std::int64_t>::min();
    constexpr auto hi = std::numeric_limits<std::int64_t>::max();
    const std::pair<const char*, std::int64_t> cases[] = {
        {"", 0},
        {"0", 0},
        {"42", 42},
        {"+42", 42},
        {"-42", -42},
        {"007", 7},
        {"9223372036854775807", hi},
        {"9223372036854775808", hi},
        {"99999999999999999999999", hi},
        {"-9223372036854775808", lo},
        {"-9223372036854775809", lo},
        {"-99999999999999999999999", lo},
        {"99999999999999999999999x", 0},
        {"abc", 0},
        {"12abc", 0},
        {" 12", 0},
        {"12 ", 0},
        {"1e3", 0},
        {"0x10", 0},
        {"-", 0},
        {"+", 0},
        {"1_000", 0},
        {"3.0", 0},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(qx::udpSince(text), want) << '"' << text << '"';
}

// Two services, so that traffic on one cannot end the other's idle poll.
// Both wait 3 s where the page's polls wait 25 s (long enough that the pushes
// half a second in arrive well before the end on a busy machine), and the
// two polls wait it out together.
TEST_F(UdpService, IdlePollAndPollAheadOfTheHubWaitTheirTime) {
    if (qxtest::external()) GTEST_SKIP() << "the wait is an option of this process's service";
    EXPECT_EQ(qx::serviceOptions{}.udpPollWait, 25s) << "the page's wait for events";
    constexpr auto wait = 3s;
    const double waitSeconds = std::chrono::duration<double>(wait).count();
    svc_ = qxtest::startService({.udpPollWait = wait});
    const std::int64_t seq = listen(freePort());

    auto other = qxtest::startService({.udpPollWait = wait});
    const uint16_t otherUdp = freePort();
    auto r0 = qxtest::http(other.port, "POST", "/api/udp/config", qxtest::guarded,
                           json({{"enabled", true}, {"port", otherUdp}}).dump());
    ASSERT_EQ(json::parse(r0.body)["seq"], 1);

    const auto start = steady::now();
    auto idle = std::async(std::launch::async, [&] { return poll(seq); });
    // A page that outlived a restart of the backend asks from far ahead.
    auto ahead = std::async(std::launch::async, [&] {
        auto r = qxtest::http(other.port, "GET", "/api/udp/events?since=1000", qxtest::guarded);
        return std::make_pair(json::parse(r.body), steady::now());
    });
    std::this_thread::sleep_for(500ms);  // both polls wait by now
    udpSock wsjtx;
    wsjtx.send(wt::closeMsg(), otherUdp);
    wsjtx.send(wt::build(wt::heartbeatMsg{}), otherUdp);

    json r = idle.get();
    const double idleSeconds = std::chrono::duration<double>(steady::now() - start).count();
    EXPECT_EQ(r, json({{"events", nullptr}, {"seq", seq}}));
    EXPECT_GE(idleSeconds, waitSeconds);
    EXPECT_LT(idleSeconds, waitSeconds + 15);

    auto [a, when] = ahead.get();
    const double aheadSeconds = std::chrono::duration<double>(when - start).count();
    EXPECT_GE(aheadSeconds, waitSeconds);  // pushes below its "since" did not end it
    EXPECT_EQ(a["seq"], 3);
    ASSERT_EQ(a["events"].size(), 3u);
    EXPECT_EQ(a["events"][0]["type"], "state");
    EXPECT_EQ(a["events"][1]["type"], "close");
    EXPECT_EQ(a["events"][2]["type"], "heartbeat");
    std::printf("idle poll returned after %.2f s, poll ahead of the hub after %.2f s\n", idleSeconds, aheadSeconds);
}

TEST_F(UdpService, ClientClosingItsEndWakesThePollAtOnce) {
    const std::int64_t seq = listen(freePort());
    qxtest::Conn c(port());
    ASSERT_GE(c.fd(), 0);
    ASSERT_TRUE(c.send("GET /api/udp/events?since=" + std::to_string(seq) +
                       " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\nX-Varovo: 1\r\n\r\n"));
    std::this_thread::sleep_for(300ms);  // the poll is waiting by now
    // Half-closing lets the reply still reach us, which shows the handler ended.
    const auto t0 = steady::now();
    ASSERT_EQ(shutdown(c.fd(), SHUT_WR), 0);
    auto reply = c.read();
    const double ms = std::chrono::duration<double, std::milli>(steady::now() - t0).count();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(json::parse(reply.body), json({{"events", nullptr}, {"seq", seq}}));
    EXPECT_LT(ms, 5000.0) << "woken by the deadline, not by the client going away";
    std::printf("half-closed client: poll answered %.3f ms later\n", ms);
    RecordProperty("half_close_wake_ms", std::to_string(ms));
}

TEST_F(UdpService, ClientGoneMidPollEndsItsHandler) {
    const std::int64_t seq = listen(freePort());
    std::this_thread::sleep_for(100ms);  // the service has closed its end of the config connection
    const int threadsBefore = threadCount();
    const int fdsBefore = fdCount();
    auto c = std::make_unique<qxtest::Conn>(port());
    ASSERT_TRUE(c->send("GET /api/udp/events?since=" + std::to_string(seq) +
                        " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\nX-Varovo: 1\r\n\r\n"));
    // Both ends of the connection are open while it waits, and no thread was
    // started for the wait.
    const auto until = steady::now() + 5s;
    while (fdCount() < fdsBefore + 2 && steady::now() < until) std::this_thread::sleep_for(1ms);
    ASSERT_GE(fdCount(), fdsBefore + 2);
    std::this_thread::sleep_for(200ms);
    EXPECT_LE(threadCount(), threadsBefore) << "a waiting poll costs no thread";

    const auto t0 = steady::now();
    c.reset();  // the page went away mid-poll
    // The service's end closes once the wait has ended.
    while (fdCount() > fdsBefore && steady::now() < t0 + 20s) std::this_thread::sleep_for(200us);
    const double ms = std::chrono::duration<double, std::milli>(steady::now() - t0).count();
    EXPECT_LE(fdCount(), fdsBefore);
    EXPECT_LT(ms, 5000.0) << "the wait lasted until its deadline";
    std::printf("closed client: wait ended and connection closed %.3f ms later\n", ms);
    RecordProperty("close_wake_ms", std::to_string(ms));
}

// ---------------------------------------------------------------- config

TEST_F(UdpService, SameSettingsTwiceReconfigureOnce) {
    const uint16_t udpPort = freePort();
    const json settings = {{"enabled", true}, {"host", "127.0.0.1"}, {"port", udpPort}};
    json a = configOk(settings);
    json b = configOk(settings);
    EXPECT_EQ(a, b);
    EXPECT_EQ(b["seq"], 1);
    EXPECT_EQ(stateEvents(0).size(), 1u);

    // Switched off twice: one more "state" event.
    json off = configOk({{"enabled", false}, {"host", "127.0.0.1"}, {"port", udpPort}});
    json off2 = configOk({{"enabled", false}, {"host", "127.0.0.1"}, {"port", udpPort}});
    EXPECT_EQ(off, json({{"ok", true}, {"status", "UDP er slået fra."}, {"seq", 2}}));
    EXPECT_EQ(off2, off);
    // The socket is closed: another program can take the port.
    udpSock taker;
    EXPECT_EQ(taker.bind("127.0.0.1", udpPort), 0);

    // Switched on again while the port is taken: the listen fails.
    configOk({{"enabled", true}, {"host", "127.0.0.1"}, {"port", udpPort}});
    EXPECT_EQ(stateEvents(2).at(0)["ok"], false);  // the port is taken now
    // After a failed listen, the same settings try again.
    configOk({{"enabled", true}, {"host", "127.0.0.1"}, {"port", udpPort}});
    EXPECT_EQ(stateEvents(2).size(), 2u);
}

TEST_F(UdpService, DefaultsForMissingAndOutOfRangeSettings) {
    json r = configOk(json::object());
    EXPECT_EQ(r, json({{"ok", true}, {"status", "UDP er slået fra."}, {"seq", 1}}));
    // An empty host and port 0 mean 127.0.0.1:2237. Another program on this
    // machine may hold 2237; either way the status names the defaults.
    for (const json& s :
         {json({{"enabled", true}, {"host", ""}, {"port", 0}}), json({{"enabled", true}, {"port", 65536}}),
          json({{"enabled", true}, {"port", -5}}), json({{"enabled", true}, {"host", nullptr}, {"port", nullptr}})}) {
        SCOPED_TRACE(s.dump());
        r = configOk(s);
        const std::string status = r["status"];
        EXPECT_TRUE(status == "Lytter på 127.0.0.1:2237" || status.rfind("Kan ikke lytte på 127.0.0.1:2237 (", 0) == 0)
            << status;
        configOk({{"enabled", false}});
    }
}

TEST_F(UdpService, BadBodiesChangeNothing) {
    const uint16_t udpPort = freePort();
    listen(udpPort);
    const std::string longHost(5000, 'a');
    const char* bodies[] = {
        "",
        "nope",
        "[true]",
        "null",
        "\"text\"",
        "{\"enabled\":\"yes\"}",
        "{\"enabled\":1}",
        "{\"host\":5}",
        "{\"port\":\"2237\"}",
        "{\"port\":2237.5}",
        "{\"port\":1e3}",
        "{\"enabled\":true",
        "{\"enabled\":false,}",
    };
    std::vector<std::string> all(std::begin(bodies), std::end(bodies));
    // An object that does not end within 4,096 bytes.
    all.push_back("{\"enabled\":false,\"host\":\"" + longHost + "\"}");
    for (const auto& body : all) {
        SCOPED_TRACE(body.substr(0, 40));
        auto r = config(body);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, "bad json\n");
    }
    EXPECT_EQ(hubSeq(), 1);
    EXPECT_EQ(stateEvents(0).size(), 1u);
}

TEST_F(UdpService, ReadsOneObjectFromTheFirst4096Bytes) {
    const uint16_t udpPort = freePort();
    // Text after the object is not read, however long.
    std::string body =
        json({{"enabled", true}, {"port", udpPort}, {"extra", {1, 2}}}).dump() + "garbage" + std::string(10000, 'x');
    auto r = config(body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["status"], "Lytter på 127.0.0.1:" + std::to_string(udpPort));

    // An object that ends exactly at byte 4,096 is whole.
    std::string head = "{\"enabled\":false,\"port\":" + std::to_string(udpPort) + ",\"pad\":\"";
    std::string exact = head + std::string(4096 - head.size() - 2, 'p') + "\"}";
    ASSERT_EQ(exact.size(), 4096u);
    r = config(exact);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(json::parse(r.body)["status"], "UDP er slået fra.");
    r = config("{\"enabled\":false,\"port\":1,\"pad\":\"" + std::string(4096, 'p') + "\"}");
    EXPECT_EQ(r.status, 400);
}

TEST_F(UdpService, GuardAndMethod) {
    // Anything but POST does nothing and says nothing.
    for (const char* method : {"GET", "PUT", "post"}) {
        auto r = qxtest::http(port(), method, "/api/udp/config", qxtest::guarded, "{\"enabled\":true}");
        EXPECT_EQ(r.status, 200) << method;
        EXPECT_EQ(r.body, "") << method;
    }
    const qxtest::Headers refused[] = {
        {},
        {{"X-Varovo", "2"}},
        {{"X-Varovo", "1"}, {"Origin", "http://localhost:" + std::to_string(port())}},
    };
    for (const auto& h : refused) {
        auto r = config("{\"enabled\":true}", h);
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.body, "forbidden\n");
        r = qxtest::http(port(), "GET", "/api/udp/events?since=0", h);
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.body, "forbidden\n");
    }
    // The hub was never configured.
    auto r = config("{\"enabled\":false}", {{"X-Varovo", "1"}, {"Origin", svc_.service->info().origin}});
    EXPECT_EQ(json::parse(r.body), json({{"ok", true}, {"status", "UDP er slået fra."}, {"seq", 1}}));
    // The events route takes any method.
    r = qxtest::http(port(), "POST", "/api/udp/events?since=0", qxtest::guarded);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(json::parse(r.body)["seq"], 1);
}

TEST_F(UdpService, ReconfigureMovesTheListener) {
    const uint16_t first = freePort();
    const std::int64_t seq = listen(first);
    const uint16_t second = freePort();
    listen(second);
    udpSock taker;
    EXPECT_EQ(taker.bind("127.0.0.1", first), 0);  // the first socket is closed
    udpSock wsjtx;
    wsjtx.send(wt::closeMsg("second"), second);
    const auto events = collect(seq + 1, 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["id"], "second");
}

TEST_F(UdpService, HostNames) {
    const uint16_t udpPort = freePort();
    listen(udpPort, "localhost");
    udpSock wsjtx;
    wsjtx.send(wt::closeMsg("by name"), udpPort);
    auto events = collect(1, 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["id"], "by name");

    // A name no resolver can answer, refused before any query leaves the
    // machine: its first label is longer than DNS allows.
    const std::string host = std::string(64, 'x') + ".invalid";
    const auto t0 = steady::now();
    json r = configOk({{"enabled", true}, {"host", host}, {"port", udpPort}});
    const double ms = std::chrono::duration<double, std::milli>(steady::now() - t0).count();
    EXPECT_EQ(r["status"], failText(host, udpPort, "ugyldig IP-adresse"));
    auto states = stateEvents(2);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0], json({{"type", "state"}, {"ok", false}, {"text", r["status"]}, {"seq", 3}}));
    // The same settings again try again.
    r = configOk({{"enabled", true}, {"host", host}, {"port", udpPort}});
    EXPECT_EQ(r["seq"], 4);
    std::printf("unresolvable name failed after %.3f ms\n", ms);
}

TEST_F(UdpService, PortHeldByAnotherProgram) {
    udpSock other;
    ASSERT_EQ(other.bind("127.0.0.1", 0), 0);
    const uint16_t udpPort = other.port();
    json r = configOk({{"enabled", true}, {"host", "127.0.0.1"}, {"port", udpPort}});
    EXPECT_EQ(r["status"], failText("127.0.0.1", udpPort, platformText(EADDRINUSE)));
    auto states = stateEvents(0);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0]["ok"], false);
    EXPECT_EQ(states[0]["text"], r["status"]);
}

TEST_F(UdpService, Ipv6LiteralFailsWithThePlatformsText) {
    const uint16_t udpPort = freePort();
    json r = configOk({{"enabled", true}, {"host", "::1"}, {"port", udpPort}});
    const std::string status = r["status"];
    const std::string head = "Kan ikke lytte på ::1:" + std::to_string(udpPort) + " (";
    const std::string tail = "). Bruger et andet program porten, fx GridTracker eller JTAlert?";
    ASSERT_EQ(status.rfind(head, 0), 0u) << status;
    ASSERT_GT(status.size(), head.size() + tail.size());
    EXPECT_EQ(status.substr(status.size() - tail.size()), tail);
    const std::string err = status.substr(head.size(), status.size() - head.size() - tail.size());
    // An IPv4 socket cannot take an IPv6 address; the system says why.
    EXPECT_EQ(err, platformText(EAFNOSUPPORT));
    EXPECT_EQ(stateEvents(0).at(0)["ok"], false);
}

TEST_F(UdpService, MulticastGroupIsShared) {
    const uint16_t udpPort = freePort();
    json r = configOk({{"enabled", true}, {"host", "224.0.0.1"}, {"port", udpPort}});
    const std::string status = r["status"];
    if (status != "Lytter på 224.0.0.1:" + std::to_string(udpPort))
        GTEST_SKIP() << "this machine cannot join 224.0.0.1 on its default interface: " << status;

    // Another program listens to the same group and port at the same time.
    udpSock other;
    ASSERT_EQ(other.bind("0.0.0.0", udpPort, true), 0);
    ASSERT_EQ(other.join("224.0.0.1"), 0);

    udpSock wsjtx;
    wsjtx.multicastOnLoopback();
    ASSERT_TRUE(wsjtx.send(wt::closeMsg("multicast"), udpPort, "224.0.0.1"));
    auto events = collect(1, 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["id"], "multicast");
    EXPECT_EQ(events[0]["from"], "127.0.0.1:" + std::to_string(wsjtx.port()));
    auto got = other.receive(5s);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, wt::closeMsg("multicast").bytes());
}

// ---------------------------------------------------------------- requests to WSJT-X

class UdpSend : public UdpService {
protected:
    qxtest::Response send(const std::string& body, const qxtest::Headers& h = qxtest::guarded) {
        return qxtest::http(port(), "POST", "/api/udp/send", h, body);
    }
    json sendOk(const json& body) {
        auto r = send(body.dump());
        EXPECT_EQ(r.status, 200) << r.body;
        return json::parse(r.body);
    }
    // `sock` sends `d` to the hub; returns once the hub has queued it.
    void arrive(udpSock& sock, const std::string& d, uint16_t udpPort) {
        const std::int64_t before = hubSeq();
        ASSERT_TRUE(sock.send(d, udpPort));
        const auto until = steady::now() + 10s;
        while (hubSeq() == before && steady::now() < until) std::this_thread::sleep_for(2ms);
        ASSERT_GT(hubSeq(), before);
    }
    static json replyOf(const wt::decodeMsg& m) {
        return {{"id", m.id},
                {"reply",
                 {{"time", m.time},
                  {"snr", m.snr},
                  {"dt", m.dt},
                  {"df", m.df},
                  {"mode", m.mode},
                  {"message", m.message},
                  {"lowconf", m.lowConfidence}}}};
    }
};

TEST_F(UdpSend, ReplyAndHighlightGoToTheDecodesSenderFromTheListeningPort) {
    const uint16_t udpPort = freePort();
    listen(udpPort);
    udpSock wsjtx, jtdx, bystander;
    for (udpSock* s : {&wsjtx, &jtdx, &bystander}) ASSERT_EQ(s->bind("127.0.0.1", 0), 0);

    wt::decodeMsg m;
    m.message = "OZ1ABC K2UYH/P FN20";
    m.lowConfidence = true;
    m.snr = -27;
    m.dt = 2.7;
    // The bystander sends status and heartbeats under the same id, but no
    // decode: requests go where the decodes came from.
    arrive(bystander, wt::build(wt::statusMsg{}), udpPort);
    arrive(wsjtx, wt::build(m), udpPort);
    arrive(bystander, wt::build(wt::heartbeatMsg{}), udpPort);
    wt::decodeMsg other;
    other.id = "JTDX";
    arrive(jtdx, wt::build(other), udpPort);

    EXPECT_EQ(sendOk(replyOf(m)), json({{"ok", true}, {"sent", 1}}));
    auto got = wsjtx.receiveFrom(5s);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, wt::reply(m).bytes());
    EXPECT_EQ(got->second, udpPort);

    const json marks = {{"id", "WSJT-X"},
                        {"highlight",
                         {{{"call", "K2UYH/P"}, {"bg", "#c02020"}, {"fg", "#FFFFFF"}},
                          {{"call", "W5LUA"}, {"bg", "#20a040"}, {"fg", "#000000"}},
                          {{"call", "DL7ACA"}, {"bg", nullptr}, {"fg", nullptr}}}}};
    EXPECT_EQ(sendOk(marks), json({{"ok", true}, {"sent", 3}}));
    const std::string want[] = {
        wt::highlight("WSJT-X", "K2UYH/P", wt::colour{0xC0, 0x20, 0x20}, wt::colour{0xFF, 0xFF, 0xFF}),
        wt::highlight("WSJT-X", "W5LUA", wt::colour{0x20, 0xA0, 0x40}, wt::colour{0, 0, 0}),
        wt::highlight("WSJT-X", "DL7ACA", std::nullopt, std::nullopt),
    };
    for (const auto& w : want) {
        got = wsjtx.receiveFrom(5s);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->first, w);
    }

    // The other program's requests go to the other program.
    EXPECT_EQ(sendOk(replyOf(other))["sent"], 1);
    got = jtdx.receiveFrom(5s);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, wt::reply(other).bytes());

    EXPECT_FALSE(bystander.receiveFrom(300ms)) << "the bystander never sent a decode";
    EXPECT_FALSE(wsjtx.receiveFrom(100ms));

    // The sender of the newest decode of a program is the one asked.
    udpSock moved;
    ASSERT_EQ(moved.bind("127.0.0.1", 0), 0);
    arrive(moved, wt::build(m), udpPort);
    sendOk(replyOf(m));
    EXPECT_TRUE(moved.receiveFrom(5s));
    EXPECT_FALSE(wsjtx.receiveFrom(200ms));
}

TEST_F(UdpSend, NoSenderNoRequest) {
    const uint16_t udpPort = freePort();
    wt::decodeMsg m;
    const auto refused = [&](const json& body, const std::string& why) {
        auto r = send(body.dump());
        EXPECT_EQ(r.status, 409) << r.body;
        EXPECT_EQ(json::parse(r.body), json({{"ok", false}, {"error", why}}));
    };
    refused(replyOf(m), "Ingen afkodninger fra WSJT-X endnu.");  // not listening
    listen(udpPort);
    udpSock wsjtx;
    ASSERT_EQ(wsjtx.bind("127.0.0.1", 0), 0);
    arrive(wsjtx, wt::build(wt::statusMsg{}), udpPort);
    refused(replyOf(m), "Ingen afkodninger fra WSJT-X endnu.");  // status, no decode
    arrive(wsjtx, wt::build(m), udpPort);
    wt::decodeMsg other = m;
    other.id = "MSHV";
    refused(replyOf(other), "Ingen afkodninger fra MSHV endnu.");
    EXPECT_EQ(sendOk(replyOf(m))["sent"], 1);
    ASSERT_TRUE(wsjtx.receiveFrom(5s));

    // A new listener knows no senders: they sent to the old one.
    listen(freePort());
    refused(replyOf(m), "Ingen afkodninger fra WSJT-X endnu.");
    configOk({{"enabled", false}});
    refused(replyOf(m), "Ingen afkodninger fra WSJT-X endnu.");
    EXPECT_FALSE(wsjtx.receiveFrom(200ms));
}

TEST_F(UdpSend, BadRequestsSendNothing) {
    const uint16_t udpPort = freePort();
    listen(udpPort);
    udpSock wsjtx;
    ASSERT_EQ(wsjtx.bind("127.0.0.1", 0), 0);
    arrive(wsjtx, wt::build(wt::decodeMsg{}), udpPort);

    json tooMany = json::array();
    for (int i = 0; i < 201; ++i) tooMany.push_back({{"call", "K" + std::to_string(i) + "AB"}});
    const json good = replyOf(wt::decodeMsg{});
    const auto without = [&](const char* key) {
        json b = good;
        b["reply"].erase(key);
        return b.dump();
    };
    const auto with = [&](const char* key, const json& v) {
        json b = good;
        b["reply"][key] = v;
        return b.dump();
    };
    const auto mark = [](const json& m) { return json({{"id", "WSJT-X"}, {"highlight", {m}}}).dump(); };
    const std::string bodies[] = {
        "",
        "nope",
        "[]",
        json({{"id", "WSJT-X"}}).dump(),                     // neither reply nor highlight
        json({{"reply", good["reply"]}}).dump(),             // no id
        json({{"id", 5}, {"reply", good["reply"]}}).dump(),  // id not a text
        without("time"),
        without("message"),
        without("dt"),
        with("snr", 2147483648LL),
        with("time", -1),
        with("df", 1.5),
        with("dt", "2.4"),
        with("lowconf", 1),
        with("message", std::string(257, 'x')),
        json({{"id", "WSJT-X"}, {"reply", "CQ"}}).dump(),
        json({{"id", "WSJT-X"}, {"highlight", json::array()}}).dump(),
        json({{"id", "WSJT-X"}, {"highlight", tooMany}}).dump(),
        mark({{"call", ""}}),
        mark({{"bg", "#ff0000"}}),
        mark({{"call", "K2UYH"}, {"bg", "#ff00"}}),
        mark({{"call", "K2UYH"}, {"bg", "red"}}),
        mark({{"call", "K2UYH"}, {"fg", "#gg0000"}}),
        mark({{"call", "K2UYH"}, {"fg", 0xff0000}}),
        json({{"id", "WSJT-X"}, {"highlight", {"K2UYH"}}}).dump(),
        "{\"id\":\"WSJT-X\",\"highlight\":[{\"call\":\"" + std::string(70000, 'K') + "\"}]}",  // past the body limit
    };
    for (const auto& b : bodies) {
        SCOPED_TRACE(b.substr(0, 80));
        auto r = send(b);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, "bad json\n");
    }
    EXPECT_FALSE(wsjtx.receiveFrom(300ms));

    // Guard and method as the other routes.
    for (const char* method : {"GET", "PUT"}) {
        auto r = qxtest::http(port(), method, "/api/udp/send", qxtest::guarded, good.dump());
        EXPECT_EQ(r.status, 200) << method;
        EXPECT_EQ(r.body, "") << method;
    }
    for (const qxtest::Headers& h :
         {qxtest::Headers{}, qxtest::Headers{{"X-Varovo", "1"}, {"Origin", "http://evil.example"}}}) {
        auto r = send(good.dump(), h);
        EXPECT_EQ(r.status, 403);
    }
    EXPECT_FALSE(wsjtx.receiveFrom(300ms));
    EXPECT_EQ(sendOk(good)["sent"], 1);
    EXPECT_TRUE(wsjtx.receiveFrom(5s));
}

// A second computer on a network of its own: a network namespace joined to
// this one by a veth pair, made for the test and removed after it. Needs
// root (or CAP_NET_ADMIN) and the ip tool; `why` says what failed.
class otherComputer {
public:
    otherComputer() {
        const int id = static_cast<int>(getpid());
        name_ = "qx-udp-" + std::to_string(id);
        hostIf_ = "qxh" + std::to_string(id % 10000000);
        nsIf_ = "qxn" + std::to_string(id % 10000000);
        const std::string net = "10.231." + std::to_string(id % 250) + ".";
        hostIp = net + "1";
        ip = net + "2";
        for (const std::string& cmd : {
                 "ip netns add " + name_,
                 "ip link add " + hostIf_ + " type veth peer name " + nsIf_,
                 "ip link set " + nsIf_ + " netns " + name_,
                 "ip addr add " + hostIp + "/30 dev " + hostIf_,
                 "ip link set " + hostIf_ + " up",
                 "ip netns exec " + name_ + " ip addr add " + ip + "/30 dev " + nsIf_,
                 "ip netns exec " + name_ + " ip link set " + nsIf_ + " up",
             }) {
            if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) {
                why = "'" + cmd + "' failed";
                return;
            }
        }
    }
    ~otherComputer() {
        [[maybe_unused]] int a = std::system(("ip netns del " + name_ + " >/dev/null 2>&1").c_str());
        [[maybe_unused]] int b = std::system(("ip link del " + hostIf_ + " >/dev/null 2>&1").c_str());
    }
    bool ok() const { return why.empty(); }

    // A UDP socket that lives in the other computer's network: made on a
    // thread that entered the namespace (a thread's namespace is its own),
    // usable from any thread afterwards.
    int socketInside() const {
        int fd = -1;
        std::thread([&] {
            int ns = open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0) return;
            if (setns(ns, CLONE_NEWNET) == 0) fd = socket(AF_INET, SOCK_DGRAM, 0);
            close(ns);
        }).join();
        return fd;
    }

    std::string hostIp, ip, why;

private:
    std::string name_, hostIf_, nsIf_;
};

TEST_F(UdpService, SendersOnTheNetworkOnlyWhenAllowed) {
    otherComputer other;
    if (!other.ok())
        GTEST_SKIP() << "no second network to send from (a network namespace needs root and the ip tool): "
                     << other.why;
    const uint16_t udpPort = freePort();
    // A listener on every interface, as a multicast group's is.
    const json settings = {{"enabled", true}, {"host", "0.0.0.0"}, {"port", udpPort}};
    std::int64_t seq = listen(udpPort, "0.0.0.0");

    udpSock remote(other.socketInside());
    udpSock own;  // this computer, by its address on that network
    ASSERT_EQ(own.bind(other.hostIp.c_str(), 0), 0);
    udpSock local;
    // Sends from the other computer, then a marker from this one: once the
    // marker is in, the datagram before it was taken or dropped.
    auto round = [&](const std::string& remoteId, const std::string& marker) {
        EXPECT_TRUE(remote.send(wt::closeMsg(remoteId), udpPort, other.hostIp.c_str()));
        EXPECT_TRUE(own.send(wt::closeMsg(marker), udpPort, other.hostIp.c_str()));
        std::vector<std::string> ids;
        for (int i = 0; i < 10 && (ids.empty() || ids.back() != marker); ++i) {
            json r = poll(seq);
            for (auto& e : r["events"].is_array() ? r["events"] : json::array()) {
                // A refused datagram is told by its sender, as "refused:<address>".
                if (e["type"] == "refused") {
                    ids.push_back("refused:" + e["from"].get<std::string>());
                    continue;
                }
                ids.push_back(e["id"]);
                if (e["id"] == remoteId) {
                    EXPECT_EQ(e["from"], other.ip + ":" + std::to_string(remote.port()));
                }
                if (e["id"] == marker) {
                    EXPECT_EQ(e["from"], other.hostIp + ":" + std::to_string(own.port()));
                }
            }
            seq = r["seq"];
        }
        return ids;
    };

    EXPECT_EQ(round("network-1", "own-1"), (std::vector<std::string>{"refused:" + other.ip, "own-1"}))
        << "dropped by default, and told";
    EXPECT_TRUE(local.send(wt::closeMsg("loopback"), udpPort));
    EXPECT_EQ(collect(seq, 1).at(0)["id"], "loopback");
    seq = hubSeq();

    json allowed = settings;
    allowed["lan"] = true;
    EXPECT_EQ(configOk(allowed)["seq"], seq) << "the switch needs no new socket (no state event)";
    EXPECT_EQ(round("network-2", "own-2"), (std::vector<std::string>{"network-2", "own-2"}));

    // WSJT-X on the other computer decodes: requests go back to it while
    // the network is allowed, and never once it is not.
    wt::decodeMsg m;
    m.id = "remote";
    EXPECT_TRUE(remote.send(wt::build(m), udpPort, other.hostIp.c_str()));
    EXPECT_EQ(round("network-2b", "own-2b").front(), "remote");
    const std::string reply =
        json({{"id", "remote"}, {"highlight", {{{"call", "K2UYH"}, {"bg", "#c02020"}, {"fg", "#ffffff"}}}}}).dump();
    auto r = qxtest::http(port(), "POST", "/api/udp/send", qxtest::guarded, reply);
    EXPECT_EQ(r.status, 200) << r.body;
    auto got = remote.receiveFrom(5s);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first,
              wt::highlight("remote", "K2UYH", wt::colour{0xC0, 0x20, 0x20}, wt::colour{0xFF, 0xFF, 0xFF}).bytes());

    EXPECT_EQ(configOk(settings)["seq"], seq);
    r = qxtest::http(port(), "POST", "/api/udp/send", qxtest::guarded, reply);
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(json::parse(r.body)["error"], "Afsenderen er på netværket, og afsendere på netværket er ikke tilladt.");
    EXPECT_FALSE(remote.receiveFrom(300ms));
    EXPECT_EQ(round("network-3", "own-3"), (std::vector<std::string>{"refused:" + other.ip, "own-3"}))
        << "dropped again once off, and told again: the count starts anew with the rule";
}

// An address this computer takes while the service runs (a DHCP lease): put
// on the loopback interface for the test, removed after it. Needs root (or
// CAP_NET_ADMIN) and the ip tool.
class newOwnAddress {
public:
    explicit newOwnAddress(int n)
        : ip("10.233." + std::to_string(getpid() % 250) + "." + std::to_string(n)),
          ok_(std::system(("ip addr add " + ip + "/32 dev lo >/dev/null 2>&1").c_str()) == 0) {}
    ~newOwnAddress() {
        if (ok_) [[maybe_unused]]
            int rc = std::system(("ip addr del " + ip + "/32 dev lo >/dev/null 2>&1").c_str());
    }
    bool ok() const { return ok_; }
    const std::string ip;

private:
    bool ok_;
};

TEST_F(UdpService, AnAddressThisComputerTakesLaterIsStillItsOwn) {
    newOwnAddress first(1);
    if (!first.ok()) GTEST_SKIP() << "cannot add an address to the loopback interface (needs root and the ip tool)";
    const uint16_t udpPort = freePort();
    std::int64_t seq = listen(udpPort);
    udpSock local;
    // A datagram from `from`, then a marker over loopback: the ids that came
    // in up to the marker.
    auto round = [&](udpSock& from, const std::string& id, const std::string& marker) {
        EXPECT_TRUE(from.send(wt::closeMsg(id), udpPort));
        EXPECT_TRUE(local.send(wt::closeMsg(marker), udpPort));
        std::vector<std::string> ids;
        for (int i = 0; i < 10 && (ids.empty() || ids.back() != marker); ++i) {
            json r = poll(seq);
            for (auto& e : r["events"].is_array() ? r["events"] : json::array()) ids.push_back(e["id"]);
            seq = r["seq"];
        }
        return ids;
    };
    udpSock a;
    ASSERT_EQ(a.bind(first.ip.c_str(), 0), 0);
    // The list the filter keeps may have been asked for a moment ago (by
    // an earlier test): the new address counts once it is asked again.
    bool taken = false;
    for (int i = 0; i < 20 && !taken; ++i) {
        auto ids = round(a, "first-" + std::to_string(i), "m1-" + std::to_string(i));
        taken = ids.size() == 2;
        if (!taken) std::this_thread::sleep_for(250ms);
    }
    EXPECT_TRUE(taken) << first.ip << " never counted as this computer's";

    // With the filter's list fresh, a second new address: its very first
    // datagram is taken.
    std::this_thread::sleep_for(1100ms);
    newOwnAddress second(2);
    ASSERT_TRUE(second.ok());
    udpSock b;
    ASSERT_EQ(b.bind(second.ip.c_str(), 0), 0);
    EXPECT_EQ(round(b, "second", "m2"), (std::vector<std::string>{"second", "m2"}));
}

// Switching off and on again in quick succession, from two requests at once:
// whichever comes last wins, and the port the old socket held is free by the
// time the new one binds it.
TEST(UdpHub, OffAndOnAtOnceNeverTripsOverTheOldSocket) {
    qx::udpHub hub;
    const uint16_t p = freePort();
    const std::string listening = "Lytter på 127.0.0.1:" + std::to_string(p);
    for (int i = 0; i < 200; ++i) {
        qx::configure(hub, true, "127.0.0.1", p);
        std::thread off([&] { qx::configure(hub, false, "127.0.0.1", p); });
        qx::configure(hub, true, "127.0.0.1", p);
        off.join();
        const std::string status = hub.status();
        ASSERT_TRUE(status == listening || status == "UDP er slået fra.") << "round " << i << ": " << status;
    }
}

TEST_F(UdpService, OverlappingConfigurationsLeaveOneListener) {
    std::vector<uint16_t> ports;
    for (int i = 0; i < 8; ++i) ports.push_back(freePort());
    std::vector<std::future<qxtest::Response>> posts;
    for (uint16_t p : ports)
        posts.push_back(std::async(std::launch::async, [this, p] {
            return config(json({{"enabled", true}, {"port", p}}).dump());
        }));
    for (auto& f : posts) EXPECT_EQ(f.get().status, 200);

    // Whichever configuration was newest holds the one socket; the others
    // closed theirs or never kept them.
    std::vector<uint16_t> held;
    for (uint16_t p : ports) {
        udpSock taker;
        if (taker.bind("127.0.0.1", p) != 0) held.push_back(p);
    }
    ASSERT_EQ(held.size(), 1u);
    const auto states = stateEvents(0);
    ASSERT_GE(states.size(), 1u);
    EXPECT_LE(states.size(), ports.size());
    const std::string listening = "Lytter på 127.0.0.1:" + std::to_string(held[0]);
    EXPECT_EQ(states.back()["text"], listening);
    // Posting the held settings again finds them running and changes nothing.
    const std::int64_t seq = hubSeq();
    json r = configOk({{"enabled", true}, {"port", held[0]}});
    EXPECT_EQ(r, json({{"ok", true}, {"status", listening}, {"seq", seq}}));
}

}  // namespace
