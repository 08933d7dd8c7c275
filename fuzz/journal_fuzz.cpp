// libFuzzer target for the journal's and the archive's append and rewrite
// routes, run as the server runs them (the depth check, the route, its work
// on the journal's thread) on a folder of its own. Traps when a body is
// refused that is an array of objects no deeper than the limit, or taken
// that is not, and when what is read back is not what was sent.
//
// Built and run by fuzz/run.sh (`fuzz/run.sh 600 journal`). With
// -DJOURNAL_FUZZ_SEEDS it is instead a small program that writes a seed
// corpus (nested bodies among them) into the folder given.
#include "files/journal.h"
#include "platform/platform.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

#ifndef JOURNAL_FUZZ_SEEDS

struct service {
    std::string dir;
    qx::serviceInfo info;
    qx::Router router;
    std::shared_ptr<qx::journalFiles> files;
    service() {
        // On tmpfs where there is one: every append is synced.
        char tmpl[] = "/dev/shm/qx-journal-fuzz-XXXXXX";
        char other[] = "/tmp/qx-journal-fuzz-XXXXXX";
        const char* made = mkdtemp(tmpl);
        dir = made ? made : mkdtemp(other);
        info.dir = dir;
        info.address = "127.0.0.1";
        info.port = 1;
        info.origin = "http://127.0.0.1:1";
        files = std::make_shared<qx::journalFiles>(dir);
        qx::registerJournalRoutes(router, info, files);
    }
    qx::Reply call(const std::string& target, std::string body) {
        qx::Request req;
        req.method = "POST";
        req.target = target;
        req.path = target.substr(0, target.find('?'));
        req.headers = {{"X-Varovo", "1"}};
        req.body = std::move(body);
        qx::Reply rep;
        qx::runRoute(*router.find(req.path), req, rep);
        if (rep.wait) {
            auto w = rep.wait;
            rep.wait.reset();
            while (!w->check(qx::wakeReason::notified, rep)) std::this_thread::yield();
        }
        // A reply sent in pieces, put together as the client reads it.
        if (rep.more) {
            for (std::string piece; rep.more(piece); piece.clear()) rep.body += piece;
            rep.more = nullptr;
        }
        return rep;
    }
};

// What the routes must take: an array of objects (at least one for an
// append), no deeper than the limit.
bool wanted(std::string_view body, bool append, nlohmann::json& value) {
    if (!qx::jsonDepthWithin(body)) return false;
    value = nlohmann::json::parse(body, nullptr, false);
    if (!value.is_array() || (append && value.empty())) return false;
    for (const auto& v : value)
        if (!v.is_object()) return false;
    return true;
}

#endif

}  // namespace

#ifndef JOURNAL_FUZZ_SEEDS

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static service svc;
    if (size == 0) return 0;
    const std::string base = data[0] & 1 ? "/api/archive/" : "/api/journal/";
    const bool append = !(data[0] & 2);
    std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    nlohmann::json want;
    const bool take = wanted(body, append, want);

    // A rewrite names the journal as it is now.
    auto now = nlohmann::json::parse(svc.call(base + "read", "").body);
    const std::string query =
        append ? ""
               : "?rev=" + now["rev"].get<std::string>() + "&size=" + std::to_string(now["size"].get<std::uint64_t>());
    qx::Reply r = svc.call(base + (append ? "append" : "compact") + query, body);
    if (r.status != (take ? 200 : 400)) __builtin_trap();
    if (!take) return 0;

    auto back = nlohmann::json::parse(svc.call(base + "read", "").body);
    const auto& ops = back["ops"];
    if (back["bad"] != 0 || back["torn"] != false || ops.size() < want.size()) __builtin_trap();
    for (std::size_t i = 0; i < want.size(); ++i)
        if (ops[ops.size() - want.size() + i] != want[i]) __builtin_trap();
    // Kept small: the next input starts from an empty journal.
    svc.call(base + "compact?rev=" + back["rev"].get<std::string>() +
                 "&size=" + std::to_string(back["size"].get<std::uint64_t>()),
             "[]");
    return 0;
}

#else

#include <fstream>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string dir = argv[1];
    auto nest = [](int depth, const std::string& inner) {
        return std::string(depth, '[') + inner + std::string(depth, ']');
    };
    const std::string seeds[] = {
        std::string("\x00", 1) + R"([{"k":"add","id":"q1","qso":{"call":"OZ1ABC","name":"S\u00f8ren \"x\""}}])",
        std::string("\x01", 1) + R"([{"k":"alog","a":"a1","n":2},{"k":"aqs","a":"a1","qs":[{"id":1},{"id":2}]}])",
        std::string("\x02", 1) + "[ ]",
        std::string("\x03", 1) + " [ {} ,\n {\"a\" : [1, 2.5e3, true, null]} ] ",
        std::string("\x00", 1) + "[{\"a\":" + nest(62, "") + "}]",
        std::string("\x00", 1) + "[{\"a\":" + nest(63, "") + "}]",
        std::string("\x02", 1) + nest(3000, "{}"),
        std::string("\x01", 1) + std::string(3000, '['),
    };
    int n = 0;
    for (const auto& s : seeds) std::ofstream(dir + "/seed-" + std::to_string(n++), std::ios::binary) << s;
    return 0;
}

#endif
