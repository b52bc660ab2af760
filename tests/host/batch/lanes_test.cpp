// Lanes, as a table of lane counts: never more pieces of work at once than lanes, every lane back once the
// work has ended, and a wait for a lane given up when the stop flag is set.
#include "host/batch/lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace velmora {
namespace {

class LanesCount : public ::testing::TestWithParam<int> {};

TEST_P(LanesCount, AtMostNAtOnceAndEveryLaneBack) {
    const int lanes_count = GetParam();
    const int pieces = 3 * lanes_count + 1;
    Lanes lanes(lanes_count);
    std::atomic<bool> stop = false;
    std::mutex mu;
    std::condition_variable cv;
    int running = 0, peak = 0, finished = 0;
    for (int i = 0; i < pieces; ++i) {
        ASSERT_TRUE(lanes.acquire(stop));
        // Every other piece ends on this thread, the rest on threads of their own.
        if (i % 2) {
            lanes.release();
            continue;
        }
        lanes.spawn([&] {
            std::unique_lock lock(mu);
            peak = std::max(peak, ++running);
            cv.notify_all();
            // Hold the lane until every lane is busy or no more work will come, so the peak is reached.
            // (A minute at most: a guard against a hang, not a measure.)
            cv.wait_for(lock, std::chrono::seconds(60),
                        [&] { return running == lanes_count || finished + running == (pieces + 1) / 2; });
            --running;
            ++finished;
            cv.notify_all();
        });
    }
    lanes.join_all();
    EXPECT_EQ(finished, (pieces + 1) / 2);
    EXPECT_EQ(peak, lanes_count);
    // Every lane is back: all can be taken at once again.
    for (int i = 0; i < lanes_count; ++i) ASSERT_TRUE(lanes.acquire(stop));
    stop = true;
    EXPECT_FALSE(lanes.acquire(stop)) << "a wait for a lane ends with the stop";
}

INSTANTIATE_TEST_SUITE_P(Batch, LanesCount, ::testing::Values(1, 2, 3, 8));

}  // namespace
}  // namespace velmora
