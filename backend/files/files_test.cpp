// The routes every page start and every export rely on, spoken to over real
// HTTP on 127.0.0.1.
#include "files/files.h"
#include "platform/platform.h"
#include "tests/support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace qxtest;

namespace {

// GoogleTest builds a new fixture for each test, so each test gets its own service and starts
// without a save folder. Tests that need the folder make it themselves or let a route do so.
class FileRoutes : public ::testing::Test {
protected:
    // Declared before svc on purpose: members are destroyed in reverse order, so the hook below
    // always has a live vector to push into while the service exists.
    std::vector<std::string> opened;  // folders handed to the file manager
    // The hook records the path in place of platform::openFolder, which registerFileRoutes falls
    // back to only when it is given no function.
    Running svc = startService({.openFolder = [this](const std::string& p) { opened.push_back(p); }});
    std::string saveDir() const { return svc.dir->path + "/EME files"; }
    // The name goes into the query as it stands, so callers percent-encode it. Passing {} as
    // headers leaves out the guard header and tests the refusal.
    Response save(const std::string& name, const std::string& body, const Headers& h = guarded) {
        return http(svc.port, "POST", "/api/save-file?name=" + name, h, body);
    }
};

TEST_F(FileRoutes, PageServedByteForByteOnlyAtRootAndIndex) {
    std::string page = readAll(QX_PAGE_HTML);
    // Without a minimum size an empty page file would match an empty reply and the test would
    // prove nothing.
    ASSERT_GT(page.size(), 1000u);
    for (const char* path : {"/", "/index.html"}) {
        // The page route does not look at the method, so a POST gets the same bytes as a GET.
        for (const char* method : {"GET", "POST"}) {
            auto r = http(svc.port, method, path);
            EXPECT_EQ(r.status, 200) << path;
            EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8");
            EXPECT_EQ(r.header("cache-control"), "no-store");
            // Compared inside EXPECT_TRUE so that a mismatch does not print the whole page twice.
            EXPECT_TRUE(r.body == page) << path << " " << method;
        }
    }
    // Near misses of real routes. They end up in the handler for "/", which answers 404 itself for
    // a path other than "/" and "/index.html".
    for (const char* path : {"/favicon.ico", "/api/ping/", "/index.htm", "/x/index.html", "/api/nothing"}) {
        auto r = http(svc.port, "GET", path);
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_EQ(r.body, "404 page not found\n") << path;
        EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
        EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
    }
}

TEST_F(FileRoutes, PingAnswersWithoutGuardInKeyOrder) {
    auto r = http(svc.port, "GET", "/api/ping");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.header("cache-control"), "no-store");
    // The route lists ok, app, dir, but nlohmann::json keeps object keys sorted, so app comes
    // first. The folder goes through dump() here too, so that any quote or backslash in it is
    // escaped alike on both sides.
    EXPECT_EQ(r.body, "{\"app\":\"Qx EME logbook\",\"dir\":" + nlohmann::json(svc.service->info().dir).dump() +
                          ",\"ok\":true}\n");
    // Ping is answered without the guard and names a local folder. With no such header a browser
    // does not let a page of another origin read the reply.
    EXPECT_EQ(r.header("access-control-allow-origin"), "");
}

