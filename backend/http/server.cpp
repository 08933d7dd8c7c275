// The HTTP/1.1 server: one thread per connection, synchronous Beast, keep-alive
// as a loop over the request parser. Beast lives in this file only.
// Connection threads belong to the service's thread group and are joined by
// its orderly end.
#include "http/routes.h"
#include "http/service.h"
#include "platform/threads.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <system_error>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

namespace qx {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// What connection threads share with the service; they keep it alive after
// the service object itself is gone.
struct shared {
    serviceInfo info;
    Router router;
    std::unique_ptr<serviceState> state;
    std::function<bool(std::function<void()>)> startThread;
    threadGroup threads;
    // The sockets of the connections being served, so that the end can wake
    // a thread blocked on one; after the end, none is taken.
    std::mutex connMu;
    std::set<tcp::socket*> conns;
    bool ending = false;
};

struct watchHolder : clientWatch {
    std::unique_ptr<platform::socketWatch> w;
};

constexpr std::size_t readReserve = 64 * 1024;

void sendReply(tcp::socket& sock, unsigned version, const std::string& method, Reply& rep, bool close,
               beast::error_code& ec) {
    http::response<http::string_body> res{static_cast<http::status>(rep.status), version};
    for (auto& [k, v] : rep.headers)
        if (!beast::iequals(k, "Content-Length")) res.set(k, v);
    res.body() = std::move(rep.body);
    res.keep_alive(!close);
    res.prepare_payload();
    if (method == "HEAD") {
        http::response_serializer<http::string_body> sr{res};
        http::write_header(sock, sr, ec);
        return;
    }
    http::write(sock, res, ec);
}

// The client is still sending a body we refused; reading it to the end lets
// the client see our reply instead of a reset.
void drain(tcp::socket& sock) {
    platform::drainSocket(static_cast<long long>(sock.native_handle()), std::size_t(256) << 20, 2000);
}

void serveRequests(const std::shared_ptr<shared>& sh, tcp::socket& sock) {
    beast::error_code ec;
    sock.set_option(tcp::no_delay(true), ec);
    beast::flat_buffer buf;
    buf.reserve(readReserve);
    for (;;) {
        http::request_parser<http::empty_body> hp;
        hp.header_limit(64 * 1024);
        hp.body_limit(std::numeric_limits<std::uint64_t>::max());
        http::read_header(sock, buf, hp, ec);
        if (ec) break;

        auto& hdr = hp.get();
        Request req;
        req.method = std::string(hdr.method_string());
        req.target = std::string(hdr.target());
        req.path = req.target.substr(0, req.target.find('?'));
        for (auto& f : hdr) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        unsigned version = hdr.version();
        bool close = !hdr.keep_alive();
        bool mustDrain = false;
        Reply rep;

        const Router::Route* route = sh->router.find(req.path);
        if (!hostAllowed(sh->info, req.header("Host")) || !route) {
            textError(rep, route ? "forbidden" : "404 page not found", route ? 403 : 404);
            // The body, if any, is not read: end the connection after the reply.
            if (hp.content_length().value_or(0) > 0 || hp.chunked()) close = mustDrain = true;
        } else {
            auto length = hp.content_length();
            if (length && *length > route->bodyLimit) {
                req.bodyTooLong = true;
            } else if (!hp.is_done()) {
                auto expect = req.header("Expect");
                if (expect && beast::iequals(*expect, "100-continue")) {
                    http::response<http::empty_body> cont{http::status::continue_, version};
                    http::write(sock, cont, ec);
                    if (ec) break;
                }
                http::request_parser<http::string_body> bp{std::move(hp)};
                bp.body_limit(route->bodyLimit);
                http::read(sock, buf, bp, ec);
                if (ec == http::error::body_limit) {
                    req.bodyTooLong = true;
                    ec = {};
                } else if (ec) {
                    break;
                } else {
                    req.body = std::move(bp.get().body());
                }
            }
            if (req.bodyTooLong) close = mustDrain = true;
            long long handle = static_cast<long long>(sock.native_handle());
            req.watchClient = [handle](std::function<void()> onGone) -> std::unique_ptr<clientWatch> {
                auto h = std::make_unique<watchHolder>();
                h->w = platform::watchSocket(handle, std::move(onGone));
                return h;
            };
            try {
                route->handler(req, rep);
            } catch (const std::exception& e) {
                // A handler that could not finish (no thread for a watcher or
                // a player, no memory) fails this request, not the service.
                rep = Reply{};
                textError(rep, e.what(), 500);
            }
        }

        sendReply(sock, version, req.method, rep, close, ec);
        if (ec) break;
        if (close) {
            if (mustDrain) {
                sock.shutdown(tcp::socket::shutdown_send, ec);
                drain(sock);
            }
            break;
        }
    }
}

void serveConnection(const std::shared_ptr<shared>& sh, tcp::socket& sock) {
    bool serve;
    {
        std::lock_guard lk(sh->connMu);
        serve = !sh->ending && sh->conns.insert(&sock).second;
    }
    if (serve) {
        try {
            serveRequests(sh, sock);
        } catch (const std::exception&) {
            // Whatever went wrong belongs to this connection alone.
        }
        std::lock_guard lk(sh->connMu);
        sh->conns.erase(&sock);
    }
    beast::error_code ec;
    sock.shutdown(tcp::socket::shutdown_both, ec);
    sock.close(ec);
}

// Accept errors that concern one connection only (the client gave up before
// we took it); any other error (no descriptors, no memory) lasts a while, and
// accepting again at once would only spin.
bool transientAcceptError(const beast::error_code& ec) {
    return ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
           ec == asio::error::interrupted || ec == asio::error::try_again;
}

constexpr auto acceptPause = std::chrono::milliseconds(50);

class beastService final : public Service {
public:
    beastService(asio::io_context& ioc, std::shared_ptr<shared> sh, tcp::acceptor acc)
        : ioc_(ioc), sh_(std::move(sh)), acceptor_(std::move(acc)) {}
    ~beastService() override {
        stop();
        if (thread_.joinable()) thread_.join();
    }

