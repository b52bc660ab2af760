// The host object: the operations the page calls, the batch worker, and the listing of picked and dropped
// files. Platform-neutral: the window is reached only through Page and the media engine only through
// MediaEngine, so tests and velmora-cli bring their own.
//
// Threads: every operation may be called from any thread. Each batch runs on a thread of its own (see
// Batch for its pipeline) with a stop flag of its own, so a batch that outlives the wait of a new `start`
// stays stopped instead of running beside the new one. The object owns every batch thread it started and
// waits for all of them before it goes. `start` calls are serialised. Calls into the page go through `_js`,
// in order, from whichever thread does the work.
//
// Undo: every batch keeps an undo journal (journal.h); `undo_batch` takes the last one back (undo.h), its
// results going to the desktop's trash. An undo of one of this object's batches made elsewhere (velmora-cli
// undo) is told to the page as it ends: App.batchUndone(report) (see UndoFollower).
//
// Listing: a dialog's choice or a drop is listed on the thread of its call and reaches the page whole
// (pick_files' result, App.addFiles), unless the page watches listings (pick_files_live, live_drops): then
// LiveListings lists on a worker of its own while the rows go to the page, and the page may cancel.
//
// Files at once: a batch works on one file at a time unless `start` is given more (see Batch). Result
// names are those a one-at-a-time batch gives (see ResultNames for the one exception); `_outputs` is in
// finishing order; the summary and the notification come once every file has ended; a stop ends every
// running conversion.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/sync.h"
#include "base/thread_set.h"
#include "host/batch/batch.h"
#include "host/desktop.h"
#include "host/listing/live_listing.h"
#include "host/measure/measurements.h"
#include "host/media_engine.h"
#include "host/page/batch_calls.h"
#include "host/page/host.h"
#include "host/page/page.h"
#include "host/previews.h"
#include "host/records.h"
#include "host/row_media.h"
#include "host/settings.h"
#include "host/undo/undo_follower.h"
#include "host/watch/watch_session.h"
#include "text/json.h"

namespace velmora {

inline constexpr std::string_view APP_TITLE = "VELMORA Audio Converter";

// The open dialog's filters, in order.
inline constexpr std::array<std::string_view, 2> FILE_TYPES = {
    "Audio files (*.wav;*.wave;*.aif;*.aiff;*.aifc;*.flac;*.ogg;*.oga;*.opus;*.m4a;*.aac;*.mp3;*.wma;*.caf)",
    "All files (*.*)"};

// The desktop notification's title for a batch or a watch that could not begin.
inline constexpr std::string_view NOT_STARTED = "Nothing was changed";

// How long a new `start` waits for the running batch to end.
inline constexpr std::chrono::seconds START_WAIT{10};

class Api final : public Host {
  public:
    // `engine`, `desktop` and `settings` must outlive the object. `pace`: how often a live listing sends
    // rows (tests make it count-bound).
    explicit Api(MediaEngine& engine = real_media_engine(), Desktop& desktop = system_desktop(),
                 Settings& settings = app_settings(), ListingPace pace = {});
    // Stops the running batch and waits for every batch thread this object started (tests and
    // velmora-cli; the window never destroys its Api but leaves the process instead).
    ~Api() override;
    Api(const Api&) = delete;
    Api& operator=(const Api&) = delete;