// The open-folder route is used because it has an effect that can be counted: a refusal must stop
// the hook, not just change the status.
TEST_F(FileRoutes, GuardCases) {
    std::string own = "http://127.0.0.1:" + std::to_string(svc.port);
    // With the header sent twice the first value decides. An Origin that is absent or empty
    // passes; any other must equal the address form exactly, so a trailing slash or localhost is
    // refused.
    struct Case {
        const char* what;
        Headers headers;
        int status;
    } cases[] = {
        {"no header", {}, 403},
        {"other value", {{"X-Varovo", "yes"}}, 403},
        {"two characters", {{"X-Varovo", "11"}}, 403},
        {"header twice, first wrong", {{"X-Varovo", "0"}, {"X-Varovo", "1"}}, 403},
        {"header twice, first right", {{"X-Varovo", "1"}, {"X-Varovo", "0"}}, 200},
        {"name in other case", {{"x-varovo", "1"}}, 200},
        {"Origin absent", {{"X-Varovo", "1"}}, 200},
        {"Origin empty", {{"X-Varovo", "1"}, {"Origin", ""}}, 200},
        {"Origin exact", {{"X-Varovo", "1"}, {"Origin", own}}, 200},
        {"Origin with slash", {{"X-Varovo", "1"}, {"Origin", own + "/"}}, 403},
        {"Origin by host name", {{"X-Varovo", "1"}, {"Origin", "http://localhost:" + std::to_string(svc.port)}}, 403},
        {"Origin elsewhere", {{"X-Varovo", "1"}, {"Origin", "http://example.invalid"}}, 403},
    };
    for (const auto& c : cases) {
        // All cases share one service, so folders opened by earlier cases would otherwise be
        // counted again.
        opened.clear();
        auto r = http(svc.port, "POST", "/api/open-folder", c.headers);
        if (!external()) {  // in-process hook
            EXPECT_EQ(opened.size(), c.status == 200 ? 1u : 0u) << c.what;
        }
        EXPECT_EQ(r.status, c.status) << c.what;
        if (c.status == 403)
            EXPECT_EQ(r.body, "forbidden\n") << c.what;
        else
            EXPECT_EQ(r.body, "{\"ok\":true}\n") << c.what;
    }
}

// Ping does not call the guard, so a 403 here comes from a check made before its handler runs.
TEST_F(FileRoutes, HostHeaderMustNameTheService) {
    std::string port = std::to_string(svc.port);
    struct Case {
        std::string host;
        int status;
    } cases[] = {
        {"127.0.0.1:" + port, 200}, {"localhost:" + port, 200},       {"evil.example:" + port, 403},
        {"127.0.0.1", 403},         {"127.0.0.1:" + port + "0", 403},
    };
    for (const auto& c : cases) {
        auto r = http(svc.port, "GET", "/api/ping", {{"Host", c.host}});
        EXPECT_EQ(r.status, c.status) << c.host;
    }
    // Written by hand so that the request really carries no Host line.
    Conn conn(svc.port);
    ASSERT_TRUE(conn.send("GET /api/ping HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(conn.read().status, 403) << "no Host at all";
}

// The handlers test isPost before the guard and return with the reply untouched. That is why a GET
// without the guard header gives 200 with an empty body and not 403.
TEST_F(FileRoutes, PostRoutesIgnoreOtherMethods) {
    for (const char* path : {"/api/save-file?name=x.txt", "/api/open-folder"}) {
        auto r = http(svc.port, "GET", path);
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.body, "") << path;
    }
    // The save route calls makeDirs only after the method, guard, name and body checks, so a
    // missing folder shows that the handler stopped early.
    EXPECT_FALSE(exists(saveDir()));
    EXPECT_TRUE(opened.empty());
    auto r = save("x.txt", "data", {});
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, "forbidden\n");
    EXPECT_FALSE(exists(saveDir()));
}

