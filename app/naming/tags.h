// Container tags: the global metadata of an audio file, read by the probe and consumed by the naming
// rules. An ordered list of (name, value) pairs rather than a map, because when two names differ only in
// letter case the later one wins.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace velmora {

using Tags = std::vector<std::pair<std::string, std::string>>;

}  // namespace velmora
