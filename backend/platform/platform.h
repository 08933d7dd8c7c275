// The few operating-system facilities the service needs. posix.cpp and
// windows.cpp each implement all of it; nothing above this header knows which
// system it runs on.
#pragma once

#include "platform/locking.h"
#include "platform/status.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qx::platform {

// Directory of the running executable, links resolved; "." when unknown.
std::string exeDir();

// Joins a directory and a name with the system's separator.
std::string joinPath(const std::string& dir, const std::string& name);

// Candidate browsers for the application window, in the order to try them.
std::vector<std::string> browsers();

// True when `path` names something that exists.
bool fileExists(const std::string& path);

// Starts `program` with `args` and waits for it to end. False when it could
// not be started.
bool runAndWait(const std::string& program, const std::vector<std::string>& args);

// Requests to stop the process: SIGTERM, SIGINT and SIGHUP on Linux, the
// console's Ctrl+C, close and log-off on Windows. holdStopRequests must run
// before the process starts any thread; from then on such a request no
// longer ends the process at once but makes waitForStop return, so that the
// process can end in order. requestStop is the same request from within.
void holdStopRequests();
void waitForStop();
void requestStop();

// Asks the programs that runAndWait waits for to close (the application
// window, when the process is told to stop); runAndWait then returns.
void closeWaitedPrograms();

// Hands a URL to the desktop's default handler; does not wait, ignores errors.
void openDefault(const std::string& url);

// Opens a folder in the desktop's file manager; does not wait, ignores errors.
void openFolder(const std::string& path);

// Asks for 1 ms timer resolution for the life of the process (best effort).
void timerResolution();

// Asks for the calling thread to run before ordinary work, for the keyer's
// playback thread: real-time scheduling with the finest timer slack on
// Linux, the time-critical priority on Windows. Best effort: where it is
// refused (no privilege) the thread keeps its priority without a word.
void timeCriticalThread();

// A mutex for a lock that a time-critical thread shares with ordinary ones:
// where the system offers it (Linux), the holder runs at the priority of the
// highest thread waiting, so a preempted holder cannot stall the waiter for
// a whole time slice of other work.
class CAPABILITY("mutex") priorityMutex {
public:
    priorityMutex();
    ~priorityMutex();
    priorityMutex(const priorityMutex&) = delete;
    priorityMutex& operator=(const priorityMutex&) = delete;
    void lock() ACQUIRE();
    void unlock() RELEASE();

private:
    struct impl;
    std::unique_ptr<impl> m_;
};

// The local calendar time of `t` (thread-safe).
std::tm localTime(std::time_t t);

// Where WSJT-X keeps CALL3.TXT on this system, or "" when it cannot be known.
std::string wsjtxCall3Path();

// The system's own text for the last error of a failed call (errno or
// GetLastError), naming nothing else.
std::string lastErrorText();

// Writes `bytes` to `path`, replacing an existing file atomically: the bytes go
// to a temporary file in the same folder that is then renamed over the target,
// so a crash mid-write leaves the old file whole. A failure removes the
// temporary file and names the operation, the path and the reason.
status writeFile(const std::string& path, const std::string& bytes);
// The same with the bytes handed over piece by piece, so that a large file is
// never held whole: `next` sets the next piece (valid until the next call)
// and gives false at the end.
status writeFileFrom(const std::string& path, const std::function<bool(std::string_view& piece)>& next);

// For tests: `hook` runs before every sync this layer makes (a file's data,
// a file written by writeFile, a folder) with the path synced, on the
// syncing thread; a hook that waits stands in for a slow disk, one that
// gives false for a failing one (the sync then fails with an I/O error).
// Null: none.
void setSyncHook(std::function<bool(const std::string& path)> hook);
// Runs the hook, if any; false when the sync is to fail.
bool beforeSync(const std::string& path);

// False for names the system reserves (devices on Windows) or that are longer
// than a name may be (255 bytes on Linux, 255 UTF-16 units on Windows); the
// caller has already removed separators and other forbidden characters.
bool fileNameAllowed(const std::string& name);

// The temporary file writeFile writes before renaming it over the target: a
// short name of fixed length (".qx-", 16 hex digits, ".tmp"), so it fits in
// the folder whenever the target's name does, and a crash can leave nothing
// that a later start would not recognise as ours.
std::string tempFileName();
bool isTempFileName(const std::string& name);

