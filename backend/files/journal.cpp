#include "files/journal.h"

#include "files/files.h"
#include "platform/platform.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>

namespace qx {

namespace {

const std::array<std::uint32_t, 256> crcTable = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}();

// The body of append and compact: an array of objects, at least one for an
// append (an empty compaction is an empty journal).
bool parseOps(const std::string& body, bool allowEmpty, nlohmann::json& ops) {
    ops = nlohmann::json::parse(body, nullptr, false);
    if (!ops.is_array() || (!allowEmpty && ops.empty())) return false;
    for (const auto& op : ops)
        if (!op.is_object()) return false;
    return true;
}

std::string linesOf(const nlohmann::json& ops) {
    std::string out;
    for (const auto& op : ops) out += journalLine(op);
    return out;
}

// The JSON text of one complete line (without its line feed) when its
// checksum holds and the text is one JSON object; empty when the line is
// damaged. Validated without building the object: the reply carries the
// text as it is.
std::string_view lineText(std::string_view line) {
    if (line.size() < 10 || line[8] != ' ') return {};
    std::uint32_t want = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        char c = line[i];
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0) return {};
        want = want << 4 | static_cast<std::uint32_t>(v);
    }
    std::string_view text = line.substr(9);
    if (crc32(text) != want || text.front() != '{') return {};
    if (!nlohmann::json::accept(text.begin(), text.end())) return {};
    return text;
}

// Where the last complete line ends: the file is cut back to it before an
// append, so a torn tail never sits in front of acknowledged lines.
bool completeLength(platform::regularFile& f, std::uint64_t size, std::uint64_t& out, std::string& err) {
    constexpr std::uint64_t chunk = 65536;
    std::string buf;
    for (std::uint64_t end = size; end > 0;) {
        std::uint64_t start = end > chunk ? end - chunk : 0;
        if (!f.readAt(start, static_cast<std::size_t>(end - start), buf, err)) return false;
        auto nl = buf.rfind('\n');
        if (nl != std::string::npos) {
            out = start + nl + 1;
            return true;
        }
        end = start;
    }
    out = 0;
    return true;
}

std::string utcStamp() {
    using namespace std::chrono;
    auto now = floor<seconds>(system_clock::now());
    auto day = floor<days>(now);
    year_month_day ymd{day};
    hh_mm_ss hms{now - day};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02u%02u-%02d%02d%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return buf;
}

// The journal's state as this process has written it: a name of its own for
// every run of the process, and a number that every append, compaction and
// aside moves on. A window that compacts names the state it compacted from;
// any change since (another window's append or compaction) makes the
// compaction refuse, so no window ever writes over a line it has not seen.
struct journalRev {
    std::string run;
    std::uint64_t n = 0;
    std::string text() const { return run + "." + std::to_string(n); }
};

std::string runName() {
    std::random_device rd;
    char buf[20];
    std::snprintf(buf, sizeof buf, "%08x%08x", static_cast<unsigned>(rd()), static_cast<unsigned>(rd()));
    return buf;
}

// Opens the journal to read. A missing journal leaves `f` empty: the callers
// take it as an empty one.
bool openToRead(const std::string& path, std::unique_ptr<platform::regularFile>& f, std::string& err) {
    bool created = false;
    switch (platform::openRegular(path, false, f, created, err)) {
        case platform::openResult::missing:
            f.reset();
            return true;
        case platform::openResult::failed:
            return false;
        case platform::openResult::opened:
            break;
    }
    return true;
}

// A line's checksum as it is written before the line: eight hex digits.
std::string crcHex(std::string_view text) {
    char sum[9];
    std::snprintf(sum, sizeof sum, "%08x", static_cast<unsigned>(crc32(text)));
    return sum;
}

// The journal's size now; 0 when there is none.
bool currentSize(const std::string& path, std::uint64_t& size, std::string& err) {
    std::unique_ptr<platform::regularFile> f;
    size = 0;
    if (!openToRead(path, f, err)) return false;
    return !f || f->size(size, err);
}

