/*
 * Gives tests a service to talk to and the means to talk to it. startService binds one in this
 * process or, with QX_EXTERNAL set, goes through attachExternal, which adopts a folder and may
 * launch a program and poll it until a ping succeeds. Polling and single requests go through Conn,
 * which writes to a loopback socket and parses replies out of a buffer kept between reads. Handles
 * own what they start: on destruction the process ends first and the folder is cleaned afterwards,
 * an order that rests on how the members are declared.
 */
#include "tests/support.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sstream>
#include <stdexcept>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
extern char** environ;

namespace qxtest {

TempDir::TempDir() {
    // mkdtemp replaces the six X in place, so the string has to be writable and holds the real
    // name afterwards.
    std::string tmpl = (fs::temp_directory_path() / "qxtest-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

namespace {

// Empties an adopted folder but keeps the programs in it.
void emptyFolder(const std::string& path) {
    std::error_code ec;
    for (auto& e : fs::directory_iterator(path, ec)) {
        if (e.path().extension() == ".exe") continue;
        // A folder without owner write and search permission could not be emptied by remove_all,
        // so the bits are added first.
        fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(e.path(), ec);
    }
}

// A variable set to nothing counts as unset, so an empty QX_EXTERNAL does not switch external mode
// on.
std::string envOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

}  // namespace

TempDir::TempDir(const std::string& existing) : path(existing), adopted_(true) { emptyFolder(path); }

TempDir::~TempDir() {
    std::error_code ec;
    if (adopted_) {
        emptyFolder(path);
        return;
    }
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    // A folder is visited before the iterator's next step descends into it, so its permissions are
    // restored in time for its contents to be listed.
    for (auto& e : fs::recursive_directory_iterator(path, ec))
        fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
}

// The name must be in lower case, as read() stores it. A missing header and an empty one both give
// an empty string.
std::string Response::header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? "" : it->second;
}

// Connects at once and does not throw on failure: fd_ is left at -1, which request() turns into
// status 0 and refuses() takes as nobody listening.
Conn::Conn(uint16_t port) : port_(port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    // Polling a port nobody listens on, the kernel may pick that very port
    // as the local one and connect the socket to itself. Such a connection
    // answers nothing, and its TIME_WAIT would keep the port from the program
    // about to start (Wine binds without SO_REUSEADDR): drop it with a reset.
    sockaddr_in self{};
    socklen_t len = sizeof self;
    // Both ports are in network byte order and both addresses are loopback, so equal ports mean
    // that the two ends are one socket.
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&self), &len) == 0 && self.sin_port == a.sin_port) {
        linger reset{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd_);
        fd_ = -1;
        return;
    }
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Conn::~Conn() { close(); }

void Conn::close() {
    if (fd_ >= 0) ::close(fd_);
    // Lets the destructor run after an explicit close without closing a descriptor number that may
    // since belong to something else.
    fd_ = -1;
}

bool Conn::send(const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        // The socket may take just part of the data, so the loop goes on from off. MSG_NOSIGNAL
        // turns a write to a closed connection into an error return, where SIGPIPE would end the
        // test process.
        ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

// Fills buf_ up to the blank line, parses the head, then takes the body by Content-Length. Bytes
// beyond that stay in buf_ for the next call, so responses sent back to back are kept apart. A
// connection that ends before the blank line gives status 0; one that ends within the body keeps
// the status and whatever arrived.
Response Conn::read() {
    Response r;
    auto fill = [&]() {
        char tmp[65536];
        ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf_.append(tmp, static_cast<std::size_t>(n));
        return true;
    };
    std::size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
        if (!fill()) return r;
    // end is where the four bytes start: end + 2 keeps the line break of the last header, and end
    // + 4 drops the blank line too.
    r.raw = buf_.substr(0, end + 2);
    buf_.erase(0, end + 4);
    std::istringstream in(r.raw);
    std::string line;
    std::getline(in, line);
    // In "HTTP/1.1 200 OK" the code starts at offset 9 and ends before 12, hence the least length.
    if (line.size() >= 12) r.status = std::atoi(line.c_str() + 9);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        // emplace keeps the first value when a header is repeated.
        r.headers.emplace(name, value);
    }
    // 100 is an interim reply without a body; the final response follows on the same connection
    // and may already be in buf_.
    if (r.status == 100) return read();
    std::size_t len = static_cast<std::size_t>(std::atoll(r.header("content-length").c_str()));
    while (buf_.size() < len)
        if (!fill()) break;
    r.body = buf_.substr(0, len);
    buf_.erase(0, std::min(len, buf_.size()));
    return r;
}

