// Test-only access to the engine cache, which the program itself never clears.
#pragma once

namespace velmora::media {

void reset_engine_cache_for_tests();

}  // namespace velmora::media
