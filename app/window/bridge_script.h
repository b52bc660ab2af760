// The script that gives the page its bridge (bridge.js, built in).
#pragma once

namespace velmora {

extern const char BRIDGE_SCRIPT[];

}  // namespace velmora
