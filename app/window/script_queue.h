// Script text for the page from any thread, evaluated in the order queued on the window's thread, and held
// until the page has loaded: until the document's own load event has fired (await_load.js), since WebKit may
// report the load finished before the page's module scripts have run. A new document holds the queue again.
// A script that fails in the page is logged as "evaluate_js failed: <its first 120 characters>" with the
// details; one whose value only cannot be handed back (a Promise, an element) has not failed.
//
// Threads: construct and close on the window's thread; push from any thread.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "window/glib_util.h"

namespace velmora {

class ScriptQueue {
  public:
    // Follows the documents loaded into `view`, which must outlive the object or close() be called before
    // it goes.
    explicit ScriptQueue(WebKitWebView* view);
    ~ScriptQueue();
    ScriptQueue(const ScriptQueue&) = delete;
    ScriptQueue& operator=(const ScriptQueue&) = delete;

    // Queues `script`. Throws PageClosed (host/page.h) once the queue is closed.
    void push(std::string script);
    // The view is going: scripts still queued are dropped, later ones refused, and failures of those under
    // way are no longer logged.
    void close();

  private:
    struct State;
    std::shared_ptr<State> state_;  // what callbacks from WebKit and the main loop look at later
    glib::Connections connections_;
};

}  // namespace velmora
