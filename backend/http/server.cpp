// The HTTP/1.1 server: asynchronous Beast on one I/O context served by a small
// fixed pool of threads. Each connection runs on a strand of its own, so its
// steps never overlap; keep-alive is the connection reading its next request
// after each reply. Beast lives in this file only.
//
// A long poll (a handler that answered with Reply::later) costs a timer, an
// entry in its wake-up list and a pending read that notices the client
// closing its end; no thread waits for it.
#include "http/routes.h"
#include "http/service.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace qx {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

class connection;

// What the connections share with the service.
struct shared {
    asio::io_context ioc;
    serviceInfo info;
    Router router;
    std::unique_ptr<serviceState> state;
    std::size_t maxConnections = 0;
    // The connections being served, so that the end can close each; after
    // the end, none is taken.
    std::mutex connMu;
    std::set<std::shared_ptr<connection>> conns;
    bool ending = false;
};

// What arrives while a long poll waits (a pipelined request) is kept up to
// this much; then the wait stops reading until it has answered.
constexpr std::size_t waitReadMax = 64 * 1024;
// A refused body is read and thrown away (so that the client sees the reply
// rather than a reset) up to this much, while it keeps coming.
constexpr std::size_t drainMax = std::size_t(256) << 20;
constexpr auto drainIdle = std::chrono::milliseconds(2000);

class connection : public std::enable_shared_from_this<connection> {
public:
    connection(shared& sh, tcp::socket sock) : sh_(sh), sock_(std::move(sock)), timer_(sock_.get_executor()) {}

    void start() {
        beast::error_code ec;
        sock_.set_option(tcp::no_delay(true), ec);
        readHeader();
    }

