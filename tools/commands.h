// The commands of velmora-cli. Each takes the arguments after its own name and returns the exit status.
// velmora-cli has checked them against the command's options (below) before: a command with options of its
// own gets its arguments as given and reads them with cmdline::parse; the others get only their operands.
#pragma once

#include <span>
#include <string_view>

#include "base/cmdline.h"

namespace velmora::cli {

using Args = std::span<const std::string_view>;

inline const cmdline::Option NAMES_OPTIONS[] = {{"--jsonl"}};
inline const cmdline::Option BATCH_OPTIONS[] = {
    {"--mode", "MODE", {"folder", "next"}}, {"--jobs", "N", {}, true}, {"--items"}, {"--artist", "TEXT"}};

int names(Args args);
int list(Args args);
int batch(Args args);
int engine(Args args);
int probe(Args args);
int convert(Args args);

}  // namespace velmora::cli
