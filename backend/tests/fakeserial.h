// A stand-in for the keying port, for tests and the test server: it records
// every line change as the port would see it, (time, DTR, RTS), and can be
// told to refuse opening or changing the lines. Everything above the port
// stays real.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qx {

struct fakeSerialWrite {
    int64_t ns;  // time of the change, from fakeSerial::now
    bool dtr, rts;
    int port;          // which open produced the port: 1 for the first
    std::string name;  // the COM name it was opened as
};

class fakeSerial : public std::enable_shared_from_this<fakeSerial> {
public:
    // The recorder's clock in nanoseconds; the monotonic clock unless a test
    // sets its own.
    std::function<int64_t()> now;

    fakeSerial();

    // While `text` is not empty, opening fails (Set fails) with that text.
    void refuseOpen(std::string text);
    void refuseSet(std::string text);

    std::vector<fakeSerialWrite> writes() const;
    std::vector<std::string> opened() const;  // names, in order of opening
    int closes() const;
    // Changes asked of a port after it was closed: never right.
    int writesAfterClose() const;
    // Forgets the writes recorded so far.
    void clearWrites();

    // Opens ports that record here. Each port keeps the recorder alive.
    serialOpener opener();

private:
    friend class fakePort;
    mutable std::mutex mu_;
    std::string refuseOpen_, refuseSet_;
    std::vector<fakeSerialWrite> writes_;
    std::vector<std::string> opened_;
    int closes_ = 0;
    int afterClose_ = 0;
};

// For the test server: ports whose changes are appended to `logPath`, one
// line each, "<ms since the port was opened> <dtr> <rts>" (ms with three
// decimals, levels 0 or 1). Failures are switched from outside by files next
// to the log: while `<logPath>.open-error` exists, opening fails with its
// content (trimmed) as the error text; while `<logPath>.set-error` exists,
// every line change fails the same way and is not logged.
serialOpener fakeSerialOpener(std::string logPath);

}  // namespace qx
