// Threads that are joined, not detached: the service's orderly end waits for
// every thread it started. Threads that finished are joined by the next start
// (or by joinAll), so a long-lived group does not collect dead threads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace qx {

class threadGroup {
public:
    threadGroup() = default;
    threadGroup(const threadGroup&) = delete;
    threadGroup& operator=(const threadGroup&) = delete;
    ~threadGroup() { joinAll(); }

    // Runs `work` on a new thread of the group; false, with the system's
    // text in `why` (may be null), when the system refuses one. `work` must
    // not throw.
    bool start(std::function<void()> work, std::string* why = nullptr) {
        std::vector<std::thread> finished;
        {
            std::lock_guard lk(mu_);
            finished.swap(done_);
            std::uint64_t id = next_++;
            try {
                // Made under the lock: the thread's own end takes the lock,
                // so it always finds itself in live_.
                live_.emplace(id, std::thread([this, id, work = std::move(work)] {
                                  work();
                                  std::lock_guard lk2(mu_);
                                  auto it = live_.find(id);
                                  if (it == live_.end()) return;  // joinAll holds it already
                                  done_.push_back(std::move(it->second));
                                  live_.erase(it);
                              }));
            } catch (const std::system_error& e) {
                live_.erase(id);
                if (why) *why = e.what();
                joinEach(finished);
                return false;
            }
        }
        joinEach(finished);
        return true;
    }

    // Waits until every thread of the group has ended, those started by the
    // threads being waited for included.
    void joinAll() {
        for (;;) {
            std::vector<std::thread> all;
            {
                std::lock_guard lk(mu_);
                all.swap(done_);
                for (auto& [id, t] : live_) all.push_back(std::move(t));
                live_.clear();
            }
            if (all.empty()) return;
            joinEach(all);
        }
    }

private:
    static void joinEach(std::vector<std::thread>& threads) {
        for (auto& t : threads) {
            // A group ended from one of its own threads (the last owner of
            // the group's record was that thread) cannot wait for itself.
            if (t.get_id() == std::this_thread::get_id())
                t.detach();
            else if (t.joinable())
                t.join();
        }
    }

    std::mutex mu_;
    std::map<std::uint64_t, std::thread> live_;
    std::vector<std::thread> done_;
    std::uint64_t next_ = 0;
};

}  // namespace qx
