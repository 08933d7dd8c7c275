// Start-up: the fixed port doubles as the single-instance lock; the process
// lives as long as the application window's browser process.
#include "http/service.h"
#include "platform/platform.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

constexpr const char* appUrl = "http://127.0.0.1:47832/";

bool noBrowser() {
    const char* v = std::getenv("LUNABOOK_NOBROWSER");
    return v && *v;
}

[[noreturn]] void blockForever() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

// Opens the application window and returns when its browser process ends.
// With no browser to start, the page goes to the default browser; a serving
// instance then stays up, a second instance has nothing to serve and ends.
void launch(const std::string& dir, bool serving) {
    std::string profile = qx::platform::joinPath(dir, "EME-Data");
    for (const auto& browser : qx::platform::browsers()) {
        if (!qx::platform::fileExists(browser)) continue;
        std::vector<std::string> args{std::string("--app=") + appUrl,
                                      "--user-data-dir=" + profile,
                                      "--window-size=1180,820",
                                      "--no-first-run",
                                      "--no-default-browser-check",
                                      "--disable-sync"};
        if (qx::platform::runAndWait(browser, args)) return;
    }
    qx::platform::openDefault(appUrl);
    if (serving) blockForever();
    // Give the desktop's handler a moment to take the address before we go.
    std::this_thread::sleep_for(std::chrono::seconds(2));
}

}  // namespace

int main() {
    qx::platform::timerResolution();
    qx::serviceOptions opt;
    opt.dir = qx::platform::exeDir();
    auto service = qx::bindService(opt);
    if (!service) {
        if (!noBrowser()) launch(opt.dir, false);
        return 0;
    }
    service->start();
    if (noBrowser()) {
        std::printf("Qx EME logbook serves %s\n", appUrl);
        std::fflush(stdout);
        blockForever();
    }
    launch(opt.dir, true);
    std::_Exit(0);
}
