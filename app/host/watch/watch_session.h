// A watched folder: every audio file written or moved into it becomes an MP3 by itself, through one
// batch that runs as long as the watch (the same pipeline, naming rules, output choices, part files and
// never overwriting as a batch the user starts), and the page hears of each file as a row of its own.
//
// The road of one file: the watch tells that it arrived (closed after writing, moved or linked in); a
// source that is not an MP3 is handed to the batch at once and converted while the settle time runs, and
// its result gets its name only when the watch has found the file whole, unchanged since the engine began
// to read it. A file that changes meanwhile (written again, replaced) has its result discarded and goes
// through again in the same row; one removed meanwhile fails its row. An MP3 waits until it is whole, and
// is renamed in place unless it already bears the name the rules give it (plain or numbered), so results
// never come back as new files. The program's own results, hidden files, part files, the MP3 folders
// and the folder of "into" are never taken.
//
// A bounce is known by its file (watch_index.h, kept across runs): written again, patched or replaced
// under its name after its conversion, its new MP3 takes the place of its own earlier one, which goes to
// the trash through the journal (BatchItem::replaces), the new one named as the file's last state says
// (the very name of the earlier one when that is its name, never a numbered copy of it); renamed with its
// audio as it was, its MP3 is renamed to match instead of converted again. Only a result that is still the
// file the watch made is ever trashed or renamed; anything else there is the user's. A bounce keeps its
// row through all of it. A rename inside the folder is no arrival, a folder renamed inside it neither: its
// results are followed where they are.
//
// At its start the session offers what arrived while no watch ran (files new since the last watch began
// that it did not convert), and "Convert what is there now" skips what was converted and says how many.
//
// Calls into the page (App.<function>), in the order they happen:
//   watching({"folder", "subfolders", "existing"})   the watch has begun
//   watchOffer({"folder", "count"})                   files arrived while the watch was off (when any)
//   watchExisting({"taken", "skipped"})               what is there now was taken, the converted skipped
//   watchLimit({"folder", "left", "message"})         folders left out by the system's limit of watches
//   watchSeen(path)                                   a file arrived and will be converted once whole
//   watchFile(id, FileEntry)                          its conversion or renaming begins (a row); again
//                                                     with the same id when it goes through again
//   watchProgress(id, percent), watchDone(id, path), watchError(id, message)
//   watchStopped({"folder", "error", "converted", "renamed", "failed"})
//                                                     last; error: why the watch ended on its own, else
//                                                     null; the counts are of rows (bounces), by the last
//                                                     outcome of each
//
// Threads: run() on the session's own thread (the batch gets one more); stop(), take_existing(),
// take_offered(), wait() and failure() from any thread. Failures: the constructor's; run() raises none.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/sync.h"
#include "host/batch/batch.h"
#include "host/watch/folder_watch.h"
#include "host/watch/grouped_notices.h"
#include "host/watch/watch_index.h"

namespace velmora {

// What a watch reaches outside itself. All must outlive it.
struct WatchServices {
    MediaEngine& engine;
    Desktop& desktop;
    // Calls App.<function>(args...) in the page (the calls below); never throws.
    std::function<void(std::string_view function, json::Value args)> page;
    // Where the earlier results that bounces replace go; null: the desktop's trash.
    Trash* trash = nullptr;
};

// What the user chose for a watch.
struct WatchChoices {
    std::string folder;
    BatchChoices batch;  // where the results go and what they carry
    int jobs = 1;        // files converted at once
    bool subfolders = false;
    bool existing = false;  // the files there already are converted too (those converted before excepted)
    // The artist of a file whose name and tags give none (as a batch's fallback artist); "": none.
    std::string artist;
    std::chrono::milliseconds settle = SETTLE_TIME;
    bool notify = true;  // the desktop hears of what was made, in groups (velmora-cli: not)
    // Where what the watch converted is kept across runs; empty: nowhere.
    std::string index_folder = watch_index_folder();
    // Test hook: runs in stop() between telling the batch to stop and closing its item queue.
    std::function<void()> between_stops_for_tests = {};
};

// The words for `left` folders of `folder` that the system's limit of watches leaves out.
std::string watch_limit_message(const std::string& folder, size_t left);

// The session hears its batch's events itself (BatchEvents, privately).
class WatchSession : private BatchEvents {
  public:
    // Begins to watch. OsError or Error when the folder cannot be watched, or, with "into", when the folder
    // for the results cannot take them; JournalError when its undo journal cannot be begun; nothing runs
    // then.
    WatchSession(WatchServices services, WatchChoices choices);
    // Stops the session and waits for run() to end, when it began.
    ~WatchSession() override;
    WatchSession(const WatchSession&) = delete;
    WatchSession& operator=(const WatchSession&) = delete;

