// The Linux side of the platform layer.
#include "platform/platform.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Carries out the platform layer with Linux system calls. Stopping rests on the signal mask: the
// stop signals are blocked before other threads start, one thread collects them in waitForStop,
// and spawn gives child programs an empty mask again. waitedFor is the state shared between a
// thread inside runAndWait and another that calls closeWaitedPrograms. Files are either worked on
// in place, through a descriptor that openRegular has checked, or replaced whole by writing a
// temporary file and renaming it. Most file failures become text through opError, so errno has to
// be picked up before another call can change it.
extern char** environ;

namespace qx::platform {

namespace {

std::string errnoText(int e) { return std::strerror(e); }

// "<op> <path>: <reason>", the form the page shows for a failed save.
std::string opError(const char* op, const std::string& path, int e) {
    return std::string(op) + " " + path + ": " + errnoText(e);
}

// Gives the child's process id, or -1 when it could not be started; the reason is dropped. The
// caller has to wait for the id, or the ended child stays behind as a zombie.
pid_t spawn(const std::string& program, const std::vector<std::string>& args, bool searchPath) {
    // The array borrows the strings of `program` and `args`, which outlive the call. The casts
    // only satisfy the char* signature; the strings are not modified.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // This process holds its stop signals (holdStopRequests); the programs it
    // starts must not inherit that.
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) return -1;
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // Without this flag the empty mask is ignored, and a child would inherit SIGTERM blocked, the
    // very signal closeWaitedPrograms sends.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    int rc = searchPath ? posix_spawnp(&pid, program.c_str(), nullptr, &attr, argv.data(), environ)
                        : posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : -1;
}

// The detached thread exists only to reap the child, so the caller returns at once and no zombie
// is left. The program is looked up on PATH.
void spawnDetached(const std::string& program, const std::vector<std::string>& args) {
    pid_t pid = spawn(program, args, true);
    if (pid > 0) std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
}

std::string findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return "";
    std::string all = path;
    std::size_t start = 0;
    // The `<=` lets an empty last entry count. With "/bin:" the first round ends at 4, the second
    // starts at 5, which is the size, and yields the empty entry, read as "."; start then becomes
    // 6 and the loop ends.
    while (start <= all.size()) {
        std::size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        std::string dir = all.substr(start, end - start);
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

}  // namespace

std::string exeDir() {
    char buf[PATH_MAX];
    // readlink does not terminate the text, so the string below is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string path(buf, static_cast<std::size_t>(n));
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved)) path = resolved;
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // "/opt/app/qx" gives "/opt/app". For "/qx" the slash is at 0 and the cut would be empty, so
    // the root is returned by name.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string joinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Names not found on PATH are left out, so the list can be empty; launch in main.cpp then falls
// through to openDefault.
std::vector<std::string> browsers() {
    std::vector<std::string> out;
    for (const char* name : {"microsoft-edge", "microsoft-edge-stable", "google-chrome", "google-chrome-stable",
                             "chromium", "chromium-browser"}) {
        std::string p = findOnPath(name);
        if (!p.empty()) out.push_back(p);
    }
    return out;
}

// stat follows links: a link whose target is gone counts as absent, while a folder counts as
// present.
bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

namespace {

// Process id of the program runAndWait is waiting for, 0 when there is none. It has room for one,
// so calls of runAndWait must not overlap.
std::atomic<pid_t> waitedFor{0};

// One set for both blocking and waiting. A signal that is waited for but not blocked could still
// end the process by its default action.
sigset_t stopSignals() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGTERM);
    sigaddset(&s, SIGINT);
    sigaddset(&s, SIGHUP);
    return s;
}

}  // namespace

// True means started and ended, whatever the exit status was. `program` must be a path, since PATH
// is not searched here.
bool runAndWait(const std::string& program, const std::vector<std::string>& args) {
    pid_t pid = spawn(program, args, false);
    if (pid <= 0) return false;
    waitedFor = pid;
    int status = 0;
    // An interrupted wait is resumed; returning early would make the caller believe the window had
    // closed.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    waitedFor = 0;
    return true;
}