TEST_F(FileRoutes, SaveCleansNames) {
    // Neighbouring separators become one dash: in "C:\logs\contest.adi" the colon and backslash
    // give a single "-", hence "C-logs-contest.adi". "../../etc/passwd" becomes "..-..-etc-passwd"
    // and is refused for its leading dots, while "logs/../../x" becomes "logs-..-..-x", where the
    // dots are inside the name and harmless.
    struct Case {
        const char* query;   // as the page sends it, percent-encoded
        const char* stored;  // "" when refused
    } cases[] = {
        {"C%3A%5Clogs%5Ccontest.adi", "C-logs-contest.adi"},
        {"a%3F%3Fb", "a-b"},
        {"..%2F..%2Fetc%2Fpasswd", ""},
        {"logs%2F..%2F..%2Fx", "logs-..-..-x"},
        {"EME-log-2026.adi", "EME-log-2026.adi"},
        {".hidden", ".hidden"},
        {"a%2F", "a-"},
        {"", ""},
        {".", ""},
        {"..", ""},
        {"..x", ""},
        {"%2F", "-"},
        // The temporary files of a save: the next start would delete it.
        {".qx-0123456789abcdef.tmp", ""},
        {".qx-0123456789ABCDEF.tmp", ".qx-0123456789ABCDEF.tmp"},
        // Not UTF-8: a lone byte, a cut sequence, an overlong slash, a
        // surrogate, past U+10FFFF; then a valid four-byte letter.
        {"%FF.adi", ""},
        {"log%C3.adi", ""},
        {"%C0%AF.adi", ""},
        {"%ED%A0%80.adi", ""},
        {"%F4%90%80%80.adi", ""},
        {"%F0%9F%93%BB.adi", "\xF0\x9F\x93\xBB.adi"},
    };
    for (const auto& c : cases) {
        auto r = save(c.query, "body");
        if (*c.stored) {
            ASSERT_EQ(r.status, 200) << c.query << " " << r.body;
            auto j = nlohmann::json::parse(r.body);
            // The reply gives the path as the service sees it, so the expected value goes through
            // served(), while the file is read by the test's own path.
            EXPECT_EQ(j["path"], svc.served(std::string("EME files/") + c.stored));
            EXPECT_EQ(readAll(saveDir() + "/" + c.stored), "body");
        } else {
            EXPECT_EQ(r.status, 400) << c.query;
            EXPECT_EQ(r.body, "bad name\n") << c.query;
        }
    }
    // Taken as a path from the save folder, "logs/../../x" would have ended here, one level above
    // it.
    EXPECT_FALSE(exists(svc.dir->path + "/x"));
    // A query without the parameter is treated like an empty name, which cleanFileName turns into
    // "." and refuses.
    auto r = http(svc.port, "POST", "/api/save-file", guarded, "x");
    EXPECT_EQ(r.status, 400) << "missing name";
}

TEST_F(FileRoutes, LongSeparatorRunsAndNamesAtTheLengthLimit) {
    // Raw separators: the request line stays within the header limit.
    const std::string run(65000, '/');
    // The 65,000 slashes shrink to one dash, so the first name is short when its length is
    // checked; with 300 letters after the run 301 bytes remain, too many. The limit is on bytes of
    // the cleaned name: 251 + 4 = 255 is stored, 256 is refused.
    struct Case {
        std::string what, query;
        std::string stored;  // "" when refused
    } cases[] = {
        {"a run of 65,000 separators", run + "x.adi", "-x.adi"},
        {"the run, then a name too long", run + std::string(300, 'a'), ""},
        {"240 bytes", std::string(240, 'b'), std::string(240, 'b')},
        {"254 bytes", std::string(254, 'c'), std::string(254, 'c')},
        {"255 bytes", std::string(251, 'd') + ".adi", std::string(251, 'd') + ".adi"},
        {"256 bytes", std::string(256, 'e'), ""},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        auto r = save(c.query, "body");
        if (c.stored.empty()) {
            EXPECT_EQ(r.status, 400) << c.what;
            EXPECT_EQ(r.body, "bad name\n") << c.what;
        } else {
            ASSERT_EQ(r.status, 200) << c.what << ": " << r.body;
            EXPECT_EQ(nlohmann::json::parse(r.body)["path"], svc.served("EME files/" + c.stored)) << c.what;
            EXPECT_EQ(readAll(saveDir() + "/" + c.stored), "body") << c.what;
            expected.push_back(c.stored);
        }
        // Asked after each case, so that if a name brings the service down the failure points to
        // that name.
        ASSERT_EQ(http(svc.port, "GET", "/api/ping").status, 200) << "the service after " << c.what;
    }
    // Names were collected in the order of the cases, while the folder listing is compared in
    // sorted order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listDir(saveDir()), expected) << "nothing else written, no temporary file left";
}

