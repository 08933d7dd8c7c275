// The Windows executable, running under Wine, spoken to from Linux over real
// HTTP on 127.0.0.1: what only the Windows side of the platform layer decides
// (device names in saved files, CALL3.TXT under LOCALAPPDATA, COM ports
// opened through Wine's device mapping, the system's own error texts).
// The suites shared with the Linux build run against the same process from
// backend_tests; scripts/test-windows.sh starts the executable and both.
#include "tests/support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;
using namespace qxtest;
using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Gives an empty string for an unset variable, so callers test with empty() and never meet a null
// pointer.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Points Wine's COM<n> at a device of ours for as long as it lives.
class comLink {
public:
    // Replaces the link for the port in the Wine prefix: n = 7 gives dosdevices/com7, which Wine
    // serves as COM7. With an empty device the old link is just removed and the port leads
    // nowhere.
    comLink(int n, const std::string& device) {
        link_ = env("WINEPREFIX") + "/dosdevices/com" + std::to_string(n);
        std::error_code ec;
        // create_symlink fails on a name that exists, so a link left by an earlier run has to go
        // first. Removing a link that is not there is no error.
        fs::remove(link_, ec);
        if (!device.empty()) fs::create_symlink(device, link_, ec);
        ok_ = !ec;
    }
    ~comLink() {
        std::error_code ec;
        fs::remove(link_, ec);
    }
    bool ok() const { return ok_; }

private:
    std::string link_;
    bool ok_ = false;
};

// A pseudo-terminal: a device that opens like a serial port but refuses
// every modem-line change, as a port whose driver fails does.
class ptyDevice {
public:
    ptyDevice() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        // The other end can be opened only after grantpt and unlockpt. If a step fails, name_
        // stays empty, which is what the test checks.
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) name_ = ptsname(master_);
    }
    ~ptyDevice() {
        // The master has to stay open as long as the service uses the device, since closing it
        // hangs up the other end.
        if (master_ >= 0) ::close(master_);
    }
    const std::string& name() const { return name_; }

private:
    int master_ = -1;
    std::string name_;
};

// DTR and RTS as a real UART reports them. Samples on a thread of its own and
// keeps every change, the way the transceiver would see them.
class lineRecorder {
public:
    explicit lineRecorder(const std::string& device) {
        // O_NONBLOCK keeps open from waiting for a carrier, and O_NOCTTY keeps the port from
        // becoming the controlling terminal.
        fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        // The probe sorts out a device whose driver cannot report modem lines: fd_ goes back to -1
        // and usable() turns false, so the test skips.
        if (fd_ >= 0 && !read()) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~lineRecorder() {
        stopRecording();
        if (fd_ >= 0) ::close(fd_);
    }
    bool usable() const { return fd_ >= 0; }
    // DTR comes first and RTS second, each as 1 or 0; nothing is returned when the driver refuses
    // the query.
    std::optional<std::pair<int, int>> read() const {
        int bits = 0;
        if (ioctl(fd_, TIOCMGET, &bits) != 0) return std::nullopt;
        return std::make_pair(bits & TIOCM_DTR ? 1 : 0, bits & TIOCM_RTS ? 1 : 0);
    }
    // Needs a stopRecording() before it is called again, since assigning to a std::thread that is
    // still joinable terminates the process.
    void startRecording() {
        seen_.clear();
        stop_ = false;
        thread_ = std::thread([this] {
            while (!stop_) {
                // Equal samples in a row are stored once, so seen_ starts with the state at the
                // beginning and then holds the changes. A state shorter than the pause between
                // samples can be missed.
                if (auto v = read(); v && (seen_.empty() || seen_.back() != *v)) seen_.push_back(*v);
                std::this_thread::sleep_for(200us);
            }
        });
    }
    // Until the join, seen_ belongs to the sampling thread, so it is copied afterwards. The
    // destructor comes through here before it closes the descriptor that the thread reads, and
    // joinable() allows the call when nothing is being recorded.
    std::vector<std::pair<int, int>> stopRecording() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return seen_;
    }

private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<std::pair<int, int>> seen_;
};