    // ---- what the page may call (page_operations.h) ----
    EngineStatus engine();
    // The open dialog for files (FILE_TYPES) or folders, starting in the folder of the last choice made in
    // either; the choice listed as a drop of it is. Empty when dismissed.
    std::vector<FileEntry> pick_files();
    std::vector<FileEntry> pick_folder();
    // The same dialogs for a page that watches the listing (see LiveListings): the choice is listed on the
    // listings' worker while rows go to the page; the listing's id, none when the dialog was dismissed.
    std::optional<int64_t> pick_files_live();
    std::optional<int64_t> pick_folder_live();
    // From now on drops (and files handed over by later starts) are listed live, not as one App.addFiles.
    // True.
    bool live_drops();
    // Stops the live listing `id` (see LiveListings::cancel); false when none such is queued or running.
    bool cancel_listing(int64_t id);
    // Stops the running batch (waiting at most START_WAIT for it; one that has not ended by then stays
    // stopped and ends on its own), then starts the new one, working on `jobs` files at once (1 when less;
    // the page's and velmora-cli's callers keep it within cores()). True.
    // With INTO as the output choice, a folder that cannot take the results (see
    // media::output_folder_problem), and an undo journal that cannot be begun (JournalError, also told to
    // the desktop's notifications), raise Error with the reason before anything is stopped or started.
    bool start(std::vector<BatchItem> files, BatchChoices choices, int jobs = 1) EXCLUDES(start_mu_, mu_);
    bool cancel() EXCLUDES(mu_);
    // Shows every result of the current batch in the file manager (through the Desktop); false before any
    // result, or when the desktop cannot show them.
    bool reveal();
    // The current batch's results so far, with their items' ids, in the order finished; none before the
    // first batch.
    std::vector<BatchResult> results() EXCLUDES(mu_);
    // The folder dialog for the one folder that results go into, starting in the one chosen last; the
    // choice is kept in the settings (outputFolder). None when dismissed.
    std::optional<std::string> pick_output_folder();
    // The page's kept settings (see Settings::page_settings), null when none are kept.
    json::Value settings();
    // Keeps the page's keys of `keys` beside the others (see Settings::save_page_settings). True.
    bool save_settings(const json::Value& keys);
    // Shows the log file (through the Desktop); false when nothing has been logged yet or nothing could
    // show it.
    bool show_log();
    // How many files a batch may work on at once: the processors this process may use.
    int cores();
    // The page lists these files: their loudness and peaks come back as App.loudness (see Measurements).
    // True.
    bool measure(const std::vector<std::string>& paths);
    // The page no longer shows these files (none given: any): their measurements end, and so do the
    // tokens that play them and their results (see RowMedia). True.
    bool forget_measurements(const std::optional<std::vector<std::string>>& paths);
    // The token that plays the MP3 the current batch made for its item `id` (converted, or the source
    // renamed), minted as the item's row's; none while it has none.
    std::optional<std::string> play_result(int64_t id) EXCLUDES(mu_);

    // ---- the watched folder (api_watch.cpp, watch_session.h) ----
    // The folder dialog for the folder to watch, starting in the one chosen last; the choice is kept in the
    // settings (watchFolder). None when dismissed.
    std::optional<std::string> pick_watch_folder();
    // Watches the kept folder (watchFolder) with `choices` (their folder is the kept one), after stopping a
    // watch that runs. Error, with the reason, when none is kept or it cannot be watched, when the folder
    // of "into" cannot take the results, or when its undo journal cannot be begun (also told to the
    // desktop's notifications); nothing runs then. The folder watched.
    std::string watch_start(WatchChoices choices) EXCLUDES(watch_mu_, mu_);
    // Stops the watch (its conversions under way are cut off) and waits for it, at most START_WAIT. True.
    bool watch_stop() EXCLUDES(watch_mu_, mu_);
    // The running watch takes the files in its folder now ("Convert what is there now"); false when none
    // runs.
    bool watch_existing() EXCLUDES(mu_);
    // The running watch takes the files it offered at its start (arrived while it was off): how many; none
    // when no watch runs.
    std::optional<size_t> watch_offered() EXCLUDES(mu_);

    // Takes back this object's last batch (see undo.h), also a stopped one (whose last changes it waits
    // for, at most START_WAIT), or, given `id`, that kept batch. The report (to_value(UndoReport)). Error
    // when there was no batch, when it still runs, when it kept no undo journal, or when a running watch
    // covers its folders ("Stop the watch on FOLDER first").
    json::Value undo_batch(const std::optional<std::string>& id = std::nullopt);
    // The kept batches, newest first: {"batches": [to_value(JournalInfo) with "thisRun"...], "dropped": how
    // many older ones that changed files are no longer kept}. "thisRun": this object ran it, so the items
    // of its undo's report are the page's.
    json::Value batches();
    // Forgets the kept batch `id` (see velmora::drop_batch). True.
    bool drop_batch(const std::string& id);

    // ---- Host ----
    std::span<const std::string_view> operations() const override;
    std::optional<std::string> media_file(std::string_view token) override { return media_.find(token); }
    std::optional<std::string> media_preview(std::string_view token) override;
    json::Value call(std::string_view op, const json::Value& args) override;
    void on_drop(std::vector<std::string> paths) override { _on_drop(std::move(paths)); }
    void shutdown() override;

