/*
 * Answers the page's calls by name and runs batches of conversions and renames on a background
 * thread. call() turns JSON arguments into typed calls; start() stops the previous batch, installs
 * a new one and launches a thread that takes the items one at a time or over several lanes.
 * Progress, results and errors go back to the page as script text through _js(). The current batch
 * is a shared pointer guarded by mu_, and it is copied out before anything waits on it.
 */
#include "host/api.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "host/lanes.h"
#include "host/listing.h"
#include "host/log.h"
#include "host/notify.h"
#include "host/platform.h"
#include "host/result_names.h"
#include "host/typed_artist.h"
#include "media/errors.h"
#include "media/placement.h"
#include "media/source_file.h"
#include "naming/namer.h"
#include "text/paths.h"
#include "text/text.h"

namespace velmora {

// One batch: its stop flag, its results, and whether its thread has ended.
class Api::Batch {
  public:
    // Atomic and outside the mutex, because callers raise it while the batch's threads and running
    // conversions read it. It is not cleared again; the next batch brings its own flag.
    std::atomic<bool> stop{false};

    void add_output(std::string path) EXCLUDES(mu_) {
        MutexLock lock(mu_);
        outputs_.push_back(std::move(path));
    }
    std::vector<std::string> outputs() const EXCLUDES(mu_) {
        MutexLock lock(mu_);
        return outputs_;
    }
    // The last step of the batch's thread, after which waiters may go on.
    void finish() EXCLUDES(mu_) {
        MutexLock lock(mu_);
        done_ = true;
        done_cv_.notify_all();
    }
    // Waits at most `limit` for finish(); no limit when it is milliseconds::max().
    bool wait(std::chrono::milliseconds limit) EXCLUDES(mu_) {
        MutexLock lock(mu_);
        // Adding milliseconds::max() to the current time would overflow the clock's time point, so
        // the unlimited wait has its own path.
        if (limit == std::chrono::milliseconds::max()) {
            while (!done_) done_cv_.wait(mu_);
            return true;
        }
        // The deadline is fixed once, so spurious wake-ups do not lengthen the wait.
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done_) {
            // done_ is read again after a timeout, since finish() may have run just as the
            // deadline passed.
            if (!done_cv_.wait_until(mu_, deadline)) return done_;
        }
        return true;
    }

  private:
    mutable Mutex mu_;
    CondVar done_cv_;
    std::vector<std::string> outputs_ GUARDED_BY(mu_);
    bool done_ GUARDED_BY(mu_) = false;
};

