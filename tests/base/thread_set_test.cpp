// Threads an object owns: every one has ended when join_all() or the destructor returns, also those that
// work started meanwhile.
#include "base/thread_set.h"

#include <gtest/gtest.h>

#include <atomic>

namespace velmora {
namespace {

TEST(ThreadSet, EveryThreadHasEndedWhenItGoesThoseStartedByWorkIncluded) {
    std::atomic<int> ended = 0;
    {
        ThreadSet threads;
        for (int i = 0; i < 50; ++i) {
            // Work that starts more work in the same set, while the set may already be joining.
            threads.start([&] {
                threads.start([&] { ++ended; });
                ++ended;
            });
        }
        threads.join_all();
        EXPECT_EQ(ended.load(), 100);
        threads.start([&] { ++ended; });
    }
    EXPECT_EQ(ended.load(), 101) << "the destructor joins what is left";
}

}  // namespace
}  // namespace velmora
