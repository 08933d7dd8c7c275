// The outcome of an operation that either works or fails with a text for
// the user: the system's reason, the operation and what it named.
#pragma once

#include <string>
#include <utility>

namespace qx {

class [[nodiscard]] status {
public:
    status() = default;  // ok
    static status fail(std::string text) {
        status s;
        s.failed_ = true;
        s.text_ = std::move(text);
        return s;
    }

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    // Empty when ok.
    const std::string& text() const { return text_; }

private:
    bool failed_ = false;
    std::string text_;
};

}  // namespace qx