    const std::string& folder() const { return choices_.folder; }

    // The session: until stop(), or until the folder goes away. Returns once every conversion has ended
    // (a stop cuts them off as a batch's stop does) and App.watchStopped has been called.
    void run() EXCLUDES(mu_, save_mu_);
    // Asks the session to stop. Any thread.
    void stop() EXCLUDES(mu_);
    // The files in the folder now are taken too ("Convert what is there now"), those converted already and
    // unchanged since excepted; App.watchExisting tells how many of each. Any thread.
    void take_existing() EXCLUDES(mu_);
    // The files offered at the start (arrived while the watch was off) are taken; how many. Any thread.
    size_t take_offered() EXCLUDES(mu_);
    // Waits up to `limit` (milliseconds::max(): no limit) for run() to return; true when it has.
    bool wait(std::chrono::milliseconds limit) const EXCLUDES(mu_);
    // Why the watch ended on its own (the folder went away); empty while it runs and after a stop.
    std::string failure() const EXCLUDES(mu_);

  private:
    // What the watch last told of one path.
    struct Known {
        uint64_t generation = 0;         // arrivals, removals and writes so far
        std::optional<FileStamp> whole;  // as the watch found it whole, since the last arrival
        bool removed = false;
        bool writing = false;  // written to since it last arrived
    };
    // An item handed to the batch.
    struct Item {
        std::string path;        // the source, where it is now
        std::string named_from;  // where it was when the batch took it (folder moves followed): its name
        FileStamp read;          // the file as it was when the item began
        uint64_t generation;     // Known::generation then
        bool mp3;
        size_t moves;        // moves seen when it began: the folders' after it move its result too
        bool moved = false;  // moved since it began
        std::optional<FileStamp> earlier;  // the earlier result it replaces
    };
    // The words of a row whose file went before it was whole.
    static constexpr std::string_view REMOVED = "The file was removed or moved away before it was whole";
    enum class Verdict { waiting, whole, changed, rewritten, removed, stopped };
    enum class Outcome { converted, renamed, failed };