namespace {

// What of a failed script the log shows.
constexpr size_t SCRIPT_HEAD = 120;

// Goes by the suffix alone, in upper or lower case: "Song.MP3" counts as an MP3 and is renamed,
// not converted.
bool is_mp3(std::string_view path) {
    return text::lower(paths::split_suffix(paths::base_name(path)).second) == ".mp3";
}

// The page's start arguments: [[{"id": 1, "path": "..."}, ...], "folder"].
std::vector<BatchItem> batch_items(const json::Value& files) {
    if (!files.is_array()) throw Error("start needs a list of files");
    std::vector<BatchItem> items;
    items.reserve(files.size());
    for (const json::Value& f : files) {
        BatchItem item;
        if (f.is_object()) {
            if (auto id = f.find("id"); id != f.end()) item.id = *id;
            if (auto path = f.find("path"); path != f.end() && path->is_string())
                item.path = path->get<std::string>();
            if (auto artist = f.find("artist"); artist != f.end() && artist->is_string())
                item.artist = artist->get<std::string>();
        }
        // An entry that is no object, or lacks fields, is still kept, so the summary counts it and
        // _accept() can turn it down.
        items.push_back(std::move(item));
    }
    return items;
}

// Returns a reference into args, or to a static null that outlives the call, so callers can test
// the type without checking the length first.
const json::Value& arg(const json::Value& args, size_t i) {
    static const json::Value null_value;
    return args.is_array() && i < args.size() ? args[i] : null_value;
}

// pick_files({"live": true}) and pick_folder({"live": true}): the page watches the listing.
bool wants_live(const json::Value& args) {
    const json::Value& options = arg(args, 0);
    if (!options.is_object()) return false;
    auto live = options.find("live");
    // The value counts, not just the key: {"live": false} gives the plain listing.
    return live != options.end() && *live == true;
}

json::Value listing_id(std::optional<int64_t> id) {
    return id ? json::Value(*id) : json::Value();
}

// The page's files at once: a whole number within [1, cores]; anything else means one at a time.
int jobs_of(const json::Value& jobs, int cores) {
    // With 8 cores, 20 gives 8, while 0, -3, 2.5 and a missing value give 1.
    if (!jobs.is_number_integer()) return 1;
    // Unsigned values are clamped in their own type: one above the int64_t maximum, read as
    // signed, would turn negative and come out as 1 instead of cores.
    if (jobs.is_number_unsigned())
        return static_cast<int>(std::clamp<uint64_t>(jobs.get<uint64_t>(), 1, cores));
    return static_cast<int>(std::clamp<int64_t>(jobs.get<int64_t>(), 1, cores));
}

// The summary of a batch of `count` items in `mode`, before any is counted.
BatchSummary summary_for(size_t count, const std::string& mode) {
    BatchSummary summary;
    summary.count = static_cast<int>(count);
    summary.where = mode == "folder" ? "the MP3 folder" : "the original folders";
    return summary;
}

// The name parts of one item's result, from its base name and the probe's tags, with the typed artist where
// those give none.
namer::NameParts parts_of(const BatchItem& item, const media::ProbeResult& probe) {
    return with_typed_artist(namer::resolve(paths::base_name(item.path), probe.tags), item.artist);
}

// The name of an item's result, short enough for the folder it goes to: the MP3 folder (or the source's
// own) for a conversion, the source's own for an MP3 renamed in place.
std::string result_name(const BatchItem& item, const namer::NameParts& parts, const std::string& mode) {
    // The name is left empty because just the folder is needed here; the name is then fitted to
    // it.
    const std::string folder = paths::dir_name(media::out_path(item.path, is_mp3(item.path) ? "" : mode, ""));
    return media::fitted_name(parts, folder);
}

// The name to give rename_in_place so that the MP3 gets the path `target` beside itself.
std::string mp3_name(const std::string& target) {
    std::string_view base = paths::base_name(target);
    // The target must end in ".mp3", as the last four characters are cut unread: "/m/A - B.mp3"
    // gives "A - B".
    return std::string(base.substr(0, base.size() - std::string_view(".mp3").size()));
}

}  // namespace

// The callback holds a bare this pointer, so listings may call it only while this object lives.
Api::Api(MediaEngine& engine, Desktop& desktop, Settings& settings, ListingPace pace)
    : engine_(engine),
      desktop_(desktop),
      settings_(settings),
      listings_(
          engine, [this](std::string script) { _js(std::move(script)); }, pace) {}

// The batch's thread is detached and uses this object's members, so the destructor waits for the
// current batch without a limit.
Api::~Api() {
    if (std::shared_ptr<Batch> batch = current_batch()) {
        batch->stop = true;
        batch->wait(std::chrono::milliseconds::max());
    }
}

// Hands out a copy of the pointer, so the caller can wait on the batch after mu_ is released;
// waiting with mu_ held would block cancel().
std::shared_ptr<Api::Batch> Api::current_batch() const {
    MutexLock lock(mu_);
    return batch_;
}

// A missing engine is an answer, not a failure: the page gets false and the message. Other
// exceptions go on to the caller.
EngineStatus Api::engine() {
    try {
        return {true, engine_.find(), {}};
    } catch (const media::EngineMissing& e) {
        return {false, {}, e.what()};
    }
}

