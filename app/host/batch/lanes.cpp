#include "host/batch/lanes.h"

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
    threads_.start([this, work = std::move(work)] {
        work();
        release();
    });
}

}  // namespace velmora
