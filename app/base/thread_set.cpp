/*
 * Each piece of work gets a thread and a list entry, which the thread marks done under the mutex
 * at its end; entries leave the list under that mutex and are joined after it is released.
 */
#include "base/thread_set.h"

namespace velmora {

ThreadSet::~ThreadSet() {
    join_all();
}

void ThreadSet::start(std::function<void()> work) {
    join_ended();
    MutexLock lock(mu_);
    // The entry outlives its thread: join_ended() and join_all() remove it only after joining.
    auto entry = threads_.emplace(threads_.end());
    try {
        entry->thread = std::thread([this, entry, work = std::move(work)] {
            work();
            MutexLock lock(mu_);
            entry->done = true;
        });
    } catch (...) {
        threads_.erase(entry);
        throw;
    }
}

void ThreadSet::join_ended() {
    std::list<Entry> ended;
    {
        MutexLock lock(mu_);
        for (auto it = threads_.begin(); it != threads_.end();) {
            auto next = std::next(it);
            if (it->done) ended.splice(ended.end(), threads_, it);
            it = next;
        }
    }
    for (Entry& e : ended) e.thread.join();
}

void ThreadSet::join_all() {
    for (;;) {
        std::list<Entry> all;
        {
            MutexLock lock(mu_);
            // Swapped out first because a running thread needs the mutex to set done; joining it
            // with the mutex held would deadlock.
            all.swap(threads_);
        }
        if (all.empty()) return;
        for (Entry& e : all) e.thread.join();
    }
}

}  // namespace velmora
