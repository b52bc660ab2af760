/*
 * Carries calls from the page to the Host and the answers back. An injected script gives the page
 * the operation names; each message it posts reaches on_message() on the window's thread, where
 * parse_call() checks it. The Host then does the work in a task of calls_, and the result returns
 * to the window's thread through invoke_on_main(), where the reply is sent. The shared State tells
 * a late answer whether the Bridge still exists and is open.
 */
#include "window/bridge.h"

#include <algorithm>
#include <atomic>
#include <optional>

#include "base/error.h"
#include "text/json.h"
#include "window/page_scripts.h"

namespace velmora {
namespace {

#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "WebKitGTK 2.40 or newer is needed (script messages with reply)"
#endif

// The name under which the page posts its calls (window.webkit.messageHandlers.velmora).
constexpr const char* CHANNEL = "velmora";

struct ReplyUnref {
    void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};

struct UserScriptUnref {
    void operator()(WebKitUserScript* script) const { webkit_user_script_unref(script); }
};

struct Call {
    std::string op;
    json::Value args;
};

// The page's message: JSON text {"op": name, "args": [...]} naming one of `operations`. Throws Error for
// anything else.
Call parse_call(JSCValue* value, std::span<const std::string_view> operations) {
    // jsc_value_to_string() would turn a value of another type into text as well, so the type is
    // checked first.
    if (!jsc_value_is_string(value)) throw Error("malformed call");
    glib::String text(jsc_value_to_string(value));
    json::Value message;
    try {
        message = json::parse(text.get());
    } catch (const json::ParseError&) {
        throw Error("malformed call");
    }
    // The order of the tests matters: [] on a mutable JSON object would insert a missing key, and
    // on a number or string it would throw something other than Error.
    if (!message.is_object() || !message.contains("op") || !message["op"].is_string())
        throw Error("malformed call");
    Call call{message["op"].get<std::string>(), json::Value::array()};
    // Missing "args", or ones that are not an array, leave the empty array, so the Host gets an
    // array in every case.
    if (message.contains("args") && message["args"].is_array()) call.args = message["args"];
    if (std::find(operations.begin(), operations.end(), call.op) == operations.end())
        throw Error("no such operation: " + call.op);
    return call;
}

}  // namespace

// The names become the argument list of a call, so BRIDGE_JS must end as an expression that can be
// called. Operations a and b append (["a", "b"]); to it.
std::string bridge_script(std::span<const std::string_view> operations) {
    json::Value names = json::Value::array();
    for (std::string_view op : operations) names.push_back(op);
    return std::string(BRIDGE_JS) + "(" + json::dump(names) + ");\n";
}

// Owned by the Bridge alone and seen by running calls through a weak pointer: once the Bridge is
// gone lock() fails, and after close() the flag is set. The flag is atomic because it may be read
// and written on different threads.
struct Bridge::State {
    std::atomic<bool> closed{false};
};

Bridge::Bridge(WebKitUserContentManager* content, Host& host)
    : host_(host), state_(std::make_shared<State>()) {
    std::string script = bridge_script(host.operations());
    // Injected at document start, so that the bridge is there before the page's own scripts run,
    // and in the top frame only.
    std::unique_ptr<WebKitUserScript, UserScriptUnref> user_script(
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content, user_script.get());
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, CHANNEL, nullptr))
        throw Error("cannot register the page's bridge");
    // The signal's detail after "::" limits the handler to messages posted under CHANNEL.
    std::string signal = std::string("script-message-with-reply-received::") + CHANNEL;
    connections_.connect<gboolean(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*)>(
        content, signal.c_str(),
        [this](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply) -> gboolean {
            on_message(value, reply);
            // TRUE tells WebKit that the message is handled, though the answer may come later
            // through the reply that on_message() keeps.
            return TRUE;
        });
}

// Closing comes before joining, so that no new message can start a call while join() runs.
Bridge::~Bridge() {
    close();
    join();
}

// The flag silences answers still under way; cutting the connections stops new messages. The
// destructor runs this again after an earlier close().
void Bridge::close() {
    state_->closed = true;
    connections_.cut();
}

void Bridge::on_message(JSCValue* value, WebKitScriptMessageReply* raw_reply) {
    // The signal only lends the reply for the length of the handler, so a reference is taken to
    // answer afterwards.
    auto reply =
        std::shared_ptr<WebKitScriptMessageReply>(webkit_script_message_reply_ref(raw_reply), ReplyUnref());
    Call call;
    try {
        call = parse_call(value, host_.operations());
    } catch (const Error& e) {
        // A refused message is answered at once, without a worker, and quoted like the worker's
        // failures so that the page can read both in the same way.
        webkit_script_message_reply_return_error_message(reply.get(), json::quote(e.what()).c_str());
        return;
    }
    // The reply is made in the context the message came from.
    auto js =
        std::shared_ptr<JSCContext>(glib::ref(jsc_value_get_context(value)).release(), glib::ObjectUnref());
    // The reply and the context are GLib objects of the window's thread: the worker only carries them
    // over, so that they are used and released there.
    calls_.start([state = std::weak_ptr<State>(state_), &host = host_, call = std::move(call),
                  reply = std::move(reply), js = std::move(js)]() mutable {
        // Set only on success, so its presence alone tells the outcome: a JSON null still gives
        // the text "null". dump() is inside the try, so its exceptions also become a failure. The
        // Host is captured by reference and must outlive the running calls.
        std::optional<std::string> result;
        std::string failure;
        try {
            result = json::dump(host.call(call.op, call.args));
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown failure";
        }
        glib::invoke_on_main([state, reply = std::move(reply), js = std::move(js), result = std::move(result),
                              failure = std::move(failure)] {
            auto alive = state.lock();
            if (!alive || alive->closed) return;
            if (result) {
                // The page receives a string holding JSON text, not a ready object.
                auto value = glib::adopt(jsc_value_new_string(js.get(), result->c_str()));
                webkit_script_message_reply_return_value(reply.get(), value.get());
            } else {
                // As a JSON string literal: the message may hold bytes that are not UTF-8.
                webkit_script_message_reply_return_error_message(reply.get(), json::quote(failure).c_str());
            }
        });
    });
}

}  // namespace velmora
