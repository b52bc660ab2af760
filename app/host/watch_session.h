// A watched folder: every audio file written or moved into it becomes an MP3 by itself, through one
// batch that runs as long as the watch (the same pipeline, naming rules, output choices, part files and
// never overwriting as a batch the user starts), and the page hears of each file as a row of its own.
//
// The road of one file: the watch tells that it arrived (closed after writing, or moved in); a source
// that is not an MP3 is handed to the batch at once and converted while the settle time runs, and its
// result gets its name only when the watch has found the file whole, unchanged since the engine began to
// read it. A file that changes meanwhile (written again, replaced) has its result discarded and goes
// through again in the same row; one removed meanwhile fails its row. An MP3 waits until it is whole, and
// is renamed in place unless it already bears the name the rules give it (plain or numbered), so results
// never come back as new files. The program's own results, hidden files, part files, the MP3 folders
// and the folder of "into" are never taken.
//
// Calls into the page (App.<function>), in the order they happen:
//   watching({"folder", "subfolders", "existing"})   the watch has begun
//   watchSeen(path)                                   a file arrived and will be converted once whole
//   watchFile(id, FileEntry)                          its conversion or renaming begins (a row); again
//                                                     with the same id when it goes through again
//   watchProgress(id, percent), watchDone(id, path), watchError(id, message)
//   watchStopped({"folder", "error", "converted", "renamed", "failed"})
//                                                     last; error: why the watch ended on its own, else null
//
// Threads: run() on the session's own thread (the batch gets one more); stop(), wait() and failure() from
// any thread. Failures: the constructor's; run() raises none.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/sync.h"
#include "host/batch.h"
#include "host/folder_watch.h"
#include "host/grouped_notices.h"

namespace velmora {

// What the user chose for a watch.
struct WatchChoices {
    std::string folder;
    BatchChoices batch;  // where the results go and what they carry
    int jobs = 1;        // files converted at once
    bool subfolders = false;
    bool existing = false;  // the files there already are converted too
    // The artist of a file whose name and tags give none (as a batch's fallback artist); "": none.
    std::string artist;
    std::chrono::milliseconds settle = SETTLE_TIME;
    bool notify = true;  // the desktop hears of what was made, in groups (velmora-cli: not)
};

class WatchSession {
  public:
    // Begins to watch. OsError or Error when the folder cannot be watched, or, with "into", when the folder
    // for the results cannot take them; JournalError when its undo journal cannot be begun; nothing runs
    // then.
    WatchSession(BatchServices services, WatchChoices choices);
    // Stops the session and waits for run() to end, when it began.
    ~WatchSession();
    WatchSession(const WatchSession&) = delete;
    WatchSession& operator=(const WatchSession&) = delete;

    const std::string& folder() const { return choices_.folder; }

    // The session: until stop(), or until the folder goes away. Returns once every conversion has ended
    // (a stop cuts them off as a batch's stop does) and App.watchStopped has been called.
    void run() EXCLUDES(mu_);
    // Asks the session to stop. Any thread.
    void stop() EXCLUDES(mu_);
    // The files in the folder now are taken too ("Convert what is there now"), those the session has
    // converted already and unchanged since excepted. Any thread.
    void take_existing() { watch_.take_existing(); }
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
        std::string path;
        FileStamp read;       // the file as it was when the item began
        uint64_t generation;  // Known::generation then
        bool mp3;
    };
    enum class Verdict { waiting, whole, changed, rewritten, removed, stopped };

    void on_event(const FolderWatch::Event& e) EXCLUDES(mu_);
    // Queues `path` for the batch (as row `id`, 0 for a new one).
    void enqueue(const std::string& path, int64_t id) REQUIRES(mu_);
    bool queued(const std::string& path) const REQUIRES(mu_);
    bool in_flight(const std::string& path) const REQUIRES(mu_);
    // Whether an MP3 that is whole already bears the name the rules give it (plain or numbered).
    bool leave_mp3(const std::string& path);
    // The batch's next item: waits for one; none once the session stops.
    std::optional<BatchItem> next_item() EXCLUDES(mu_);
    Verdict verdict(const Item& item) const REQUIRES(mu_);
    // Waits until item `id`'s source is known whole as it was read, or not. Changed or rewritten: the item
    // is no longer in flight and goes through again once its file is whole. On a lane's thread or the
    // batch's.
    Verdict settle(int64_t id) EXCLUDES(mu_);
    // The batch's calls into the page, turned into the session's.
    void from_batch(std::string_view function, json::Value args) EXCLUDES(mu_);
    void page(std::string_view function, json::Value args);
    void done(int64_t id) EXCLUDES(mu_);
    // Row `id` failed with `message`; `path`: its file, when it is no longer in flight.
    void failed(int64_t id, std::string_view message, std::string path = {}) EXCLUDES(mu_);

    BatchServices services_;
    const WatchChoices choices_;
    FolderWatch watch_;
    std::optional<GroupedNotices> notices_;

    mutable Mutex mu_;
    mutable CondVar changed_;
    std::deque<std::pair<std::string, int64_t>> queue_ GUARDED_BY(mu_);
    std::map<std::string, Known> known_ GUARDED_BY(mu_);
    std::map<int64_t, Item> items_ GUARDED_BY(mu_);
    std::map<std::string, int64_t> again_ GUARDED_BY(mu_);      // rows waiting for their file's next arrival
    std::map<std::string, FileStamp> handled_ GUARDED_BY(mu_);  // sources done, as they were read
    std::set<std::string> results_ GUARDED_BY(mu_);             // the session's own results
    int64_t next_id_ GUARDED_BY(mu_) = 1;
    int converted_ GUARDED_BY(mu_) = 0, renamed_ GUARDED_BY(mu_) = 0, failed_ GUARDED_BY(mu_) = 0;
    bool stopping_ GUARDED_BY(mu_) = false;
    bool running_ GUARDED_BY(mu_) = false;  // run() has begun
    bool ended_ GUARDED_BY(mu_) = false;
    std::string failure_ GUARDED_BY(mu_);
    std::unique_ptr<Batch> batch_;  // made by the constructor, run by run()
};

}  // namespace velmora
