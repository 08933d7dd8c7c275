// The log's journal on disk, and the archive's: one line per operation the page sends,
// "<crc32 in 8 lowercase hex> <compact JSON>\n", appended and synced before the
// page hears back. The backend never looks inside an operation.
#pragma once

#include "http/http.h"
#include "platform/locking.h"
#include "platform/status.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qx {

// CRC-32 as zlib computes it (IEEE polynomial, reflected, inverted).
std::uint32_t crc32(std::string_view bytes);

// One journal line for `op`, line feed included.
std::string journalLine(const nlohmann::json& op);

inline constexpr const char* journalName = "qx-journal.jsonl";
// The archive's journal (routes /api/archive/…, the same four as the log's):
// each archived log's QSOs, written once when it is archived, and marks of
// archived logs opened or deleted. Read only by a profile that lacks them.
inline constexpr const char* archiveJournalName = "qx-archive.jsonl";
// A journal past this size is refused rather than read into memory.
inline constexpr std::uint64_t journalReadLimit = 512ull << 20;

// The journals' own files (the journals, and journals set aside): written
// by the journal alone, never through the save route. `name` as the save
// route cleans it.
bool isJournalFileName(const std::string& name);

// The body of an append or a rewrite: a JSON array of objects, turned into
// journal lines piece by piece, each object's text as sent less the blanks
// between tokens. Nothing is built from the body: a rewrite of 50 MB holds
// the body and one piece.
class journalBody {
public:
    // False unless `body` (kept by reference) is such an array; an append
    // needs at least one object.
    bool take(std::string_view body, bool allowEmpty);
    // The next lines, about `pieceSize` bytes of them; false at the end.
    bool next(std::string_view& piece);
    // Every line at once (an append's few).
    std::string all();
    static constexpr std::size_t pieceSize = 1 << 20;

private:
    std::string_view body_;
    std::size_t at_ = 0;
    std::string piece_;
};

namespace platform {
class regularFile;
}

// The lines of a read, read once more piece by piece for the reply: the
// valid lines' JSON texts, comma-separated and escaped as the service's
// replies are. The file stays open: a rewrite or a set-aside meanwhile
// renames another file over the name, and appends only add after the end.
class journalLines {
public:
    journalLines();
    ~journalLines();
    journalLines(const journalLines&) = delete;
    journalLines& operator=(const journalLines&) = delete;
    // The next piece; false at the end (or when the file cannot be read).
    bool next(std::string& piece);
    // What next gives in all.
    std::uint64_t size() const { return size_; }

private:
    friend class Journal;
    std::unique_ptr<platform::regularFile> f_;
    std::uint64_t at_ = 0, end_ = 0, size_ = 0;
    std::string carry_;
    bool any_ = false;
};

// One journal file: its appends, reads, rewrites and set-asides, one at a
// time. The revision (`rev`) names the journal as this process has written
// it: a name of its own for every run of the process and a number that every
// change moves on. A rewrite names the revision it was made from and is
// refused when it names none or an older one, so no window writes over a
// line it has not seen.
class Journal {
public:
    // `folder`: the save folder; `fileName`: the journal's name in it.
    Journal(std::string folder, const std::string& fileName);

    // Where the journal stands after a call.
    struct mark {
        std::uint64_t size = 0;
        std::string rev;
    };

    // Appends whole lines (line feeds included) and syncs them; a torn last
    // line is cut off first. A failed write leaves nothing of `lines`.
    status append(std::string_view lines, mark& out) EXCLUDES(mu_);

    struct readResult {
        int bad = 0;        // damaged lines, skipped
        bool torn = false;  // the last line is cut short (never acknowledged)
        std::uint64_t from = 0;
        std::string head;  // the first line's checksum (ranged reads)
        mark at;
    };
    // Reads the journal: with `ranged`, from byte `fromQ` on while the first
    // line's checksum is `headQ` and the offset ends a line, else whole. The
    // lines are checked and counted here; `lines` gives them afterwards.
    status read(bool ranged, std::string_view fromQ, std::string_view headQ, readResult& out,
                std::shared_ptr<journalLines>& lines) EXCLUDES(mu_);

    enum class rewriteOutcome {
        written,
        changed,  // the journal is not at `rev`/`size`: left alone
        unnamed,  // no `rev` or no `size`: refused
    };
    // Replaces the journal with what `lines` gives, through a temporary
    // file renamed over it, when `rev` and `size` name the journal as it is.
    status compact(std::string_view rev, std::string_view size, journalBody& lines, rewriteOutcome& outcome, mark& out)
        EXCLUDES(mu_);

    struct asideResult {
        std::string name;       // the journal's name now; "" when there was none
        std::string syncError;  // renamed, but the folder's sync failed: the rename may not outlive a crash
        mark at;
    };
    // Renames whatever holds the journal's name to a free
    // "<stem>-YYYYMMDD-HHMMSS[-n].aside.jsonl".
    status aside(asideResult& out) EXCLUDES(mu_);

private:
    std::string revText() const REQUIRES(mu_);
    status currentSize(std::uint64_t& size) const REQUIRES(mu_);

    const std::string folder_;
    const std::string path_;
    const std::string stem_;
    const std::string run_;
    // Every route of the file takes this lock for its whole run, so a
    // rewrite or a set-aside never meets a half append.
    mutable mutex mu_;
    std::uint64_t changes_ GUARDED_BY(mu_) = 0;
};

// The journals of one service, and the thread each one's disk work runs on.
struct journalFiles {
    journalFiles(const std::string& dir);
    Journal log, archive;
    workQueue logWork, archiveWork;
    // Runs what is queued and ends the threads.
    void close();
};

void registerJournalRoutes(Router& router, const serviceInfo& info, std::shared_ptr<journalFiles> files);

}  // namespace qx
