// One batch of a `start`: its items worked through one pipeline on N lanes, with its own stop flag, its
// results, and the events that tell of it (batch_events.h).
//
// The pipeline of one item, taken in item order on the batch's thread:
//   lane    a lane is taken: at most N items are between here and the end of their conversion;
//   check   only a regular file goes on (else failed(id, why), counted as failed);
//   start   started(id);
//   probe   the file's tags and duration;
//   name    the naming rules on its base name and tags, then the user's edits of the name (name_edits.h);
//   place   an MP3 is renamed in place, in its turn, on the batch's thread; any other source has its
//           result's name promised in item order (ResultNames) in the folder of the output choice and is
//           converted on the lane's own thread, with the tags the choices give (ConvertOptions), its
//           percents going to progress(id, percent);
//   replace an item that replaces an earlier result (BatchItem::replaces) may take that result's very name:
//           the earlier result goes to the trash right before the new one is named (a "trash" step in the
//           journal first), or, when only the source's name changed, is renamed at once instead of
//           converting; only while it is still the file that was made, and never without a journal;
//   done    the result joins results(), then done(id, path) (and converted() for a conversion); note(id,
//           text) before it when the result lacks what was asked for ("cover left out: damaged").
// A failure in any step after the check is logged ("failed: <path>" and its details), told as
// failed(id, message) and counted; the item's promised name is given back. A stop cuts the item off
// unreported (Cancelled) and no further item starts. After the last item, once every conversion has ended,
// a batch that was not stopped tells finished(summary) and sends the desktop's notification.
//
// With one lane this is one file after another, exactly: the lane comes back only after the file's last
// event, so the next file's check follows it and nothing is probed while a file converts.
//
// Every change to the user's folders (an MP3 renamed, a folder made, a result named) is written to the
// batch's undo journal before it is made (journal.h); no change is made without it. The journal is begun
// before the batch runs (begin_journal: its failure keeps the batch from running), or by run() itself;
// once it cannot be written, every later file fails with its reason ("Cannot keep an undo record in
// FOLDER: REASON"), its change not made.
//
// MP3s renamed one after another share their journal's flushes (media::rename_in_place of a group): up to
// RENAME_GROUP of them wait, named and their names promised, until the group is full or an item comes
// that is no MP3 of the group; then the group is renamed and the events tell of each of its files, in item
// order, as if each had been renamed in its turn. A batch fed while it runs renames each MP3 at once.
//
// Threads: run() once, on the batch's own thread; stop(), stopped(), outputs() and wait() from any thread.
// Failures: none leave run(); what no item step catches is logged.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sync.h"
#include "host/batch/batch_events.h"
#include "host/batch/lanes.h"
#include "host/batch/peak_safe.h"
#include "host/batch/result_names.h"
#include "host/batch/retag_step.h"
#include "host/desktop.h"
#include "host/media_engine.h"
#include "host/records.h"
#include "host/undo/journal.h"
#include "host/undo/trash.h"
#include "media/loudness_cache.h"
#include "media/placement.h"
#include "text/json.h"

