/*
 * Runs queued listings one after another on a single worker thread and reports each to the page
 * through send_. begin() queues a job, work() moves it from the queue into current_, and run()
 * turns the callbacks of inspect_each() into batches of rows and a closing outcome. The mutex
 * guards the queue, current_ and the flags but is not held while a listing runs or a message is
 * sent, so cancel() and stop_all() can set a job's stop flag while it is being read.
 */
#include "host/listing/live_listing.h"

#include <atomic>
#include <optional>

#include "host/listing/listing.h"
#include "host/log.h"
#include "host/records.h"
#include "text/json.h"

namespace velmora {

struct LiveListings::Job {
    int64_t id;
    std::vector<std::string> paths;
    std::atomic<bool> stop{false};
};

LiveListings::LiveListings(MediaEngine& engine, Send send, ListingPace pace)
    : engine_(engine), send_(std::move(send)), pace_(pace) {}

LiveListings::~LiveListings() {
    std::thread worker;
    {
        MutexLock lock(mu_);
        closing_ = ending_ = true;
        if (current_) current_->stop = true;
        for (auto& job : queue_) job->stop = true;
        changed_.notify_all();
        // Moved out so that the join happens without the lock, which the worker needs to clear
        // current_ and to see ending_.
        worker = std::move(worker_);
    }
    if (worker.joinable()) worker.join();
}

int64_t LiveListings::begin(std::vector<std::string> paths, std::string_view source) {
    auto job = std::make_shared<Job>();
    job->paths = std::move(paths);
    {
        MutexLock lock(mu_);
        job->id = next_id_++;
    }
    // Before the job is queued, so that the page hears of it before any of its rows.
    send_("listingStarted", json::Value::array({job->id, source}));
    MutexLock lock(mu_);
    // Still queued when closing, so that the page gets a listingDone for the id it was just told
    // of.
    if (closing_) job->stop = true;
    queue_.push_back(job);
    if (!worker_.joinable()) worker_ = std::thread([this] { work(); });
    changed_.notify_all();
    return job->id;
}

bool LiveListings::cancel(int64_t id) {
    MutexLock lock(mu_);
    if (current_ && current_->id == id) {
        current_->stop = true;
        return true;
    }
    for (auto& job : queue_) {
        if (job->id == id) {
            job->stop = true;
            return true;
        }
    }
    return false;
}

void LiveListings::stop_all() {
    MutexLock lock(mu_);
    closing_ = true;
    if (current_) current_->stop = true;
    for (auto& job : queue_) job->stop = true;
}

bool LiveListings::wait_idle(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    MutexLock lock(mu_);
    while (current_ || !queue_.empty()) {
        // Looks again after a timeout, since the last job may have ended just as the limit passed.
        if (!changed_.wait_until(mu_, deadline)) return !current_ && queue_.empty();
    }
    return true;
}

void LiveListings::work() {
    while (true) {
        std::shared_ptr<Job> job;
        {
            MutexLock lock(mu_);
            while (queue_.empty() && !ending_) changed_.wait(mu_);
            // Leaves only on an empty queue: jobs stopped while waiting still pass through run()
            // and get their listingDone.
            if (queue_.empty()) return;
            job = queue_.front();
            queue_.pop_front();
            // Set under the same lock as the pop, so that cancel() and wait_idle() never find the
            // job in neither place.
            current_ = job;
        }
        run(*job);
        MutexLock lock(mu_);
        current_.reset();
        changed_.notify_all();
    }
}

void LiveListings::run(Job& job) {
    json::Value rows = json::Value::array();
    size_t read = 0;
    std::optional<size_t> total;
    auto last_sent = std::chrono::steady_clock::now();
    auto send_rows = [&] {
        send_("listingRows", json::Value::array({job.id, std::move(rows), read, total.value_or(0)}));
        rows = json::Value::array();
        last_sent = std::chrono::steady_clock::now();
    };

    bool finished = false;
    json::Value error;  // null unless the listing failed
    try {
        finished = inspect_each(
            job.paths, engine_, job.stop,
            [&](size_t found) {
                total = found;
                send_rows();
            },
            [&](FileEntry entry) {
                // With the default pace, row 1 goes alone; if the next 250 come within 100 ms,
                // rows 2 to 251 go together with read at 251.
                rows.push_back(to_value(entry));
                ++read;
                // The first row goes at once, on its own: the page has something to show while the interval
                // gathers the next ones.
                if (read == 1 || rows.size() >= pace_.max_rows ||
                    std::chrono::steady_clock::now() - last_sent >= pace_.interval)
                    send_rows();
            },
            pace_.readers);
    } catch (...) {
        error = message_of(std::current_exception());
        log::error("failed: " + (job.paths.empty() ? std::string() : job.paths.front()),
                   std::current_exception());
    }
    // Rows read before a stop or a failure are the page's too.
    if (!rows.empty()) send_rows();

    json::Value outcome = json::Value::object();
    outcome["read"] = read;
    // Null when the listing ended before its paths were expanded, which tells that apart from 0
    // files found.
    outcome["total"] = total ? json::Value(*total) : json::Value();
    // A failure leaves finished false too, so only the missing error marks a stop.
    outcome["stopped"] = !finished && error.is_null();
    outcome["error"] = error;
    send_("listingDone", json::Value::array({job.id, std::move(outcome)}));
}

}  // namespace velmora
