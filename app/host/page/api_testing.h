// Test hooks of the host object.
#pragma once

#include <chrono>

#include "host/page/api.h"

namespace velmora {

// How long `start` waits for the running batch to end (START_WAIT otherwise), so that a test can have a
// batch outlive that wait without waiting 10 seconds.
void set_start_wait_for_tests(Api& api, std::chrono::milliseconds wait);

// The settle time of the watches started from now on (SETTLE_TIME otherwise).
void set_watch_settle_for_tests(Api& api, std::chrono::milliseconds settle);

// Waits up to `limit` until no live listing is queued or running; true when none is.
bool wait_listings_for_tests(Api& api, std::chrono::milliseconds limit);

}  // namespace velmora