// The journal's bytes from `fromQ` on when its first line's checksum is
// `headQ` and the offset ends a line, else all of them (from 0); `head`:
// the first complete line's checksum in hex ('' when there is none). A
// missing journal is empty.
bool readFrom(const std::string& path, const std::string& fromQ, const std::string& headQ, std::string& bytes,
              std::uint64_t& from, std::string& head, std::string& err) {
    std::unique_ptr<platform::regularFile> f;
    from = 0;
    if (!openToRead(path, f, err)) return false;
    if (!f) return true;
    std::uint64_t size = 0;
    if (!f->size(size, err)) return false;
    // The first line, read a piece at a time: an import's line can be long.
    std::string first, buf;
    std::uint64_t firstEnd = 0;
    for (std::uint64_t at = 0; at < size;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, 65536));
        if (!f->readAt(at, n, buf, err)) return false;
        auto nl = buf.find('\n');
        first.append(buf, 0, nl == std::string::npos ? buf.size() : nl);
        if (nl != std::string::npos) {
            firstEnd = at + nl + 1;
            break;
        }
        if (buf.empty()) break;
        at += buf.size();
    }
    if (firstEnd) head = crcHex(first);
    std::uint64_t want = 0;
    bool number = !fromQ.empty() && fromQ.size() < 20;
    for (char c : fromQ) {
        if (c < '0' || c > '9')
            number = false;
        else
            want = want * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (number && want >= firstEnd && firstEnd && want <= size && !head.empty() && head == headQ) {
        std::string last;
        if (!f->readAt(want - 1, 1, last, err)) return false;
        if (last == "\n") from = want;
    }
    if (size - from > journalReadLimit) {
        err = "read " + path + ": larger than " + std::to_string(journalReadLimit >> 20) + " MiB";
        return false;
    }
    return f->readAt(from, static_cast<std::size_t>(size - from), bytes, err);
}

}  // namespace