    // The service's end: a waiting long poll ends as if its client had gone,
    // and every read or write in progress fails.
    void abort() {
        asio::post(sock_.get_executor(), [self = shared_from_this()] {
            self->gone_ = true;
            beast::error_code ec;
            if (self->waiting_) self->endWait(wakeReason::gone);
            self->sock_.shutdown(tcp::socket::shutdown_both, ec);
            self->sock_.cancel(ec);
            self->timer_.cancel();
        });
    }

private:
    void readHeader() {
        hp_ = std::make_unique<http::request_parser<http::empty_body>>();
        hp_->header_limit(64 * 1024);
        hp_->body_limit(std::numeric_limits<std::uint64_t>::max());
        http::async_read_header(sock_, buf_, *hp_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->finish();
            self->onHeader();
        });
    }

    void onHeader() {
        auto& hdr = hp_->get();
        req_ = Request{};
        rep_ = Reply{};
        req_.method = std::string(hdr.method_string());
        req_.target = std::string(hdr.target());
        req_.path = req_.target.substr(0, req_.target.find('?'));
        for (auto& f : hdr) req_.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        version_ = hdr.version();
        close_ = !hdr.keep_alive();
        mustDrain_ = false;

        route_ = sh_.router.find(req_.path);
        if (!hostAllowed(sh_.info, req_.header("Host")) || !route_) {
            textError(rep_, route_ ? "forbidden" : "404 page not found", route_ ? 403 : 404);
            // The body, if any, is not read: end the connection after the reply.
            if (hp_->content_length().value_or(0) > 0 || hp_->chunked()) close_ = mustDrain_ = true;
            return respond();
        }
        auto length = hp_->content_length();
        if (length && *length > route_->bodyLimit) {
            req_.bodyTooLong = true;
            return handle();
        }
        if (hp_->is_done()) return handle();
        auto expect = req_.header("Expect");
        if (expect && beast::iequals(*expect, "100-continue")) {
            auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, version_);
            return http::async_write(sock_, *cont,
                                     [self = shared_from_this(), cont](beast::error_code ec, std::size_t) {
                                         if (ec) return self->finish();
                                         self->readBody();
                                     });
        }
        readBody();
    }

    void readBody() {
        bp_ = std::make_unique<http::request_parser<http::string_body>>(std::move(*hp_));
        bp_->body_limit(route_->bodyLimit);
        http::async_read(sock_, buf_, *bp_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec == http::error::body_limit) {
                self->req_.bodyTooLong = true;
            } else if (ec) {
                return self->finish();
            } else {
                self->req_.body = std::move(self->bp_->get().body());
            }
            self->bp_.reset();
            self->handle();
        });
    }

    void handle() {
        hp_.reset();
        if (req_.bodyTooLong) close_ = mustDrain_ = true;
        try {
            runRoute(*route_, req_, rep_);
        } catch (const std::exception& e) {
            // A handler that could not finish (no thread for a player, no
            // memory) fails this request, not the service.
            rep_ = Reply{};
            textError(rep_, e.what(), 500);
        }
        if (rep_.wait) return startWait();
        respond();
    }

    // ---- long polls

    void startWait() {
        wait_ = std::move(rep_.wait);
        // The common case needs no waiting at all.
        if (wait_->check(wakeReason::start, rep_)) {
            wait_.reset();
            return respond();
        }
        waiting_ = true;
        // Thousands of polls may wait at once: what the reply no longer needs
        // goes now.
        req_.headers = {};
        req_.body = {};
        req_.target = {};
        const auto gen = ++waitGen_;
        timer_.expires_at(wait_->deadline);
        timer_.async_wait([self = shared_from_this(), gen](beast::error_code ec) {
            if (!ec && self->waiting_ && self->waitGen_ == gen) self->endWait(wakeReason::deadline);
        });
        watchClient();
        look(gen);
    }

    // A read that notices the client closing its end while the poll waits.
    void watchClient() {
        if (readPending_ || gone_ || buf_.size() >= waitReadMax) return;
        readPending_ = true;
        sock_.async_read_some(buf_.prepare(64), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            self->readPending_ = false;
            if (!ec)
                self->buf_.commit(n);
            else if (ec != asio::error::operation_aborted)
                self->gone_ = true;
            if (self->resumeAfterRead_) {
                self->resumeAfterRead_ = false;
                return self->gone_ ? self->finish() : self->readHeader();
            }
            if (!self->waiting_) return;
            if (self->gone_) return self->endWait(wakeReason::gone);
            // A pipelined request: kept for after the reply.
            self->watchClient();
        });
    }

    // Looks again whenever the wake-up list is woken. Each wake-up takes the
    // entry away, so there is at most one per wait; `gen` keeps a wake-up
    // queued for an earlier wait on this connection from touching this one.
    void look(std::uint64_t gen) {
        if (!waiting_ || waitGen_ != gen) return;
        if (wait_->wakes) {
            // Added before looking: a change after the look wakes us again.
            wakeId_ = wait_->wakes->add([self = shared_from_this(), gen] {
                asio::post(self->sock_.get_executor(), [self, gen] { self->look(gen); });
            });
        }
        if (wait_->check(wakeReason::notified, rep_)) finishWait();
    }

    void endWait(wakeReason why) {
        wait_->check(why, rep_);
        finishWait();
    }

    void finishWait() {
        waiting_ = false;
        if (wait_->wakes) wait_->wakes->remove(wakeId_);
        timer_.cancel();
        wait_.reset();
        if (gone_) close_ = true;
        respond();
    }

    // ---- replies

    void respond() {
        if (rep_.more) return respondInPieces();
        res_ = std::make_unique<http::response<http::string_body>>(static_cast<http::status>(rep_.status), version_);
        for (auto& [k, v] : rep_.headers)
            if (!beast::iequals(k, "Content-Length")) res_->set(k, v);
        res_->body() = std::move(rep_.body);
        res_->keep_alive(!close_);
        res_->prepare_payload();
        auto done = [self = shared_from_this()](beast::error_code ec, std::size_t) { self->afterWrite(ec); };
        if (req_.method == "HEAD") {
            sr_ = std::make_unique<http::response_serializer<http::string_body>>(*res_);
            return http::async_write_header(sock_, *sr_, std::move(done));
        }
        http::async_write(sock_, *res_, std::move(done));
    }

    void respondInPieces() {
        more_ = std::move(rep_.more);
        hdr_ = std::make_unique<http::response<http::empty_body>>(static_cast<http::status>(rep_.status), version_);
        for (auto& [k, v] : rep_.headers)
            if (!beast::iequals(k, "Content-Length")) hdr_->set(k, v);
        hdr_->keep_alive(!close_);
        left_ = rep_.body.size() + rep_.moreSize;
        hdr_->content_length(left_);
        piece_ = std::move(rep_.body);
        hsr_ = std::make_unique<http::response_serializer<http::empty_body>>(*hdr_);
        http::async_write_header(sock_, *hsr_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec || self->req_.method == "HEAD") return self->afterPieces(ec);
            self->writePiece();
        });
    }

    void writePiece() {
        bool more = true;
        while (piece_.empty() && more) {
            try {
                more = more_(piece_);
            } catch (const std::exception&) {
                more = false;
            }
        }
        if (piece_.empty() || piece_.size() > left_) {
            // The end, or a body that is not the length announced: the
            // connection cannot go on.
            if (left_ != 0 || !piece_.empty()) return afterPieces(asio::error::connection_aborted);
            return afterPieces({});
        }
        asio::async_write(sock_, asio::buffer(piece_),
                          [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              if (ec) return self->afterPieces(ec);
                              self->left_ -= n;
                              self->piece_.clear();
                              self->writePiece();
                          });
    }

    void afterPieces(beast::error_code ec) {
        hsr_.reset();
        hdr_.reset();
        more_ = nullptr;
        piece_ = std::string();
        afterWrite(ec);
    }

    void afterWrite(beast::error_code ec) {
        sr_.reset();
        res_.reset();
        if (ec || gone_) return finish();
        if (close_) {
            if (!mustDrain_) return finish();
            sock_.shutdown(tcp::socket::shutdown_send, ec);
            return drain(0);
        }
        if (readPending_) {
            // The wait's read is still out; the next request is read when it
            // is back (with whatever it brought).
            resumeAfterRead_ = true;
            sock_.cancel(ec);
            return;
        }
        readHeader();
    }

    void drain(std::size_t total) {
        if (total >= drainMax) return finish();
        if (drainBuf_.empty()) drainBuf_.resize(16 * 1024);
        timer_.expires_after(drainIdle);
        timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec) self->finish();
        });
        sock_.async_read_some(asio::buffer(drainBuf_),
                              [self = shared_from_this(), total](beast::error_code ec, std::size_t n) {
                                  self->timer_.cancel();
                                  if (ec) return self->finish();
                                  self->drain(total + n);
                              });
    }

    void finish() {
        if (finished_) return;
        finished_ = true;
        beast::error_code ec;
        sock_.shutdown(tcp::socket::shutdown_both, ec);
        sock_.close(ec);
        timer_.cancel();
        std::lock_guard lk(sh_.connMu);
        sh_.conns.erase(shared_from_this());
    }

    shared& sh_;
    tcp::socket sock_;
    asio::steady_timer timer_;
    beast::flat_buffer buf_;
    // Held only while in use: a waiting connection keeps none of them.
    std::unique_ptr<http::request_parser<http::empty_body>> hp_;
    std::unique_ptr<http::request_parser<http::string_body>> bp_;
    const Router::Route* route_ = nullptr;
    Request req_;
    Reply rep_;
    unsigned version_ = 11;
    bool close_ = false;
    bool mustDrain_ = false;
    std::unique_ptr<http::response<http::string_body>> res_;
    std::unique_ptr<http::response_serializer<http::string_body>> sr_;
    std::vector<char> drainBuf_;
    // A reply sent in pieces (Reply::more).
    std::unique_ptr<http::response<http::empty_body>> hdr_;
    std::unique_ptr<http::response_serializer<http::empty_body>> hsr_;
    std::function<bool(std::string&)> more_;
    std::string piece_;
    std::uint64_t left_ = 0;

    std::shared_ptr<Wait> wait_;
    wakeList::id wakeId_ = 0;
    std::uint64_t waitGen_ = 0;
    bool waiting_ = false;
    bool readPending_ = false;
    bool resumeAfterRead_ = false;
    bool gone_ = false;
    bool finished_ = false;
};

