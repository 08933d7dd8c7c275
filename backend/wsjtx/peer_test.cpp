// The page's end-to-end tests stand in for WSJT-X with a node module; it must
// write the same datagrams as the backend's own builder (and expect the same
// Reply and Highlight Callsign bytes), and they must reach the hub through
// real UDP.
#include "tests/support.h"
#include "wsjtx/decoder.h"
#include "wsjtx/tests/datagram.h"
#include "wsjtx/tests/udp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

namespace {

using nlohmann::json;
namespace wt = qx::wsjtxtest;

// Cuts __FILE__ just before its last "backend/wsjtx/", so "/src/backend/wsjtx/peer_test.cpp" gives
// "/src/". A build that passes relative paths gives a relative root, and the tests must then run
// from that directory.
std::string sourceRoot() {
    std::string f = __FILE__;
    return f.substr(0, f.rfind("backend/wsjtx/"));
}

const std::string peer = sourceRoot() + "page/test/e2e/wsjtx-peer.mjs";

// Output of a command, or nothing when it failed.
std::optional<std::string> run(const std::string& cmd) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return std::nullopt;
    std::string out;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // A non-zero exit status drops whatever was read, so a command that printed something and then
    // failed counts as no output at all.
    if (pclose(p) != 0) return std::nullopt;
    return out;
}

bool haveNode() { return run("node --version 2>/dev/null").has_value(); }

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The bytes are read as unsigned char because a plain char may be signed, and 0xAD shifted
    // right would then give a negative index. Here it gives "ad".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Keyed by the names the peer prints in its hex mode; each datagram converts to its byte string.
// The map is built once, on first use.
const std::map<std::string, std::string>& backendDatagrams() {
    static const std::map<std::string, std::string> all = {
        {"heartbeat", wt::build(wt::heartbeatMsg{})},
        {"status", wt::build(wt::statusMsg{})},
        {"logged", wt::build(wt::loggedMsg{})},
        {"close", wt::closeMsg()},
        {"adif", wt::adifMsg(wt::sampleAdif)},
        {"decode", wt::build(wt::decodeMsg{})},
        {"reply", wt::reply(wt::decodeMsg{})},
        {"highlight", wt::highlight("WSJT-X", "K2UYH", wt::colour{0xC0, 0x20, 0x20}, wt::colour{0xFF, 0xFF, 0xFF})},
        {"clear", wt::highlight("WSJT-X", "K2UYH", std::nullopt, std::nullopt)},
    };
    return all;
}

TEST(WsjtxPeer, WritesTheBackendBuildersBytes) {
    if (!haveNode()) GTEST_SKIP() << "node is not on PATH";
    auto out = run("node '" + peer + "' hex");
    ASSERT_TRUE(out);
    std::istringstream in(*out);
    std::map<std::string, std::string> got;
    std::string name, bytes;
    while (in >> name >> bytes) got[name] = bytes;
    // The sizes are compared first to catch a name only the peer knows. A name the peer lacks
    // becomes an empty string through got[n] below and fails the comparison.
    ASSERT_EQ(got.size(), backendDatagrams().size());
    for (const auto& [n, d] : backendDatagrams()) EXPECT_EQ(got[n], hex(d)) << n;
}

TEST(WsjtxPeer, DatagramsReachTheHub) {
    if (!haveNode()) GTEST_SKIP() << "node is not on PATH";
    auto svc = qxtest::startService();
    const uint16_t udpPort = wt::freePort();
    auto cfg = qxtest::http(svc.port, "POST", "/api/udp/config", qxtest::guarded,
                            json({{"enabled", true}, {"port", udpPort}}).dump());
    ASSERT_EQ(json::parse(cfg.body)["status"], "Lytter på 127.0.0.1:" + std::to_string(udpPort));
    // Taken before the peer sends, so the first datagram must get seq + 1.
    const std::int64_t seq = json::parse(cfg.body)["seq"];

    auto out = run("node '" + peer + "' send " + std::to_string(udpPort));
    ASSERT_TRUE(out);
    std::string from = *out;
    while (!from.empty() && (from.back() == '\n' || from.back() == '\r')) from.pop_back();

    std::vector<json> events;
    // One poll may return only some of the six events, so each round asks from the last one
    // collected. The limit of 50 rounds ends the loop when a datagram is lost.
    for (int i = 0; i < 50 && events.size() < 6; ++i) {
        const std::int64_t since = seq + static_cast<std::int64_t>(events.size());
        auto r = json::parse(
            qxtest::http(svc.port, "GET", "/api/udp/events?since=" + std::to_string(since), qxtest::guarded).body);
        for (auto& e : r["events"]) events.push_back(e);
    }
    ASSERT_EQ(events.size(), 6u);
    const char* order[] = {"heartbeat", "status", "logged", "close", "adif", "decode"};
    for (std::size_t i = 0; i < 6; ++i) {
        // The expected event is the backend's own parse of its own datagram, plus the sender and
        // the sequence number that the hub adds.
        json want = qx::parseWsjt(backendDatagrams().at(order[i])).value();
        want["from"] = from;
        want["seq"] = seq + 1 + static_cast<std::int64_t>(i);
        EXPECT_EQ(events[i], want);
    }
}

}  // namespace