void closeWaitedPrograms() {
    // Reaped only by runAndWait, so the number cannot belong to another
    // process yet; SIGTERM lets the browser save its stores and close.
    if (pid_t pid = waitedFor; pid > 0) kill(pid, SIGTERM);
}

void holdStopRequests() {
    sigset_t s = stopSignals();
    // The mask belongs to the calling thread and is copied into the threads it creates. A thread
    // started earlier would keep the signals unblocked and could receive one with its default
    // action.
    pthread_sigmask(SIG_BLOCK, &s, nullptr);
}

void waitForStop() {
    sigset_t s = stopSignals();
    int sig = 0;
    // A request that came before this call is still pending and is taken at once, so none is lost
    // between holdStopRequests and here.
    while (sigwait(&s, &sig) != 0) {
    }
}

// The signal goes to the process, not to a thread, so the thread in waitForStop receives it
// whichever thread calls this. It relies on holdStopRequests having run; otherwise SIGTERM would
// end the process at once.
void requestStop() { kill(getpid(), SIGTERM); }

void openDefault(const std::string& url) { spawnDetached("xdg-open", {url}); }

void openFolder(const std::string& path) { spawnDetached("xdg-open", {path}); }

void timerResolution() {
    // Linux sleeps already have sub-millisecond resolution.
}

void timeCriticalThread() {
    // The default slack lets the kernel end a sleep up to 50 us late.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    sched_param sp{};
    // Above every ordinary thread, below the kernel's interrupt threads
    // (priority 50), which a USB serial adapter needs to complete a change.
    sp.sched_priority = 10;
    // Under SCHED_FIFO the thread is not time-sliced against ordinary work, so the caller has to
    // sleep or block between its steps. A refusal is ignored.
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);
}

struct priorityMutex::impl {
    pthread_mutex_t m;
};

priorityMutex::priorityMutex() : m_(std::make_unique<impl>()) {
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    // The protocol has to be in the attributes before the mutex is initialised from them.
    pthread_mutexattr_setprotocol(&a, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(&m_->m, &a);
    pthread_mutexattr_destroy(&a);
}
priorityMutex::~priorityMutex() { pthread_mutex_destroy(&m_->m); }
void priorityMutex::lock() { pthread_mutex_lock(&m_->m); }
void priorityMutex::unlock() { pthread_mutex_unlock(&m_->m); }

std::tm localTime(std::time_t t) {
    // localtime_r fills this local structure, where std::localtime would return one shared by all
    // threads.
    std::tm r{};
    localtime_r(&t, &r);
    return r;
}

// XDG_DATA_HOME goes before HOME, and a variable set to nothing counts as unset. The file itself
// is not looked for, so the path may name nothing.
std::string wsjtxCall3Path() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && *data) return std::string(data) + "/WSJT-X/CALL3.TXT";
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/.local/share/WSJT-X/CALL3.TXT";
    return "";
}

// Call it directly after the failed call, before anything else can change errno.
std::string lastErrorText() { return errnoText(errno); }

// The size counts bytes, not letters: 128 letters of two UTF-8 bytes each make 256 and are
// refused.
bool fileNameAllowed(const std::string& name) { return !name.empty() && name.size() <= NAME_MAX; }

void removeTempFiles(const std::string& folder) {
    DIR* d = opendir(folder.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (isTempFileName(name)) unlink(joinPath(folder, name).c_str());
    }
    closedir(d);
}

void makeDirs(const std::string& path) {
    std::error_code ec;
    // The error_code overload reports file system errors instead of throwing them; the code is
    // then dropped.
    std::filesystem::create_directories(path, ec);
}

// Follows symbolic links, unlike readRegular. `out` is untouched when the open fails but may hold
// part of the file when a read fails, so use it only on true.
bool readFile(const std::string& path, std::string& out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return true;
}

namespace {

// Owns the descriptor and closes it when destroyed. Each read and write carries its own offset, so
// no call depends on a file position left by an earlier one.
class posixFile final : public regularFile {
public:
    posixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~posixFile() override { close(fd_); }