Response Conn::request(const std::string& method, const std::string& target, const Headers& headers,
                       const std::string& body) {
    if (fd_ < 0) return {};
    std::string req = method + " " + target + " HTTP/1.1\r\n";
    bool hasHost = false;
    for (auto& [k, v] : headers) {
        if (strcasecmp(k.c_str(), "Host") == 0) hasHost = true;
        req += k + ": " + v + "\r\n";
    }
    if (!hasHost) req += "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    // A POST without a body still sends Content-Length: 0, so the server knows that nothing
    // follows.
    if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n" + body;
    if (!send(req)) return {};
    return read();
}

Response http(uint16_t port, const std::string& method, const std::string& target, const Headers& headers,
              const std::string& body) {
    Conn c(port);
    return c.request(method, target, headers, body);
}

namespace {

bool answers(uint16_t port) {
    Conn c(port);
    return c.fd() >= 0 && c.request("GET", "/api/ping").status == 200;
}

bool refuses(uint16_t port) { return Conn(port).fd() < 0; }

// The service of another process, as far as a test can see it. With
// QX_EXTERNAL_EXE it is a process of our own: the program started afresh
// for this test (so every test meets a new service, as in process) and
// ended with the handle.
class externalService final : public qx::Service {
public:
    externalService(qx::serviceInfo info, pid_t pid) : info_(std::move(info)), pid_(pid) {}
    ~externalService() override {
        // pid_ is -1 for a service that was already running; the handle leaves that one alone.
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        // The next test's program must find the port free.
        for (int i = 0; i < 1000 && !refuses(info_.port); ++i) std::this_thread::sleep_for(10ms);
    }
    const qx::serviceInfo& info() const override { return info_; }
    void start() override {}
    void stop() override {}
    // The other process ends with the handle.
    void shutdown() override {}

private:
    qx::serviceInfo info_;
    pid_t pid_;
};

// Starts `exe` through the launcher (QX_EXTERNAL_LAUNCHER, "wine" unless
// set) headless, and waits until it serves on `port`.
pid_t launch(const std::string& exe, uint16_t port) {
    // Waits about 10 s (1000 rounds of 10 ms) for the port to fall silent. A program still serving
    // there would otherwise answer the ping below in place of the new one.
    for (int i = 0; i < 1000 && !refuses(port); ++i) std::this_thread::sleep_for(10ms);
    if (!refuses(port)) throw std::runtime_error("port " + std::to_string(port) + " is taken by another program");
    const std::string launcher = envOr("QX_EXTERNAL_LAUNCHER", "wine");
    pid_t pid = spawnHeadless({launcher, exe});
    if (pid < 0) throw std::runtime_error("cannot start " + launcher + " " + exe);
    const auto until = std::chrono::steady_clock::now() + 60s;
    // Wine may still hold the previous test's listening port for a moment
    // after that program was killed, although connections are refused: the
    // new program then finds the port taken and ends as a second instance.
    // It is started again a few times before that counts as a failure.
    int retries = 5;
    while (!answers(port)) {
        // waitpid has collected the ended child here, so its pid must not be used again. Five
        // retries make six starts in all, and they share the one 60 s limit.
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            if (retries-- == 0) throw std::runtime_error(exe + " ended before serving");
            std::this_thread::sleep_for(200ms);
            pid = spawnHeadless({launcher, exe});
            if (pid < 0) throw std::runtime_error("cannot start " + launcher + " " + exe);
            continue;
        }
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            throw std::runtime_error(exe + " did not serve within 60 s");
        }
        std::this_thread::sleep_for(20ms);
    }
    return pid;
}

