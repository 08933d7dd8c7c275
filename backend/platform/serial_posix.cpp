// The keying port on Linux: a tty device whose DTR and RTS lines are set by
// ioctl. Only the lines are used, so nothing about the line speed or framing
// is configured.
#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace qx::platform {

// Opens a tty device by its path. Declared here rather than in platform.h:
// only the tests call it, to reach devices that have no COM name.
std::unique_ptr<serialLines> openSerialDevice(const std::string& path, std::string& err);

namespace {

std::string errnoText(int e) { return std::strerror(e); }

class posixSerial final : public serialLines {
public:
    explicit posixSerial(int fd) : fd_(fd) {}
    ~posixSerial() override { Close(); }

    status Set(bool dtr, bool rts) override {
        if (fd_ < 0) return status::fail(errnoText(EBADF));
        // DTR first, then RTS, each on its own: a refused DTR leaves RTS alone.
        int bit = TIOCM_DTR;
        if (ioctl(fd_, dtr ? TIOCMBIS : TIOCMBIC, &bit) != 0) return status::fail(errnoText(errno));
        bit = TIOCM_RTS;
        if (ioctl(fd_, rts ? TIOCMBIS : TIOCMBIC, &bit) != 0) return status::fail(errnoText(errno));
        return {};
    }

    void Close() override {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

}  // namespace

std::string serialDevice(const std::string& comName) {
    if (comName.size() < 4 || comName.size() > 6 || comName.compare(0, 3, "COM") != 0) return "";
    int n = 0;
    for (size_t i = 3; i < comName.size(); ++i) {
        char c = comName[i];
        if (c < '0' || c > '9') return "";
        n = n * 10 + (c - '0');
    }
    if (n >= 1 && n <= 32) return "/dev/ttyS" + std::to_string(n - 1);
    if (n >= 33 && n <= 64) return "/dev/ttyUSB" + std::to_string(n - 33);
    if (n >= 65 && n <= 96) return "/dev/ttyACM" + std::to_string(n - 65);
    return "";
}

std::unique_ptr<serialLines> openSerialDevice(const std::string& path, std::string& err) {
    // Non-blocking: a port with modem control would otherwise wait for
    // carrier detect in open().
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        err = errnoText(errno);
        return nullptr;
    }
    // Exclusive, as on Windows: no other program opens the port while the
    // keyer holds it (best effort; root may still).
    ioctl(fd, TIOCEXCL);
    return std::make_unique<posixSerial>(fd);
}

std::unique_ptr<serialLines> openSerial(const std::string& comName, std::string& err) {
    std::string dev = serialDevice(comName);
    if (dev.empty()) {
        // A COM number with no device on this system, like a missing port.
        err = errnoText(ENOENT);
        return nullptr;
    }
    return openSerialDevice(dev, err);
}

}  // namespace qx::platform