bool Api::start(std::vector<BatchItem> files, std::string mode, int jobs) {
    // Concurrent starts take turns here. This lock is separate from mu_, so cancel() still gets
    // through while a start waits for the old batch.
    MutexLock serial(start_mu_);
    if (std::shared_ptr<Batch> old = current_batch()) {
        old->stop = true;
        old->wait(START_WAIT);
    }
    auto batch = std::make_shared<Batch>();
    {
        MutexLock lock(mu_);
        batch_ = batch;
    }
    // The thread owns its copy of the batch pointer and the files themselves, so both stay valid
    // when a later start() replaces batch_.
    std::thread([this, batch, files = std::move(files), mode = std::move(mode), jobs] {
        try {
            if (jobs > 1) {
                _run_parallel(files, mode, jobs, *batch);
            } else {
                _run(files, mode, *batch);
            }
        } catch (...) {
            // An exception that left the thread's function would end the whole program, so it
            // stops here.
            log::error("batch failed", std::current_exception());
        }
        batch->finish();
    }).detach();
    // True means that the batch was launched, not that it has finished or succeeded.
    return true;
}

// Raises the flag and returns without waiting for the batch. With no batch it does nothing and
// still returns true.
bool Api::cancel() {
    MutexLock lock(mu_);
    if (batch_) batch_->stop = true;
    return true;
}

// Shows the output that finished first, which with several lanes need not come from the first item
// of the list.
bool Api::reveal() {
    std::vector<std::string> outputs = _outputs();
    if (outputs.empty()) return false;
    return desktop_.reveal(outputs.front());
}

int Api::cores() {
    return platform::usable_cores();
}

void Api::shutdown() {
    // Comes before the abort: with the flag still clear, the batch could move on to the next item
    // after its current one was cut off. Waiting for the thread is left to the destructor.
    cancel();
    listings_.stop_all();
    engine_.abort_all();
}

std::vector<FileEntry> Api::_inspect(const std::vector<std::string>& paths) {
    return inspect(paths, engine_, static_cast<size_t>(cores()));
}

void Api::_on_drop(const json::Value& event) {
    std::vector<std::string> dropped = dropped_paths(event);
    if (dropped.empty()) return;
    // With live drops on, the listing takes over and nothing is inspected on this thread.
    if (live_drops_) {
        listings_.begin(std::move(dropped), "drop");
        return;
    }
    std::vector<FileEntry> listing;
    try {
        listing = _inspect(dropped);
    } catch (...) {
        // Nothing is added, but the page hears that the drop has been dealt with, so it stops waiting.
        log::error("failed: " + dropped.front(), std::current_exception());
    }
    _js("App.addFiles(" + json::dump(to_value(listing)) + ")");
}

std::vector<std::string> Api::_outputs() const {
    std::shared_ptr<Batch> batch = current_batch();
    return batch ? batch->outputs() : std::vector<std::string>{};
}

// True also when there is no batch, as there is nothing to wait for.
bool Api::_wait_batch(std::chrono::milliseconds limit) {
    std::shared_ptr<Batch> batch = current_batch();
    return !batch || batch->wait(limit);
}

void Api::_js(std::string script) {
    // Taken before the script is moved into evaluate(), since the log line needs it afterwards.
    std::string head = text::first_characters(script, SCRIPT_HEAD);
    try {
        // A missing window is logged like a failed evaluation and not passed on, so an item does
        // not fail because its progress could not be shown.
        if (!window_) throw Error("no window");
        window_->evaluate(std::move(script));
    } catch (...) {
        log::error("evaluate_js failed: " + head, std::current_exception());
    }
}

// Returns the id as script text for the App calls, or nothing when the item is turned down.
// Counting it as failed is left to the caller.
std::optional<std::string> Api::_accept(const BatchItem& item) {
    if (!item.id.is_number_integer()) {
        // The page never sends such an item; it is counted and logged, and the page left alone.
        log::error("failed: " + item.path,
                   std::make_exception_ptr(
                       Error("item id is missing or not a whole number: " + json::dump(item.id))));
        return std::nullopt;
    }
    // A whole number can stand in a script as it is; texts such as source.why go through
    // json::quote() first.
    std::string id = json::dump(item.id);
    // Only a regular file (links followed) is worked on: "File not found" for nothing or a folder, the kind
    // of a pipe, socket or device, the system's error for a link loop.
    if (media::SourceCheck source = media::check_source(item.path);
        source.kind != media::SourceCheck::regular) {
        _js("App.fileError(" + id + ", " + json::quote(source.why) + ")");
        return std::nullopt;
    }
    return id;
}

