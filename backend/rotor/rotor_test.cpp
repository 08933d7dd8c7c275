// /api/rotor over real HTTP, with a real UDP socket on the loopback address
// standing in for PstRotator.
#include "rotor/rotor.h"
#include "tests/support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

using namespace qxtest;
using namespace std::chrono_literals;

namespace {

// PstRotator's side: a UDP socket bound on 127.0.0.1 or ::1.
class rotorPeer {
public:
    // port 0 picks a free one.
    explicit rotorPeer(const char* ip = "127.0.0.1", uint16_t port = 0) {
        // The colon picks the address family, both here and again in port(), which has to read the
        // address back in the same form.
        v6_ = std::strchr(ip, ':') != nullptr;
        fd_ = socket(v6_ ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
        // Large enough for either address form, and zeroed so that the IPv6 fields not set below,
        // such as the scope, stay 0.
        sockaddr_storage a{};
        socklen_t n = 0;
        if (v6_) {
            auto* s = reinterpret_cast<sockaddr_in6*>(&a);
            s->sin6_family = AF_INET6;
            s->sin6_port = htons(port);
            inet_pton(AF_INET6, ip, &s->sin6_addr);
            n = sizeof *s;
        } else {
            auto* s = reinterpret_cast<sockaddr_in*>(&a);
            s->sin_family = AF_INET;
            s->sin_port = htons(port);
            inet_pton(AF_INET, ip, &s->sin_addr);
            n = sizeof *s;
        }
        // A fixed port may be held for a moment by another test run.
        for (int i = 0; i < 50; i++) {
            // Up to 50 tries with 100 ms between them, so a port that stays taken holds the
            // constructor up for about 5 seconds.
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), n) == 0) {
                bound_ = true;
                break;
            }
            // Waiting helps only against a port in use; another error, such as no ::1 on this
            // machine, ends the loop at once.
            if (errno != EADDRINUSE) break;
            std::this_thread::sleep_for(100ms);
        }
        // A failed bind does not throw: a test has to assert bound() first and can print this text
        // as the reason.
        error_ = bound_ ? "" : std::strerror(errno);
    }
    ~rotorPeer() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The object owns the descriptor; a copy would close it a second time.
    rotorPeer(const rotorPeer&) = delete;
    rotorPeer& operator=(const rotorPeer&) = delete;

    bool bound() const { return bound_; }
    const std::string& error() const { return error_; }
    // Asks the kernel instead of keeping the constructor's argument, since with port 0 the number
    // exists only after bind.
    uint16_t port() const {
        sockaddr_storage a{};
        socklen_t n = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        return ntohs(v6_ ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                         : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    }
    // The next datagram, or nothing within the wait.
    std::optional<std::string> next(std::chrono::milliseconds wait = 3000ms) {
        pollfd p{fd_, POLLIN, 0};
        // A timeout (0) and a poll error (-1) both count as no datagram.
        if (poll(&p, 1, static_cast<int>(wait.count())) != 1) return std::nullopt;
        char buf[2048];
        // One recv takes exactly one datagram off the queue, so successive calls see them in the
        // order they arrived. An empty datagram gives an empty string, not nothing.
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n < 0) return std::nullopt;
        return std::string(buf, static_cast<size_t>(n));
    }

private:
    int fd_ = -1;
    bool v6_ = false;
    bool bound_ = false;
    std::string error_;
};

// What az=1 without an elevation produces. It has to differ from whatever the refused command
// under test would have sent, or expectNothingSent() could not tell them apart.
const std::string sentinel = "<PST><AZIMUTH>1.0</AZIMUTH></PST>";

class RotorRoute : public ::testing::Test {
protected:
    // GoogleTest builds the fixture anew for each test, so no datagram is left over from an
    // earlier one.
    Running svc = startService();
    rotorPeer peer;

    // The query goes into the URL as given, so special characters must already be percent-encoded.
    Response turn(const std::string& query, const Headers& h = guarded, const std::string& method = "POST") {
        return http(svc.port, method, "/api/rotor?" + query, h);
    }
    // Starts with "&" and is meant to follow another parameter. The host is fixed, so it fits only
    // a peer on 127.0.0.1.
    std::string to(const rotorPeer& p) { return "&host=127.0.0.1&port=" + std::to_string(p.port()); }
    // A command that must not have reached the peer: the next datagram there
    // is the one of a valid command sent after it.
    void expectNothingSent(const std::string& what) {
        // rotor() sends before the route replies, so a datagram from the refused command would
        // already be queued ahead of this one and next() would return it. This proves silence
        // without waiting for a timeout, and takes the sentinel off the queue again.
        auto r = turn("az=1" + to(peer));
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(peer.next(), sentinel) << what;
    }
};

