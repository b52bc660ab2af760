// Threads that one object owns: each piece of work runs on a thread of its own, and the owner waits for all
// of them before it goes, so no thread outlives what it uses. Threads that have ended are joined as new ones
// start, so a long-lived set does not collect them.
//
// Threads: start() and join_all() may be called from any thread, also from a thread of the set (a piece of
// work may start another; it must not call join_all()). The destructor joins every thread.
#pragma once

#include <functional>
#include <list>
#include <thread>

#include "base/sync.h"

namespace velmora {

class ThreadSet {
  public:
    ThreadSet() = default;
    ~ThreadSet();
    ThreadSet(const ThreadSet&) = delete;
    ThreadSet& operator=(const ThreadSet&) = delete;

    // Runs `work` on a new thread of the set. `work` must not throw. Throws std::system_error when no thread
    // can be started (nothing then runs).
    void start(std::function<void()> work) EXCLUDES(mu_);

    // Waits until every thread of the set has ended, those started meanwhile included.
    void join_all() EXCLUDES(mu_);

  private:
    struct Entry {
        std::thread thread;
        bool done = false;
    };
    void join_ended() EXCLUDES(mu_);

    Mutex mu_;
    std::list<Entry> threads_ GUARDED_BY(mu_);
};

}  // namespace velmora
