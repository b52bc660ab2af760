/*
 * Takes the stop signals on an ordinary thread, where locks and callbacks are allowed. The
 * constructor blocks them, stores the callback and starts the thread that collects them with
 * sigwait. stop_mu guards the callback, which the destructor removes.
 */
#include "interrupts.h"

#include <pthread.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "base/process.h"
#include "base/sync.h"
#include "media/convert.h"

namespace velmora::cli {
namespace {

std::atomic<int> first_signal{0};
Mutex stop_mu;
std::function<void()>* on_stop_now GUARDED_BY(stop_mu) = nullptr;

sigset_t watched() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

[[noreturn]] void end_now() {
    media::abort_conversions(std::chrono::milliseconds(0));  // engines killed, part files removed
    process::kill_children();                                // probes and the like
    // _Exit runs no destructors or atexit handlers, so the cleanup has to come before it.
    std::_Exit(128 + first_signal.load());
}

void wait_for_signals() {
    const sigset_t set = watched();
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        int none = 0;
        // The exchange succeeds only while first_signal is 0: SIGINT stores 2, then a SIGTERM
        // fails here and the exit status is 130.
        if (!first_signal.compare_exchange_strong(none, sig)) end_now();  // the second signal
        // Held through the callback, so the destructor cannot delete it mid-call.
        MutexLock lock(stop_mu);
        if (!on_stop_now || !*on_stop_now) end_now();
        (*on_stop_now)();
    }
}

}  // namespace

Interrupts::Interrupts(std::function<void()> on_stop) {
    const sigset_t set = watched();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    {
        MutexLock lock(stop_mu);
        on_stop_now = new std::function<void()>(std::move(on_stop));
    }
    std::thread(wait_for_signals).detach();  // lives as long as the process, waiting for a signal
}

Interrupts::~Interrupts() {
    MutexLock lock(stop_mu);
    delete on_stop_now;
    on_stop_now = nullptr;
}

int Interrupts::received() {
    return first_signal.load();
}

}  // namespace velmora::cli