TEST(RotorFormat, DatagramAddressAndNumbers) {
    EXPECT_EQ(qx::pstDatagram("123.4", ""), "<PST><AZIMUTH>123.4</AZIMUTH></PST>");
    EXPECT_EQ(qx::pstDatagram("0.0", "12.3"), "<PST><AZIMUTH>0.0</AZIMUTH><ELEVATION>12.3</ELEVATION></PST>");
    EXPECT_EQ(qx::rotorAddress("127.0.0.1", 12000), "127.0.0.1:12000");
    EXPECT_EQ(qx::rotorAddress("::1", 12000), "[::1]:12000");
    EXPECT_EQ(qx::rotorAddress("rotor.local", 1), "rotor.local:1");
    // 359.96 rounds up to 360.0 and is not wrapped to 0; 0.05 is stored slightly above itself and
    // so becomes 0.1.
    struct {
        double v;
        const char* text;
    } cases[] = {{123.45, "123.5"}, {12.34, "12.3"}, {0, "0.0"},        {-0.0, "0.0"},
                 {-0.04, "0.0"},    {360, "360.0"},  {359.96, "360.0"}, {0.05, "0.1"}};
    for (const auto& c : cases) EXPECT_EQ(qx::oneDecimal(c.v), c.text) << c.v;
    EXPECT_EQ(qx::readNumber("+12.5"), 12.5);
    EXPECT_EQ(qx::readNumber("1e2"), 100);
    // "+-1" must keep its plus, otherwise the rest would be read as -1. A lone "+" is kept too and
    // fails as a number, and from_chars skips no blanks, so " 12" fails as well.
    for (const char* bad : {"", "abc", "12x", " 12", "12 ", "+", "+-1", "1,5"})
        EXPECT_FALSE(qx::readNumber(bad).has_value()) << bad;
}

TEST_F(RotorRoute, AnglesReachTheRotorWithOneDecimal) {
    ASSERT_TRUE(peer.bound()) << peer.error();
    struct {
        const char* query;
        const char* datagram;
    } cases[] = {
        {"az=123.45&el=12.34", "<PST><AZIMUTH>123.5</AZIMUTH><ELEVATION>12.3</ELEVATION></PST>"},
        {"az=360", "<PST><AZIMUTH>360.0</AZIMUTH></PST>"},
        {"az=0", "<PST><AZIMUTH>0.0</AZIMUTH></PST>"},
        {"az=-0", "<PST><AZIMUTH>0.0</AZIMUTH></PST>"},
        {"az=216.9&el=34.8", "<PST><AZIMUTH>216.9</AZIMUTH><ELEVATION>34.8</ELEVATION></PST>"},
        // a Moon just below the horizon is sent as 0 elevation
        {"az=10&el=-3", "<PST><AZIMUTH>10.0</AZIMUTH><ELEVATION>0.0</ELEVATION></PST>"},
        {"az=10&el=-5", "<PST><AZIMUTH>10.0</AZIMUTH><ELEVATION>0.0</ELEVATION></PST>"},
        {"az=10&el=90", "<PST><AZIMUTH>10.0</AZIMUTH><ELEVATION>90.0</ELEVATION></PST>"},
        // an elevation out of range or unreadable is dropped without an error
        {"az=10&el=-6", "<PST><AZIMUTH>10.0</AZIMUTH></PST>"},
        {"az=10&el=-5.01", "<PST><AZIMUTH>10.0</AZIMUTH></PST>"},
        {"az=10&el=91", "<PST><AZIMUTH>10.0</AZIMUTH></PST>"},
        {"az=10&el=x", "<PST><AZIMUTH>10.0</AZIMUTH></PST>"},
        {"az=10&el=", "<PST><AZIMUTH>10.0</AZIMUTH></PST>"},
        {"az=10&el=nan", "<PST><AZIMUTH>10.0</AZIMUTH></PST>"},
    };
    // All cases share one peer; each must take its own datagram, or the next case would read the
    // wrong one.
    for (const auto& c : cases) {
        auto r = turn(std::string(c.query) + to(peer));
        EXPECT_EQ(r.status, 200) << c.query << ": " << r.body;
        EXPECT_EQ(r.header("content-type"), "application/json");
        EXPECT_EQ(r.body, "{\"ok\":true}\n");
        EXPECT_EQ(peer.next(), c.datagram) << c.query;
    }
}

TEST_F(RotorRoute, BadAzimuthIsRefusedAndNothingSent) {
    ASSERT_TRUE(peer.bound()) << peer.error();
    // "nan" and "inf" do parse as numbers and are stopped by the range check: it is written as a
    // negated "within 0 to 360", which a NaN cannot satisfy.
    for (const char* az : {"-0.1", "360.1", "abc", "", "nan", "inf", "12deg"}) {
        auto r = turn(std::string("az=") + az + "&el=10" + to(peer));
        EXPECT_EQ(r.status, 400) << az;
        EXPECT_EQ(r.body, "bad az\n") << az;
        EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
        expectNothingSent(az);
    }
    auto r = turn("el=10" + to(peer));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "bad az\n");
    expectNothingSent("no az");
}

