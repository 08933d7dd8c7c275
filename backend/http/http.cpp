/*
 * Turns parsed requests into handler calls and replies, with no socket code of its own. The server
 * finds a route with the router and passes it to runRoute, which screens JSON nesting before the
 * handler fills the Reply. Slow work goes through answerOn: the job runs on a workQueue thread,
 * leaves its reply in a shared record and wakes the waiting connection. Header lookups, here and
 * in the reply setters, share one case-blind name comparison.
 */
#include "http/http.h"

#include <algorithm>
#include <cctype>

namespace qx {

namespace {

bool sameName(std::string_view a, std::string_view b) {
    // The size test comes first because std::equal reads as many characters from b as a has. The
    // unsigned char parameters keep bytes above 127 in the range std::tolower accepts.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Query-component decoding: "+" is a blank, %XX a byte; a broken escape is
// kept as it stands.
std::string decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            // "%2F" gives 2 * 16 + 15 = 47, the byte for "/".
            out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (sameName(k, name)) return v;
    return std::nullopt;
}

std::string Request::query(std::string_view key) const {
    auto q = target.find('?');
    if (q == std::string::npos) return "";
    std::string_view rest = std::string_view(target).substr(q + 1);
    while (!rest.empty()) {
        auto amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        // The npos case needs its own branch: npos + 1 wraps to 0, so substr would return the same
        // text and the loop would never end.
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
        auto eq = pair.find('=');
        // Splitting comes before decoding, so an escaped separator stays data: "a=1%262&b=3"
        // yields "1&2" for a.
        std::string k = decode(pair.substr(0, eq));
        if (k == key) return eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1));
    }
    return "";
}

// Overwrites the first match in place, keeping its position and the spelling of its name;
// otherwise appends.
void Reply::set(std::string_view name, std::string value) {
    for (auto& [k, v] : headers)
        if (sameName(k, name)) {
            v = std::move(value);
            return;
        }
    headers.emplace_back(std::string(name), std::move(value));
}

void Reply::remove(std::string_view name) {
    std::erase_if(headers, [&](const auto& h) { return sameName(h.first, name); });
}

std::optional<std::string> Reply::get(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (sameName(k, name)) return v;
    return std::nullopt;
}

void Router::add(std::string path, Handler h, std::size_t bodyLimit, bodyKind kind) {
    // Adding a path a second time replaces its earlier route.
    routes_[std::move(path)] = Route{std::move(h), bodyLimit, kind};
}

bool jsonDepthWithin(std::string_view text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            // Skips the escaped character, so \" does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // With maxDepth 2, "[[1]]" passes and "[[[" fails at its third bracket.
            if (++depth > maxDepth) return false;
        } else if (c == ']' || c == '}') {
            // Stray closers stop at zero; a negative depth would let later openers nest past the
            // limit.
            if (depth > 0) --depth;
        }
    }
    return true;
}

void runRoute(const Router::Route& route, Request& req, Reply& rep) {
    // A body over the limit was never read, so there is nothing to scan; the handler still runs
    // and can see bodyTooLong.
    if (route.kind == bodyKind::json && !req.bodyTooLong && !jsonDepthWithin(req.body))
        return textError(rep, "bad json", 400);
    route.handler(req, rep);
}

// thread_ is the last member declared, so the mutex, the condition and the queue exist before
// run() touches them.
workQueue::workQueue() : thread_([this] { run(); }) {}

workQueue::~workQueue() { close(); }

void workQueue::post(std::function<void()> job) {
    {
        lock lk(mu_);
        // Tested under the same lock as the push: run() leaves only when closing_ is set and the
        // queue is empty, so a job queued here is still run.
        if (!closing_) {
            jobs_.push_back(std::move(job));
            cv_.notify_one();
            return;
        }
    }
    // Runs after the lock is released, so the job may itself call post().
    job();
}