// Accept errors that concern one connection only (the client gave up before
// we took it); any other error (no descriptors, no memory) lasts a while, and
// accepting again at once would only spin.
bool transientAcceptError(const beast::error_code& ec) {
    return ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
           ec == asio::error::interrupted || ec == asio::error::try_again;
}

constexpr auto acceptPause = std::chrono::milliseconds(50);

constexpr std::string_view busyReply =
    "HTTP/1.1 503 Service Unavailable\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 21\r\n"
    "Connection: close\r\n"
    "\r\n"
    "too many connections\n";

class beastService final : public Service {
public:
    beastService(std::unique_ptr<shared> sh, tcp::acceptor acc)
        : sh_(std::move(sh)), acceptor_(std::move(acc)), pause_(acceptor_.get_executor()) {}
    ~beastService() override { endConnections(); }

    const serviceInfo& info() const override { return sh_->info; }

    void start() override {
        accept();
        for (int i = 0; i < servicePoolThreads; ++i) pool_.emplace_back([this] { sh_->ioc.run(); });
    }

    void shutdown() override {
        stop();
        // The lines first: nothing that follows may leave the transmitter keyed.
        cwShutdown(*sh_->state->player);
        endConnections();
        closeHub(*sh_->state->hub);
        sh_->state->rig.close();
        // What the journals have queued is written before they end.
        if (sh_->state->journals) sh_->state->journals->close();
    }

