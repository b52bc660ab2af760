// The scripts the window runs in the page, built in from the .js files beside this header.
#pragma once

namespace velmora {

// bridge.js: a function expression; called with the names of the host's operations, it gives the page
// window.velmora (see bridge.h).
extern const char BRIDGE_JS[];
// await_load.js: the body of an async function that settles once the document's own load event has fired.
extern const char AWAIT_LOAD_JS[];

}  // namespace velmora