TEST_F(FileRoutes, ControlCharactersInTheNameAreRefusedAndNothingIsWritten) {
    // The first query below is this very name followed by a NUL. Cut short at the NUL, that save
    // would replace the copy.
    const std::string copy = "EME-log-sikkerhedskopi.adi";
    ASSERT_EQ(save(copy, "the log").status, 200);
    // Percent-encoded, so the literals themselves hold no NUL and stay whole as C strings. C2 85
    // and C2 9F are controls of two bytes, the second being the last of the refused range.
    for (const char* query : {"EME-log-sikkerhedskopi.adi%00.txt", "%00", "x%00", "a%01b.adi", "a%0Ab", "a%0Db",
                              "a%1Fb", "a%7Fb", "a%C2%85b", "a%C2%9Fb", "a%09b"}) {
        auto r = save(query, "other bytes");
        EXPECT_EQ(r.status, 400) << query;
        EXPECT_EQ(r.body, "bad name\n") << query;
    }
    EXPECT_EQ(listDir(saveDir()), std::vector<std::string>{copy});
    EXPECT_EQ(readAll(saveDir() + "/" + copy), "the log");
    // Letters beyond ASCII are no control characters.
    EXPECT_EQ(save("%C3%A6%C3%B8%C3%A5%C2%A0.adi", "x").status, 200);
}

TEST_F(FileRoutes, ReadFileGivesBackASavedFileAndNothingElse) {
    // The length is given because a plain C string would end at the NUL: 4 letters, NUL, CR, LF
    // and the two bytes of one letter make 9.
    std::string bytes("ADIF\0\r\n\xc3\xa6", 9);
    ASSERT_EQ(save("EME-log-sikkerhedskopi.adi", bytes).status, 200);
    // A real file just outside the save folder, so a name that climbed out would find something to
    // serve.
    writeAll(svc.dir->path + "/secret.txt", "outside");
    auto r = http(svc.port, "GET", "/api/read-file?name=EME-log-sikkerhedskopi.adi", guarded);
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body == bytes);
    EXPECT_EQ(r.header("cache-control"), "no-store");

    // Reading needs the guard as well, though the method is GET: the reply holds the user's log.
    EXPECT_EQ(http(svc.port, "GET", "/api/read-file?name=EME-log-sikkerhedskopi.adi").status, 403);
    EXPECT_EQ(http(svc.port, "GET", "/api/read-file?name=EME-log-sikkerhedskopi.adi",
                   {{"X-Varovo", "1"}, {"Origin", "http://example.invalid"}})
                  .status,
              403);
    auto missing = http(svc.port, "GET", "/api/read-file?name=none.adi", guarded);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "404 page not found\n");
    // Names the save route would change, or refuse, lead nowhere.
    for (const char* name : {"..%2Fsecret.txt", "..%5Csecret.txt", "%2Fetc%2Fpasswd", "a%3Ab", "", "..", ".", "x%00",
                             ".qx-0123456789abcdef.tmp"}) {
        // The expected 400, not 404, shows that the name is refused before the disk is asked.
        // "a:b" fails because cleaning gives "a-b", which differs from the request; a save under
        // that name would have been accepted.
        auto bad = http(svc.port, "GET", std::string("/api/read-file?name=") + name, guarded);
        EXPECT_EQ(bad.status, 400) << name;
        EXPECT_EQ(bad.body, "bad name\n") << name;
    }
}

