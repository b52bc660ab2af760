// The entry of the key press tests: one Xvfb whose keys repeat soon (so that a held key repeats within a
// fraction of a second), on a busy CPU. The whole process, Xvfb and WebKit's processes with it, runs on one
// processor that two threads keep busy, as a machine busy with other work is.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <thread>
#include <vector>

#include "xvfb.h"

// Xlib last: its macros would break GoogleTest's headers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace {

// Delay and interval of the keys' repeat, in milliseconds.
constexpr unsigned REPEAT_DELAY = 150;
constexpr unsigned REPEAT_INTERVAL = 30;
constexpr int BUSY_THREADS = 2;

class BusyCpu : public ::testing::Environment {
  public:
    void SetUp() override {
        // Children and threads made from here on inherit the one processor.
        cpu_set_t mine;
        ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
        int cpu = 0;
        while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &mine)) ++cpu;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        for (int i = 0; i < BUSY_THREADS; ++i)
            threads_.emplace_back([this] {
                while (!done_.load(std::memory_order_relaxed)) {
                }
            });
    }
    void TearDown() override {
        done_ = true;
        for (std::thread& t : threads_) t.join();
    }

  private:
    std::atomic<bool> done_{false};
    std::vector<std::thread> threads_;
};

class SoonRepeatingKeys : public ::testing::Environment {
  public:
    void SetUp() override {
        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        ASSERT_TRUE(XkbSetAutoRepeatRate(display, XkbUseCoreKbd, REPEAT_DELAY, REPEAT_INTERVAL));
        XSync(display, False);
        XCloseDisplay(display);
    }
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new BusyCpu);
    ::testing::AddGlobalTestEnvironment(new velmora::testing::XvfbEnvironment);
    ::testing::AddGlobalTestEnvironment(new SoonRepeatingKeys);
    return RUN_ALL_TESTS();
}
