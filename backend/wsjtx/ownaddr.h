// This computer's own IPv4 addresses for the LAN filter, without asking the
// system for its interface list on every datagram: the list is kept and
// asked afresh only when it has aged, or when a sender it does not hold
// arrives (a new DHCP lease), and then at most once per `missInterval`, so a
// stream of datagrams from other computers costs one query per interval.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qx {

class ownAddressCache {
public:
    using clock = std::chrono::steady_clock;
    using lister = std::function<std::vector<std::string>()>;

    static constexpr clock::duration maxAge = std::chrono::seconds(5);
    static constexpr clock::duration missInterval = std::chrono::seconds(1);

    explicit ownAddressCache(lister list, std::function<clock::time_point()> now = clock::now)
        : list_(std::move(list)), now_(std::move(now)) {}

    // True when `address` (dotted IPv4 text) is one of this computer's.
    bool contains(const std::string& address) {
        std::lock_guard lk(mu_);
        const auto now = now_();
        const bool aged = !filled_ || now - fetched_ >= maxAge;
        if (aged) refresh(now);
        if (holds(address)) return true;
        if (aged || (missed_ && now - missedAt_ < missInterval)) return false;
        missed_ = true;
        missedAt_ = now;
        refresh(now);
        return holds(address);
    }

private:
    void refresh(clock::time_point now) {
        addresses_ = list_();
        fetched_ = now;
        filled_ = true;
    }
    bool holds(const std::string& address) const {
        for (const auto& a : addresses_)
            if (a == address) return true;
        return false;
    }

    lister list_;
    std::function<clock::time_point()> now_;
    std::mutex mu_;
    std::vector<std::string> addresses_;
    clock::time_point fetched_{}, missedAt_{};
    bool filled_ = false, missed_ = false;
};

}  // namespace qx
