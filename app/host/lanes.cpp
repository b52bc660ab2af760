#include "host/lanes.h"

#include <chrono>

namespace velmora {
namespace {

// How often a wait for a lane looks at the stop flag, which is set without a word to this object.
constexpr std::chrono::milliseconds STOP_TICK{20};

}  // namespace

Lanes::Lanes(int count) : free_(count) {}

Lanes::~Lanes() {
    join_all();
}

bool Lanes::acquire(const std::atomic<bool>& stop) {
    join_done();
    MutexLock lock(mu_);
    for (;;) {
        if (stop.load()) return false;
        if (free_ > 0) {
            --free_;
            return true;
        }
        freed_.wait_until(mu_, std::chrono::steady_clock::now() + STOP_TICK);
    }
}

void Lanes::release() {
    MutexLock lock(mu_);
    ++free_;
    freed_.notify_all();
}

void Lanes::spawn(std::function<void()> work) {
    MutexLock lock(mu_);
    // The entry outlives its thread: join_done() and join_all() remove it only after joining.
    auto worker = workers_.emplace(workers_.end());
    try {
        worker->thread = std::thread([this, worker, work = std::move(work)] {
            work();
            MutexLock lock(mu_);
            worker->done = true;
            ++free_;
            freed_.notify_all();
        });
    } catch (...) {
        workers_.erase(worker);
        throw;
    }
}

void Lanes::join_done() {
    std::list<Worker> ended;
    {
        MutexLock lock(mu_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            auto next = std::next(it);
            if (it->done) ended.splice(ended.end(), workers_, it);
            it = next;
        }
    }
    for (Worker& w : ended) w.thread.join();
}

void Lanes::join_all() {
    std::list<Worker> all;
    {
        MutexLock lock(mu_);
        all.splice(all.end(), workers_);
    }
    for (Worker& w : all) w.thread.join();
}

}  // namespace velmora
