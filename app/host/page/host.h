// The host object as the window reaches it: page calls by name, and dropped files.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

    // The operations the page may call, by name: the window gives the page exactly these (as functions of
    // window.velmora, in this order) and refuses any other name before it reaches call(). Fixed for the
    // object's life; any thread.
    virtual std::span<const std::string_view> operations() const = 0;

    // Runs the page operation `op` (one of operations()) with its arguments (a JSON array) and returns its
    // JSON result. Throws UnknownOperation for any other name, and whatever the operation raises; the bridge
    // rejects the page's promise with the failure's message. Called on worker threads; may take minutes
    // (listing) or seconds (start).
    virtual json::Value call(std::string_view op, const json::Value& args) = 0;

    // Files and folders dropped on the window (or handed to the program), by their full paths, in order.
    // Called on a worker thread; may take minutes.
    virtual void on_drop(std::vector<std::string> paths) = 0;

    // The file behind `token`, a token this host gave the page to play a listed row (host/row_media.h);
    // none for anything else. The window serves the page nothing but these. Any thread.
    virtual std::optional<std::string> media_file(std::string_view token) {
        (void)token;
        return std::nullopt;
    }

    // A file the page's player can decode in place of the file behind `token` (which it cannot), made now
    // when needed (host/previews.h); none when there is none. May take seconds. Any thread.
    virtual std::optional<std::string> media_preview(std::string_view token) {
        (void)token;
        return std::nullopt;
    }

    // The window is closing: stop what runs (the engine of a running conversion is terminated and its part
    // file removed) without waiting for the batch. Called once, on the window's thread.
    virtual void shutdown() = 0;
};

}  // namespace velmora
