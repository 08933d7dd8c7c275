#include "files/files.h"

#include "platform/platform.h"

namespace qx {

extern const unsigned char pageBytes[];
extern const std::size_t pageSize;

namespace {

// Characters no file name may hold on any system we run on.
bool separator(char c) {
    switch (c) {
    case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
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

}  // namespace

std::string cleanFileName(const std::string& requested) {
    if (hasControl(requested)) return "";
    // One pass, constant stack: a request may hold any number of separators.
    std::string name;
    name.reserve(requested.size());
    bool inRun = false;
    for (char c : requested) {
        bool sep = separator(c);
        if (!sep) name += c;
        else if (!inRun) name += '-';
        inRun = sep;
    }
    if (name.empty()) name = ".";
    if (name == "." || name.rfind("..", 0) == 0) return "";
    if (!platform::fileNameAllowed(name)) return "";
    return name;
}

std::vector<std::string> call3Paths(const std::string& dir) {
    std::vector<std::string> paths{platform::joinPath(dir, "CALL3.TXT")};
    std::string wsjtx = platform::wsjtxCall3Path();
    if (!wsjtx.empty()) paths.push_back(wsjtx);
    return paths;
}

void registerFileRoutes(Router& router, const serviceInfo& info,
                        std::function<void(const std::string&)> openFolder) {
    if (!openFolder) openFolder = platform::openFolder;
    // The service registers its routes once, right after the port became
    // ours, before any save can run: temporary files still in the folder were
    // left by a run that ended in the middle of a write.
    platform::removeTempFiles(platform::joinPath(info.dir, saveFolderName));
    router.add("/", [](const Request& req, Reply& rep) {
        if (req.path != "/" && req.path != "/index.html") {
            textError(rep, "404 page not found", 404);
            return;
        }
        rep.set("Content-Type", "text/html; charset=utf-8");
        rep.set("Cache-Control", "no-store");
        rep.body.assign(reinterpret_cast<const char*>(pageBytes), pageSize);
    });

    router.add("/api/ping", [info](const Request&, Reply& rep) {
        writeJSON(rep, {{"ok", true}, {"app", "Qx EME logbook"}, {"dir", info.dir}});
    });

    router.add(
        "/api/save-file",
        [info](const Request& req, Reply& rep) {
            if (!isPost(req) || !guard(info, req, rep)) return;
            std::string name = cleanFileName(req.query("name"));
            if (name.empty()) return textError(rep, "bad name", 400);
            // A body past the limit is refused whole: a file cut short would
            // look like a complete export.
            if (req.bodyTooLong) return textError(rep, "bad body", 400);
            std::string folder = platform::joinPath(info.dir, saveFolderName);
            platform::makeDirs(folder);
            std::string path = platform::joinPath(folder, name);
            std::string err;
            if (!platform::writeFile(path, req.body, err)) return textError(rep, err, 500);
            writeJSON(rep, {{"ok", true}, {"path", path}});
        },
        saveBodyLimit);

    // A file of the save folder read back (the page's automatic copy of the
    // log, before the page first replaces it). Only a name that the save
    // route would store unchanged is served: nothing outside the folder.
    router.add("/api/read-file", [info](const Request& req, Reply& rep) {
        if (!guard(info, req, rep)) return;
        std::string requested = req.query("name");
        std::string name = cleanFileName(requested);
        if (name.empty() || name != requested || platform::isTempFileName(name))
            return textError(rep, "bad name", 400);
        std::string path = platform::joinPath(platform::joinPath(info.dir, saveFolderName), name);
        std::string bytes;
        if (!platform::fileExists(path)) return textError(rep, "404 page not found", 404);
        if (!platform::readFile(path, bytes)) return textError(rep, "read " + path + ": " + platform::lastErrorText(), 500);
        rep.set("Content-Type", "application/octet-stream");
        rep.set("Cache-Control", "no-store");
        rep.body = std::move(bytes);
    });

    router.add("/api/open-folder", [info, openFolder](const Request& req, Reply& rep) {
        if (!isPost(req) || !guard(info, req, rep)) return;
        std::string folder = platform::joinPath(info.dir, saveFolderName);
        platform::makeDirs(folder);
        openFolder(folder);
        writeJSON(rep, {{"ok", true}});
    });

    router.add("/api/call3", [info](const Request& req, Reply& rep) {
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
    });
}

}  // namespace qx