// The program under Wine started by the test itself, with or without a
// window (LUNABOOK_NOBROWSER).
class program {
public:
    // An inherited LUNABOOK_NOBROWSER would make the window case headless too, so such entries are
    // dropped and one is added back only when no window is wanted.
    explicit program(bool window) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("LUNABOOK_NOBROWSER=", 0) != 0) env.emplace_back(*e);
        if (!window) env.emplace_back("LUNABOOK_NOBROWSER=1");
        std::vector<char*> envp;
        for (auto& v : env) envp.push_back(v.data());
        envp.push_back(nullptr);
        // The local vector env hides the function of that name, hence the detour through env_.
        std::string wine = "wine", exe = env_("QX_EXTERNAL_EXE");
        char* argv[] = {wine.data(), exe.data(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "wine", &fa, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~program() {
        // Once endsWithin has collected the process, the system may give its number to another
        // one, so it must not be signalled any more.
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    // The exit status once the process has ended within `wait`, else nothing.
    std::optional<int> endsWithin(std::chrono::milliseconds wait) {
        const auto until = std::chrono::steady_clock::now() + wait;
        // The condition stands at the end, so the process is checked at least once however short
        // the wait is.
        do {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                ended_ = true;
                // A process ended by a signal gives -1, which differs from a normal status and
                // from the empty result of one still running.
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < until);
        return std::nullopt;
    }

private:
    static std::string env_(const char* n) { return env(n); }
    pid_t pid_ = -1;
    bool ended_ = false;
};

// The stand-in browser installed as Chrome under LOCALAPPDATA, the third
// pair of candidates: nothing stands at the Program Files candidates in a
// fresh Wine prefix, so this is the one that starts.
class fakeChrome {
public:
    fakeChrome() {
        std::string local = env("QX_EXTERNAL_LOCALAPPDATA"), fake = env("QX_FAKE_BROWSER");
        // root_ is still empty here, which keeps the destructor from removing anything.
        if (local.empty() || fake.empty()) return;
        root_ = local + "/Google";
        dir_ = root_ + "/Chrome/Application";
        std::error_code ec;
        // Clears what an earlier run left, args.txt and close included, so that old files are not
        // taken for signs of this one.
        fs::remove_all(root_, ec);
        fs::create_directories(dir_, ec);
        fs::copy_file(fake, dir_ + "/chrome.exe", ec);
        // Each call resets ec, so this reflects the copy alone. That is enough, as the copy cannot
        // succeed without the folder.
        ok_ = !ec;
    }
    ~fakeChrome() {
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }
    bool ok() const { return ok_; }
    // The arguments Chrome was started with, once it has written them.
    std::optional<std::vector<std::string>> args(std::chrono::milliseconds wait) {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (!fs::exists(dir_ + "/args.txt")) {
            if (std::chrono::steady_clock::now() > until) return std::nullopt;
            std::this_thread::sleep_for(20ms);
        }
        std::vector<std::string> out;
        std::string all = readAll(dir_ + "/args.txt");
        // Each line is one argument, so blanks inside an argument survive: "a b\nc\n" gives "a b"
        // and "c". Text after the last newline is not taken.
        for (std::size_t at = 0, nl; (nl = all.find('\n', at)) != std::string::npos; at = nl + 1)
            out.push_back(all.substr(at, nl - at));
        // Removed so that the next call waits for a new start and does not return this one again.
        fs::remove(dir_ + "/args.txt");
        return out;
    }
    // The user closes the window.
    void close() { writeAll(dir_ + "/close", ""); }
    // Ready for the next window.
    void reset() {
        std::error_code ec;
        fs::remove(dir_ + "/close", ec);
    }

private:
    std::string root_, dir_;
    bool ok_ = false;
};

// The tests compare the whole vector, so order counts as well as content. The profile folder is
// spelt as the service sees it, hence the backslash.
std::vector<std::string> windowArgs() {
    return {"--app=http://127.0.0.1:47832/", "--user-data-dir=" + env("QX_EXTERNAL_SERVED_DIR") + "\\EME-Data",
            "--window-size=1180,820",        "--no-first-run",
            "--no-default-browser-check",    "--disable-sync"};
}

// The port is fixed here and in windowArgs(), so QX_EXTERNAL has to name the same one for the
// start tests to hold.
bool pingAnswers() { return http(47832, "GET", "/api/ping").status == 200; }

TEST(WineStart, WindowInChromeAndTheProgramEndsWithIt) {
    if (!external()) GTEST_SKIP() << "runs against the Windows executable: bash scripts/test-windows.sh";
    // Declared before chrome and exe and so destroyed last: the program is ended before its folder
    // is emptied.
    TempDir folder(env("QX_EXTERNAL_DIR"));
    fakeChrome chrome;
    ASSERT_TRUE(chrome.ok()) << "QX_EXTERNAL_LOCALAPPDATA and QX_FAKE_BROWSER are needed";
    program exe(true);
    ASSERT_TRUE(exe.started());
    auto args = chrome.args(60s);
    ASSERT_TRUE(args) << "no browser was started";
    // The profile path has a blank and a Danish letter: it must arrive as
    // one argument, unchanged.
    EXPECT_EQ(*args, windowArgs());
    EXPECT_TRUE(pingAnswers()) << "serves while the window is open";
    // The check is whether the optional holds a value, not what the value is: an exit with status
    // 0 would fail here as well.
    EXPECT_FALSE(exe.endsWithin(300ms)) << "lives as long as the window";
    chrome.close();
    auto status = exe.endsWithin(30s);
    ASSERT_TRUE(status) << "still running after the window closed";
    EXPECT_EQ(*status, 0);
}

TEST(WineStart, SecondStartOpensAWindowOnTheFirstOrEndsAtOnceWhenHeadless) {
    if (!external()) GTEST_SKIP() << "runs against the Windows executable: bash scripts/test-windows.sh";
    // startService returns once this program answers, so the ones started below find a service on
    // the port.
    Running first = startService();
    fakeChrome chrome;
    ASSERT_TRUE(chrome.ok()) << "QX_EXTERNAL_LOCALAPPDATA and QX_FAKE_BROWSER are needed";
    {
        program second(false);
        auto status = second.endsWithin(30s);
        ASSERT_TRUE(status) << "a headless second start must end at once";
        EXPECT_EQ(*status, 0);
        // The second program has ended by now, so a zero wait is used to look for args.txt.
        EXPECT_FALSE(chrome.args(0ms)) << "and start no browser";
    }
    {
        chrome.reset();
        program second(true);
        auto args = chrome.args(60s);
        ASSERT_TRUE(args) << "no window was opened on the running program";
        EXPECT_EQ(*args, windowArgs());
        // Closing the window must end the second program and leave the first alone, which the ping
        // at the end confirms.
        chrome.close();
        auto status = second.endsWithin(30s);
        ASSERT_TRUE(status) << "the second start outlived its window";
        EXPECT_EQ(*status, 0);
    }
    EXPECT_TRUE(pingAnswers()) << "the first program serves on";
}

class WineExe : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so the null pointers
        // in svc are not used. GoogleTest builds a new fixture for each test, so each has a handle
        // of its own.
        if (!external()) GTEST_SKIP() << "runs against the Windows executable: bash scripts/test-windows.sh";
        svc = startService();
    }

    Response post(const std::string& target, const std::string& body = "") {
        return http(svc.port, "POST", target, guarded, body);
    }
    json status() {
        auto r = http(svc.port, "GET", "/api/cw-status", guarded);
        EXPECT_EQ(r.status, 200);
        return json::parse(r.body);
    }
    // Waits for the current playback to end (the player reports busy false).
    json afterPlayback() {
        json s;
        // Allows about 5 s (500 rounds of 10 ms) plus the time of the requests. When that runs
        // out, the last status is returned with busy still true.
        for (int i = 0; i < 500; ++i) {
            s = status();
            if (!s["busy"].get<bool>()) break;
            std::this_thread::sleep_for(10ms);
        }
        return s;
    }
    // The folder as this side sees it, for reading files directly; svc.served() gives the
    // service's spelling for comparing replies.
    std::string saveDir() const { return svc.dir->path + "/EME files"; }

    Running svc;
};

