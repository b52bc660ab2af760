// The page's bridge to the host: window.velmora with exactly the host's operations (Host::operations()),
// each a function returning a Promise of the operation's JSON result, rejected with an Error carrying the
// failure's message. Calls cross as JSON text over one script message channel with reply ("velmora");
// a name the host does not list is refused there, before it reaches the host. Each call runs on a worker
// thread of its own, so the window keeps painting and answering while a call takes minutes; its reply is
// given on the window's thread. A `velmora-ready` Event is dispatched on window once the object exists
// (before the page's own scripts run).
//
// Threads: construct, close and destroy on the window's thread.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/thread_set.h"
#include "host/page/host.h"
#include "window/glib_util.h"

namespace velmora {

// The bridge's script for a page whose host offers `operations` (bridge.js, called with their names).
std::string bridge_script(std::span<const std::string_view> operations);

class Bridge {
  public:
    // Installs the bridge's script and channel into `content`, for every document loaded into a view that
    // uses it. `host` must outlive the object.
    Bridge(WebKitUserContentManager* content, Host& host);
    // Cuts the channel and waits for the calls still running.
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // The window is closing: calls still running get no reply, new ones are not taken.
    void close();
    // Waits for the calls still running.
    void join() { calls_.join_all(); }

  private:
    struct State;
    void on_message(JSCValue* value, WebKitScriptMessageReply* reply);

    Host& host_;
    std::shared_ptr<State> state_;  // what replies given later on the window's thread look at
    glib::Connections connections_;
    ThreadSet calls_;  // last: joined first
};

}  // namespace velmora