TEST_F(FileRoutes, ReadFileOpensOnlyARegularFileOfTheFolderItself) {
    namespace fs = std::filesystem;
    writeAll(svc.dir->path + "/secret.txt", "outside");
    // Nothing has been saved yet, so the folder has to be made before the entries can be put in
    // it.
    fs::create_directories(saveDir());
    // Every name here passes cleanFileName unchanged, so the refusal must come from
    // platform::readRegular looking at the entry itself.
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> make;  // false: this system cannot make it
        // The expected text; "%" stands for the full path and is filled in for each case below.
        std::string reason;
        bool everywhere = false;  // also for the Windows executable (links and FIFOs are Linux's here)
    } cases[] = {
        {"link-out.adi",
         [&](const std::string& p) {
             fs::create_symlink(svc.dir->path + "/secret.txt", p);
             return true;
         },
         "open %: a symbolic link"},
        {"environ.adi",
         [](const std::string& p) {
             fs::create_symlink("/proc/self/environ", p);
             return true;
         },
         "open %: a symbolic link"},
        {"zero.adi",
         [](const std::string& p) {
             fs::create_symlink("/dev/zero", p);
             return true;
         },
         "open %: a symbolic link"},
        {"fifo.adi", [](const std::string& p) { return mkfifo(p.c_str(), 0644) == 0; }, "open %: not a regular file"},
        {"device.adi", [](const std::string& p) { return mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0; },
         "open %: not a regular file"},
        {"folder.adi", [](const std::string& p) { return fs::create_directory(p); }, "open %: not a regular file",
         true},
        {"big.adi",
         [](const std::string& p) {
             // truncate stretches the empty file to one byte past the cap without writing 50 MiB.
             writeAll(p, "");
             return truncate(p.c_str(), static_cast<off_t>(qx::saveBodyLimit) + 1) == 0;
         },
         "read %: larger than 50 MiB", true},
    };
    for (const auto& c : cases) {
        if (external() && !c.everywhere) continue;
        std::string path = saveDir() + "/" + c.name;
        // Linux lets only a privileged process make a device node; without that right the case is
        // reported as a failure and the loop goes on with the next.
        if (!c.make(path)) {
            ADD_FAILURE() << "could not make " << c.name << ": " << std::strerror(errno);
            continue;
        }
        auto r = http(svc.port, "GET", std::string("/api/read-file?name=") + c.name, guarded);
        std::string want = c.reason;
        want.replace(want.find('%'), 1, svc.served(std::string("EME files/") + c.name));
        EXPECT_EQ(r.status, 500) << c.name;
        // For a service in another process only the part up to the colon after the path is
        // compared; the wording of the reason is left open.
        if (external())
            EXPECT_EQ(r.body.rfind(want.substr(0, want.find(": ") + 2), 0), 0u) << c.name << ": " << r.body;
        else
            EXPECT_EQ(r.body, want + "\n") << c.name;
    }
    // At the cap exactly the file is served.
    ASSERT_EQ(truncate((saveDir() + "/big.adi").c_str(), static_cast<off_t>(qx::saveBodyLimit)), 0);
    auto r = http(svc.port, "GET", "/api/read-file?name=big.adi", guarded);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), qx::saveBodyLimit);
}

// Only the page itself is redirected. Location is built from req.target, so the query "?contest=1"
// survives. The path is checked before the host, so /favicon.ico gets its 404 and no redirect.
TEST_F(FileRoutes, ThePageByHostNameIsSentToTheAddress) {
    const std::string port = std::to_string(svc.port);
    const std::string own = "http://127.0.0.1:" + port;
    struct Case {
        std::string target;
        std::string location;  // "" when served as it is
        int status;
    } cases[] = {
        {"/", own + "/", 302},
        {"/index.html", own + "/index.html", 302},
        {"/?contest=1", own + "/?contest=1", 302},
        {"/favicon.ico", "", 404},
        {"/api/ping", "", 200},
    };
    for (const auto& c : cases) {
        auto r = http(svc.port, "GET", c.target, {{"Host", "localhost:" + port}});
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.header("location"), c.location) << c.target;
        if (c.status == 302) {
            EXPECT_EQ(r.header("cache-control"), "no-store") << c.target;
        }
    }
    // The address with its port is not redirected; otherwise the browser would be sent round in a
    // loop.
    auto r = http(svc.port, "GET", "/", {{"Host", "127.0.0.1:" + port}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("location"), "");
}

TEST(ServiceStart, TemporaryFilesOfAnEarlierCrashAreRemoved) {
    if (external()) GTEST_SKIP() << "the folder is prepared before an in-process start";
    TempDir dir;
    const std::string folder = dir.path + "/EME files";
    // Made by the same function that names real temporary files, so this test follows if the
    // pattern changes.
    std::vector<std::string> ours = {qx::platform::tempFileName(), qx::platform::tempFileName()};
    // Each of these misses the pattern in one way, such as capital hex digits, too few digits, or
    // text before or after it. Removal must match the whole name, since a user's file could look
    // similar.
    std::vector<std::string> keep = {
        "EME-log-sikkerhedskopi.adi", ".qx-0123456789ABCDEF.tmp",     ".qx-0123.tmp",
        "x.qx-0123456789abcdef.tmp",  ".qx-0123456789abcdef.tmp.adi", ".EME-log.adi.tmp123456"};
    for (const auto& n : ours) writeAll(folder + "/" + n, std::string(1000, 'x'));
    for (const auto& n : keep) writeAll(folder + "/" + n, "keep");
    // Makes sure every file was there first; one that was never written would look like one that
    // was removed.
    ASSERT_EQ(listDir(folder).size(), ours.size() + keep.size());

    // The removal happens in registerFileRoutes while the service starts, so the folder can be
    // checked as soon as this returns.
    auto svc = startService({.dir = dir.path});
    std::sort(keep.begin(), keep.end());
    EXPECT_EQ(listDir(folder), keep);
    EXPECT_EQ(http(svc.port, "GET", "/api/ping").status, 200);
}