    bool size(std::uint64_t& out, std::string& err) override {
        struct stat st;
        if (fstat(fd_, &st) != 0) return fail("stat", err);
        out = static_cast<std::uint64_t>(st.st_size);
        return true;
    }
    // Sizes `out` to `n`, fills it and trims it to what came. In a file of 10 bytes, offset 8 with
    // n = 4 reads 2 bytes, then 0, and leaves 2. After a failure the content of `out` has no
    // meaning.
    bool readAt(std::uint64_t offset, std::size_t n, std::string& out, std::string& err) override {
        out.resize(n);
        std::size_t got = 0;
        while (got < n) {
            ssize_t r = pread(fd_, out.data() + got, n - got, static_cast<off_t>(offset + got));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return fail("read", err);
            if (r == 0) break;
            got += static_cast<std::size_t>(r);
        }
        out.resize(got);
        return true;
    }
    // Short writes are continued from where they stopped. A failure part way leaves the earlier
    // bytes in the file.
    bool writeAt(std::uint64_t offset, const std::string& bytes, std::string& err) override {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t r = pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return fail("write", err);
            // A write of nothing sets no errno and would repeat for ever, so it is given a reason
            // of its own.
            if (r == 0) return fail("write", err, EIO);
            done += static_cast<std::size_t>(r);
        }
        return true;
    }
    bool truncate(std::uint64_t size, std::string& err) override {
        while (ftruncate(fd_, static_cast<off_t>(size)) != 0) {
            if (errno != EINTR) return fail("truncate", err);
        }
        return true;
    }
    bool sync(std::string& err) override {
        if (!beforeSync(path_)) return fail("sync", err, EIO);
        while (fdatasync(fd_) != 0) {
            if (errno != EINTR) return fail("sync", err);
        }
        return true;
    }

private:
    // With `e` at 0 the reason is the current errno, so call it straight after the failed call. It
    // returns false so that callers can return its result directly.
    bool fail(const char* op, std::string& err, int e = 0) {
        err = opError(op, path_, e ? e : errno);
        return false;
    }
    int fd_;
    std::string path_;
};

}  // namespace

openResult openRegular(const std::string& path, bool forWriting, std::unique_ptr<regularFile>& out, bool& created,
                       std::string& err) {
    created = false;
    // The name is looked at before it is opened: opening a device can do
    // something by itself (a serial port raises its modem lines).
    struct stat before;
    bool existed = lstat(path.c_str(), &before) == 0;
    // ENOTDIR means that a part of the path is not a folder. For reading, the file is then simply
    // missing; for writing it is an error, because nothing can be created there.
    if (!existed && errno != ENOENT && !(errno == ENOTDIR && !forWriting)) {
        err = opError("open", path, errno);
        return openResult::failed;
    }
    if (!existed && !forWriting) return openResult::missing;
    if (existed && !S_ISREG(before.st_mode)) {
        err = "open " + path + ": " + (S_ISLNK(before.st_mode) ? "a symbolic link" : "not a regular file");
        return openResult::failed;
    }
    // O_NOFOLLOW refuses a link put in place after the look above, and O_NONBLOCK keeps a FIFO
    // from holding up the open.
    int flags = (forWriting ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    if (forWriting && !existed) flags |= O_CREAT | O_EXCL;
    int fd = open(path.c_str(), flags, 0644);
    if (fd < 0 && forWriting && !existed && errno == EEXIST) {
        // Someone else created it since: open what is there, still checked.
        fd = open(path.c_str(), (flags & ~(O_CREAT | O_EXCL)));
        existed = true;
    }
    if (fd < 0) {
        int e = errno;
        if (e == ENOENT && !forWriting) return openResult::missing;
        err = e == ELOOP ? "open " + path + ": a symbolic link" : opError("open", path, e);
        return openResult::failed;
    }
    // What was opened must be what was looked at, and a regular file.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        (existed && (st.st_dev != before.st_dev || st.st_ino != before.st_ino))) {
        close(fd);
        err = "open " + path + ": not a regular file";
        return openResult::failed;
    }
    // Reads and writes of a regular file never block: the flag only had to
    // keep the open itself from waiting.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    created = !existed;
    // From here the posixFile owns the descriptor.
    out = std::make_unique<posixFile>(fd, path);
    return openResult::opened;
}

