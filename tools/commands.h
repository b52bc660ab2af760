// The commands of velmora-cli. Each takes the arguments after its own name and returns the exit status.
#pragma once

#include <span>
#include <string_view>

namespace velmora::cli {

using Args = std::span<const std::string_view>;

int names(Args args);
int list(Args args);
int batch(Args args);
int engine(Args args);
int probe(Args args);
int convert(Args args);

}  // namespace velmora::cli