void Api::_fail_item(const std::string& id, const std::string& path, const std::exception_ptr& failure,
                     SourceLocation where) {
    log::error("failed: " + path, failure, where);
    // The page gets the message alone; the path and the place of the failure go to the log.
    _js("App.fileError(" + id + ", " + json::quote(message_of(failure)) + ")");
}

void Api::_all_done(const BatchSummary& summary) {
    _js("App.allDone(" + json::dump(to_value(summary)) + ")");
    desktop_.notify(_notification_title(summary), _notification_body(summary));
}

// Takes each item through check, probe and naming, then renames or converts it before the next one
// begins. A failed item is counted and reported and the loop goes on; a stop ends it without
// summary or notification.
void Api::_run(const std::vector<BatchItem>& files, const std::string& mode, Batch& batch) {
    BatchSummary summary = summary_for(files.size(), mode);
    for (const BatchItem& item : files) {
        if (batch.stop) break;
        std::optional<std::string> accepted = _accept(item);
        if (!accepted) {
            ++summary.failed;
            continue;
        }
        const std::string& id = *accepted;
        try {
            _js("App.progress(" + id + ", 0)");
            media::ProbeResult probe = engine_.probe(item.path);
            namer::NameParts parts = parts_of(item, probe);
            std::string name = result_name(item, parts, mode);
            std::string result;
            if (is_mp3(item.path)) {
                result = engine_.rename_in_place(item.path, name);
                ++summary.renamed;
            } else {
                // Earlier items have already been written, so a look at the disk is enough to
                // avoid their names; _run_parallel() has to reserve names instead.
                std::string dest = media::unique_path(media::out_path(item.path, mode, name));
                auto progress = [&](int percent) {
                    _js("App.progress(" + id + ", " + std::to_string(percent) + ")");
                };
                // A part that the naming rules could not find is passed as empty. The views point
                // into parts, which lives until the call returns.
                result = engine_.convert(item.path, dest, probe.duration, progress, batch.stop,
                                         parts.artist_missing ? std::string_view() : parts.artist,
                                         parts.title_missing ? std::string_view() : parts.title);
                ++summary.converted;
            }
            batch.add_output(std::move(result));
            _js("App.fileDone(" + id + ")");
        } catch (const media::Cancelled&) {
            // Kept apart from failures: an item cut off by a stop is neither counted nor reported.
            break;
        } catch (const std::exception&) {
            ++summary.failed;
            _fail_item(id, item.path, std::current_exception());
        }
    }
    if (!batch.stop) _all_done(summary);
}

