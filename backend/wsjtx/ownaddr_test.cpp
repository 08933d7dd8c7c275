// The LAN filter's list of own addresses: how often the system is asked,
// on a clock the test moves.
#include "wsjtx/ownaddr.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using clk = qx::ownAddressCache::clock;

struct Scripted {
    std::vector<std::string> addresses{"192.0.2.7"};
    int asked = 0;
    clk::time_point now{};
    qx::ownAddressCache cache{[this] {
                                  ++asked;
                                  return addresses;
                              },
                              [this] { return now; }};
};

TEST(OwnAddressCache, AsksTheSystemOnlyWhenTheListAgedOrASenderIsUnknown) {
    Scripted s;
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(s.cache.contains("192.0.2.7"));
    EXPECT_EQ(s.asked, 1) << "own senders: one query";

    // A flood from another computer: one query per second of it, not one per
    // datagram.
    for (int ms = 0; ms < 3000; ms += 1) {
        s.now = clk::time_point{} + std::chrono::milliseconds(ms);
        ASSERT_FALSE(s.cache.contains("198.51.100.9"));
    }
    EXPECT_LE(s.asked, 1 + 3 + 1) << "a miss per second plus the list's aging";
    EXPECT_GE(s.asked, 3);

    // Past its age the list is asked for again, even for a known sender.
    int before = s.asked;
    s.now += qx::ownAddressCache::maxAge;
    EXPECT_TRUE(s.cache.contains("192.0.2.7"));
    EXPECT_EQ(s.asked, before + 1);
}

TEST(OwnAddressCache, ANewAddressCountsAtItsFirstDatagram) {
    Scripted s;
    ASSERT_TRUE(s.cache.contains("192.0.2.7"));
    s.now += 10ms;
    s.addresses.push_back("192.0.2.8");  // a new lease, the list a moment old
    EXPECT_TRUE(s.cache.contains("192.0.2.8"));
    EXPECT_EQ(s.asked, 2);

    // Right after a query for an unknown sender, the next new address waits
    // for the next second's query.
    s.addresses.push_back("192.0.2.9");
    s.now += 10ms;
    EXPECT_FALSE(s.cache.contains("192.0.2.9"));
    s.now += qx::ownAddressCache::missInterval;
    EXPECT_TRUE(s.cache.contains("192.0.2.9"));

    // An address given up is no longer own once the list is asked again.
    s.addresses = {"192.0.2.9"};
    s.now += qx::ownAddressCache::maxAge;
    EXPECT_FALSE(s.cache.contains("192.0.2.7"));
}

}  // namespace
