// Whole-file reads over openRegular, the same on both systems.
#include "platform/platform.h"

namespace qx::platform {

openResult readRegular(const std::string& path, std::size_t maxBytes, std::string& out, std::string& err) {
    std::unique_ptr<regularFile> f;
    bool created = false;
    openResult r = openRegular(path, false, f, created, err);
    if (r != openResult::opened) return r;
    std::uint64_t size = 0;
    if (!f->size(size, err)) return openResult::failed;
    if (size > maxBytes) {
        err = "read " + path + ": larger than " + std::to_string(maxBytes >> 20) + " MiB";
        return openResult::failed;
    }
    // One byte more than the limit: a file that grew since is caught too.
    if (!f->readAt(0, static_cast<std::size_t>(size) + 1, out, err)) return openResult::failed;
    if (out.size() > maxBytes) {
        err = "read " + path + ": larger than " + std::to_string(maxBytes >> 20) + " MiB";
        return openResult::failed;
    }
    return openResult::opened;
}

}  // namespace qx::platform
