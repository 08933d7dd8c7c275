#include "wsjtx/hub.h"

#include "platform/platform.h"
#include "wsjtx/ownaddr.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <utility>
#include <vector>

namespace qx {

namespace asio = boost::asio;
using udp = asio::ip::udp;

// One listening socket. Its reading task runs the socket's own io_context on
// a thread of its own, so stopping that context ends the task wherever it is.
struct udpConn {
    asio::io_context io;
    udp::socket sock{io};
    std::thread reader;
};

namespace {

constexpr std::size_t receiveBuffer = 65536;
// Programs whose decode senders are kept; more ids than this (another
// program on the network trying names) start the table afresh.
constexpr std::size_t decodeSendersMax = 16;
constexpr auto sendWait = std::chrono::seconds(2);

bool typeIs(const sharedEvent& e, std::string_view type) {
    const auto it = e->find("type");
    return it != e->end() && it->is_string() && it->get_ref<const std::string&>() == type;
}
bool isDecode(const sharedEvent& e) { return typeIs(e, "decode"); }
bool isQso(const sharedEvent& e) { return typeIs(e, "logged") || typeIs(e, "adif"); }

Event stateEvent(bool ok, const std::string& text) { return {{"type", "state"}, {"ok", ok}, {"text", text}}; }

// A listener taken out of the hub: its task is told to stop while the hub is
// locked, and here (unlocked) we wait for it and close the socket, so the
// port is free again before anyone binds it anew.
void retire(const std::shared_ptr<udpConn>& c) {
    if (!c) return;
    if (c->reader.joinable()) c->reader.join();
    boost::system::error_code ec;
    c->sock.close(ec);
}

// True for loopback and for the addresses of this computer's own interfaces.
bool ownAddress(const asio::ip::address& a) {
    if (a.is_loopback()) return true;
    if (!a.is_v4()) return false;
    static ownAddressCache own(platform::ownAddresses);
    return own.contains(a.to_string());
}

}  // namespace

// A datagram refused from the network is counted; the page hears of it as a
// "refused" event with the count and the sender, at most once per
// `refusedEvery` from one sender, so a stream of them never floods the
// queue. True when an event was queued.
bool noteRefused(udpHub& h, std::uint64_t gen, const std::string& addr) {
    const auto now = std::chrono::steady_clock::now();
    lock lk(h.mu);
    if (h.gen != gen) return false;
    ++h.refused;
    if (addr == h.refusedAddr && now - h.refusedTold < udpHub::refusedEvery) return false;
    h.refusedAddr = addr;
    h.refusedTold = now;
    h.pushLocked({{"type", "refused"}, {"from", addr}, {"count", h.refused}});
    return true;
}

void readLoop(udpHub& h, udpConn& c, std::uint64_t gen) {
    // The one buffer of this socket's life. A datagram is decoded straight
    // from it: the decoder copies what it keeps, and nothing else reads the
    // buffer until the next receive.
    std::vector<std::uint8_t> buf(receiveBuffer);
    udp::endpoint from;
    std::function<void()> next = [&] {
        c.sock.async_receive_from(asio::buffer(buf), from, [&](const boost::system::error_code& ec, std::size_t n) {
            if (ec) return;  // closed, or failed: the task ends, the socket stays for configure
            bool lan = false;
            {
                lock lk(h.mu);
                if (h.gen != gen) return;
                lan = h.lan;
            }
            // A socket that listens on every interface (a multicast group)
            // also takes unicast datagrams from the network: without the
            // operator's consent, a "Logged ADIF" from another computer must
            // not reach the log.
            if (!lan && !ownAddress(from.address())) {
                if (noteRefused(h, gen, from.address().to_string())) h.wakes_.wakeAll();
                next();
                return;
            }
            if (auto ev = parseWsjt(std::span<const std::uint8_t>(buf.data(), n))) {
                const std::string addr = from.address().to_string();
                (*ev)["from"] = addr + ":" + std::to_string(from.port());
                {
                    lock lk(h.mu);
                    if (h.gen != gen) return;
                    if ((*ev)["type"] == "decode") {
                        const std::string& id = (*ev)["id"].get_ref<const std::string&>();
                        if (h.decodeFrom.size() >= decodeSendersMax && !h.decodeFrom.contains(id)) h.decodeFrom.clear();
                        h.decodeFrom[id] = {addr, from.port()};
                    }
                    h.pushLocked(std::move(*ev));
                }
                h.wakes_.wakeAll();
            }
            next();
        });
    };
    next();
    c.io.run();
}

namespace {

// Opens the listening socket for `host`; on failure fills `err` with the text
// the status shows.
bool openListener(udpConn& c, const std::string& host, int port, std::string& err) {
    boost::system::error_code ec;
    asio::ip::address addr = asio::ip::make_address(host, ec);
    if (ec) {
        // The socket is IPv4, so only IPv4 answers are of use. No
        // address_configured flag: a PC without a network must still find
        // its own names.
        udp::resolver resolver(c.io);
        auto found = resolver.resolve(udp::v4(), host, std::to_string(port), udp::resolver::numeric_service, ec);
        if (ec || found.empty()) {
            err = "ugyldig IP-adresse";
            return false;
        }
        addr = found.begin()->endpoint().address();
    }
    const auto fail = [&] {
        err = ec.message();
        boost::system::error_code ignored;
        c.sock.close(ignored);
        return false;
    };
    c.sock.open(udp::v4(), ec);
    if (ec) return fail();
    const auto p = static_cast<unsigned short>(port);
    if (addr.is_v4() && addr.to_v4().is_multicast()) {
        // Several programs on this machine may listen to the same group.
        c.sock.set_option(udp::socket::reuse_address(true), ec);
        if (ec) return fail();
        c.sock.bind(udp::endpoint(asio::ip::address_v4::any(), p), ec);
        if (ec) return fail();
        c.sock.set_option(asio::ip::multicast::join_group(addr.to_v4()), ec);
        if (ec) return fail();
    } else {
        c.sock.bind(udp::endpoint(addr, p), ec);
        if (ec) return fail();
    }
    return true;
}

}  // namespace

void udpHub::pushLocked(Event ev) {
    ev["seq"] = ++seq;
    events.push_back(std::make_shared<const Event>(std::move(ev)));
    while (events.size() > udpQueueMax) {
        // The event just queued stays, whatever it is: the page has not
        // seen it yet. Of the others, the oldest decode goes first, then
        // the oldest event that is no QSO, and a QSO only when the queue
        // holds nothing else.
        const auto older = std::prev(events.end());
        auto drop = std::find_if(events.begin(), older, isDecode);
        if (drop == older) drop = std::find_if_not(events.begin(), older, isQso);
        if (drop == older) drop = events.begin();
        events.erase(drop);
    }
}

udpHub::~udpHub() { closeHub(*this); }

udpConfigResult udpHub::apply(bool on, const std::string& newHost, int newPort, bool newLan) {
    {
        lock lk(mu);
        // Who may send is read per datagram: switching it needs no new socket.
        // The count of refused datagrams starts again with the new rule.
        if (lan != newLan) {
            refused = 0;
            refusedAddr.clear();
        }
        lan = newLan;
        const bool unchanged = enabled == on && host == newHost && port == newPort;
        if (unchanged && (conn || !on)) return {status_, seq};
    }
    configure(*this, on, newHost, newPort);
    lock lk(mu);
    return {status_, seq};
}

std::optional<udpEvents> udpHub::eventsSince(std::int64_t since, bool orNothing) {
    lock lk(mu);
    if (!orNothing && seq <= since) return std::nullopt;
    std::int64_t threshold = seq < since ? 0 : since;
    if (threshold < 0) threshold = 0;
    // Queued events carry rising numbers ending at seq; decodes dropped from
    // a full queue leave gaps.
    const auto first = std::partition_point(events.begin(), events.end(), [threshold](const sharedEvent& e) {
        return (*e)["seq"].get<std::int64_t>() <= threshold;
    });
    return udpEvents{seq, {first, events.end()}};
}

std::string udpHub::status() {
    lock lk(mu);
    return status_;
}

void closeHub(udpHub& h) {
    std::shared_ptr<udpConn> old;
    {
        lock lk(h.mu);
        old = std::move(h.conn);
        if (old) old->io.stop();
        ++h.gen;
    }
    retire(old);
}

void push(udpHub& h, Event ev) {
    {
        lock lk(h.mu);
        h.pushLocked(std::move(ev));
    }
    h.wakes_.wakeAll();
}

std::string sendToDecoder(udpHub& h, const std::string& id, const std::vector<std::string>& datagrams) {
    std::shared_ptr<udpConn> conn;
    std::pair<std::string, unsigned short> to;
    bool lan = false;
    {
        lock lk(h.mu);
        const auto it = h.decodeFrom.find(id);
        if (!h.conn || it == h.decodeFrom.end())
            return "Ingen afkodninger fra " + (id.empty() ? "WSJT-X" : id) + " endnu.";
        conn = h.conn;
        to = it->second;
        lan = h.lan;
    }
    boost::system::error_code ec;
    const auto addr = asio::ip::make_address(to.first, ec);
    if (ec) return "Ugyldig afsender.";
    // The sender was allowed when its decodes came; the operator may have
    // said no to the network since.
    if (!lan && !ownAddress(addr)) return "Afsenderen er på netværket, og afsendere på netværket er ikke tilladt.";
    const udp::endpoint dest(addr, to.second);

    // Sent on the socket's own thread: its reading task uses it meanwhile.
    // The handler holds no owner of the listener (it lives in the
    // listener's own context): it runs only while the reading task does.
    auto done = std::make_shared<std::promise<std::string>>();
    auto result = done->get_future();
    udpConn* c = conn.get();
    asio::post(c->io, [c, dest, datagrams, done] {
        boost::system::error_code sendErr;
        for (const auto& d : datagrams) {
            c->sock.send_to(asio::buffer(d), dest, 0, sendErr);
            if (sendErr) break;
        }
        done->set_value(sendErr ? sendErr.message() : std::string());
    });
    try {
        if (result.wait_for(sendWait) != std::future_status::ready) return "UDP svarer ikke.";
        return result.get();
    } catch (const std::future_error&) {
        return "UDP er lukket.";  // the listener closed before sending
    }
}

void configure(udpHub& h, bool enabled, const std::string& host, int port) {
    std::shared_ptr<udpConn> old;
    std::uint64_t gen = 0;
    {
        lock lk(h.mu);
        old = std::move(h.conn);
        if (old) {
            old->io.stop();
            ++h.closing;
        }
        gen = ++h.gen;
        h.decodeFrom.clear();  // they sent to the old listener
        h.enabled = enabled;
        h.host = host;
        h.port = port;
        h.lastErr.clear();
        if (!enabled) {
            h.status_ = "UDP er slået fra.";
            h.pushLocked(stateEvent(false, h.status_));
        }
    }
    if (!enabled) {
        h.cond.notify_all();
        h.wakes_.wakeAll();
    }
    if (old) {
        retire(old);
        {
            lock lk(h.mu);
            --h.closing;
        }
        h.cond.notify_all();
    }
    if (!enabled) return;

    {
        // Another configuration may still be closing the socket it took out
        // (the one that held this port, perhaps); bind only after that.
        lock lk(h.mu);
        while (h.closing != 0 && h.gen == gen) h.cond.wait(lk);
        if (h.gen != gen) return;  // overtaken before opening anything
    }

    auto c = std::make_shared<udpConn>();
    std::string err;
    const bool ok = openListener(*c, host, port, err);
    {
        lock lk(h.mu);
        if (h.gen != gen) {
            // A newer configuration started meanwhile; it owns the status.
            lk.unlock();
            boost::system::error_code ignored;
            c->sock.close(ignored);
            return;
        }
        if (ok) {
            h.conn = c;
            h.status_ = "Lytter på " + host + ":" + std::to_string(port);
            // Started while the hub is locked: whoever takes the socket out
            // of the hub next finds a task it can wait for.
            c->reader = std::thread(readLoop, std::ref(h), std::ref(*c), gen);
        } else {
            h.status_ = "Kan ikke lytte på " + host + ":" + std::to_string(port) + " (" + err +
                        "). Bruger et andet program porten, fx GridTracker eller JTAlert?";
            h.lastErr = h.status_;
        }
        // Queued in the same hold as the status, so the "state" event always
        // comes before the first datagram of the new socket.
        h.pushLocked(stateEvent(ok, h.status_));
    }
    h.wakes_.wakeAll();
}

}  // namespace qx
