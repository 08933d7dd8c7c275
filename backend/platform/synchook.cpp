// The tests' stand-in for a slow or failing disk: a hook the platform's
// files run before each sync. Both systems' files share it.
#include "platform/platform.h"

#include <memory>
#include <mutex>

namespace qx::platform {

namespace {

std::mutex hookMu;
std::shared_ptr<const std::function<bool(const std::string&)>> hookNow;

}  // namespace

void setSyncHook(std::function<bool(const std::string& path)> hook) {
    std::lock_guard lk(hookMu);
    hookNow = hook ? std::make_shared<const std::function<bool(const std::string&)>>(std::move(hook)) : nullptr;
}

bool beforeSync(const std::string& path) {
    std::shared_ptr<const std::function<bool(const std::string&)>> hook;
    {
        std::lock_guard lk(hookMu);
        hook = hookNow;
    }
    // Run outside the lock: a hook may wait for as long as a test likes.
    return !hook || (*hook)(path);
}

}  // namespace qx::platform
