#include "files/journal.h"

#include "files/files.h"
#include "platform/platform.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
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

bool isJournalFileName(const std::string& name) {
    std::string lower;
    for (char c : name) lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    // Windows takes the name without regard to case.
    const std::string aside = ".aside.jsonl";
    return lower == journalName || lower == archiveJournalName ||
           (lower.size() >= aside.size() && lower.compare(lower.size() - aside.size(), aside.size(), aside) == 0);
}

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skipBlanks(std::string_view s, std::size_t i) {
    while (i < s.size() && blank(s[i])) ++i;
    return i;
}

// The end (one past the closing brace) of the object that begins at `i`, in
// text already known to be JSON.
std::size_t objectEnd(std::string_view s, std::size_t i) {
    int depth = 0;
    bool inString = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            return i + 1;
        }
    }
    return s.size();
}

// `text` (JSON) less the blanks between its tokens.
void appendCompact(std::string& out, std::string_view text) {
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            out += c;
            if (c == '\\' && i + 1 < text.size())
                out += text[++i];
            else if (c == '"')
                inString = false;
        } else if (!blank(c)) {
            out += c;
            inString = c == '"';
        }
    }
}

}  // namespace

bool journalBody::take(std::string_view body, bool allowEmpty) {
    body_ = body;
    at_ = 0;
    // Checked by the event parser: no value is built, and the depth was
    // bounded before the route ran.
    if (!nlohmann::json::accept(body.begin(), body.end())) return false;
    std::size_t i = skipBlanks(body, 0);
    if (i >= body.size() || body[i] != '[') return false;
    i = skipBlanks(body, i + 1);
    at_ = i;
    bool any = false;
    while (i < body.size() && body[i] != ']') {
        if (body[i] != '{') return false;
        any = true;
        i = skipBlanks(body, objectEnd(body, i));
        if (i < body.size() && body[i] == ',') i = skipBlanks(body, i + 1);
    }
    return any || allowEmpty;
}

bool journalBody::next(std::string_view& piece) {
    piece_.clear();
    std::string text;
    while (at_ < body_.size() && body_[at_] == '{' && piece_.size() < pieceSize) {
        std::size_t end = objectEnd(body_, at_);
        text.clear();
        appendCompact(text, body_.substr(at_, end - at_));
        piece_ += crcHex(text);
        piece_ += ' ';
        piece_ += text;
        piece_ += '\n';
        at_ = skipBlanks(body_, end);
        if (at_ < body_.size() && body_[at_] == ',') at_ = skipBlanks(body_, at_ + 1);
    }
    piece = piece_;
    return !piece_.empty();
}

std::string journalBody::all() {
    std::string out;
    for (std::string_view piece; next(piece);) out += piece;
    return out;
}

Journal::Journal(std::string folder, const std::string& fileName)
    : folder_(std::move(folder)),
      path_(platform::joinPath(folder_, fileName)),
      stem_(fileName.substr(0, fileName.rfind('.')) + "-"),
      run_(runName()) {}

std::string Journal::revText() const { return run_ + "." + std::to_string(changes_); }

status Journal::currentSize(std::uint64_t& size) const {
    std::unique_ptr<platform::regularFile> f;
    std::string err;
    size = 0;
    if (!openToRead(path_, f, err) || (f && !f->size(size, err))) return status::fail(err);
    return {};
}

status Journal::append(std::string_view lines, mark& out) {
    lock lk(mu_);
    platform::makeDirs(folder_);
    std::unique_ptr<platform::regularFile> f;
    bool created = false;
    std::string err;
    if (platform::openRegular(path_, true, f, created, err) != platform::openResult::opened) return status::fail(err);
    std::uint64_t size = 0, keep = 0;
    if (!f->size(size, err) || !completeLength(*f, size, keep, err)) return status::fail(err);
    if (keep < size && !f->truncate(keep, err)) return status::fail(err);
    if (!f->writeAt(keep, std::string(lines), err) || !f->sync(err)) {
        // Nothing half written stays behind an answer that said no.
        std::string ignored;
        f->truncate(keep, ignored);
        return status::fail(err);
    }
    ++changes_;
    out = {keep + lines.size(), revText()};
    // A new file's name must survive a crash as well as its lines.
    if (created && !platform::syncFolder(folder_, err)) return status::fail(err);
    return {};
}

