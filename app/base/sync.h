// Locks whose rules the compiler checks: clang's thread-safety analysis (-Wthread-safety) proves that data
// marked GUARDED_BY(mu) is touched only with `mu` held and that REQUIRES(mu) functions are called with it.
// Other compilers see plain std::mutex and std::condition_variable.
//
// Waits take the Mutex itself and hold it on return; loop on the condition in the caller (a predicate
// lambda would be checked without knowing the lock is held).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define VELMORA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VELMORA_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) VELMORA_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY VELMORA_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) VELMORA_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) VELMORA_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) VELMORA_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define REQUIRES(...) VELMORA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) VELMORA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VELMORA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) VELMORA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS VELMORA_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace velmora {

class CAPABILITY("mutex") Mutex {
  public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { mu_.lock(); }
    void unlock() RELEASE() { mu_.unlock(); }

  private:
    friend class CondVar;
    std::mutex mu_;
};

// Holds a Mutex for its own lifetime.
class SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
    ~MutexLock() RELEASE() { mu_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

  private:
    Mutex& mu_;
};

class CondVar {
  public:
    // Releases `mu` while waiting; holds it again on return (also on a spurious wake-up).
    void wait(Mutex& mu) REQUIRES(mu) {
        std::unique_lock lock(mu.mu_, std::adopt_lock);
        cv_.wait(lock);
        lock.release();
    }
    // As wait(); false when `deadline` passed.
    template <class Clock, class Duration>
    bool wait_until(Mutex& mu, std::chrono::time_point<Clock, Duration> deadline) REQUIRES(mu) {
        std::unique_lock lock(mu.mu_, std::adopt_lock);
        bool woken = cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
        lock.release();
        return woken;
    }
    // Waits until `flag` (guarded by `mu`) is true, at most `limit` (milliseconds::max(): no limit); whether
    // it is.
    bool wait_for_flag(Mutex& mu, const bool& flag, std::chrono::milliseconds limit) REQUIRES(mu) {
        if (limit == std::chrono::milliseconds::max()) {
            while (!flag) wait(mu);
            return true;
        }
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!flag) {
            if (!wait_until(mu, deadline)) return flag;
        }
        return true;
    }
    void notify_one() noexcept { cv_.notify_one(); }
    void notify_all() noexcept { cv_.notify_all(); }

  private:
    std::condition_variable cv_;
};

}  // namespace velmora