// This thread takes the items in list order, probes and names them and renames MP3s itself; only
// conversions go to threads of the lanes. A lane is taken before the probe, and this thread gives
// it back unless a conversion took it over.
void Api::_run_parallel(const std::vector<BatchItem>& files, const std::string& mode, int jobs,
                        Batch& batch) {
    // Conversions hold references to these counters and to names, so both are declared before
    // lanes and must outlive its threads.
    std::atomic<int> converted = 0, renamed = 0, failed = 0;
    ResultNames names;
    Lanes lanes(jobs);
    for (const BatchItem& item : files) {
        if (batch.stop) break;
        std::optional<std::string> accepted = _accept(item);
        if (!accepted) {
            ++failed;
            continue;
        }
        const std::string id = *accepted;
        // A stop also ends the wait for a lane. On false no lane is held, so the loop ends without
        // release().
        if (!lanes.acquire(batch.stop)) break;
        bool handed_over = false;  // the lane went to the conversion's thread
        std::string reserved;
        try {
            _js("App.progress(" + id + ", 0)");
            media::ProbeResult probe = engine_.probe(item.path);
            namer::NameParts parts = parts_of(item, probe);
            std::string name = result_name(item, parts, mode);
            if (is_mp3(item.path)) {
                // In its turn, on this thread: the names chosen after it see the MP3's new name, and its old
                // one free, as they would one file at a time.
                reserved = names.reserve(paths::join(paths::dir_name(item.path), name + ".mp3"), item.path);
                std::string result = engine_.rename_in_place(item.path, mp3_name(reserved));
                ++renamed;
                batch.add_output(std::move(result));
                _js("App.fileDone(" + id + ")");
            } else {
                // Claimed before the conversion starts: two running conversions that both want
                // "A.mp3" could not yet see each other's file on disk.
                reserved = names.reserve(media::out_path(item.path, mode, name));
                // The strings are copied because probe and parts end with this pass of the loop,
                // while the conversion may still be running.
                lanes.spawn([this, &batch, &names, &converted, &failed, id, src = item.path, dest = reserved,
                             duration = probe.duration,
                             artist = parts.artist_missing ? std::string() : parts.artist,
                             title = parts.title_missing ? std::string() : parts.title] {
                    try {
                        auto progress = [&](int percent) {
                            _js("App.progress(" + id + ", " + std::to_string(percent) + ")");
                        };
                        std::string result =
                            engine_.convert(src, dest, duration, progress, batch.stop, artist, title);
                        ++converted;
                        batch.add_output(std::move(result));
                        _js("App.fileDone(" + id + ")");
                    } catch (const media::Cancelled&) {
                        // cut off by a stop: neither counted nor reported
                    } catch (...) {
                        // The failed conversion no longer needs the path, so a later item may have
                        // it.
                        names.give_back(dest);
                        ++failed;
                        _fail_item(id, src, std::current_exception());
                    }
                });
                // Set only after spawn() has returned: if it throws, the lane still belongs to
                // this thread and is released below.
                handed_over = true;
            }
        } catch (const media::Cancelled&) {
            // The break skips the release at the end of the loop body, so the lane is given back
            // here.
            lanes.release();
            break;
        } catch (const std::exception&) {
            // Empty when the failure came before a name was reserved, for example in the probe.
            if (!reserved.empty()) names.give_back(reserved);
            ++failed;
            _fail_item(id, item.path, std::current_exception());
        }
        if (!handed_over) lanes.release();
    }
    // The counts are final only after this; read earlier, they would miss conversions still
    // running.
    lanes.join_all();

    if (batch.stop) return;
    BatchSummary summary = summary_for(files.size(), mode);
    summary.converted = converted;
    summary.renamed = renamed;
    summary.failed = failed;
    _all_done(summary);
}

// Arguments come as a JSON array. For "start", a mode that is no string becomes "next", and a
// files argument that is no list throws. On 2 cores, [[{"id": 1, "path": "/m/a.wav"}], "folder",
// 4] starts one item with jobs cut from 4 to 2.
json::Value Api::call(std::string_view op, const json::Value& args) {
    if (op == "engine") return to_value(engine());
    if (op == "pick_files") return wants_live(args) ? listing_id(pick_files_live()) : to_value(pick_files());
    if (op == "start") {
        const json::Value& mode = arg(args, 1);
        return start(batch_items(arg(args, 0)), mode.is_string() ? mode.get<std::string>() : "next",
                     jobs_of(arg(args, 2), cores()));
    }
    if (op == "cores") return cores();
    if (op == "cancel") return cancel();
    if (op == "reveal") return reveal();
    if (op == "pick_folder")
        return wants_live(args) ? listing_id(pick_folder_live()) : to_value(pick_folder());
    if (op == "live_drops") return live_drops();
    if (op == "cancel_listing") {
        const json::Value& id = arg(args, 0);
        // Anything but a whole number gives false without a call to cancel_listing().
        return id.is_number_integer() && cancel_listing(id.get<int64_t>());
    }
    if (op == "settings") return settings();
    if (op == "save_settings") return save_settings(arg(args, 0));
    if (op == "show_log") return show_log();
    // Null is already an answer, for a live pick without a listing, so an unknown name throws
    // instead.
    throw UnknownOperation("no such operation: " + std::string(op));
}

}  // namespace velmora