namespace {

// Reads the next piece of [at, end) into `carry` and hands each complete
// line to `each` with the offset after its line feed; what follows the last
// line feed stays in `carry`. False when the file cannot be read.
bool step(platform::regularFile& f, std::uint64_t& at, std::uint64_t end, std::string& carry,
          const std::function<void(std::string_view, std::uint64_t)>& each, std::string& err) {
    std::string buf;
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, journalBody::pieceSize));
    if (!f.readAt(at, n, buf, err)) return false;
    if (buf.empty()) {
        err = "read: the journal ended early";
        return false;
    }
    carry += buf;
    at += buf.size();
    const std::uint64_t carryStart = at - carry.size();
    std::size_t start = 0;
    for (std::size_t nl; (nl = carry.find('\n', start)) != std::string::npos; start = nl + 1)
        each(std::string_view(carry).substr(start, nl - start), carryStart + nl + 1);
    carry.erase(0, start);
    return true;
}

}  // namespace

journalLines::journalLines() = default;
journalLines::~journalLines() = default;

bool journalLines::next(std::string& piece) {
    std::string err;
    while (piece.empty() && f_ && at_ < end_) {
        if (!step(
                *f_, at_, end_, carry_,
                [&](std::string_view line, std::uint64_t) {
                    std::string_view text = lineText(line);
                    if (text.empty()) return;
                    if (any_) piece += ',';
                    any_ = true;
                    appendJsonEscaped(piece, text);
                },
                err))
            return false;
    }
    return !piece.empty();
}

status Journal::read(bool ranged, std::string_view fromQ, std::string_view headQ, readResult& out,
                     std::shared_ptr<journalLines>& lines) {
    lock lk(mu_);
    out = readResult{};
    out.at.rev = revText();
    lines = std::make_shared<journalLines>();
    std::unique_ptr<platform::regularFile> f;
    std::string err;
    if (!openToRead(path_, f, err)) return status::fail(err);
    if (!f) return {};  // none yet: an empty journal
    std::uint64_t size = 0;
    if (!f->size(size, err)) return status::fail(err);
    std::string buf;
    std::uint64_t from = 0;
    if (ranged) {
        // The first line, read a piece at a time: an import's line can be long.
        std::string first;
        std::uint64_t firstEnd = 0;
        for (std::uint64_t at = 0; at < size;) {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, 65536));
            if (!f->readAt(at, n, buf, err)) return status::fail(err);
            auto nl = buf.find('\n');
            first.append(buf, 0, nl == std::string::npos ? buf.size() : nl);
            if (nl != std::string::npos) {
                firstEnd = at + nl + 1;
                break;
            }
            if (buf.empty()) break;
            at += buf.size();
        }
        if (firstEnd) out.head = crcHex(first);
        std::uint64_t want = 0;
        bool number = !fromQ.empty() && fromQ.size() < 20;
        for (char c : fromQ) {
            if (c < '0' || c > '9')
                number = false;
            else
                want = want * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (number && firstEnd && want >= firstEnd && want <= size && out.head == headQ) {
            if (!f->readAt(want - 1, 1, buf, err)) return status::fail(err);
            if (buf == "\n") from = want;
        }
    }
    if (size - from > journalReadLimit)
        return status::fail("read " + path_ + ": larger than " + std::to_string(journalReadLimit >> 20) + " MiB");
    out.from = from;
    // Checked and counted here, under the lock, a piece at a time; the reply
    // reads the same lines again as its client takes them, so neither the
    // file nor the reply is ever held whole.
    std::uint64_t at = from, lastEnd = from, listSize = 0;
    std::string carry, scratch;
    bool any = false;
    while (at < size) {
        if (!step(
                *f, at, size, carry,
                [&](std::string_view line, std::uint64_t endsAt) {
                    std::string_view text = lineText(line);
                    lastEnd = endsAt;
                    if (!text.empty()) {
                        scratch.clear();
                        appendJsonEscaped(scratch, text);
                        listSize += scratch.size() + (any ? 1 : 0);
                        any = true;
                    } else if (endsAt == size) {
                        out.torn = true;
                    } else {
                        ++out.bad;
                    }
                },
                err))
            return status::fail(err);
    }
    if (!carry.empty()) out.torn = true;  // never acknowledged: the append was cut short
    out.at.size = at;
    lines->f_ = std::move(f);
    lines->at_ = from;
    lines->end_ = lastEnd;
    lines->size_ = listSize;
    return {};
}

