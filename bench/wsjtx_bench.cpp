// WSJT-X bridge figures:
//  1. latency from a datagram leaving a UDP socket to its event arriving at a
//     long poll that is already waiting (the real service over real HTTP),
//     median and worst of 1,000, in several runs;
//  2. decode throughput of parseWsjt on a mix of datagrams like a station's.
// Prints figures; never fails on a number.
#include "http/service.h"
#include "wsjtx/decoder.h"
#include "wsjtx/tests/datagram.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using steady = std::chrono::steady_clock;
using nlohmann::json;
namespace wt = qx::wsjtxtest;

// Port 0 is meant for bind, where it lets the kernel choose a free port.
sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// One keep-alive HTTP/1.1 connection, just enough for these two routes.
class httpConn {
public:
    explicit httpConn(uint16_t port) : port_(port), fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a = loopback(port);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
        int one = 1;
        // Requests are small and each waits for its reply, so Nagle's algorithm could otherwise
        // hold back bytes and add its delay to the measured time.
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~httpConn() { ::close(fd_); }

    // Content-Length is sent even for an empty body. The loop is there because the kernel may
    // accept only part of the request at a time, and MSG_NOSIGNAL turns a closed peer into an
    // exception here instead of a SIGPIPE that ends the program.
    void send(const std::string& method, const std::string& target, const std::string& body = "") {
        std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                          "\r\nX-Varovo: 1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        for (std::size_t off = 0; off < req.size();) {
            ssize_t n = ::send(fd_, req.data() + off, req.size() - off, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("send");
            off += static_cast<std::size_t>(n);
        }
    }
    // The body of the next reply.
    std::string read() {
        // buf_ may already hold part of the reply, or all of it, from an earlier recv, so the
        // socket is read only while the blank line that ends the head is missing.
        std::size_t end;
        while ((end = buf_.find("\r\n\r\n")) == std::string::npos) fill();
        std::string head = buf_.substr(0, end);
        // Header names are case-insensitive, so the head is lowered before the search. The 15
        // skipped below is the length of "content-length:", and stoul passes over the space after
        // it. Without the header the body is taken as empty.
        for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto cl = head.find("content-length:");
        const std::size_t len = cl == std::string::npos ? 0 : std::stoul(head.substr(cl + 15));
        buf_.erase(0, end + 4);
        while (buf_.size() < len) fill();
        std::string body = buf_.substr(0, len);
        // Only this reply's bytes are removed; anything received beyond them stays in buf_ for the
        // next call.
        buf_.erase(0, len);
        return body;
    }

private:
    // Blocks until at least one byte arrives. A closed connection gives 0 and throws, so the loops
    // in read() cannot spin on a dead peer.
    void fill() {
        char tmp[65536];
        ssize_t n = recv(fd_, tmp, sizeof tmp, 0);
        if (n <= 0) throw std::runtime_error("recv");
        buf_.append(tmp, static_cast<std::size_t>(n));
    }
    uint16_t port_;
    int fd_;
    std::string buf_;
};

// Binding to port 0 makes the kernel pick a port, and getsockname writes it back into a. The
// socket is closed before returning so that the service can bind that port itself.
uint16_t freeUdpPort() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