Running attachExternal(const std::string& where) {
    auto colon = where.rfind(':');
    if (colon == std::string::npos || where.substr(0, colon) != "127.0.0.1")
        throw std::runtime_error("QX_EXTERNAL must be 127.0.0.1:<port>");
    std::string dir = envOr("QX_EXTERNAL_DIR", "");
    if (dir.empty()) throw std::runtime_error("QX_EXTERNAL needs QX_EXTERNAL_DIR");
    Running r;
    // Emptied before the launch, so the program starts without files from an earlier test. Running
    // declares dir before service, so on destruction the process is ended before the folder is
    // emptied again.
    r.dir = std::make_unique<TempDir>(dir);
    r.port = static_cast<uint16_t>(std::stoi(where.substr(colon + 1)));
    std::string exe = envOr("QX_EXTERNAL_EXE", "");
    pid_t pid = exe.empty() ? -1 : launch(exe, r.port);
    qx::serviceInfo info;
    info.dir = envOr("QX_EXTERNAL_SERVED_DIR", dir);
    info.address = "127.0.0.1";
    info.port = r.port;
    info.origin = "http://127.0.0.1:" + std::to_string(r.port);
    r.service = std::make_unique<externalService>(std::move(info), pid);
    return r;
}

}  // namespace

bool external() { return !envOr("QX_EXTERNAL", "").empty(); }

std::string Running::served(const std::string& rel) const {
    if (!external()) return dir->path + "/" + rel;
    std::string base = service->info().dir;
    // The Windows service joins with backslashes.
    char sep = base.find('\\') != std::string::npos ? '\\' : '/';
    std::string tail = rel;
    for (auto& c : tail)
        if (c == '/') c = sep;
    // With base C:\app, "EME files/x.txt" becomes C:\app\EME files\x.txt; a base that already ends
    // in the separator gets no second one.
    return base.empty() || base.back() == sep ? base + tail : base + sep + tail;
}

Running startService(qx::serviceOptions opt) {
    if (external()) return attachExternal(envOr("QX_EXTERNAL", ""));
    Running r;
    r.dir = std::make_unique<TempDir>();
    // The temporary folder is made in any case, but is the program directory only when the caller
    // named none.
    if (opt.dir.empty()) opt.dir = r.dir->path;
    opt.address = "127.0.0.1";
    // Port 0 lets the system choose; the real number is read from info() further down.
    opt.port = 0;
    r.service = qx::bindService(opt);
    if (!r.service) throw std::runtime_error("cannot bind the service");
    r.service->start();
    r.port = r.service->info().port;
    return r;
}

int spawnHeadless(std::vector<std::string> argv) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.emplace_back("LUNABOOK_NOBROWSER=1");
    // The pointers are taken once the string vectors are complete, since growing a vector moves
    // its strings and would leave earlier pointers dangling. Both lists need a null pointer at the
    // end.
    std::vector<char*> envp, args;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawnp returns the error number itself, so rc is tested and not errno.
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

namespace {

// Gives -1 when the listing fails at the start or midway, as when the process ends meanwhile, so a
// partial count is not returned.
int entries(const std::string& dir) {
    std::error_code ec;
    int n = 0;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return ec ? -1 : n;
}

}  // namespace

// The zeroed address has port 0, so bind picks a free port and getsockname tells which. The socket
// is closed before returning so that the program to be started can bind the number.
uint16_t freeTcpPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

ServerProcess::ServerProcess(const std::string& program, std::vector<std::string> extraArgs) {
    port = freeTcpPort();
    if (!port) return;
    std::vector<std::string> argv = {program, "--port", std::to_string(port), "--dir", dir.path};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    pid = spawnHeadless(argv);
    if (pid <= 0) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A refused connection gives status 0 and so counts as not ready yet.
    while (http(port, "GET", "/api/ping").status != 200) {
        if (std::chrono::steady_clock::now() > until || waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// SIGTERM lets the program end in order; after 10 s SIGKILL takes over. The body returns once the
// process has been collected, and dir is destroyed after the body, so the folder is not removed
// under a running program.
ServerProcess::~ServerProcess() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(pid, nullptr, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int descriptorCount(int pid) { return entries("/proc/" + std::to_string(pid) + "/fd"); }
int threadCount(int pid) { return entries("/proc/" + std::to_string(pid) + "/task"); }

long residentKiB(int pid) {
    std::istringstream in(readAll("/proc/" + std::to_string(pid) + "/status"));
    // For "VmRSS:  5120 kB" atol starts after the six characters of the prefix, skips the blanks
    // and stops at the unit, giving 5120. A process that is gone yields an empty text and so -1.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeAll(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

bool exists(const std::string& path) { return fs::exists(path); }

std::vector<std::string> listDir(const std::string& path) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(path, ec)) out.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare the result with a fixed list.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace qxtest