namespace velmora {

// MP3s renamed in place with one flush of the journal and one of their folder.
inline constexpr size_t RENAME_GROUP = 10;

// What a batch reaches outside itself. All must outlive it.
struct BatchServices {
    MediaEngine& engine;
    Desktop& desktop;
    // Hears of the items as they go (batch_events.h).
    BatchEvents& events;
    // When given, a conversion's result gets its name only once this has returned for the item's id (on
    // the lane's thread, its part file whole); media::Cancelled from it discards the result unreported and
    // gives its name back. One that hands the item's file to the batch again calls `give_back_name` first,
    // so that the file's next pass finds its name free (not held by the result discarded). May wait. May
    // be empty.
    std::function<void(const json::Value& id, const std::function<void()>& give_back_name)> before_naming =
        {};
    // Where the earlier results that items replace go; null: the desktop's trash.
    Trash* trash = nullptr;
    // Where the sources' figures are found and kept (peak_safe; see measure_cached.h); null: measured anew.
    media::LoudnessCache* loudness = nullptr;
};

// What the user chose for a whole batch: where the results go, and what the converted MP3s carry besides
// the artist and title of their names.
struct BatchChoices {
    // folder: an MP3 folder beside each source; into: output.folder, one folder chosen by the user (which
    // must be there: a batch whose folder is gone fails each conversion, and makes none); next: beside each
    // source. MP3 sources are renamed in place whatever the choice.
    media::Output output = {};
    bool keep_tags = false;          // the source's tags, chapters and cover (media::keep_source_tags)
    bool revision_in_title = false;  // the title tag "Title (demo1—mix2)"
    bool retag = false;              // MP3s renamed in place get the name's tags too (retag_step.h)
    // MP3s kept below media::PEAK_CEILING: a source whose true peak (measured first when not known) lies
    // above it is lowered by just enough (media/headroom.h), its result measured before it is named and
    // converted once more when still over; App.fileNote(id, "lowered 1.4 dB for headroom") before its
    // fileDone. Any other source is converted exactly as without the choice.
    bool peak_safe = false;
};

// One result of a batch: the item's id as the page sent it, and the path written or renamed to.
struct BatchResult {
    json::Value id;
    std::string path;
};

class Batch {
  public:
    // A batch with `choices` working on `lanes` files at once (at least 1).
    Batch(BatchServices services, BatchChoices choices, int lanes);
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // Begins the batch's undo journal, before run(): of a batch of `items` (kind "batch"), or of `kind`
    // ("watch") with the members of `about` joining its first line (with the output choice). JournalError
    // when it cannot be begun: the batch must not run then.
    void begin_journal(const std::vector<BatchItem>& items) EXCLUDES(mu_);
    void begin_journal(std::string_view kind, const json::Value& about) EXCLUDES(mu_);

    // Works through `items` as above, then ends the batch. Returns once every conversion has ended.
    void run(const std::vector<BatchItem>& items);
    // The same for items handed out one at a time by `next` (on this thread; it may wait for the next one)
    // until it answers none: a batch fed while it runs. The summary counts the items handed out. Its undo
    // journal, unless begun already, is of `kind` ("batch", "watch"), the members of `about` joining its
    // first line; when it cannot be begun, every item fails with the reason.
    void run(const std::function<std::optional<BatchItem>()>& next, std::string_view kind,
             json::Value about = json::Value::object());

    // Asks the batch to stop: no further item starts, running conversions are cut off. Any thread.
    void stop() { stop_ = true; }
    bool stopped() const { return stop_; }
    // The result paths so far, in the order finished.
    std::vector<std::string> outputs() const EXCLUDES(mu_);
    // The results so far, with their items' ids, in the order finished.
    std::vector<BatchResult> results() const EXCLUDES(mu_);
    // Waits up to `limit` (milliseconds::max(): no limit) for run() to return; true when it has.
    bool wait(std::chrono::milliseconds limit) const EXCLUDES(mu_);
    // Waits up to `limit` until the batch makes no more changes (every conversion has ended and the undo
    // journal is closed, so the batch may be undone); true when so.
    bool wait_changes_over(std::chrono::milliseconds limit) const EXCLUDES(mu_);
    // The id of the batch's undo journal once begun; none before, or when it could not be begun
    // (journal_failure() says why).
    std::optional<std::string> journal_id() const EXCLUDES(mu_);
    std::string journal_failure() const EXCLUDES(mu_);
    // Whether the journal recorded a change (one that recorded none is removed when the batch ends).
    bool journal_changed() const EXCLUDES(mu_);

  private:
    struct Counts {
        std::atomic<int> converted = 0, renamed = 0, failed = 0;
    };

