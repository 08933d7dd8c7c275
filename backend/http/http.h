// The service's request and reply records, the router, the guard and the two
// reply forms. Route handlers see only these types: Beast stays inside
// server.cpp so that nothing else pays its compile time.
#pragma once

#include "platform/locking.h"
#include "platform/wake.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qx {

// The one character the page sends in X-Varovo on every guarded call.
inline constexpr std::string_view guardValue = "1";

struct Request {
    std::string method;                                        // as sent, e.g. "GET", "POST"
    std::string target;                                        // as sent, with the query
    std::string path;                                          // target without the query
    std::vector<std::pair<std::string, std::string>> headers;  // in order
    std::string body;
    bool bodyTooLong = false;  // the body passed the route's limit and was not read

    // First value of a header, names compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    // First value of a query parameter, percent-decoded ("" when missing).
    std::string query(std::string_view key) const;
};

struct Reply;

// A long poll: instead of blocking a thread, the handler names what it waits
// for and returns. The server runs `check` on its pool (never twice at once
// for one request): when the wait begins and whenever `wakes` is woken, until
// it returns true; then at the deadline or as soon as the client closes its
// end, when it must write the reply (its result is not asked).
struct Wait {
    std::chrono::steady_clock::time_point deadline;
    wakeList* wakes = nullptr;
    std::function<bool(wakeReason, Reply&)> check;
};

struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    void set(std::string_view name, std::string value);
    void remove(std::string_view name);
    std::optional<std::string> get(std::string_view name) const;

    // A body too large to hold whole: `moreSize` bytes after `body`, made
    // piece by piece by `more` (false at the end) as the client reads them,
    // so a connection never holds more than a piece its client has not
    // read. A body that comes out at another length ends the connection.
    std::function<bool(std::string& piece)> more;
    std::uint64_t moreSize = 0;

    // Set by a handler that answers later (see Wait).
    std::shared_ptr<Wait> wait;
    void later(Wait w) { wait = std::make_shared<Wait>(std::move(w)); }
};

// A handler may take the request's body away (a route that hands it to
// another thread), so the request it is given is its own.
using Handler = std::function<void(Request&, Reply&)>;

// What every handler may need to know about the service it runs in.
struct serviceInfo {
    std::string dir;      // program directory
    std::string address;  // the address the service is bound to
    uint16_t port = 0;    // the port the service is bound to
    std::string origin;   // "http://127.0.0.1:<port>"
};

// What a route's body is: JSON (the default) is refused with 400 "bad json"
// before the handler runs when it nests deeper than jsonDepthLimit; other
// bodies (a file to save, a body the route never reads) are left as they are.
enum class bodyKind { json, other };

class Router {
public:
    static constexpr std::size_t defaultBodyLimit = 1 << 20;

    // Paths match exactly, without the query; "/" also takes every path that
    // matches nothing else.
    void add(std::string path, Handler h, std::size_t bodyLimit = defaultBodyLimit, bodyKind kind = bodyKind::json);

    struct Route {
        Handler handler;
        std::size_t bodyLimit;
        bodyKind kind;
    };
    const Route* find(std::string_view path) const;

private:
    std::map<std::string, Route, std::less<>> routes_;
};

// Sends `value` with keys in ascending byte order, HTML-sensitive characters
// and the two JavaScript line separators escaped, invalid UTF-8 as U+FFFD and
// a line feed at the end.
void writeJSON(Reply& r, const nlohmann::json& value);
std::string jsonText(const nlohmann::json& value);
// Appends JSON text that is already valid with the same escapes as jsonText.
void appendJsonEscaped(std::string& out, std::string_view text);

// Arrays and objects nested deeper than this are refused: whatever later
// walks a value (writing it out, comparing, destroying) may recurse once per
// level, and a thread's stack holds a few thousand levels, not a body's worth.
inline constexpr int jsonDepthLimit = 64;
// False when an array or object in `text` lies deeper than `maxDepth`
// (brackets inside strings do not count). Not a validation: text that is no
// JSON passes unless it nests too deep.
bool jsonDepthWithin(std::string_view text, int maxDepth = jsonDepthLimit);

// What the server runs for a request once its route is found: a JSON body
// nested too deep is refused, anything else goes to the route's handler.
void runRoute(const Router::Route& route, Request& req, Reply& rep);

// Plain-text error reply: the message and a line feed.
void textError(Reply& r, std::string_view message, int status);

// Passes when X-Varovo carries the guard value and Origin is absent, empty or
// this service's own origin; otherwise answers 403 "forbidden".
bool guard(const serviceInfo& svc, const Request& req, Reply& r);

// The method test of every state-changing route: anything but POST ends the
// handler with an empty 200 reply.
inline bool isPost(const Request& req) { return req.method == "POST"; }

// Accepted Host values: the bound address under its IP literal or localhost.
bool hostAllowed(const serviceInfo& svc, const std::optional<std::string>& host);

// A thread of its own for work that may wait on the disk (syncs, rewrites of
// large files), so that it never holds a thread of the service's pool: jobs
// run one at a time, in the order posted. The end runs what is queued and
// joins the thread.
class workQueue {
public:
    workQueue();
    ~workQueue();
    workQueue(const workQueue&) = delete;
    workQueue& operator=(const workQueue&) = delete;
    void post(std::function<void()> job) EXCLUDES(mu_);
    // Runs what is queued, then ends the thread; later posts run at once on
    // the caller's thread.
    void close() EXCLUDES(mu_);

private:
    void run() EXCLUDES(mu_);
    mutex mu_;
    std::condition_variable_any cv_;
    std::deque<std::function<void()>> jobs_ GUARDED_BY(mu_);
    bool closing_ GUARDED_BY(mu_) = false;
    std::thread thread_;
};

// Answers the request from `job`, run on `q`: the handler returns at once,
// and the connection waits for the job's reply as a long poll waits, holding
// no thread. A client that leaves does not stop the job.
void answerOn(workQueue& q, Reply& rep, std::function<void(Reply&)> job);

}  // namespace qx
