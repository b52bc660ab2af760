/*
 * Answers the page's requests and carries the program's calls back to it. Requests arrive by name
 * in call(), which looks up the operation and runs it on this object; calls to the page leave
 * through _js(), which adds media tokens to file rows and logs failures. Batches run on threads of
 * their own, and a new one stops and replaces the one before. The current batch and its source
 * paths are shared under mu_.
 */
#include "host/page/api.h"

#include <algorithm>

#include "host/listing/listing.h"
#include "host/log.h"
#include "host/page/api_testing.h"
#include "host/page/page_operations.h"
#include "host/platform.h"
#include "host/undo/trash.h"
#include "host/undo/undo.h"
#include "media/errors.h"
#include "text/text.h"

namespace velmora {
namespace {

// What of a failed call into the page the log shows, in characters of its script text.
constexpr size_t SCRIPT_HEAD = 120;

}  // namespace

// The helpers are given callbacks that end in _js, so rows from a listing get their tokens and
// failed calls are logged in one place, whichever thread they come from.
Api::Api(MediaEngine& engine, Desktop& desktop, Settings& settings, ListingPace pace)
    : engine_(engine),
      desktop_(desktop),
      settings_(settings),
      measurements_(
          engine, loudness_cache_,
          [this](std::string_view function, json::Value args) { _js(function, std::move(args)); },
          platform::usable_cores()),
      batch_calls_([this](std::string_view function, json::Value args) { _js(function, std::move(args)); },
                   measurements_),
      undos_(
          [this](const UndoReport& report) { _js("batchUndone", json::Value::array({to_value(report)})); }),
      listings_(
          engine, [this](std::string_view function, json::Value args) { _js(function, std::move(args)); },
          pace) {}

Api::~Api() {
    // Batches replaced by a later start were stopped then; their threads may still be finishing a probe.
    if (std::shared_ptr<Batch> batch = current_batch()) batch->stop();
    if (std::shared_ptr<WatchSession> watch = current_watch()) watch->stop();
    // The batch threads use this object through current_batch() and measurements_, so they must be
    // over before its members go.
    batch_threads_.join_all();
}

// Returns a shared pointer of the caller's own: the batch stays alive while it is used, even when
// start() replaces it meanwhile, and mu_ is not held during the use.
std::shared_ptr<Batch> Api::current_batch() const {
    MutexLock lock(mu_);
    return batch_;
}

// A missing engine is an answer for the page, with the reason as its text; other failures go on to
// the caller.
EngineStatus Api::engine() {
    try {
        return {true, engine_.find(), {}};
    } catch (const media::EngineMissing& e) {
        return {false, {}, e.what()};
    }
}

bool Api::start(std::vector<BatchItem> files, BatchChoices choices, int jobs) {
    // Checked before the running batch is stopped: a start that cannot happen leaves it alone.
    if (choices.output.mode == media::OutputMode::into) {
        if (std::optional<std::string> problem = media::output_folder_problem(choices.output.folder))
            throw Error(*problem);
    }
    // One start at a time: two at once could both stop the same old batch and then run side by
    // side.
    MutexLock serial(start_mu_);
    BatchServices services{engine_, desktop_, batch_calls_};
    services.loudness = &loudness_cache_;
    auto batch = std::make_shared<Batch>(std::move(services), std::move(choices), jobs);
    // No change without its undo journal: a batch that cannot keep one does not start, and the running one
    // is left alone.
    try {
        batch->begin_journal(files);
    } catch (const JournalError& e) {
        desktop_.notify(NOT_STARTED, e.what());
        throw;
    }
    // Its undos are the page's to hear of, also those made elsewhere (velmora-cli undo).
    if (std::optional<std::string> journal = batch->journal_id()) undos_.follow(*journal);
    if (std::shared_ptr<Batch> old = current_batch()) {
        old->stop();
        // Waits no longer than start_wait_ and goes on either way, so a slow batch cannot hold up
        // the new one for good.
        old->wait(start_wait_);
    }
    // The batch's cores are its own: measurements under way on them end, and resume after the batch.
    measurements_.interrupt();
    // At least one core is reserved, also for a jobs of 0 or less.
    measurements_.reserve(std::max(1, jobs));
    {
        MutexLock lock(mu_);
        batch_ = batch;
        // Ids count within one batch, so the old entries go. Items without an integer id are not
        // entered, and play_result() does not find them.
        batch_sources_.clear();
        for (const BatchItem& item : files) {
            if (item.id.is_number_integer()) batch_sources_[item.id.get<int64_t>()] = item.path;
        }
    }
    // The thread holds its own reference to the batch, so a later start can replace batch_ while
    // this one still finishes. files is moved only here, after the loop above has read it.
    batch_threads_.start([this, batch, files = std::move(files)] {
        batch->run(files);
        // Only the current batch gives the cores back: a replaced one ending late would otherwise
        // release those its successor has reserved.
        if (current_batch() == batch) measurements_.reserve(0);
    });
    return true;
}

// batch_ is kept after the stop, so its results, outputs and undo can still be asked for. The
// cores stay reserved until the batch's thread ends its run.
bool Api::cancel() {
    {
        MutexLock lock(mu_);
        if (batch_) batch_->stop();
    }
    measurements_.interrupt();
    return true;
}

bool Api::measure(const std::vector<std::string>& paths) {
    measurements_.measure(paths);
    return true;
}

// No list at all means every file; an empty list forgets none. Measurements and media tokens are
// dropped together.
bool Api::forget_measurements(const std::optional<std::vector<std::string>>& paths) {
    if (paths) {
        measurements_.forget(*paths);
        media_.forget(*paths);
    } else {
        measurements_.clear();
        media_.forget_all();
    }
    return true;
}

bool Api::reveal() {
    std::vector<std::string> outputs = _outputs();
    if (outputs.empty()) return false;
    return desktop_.reveal(outputs);
}

std::vector<BatchResult> Api::results() {
    std::shared_ptr<Batch> batch = current_batch();
    return batch ? batch->results() : std::vector<BatchResult>{};
}

int Api::cores() {
    return platform::usable_cores();
}

// An id names a journal and is undone directly. Without one the current batch is meant, and its
// changes must be over first, or files could still change while they are put back.
json::Value Api::undo_batch(const std::optional<std::string>& id) {
    if (id) return undo_journal(*id);
    std::shared_ptr<Batch> batch = current_batch();
    if (!batch) throw Error("No batch to undo yet");
    // A wait of zero only asks. A running batch nobody has stopped is refused at once, while a
    // stopped one gets up to start_wait_ to finish below.
    if (!batch->stopped() && !batch->wait_changes_over(std::chrono::milliseconds(0)))
        throw Error("The batch is still running: stop it before undoing it");
    if (!batch->wait_changes_over(start_wait_))
        throw Error("The batch is still stopping: try again in a moment");
    std::optional<std::string> journal = batch->journal_id();
    if (!journal)
        throw Error("This batch cannot be undone: its undo journal could not be written (" +
                    batch->journal_failure() + ")");
    // The answer has the same form as a real undo's report, so the page needs no special case.
    if (!batch->journal_changed()) {
        UndoReport nothing;
        nothing.id = *journal;
        nothing.summary = "Nothing to undo: the batch changed no files.";
        return to_value(nothing);
    }
    return undo_journal(*journal);
}

json::Value Api::undo_journal(const std::string& id) {
    // The page has this undo's report from its answer: the follower need not tell it again.
    UndoFollower::OwnUndo own = undos_.own_undo(id);
    // own lives until the function returns, so it covers the whole undo. The namespace is spelled
    // out because plain undo_batch would find the member function.
    return to_value(velmora::undo_batch(id, desktop_trash()));
}

json::Value Api::batches() {
    json::Value kept = json::Value::array();
    for (const JournalInfo& info : list_journals()) {
        json::Value v = to_value(info);
        // Tells the batches whose journals this run follows from those left by others.
        v["thisRun"] = undos_.follows(info.id);
        kept.push_back(std::move(v));
    }
    json::Value out = json::Value::object();
    out["batches"] = std::move(kept);
    out["dropped"] = dropped_journals(journal_folder()).size();
    return out;
}

bool Api::drop_batch(const std::string& id) {
    // Without the namespace this would call itself.
    velmora::drop_batch(id);
    return true;
}

// Tells everything to end but does not join the batch threads; the destructor does that. cancel()
// marks measurements to be asked again, and measurements_.shutdown() after it keeps them from
// being queued anew.
void Api::shutdown() {
    cancel();
    if (std::shared_ptr<WatchSession> watch = current_watch()) watch->stop();
    measurements_.shutdown();
    listings_.stop_all();
    engine_.abort_all();
}

std::vector<FileEntry> Api::_inspect(const std::vector<std::string>& paths) {
    return inspect(paths, engine_, static_cast<size_t>(cores()));
}

// Empty paths are discarded, and a drop with nothing else in it is ignored. With live_drops_ the
// listing is handed to listings_ and this returns; otherwise the files are inspected here and sent
// in one call.
void Api::_on_drop(std::vector<std::string> paths) {
    std::erase(paths, std::string());
    if (paths.empty()) return;
    if (live_drops_) {
        listings_.begin(std::move(paths), "drop");
        return;
    }
    std::vector<FileEntry> listing;
    try {
        listing = _inspect(paths);
    } catch (...) {
        // Nothing is added, but the page hears that the drop has been dealt with, so it stops waiting.
        log::error("failed: " + paths.front(), std::current_exception());
    }
    _js("addFiles", json::Value::array({to_value(listing)}));
}

std::vector<std::string> Api::_outputs() const {
    std::shared_ptr<Batch> batch = current_batch();
    return batch ? batch->outputs() : std::vector<std::string>{};
}

// True when there is no batch, as there is nothing to wait for.
bool Api::wait_batch(std::chrono::milliseconds limit) {
    std::shared_ptr<Batch> batch = current_batch();
    return !batch || batch->wait(limit);
}

// Finds the source path by id under mu_, then the result with the same id. The lock ends before
// results() is called, since that takes mu_ itself. Nullopt for an unknown id and for an item that
// has no result yet.
std::optional<std::string> Api::play_result(int64_t id) {
    std::string source;
    {
        MutexLock lock(mu_);
        auto it = batch_sources_.find(id);
        if (it == batch_sources_.end()) return std::nullopt;
        source = it->second;
    }
    for (const BatchResult& r : results()) {
        if (r.id == id) return media_.mint(r.path, source);
    }
    return std::nullopt;
}

// An unknown token and a missing engine both give nullopt, so the caller cannot tell them apart.
std::optional<std::string> Api::media_preview(std::string_view token) {
    std::optional<std::string> path = media_.find(token);
    if (!path) return std::nullopt;
    std::string ffmpeg;
    try {
        ffmpeg = engine_.find();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return previews_.preview(*path, ffmpeg);
}

namespace {

// An entry that is no object or has no text as its path is left as it is.
void add_token(json::Value& entry, RowMedia& media) {
    if (!entry.is_object()) return;
    auto path = entry.find("path");
    if (path != entry.end() && path->is_string()) entry["token"] = media.mint(path->get<std::string>());
}

}  // namespace

// For rows given back as an answer, which do not pass through _js and would otherwise lack their
// tokens.
json::Value Api::_listed(const std::vector<FileEntry>& entries) {
    json::Value list = to_value(entries);
    for (json::Value& entry : list) add_token(entry, media_);
    return list;
}

void Api::_js(std::string_view function, json::Value args) {
    // The rows sit at different places: the first argument of addFiles is the list, for
    // listingRows it is the second, and watchFile has a single entry as its second. A new function
    // that sends file rows needs a branch here.
    if (function == "addFiles" && args.size() > 0) {
        for (json::Value& entry : args[0]) add_token(entry, media_);
    } else if (function == "listingRows" && args.size() > 1) {
        for (json::Value& entry : args[1]) add_token(entry, media_);
    } else if (function == "watchFile" && args.size() > 1) {
        add_token(args[1], media_);
    }
    try {
        // Thrown inside the try, so a call made without a window is logged like other failures and
        // does not reach the caller.
        if (!window_) throw Error("no window");
        window_->call(function, args);
    } catch (const PageClosed&) {
        // the window has closed while the program ends: nobody is there to be told
    } catch (...) {
        log::error("evaluate_js failed: " + text::first_characters(script_text(function, args), SCRIPT_HEAD),
                   std::current_exception());
    }
}

std::span<const std::string_view> Api::operations() const {
    return page_operation_names();
}

// The name must match exactly; an unknown one throws before anything is run. What the operation
// itself throws goes on to the caller.
json::Value Api::call(std::string_view op, const json::Value& args) {
    const auto ops = page_operations();
    auto found = std::find_if(ops.begin(), ops.end(), [&](const PageOperation& o) { return o.name == op; });
    if (found == ops.end()) throw UnknownOperation("no such operation: " + std::string(op));
    return found->run(*this, args);
}

// Changes how long start() waits for the old batch and undo_batch() for a stopping one.
void set_start_wait_for_tests(Api& api, std::chrono::milliseconds wait) {
    api.start_wait_ = wait;
}

bool wait_listings_for_tests(Api& api, std::chrono::milliseconds limit) {
    return api.listings_.wait_idle(limit);
}

}  // namespace velmora
