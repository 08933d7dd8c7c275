#include "tests/support.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qxtest {

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "qxtest-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto& e : fs::recursive_directory_iterator(path, ec))
        fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
}

std::string Response::header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? "" : it->second;
}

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
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Conn::~Conn() { close(); }

void Conn::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool Conn::send(const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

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
    r.raw = buf_.substr(0, end + 2);
    buf_.erase(0, end + 4);
    std::istringstream in(r.raw);
    std::string line;
    std::getline(in, line);
    if (line.size() >= 12) r.status = std::atoi(line.c_str() + 9);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        r.headers.emplace(name, value);
    }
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

Running startService(qx::serviceOptions opt) {
    Running r;
    r.dir = std::make_unique<TempDir>();
    if (opt.dir.empty()) opt.dir = r.dir->path;
    opt.address = "127.0.0.1";
    opt.port = 0;
    r.service = qx::bindService(opt);
    if (!r.service) throw std::runtime_error("cannot bind the service");
    r.service->start();
    r.port = r.service->info().port;
    return r;
}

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
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace qxtest