std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t c = 0xffffffffu;
    for (unsigned char b : bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

std::string journalLine(const nlohmann::json& op) {
    std::string text = op.dump();
    return crcHex(text) + " " + text + "\n";
}

namespace {

// The routes of one journal file: base + append, read, compact, aside.
void registerJournal(Router& router, const serviceInfo& info, const std::string& base, const std::string& fileName) {
    // Several windows append at once; every route of the file takes this lock
    // for its whole run, so a compaction or an aside never meets a half append.
    auto mu = std::make_shared<std::mutex>();
    auto rev = std::make_shared<journalRev>(journalRev{runName()});
    const std::string folder = platform::joinPath(info.dir, saveFolderName);
    const std::string path = platform::joinPath(folder, fileName);
    const std::string stemBase = fileName.substr(0, fileName.rfind('.')) + "-";

    router.add(
        base + "append",
        [info, mu, rev, folder, path](const Request& req, Reply& rep) {
            if (!isPost(req) || !guard(info, req, rep)) return;
            nlohmann::json ops;
            if (req.bodyTooLong || !parseOps(req.body, false, ops)) return textError(rep, "bad json", 400);
            std::string lines = linesOf(ops);
            std::lock_guard lock(*mu);
            platform::makeDirs(folder);
            std::unique_ptr<platform::regularFile> f;
            bool created = false;
            std::string err;
            if (platform::openRegular(path, true, f, created, err) != platform::openResult::opened)
                return textError(rep, err, 500);
            std::uint64_t size = 0, keep = 0;
            if (!f->size(size, err) || !completeLength(*f, size, keep, err)) return textError(rep, err, 500);
            if (keep < size && !f->truncate(keep, err)) return textError(rep, err, 500);
            if (!f->writeAt(keep, lines, err) || !f->sync(err)) {
                // Nothing half written stays behind an answer that said no.
                std::string ignored;
                f->truncate(keep, ignored);
                return textError(rep, err, 500);
            }
            // A new file's name must survive a crash as well as its lines.
            ++rev->n;
            if (created && !platform::syncFolder(folder, err)) return textError(rep, err, 500);
            writeJSON(rep, {{"size", keep + lines.size()}, {"rev", rev->text()}});
        },
        saveBodyLimit);

    // ?from=N&head=H: the page has taken in the journal up to byte N, when
    // its first line had the checksum H. While the first line is the same
    // (a compaction writes a first line of its own, an aside leaves a new
    // file) and N ends a line, only the lines after N are read; else the
    // whole journal. Either way the reply says from where ("from") and the
    // first line's checksum now ("head").
    router.add(base + "read", [info, mu, rev, path](const Request& req, Reply& rep) {
        if (!isPost(req) || !guard(info, req, rep)) return;
        const std::string fromQ = req.query("from"), headQ = req.query("head");
        const bool ranged = !fromQ.empty();
        std::lock_guard lock(*mu);
        std::string bytes, err, head;
        std::uint64_t from = 0;
        if (!ranged) {
            switch (platform::readRegular(path, journalReadLimit, bytes, err)) {
                case platform::openResult::missing:
                    return writeJSON(rep, {{"ops", nlohmann::json::array()},
                                           {"bad", 0},
                                           {"torn", false},
                                           {"size", 0},
                                           {"rev", rev->text()}});
                case platform::openResult::failed:
                    return textError(rep, err, 500);
                case platform::openResult::opened:
                    break;
            }
        } else if (!readFrom(path, fromQ, headQ, bytes, from, head, err)) {
            return textError(rep, err, 500);
        }
        // The reply is put together from the lines' own text (the object
        // as the append stored it) rather than parsed and written anew: a
        // journal of 20,000 operations is read at every start of the page.
        std::string list;
        list.reserve(bytes.size() + bytes.size() / 64);
        int bad = 0;
        bool torn = false;
        for (std::size_t start = 0; start < bytes.size();) {
            std::size_t nl = bytes.find('\n', start);
            if (nl == std::string::npos) {
                torn = true;  // never acknowledged: the append was cut short
                break;
            }
            std::string_view text = lineText(std::string_view(bytes).substr(start, nl - start));
            bool last = nl + 1 == bytes.size();
            if (!text.empty()) {
                if (!list.empty()) list += ',';
                appendJsonEscaped(list, text);
            } else if (last) {
                torn = true;
            } else {
                ++bad;
            }
            start = nl + 1;
        }
        // Keys in writeJSON's order.
        rep.status = 200;
        rep.set("Content-Type", "application/json");
        rep.set("Cache-Control", "no-store");
        std::string ranges;
        if (ranged) ranges = "\"from\":" + std::to_string(from) + ",\"head\":\"" + head + "\",";
        rep.body = "{\"bad\":" + std::to_string(bad) + "," + ranges + "\"ops\":[" + list + "],\"rev\":\"" +
                   rev->text() + "\",\"size\":" + std::to_string(from + bytes.size()) +
                   ",\"torn\":" + (torn ? "true" : "false") + "}\n";
    });

    router.add(
        base + "compact",
        [info, mu, rev, folder, path](const Request& req, Reply& rep) {
            if (!isPost(req) || !guard(info, req, rep)) return;
            nlohmann::json ops;
            if (req.bodyTooLong || !parseOps(req.body, true, ops)) return textError(rep, "bad json", 400);
            std::string lines = linesOf(ops);
            std::lock_guard lock(*mu);
            std::string err;
            // ?rev=…&size=…: the journal as the window last saw it. Changed
            // since (an append or a compaction of another window, a file
            // put there by hand), it is left alone and the window told
            // where it stands now.
            const std::string from = req.query("rev"), fromSize = req.query("size");
            if (!from.empty() || !fromSize.empty()) {
                std::uint64_t size = 0;
                if (!currentSize(path, size, err)) return textError(rep, err, 500);
                if ((!from.empty() && from != rev->text()) || (!fromSize.empty() && fromSize != std::to_string(size))) {
                    writeJSON(rep, {{"changed", true}, {"size", size}, {"rev", rev->text()}});
                    rep.status = 409;
                    return;
                }
            }
            platform::makeDirs(folder);
            // A temporary file, synced and renamed over the journal: a crash
            // leaves the old journal or the new one, each whole.
            if (status saved = platform::writeFile(path, lines); !saved) return textError(rep, saved.text(), 500);
            if (!platform::syncFolder(folder, err)) return textError(rep, err, 500);
            ++rev->n;
            writeJSON(rep, {{"size", lines.size()}, {"rev", rev->text()}});
        },
        journalReadLimit);

    router.add(base + "aside", [info, mu, rev, folder, path, stemBase](const Request& req, Reply& rep) {
        if (!isPost(req) || !guard(info, req, rep)) return;
        std::lock_guard lock(*mu);
        // Whatever holds the journal's name goes aside, also what could not
        // be read as a journal (a folder, a link): the name is free again.
        const std::string stem = stemBase + utcStamp();
        std::string err;
        for (int n = 1;; ++n) {
            std::string name = stem + (n > 1 ? "-" + std::to_string(n) : "") + ".aside.jsonl";
            switch (platform::renameNoReplace(path, platform::joinPath(folder, name), err)) {
                case platform::renameResult::taken:
                    continue;
                case platform::renameResult::missing:
                    return writeJSON(rep, {{"name", ""}});
                case platform::renameResult::failed:
                    return textError(rep, err, 500);
                case platform::renameResult::renamed:
                    ++rev->n;
                    if (!platform::syncFolder(folder, err)) return textError(rep, err, 500);
                    return writeJSON(rep, {{"name", name}, {"rev", rev->text()}});
            }
        }
    });
}

}  // namespace

void registerJournalRoutes(Router& router, const serviceInfo& info) {
    registerJournal(router, info, "/api/journal/", journalName);
    registerJournal(router, info, "/api/archive/", archiveJournalName);
}

}  // namespace qx
