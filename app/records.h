// The records that cross to and from the page, as JSON values with their keys in the fixed order.
#pragma once

#include "json.h"
#include "namer.h"

namespace velmora {

json::Value to_value(const namer::NameParts& parts);

}  // namespace velmora
