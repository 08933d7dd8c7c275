// A wake-up list: what a long poll waits on instead of a thread. The hub and
// the player call wakeAll whenever something a poll may be waiting for has
// changed; the server's entries post the poll's next look onto its I/O
// context, so nobody blocks and no thread is made per waiting request.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace qx {

// Why a waiting request's check runs.
enum class wakeReason {
    start,     // the wait begins
    notified,  // its wake-up list was woken
    deadline,  // its time is up
    gone,      // the client closed its end
};

class wakeList {
public:
    using id = std::uint64_t;

    wakeList() = default;
    wakeList(const wakeList&) = delete;
    wakeList& operator=(const wakeList&) = delete;

    // `f` runs once, at the next wakeAll, on the waking thread and under this
    // list's lock: it must be short and must not touch the list.
    id add(std::function<void()> f) {
        std::lock_guard lk(mu_);
        id i = ++next_;
        entries_.emplace(i, std::move(f));
        return i;
    }

    // After this returns, the entry neither runs nor is running.
    void remove(id i) {
        std::lock_guard lk(mu_);
        entries_.erase(i);
    }

    void wakeAll() {
        std::lock_guard lk(mu_);
        // One-shot: an entry that wants the next change too adds itself again
        // before it looks, so no change between two looks is missed.
        auto woken = std::move(entries_);
        entries_.clear();
        for (auto& [i, f] : woken) f();
    }

private:
    std::mutex mu_;
    std::unordered_map<id, std::function<void()>> entries_;
    id next_ = 0;
};

}  // namespace qx
