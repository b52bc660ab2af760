// Container tags as the shared tables write them: a list of [name, value] pairs, or null.
#pragma once

#include "naming/tags.h"
#include "text/json.h"

namespace velmora::testing {

inline Tags tags_of(const json::Value& v) {
    Tags tags;
    if (v.is_null()) return tags;
    for (const auto& pair : v) tags.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    return tags;
}

}  // namespace velmora::testing
