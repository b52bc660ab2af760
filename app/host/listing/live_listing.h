// Listings the page watches while they are read: a drop or a dialog choice of 2,000 files shows its rows as
// they come instead of after the last probe, and can be cancelled.
//
// The page hears, in this order, through calls of its functions (`send`, which must keep their order):
//   App.listingStarted(id, source)            at once, from begin(); source is "drop" or "pick"
//   App.listingRows(id, entries, read, total)  once the paths are expanded (no entries yet, read 0, the
//                                              files found as total), then the next entries in listing order:
//                                              the first alone as soon as it is read, the others at most
//                                              every `interval` unless `max_rows` are waiting
//   App.listingDone(id, {"read": n, "total": m or null, "stopped": bool, "error": text or null})
//                                              always, last: finished, cancelled, or failed (the rows sent
//                                              stay; the page must never wait for more)
//
// Listings run one after another, in the order begun, on one worker thread of this object, so the rows of
// each arrive in their own order and never interleave with another's. Every operation may be called from
// any thread; none waits for a probe.
#pragma once

#include "base/cores.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/sync.h"
#include "host/media_engine.h"
#include "text/json.h"

namespace velmora {

// How often rows go to the page: a chunk per interval keeps 2,000 rows from costing 2,000 script calls
// while the first rows still show at once.
struct ListingPace {
    std::chrono::milliseconds interval{100};
    size_t max_rows = 250;
    // Files read side by side (each probe in a helper of its own): one per processor the program may use.
    size_t readers = static_cast<size_t>(usable_cores());
};

class LiveListings {
  public:
    // Calls App.<function>(args...) in the page.
    using Send = std::function<void(std::string_view function, json::Value args)>;

    // `engine` must outlive the object.
    LiveListings(MediaEngine& engine, Send send, ListingPace pace = {});
    // Stops every listing and waits for the worker (which may be finishing one probe).
    ~LiveListings();
    LiveListings(const LiveListings&) = delete;
    LiveListings& operator=(const LiveListings&) = delete;

    // Queues a listing of `paths` (see inspect() in listing.h) and returns its id, after the page has been
    // sent App.listingStarted.
    int64_t begin(std::vector<std::string> paths, std::string_view source) EXCLUDES(mu_);
    // Stops the listing `id`: a running one between two files, a queued one before it starts. False when
    // no listing of that id is queued or running.
    bool cancel(int64_t id) EXCLUDES(mu_);
    // Stops every listing, and any begun later (the window is closing).
    void stop_all() EXCLUDES(mu_);
    // Waits up to `limit` until nothing is queued or running; true when idle.
    bool wait_idle(std::chrono::milliseconds limit) EXCLUDES(mu_);

  private:
    struct Job;
    void work() EXCLUDES(mu_);
    void run(Job& job);

    MediaEngine& engine_;
    const Send send_;
    const ListingPace pace_;
    Mutex mu_;
    CondVar changed_;
    std::deque<std::shared_ptr<Job>> queue_ GUARDED_BY(mu_);
    std::shared_ptr<Job> current_ GUARDED_BY(mu_);
    int64_t next_id_ GUARDED_BY(mu_) = 1;
    bool closing_ GUARDED_BY(mu_) = false;  // stop_all() or the destructor: new listings start stopped
    bool ending_ GUARDED_BY(mu_) = false;   // the destructor: the worker leaves once the queue is empty
    std::thread worker_ GUARDED_BY(mu_);    // started by the first begin()
};

}  // namespace velmora
