// What a batch tells of its items as they go, typed: whoever runs a batch implements the events it needs
// (the Api turns them into the page's calls, a watch into its rows, velmora-cli reads the summary).
//
// The order for one item: started, then progress (percents of a conversion), note (what its result
// lacks), then done or failed; an item that is no regular file hears only failed. finished comes once,
// last, for a batch that was not stopped. An item cut off by a stop hears nothing more.
//
// Threads: from the batch's thread and its lanes' threads, the calls of one item in order, those of
// different items at the same time. Each must not throw; none may block for long (the batch waits).
#pragma once

#include <string>

#include "host/records.h"
#include "text/json.h"

namespace velmora {

class BatchEvents {
  public:
    virtual ~BatchEvents() = default;

    // Item `id` is being worked on: its conversion begins, or its MP3 is renamed (done or failed next).
    virtual void started(const json::Value& id) { (void)id; }
    // The conversion of item `id` is at `percent` (0 to 100).
    virtual void progress(const json::Value& id, int percent) {
        (void)id;
        (void)percent;
    }
    // The result of item `id` lacks something asked for ("cover left out: damaged"); before its done.
    virtual void note(const json::Value& id, const std::string& text) {
        (void)id;
        (void)text;
    }
    // Item `id` made `result` (converted, or an MP3 renamed); it is in the batch's results already.
    virtual void done(const json::Value& id, const std::string& result) {
        (void)id;
        (void)result;
    }
    // After done for a conversion (not a rename): `source` became `result`.
    virtual void converted(const json::Value& id, const std::string& source, const std::string& result) {
        (void)id;
        (void)source;
        (void)result;
    }
    // Item `id` failed with `message` (the failure's own words, as the user reads them).
    virtual void failed(const json::Value& id, const std::string& message) {
        (void)id;
        (void)message;
    }
    // The batch went through every item without a stop.
    virtual void finished(const BatchSummary& summary) { (void)summary; }
};

}  // namespace velmora
