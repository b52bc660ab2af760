// A batch's events as the page hears of them: the App.* calls of a batch the user started, in one place.
//   started(id)            App.progress(id, 0)
//   progress(id, percent)  App.progress(id, percent)
//   note(id, text)         App.fileNote(id, text)
//   done(id, path)         App.fileDone(id)
//   failed(id, message)    App.fileError(id, message)
//   finished(summary)      App.allDone(summary)
// A conversion's result is checked for overs (Measurements::check_result) after its fileDone. A listener
// (velmora-cli's) hears every event after its call.
//
// Threads: the events' own (batch_events.h); set_listener() before any batch runs.
#pragma once

#include <functional>
#include <string_view>

#include "host/batch/batch_events.h"
#include "host/measure/measurements.h"
#include "text/json.h"

namespace velmora {

class BatchCalls final : public BatchEvents {
  public:
    // `call` sends App.<function>(args) and never throws. Both must outlive this object.
    BatchCalls(std::function<void(std::string_view function, json::Value args)> call,
               Measurements& measurements)
        : call_(std::move(call)), measurements_(measurements) {}

    // Not owned; must outlive the batches that run from now on.
    void set_listener(BatchEvents& listener) { listener_ = &listener; }

    void started(const json::Value& id) override;
    void progress(const json::Value& id, int percent) override;
    void note(const json::Value& id, const std::string& text) override;
    void done(const json::Value& id, const std::string& result) override;
    void converted(const json::Value& id, const std::string& source, const std::string& result) override;
    void failed(const json::Value& id, const std::string& message) override;
    void finished(const BatchSummary& summary) override;

  private:
    std::function<void(std::string_view, json::Value)> call_;
    Measurements& measurements_;
    BatchEvents* listener_ = nullptr;
};

}  // namespace velmora