void workQueue::close() {
    {
        lock lk(mu_);
        closing_ = true;
        cv_.notify_one();
    }
    // A job may call close() on the queue's own thread, which cannot join itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void workQueue::run() {
    lock lk(mu_);
    for (;;) {
        while (jobs_.empty() && !closing_) cv_.wait(lk);
        // Empty here means closing_ is set; while jobs remain, they run first.
        if (jobs_.empty()) return;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lk.unlock();
        job();
        // Destroys the job's captures while the lock is free, since their destructors may run
        // arbitrary code, and before the thread sleeps again.
        job = nullptr;
        lk.lock();
    }
}

namespace {

// A reply made on a work queue, handed to the connection that waits for it.
struct answer {
    mutex mu;
    bool done GUARDED_BY(mu) = false;
    Reply reply GUARDED_BY(mu);
    wakeList wakes;
};

}  // namespace

void answerOn(workQueue& q, Reply& rep, std::function<void(Reply&)> job) {
    // Shared by the job and the wait's check, so it lives until both are gone; the check's copy
    // also keeps the wakes pointer in Wait valid. On a closed queue the job runs inside post(),
    // and the first check finds the reply ready.
    auto a = std::make_shared<answer>();
    q.post([a, job = std::move(job)] {
        Reply r;
        try {
            job(r);
        } catch (const std::exception& e) {
            // Drops whatever the job had filled in before it threw.
            r = Reply{};
            textError(r, e.what(), 500);
        }
        {
            lock lk(a->mu);
            a->reply = std::move(r);
            a->done = true;
        }
        // Woken only after done is set, so the check this triggers finds the reply.
        a->wakes.wakeAll();
    });
    // The service has no time-outs: the reply comes when the job is done.
    rep.later(
        Wait{std::chrono::steady_clock::now() + std::chrono::hours(24 * 365), &a->wakes, [a](wakeReason why, Reply& r) {
                 lock lk(a->mu);
                 if (a->done) {
                     r = std::move(a->reply);
                     return true;
                 }
                 // Only the service's end or a client that left gets here:
                 // nobody reads this.
                 if (why == wakeReason::deadline || why == wakeReason::gone) textError(r, "gone", 503);
                 return false;
             }});
}

const Router::Route* Router::find(std::string_view path) const {
    auto it = routes_.find(path);
    if (it == routes_.end()) it = routes_.find(std::string_view("/"));
    return it == routes_.end() ? nullptr : &it->second;
}

void appendJsonEscaped(std::string& out, std::string_view text) {
    // These can only occur inside strings, so escaping them in the finished
    // text keeps it valid JSON while making it safe to embed in HTML/script.
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '<')
            out += "\\u003c";
        else if (c == '>')
            out += "\\u003e";
        else if (c == '&')
            out += "\\u0026";
        else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
                 (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8; the last byte tells them
            // apart.
            out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else
            out += c;
    }
}

std::string jsonText(const nlohmann::json& value) {
    // With the replace handler, invalid UTF-8 does not make dump throw.
    std::string raw = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string out;
    out.reserve(raw.size() + 16);
    appendJsonEscaped(out, raw);
    out += '\n';
    return out;
}

void writeJSON(Reply& r, const nlohmann::json& value) {
    r.status = 200;
    r.set("Content-Type", "application/json");
    r.set("Cache-Control", "no-store");
    r.body = jsonText(value);
}

void textError(Reply& r, std::string_view message, int status) {
    // A length set for an earlier body would not fit the message.
    r.remove("Content-Length");
    r.set("Content-Type", "text/plain; charset=utf-8");
    r.set("X-Content-Type-Options", "nosniff");
    r.status = status;
    r.body = std::string(message) + "\n";
}

bool guard(const serviceInfo& svc, const Request& req, Reply& r) {
    auto key = req.header("X-Varovo");
    bool pass = key && *key == guardValue;
    if (pass) {
        auto origin = req.header("Origin");
        pass = !origin || origin->empty() || *origin == svc.origin;
    }
    if (!pass) textError(r, "forbidden", 403);
    return pass;
}

bool hostAllowed(const serviceInfo& svc, const std::optional<std::string>& host) {
    if (!host) return false;
    std::string port = ":" + std::to_string(svc.port);
    // The port must be present: on port 8080 "localhost:8080" passes and plain "localhost" does
    // not.
    return *host == svc.address + port || *host == "localhost" + port;
}

}  // namespace qx
