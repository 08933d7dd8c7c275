// The keying port on Windows: the COM device opened for its two modem lines
// only. No line speed, framing or time-outs are set; EscapeCommFunction
// switches DTR and RTS directly.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/platform.h"

namespace qx::platform {

namespace {

class winSerial final : public serialLines {
public:
    explicit winSerial(HANDLE h) : h(h) {}
    ~winSerial() override { Close(); }

    // DTR first, then RTS, both on every call; a refused DTR leaves RTS alone.
    status Set(bool dtr, bool rts) override {
        if (h == INVALID_HANDLE_VALUE) {
            SetLastError(ERROR_INVALID_HANDLE);
            return status::fail(lastErrorText());
        }
        if (!EscapeCommFunction(h, dtr ? SETDTR : CLRDTR)) return status::fail(lastErrorText());
        if (!EscapeCommFunction(h, rts ? SETRTS : CLRRTS)) return status::fail(lastErrorText());
        return {};
    }

    void Close() override {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE h;
};

}  // namespace

std::string serialDevice(const std::string& comName) { return "\\\\.\\" + comName; }

std::unique_ptr<serialLines> openSerial(const std::string& comName, std::string& err) {
    std::string dev = serialDevice(comName);
    int n = MultiByteToWideChar(CP_UTF8, 0, dev.data(), static_cast<int>(dev.size()), nullptr, 0);
    std::wstring path(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, dev.data(), static_cast<int>(dev.size()), path.data(), n);
    // Exclusive: while the keyer holds the port no other program keys the
    // transmitter through it.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        err = lastErrorText();
        return nullptr;
    }
    return std::make_unique<winSerial>(h);
}

}  // namespace qx::platform
