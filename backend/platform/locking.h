// The locking rules written where clang checks them (-Wthread-safety): which
// mutex guards a field, which functions must be called holding it. Other
// compilers see empty macros. The mutex and lock types here carry the
// attributes the standard ones lack.
#pragma once

#include <mutex>

#if defined(__clang__)
#define QX_TSA(x) __attribute__((x))
#else
#define QX_TSA(x)
#endif

#define CAPABILITY(x) QX_TSA(capability(x))
#define SCOPED_CAPABILITY QX_TSA(scoped_lockable)
#define GUARDED_BY(x) QX_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) QX_TSA(pt_guarded_by(x))
#define REQUIRES(...) QX_TSA(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) QX_TSA(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) QX_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QX_TSA(release_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS QX_TSA(no_thread_safety_analysis)

namespace qx {

// std::mutex, named as a capability.
class CAPABILITY("mutex") mutex {
public:
    void lock() ACQUIRE() { m_.lock(); }
    void unlock() RELEASE() { m_.unlock(); }
    // For std::condition_variable, which waits on the standard mutex.
    std::mutex& native() { return m_; }

private:
    std::mutex m_;
};

// Holds `M` (qx::mutex or another capability with lock/unlock) for a scope;
// unlock and lock again within it for a wait.
template <class M>
class SCOPED_CAPABILITY lockOf {
public:
    explicit lockOf(M& m) ACQUIRE(m) : m_(m) { m_.lock(); }
    ~lockOf() RELEASE() {
        if (held_) m_.unlock();
    }
    lockOf(const lockOf&) = delete;
    lockOf& operator=(const lockOf&) = delete;
    void unlock() RELEASE() {
        m_.unlock();
        held_ = false;
    }
    void lock() ACQUIRE() {
        m_.lock();
        held_ = true;
    }

private:
    M& m_;
    bool held_ = true;
};

using lock = lockOf<mutex>;

}  // namespace qx
