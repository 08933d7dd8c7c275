// The service on a port of the caller's choice, for the page's end-to-end
// tests and the benchmarks: `qx-testserver [--port N] [--dir D]
// [--fake-serial LOG]`. Prints "listening 127.0.0.1:<port>" when it serves and
// runs until it is told to stop (SIGTERM, SIGINT), then ends in order as the
// product does.
#include "http/service.h"
#include "tests/fakeserial.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    qx::platform::holdStopRequests();
    qx::serviceOptions opt;
    opt.port = 0;
    opt.dir = ".";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i], v = argv[i + 1];
        if (a == "--port")
            opt.port = static_cast<uint16_t>(std::atoi(v.c_str()));
        else if (a == "--dir")
            opt.dir = v;
        else if (a == "--fake-serial")
            opt.openSerial = qx::fakeSerialOpener(v);
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }
    auto service = qx::bindService(opt);
    if (!service) {
        std::fprintf(stderr, "cannot bind 127.0.0.1:%d\n", opt.port);
        return 1;
    }
    service->start();
    std::printf("listening 127.0.0.1:%d\n", service->info().port);
    std::fflush(stdout);
    qx::platform::waitForStop();
    service->shutdown();
    return 0;
}