    void stop() override {
        asio::post(acceptor_.get_executor(), [this] {
            beast::error_code ec;
            acceptor_.close(ec);
            pause_.cancel();
        });
        if (pool_.empty()) {
            beast::error_code ec;
            acceptor_.close(ec);
        }
    }

private:
    void accept() {
        acceptor_.async_accept(asio::make_strand(sh_->ioc), [this](beast::error_code ec, tcp::socket sock) {
            if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor || !acceptor_.is_open())
                return;
            if (ec) {
                if (transientAcceptError(ec)) return accept();
                pause_.expires_after(acceptPause);
                return pause_.async_wait([this](beast::error_code e) {
                    if (!e) accept();
                });
            }
            take(std::move(sock));
            accept();
        });
    }

    void take(tcp::socket sock) {
        std::shared_ptr<connection> c;
        {
            std::lock_guard lk(sh_->connMu);
            if (sh_->ending) return;
            if (sh_->conns.size() >= sh_->maxConnections) {
                // Told so, rather than left waiting for a reply that never comes.
                auto s = std::make_shared<tcp::socket>(std::move(sock));
                asio::async_write(*s, asio::buffer(busyReply), [s](beast::error_code, std::size_t) {
                    beast::error_code e;
                    s->shutdown(tcp::socket::shutdown_both, e);
                    s->close(e);
                });
                return;
            }
            c = std::make_shared<connection>(*sh_, std::move(sock));
            sh_->conns.insert(c);
        }
        c->start();
    }

    // Ends every connection and waits for the pool; the I/O context runs out
    // of work once the acceptor and every connection are closed.
    void endConnections() {
        stop();
        {
            std::lock_guard lk(sh_->connMu);
            sh_->ending = true;
            for (auto& c : sh_->conns) c->abort();
        }
        for (auto& t : pool_)
            if (t.joinable()) t.join();
        pool_.clear();
    }

    std::unique_ptr<shared> sh_;
    tcp::acceptor acceptor_;
    asio::steady_timer pause_;
    std::vector<std::thread> pool_;
};

}  // namespace

std::unique_ptr<Service> bindService(const serviceOptions& opt) {
    auto sh = std::make_unique<shared>();
    beast::error_code ec;
    tcp::endpoint ep(asio::ip::make_address(opt.address, ec), opt.port);
    if (ec) return nullptr;
    // On a strand: accepting and closing (stop, from any thread) never overlap.
    tcp::acceptor acc{asio::make_strand(sh->ioc)};
    acc.open(ep.protocol(), ec);
    if (ec) return nullptr;
    platform::allowQuickRebind(static_cast<long long>(acc.native_handle()));
    acc.bind(ep, ec);
    if (ec) return nullptr;
    acc.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return nullptr;

    sh->info.dir = opt.dir;
    sh->info.address = opt.address;
    sh->info.port = acc.local_endpoint().port();
    sh->info.origin = "http://" + opt.address + ":" + std::to_string(sh->info.port);
    sh->state = std::make_unique<serviceState>();
    sh->maxConnections = opt.maxConnections;
    registerRoutes(sh->router, sh->info, *sh->state, opt);
    return std::make_unique<beastService>(std::move(sh), std::move(acc));
}

}  // namespace qx
