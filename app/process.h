// (placeholder until the process module lands)
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>
#include "error.h"
namespace velmora::process {
// Adds no members, only a type of its own; a handler for Error catches it too, so put the
// TimeoutExpired handler first.
struct TimeoutExpired : Error { using Error::Error; };
struct Result { int status; std::string out; std::string err; };
Result run(const std::vector<std::string>& argv, std::optional<std::chrono::milliseconds> limit);
int run_inherited(const std::vector<std::string>& argv);
}