    void on_event(const FolderWatch::Event& e) EXCLUDES(mu_);
    // The system's limit of watches left folders out.
    void on_limited(const FolderWatch::Event& e);
    // A file closed after writing, moved or linked in: a source goes to the batch at once, an MP3 waits.
    void on_arrived(const FolderWatch::Event& e) EXCLUDES(mu_);
    // The watch found a file whole: what waits for it may go on; an MP3 new to the session is taken.
    void on_complete(const FolderWatch::Event& e) EXCLUDES(mu_);
    // A new state of a file (arrived, written, removed): what was known whole of it no longer holds, and
    // whoever waits on it looks again.
    void new_state(Known& known) REQUIRES(mu_);
    // Queues `path` again as the row that waited for its next arrival; false when none waited.
    bool take_waiting_row(const std::string& path) REQUIRES(mu_);
    // A file or folder moved within the watched tree: everything known of it follows.
    void on_moved(const FolderWatch::Event& e) REQUIRES(mu_);
    // Queues `path` for the batch (as row `id`; 0: the row of the path's bounce, or a new one).
    void enqueue(const std::string& path, int64_t id) REQUIRES(mu_);
    bool queued(const std::string& path) const REQUIRES(mu_);
    bool in_flight(const std::string& path) const REQUIRES(mu_);
    // `path` as the moves since the `seen`th have left it (files exactly, folders and all below them).
    std::string followed(std::string path, size_t seen, bool folders_only = false) const REQUIRES(mu_);
    // The program's own result, or a file of this state taken already.
    bool handled(const std::string& path, const FileStamp& stamp) const REQUIRES(mu_);
    // Whether an MP3 that is whole already bears the name the rules give it (plain or numbered).
    bool leave_mp3(const std::string& path);
    // The files arrived while no watch ran, as the index tells.
    void offer() EXCLUDES(mu_);
    // The batch's next item: waits for one; none once the session stops.
    std::optional<BatchItem> next_item() EXCLUDES(mu_);
    Verdict verdict(const Item& item) const REQUIRES(mu_);
    // Waits until item `id`'s source is known whole as it was read, or not. Changed or rewritten: the item
    // is no longer in flight and goes through again once its file is whole, its result's name given back
    // (`give_back_name`) before its file is queued again. On a lane's thread or the batch's.
    Verdict settle(int64_t id, const std::function<void()>& give_back_name = {}) EXCLUDES(mu_);
    // The batch's events, as the session's rows.
    void started(const json::Value& id) override;
    void progress(const json::Value& id, int percent) override;
    void note(const json::Value& id, const std::string& text) override;
    void done(const json::Value& id, const std::string& result) EXCLUDES(mu_, save_mu_) override;
    void failed(const json::Value& id, const std::string& message) EXCLUDES(mu_) override;
    void page(std::string_view function, json::Value args);
    // Row `id` made `result`.
    void row_done(int64_t id, std::string result) EXCLUDES(mu_, save_mu_);
    // Row `id` failed with `message`; `path`: its file, when it is no longer in flight.
    void row_failed(int64_t id, std::string_view message, std::string path = {}) EXCLUDES(mu_);
    // The row counts of watchStopped, by the last outcome of each.
    json::Value end_counts() const REQUIRES(mu_);
    // Writes the index as it is now; a failure is logged.
    void save_index() EXCLUDES(mu_, save_mu_);

    WatchServices services_;
    const WatchChoices choices_;
    FolderWatch watch_;
    std::optional<GroupedNotices> notices_;
    const int64_t began_ns_;  // wall clock: the index tells the next watch from when this one saw the folder

    // Taken before mu_: a save copies the index under mu_ and writes it outside.
    Mutex save_mu_ ACQUIRED_BEFORE(mu_);
    mutable Mutex mu_;
    mutable CondVar changed_;
    WatchIndex index_ GUARDED_BY(mu_);
    int64_t watched_before_ GUARDED_BY(mu_) = 0;  // when the watch before began; 0: none known
    std::deque<std::pair<std::string, int64_t>> queue_ GUARDED_BY(mu_);
    std::map<std::string, Known> known_ GUARDED_BY(mu_);
    std::map<int64_t, Item> items_ GUARDED_BY(mu_);
    std::multiset<std::string> taking_ GUARDED_BY(mu_);     // taken from the queue, not yet items
    std::map<std::string, int64_t> again_ GUARDED_BY(mu_);  // rows waiting for their file's next arrival
    std::map<std::string, int64_t> rows_ GUARDED_BY(mu_);   // sources -> their rows: a bounce keeps its own
    std::map<std::string, FileStamp> failed_at_ GUARDED_BY(mu_);  // sources that failed, as they were read
    // Every move within the tree so far, in order: what was read of a path before one follows it.
    struct Move {
        std::string from, to;
        bool folder;
    };
    std::vector<Move> moves_ GUARDED_BY(mu_);
    std::vector<std::string> offered_ GUARDED_BY(mu_);
    std::map<int64_t, Outcome> outcomes_ GUARDED_BY(mu_);
    int64_t next_id_ GUARDED_BY(mu_) = 1;
    bool stopping_ GUARDED_BY(mu_) = false;
    bool running_ GUARDED_BY(mu_) = false;  // run() has begun
    bool ended_ GUARDED_BY(mu_) = false;
    std::string failure_ GUARDED_BY(mu_);
    std::unique_ptr<Batch> batch_;  // made by the constructor, run by run()
};

}  // namespace velmora