TEST_F(WineExe, SaveRefusesDeviceNamesAndNamesTheSystemWouldAlter) {
    // These go into the query as they stand and are therefore percent-encoded already: CON%20.txt
    // means "CON .txt", and COM%C2%B9 is COM followed by a superscript one.
    const char* refused[] = {
        "CON",
        "con",
        "CON.txt",
        "Con.tar.gz",
        "PRN.adi",
        "AUX",
        "NUL.csv",
        "nul",
        "COM1",
        "com9.log",
        "LPT1",
        "lpt9.txt",
        "CON%20.txt",
        "AUX%20%20",
        "CONIN$",
        "conout$.x",
        "COM%C2%B9",
        "lpt%C2%B3.txt",
        // The system drops trailing dots and blanks: these would land in
        // another file than the one named.
        "report.",
        "report%20",
        "log.adi.",
        "x.%20",
    };
    for (const char* name : refused) {
        auto r = post(std::string("/api/save-file?name=") + name, "data");
        EXPECT_EQ(r.status, 400) << name;
        EXPECT_EQ(r.body, "bad name\n") << name;
    }
    // Names that only look like devices are ordinary files.
    std::vector<std::string> allowed = {"COM10.txt", "COM0",      "LPT0.txt",     "CONSOLE.adi", "con-log.adi", "x.con",
                                        "NULL",      "AUXILIARY", "prn_2026.cbr", "COM1x",       "QSO-æøå.adi", ".con"};
    for (const auto& name : allowed) {
        std::string query;
        // Every byte is encoded, plain letters too: C becomes %43, and æ, two bytes in UTF-8,
        // becomes %C3%A6. With a signed char those two bytes would be widened to negative numbers
        // and not fit the two digits that hex has room for.
        for (unsigned char c : name) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            query += hex;
        }
        auto r = post("/api/save-file?name=" + query, "data " + name);
        ASSERT_EQ(r.status, 200) << name << " " << r.body;
        // The reply is compared in the service's spelling and the file is then read by its path
        // here, so both the answer and the name on disk are checked.
        EXPECT_EQ(json::parse(r.body)["path"], svc.served("EME files/" + name)) << name;
        EXPECT_EQ(readAll(saveDir() + "/" + name), "data " + name) << name;
    }
    // listDir returns its names sorted, so the expected list needs the same order before the two
    // are compared.
    std::sort(allowed.begin(), allowed.end());
    EXPECT_EQ(listDir(saveDir()), allowed) << "nothing else was written, no temporary file was left";
}

