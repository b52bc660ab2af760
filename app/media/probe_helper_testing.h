// Test-only control of the probe helper (media/probe_helper.h).
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace velmora::media {

// The helper program to start instead of the installed one; "" for none (the engine then probes), nullopt
// for the installed one again.
void set_probe_helper_for_tests(std::optional<std::string> program);

// A shorter time limit for every helper's probe than the caller's, so that a hanging helper costs a test
// less than a minute; nullopt for the callers' limits again.
void set_probe_limit_for_tests(std::optional<std::chrono::milliseconds> limit);

// Ends every idle helper (killed and reaped) and forgets helpers that could not be started, so that no
// child or descriptor outlives a test.
void stop_probe_helpers_for_tests();

}  // namespace velmora::media