status Journal::compact(std::string_view rev, std::string_view size, journalBody& lines, rewriteOutcome& outcome,
                        mark& out) {
    if (rev.empty() || size.empty()) {
        outcome = rewriteOutcome::unnamed;
        return {};
    }
    lock lk(mu_);
    std::uint64_t now = 0;
    if (status s = currentSize(now); !s) return s;
    if (rev != revText() || size != std::to_string(now)) {
        // Changed since the window read it (an append or a rewrite of another
        // window, a file put there by hand): left alone.
        outcome = rewriteOutcome::changed;
        out = {now, revText()};
        return {};
    }
    platform::makeDirs(folder_);
    std::uint64_t written = 0;
    // A temporary file, synced and renamed over the journal: a crash leaves
    // the old journal or the new one, each whole.
    status saved = platform::writeFileFrom(path_, [&](std::string_view& piece) {
        if (!lines.next(piece)) return false;
        written += piece.size();
        return true;
    });
    if (!saved) return saved;
    ++changes_;
    outcome = rewriteOutcome::written;
    out = {written, revText()};
    std::string err;
    if (!platform::syncFolder(folder_, err)) return status::fail(err);
    return {};
}

status Journal::aside(asideResult& out) {
    lock lk(mu_);
    out = asideResult{};
    // Whatever holds the journal's name goes aside, also what could not be
    // read as a journal (a folder, a link): the name is free again.
    const std::string stem = stem_ + utcStamp();
    std::string err;
    for (int n = 1;; ++n) {
        std::string name = stem + (n > 1 ? "-" + std::to_string(n) : "") + ".aside.jsonl";
        switch (platform::renameNoReplace(path_, platform::joinPath(folder_, name), err)) {
            case platform::renameResult::taken:
                continue;
            case platform::renameResult::missing:
                out.at.rev = revText();
                return {};
            case platform::renameResult::failed:
                return status::fail(err);
            case platform::renameResult::renamed:
                ++changes_;
                out.name = name;
                out.at.rev = revText();
                if (!platform::syncFolder(folder_, err)) out.syncError = err;
                return {};
        }
    }
}

journalFiles::journalFiles(const std::string& dir)
    : log(platform::joinPath(dir, saveFolderName), journalName),
      archive(platform::joinPath(dir, saveFolderName), archiveJournalName) {}

void journalFiles::close() {
    logWork.close();
    archiveWork.close();
}