// Removes the temporary files of an earlier run's interrupted writes from a
// folder (only names isTempFileName accepts). Call it only while nothing
// writes there.
void removeTempFiles(const std::string& folder);

// Creates a folder with any missing parents; errors are left to the caller's
// next step.
void makeDirs(const std::string& path);

// Reads a whole file; false when it cannot be read.
bool readFile(const std::string& path, std::string& out);

// A regular file, opened so that nothing else can hide behind its name: no
// symbolic link (or reparse point) is followed, a FIFO or a device is refused
// before anything could block on it. Offsets are absolute; every failure
// fills `err` as "<op> <path>: <reason>".
class regularFile {
public:
    virtual ~regularFile() = default;
    virtual bool size(std::uint64_t& out, std::string& err) = 0;
    // Reads up to `n` bytes at `offset` (fewer only at the end of the file).
    virtual bool readAt(std::uint64_t offset, std::size_t n, std::string& out, std::string& err) = 0;
    virtual bool writeAt(std::uint64_t offset, const std::string& bytes, std::string& err) = 0;
    virtual bool truncate(std::uint64_t size, std::string& err) = 0;
    // The file's data (and the size it needs to be read back) on the disk:
    // fdatasync on Linux, FlushFileBuffers on Windows.
    virtual bool sync(std::string& err) = 0;
};

enum class openResult { opened, missing, failed };

// Opens `path` for reading, or for reading and writing (created when
// missing, `created` then set). `missing` only when reading a name that
// does not exist.
openResult openRegular(const std::string& path, bool forWriting, std::unique_ptr<regularFile>& out, bool& created,
                       std::string& err);

// Reads a whole regular file of at most `maxBytes` as openRegular opens it;
// larger files fail with "larger than <limit>" in `err`.
openResult readRegular(const std::string& path, std::size_t maxBytes, std::string& out, std::string& err);

// Makes a rename or a new name in `folder` durable where the system allows
// (Linux: fsync of the folder; Windows commits renames with the write-through
// flag and has nothing to do here). False with `err` filled on failure.
bool syncFolder(const std::string& folder, std::string& err);

// Renames `from` (whatever it is: a link is renamed, not followed) to `to`
// unless `to` exists; `err` is filled only for `failed`.
enum class renameResult { renamed, taken, missing, failed };
renameResult renameNoReplace(const std::string& from, const std::string& to, std::string& err);

// The IPv4 addresses of this computer's interfaces, as dotted text (the
// loopback address among them where the system lists it). Asked afresh on
// every call, so a new address (a DHCP lease) counts at once.
std::vector<std::string> ownAddresses();

// Lets a restarted service bind its port while connections of the previous
// run linger, without ever letting two listeners share it.
void allowQuickRebind(long long handle);

// A TCP client connection (to hamlib's rigctld and rotctld). Every call waits
// at most its time limit, so a daemon that stops answering cannot hold the
// caller; errors come back as the system's own text.
class tcpLink {
public:
    virtual ~tcpLink() = default;
    // Writes all of `bytes`; false with `err` filled on failure or time-out.
    virtual bool send(const std::string& bytes, int timeoutMs, std::string& err) = 0;
    // Appends what has arrived to `out`, waiting at most `timeoutMs` for the
    // first byte; false with `err` filled on failure, time-out or a closed
    // connection.
    virtual bool receive(std::string& out, int timeoutMs, std::string& err) = 0;
};

// Connects to host:port (an IP literal or a name), trying each address the
// name has, each within `timeoutMs`; null with `err` filled on failure.
std::unique_ptr<tcpLink> tcpConnect(const std::string& host, unsigned short port, int timeoutMs, std::string& err);

// The keying port's two modem lines.
class serialLines {
public:
    virtual ~serialLines() = default;
    // Sets both lines; fails with the system's text when it refuses.
    virtual status Set(bool dtr, bool rts) = 0;
    virtual void Close() = 0;
};

// Opens a port by its COM name ("COM3"); null with `err` filled on failure.
std::unique_ptr<serialLines> openSerial(const std::string& comName, std::string& err);

// The device a COM name maps to on this system (for messages and the README).
std::string serialDevice(const std::string& comName);

}  // namespace qx::platform

namespace qx {

// How the keyer opens its port: the platform's openSerial, or a recording
// stand-in in tests.
using serialOpener =
    std::function<std::unique_ptr<platform::serialLines>(const std::string& comName, std::string& err)>;

}  // namespace qx
