// The host object as the window reaches it: page calls by name, and dropped files.
#pragma once

#include <string_view>

#include "base/error.h"
#include "text/json.h"

namespace velmora {

// The page asked for an operation it may not call (unknown, or whose name begins with "_").
class UnknownOperation : public Error {
  public:
    using Error::Error;
};

class Host {
  public:
    virtual ~Host() = default;

    // Runs the page operation `op` ("engine", "pick_files", "start", "cancel", "reveal", "cores",
    // "pick_folder", "settings", "save_settings", "show_log", "live_drops" or "cancel_listing") with its
    // arguments (a JSON array) and returns its JSON result. Throws UnknownOperation for any other name, and
    // whatever the operation raises; the bridge rejects the page's promise with the failure's message. Called
    // on worker threads; may take minutes (listing) or seconds (start).
    virtual json::Value call(std::string_view op, const json::Value& args) = 0;

    // Files dropped on the window, as a drop event: {"dataTransfer": {"files": [{"name": <base name>,
    // "path": <full path>}, ...]}}. Called on a worker thread; may take minutes.
    virtual void on_drop(const json::Value& event) = 0;

    // The window is closing: stop what runs (the engine of a running conversion is terminated and its part
    // file removed) without waiting for the batch. Called once, on the window's thread.
    virtual void shutdown() = 0;
};

}  // namespace velmora