    // ---- hidden from the page ----
    // The page that receives calls; set once, before any operation runs. Not owned.
    void set_window(Page& page) { window_ = &page; }
    // Hears the events of every batch started from now on, after the page (velmora-cli: the summary).
    // Not owned; set before any start.
    void set_batch_listener(BatchEvents& listener) { batch_calls_.set_listener(listener); }
    // Listing (see inspect() in listing.h) through this object's engine.
    std::vector<FileEntry> _inspect(const std::vector<std::string>& paths);
    // Lists dropped paths: live when the page asked for it (live_drops), else as one App.addFiles.
    void _on_drop(std::vector<std::string> paths);
    // Listed files as the page receives them: to_value(entries), each with the "token" that plays it.
    json::Value _listed(const std::vector<FileEntry>& entries);
    // Calls App.<function>(args...) in the page; failures are logged and otherwise ignored. Rows listed
    // (addFiles, listingRows, watchFile) get their tokens here, on their one way to the page.
    void _js(std::string_view function, json::Value args);
    // The result paths of the current batch, in the order finished.
    std::vector<std::string> _outputs() const EXCLUDES(mu_);
    // Waits up to `limit` (milliseconds::max(): no limit) for the current batch to end; true when none
    // runs any more.
    bool wait_batch(std::chrono::milliseconds limit) EXCLUDES(mu_);

  private:
    friend void set_start_wait_for_tests(Api& api, std::chrono::milliseconds wait);
    friend bool wait_listings_for_tests(Api& api, std::chrono::milliseconds limit);
    friend void set_watch_settle_for_tests(Api& api, std::chrono::milliseconds settle);

    // The open dialog for files or folders; the choice, none when dismissed.
    std::vector<std::string> choose(bool folders);
    // The dialog's choice as a live listing; none for no choice.
    std::optional<int64_t> list_live(std::vector<std::string> chosen);
    // The folder a dialog starts in: the kept one while it is still a folder.
    std::string dialog_folder() const;
    // The dialog for one folder (`open`), starting in `kept` while that is a folder, else where the last
    // dialog was; the choice is kept with `keep` (a failure is logged: the choice holds for this run). None
    // when dismissed.
    std::optional<std::string> choose_one_folder(
        const std::string& kept, const std::function<std::optional<std::string>(const std::string&)>& open,
        const std::function<void(const std::string&)>& keep);
    // Keeps the folder of the first chosen path for the next dialog; a failure is logged, not raised.
    void remember_folder(const std::vector<std::string>& chosen);
    std::shared_ptr<Batch> current_batch() const EXCLUDES(mu_);
    std::shared_ptr<WatchSession> current_watch() const EXCLUDES(mu_);
    // Stops the running watch and waits for it (at most START_WAIT).
    void end_watch() REQUIRES(watch_mu_) EXCLUDES(mu_);
    // Undoes the kept batch `id` (velmora::undo_batch); its report.
    json::Value undo_journal(const std::string& id);

    MediaEngine& engine_;
    Desktop& desktop_;
    Settings& settings_;
    Page* window_ = nullptr;
    std::chrono::milliseconds start_wait_ = START_WAIT;
    std::chrono::milliseconds watch_settle_ = SETTLE_TIME;
    Mutex start_mu_ ACQUIRED_BEFORE(mu_);  // serialises start
    Mutex watch_mu_ ACQUIRED_BEFORE(mu_);  // serialises watch_start and watch_stop
    mutable Mutex mu_;
    std::shared_ptr<Batch> batch_ GUARDED_BY(mu_);  // the current or last batch; shared with its thread
    std::shared_ptr<WatchSession> watch_
        GUARDED_BY(mu_);  // the running or last watch; shared with its thread
    std::string watch_folder_ GUARDED_BY(watch_mu_);
    // The current batch's items' sources by id, whose rows their results play as.
    std::map<int64_t, std::string> batch_sources_
        GUARDED_BY(mu_);  // chosen in this run (the settings keep it too)
    std::atomic<bool> live_drops_{false};
    ThreadSet batch_threads_;  // every batch thread started, joined by the destructor
    RowMedia media_;
    Previews previews_;
    media::LoudnessCache loudness_cache_;
    Measurements measurements_;
    BatchCalls batch_calls_;  // every batch's events, as the page's calls
    UndoFollower undos_;      // the undos of this object's batches
    LiveListings listings_;   // last: destroyed first, while what its worker uses is still there
};

}  // namespace velmora