    const serviceInfo& info() const override { return sh_->info; }

    void start() override {
        thread_ = std::thread([this] {
            for (;;) {
                beast::error_code ec;
                tcp::socket sock{ioc_};
                acceptor_.accept(sock, ec);
                if (stopped_) break;
                if (ec) {
                    if (ec == asio::error::bad_descriptor || ec == asio::error::operation_aborted) break;
                    if (!transientAcceptError(ec)) std::this_thread::sleep_for(acceptPause);
                    continue;
                }
                auto conn = std::make_shared<tcp::socket>(std::move(sock));
                bool started = false;
                try {
                    started = sh_->startThread([sh = sh_, conn] { serveConnection(sh, *conn); });
                } catch (const std::exception&) {
                    started = false;
                }
                if (!started) {
                    // No thread for it: the client sees its connection end at
                    // once rather than wait for a reply that never comes.
                    conn->close(ec);
                }
            }
        });
    }

    void shutdown() override {
        stop();
        if (thread_.joinable()) thread_.join();
        // The lines first: nothing that follows may leave the transmitter keyed.
        cwShutdown(*sh_->state->player);
        {
            // Shutting a socket down wakes its thread in a read and ends a
            // long poll's wait as a client that hangs up does.
            std::lock_guard lk(sh_->connMu);
            sh_->ending = true;
            for (auto* s : sh_->conns) {
                beast::error_code ec;
                s->shutdown(tcp::socket::shutdown_both, ec);
            }
        }
        sh_->threads.joinAll();
        closeHub(*sh_->state->hub);
        sh_->state->rig.close();
    }

    void stop() override {
        if (stopped_.exchange(true)) return;
        beast::error_code ec;
        // Wakes the blocked accept; the thread then sees `stopped_`.
        tcp::socket poke{ioc_};
        poke.connect(tcp::endpoint(asio::ip::make_address(sh_->info.address), sh_->info.port), ec);
        acceptor_.close(ec);
    }

private:
    asio::io_context& ioc_;
    std::shared_ptr<shared> sh_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::atomic<bool> stopped_{false};
};

asio::io_context& ioContext() {
    static asio::io_context ioc;
    return ioc;
}

}  // namespace

std::unique_ptr<Service> bindService(const serviceOptions& opt) {
    auto& ioc = ioContext();
    beast::error_code ec;
    tcp::endpoint ep(asio::ip::make_address(opt.address, ec), opt.port);
    if (ec) return nullptr;
    tcp::acceptor acc{ioc};
    acc.open(ep.protocol(), ec);
    if (ec) return nullptr;
    platform::allowQuickRebind(static_cast<long long>(acc.native_handle()));
    acc.bind(ep, ec);
    if (ec) return nullptr;
    acc.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return nullptr;

    auto sh = std::make_shared<shared>();
    sh->info.dir = opt.dir;
    sh->info.address = opt.address;
    sh->info.port = acc.local_endpoint().port();
    sh->info.origin = "http://" + opt.address + ":" + std::to_string(sh->info.port);
    sh->state = std::make_unique<serviceState>();
    sh->startThread = opt.startThread;
    if (!sh->startThread) sh->startThread = [group = &sh->threads](std::function<void()> work) {
        return group->start(std::move(work));
    };
    registerRoutes(sh->router, sh->info, *sh->state, opt);
    return std::make_unique<beastService>(ioc, std::move(sh), std::move(acc));
}

}  // namespace qx