TEST(ServiceThreads, BeyondTheConnectionCapAConnectionIsAnswered503AndTheNextIsServed) {
    if (external()) GTEST_SKIP() << "the cap is an option of this process's service";
    auto svc = startService({.maxConnections = 3});
    std::vector<std::unique_ptr<Conn>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<Conn>(svc.port));
        // A full exchange on each connection proves that the service has taken it and counts it
        // before the next one is opened.
        ASSERT_EQ(held.back()->request("GET", "/api/ping").status, 200) << "connection " << i << " is within the cap";
    }
    Conn extra(svc.port);
    auto r = extra.request("GET", "/api/ping");
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body, "too many connections\n");
    EXPECT_EQ(r.header("connection"), "close");
    // The refusal of the fourth connection must not disturb the three held open.
    EXPECT_EQ(held[0]->request("GET", "/api/ping").status, 200) << "those within the cap are still served";
    held.pop_back();
    // The freed place is taken by the next connection (the service notices the
    // close at once; a few tries cover the moment in between).
    int status = 0;
    // At most 50 tries with 10 ms between them, so about half a second before the test gives up.
    for (int i = 0; i < 50 && status != 200; ++i) {
        status = http(svc.port, "GET", "/api/ping").status;
        if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(status, 200);
}

TEST(ServiceThreads, OutOfDescriptorsTheServiceWaitsAndServesWhenTheyAreBack) {
    if (external()) GTEST_SKIP() << "the descriptor limit reaches only this process";
    auto svc = startService();
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    // Lowering the limit keeps the number of files to open small. Only the soft limit changes,
    // since an unprivileged process could not raise the hard one again.
    if (low.rlim_cur > 256) low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    // Opens files until the system refuses, which leaves the process without a free descriptor.
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
    ASSERT_FALSE(filler.empty());
    // The last descriptor goes to the client: the service has none left for
    // the connection it accepts.
    close(filler.back());
    filler.pop_back();
    // The connect succeeds although the service cannot accept yet, because the kernel completes
    // the handshake and keeps the connection in the listen queue.
    Conn c(svc.port);
    ASSERT_GE(c.fd(), 0);
    // If the service never recovers, the read ends after 20 seconds and the test fails instead of
    // hanging.
    timeval tv{20, 0};
    setsockopt(c.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ASSERT_TRUE(c.send("GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(svc.port) + "\r\n\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the service meets the limit
    // The descriptors must come back before the reply is read, because the service needs one to
    // accept the connection.
    for (int fd : filler) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    auto r = c.read();
    EXPECT_EQ(r.status, 200) << "the waiting connection is served once descriptors are back";
    EXPECT_EQ(http(svc.port, "GET", "/api/ping").status, 200);
}

TEST_F(FileRoutes, SaveBodiesAndReplacement) {
    auto r = save("empty.txt", "");
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(exists(saveDir() + "/empty.txt"));
    EXPECT_EQ(readAll(saveDir() + "/empty.txt"), "");

    // Five single bytes and three letters of two bytes each in UTF-8 make 11; the length is needed
    // because the data begins with a NUL.
    std::string bytes("\0\r\n\xff\xfeæøå", 11);
    ASSERT_EQ(save("raw.bin", bytes).status, 200);
    EXPECT_EQ(readAll(saveDir() + "/raw.bin"), bytes);
    ASSERT_EQ(save("raw.bin", "second").status, 200);
    EXPECT_EQ(readAll(saveDir() + "/raw.bin"), "second");
    EXPECT_EQ(listDir(saveDir()), (std::vector<std::string>{"empty.txt", "raw.bin"})) << "no temporary files left";
    struct stat st;
    // A save is written to a temporary file and renamed into place, so the mode checked here is
    // the one that file was given.
    ASSERT_EQ(stat((saveDir() + "/raw.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(FileRoutes, SaveAtAndOverTheLimit) {
    std::string atLimit(qx::saveBodyLimit, 'a');
    auto r = save("big.txt", atLimit);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(readAll(saveDir() + "/big.txt").size(), qx::saveBodyLimit);

    // One byte more is refused whole, and the client still reads the reply
    // (with curl-style Expect: 100-continue too).
    std::string over(qx::saveBodyLimit + 1, 'b');
    // With Expect: 100-continue the client announces the body and waits for leave to send it; the
    // refusal must reach it in that order of events too.
    for (bool expect : {false, true}) {
        Headers h = guarded;
        if (expect) h.emplace_back("Expect", "100-continue");
        auto r2 = save("big.txt", over, h);
        EXPECT_EQ(r2.status, 400);
        EXPECT_EQ(r2.body, "bad body\n");
        // The connection closes because leftover bytes of the refused body could be taken for the
        // start of the next request.
        EXPECT_EQ(r2.header("connection"), "close");
    }
    EXPECT_EQ(readAll(saveDir() + "/big.txt"), atLimit) << "the refused body left the old file alone";
}

TEST_F(FileRoutes, SaveFailureCarriesTheSystemText) {
    if (geteuid() == 0) {
        // root writes through permission bits; a file in the folder's place
        // makes the write fail for everyone.
        writeAll(svc.dir->path + "/EME files", "not a folder");
    } else {
        // Read and enter, but not write: the folder exists, so the save fails only when it tries
        // to create its file.
        mkdir(saveDir().c_str(), 0755);
        chmod(saveDir().c_str(), 0555);
    }
    auto r = save("x.adi", "data");
    EXPECT_EQ(r.status, 500);
    // The message has the form "action path: system text"; only the path and the colon are
    // checked, since the system's words vary.
    EXPECT_NE(r.body.find(svc.served("EME files/x.adi")), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(": "), std::string::npos) << r.body;
}

TEST_F(FileRoutes, FailedSaveLeavesTheOldFileWholeAndNoTemporary) {
    if (external()) GTEST_SKIP() << "the file-size limit reaches only this process";
    std::string old = "ADIF with 10 QSOs\n";
    ASSERT_EQ(save("backup.adi", old).status, 200);

    // A write that fails half-way: the process may write at most 4 KiB into
    // any file, and the new copy is 64 KiB.
    rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    // Writing past the file-size limit raises SIGXFSZ, which by default ends the process. When it
    // is ignored the write fails with an error that the service can report.
    signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, so it can be raised again below.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto r = save("backup.adi", std::string(65536, 'x'));
    // Restored before the checks, so that nothing later in this process is held to 4 KiB per file.
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(r.status, 500);
    // The error names the file the user asked for, not the temporary one that was being written.
    EXPECT_EQ(r.body.rfind("write " + saveDir() + "/backup.adi: ", 0), 0u) << r.body;

    // A rename that fails: a folder of that name stands where the file goes.
    writeAll(saveDir() + "/taken/inside.txt", "keep");
    // Here the temporary file is written in full and only the last step fails, so the cleanup
    // after a failed rename is tested as well.
    r = save("taken", "new bytes");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body.rfind("rename " + saveDir() + "/taken: ", 0), 0u) << r.body;

    EXPECT_EQ(readAll(saveDir() + "/backup.adi"), old);
    EXPECT_EQ(readAll(saveDir() + "/taken/inside.txt"), "keep");
    EXPECT_EQ(listDir(saveDir()), (std::vector<std::string>{"backup.adi", "taken"})) << "no temporary file behind";
}

TEST_F(FileRoutes, Call3FromProgramFolderThenWsjtxFolder) {
    if (external()) GTEST_SKIP() << "the WSJT-X folder comes from the service's own environment";
    TempDir data;
    // The service is already running at this point, so the folder must be looked up on each
    // request; call3Paths is called inside the handler for that reason.
    setenv("XDG_DATA_HOME", data.path.c_str(), 1);
    auto get = [&] { return http(svc.port, "GET", "/api/call3", guarded); };
    EXPECT_EQ(get().status, 404);
    EXPECT_EQ(get().body, "404 page not found\n");

    // An empty file counts as no list: the handler passes over it and goes on to the WSJT-X
    // folder.
    writeAll(svc.dir->path + "/CALL3.TXT", "");
    writeAll(data.path + "/WSJT-X/CALL3.TXT", "OZ1ABC,JO65\n");
    auto r = get();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "OZ1ABC,JO65\n");
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.header("cache-control"), "no-store");

    // Once the program's own file has content it wins, as the first path in call3Paths.
    writeAll(svc.dir->path + "/CALL3.TXT", "DL1XYZ,JN58\n");
    EXPECT_EQ(get().body, "DL1XYZ,JN58\n");
    EXPECT_EQ(http(svc.port, "POST", "/api/call3").status, 403);
    // The environment belongs to the whole process, so later tests would inherit the setting.
    unsetenv("XDG_DATA_HOME");
}

TEST_F(FileRoutes, OpenFolderCreatesAndHandsOverTheSaveFolder) {
    auto r = http(svc.port, "POST", "/api/open-folder", guarded);
    EXPECT_EQ(r.body, "{\"ok\":true}\n");
    if (!external()) {  // in-process hook
        // Exactly one call with the full path, made after the route has created the folder.
        EXPECT_EQ(opened, std::vector<std::string>{saveDir()});
    }
    EXPECT_TRUE(exists(saveDir()));
}

TEST_F(FileRoutes, KeepAliveServesManyRequestsOnOneConnection) {
    Conn c(svc.port);
    // Replies with and without a guarded POST follow each other on one socket, so a wrong body
    // length in one would spoil the reading of the next.
    for (int i = 0; i < 5; ++i) {
        auto r = c.request("GET", "/api/ping");
        ASSERT_EQ(r.status, 200);
        r = c.request("POST", "/api/open-folder", guarded);
        ASSERT_EQ(r.status, 200);
    }
}

}  // namespace

TEST(JsonReply, EscapesAndOrder) {
    qx::Reply r;
    // Covers key order and the characters that need care: markup and U+2028/U+2029 are escaped,
    // and the invalid byte FF becomes U+FFFD, where dump() in its default mode would throw. Keys
    // sort by byte value, so "B" comes before "a".
    nlohmann::json v = {{"z", "<a href=\"x\">&</a>"},
                        {"a", 1},
                        {"B", true},
                        {"sep", "x\u2028y\u2029z"},
                        {"bad", std::string("ok\xff!")},
                        {"nested", {{"y", 1}, {"x", 2}}}};
    qx::writeJSON(r, v);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.get("Content-Type"), "application/json");
    EXPECT_EQ(r.get("Cache-Control"), "no-store");
    EXPECT_EQ(r.body,
              "{\"B\":true,\"a\":1,\"bad\":\"ok\xEF\xBF\xBD!\",\"nested\":{\"x\":2,\"y\":1},"
              "\"sep\":\"x\\u2028y\\u2029z\",\"z\":\"\\u003ca href=\\\"x\\\"\\u003e\\u0026\\u003c/a\\u003e\"}\n");
    // The escapes change only the spelling; a parser gets the original text back.
    EXPECT_EQ(nlohmann::json::parse(r.body)["z"], "<a href=\"x\">&</a>");
}

TEST(TextError, ReplacesContentLength) {
    qx::Reply r;
    // A length left from an earlier reply. The error body is 9 bytes long, so a client told to
    // expect 99 would wait for the rest.
    r.set("Content-Length", "99");
    qx::textError(r, "bad json", 400);
    EXPECT_EQ(r.status, 400);
    EXPECT_FALSE(r.get("Content-Length"));
    EXPECT_EQ(r.get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.body, "bad json\n");
}
