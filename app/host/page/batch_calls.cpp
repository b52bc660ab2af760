/*
 * Turns batch events into page calls or, for a conversion's result, a measurement check, then
 * hands the same event to the listener if one is set. Nothing is queued or locked here, so this
 * runs on the thread that raises the event.
 */
#include "host/page/batch_calls.h"

namespace velmora {

void BatchCalls::started(const json::Value& id) {
    // A start has no page function of its own: it is a progress of 0 percent, while the listener
    // can tell the two apart.
    call_("progress", json::Value::array({id, 0}));
    if (listener_) listener_->started(id);
}

void BatchCalls::progress(const json::Value& id, int percent) {
    call_("progress", json::Value::array({id, percent}));
    if (listener_) listener_->progress(id, percent);
}

void BatchCalls::note(const json::Value& id, const std::string& text) {
    call_("fileNote", json::Value::array({id, text}));
    if (listener_) listener_->note(id, text);
}

void BatchCalls::done(const json::Value& id, const std::string& result) {
    // The page gets the id without the result path, which goes to the listener alone. Even a lone
    // argument is wrapped in an array, because call_ takes an argument list.
    call_("fileDone", json::Value::array({id}));
    if (listener_) listener_->done(id, result);
}

void BatchCalls::converted(const json::Value& id, const std::string& source, const std::string& result) {
    measurements_.check_result(id, source, result);
    if (listener_) listener_->converted(id, source, result);
}

void BatchCalls::failed(const json::Value& id, const std::string& message) {
    call_("fileError", json::Value::array({id, message}));
    if (listener_) listener_->failed(id, message);
}

void BatchCalls::finished(const BatchSummary& summary) {
    call_("allDone", json::Value::array({to_value(summary)}));
    if (listener_) listener_->finished(summary);
}

}  // namespace velmora