TEST_F(WineExe, FailedRenameLeavesTheFolderInPlaceAndNoTemporary) {
    // A file cannot be renamed over a folder, and the file inside shows whether the folder was
    // touched.
    writeAll(saveDir() + "/taken/inside.txt", "keep");
    auto r = post("/api/save-file?name=taken", "new bytes");
    EXPECT_EQ(r.status, 500);
    // rfind from position 0 can match only at the start, which makes this a prefix test; the
    // system's text after the colon is left open.
    EXPECT_EQ(r.body.rfind("rename " + svc.served("EME files/taken") + ": ", 0), 0u) << r.body;
    EXPECT_EQ(r.body.find("error "), std::string::npos) << "no message text for the code: " << r.body;
    EXPECT_EQ(readAll(saveDir() + "/taken/inside.txt"), "keep");
    EXPECT_EQ(listDir(saveDir()), std::vector<std::string>{"taken"}) << "no temporary file behind";
}

TEST_F(WineExe, Call3FromTheProgramFolderThenLocalAppData) {
    std::string local = env("QX_EXTERNAL_LOCALAPPDATA");
    if (local.empty())
        GTEST_SKIP() << "QX_EXTERNAL_LOCALAPPDATA (the service's LOCALAPPDATA as seen from here) not set";
    std::string wsjtx = local + "/WSJT-X/CALL3.TXT";
    // startService empties just the program folder, so this file is removed separately: before the
    // first request, which expects 404, and when the test is left, even through a failed
    // assertion.
    struct cleanup {
        std::string path;
        explicit cleanup(std::string p) : path(std::move(p)) { remove(); }  // left by an aborted run
        ~cleanup() { remove(); }
        void remove() {
            std::error_code ec;
            fs::remove(path, ec);
        }
    } gone{wsjtx};
    // Sends a new request each time, as the files change while the service runs and the answers
    // have to follow them.
    auto get = [&] { return http(svc.port, "GET", "/api/call3", guarded); };

    EXPECT_EQ(get().status, 404);
    writeAll(svc.dir->path + "/CALL3.TXT", "");
    writeAll(wsjtx, "OZ1ABC,JO65\n");
    auto r = get();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "OZ1ABC,JO65\n") << "an empty file next to the program is passed over";
    // Both files have content now, and the one in the program folder must win.
    writeAll(svc.dir->path + "/CALL3.TXT", "DL1XYZ,JN58\n");
    EXPECT_EQ(get().body, "DL1XYZ,JN58\n");
}

TEST_F(WineExe, OpenFolderCreatesTheFolderAndAnswers) {
    auto r = post("/api/open-folder");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"ok\":true}\n");
    // startService empties the program folder before a launch, so the folder found here does not
    // come from an earlier test.
    EXPECT_TRUE(fs::is_directory(saveDir()));
}

TEST_F(WineExe, OpeningAMissingPortAnswersWithTheSystemsText) {
    comLink none(199, "");  // COM199 leads nowhere
    auto r = post("/api/cw-open?port=com199&d=0&r=0");
    EXPECT_EQ(r.status, 500);
    ASSERT_GT(r.body.size(), 2u);
    EXPECT_EQ(r.body.back(), '\n');
    EXPECT_EQ(r.body.find("error "), std::string::npos) << "no message text for the code: " << r.body;
    // The port name is well formed, so the failure must come from opening the port and not from
    // the check of the name.
    EXPECT_NE(r.body, "ugyldigt portnavn\n");
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
    json s = status();
    EXPECT_FALSE(s["open"].get<bool>());
    EXPECT_FALSE(s["busy"].get<bool>());
}

