#include "window/script_queue.h"

#include <deque>

#include "base/error.h"
#include "base/sync.h"
#include "host/log.h"
#include "host/page/page.h"
#include "text/text.h"
#include "window/page_scripts.h"

namespace velmora {

// A script that failed in the page, as the log reports it.
class ScriptFailed : public Error {
  public:
    using Error::Error;
};

namespace {

// How much of a failed script the log shows, in characters.
constexpr size_t SCRIPT_HEAD = 120;

}  // namespace

struct ScriptQueue::State : std::enable_shared_from_this<State> {
    WebKitWebView* view = nullptr;  // the window's thread only; null once closed

    Mutex mu;
    std::deque<std::string> scripts GUARDED_BY(mu);  // queued, not yet handed to WebKit
    bool loaded GUARDED_BY(mu) = false;              // the page has loaded; scripts may go
    unsigned document GUARDED_BY(mu) = 0;            // counts the documents loaded into the view
    bool drain_posted GUARDED_BY(mu) = false;        // a drain is on its way to the window's thread
    bool closed GUARDED_BY(mu) = false;

    bool is_closed() EXCLUDES(mu) {
        MutexLock lock(mu);
        return closed;
    }
    void on_load_changed(WebKitLoadEvent event);
    void post_drain() REQUIRES(mu);
    void drain();
};

void ScriptQueue::State::on_load_changed(WebKitLoadEvent event) {
    unsigned current;
    {
        MutexLock lock(mu);
        if (event == WEBKIT_LOAD_STARTED) {
            loaded = false;  // a new document: hold scripts until it has loaded
            ++document;
        }
        if (event != WEBKIT_LOAD_FINISHED) return;
        current = document;
    }
    auto done = glib::async_ready([self = weak_from_this(), current](GObject* source, GAsyncResult* result) {
        GError* raw = nullptr;
        if (JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw))
            g_object_unref(value);
        glib::ErrorPtr error(raw);  // whatever it says, scripts must not wait for ever
        auto state = self.lock();
        if (!state) return;
        MutexLock lock(state->mu);
        if (state->document != current) return;  // another document is on its way
        state->loaded = true;
        if (!state->scripts.empty()) state->post_drain();
    });
    webkit_web_view_call_async_javascript_function(view, AWAIT_LOAD_JS, -1, nullptr, nullptr, nullptr,
                                                   nullptr, done.callback, done.data);
}

void ScriptQueue::State::post_drain() {
    if (drain_posted) return;
    drain_posted = true;
    glib::invoke_on_main([self = weak_from_this()] {
        if (auto state = self.lock()) state->drain();
    });
}

void ScriptQueue::State::drain() {
    std::deque<std::string> batch;
    {
        MutexLock lock(mu);
        drain_posted = false;
        if (!loaded || closed) return;
        batch.swap(scripts);
    }
    for (const std::string& script : batch) {
        auto done = glib::async_ready([self = weak_from_this(),
                                       head = text::first_characters(script, SCRIPT_HEAD)](
                                          GObject* source, GAsyncResult* result) {
            GError* raw = nullptr;
            if (JSCValue* value =
                    webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw))
                g_object_unref(value);
            if (!raw) return;
            glib::ErrorPtr error(raw);
            // The script ran; only its value (a Promise, an element) could not be handed back, and the value
            // is not used.
            if (g_error_matches(error.get(), WEBKIT_JAVASCRIPT_ERROR, WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT))
                return;
            auto state = self.lock();
            if (!state || state->is_closed()) return;  // cut off by the window closing
            log::error("evaluate_js failed: " + head, std::make_exception_ptr(ScriptFailed(error->message)));
        });
        webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, done.callback, done.data);
    }
}

ScriptQueue::ScriptQueue(WebKitWebView* view) : state_(std::make_shared<State>()) {
    state_->view = view;
    connections_.connect<void(WebKitWebView*, WebKitLoadEvent)>(
        view, "load-changed",
        [state = state_.get()](WebKitWebView*, WebKitLoadEvent event) { state->on_load_changed(event); });
}

ScriptQueue::~ScriptQueue() {
    close();
}

void ScriptQueue::push(std::string script) {
    MutexLock lock(state_->mu);
    if (state_->closed) throw PageClosed("the window is closed");
    state_->scripts.push_back(std::move(script));
    if (state_->loaded) state_->post_drain();
}

void ScriptQueue::close() {
    {
        MutexLock lock(state_->mu);
        state_->closed = true;
        state_->scripts.clear();
    }
    connections_.cut();
}

}  // namespace velmora
