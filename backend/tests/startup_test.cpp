// The real executable, started as a user starts it, with a fake browser first
// on PATH that records its arguments and ends when the test says so.
#include "tests/support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace qxtest;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr uint16_t appPort = 47832;

struct Proc {
    pid_t pid = -1;
    ~Proc() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // Exit status once the process has ended within `limit`, else -1.
    int waitFor(std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }
};

class Startup : public ::testing::Test {
protected:
    TempDir root;
    std::string bin = root.path + "/fake bin";
    std::string progDir = root.path + "/Program Files/Qx EME";
    std::string exe = progDir + "/qx-eme-logbook";
    std::string calls = root.path + "/calls";

    void SetUp() override {
        fs::create_directories(bin);
        fs::create_directories(progDir);
        fs::copy_file(QX_EXE, exe);
        // Each start of the fake browser appends its arguments, one per line,
        // to its own file, then waits until the test creates "<file>.end".
        std::string script =
            "#!/bin/sh\n"
            "f=\"" +
            calls +
            "/$$\"\n"
            "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$f.tmp\"; done\n"
            "mv \"$f.tmp\" \"$f\"\n"
            "while [ ! -e \"$f.end\" ]; do sleep 0.02; done\n";
        writeAll(bin + "/microsoft-edge", script);
        chmod((bin + "/microsoft-edge").c_str(), 0755);
        writeAll(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + calls + "/xdg-open\"\n");
        chmod((bin + "/xdg-open").c_str(), 0755);
        fs::create_directories(calls);
        // Outside a namespace of its own another program may hold the port
        // for a while; the tests below would then be about that program.
        ASSERT_TRUE(waitUntil([] { return portFree(); }, 30s)) << "port " << appPort << " is held by another program";
    }

    static bool portFree() {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return false;
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(appPort);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        return ok;
    }

    Proc start(const char* nobrowser, bool withBrowser = true) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string v = *e;
            if (v.rfind("PATH=", 0) == 0 || v.rfind("LUNABOOK_NOBROWSER=", 0) == 0) continue;
            env.push_back(v);
        }
        // The fake browser comes first; without it nothing else may be found
        // (on merged-/usr systems /bin holds the real browsers too).
        if (withBrowser) {
            env.push_back("PATH=" + bin + ":/usr/bin:/bin");
        } else {
            fs::remove(bin + "/microsoft-edge");
            env.push_back("PATH=" + bin);
        }
        if (nobrowser) env.push_back(std::string("LUNABOOK_NOBROWSER=") + nobrowser);
        std::vector<char*> envp;
        for (auto& v : env) envp.push_back(v.data());
        envp.push_back(nullptr);
        char* argv[] = {exe.data(), nullptr};
        Proc p;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn(&p.pid, exe.c_str(), &fa, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&fa);
        return p;
    }

    // The argument lists of the browser starts recorded so far, by file.
    std::vector<std::pair<std::string, std::vector<std::string>>> starts() {
        std::vector<std::pair<std::string, std::vector<std::string>>> out;
        for (auto& name : listDir(calls)) {
            if (name.find('.') != std::string::npos || name == "xdg-open") continue;
            std::vector<std::string> args;
            std::string all = readAll(calls + "/" + name), line;
            for (char c : all) {
                if (c == '\n')
                    args.push_back(line), line.clear();
                else
                    line += c;
            }
            out.emplace_back(calls + "/" + name, args);
        }
        return out;
    }

    bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = 10s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (cond()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return cond();
    }

    bool serving() { return http(appPort, "GET", "/api/ping").status == 200; }

    // A test that stopped early leaves fake browsers waiting for their end
    // file; they hold the test runner's output open, so end them here.
    void TearDown() override {
        for (auto& s : starts()) writeAll(s.first + ".end", "");
        std::this_thread::sleep_for(50ms);
    }
};

TEST_F(Startup, OpensOneWindowWithTheSixArgumentsAndEndsWithIt) {
    // An empty LUNABOOK_NOBROWSER counts as unset.
    Proc app = start("");
    ASSERT_TRUE(waitUntil([&] { return starts().size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return serving(); }));
    auto [file, args] = starts()[0];
    EXPECT_EQ(args, (std::vector<std::string>{"--app=http://127.0.0.1:47832/",
                                              "--user-data-dir=" + progDir + "/EME-Data", "--window-size=1180,820",
                                              "--no-first-run", "--no-default-browser-check", "--disable-sync"}));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(starts().size(), 1u) << "exactly one browser start";
    EXPECT_EQ(app.waitFor(0ms), -1) << "still running while the window is open";

    writeAll(file + ".end", "");
    EXPECT_EQ(app.waitFor(10s), 0) << "ends when the window's browser ends";
    EXPECT_FALSE(serving());
}

TEST_F(Startup, SecondInstanceSilentWithNoBrowserSet) {
    Proc first = start("1");
    ASSERT_TRUE(waitUntil([&] { return serving(); }));
    Proc second = start("1");
    EXPECT_EQ(second.waitFor(5s), 0) << "ends at once";
    EXPECT_TRUE(starts().empty()) << "no window from either";
    EXPECT_TRUE(serving()) << "the first instance goes on";
}

TEST_F(Startup, SecondInstanceOpensAWindowOnTheFirst) {
    Proc first = start("1");
    ASSERT_TRUE(waitUntil([&] { return serving(); }));
    Proc second = start(nullptr);
    ASSERT_TRUE(waitUntil([&] { return starts().size() == 1; }));
    auto [file, args] = starts()[0];
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args[0], "--app=http://127.0.0.1:47832/");
    EXPECT_EQ(second.waitFor(0ms), -1) << "lives with its window";
    writeAll(file + ".end", "");
    EXPECT_EQ(second.waitFor(10s), 0);
    EXPECT_TRUE(serving()) << "the first instance goes on";
}

TEST_F(Startup, SecondInstanceWithoutBrowserHandsOverAndEnds) {
    Proc first = start("1");
    ASSERT_TRUE(waitUntil([&] { return serving(); }));
    Proc second = start(nullptr, false);
    EXPECT_EQ(second.waitFor(15s), 0) << "does not wait for ever";
    EXPECT_EQ(readAll(calls + "/xdg-open"), "http://127.0.0.1:47832/\n");
}

}  // namespace
