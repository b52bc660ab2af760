// Ctrl-C, SIGTERM and SIGHUP for velmora-cli: every way out ends the engine and removes its part file first.
//
// The first of these signals asks the command to stop, as the page's Stop does (`on_stop`, called on a
// thread of its own); the command then ends on its own, and exit_status() says how. A second signal, or
// the first when there is nothing to stop (`on_stop` empty), ends the process at once: every running
// conversion's engine is killed and its part file removed, every other child is killed, and the process
// exits with 128 + the first signal's number.
#pragma once

#include <functional>

namespace velmora::cli {

class Interrupts {
  public:
    // Blocks the three signals in the calling thread, and so in every thread it starts later: call it
    // before any thread starts. Children start with no signal blocked.
    explicit Interrupts(std::function<void()> on_stop);
    // From here on a signal ends the process at once (the command's objects are going away).
    ~Interrupts();
    Interrupts(const Interrupts&) = delete;
    Interrupts& operator=(const Interrupts&) = delete;

    // The first signal received, or 0.
    static int received();
    // 128 + the first signal's number (130 after Ctrl-C), or `otherwise` when none came.
    static int exit_status(int otherwise) { return received() ? 128 + received() : otherwise; }
};

}  // namespace velmora::cli