namespace {

void answerJSON(Reply& rep, const Journal::mark& m) { writeJSON(rep, {{"size", m.size}, {"rev", m.rev}}); }

// The routes of one journal file: base + append, read, compact, aside. Each
// hands its work to the file's own thread and answers when it is done; a
// slow disk keeps no thread of the service waiting.
void registerJournal(Router& router, const serviceInfo& info, const std::string& base,
                     std::shared_ptr<journalFiles> files, Journal& journal, workQueue& work) {
    Journal* j = &journal;
    workQueue* q = &work;
    router.add(
        base + "append",
        [info, files, j, q](Request& req, Reply& rep) {
            if (!isPost(req) || !guard(info, req, rep)) return;
            if (req.bodyTooLong) return textError(rep, "bad json", 400);
            answerOn(*q, rep, [j, body = std::move(req.body)](Reply& r) {
                journalBody ops;
                if (!ops.take(body, false)) return textError(r, "bad json", 400);
                Journal::mark m;
                if (status s = j->append(ops.all(), m); !s) return textError(r, s.text(), 500);
                answerJSON(r, m);
            });
        },
        saveBodyLimit);

    // ?from=N&head=H: the page has taken in the journal up to byte N, when
    // its first line had the checksum H. While the first line is the same
    // (a compaction writes a first line of its own, an aside leaves a new
    // file) and N ends a line, only the lines after N are read; else the
    // whole journal. Either way the reply says from where ("from") and the
    // first line's checksum now ("head").
    router.add(base + "read", [info, files, j, q](Request& req, Reply& rep) {
        if (!isPost(req) || !guard(info, req, rep)) return;
        answerOn(*q, rep, [j, fromQ = req.query("from"), headQ = req.query("head")](Reply& r) {
            const bool ranged = !fromQ.empty();
            Journal::readResult got;
            std::shared_ptr<journalLines> lines;
            if (status s = j->read(ranged, fromQ, headQ, got, lines); !s) return textError(r, s.text(), 500);
            // Keys in writeJSON's order; the list in pieces as the client
            // reads them, then the rest.
            r.status = 200;
            r.set("Content-Type", "application/json");
            r.set("Cache-Control", "no-store");
            r.body = "{\"bad\":" + std::to_string(got.bad) + ",";
            if (ranged) r.body += "\"from\":" + std::to_string(got.from) + ",\"head\":\"" + got.head + "\",";
            r.body += "\"ops\":[";
            std::string tail = "],\"rev\":\"" + got.at.rev + "\",\"size\":" + std::to_string(got.at.size) +
                               ",\"torn\":" + (got.torn ? "true" : "false") + "}\n";
            r.moreSize = lines->size() + tail.size();
            r.more = [lines, tail = std::move(tail), ended = false](std::string& piece) mutable {
                if (ended) return false;
                if (lines->next(piece)) return true;
                piece = tail;
                ended = true;
                return true;
            };
        });
    });

    // ?rev=…&size=…: the journal as the window last saw it (both required).
    router.add(
        base + "compact",
        [info, files, j, q](Request& req, Reply& rep) {
            if (!isPost(req) || !guard(info, req, rep)) return;
            if (req.bodyTooLong) return textError(rep, "bad json", 400);
            answerOn(*q, rep,
                     [j, rev = req.query("rev"), size = req.query("size"), body = std::move(req.body)](Reply& r) {
                         journalBody ops;
                         if (!ops.take(body, true)) return textError(r, "bad json", 400);
                         Journal::rewriteOutcome outcome{};
                         Journal::mark m;
                         status s = j->compact(rev, size, ops, outcome, m);
                         if (!s) return textError(r, s.text(), 500);
                         switch (outcome) {
                             case Journal::rewriteOutcome::unnamed:
                                 return textError(r, "no revision", 428);
                             case Journal::rewriteOutcome::changed:
                                 writeJSON(r, {{"changed", true}, {"size", m.size}, {"rev", m.rev}});
                                 r.status = 409;
                                 return;
                             case Journal::rewriteOutcome::written:
                                 return answerJSON(r, m);
                         }
                     });
        },
        journalReadLimit);

    router.add(base + "aside", [info, files, j, q](Request& req, Reply& rep) {
        if (!isPost(req) || !guard(info, req, rep)) return;
        answerOn(*q, rep, [j](Reply& r) {
            Journal::asideResult got;
            if (status s = j->aside(got); !s) return textError(r, s.text(), 500);
            if (got.name.empty()) return writeJSON(r, {{"name", ""}, {"rev", got.at.rev}});
            // Renamed: set aside, whatever the folder's sync said.
            nlohmann::json reply = {{"name", got.name}, {"rev", got.at.rev}, {"synced", got.syncError.empty()}};
            if (!got.syncError.empty()) reply["error"] = got.syncError;
            writeJSON(r, reply);
        });
    });
}

}  // namespace

void registerJournalRoutes(Router& router, const serviceInfo& info, std::shared_ptr<journalFiles> files) {
    registerJournal(router, info, "/api/journal/", files, files->log, files->logWork);
    registerJournal(router, info, "/api/archive/", files, files->archive, files->archiveWork);
}

}  // namespace qx