TEST_F(RotorRoute, GetDoesNothingAndTheGuardRefuses) {
    ASSERT_TRUE(peer.bound()) << peer.error();
    // The handler returns before writing to the reply, which leaves status 200 and an empty body.
    auto g = turn("az=90" + to(peer), guarded, "GET");
    EXPECT_EQ(g.status, 200);
    EXPECT_EQ(g.body, "");
    expectNothingSent("GET");

    std::string port = std::to_string(svc.port);
    struct {
        const char* what;
        Headers h;
    } refused[] = {
        {"no guard header", {}},
        {"wrong guard value", {{"X-Varovo", "0"}}},
        {"foreign origin", {{"X-Varovo", "1"}, {"Origin", "http://example.invalid"}}},
        {"origin by host name", {{"X-Varovo", "1"}, {"Origin", "http://localhost:" + port}}},
    };
    for (const auto& c : refused) {
        auto r = turn("az=90" + to(peer), c.h);
        EXPECT_EQ(r.status, 403) << c.what;
        EXPECT_EQ(r.body, "forbidden\n") << c.what;
        expectNothingSent(c.what);
    }
    // The counterpart to the refusals: the service's own origin, given by address and port, gets
    // through.
    auto ok = turn("az=90" + to(peer), {{"X-Varovo", "1"}, {"Origin", "http://127.0.0.1:" + port}});
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(peer.next(), "<PST><AZIMUTH>90.0</AZIMUTH></PST>");
}

TEST_F(RotorRoute, EmptyHostMeansLoopback) {
    ASSERT_TRUE(peer.bound()) << peer.error();
    // Once with the host empty and once without the parameter; both must end at the default host
    // while the given port still counts.
    auto r = turn("az=45&host=&port=" + std::to_string(peer.port()));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(peer.next(), "<PST><AZIMUTH>45.0</AZIMUTH></PST>");
    r = turn("az=46&port=" + std::to_string(peer.port()));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(peer.next(), "<PST><AZIMUTH>46.0</AZIMUTH></PST>");
}

TEST_F(RotorRoute, PortOutOfRangeOrUnreadableMeans12000) {
    // The fixture's peer has a random port, so the default port needs a peer of its own.
    rotorPeer pst("127.0.0.1", 12000);
    ASSERT_TRUE(pst.bound()) << "127.0.0.1:12000: " << pst.error();
    // 70000 reads as an integer but exceeds 65535; a plain cast to 16 bits would have turned it
    // into 4464. "1.5" fails because readInt() must consume the whole text.
    for (const char* port : {"", "&port=", "&port=0", "&port=70000", "&port=abc", "&port=-1", "&port=1.5"}) {
        auto r = turn(std::string("az=7&host=127.0.0.1") + port);
        EXPECT_EQ(r.status, 200) << port << ": " << r.body;
        EXPECT_EQ(pst.next(), "<PST><AZIMUTH>7.0</AZIMUTH></PST>") << port;
    }
}

TEST_F(RotorRoute, IPv6LoopbackLiteral) {
    rotorPeer v6("::1");
    ASSERT_TRUE(v6.bound()) << "::1: " << v6.error();
    // The host is "::1" percent-encoded; to() would have named the IPv4 address.
    auto r = turn("az=180&el=5&host=%3A%3A1&port=" + std::to_string(v6.port()));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(v6.next(), "<PST><AZIMUTH>180.0</AZIMUTH><ELEVATION>5.0</ELEVATION></PST>");
}

TEST_F(RotorRoute, UnresolvableHostAnswers502WithTheResolversText) {
    // A label longer than 63 characters cannot be put into a DNS query, so
    // the lookup fails inside the resolver library without a packet leaving
    // the machine; the name is under the reserved .invalid domain besides.
    std::string host = std::string(70, 'a') + ".invalid";
    auto t0 = std::chrono::steady_clock::now();
    auto r = turn("az=10&host=" + host + "&port=12000");
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
    // The first part comes from rotor(), the second from the lookup. The reason that follows is
    // the resolver's own wording and is not compared.
    EXPECT_NE(r.body.find("dial udp " + host + ":12000: lookup " + host + ": "), std::string::npos) << r.body;
    EXPECT_EQ(r.body.back(), '\n');
    // Only a hang would come near this; the lookup itself is bounded at 2 s.
    EXPECT_LT(took, 10s);
}

}  // namespace
