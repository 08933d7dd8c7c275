#include "files/files.h"

#include "files/journal.h"
#include "platform/platform.h"

namespace qx {

extern const unsigned char pageBytes[];
extern const std::size_t pageSize;

namespace {

// Characters no file name may hold on any system we run on.
bool separator(char c) {
    switch (c) {
        case '\\':
        case '/':
        case ':':
        case '*':
        case '?':
        case '"':
        case '<':
        case '>':
        case '|':
            return true;
        default:
            return false;
    }
}

// C0 controls and DEL as bytes; C1 controls (U+0080-U+009F) as their UTF-8
// form C2 80-C2 9F. A NUL would cut the name short at the system call, and
// none of them belongs in a name a user reads.
bool hasControl(const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7f) return true;
        if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9f &&
            static_cast<unsigned char>(s[i + 1]) >= 0x80)
            return true;
    }
    return false;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF. A
// name the system would store as raw bytes could not be named back to the
// operator as it is.
bool validUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xc2 && c <= 0xdf) {
            n = 1, cp = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            n = 2, cp = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            n = 3, cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xc0) != 0x80) return false;
            cp = cp << 6 | (d & 0x3f);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += n + 1;
    }
    return true;
}

// The page route's own host under another name: the page it served would
// send an Origin the guard refuses, so the browser is sent to the address.
bool byHostName(const serviceInfo& info, const Request& req) {
    auto host = req.header("Host");
    return host && *host != info.address + ":" + std::to_string(info.port) && hostAllowed(info, host);
}

}  // namespace

std::string cleanFileName(const std::string& requested) {
    if (hasControl(requested) || !validUtf8(requested)) return "";
    // One pass, constant stack: a request may hold any number of separators.
    std::string name;
    name.reserve(requested.size());
    bool inRun = false;
    for (char c : requested) {
        bool sep = separator(c);
        if (!sep)
            name += c;
        else if (!inRun)
            name += '-';
        inRun = sep;
    }
    if (name.empty()) name = ".";
    if (name == "." || name.rfind("..", 0) == 0) return "";
    if (!platform::fileNameAllowed(name)) return "";
    // The next start deletes files of this pattern as remains of a crash.
    if (platform::isTempFileName(name)) return "";
    return name;
}

std::vector<std::string> call3Paths(const std::string& dir) {
    std::vector<std::string> paths{platform::joinPath(dir, "CALL3.TXT")};
    std::string wsjtx = platform::wsjtxCall3Path();
    if (!wsjtx.empty()) paths.push_back(wsjtx);
    return paths;
}

void registerFileRoutes(Router& router, const serviceInfo& info, std::function<void(const std::string&)> openFolder) {
    if (!openFolder) openFolder = platform::openFolder;
    // The service registers its routes once, right after the port became
    // ours, before any save can run: temporary files still in the folder were
    // left by a run that ended in the middle of a write.
    platform::removeTempFiles(platform::joinPath(info.dir, saveFolderName));
    router.add(
        "/",
        [info](const Request& req, Reply& rep) {
            if (req.path != "/" && req.path != "/index.html") {
                textError(rep, "404 page not found", 404);
                return;
            }
            if (byHostName(info, req)) {
                rep.status = 302;
                rep.set("Location", info.origin + req.target);
                rep.set("Cache-Control", "no-store");
                return;
            }
            rep.set("Content-Type", "text/html; charset=utf-8");
            rep.set("Cache-Control", "no-store");
            rep.body.assign(reinterpret_cast<const char*>(pageBytes), pageSize);
        },
        Router::defaultBodyLimit, bodyKind::other);

    router.add(
        "/api/ping",
        [info](const Request&, Reply& rep) {
            writeJSON(rep, {{"ok", true}, {"app", "Qx EME logbook"}, {"dir", info.dir}});
        },
        Router::defaultBodyLimit, bodyKind::other);

    router.add(
        "/api/save-file",
        [info](const Request& req, Reply& rep) {
            if (!isPost(req) || !guard(info, req, rep)) return;
            std::string name = cleanFileName(req.query("name"));
            // The journals are written by their own routes alone, under their lock.
            if (name.empty() || isJournalFileName(name)) return textError(rep, "bad name", 400);
            // A body past the limit is refused whole: a file cut short would
            // look like a complete export.
            if (req.bodyTooLong) return textError(rep, "bad body", 400);
            std::string folder = platform::joinPath(info.dir, saveFolderName);
            platform::makeDirs(folder);
            std::string path = platform::joinPath(folder, name);
            if (status saved = platform::writeFile(path, req.body); !saved) return textError(rep, saved.text(), 500);
            writeJSON(rep, {{"ok", true}, {"path", path}});
        },
        saveBodyLimit, bodyKind::other);

    // A file of the save folder read back (the page's automatic copy of the
    // log, before the page first replaces it). Only a name that the save
    // route would store unchanged is served: nothing outside the folder.
    router.add(
        "/api/read-file",
        [info](const Request& req, Reply& rep) {
            if (!guard(info, req, rep)) return;
            std::string requested = req.query("name");
            std::string name = cleanFileName(requested);
            if (name.empty() || name != requested || platform::isTempFileName(name))
                return textError(rep, "bad name", 400);
            std::string path = platform::joinPath(platform::joinPath(info.dir, saveFolderName), name);
            // Only a regular file of the folder itself: a link could lead
            // anywhere, a FIFO would hold the request for good, a device would
            // never end.
            std::string bytes, err;
            switch (platform::readRegular(path, saveBodyLimit, bytes, err)) {
                case platform::openResult::missing:
                    return textError(rep, "404 page not found", 404);
                case platform::openResult::failed:
                    return textError(rep, err, 500);
                case platform::openResult::opened:
                    break;
            }
            rep.set("Content-Type", "application/octet-stream");
            rep.set("Cache-Control", "no-store");
            rep.body = std::move(bytes);
        },
        Router::defaultBodyLimit, bodyKind::other);

    router.add(
        "/api/open-folder",
        [info, openFolder](const Request& req, Reply& rep) {
            if (!isPost(req) || !guard(info, req, rep)) return;
            std::string folder = platform::joinPath(info.dir, saveFolderName);
            platform::makeDirs(folder);
            openFolder(folder);
            writeJSON(rep, {{"ok", true}});
        },
        Router::defaultBodyLimit, bodyKind::other);

    router.add(
        "/api/call3",
        [info](const Request& req, Reply& rep) {
            if (!guard(info, req, rep)) return;
            for (const auto& path : call3Paths(info.dir)) {
                std::string bytes;
                if (platform::readFile(path, bytes) && !bytes.empty()) {
                    rep.set("Content-Type", "text/plain; charset=utf-8");
                    rep.set("Cache-Control", "no-store");
                    rep.body = std::move(bytes);
                    return;
                }
            }
            textError(rep, "404 page not found", 404);
        },
        Router::defaultBodyLimit, bodyKind::other);
}

}  // namespace qx