// An even count gives the mean of the two middle values: for 1,000 samples v[499] and v[500], for
// 3 runs simply v[1]. It needs at least one value.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Starts the service in this process on a folder named after the process id, turns its UDP
// listener on over HTTP, then sends one datagram per waiting poll. Any failure throws and ends up
// in main.
void latency(int runs, int count) {
    const auto dir = std::filesystem::temp_directory_path() / ("qx-wsjtx-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    qx::serviceOptions opt;
    opt.dir = dir.string();
    opt.port = 0;
    auto svc = qx::bindService(opt);
    if (!svc) throw std::runtime_error("cannot bind the service");
    svc->start();
    const uint16_t httpPort = svc->info().port;
    const uint16_t udpPort = freeUdpPort();

    httpConn conn(httpPort);
    conn.send("POST", "/api/udp/config", json({{"enabled", true}, {"port", udpPort}}).dump());
    json cfg = json::parse(conn.read());
    std::printf("listener: %s\n", cfg["status"].get<std::string>().c_str());
    // The first poll continues from the seq in the configuration reply, and each later one from
    // the seq of the reply before it.
    std::int64_t seq = cfg["seq"];

    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in to = loopback(udpPort);
    // Built once, so that encoding the message is never part of a sample.
    const std::string datagram = wt::build(wt::statusMsg{});

    std::printf("latency, datagram sent -> event at a waiting long poll (%d per run):\n", count);
    std::vector<double> medians, worsts;
    for (int run = 0; run < runs; ++run) {
        std::vector<double> us;
        us.reserve(static_cast<std::size_t>(count));
        for (int i = -20; i < count; ++i) {  // the first 20 warm up
            conn.send("GET", "/api/udp/events?since=" + std::to_string(seq));
            // Long enough for the poll to be parked on the hub's condition.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // The clock starts after the poll is sent and the pause is over, so neither counts. It
            // stops once the reply is parsed, so the figure includes the HTTP reply and its JSON
            // parsing.
            const auto t0 = steady::now();
            sendto(udp, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            json r = json::parse(conn.read());
            const auto t1 = steady::now();
            // A poll that ends with no events would otherwise be recorded as a latency sample.
            if (r["events"].is_null()) throw std::runtime_error("poll ended without the event");
            // Updated in the warm-up rounds too, since the next poll must not ask again for the
            // event just received.
            seq = r["seq"];
            if (i >= 0) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        }
        const double med = median(us);
        const double worst = *std::max_element(us.begin(), us.end());
        medians.push_back(med);
        worsts.push_back(worst);
        std::printf("  run %d: median %.1f us, worst %.1f us\n", run + 1, med, worst);
    }
    std::printf("  median of run medians: %.1f us (%.3f ms); worst of all: %.1f us\n", median(medians),
                median(medians) / 1000, *std::max_element(worsts.begin(), worsts.end()));
    ::close(udp);
    // The service is stopped before the folder it was given is deleted.
    svc->stop();
    std::filesystem::remove_all(dir);
}

// A station's traffic: mostly Decode messages (dropped after the header) and
// Status updates, a Heartbeat every 15 s, now and then a logged QSO.
std::vector<std::string> stationMix(std::size_t n) {
    // The fixed seed yields the same mix each time, so figures from separate runs of the program
    // are comparable.
    std::mt19937 rng(47832);
    const char* calls[] = {"DL7ACA", "OK1DFC", "SM2CEW", "VK7MO", "K2UYH", "JA6AHB", "PA3CSG", "G4CCH"};
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string call = calls[rng() % std::size(calls)];
        const unsigned pick = rng() % 100;
        // pick runs from 0 to 99, so the bounds are running totals: 50% Decode, 35% Status, 10%
        // Heartbeat, 3% logged QSO and the last 2% ADIF.
        if (pick < 50) {
            out.push_back(wt::datagram(2)
                              .boolean(true)
                              .u32(45296789)
                              .i32(-20 - static_cast<int>(rng() % 10))
                              .raw(std::string(8, '\0'))
                              .u32(1000 + rng() % 500)
                              .utf8(":")
                              .utf8("OZ1ABC " + call + " JO62")
                              .boolean(false)
                              .boolean(false));
        } else if (pick < 85) {
            wt::statusMsg s;
            s.dxcall = call;
            s.transmitting = rng() % 2;
            out.push_back(wt::build(s));
        } else if (pick < 95) {
            out.push_back(wt::build(wt::heartbeatMsg{}));
        } else if (pick < 98) {
            wt::loggedMsg m;
            m.call = call;
            out.push_back(wt::build(m));
        } else {
            out.push_back(wt::adifMsg(wt::sampleAdif));
        }
    }
    return out;
}

// The mix is built before any timing. Each run parses it 20 times, 200,000 datagrams in all, so a
// run of 0.1 s would print 2.00 M datagrams/s, or 500 ns per datagram.
void throughput(int runs) {
    const auto mix = stationMix(10000);
    std::size_t bytes = 0;
    for (const auto& d : mix) bytes += d.size();
    std::printf("decode throughput, parseWsjt on a station mix (%zu datagrams, %.0f bytes average):\n", mix.size(),
                static_cast<double>(bytes) / static_cast<double>(mix.size()));
    std::vector<double> rates;
    std::size_t events = 0;
    for (int run = 0; run < runs; ++run) {
        const int rounds = 20;
        // Counting the events makes use of the parser's results, so the work cannot be optimized
        // away. The count restarts with each run, so the check at the end looks at the last one.
        events = 0;
        const auto t0 = steady::now();
        for (int r = 0; r < rounds; ++r)
            for (const auto& d : mix)
                if (auto ev = qx::parseWsjt(std::string_view(d))) events += ev->size();
        const double s = std::chrono::duration<double>(steady::now() - t0).count();
        const double rate = static_cast<double>(mix.size()) * rounds / s;
        rates.push_back(rate);
        std::printf("  run %d: %.2f M datagrams/s, %.0f MB/s\n", run + 1, rate / 1e6,
                    static_cast<double>(bytes) * rounds / s / 1e6);
    }
    const double med = median(rates);
    std::printf("  median: %.2f M datagrams/s (%.0f ns per datagram)\n", med / 1e6, 1e9 / med);
    if (events == 0) std::printf("(no events)\n");
}

}  // namespace

// The optional argument sets the number of latency runs; throughput always does 5. An exception
// from the latency part skips throughput, and the exit code is then 1.
int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    try {
        latency(runs, 1000);
        throughput(5);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "wsjtx_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