bool syncFolder(const std::string& folder, std::string& err) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        err = opError("open", folder, errno);
        return false;
    }
    int rc;
    while ((rc = fsync(fd)) != 0 && errno == EINTR) {
    }
    // Saved now, because the hook and close may overwrite errno.
    int e = errno;
    if (rc == 0 && !beforeSync(folder)) rc = -1, e = EIO;
    close(fd);
    // Some file systems cannot sync a folder at all; the rename stands.
    if (rc != 0 && e != EINVAL && e != EROFS) {
        err = opError("sync", folder, e);
        return false;
    }
    return true;
}

renameResult renameNoReplace(const std::string& from, const std::string& to, std::string& err) {
    // The flag makes the check and the rename one step, so nothing can appear at `to` in between.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return renameResult::renamed;
    int e = errno;
    if (e == EINVAL || e == ENOSYS) {
        // A file system without the flag: a second name, then the first
        // removed; link() never replaces what is there.
        if (link(from.c_str(), to.c_str()) == 0) {
            unlink(from.c_str());
            return renameResult::renamed;
        }
        // The fallback's error replaces the first one, so the mapping below serves both routes:
        // EINVAL from renameat2 followed by EEXIST from link ends as `taken`.
        e = errno;
    }
    if (e == EEXIST) return renameResult::taken;
    if (e == ENOENT) return renameResult::missing;
    err = opError("rename", from, e);
    return renameResult::failed;
}

// Hands over `bytes` as a single piece, then reports the end. Empty input still gives one empty
// piece and replaces the target with an empty file.
status writeFile(const std::string& path, const std::string& bytes) {
    bool given = false;
    return writeFileFrom(path, [&](std::string_view& piece) {
        if (given) return false;
        piece = bytes;
        given = true;
        return true;
    });
}

// The order protects the old file: the data is written, synced and closed before the rename, so
// the target's name never moves to data not yet on the disk. The folder is not synced here; a
// caller that needs the rename itself to be durable follows with syncFolder.
status writeFileFrom(const std::string& path, const std::function<bool(std::string_view& piece)>& next) {
    auto slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string tmp;
    int fd = -1;
    // A name already taken (another save at this moment) gets a new draw.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        tmp = joinPath(dir, tempFileName());
        fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // Only a taken name is worth another draw; other errors would come back each time.
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        // Report the target: the temporary name means nothing to the operator.
        return status::fail(opError("open", path, errno));
    }
    int failure = 0;
    // Stands for writing, syncing and closing alike; only a failed rename is reported under
    // another name.
    const char* op = "write";
    for (std::string_view piece; !failure && next(piece);) {
        const char* p = piece.data();
        std::size_t left = piece.size();
        while (left > 0) {
            ssize_t n = write(fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failure = n < 0 ? errno : EIO;
                break;
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    if (!failure && !beforeSync(path)) failure = EIO;
    if (!failure && fsync(fd) != 0) failure = errno;
    // The descriptor is closed in every case, but an earlier failure is kept as the reason. close
    // can itself report a write error that was held back.
    if (close(fd) != 0 && !failure) failure = errno;
    if (!failure && rename(tmp.c_str(), path.c_str()) != 0) {
        failure = errno;
        op = "rename";
    }
    if (failure) {
        unlink(tmp.c_str());
        return status::fail(opError(op, path, failure));
    }
    return {};
}

// A failed query gives an empty list, which the caller cannot tell from having no addresses.
std::vector<std::string> ownAddresses() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface without an address has a null pointer here, so that test has to come first.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN];
        auto* a = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
        if (inet_ntop(AF_INET, &a->sin_addr, text, sizeof text)) out.emplace_back(text);
    }
    freeifaddrs(list);
    return out;
}

void allowQuickRebind(long long handle) {
    // On Linux this never lets a second listener share the port; it only
    // allows binding while old connections sit in TIME_WAIT.
    int one = 1;
    // It has to be set before the socket is bound to have an effect on that bind. The result is
    // ignored.
    setsockopt(static_cast<int>(handle), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
}

}  // namespace qx::platform
