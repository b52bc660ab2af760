// The operations the page may call through the window's bridge, in one table: each name with the way its
// JSON arguments become a call of the host object, and its result JSON again. The window's bridge, the
// functions of window.velmora and the host's own dispatch all come from this table; the page's list of
// them (ui/src/host/types.ts, Bridge) is checked against it by the tests.
#pragma once

#include <span>
#include <string_view>

#include "text/json.h"

namespace velmora {

class Api;

struct PageOperation {
    std::string_view name;
    // Runs the operation on `api` with the page's arguments (a JSON array; missing ones read as null).
    json::Value (*run)(Api& api, const json::Value& args);
};

std::span<const PageOperation> page_operations();
// The names of page_operations(), in the same order.
std::span<const std::string_view> page_operation_names();

}  // namespace velmora