TEST_F(WineExe, PortThatRefusesLineChangesOpensPlaysStopsAndCloses) {
    // Declared before com, so the link is removed before the device it points to goes away.
    ptyDevice pty;
    ASSERT_FALSE(pty.name().empty());
    comLink com(7, pty.name());
    ASSERT_TRUE(com.ok());

    // The name is sent in lower case with a blank on each side; the reply shows it trimmed and in
    // capitals.
    auto r = post("/api/cw-open?port=%20com7%20&d=0&r=0");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "{\"ok\":true,\"port\":\"COM7\"}\n");
    json s = status();
    EXPECT_TRUE(s["open"].get<bool>());
    EXPECT_EQ(s["port"], "COM7");
    // The idle levels were written and refused: the open still succeeds and
    // the refusal is the system's text in err.
    std::string refusal = s["err"].get<std::string>();
    EXPECT_FALSE(refusal.empty());
    EXPECT_EQ(refusal.find("error "), std::string::npos) << refusal;

    r = post("/api/cw-play", R"([{"t":0,"d":1,"r":0},{"t":30,"d":0,"r":0},{"t":60,"d":1,"r":1}])");
    EXPECT_EQ(r.body, "{\"ok\":true}\n");
    s = afterPlayback();
    EXPECT_FALSE(s["busy"].get<bool>());
    EXPECT_EQ(s["err"], refusal) << "the next playback cleared err, and its own refusals set it again";
    EXPECT_GE(s["late"].get<double>(), 0.0);

    // Nothing is playing any more, so there is nothing to extend and the request is refused with
    // 409.
    r = post("/api/cw-play?extend=1", R"([{"t":0,"d":1,"r":0}])");
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, "færdig\n");
    EXPECT_EQ(post("/api/cw-stop?d=0&r=0").body, "{\"ok\":true}\n");
    EXPECT_EQ(post("/api/cw-close").body, "{\"ok\":true}\n");
    s = status();
    EXPECT_FALSE(s["open"].get<bool>());
    // Closing turns open false but keeps the port name in the status; a playback after that is
    // refused.
    EXPECT_EQ(s["port"], "COM7");
    r = post("/api/cw-play", R"([{"t":0,"d":1,"r":0}])");
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, "ingen port\n");
}

TEST_F(WineExe, LinesReachTheUartInOrder) {
    const std::string uart = "/dev/ttyS0";
    // Opens the same device that the service reaches through Wine, so the levels are read from the
    // driver and not from the service's own report.
    lineRecorder lines(uart);
    if (!lines.usable()) GTEST_SKIP() << uart << " cannot report its modem lines on this machine";
    comLink com(8, uart);
    ASSERT_TRUE(com.ok());

    auto r = post("/api/cw-open?port=COM8&d=1&r=0");
    ASSERT_EQ(r.status, 200) << r.body;
    // An empty optional does not equal the pair, so a failed query fails the check as well.
    EXPECT_EQ(lines.read(), std::make_pair(1, 0));

    // One line changes per event, so no state between two events can be
    // seen half-written.
    lines.startRecording();
    r = post("/api/cw-play", R"([{"t":0,"d":1,"r":1},{"t":120,"d":0,"r":1},{"t":240,"d":0,"r":0},
                                 {"t":360,"d":0,"r":0},{"t":480,"d":1,"r":0}])");
    ASSERT_EQ(r.status, 200);
    json s = afterPlayback();
    // Leaves the sampling thread time to see the last change before it is stopped.
    std::this_thread::sleep_for(20ms);
    auto seen = lines.stopRecording();
    // The first pair is the level set by the open. The five events give {1,1}, {0,1}, {0,0}, {0,0}
    // and {1,0}; the second {0,0} changes nothing and is not stored again, so five pairs remain in
    // all.
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 0}, {1, 1}, {0, 1}, {0, 0}, {1, 0}}));
    EXPECT_EQ(s["err"], "");

    // Stop leaves the lines at the levels it is given, so it is tried with both raised and both
    // lowered.
    EXPECT_EQ(post("/api/cw-stop?d=1&r=1").status, 200);
    EXPECT_EQ(lines.read(), std::make_pair(1, 1));
    EXPECT_EQ(post("/api/cw-stop?d=0&r=0").status, 200);
    EXPECT_EQ(lines.read(), std::make_pair(0, 0));
}

}  // namespace
