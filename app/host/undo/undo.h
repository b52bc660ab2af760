// Taking a batch back, from its journal (journal.h): every MP3 it renamed gets its old name again, every
// result it wrote goes to the desktop's trash (with the part file a crash left), and every folder it made
// that is empty afterwards is removed. Nothing is ever replaced or deleted outright:
//   - a file that is no longer the one the batch left (another file, or the same one with another size or
//     modification time) is left alone: "changed since: left alone";
//   - an MP3 whose old name is taken by now stays where it is: "old name taken: left alone";
//   - a file the trash cannot take stays where it is, with the trash's reason;
//   - a part file that a conversion still writes (an engine that outlived its program) is waited for, at
//     most HELD_PART_WAIT, then left: "still being written by a conversion: left alone";
//   - an entry of a shape no batch writes (see below) is never acted on: "not from a batch: left alone";
//   - a result that is gone already needs nothing.
//   - an MP3 whose tags a batch wrote (undo_retag.h) gets the original file back from the trash.
// Steps are taken back newest first, folders last. A step the journal holds but that was never carried out
// (the batch died between its line and its change, or the name it tried was taken) finds nothing of its
// own on the disk and is passed over.
//
// What an undo completes is written to the journal file by file. One that left files is "undone in part":
// a later undo takes up the files left (after the trash is mended, a name freed...), until every one is
// done ("undone") or the user drops the batch (drop_batch). An undo that was cut short is finished the same
// way.
//
// Only the moves a batch makes: an MP3 renamed within one folder (both names ".mp3"); a result ("….mp3")
// or part file ("….part") in the folder the batch's output choice gives its source (the MP3 folder beside
// it, the folder beside it, or the folder of "into"); an MP3 folder the batch made. Identity (device, file
// number, size, modification time) is checked besides.
//
// A watch that runs (in this process or another: a journal of kind "watch" whose batch lock is held) over a
// folder that holds a file of the batch would take the restored files again: such an undo is refused,
// "Stop the watch on FOLDER first".
//
// The journal is locked meanwhile: an undo never runs beside its batch (that is refused) nor beside
// another undo of the same batch (that one waits, then takes up what is left, if anything).
//
// Any thread; blocks on the file system. Failures: Error for a batch that cannot be undone at all (none
// kept, unknown, still running, a journal that cannot be read whole), OsError for a journal that cannot be
// written. What happens to each file is in the report, not raised.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/undo/journal.h"
#include "host/undo/trash.h"
#include "text/json.h"

namespace velmora {

// How long an undo waits for a conversion that still writes a part file of the batch.
inline constexpr std::chrono::seconds HELD_PART_WAIT{10};

struct UndoStep {
    std::string step;  // "result", "rename", "retag", "part", "folder"
    json::Value item;  // the page's id of the file; null for a folder
    std::string path;  // the file or folder concerned, where it stood after the batch
    std::string to;    // where it is now, when it moved (its old name; the trash is not told)
    UndoOutcome outcome = UndoOutcome::gone;  // its JSON: outcome_name()
    std::string text;                         // the outcome for people: "restored", "moved to the trash", ...
};

struct UndoReport {
    std::string id;        // the journal's
    std::string started;   // when its batch began
    bool already = false;  // undone before this call: nothing was done now
    std::vector<UndoStep> steps;
    int restored = 0;  // MP3s renamed back
    int trashed = 0;   // results moved to the trash
    int left = 0;      // files that could not be taken back (a later undo tries them again)
    std::string summary;
    bool complete() const { return left == 0; }
};

// {"id", "started", "already", "rows": [{"step", "item", "path", "to", "outcome", "text"}...], "restored",
// "trashed", "left", "summary"}.
json::Value to_value(const UndoReport& report);
json::Value to_value(const UndoStep& step);

// One kept journal, for a list of them.
struct JournalInfo {
    std::string id;
    std::string kind;     // "batch", "watch"
    std::string started;  // local time with its offset
    std::string folder;   // where its files are (a watch's: the folder watched)
    int files = 0;        // files the batch renamed or wrote
    int renamed = 0;
    int converted = 0;
    bool ended = false;    // false: cut short (a crash) or still running
    bool running = false;  // its batch or watch runs now
    std::string state;     // "can be undone", "undone in part", "undone"
    bool undone = false;   // state "undone"
    // The last undo's counts (0 before any).
    int restored = 0, trashed = 0, left = 0;
    std::string problem;  // why the journal cannot be read (the rest unknown then); empty when it can
};

// {"id", "kind", "started", "folder", "files", "renamed", "converted", "ended", "running", "state",
// "undone", "restored", "trashed", "left", "problem" (null when none)}.
json::Value to_value(const JournalInfo& info);

// The journals kept in `folder` that recorded a change, newest first.
std::vector<JournalInfo> list_journals(const std::string& folder = journal_folder());

struct UndoOptions {
    std::chrono::milliseconds held_wait = HELD_PART_WAIT;
    // Told, in words for people, what the undo waits for as it begins to wait. May be empty.
    std::function<void(const std::string&)> note = {};
};

// Takes back the batch of journal `id` (when empty: the newest kept that recorded a change), as above.
UndoReport undo_batch(const std::string& id, Trash& trash, const std::string& folder = journal_folder(),
                      const UndoOptions& options = {});

// What the last undo of the journal `c` (of `id`) that ran to its end did, read back from the journal: its
// rows (each file it took back or left, as the undo reported them) and counts; none when no undo of it
// ended. For whoever did not run the undo itself (a window whose batch velmora-cli took back).
std::optional<UndoReport> last_undo_report(const JournalContents& c, const std::string& id);

// Forgets the batch of journal `id`: it can no longer be undone (what is left of it stays as it is). Error
// when there is none such, or it still runs.
void drop_batch(const std::string& id, const std::string& folder = journal_folder());

}  // namespace velmora
