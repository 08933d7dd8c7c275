// Start-up: the fixed port doubles as the single-instance lock; the process
// lives as long as the application window's browser process, or until it is
// told to stop. Either way it ends in order: the service releases the keying
// lines and joins its threads before main returns.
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

// Opens the application window and returns true when its browser process
// ends. With no browser to start, the page goes to the default browser and
// the result is false: a serving instance then stays up until it is told to
// stop, a second instance has nothing to serve and ends.
bool launch(const std::string& dir, bool serving) {
    std::string profile = qx::platform::joinPath(dir, "EME-Data");
    for (const auto& browser : qx::platform::browsers()) {
        if (!qx::platform::fileExists(browser)) continue;
        std::vector<std::string> args{std::string("--app=") + appUrl, "--user-data-dir=" + profile,
                                      "--window-size=1180,820",       "--no-first-run",
                                      "--no-default-browser-check",   "--disable-sync"};
        if (qx::platform::runAndWait(browser, args)) return true;
    }
    qx::platform::openDefault(appUrl);
    // Give the desktop's handler a moment to take the address before we go.
    if (!serving) std::this_thread::sleep_for(std::chrono::seconds(2));
    return false;
}

}  // namespace

int main() {
    qx::platform::holdStopRequests();
    qx::platform::timerResolution();
    qx::serviceOptions opt;
    opt.dir = qx::platform::exeDir();
    auto service = qx::bindService(opt);
    if (!service) {
        if (!noBrowser()) launch(opt.dir, false);
        return 0;
    }
    service->start();
    std::thread window;
    if (noBrowser()) {
        std::printf("Qx EME logbook serves %s\n", appUrl);
        std::fflush(stdout);
    } else {
        // The window closing is a stop request like any other.
        window = std::thread([dir = opt.dir] {
            if (launch(dir, true)) qx::platform::requestStop();
        });
    }
    qx::platform::waitForStop();
    service->shutdown();
    // Told to stop while the window is open: the window goes too.
    qx::platform::closeWaitedPrograms();
    if (window.joinable()) window.join();
    return 0;
}
