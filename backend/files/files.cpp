#include "files/files.h"

#include "platform/platform.h"

#include <regex>

namespace qx {

extern const unsigned char pageBytes[];
extern const std::size_t pageSize;

namespace {

// Characters no file name may hold on any system we run on; compiled once.
const std::regex& fileNamePattern() {
    static const std::regex re(R"([\\/:*?"<>|]+)");
    return re;
}

}  // namespace

std::string cleanFileName(const std::string& requested) {
    std::string name = std::regex_replace(requested, fileNamePattern(), "-");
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
