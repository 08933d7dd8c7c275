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
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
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
};

// Starts the real service on 127.0.0.1 with an ephemeral port and a fresh
// program directory.
Running startService(qx::serviceOptions opt = {});

std::string readAll(const std::string& path);
void writeAll(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);
std::vector<std::string> listDir(const std::string& path);

}  // namespace qxtest
