// The temporary-file naming both sides of the platform layer share.
#include "platform/platform.h"

#include <random>

namespace qx::platform {

namespace {
constexpr const char* tempPrefix = ".qx-";
constexpr const char* tempSuffix = ".tmp";
constexpr std::size_t tempDigits = 16;
}  // namespace

// Sixteen digits of four bits use up the whole 64-bit draw, lowest digit first: 0x1f gives "f1"
// and fourteen zeros. The generator is per thread, so no lock is needed. Names are not checked for
// being free; the caller must create the file exclusively.
std::string tempFileName() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char hex[] = "0123456789abcdef";
    std::uint64_t v = rng();
    std::string name = tempPrefix;
    for (std::size_t i = 0; i < tempDigits; ++i, v >>= 4) name += hex[v & 15];
    return name + tempSuffix;
}

// Must accept exactly what tempFileName makes, since removeTempFiles deletes by this answer.
// Uppercase digits are refused.
bool isTempFileName(const std::string& name) {
    const std::string prefix = tempPrefix, suffix = tempSuffix;
    if (name.size() != prefix.size() + tempDigits + suffix.size()) return false;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    for (std::size_t i = prefix.size(); i < prefix.size() + tempDigits; ++i) {
        char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace qx::platform
