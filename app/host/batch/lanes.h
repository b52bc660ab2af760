// At most N pieces of work at once, for a batch: the batch's own thread takes a lane before each file (its
// source check and probe run in it), and either gives it back when the file is done on that thread, or
// hands it to a thread of its own for the conversion, which gives it back when it ends. So the engine (and
// the probe helper) never runs more than N times at once for one batch, and with one lane every file ends
// before the next one begins.
//
// Threads: acquire(), release() and spawn() on the batch's thread; the spawned work runs on threads that the
// object owns and joins. Destroying it waits for every spawned piece of work to end.
#pragma once

#include <atomic>
#include <functional>

#include "base/sync.h"
#include "base/thread_set.h"

namespace velmora {

class Lanes {
  public:
    explicit Lanes(int count);
    ~Lanes();
    Lanes(const Lanes&) = delete;
    Lanes& operator=(const Lanes&) = delete;

    // Waits for a free lane and takes it; false (and nothing taken) once `stop` is set.
    bool acquire(const std::atomic<bool>& stop) EXCLUDES(mu_);
    // Gives back a lane taken by acquire() on this thread.
    void release() EXCLUDES(mu_);
    // Runs `work` on a new thread that holds the lane last taken by acquire() and gives it back when `work`
    // ends. `work` must not throw. When no thread can be started, the lane stays with the caller and
    // std::system_error is raised.
    void spawn(std::function<void()> work);
    // Waits until every spawned piece of work has ended.
    void join_all() { threads_.join_all(); }

  private:
    Mutex mu_;
    CondVar freed_;
    int free_ GUARDED_BY(mu_);
    ThreadSet threads_;  // last: joined first, while the lanes they give back are still there
};

}  // namespace velmora
