// What the backend's tests share: a real service on an ephemeral port, a small
// HTTP/1.1 client speaking over a real socket, and temporary folders.
#pragma once

#include "http/service.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qxtest {

struct TempDir {
    std::string path;
    TempDir();
    // Takes over an existing folder (an external service's program folder):
    // empties it except for its programs (*.exe), now and when destroyed.
    explicit TempDir(const std::string& existing);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

private:
    bool adopted_ = false;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response {
    int status = 0;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
    std::string raw;  // status line and headers as received
    std::string header(const std::string& lowerName) const;
};

// One keep-alive connection.
class Conn {
public:
    explicit Conn(uint16_t port);
    ~Conn();
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    // Sends a request; Host is added unless `headers` names one. Returns a
    // response with status 0 when the connection failed.
    Response request(const std::string& method, const std::string& target, const Headers& headers = {},
                     const std::string& body = "");
    // Sends raw bytes, for requests the helper above would not produce.
    bool send(const std::string& bytes);
    Response read();
    void close();
    int fd() const { return fd_; }

private:
    uint16_t port_;
    int fd_ = -1;
    std::string buf_;
};

inline const Headers guarded{{"X-Varovo", "1"}};

// One request on a fresh connection.
Response http(uint16_t port, const std::string& method, const std::string& target, const Headers& headers = {},
              const std::string& body = "");

struct Running {
    std::unique_ptr<TempDir> dir;
    std::unique_ptr<qx::Service> service;
    uint16_t port = 0;
    // `rel` (with "/") under the program directory, spelt as the service
    // spells paths in its replies: dir->path + "/" + rel in process; the
    // Windows form (drive, backslashes) for the Windows build.
    std::string served(const std::string& rel) const;
};

// Starts the real service on 127.0.0.1 with an ephemeral port and a fresh
// program directory.
//
// External mode: with QX_EXTERNAL=127.0.0.1:<port> set, the service under test
// is one already running in another process (the Windows executable under
// Wine, by scripts/test-windows.sh); QX_EXTERNAL_DIR is its program folder
// as seen from here and QX_EXTERNAL_SERVED_DIR the same folder as the service
// names it. startService then empties that folder and returns a handle on
// that service. With QX_EXTERNAL_EXE (the program, in that folder) it starts
// the program afresh for each test through QX_EXTERNAL_LAUNCHER ("wine"),
// headless, and ends it when the handle goes. Hooks in `opt` (openSerial, openFolder) cannot
// reach another process and are ignored: tests that depend on them check
// external() and skip.
Running startService(qx::serviceOptions opt = {});
bool external();

// Starts argv[0] (looked up on PATH) with the given arguments, this
// process's environment plus LUNABOOK_NOBROWSER=1, and its output discarded.
// The process id, or -1 when it could not be started.
int spawnHeadless(std::vector<std::string> argv);

// A free TCP port on 127.0.0.1 (0 when none could be found).
uint16_t freeTcpPort();

// A service program (the test server, as a rule) in a process of its own on a
// free port with a fresh program folder, serving once constructed (pid is -1
// when it did not start). Ended with SIGTERM and waited for when destroyed.
struct ServerProcess {
    TempDir dir;
    int pid = -1;
    uint16_t port = 0;
    explicit ServerProcess(const std::string& program, std::vector<std::string> extraArgs = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
};

// What a process uses, read from /proc/<pid>: its open descriptors, its
// threads, and its resident memory in KiB (-1 when it cannot be read).
int descriptorCount(int pid);
int threadCount(int pid);
long residentKiB(int pid);

std::string readAll(const std::string& path);
void writeAll(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);
std::vector<std::string> listDir(const std::string& path);

}  // namespace qxtest