    // One item through the pipeline; false when the batch stopped and no further item may start.
    bool work(const BatchItem& item);
    // How an item's step left its lane: kept by this thread (to be given back), handed to a conversion,
    // or kept with the batch stopped.
    enum class Step { lane_kept, lane_handed_over, stopped };
    // The MP3 `item` named and joined to the renames waiting (or failed, told).
    Step queue_rename(const BatchItem& item, const json::Value& id);
    // The conversion of `item` begun on its lane (or its earlier result renamed at once, or failed, told).
    Step begin_conversion(const BatchItem& item, const json::Value& id);
    // The item's id when its source may be worked on; otherwise its failure has been told (as an event,
    // or to the log for an id the page never sends) and counted.
    std::optional<json::Value> check(const BatchItem& item);
    // The name step: the parts of the item's result (also its tags) and its file name, without ".mp3".
    struct ResultName {
        naming::NameParts parts;
        std::string file;
    };
    ResultName name(const BatchItem& item, const media::ProbeResult& probe) const;
    // Where the result of `src` named `name` goes, before numbering.
    std::string destination(const std::string& src, const std::string& name) const;
    // An MP3 named and waiting to be renamed with others, its name promised.
    struct PendingRename {
        json::Value id;
        std::string src;
        std::string wanted;  // the name before numbering
        std::string target;  // the name promised
        std::unique_ptr<media::Changes> changes;
        media::NameTags tags;  // what its tags are to say, with BatchChoices::retag
    };
    // Whether the item at `path` may join the MP3s waiting (a regular file, none of theirs).
    bool joins(const BatchItem& item) const;
    // Renames the MP3s waiting, then tells of each; on this thread.
    void rename_pending();
    // The retag step of a renamed MP3 (retag_step.h), now at `path`: a note on its row when it failed.
    void retag(const PendingRename& p, const std::string& path);
    // Renames the earlier result `earlier` to the path `target` promised to it beside itself, at once; on
    // this thread.
    void rename_result(const json::Value& id, const std::string& earlier, const std::string& target);
    // Why no change may be made (the journal's failure); empty when they may.
    std::string journal_problem() const EXCLUDES(mu_);
    // What the conversion of `src` writes besides the sound, by the batch's choices.
    media::ConvertOptions convert_options(const std::string& src, const naming::NameParts& parts,
                                          const media::ProbeResult& probe) const;
    // Converts on the lane's own thread; the lane comes back when it ends.
    void convert(json::Value id, std::string src, std::string dest, std::optional<double> duration,
                 media::ConvertOptions options, std::optional<BatchItem::Earlier> replaces);
    // Whether `earlier` is still the file that was made (and not `src` itself).
    static bool still_made(const BatchItem::Earlier& earlier, const std::string& src);
    // Moves the earlier result an item replaces to the trash, its journal step first, while it is still the
    // file that was made; left alone (logged) otherwise, or when the trash refuses it.
    void replace_earlier(const json::Value& id, const BatchItem::Earlier& earlier, const std::string& src);
    // The path the earlier result of a source whose audio is as it was made from takes now (promised), when
    // it is still the file made and in the folder the output choice gives; none: converted anew.
    std::optional<std::string> renamed_result(const BatchItem& item, const ResultName& chosen);
    void done(const json::Value& id, const std::string& result) EXCLUDES(mu_);
    void fail(const json::Value& id, const std::string& path, const std::exception_ptr& failure,
              SourceLocation where = SourceLocation::current());
    // The end of a batch that was not stopped: its summary (of `count` items handed out) and the desktop's
    // notification.
    void finish(size_t count);
    // Ends the journal (no change is made after this) and says so to wait_changes_over().
    void close_journal() EXCLUDES(mu_);
    // The journal's record of one item's changes; null without a journal. `source`: the converted file.
    std::unique_ptr<media::Changes> changes_of(const json::Value& id, std::optional<std::string> source);
    void ended() EXCLUDES(mu_);

    BatchServices services_;
    const BatchChoices choices_;
    std::atomic<bool> stop_{false};
    Counts counts_;
    ResultNames names_;
    mutable Mutex mu_;
    mutable CondVar ended_cv_;
    std::vector<BatchResult> results_ GUARDED_BY(mu_);
    bool ended_ GUARDED_BY(mu_) = false;
    bool changes_over_ GUARDED_BY(mu_) = false;
    std::unique_ptr<Journal> journal_;  // set before the first item, ended after the last
    bool journal_begun_ = false;        // begin_journal() was called (it may have failed)
    std::optional<std::string> journal_id_ GUARDED_BY(mu_);
    std::string journal_failure_ GUARDED_BY(mu_);
    bool journal_changed_ GUARDED_BY(mu_) = false;
    std::vector<PendingRename> pending_;  // the batch's thread's
    size_t group_limit_ = 1;
    Lanes lanes_;  // last: its conversions end first, while what they use is still there
};

}  // namespace velmora
