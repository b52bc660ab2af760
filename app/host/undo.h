// Taking a batch back, from its journal (journal.h): every MP3 it renamed gets its old name again, every
// result it wrote goes to the desktop's trash (with the part file a crash left), and every folder it made
// that is empty afterwards is removed. Nothing is ever replaced or deleted outright:
//   - a file that is no longer the one the batch left (another file, or the same one with another size or
//     modification time) is left alone: "changed since: left alone";
//   - an MP3 whose old name is taken by now stays where it is: "old name taken: left alone";
//   - a result that is gone already needs nothing.
// Steps are taken back newest first, folders last. A step the journal holds but that was never carried out
// (the batch died between its line and its change, or the name it tried was taken) finds nothing of its
// own on the disk and is passed over. An undo that was cut short is finished by the next one.
//
// The journal is locked meanwhile: an undo never runs beside its batch (that is refused) nor beside
// another undo of the same batch (that one waits, then says the batch was undone). A batch is undone once;
// a later undo says so.
//
// Any thread; blocks on the file system. Failures: Error for a batch that cannot be undone at all (none
// kept, unknown, still running), OsError for a journal that cannot be read or written. What happens to
// each file is in the report, not raised.
#pragma once

#include <string>
#include <vector>

#include "host/journal.h"
#include "host/trash.h"
#include "text/json.h"

namespace velmora {

struct UndoStep {
    std::string step;  // "result", "rename", "part", "folder"
    json::Value item;  // the page's id of the file; null for a folder
    std::string path;  // the file or folder concerned, where it stood after the batch
    std::string to;    // where it is now, when it moved (its old name; the trash is not told)
    std::string
        outcome;  // "restored", "trashed", "removed", "gone", "changed", "taken", "missing", "failed", "kept"
    std::string text;  // the outcome for people: "restored", "moved to the trash", ...
};

struct UndoReport {
    std::string id;        // the journal's
    std::string started;   // when its batch began
    bool already = false;  // undone before this call: nothing was done now
    std::vector<UndoStep> steps;
    int restored = 0;  // MP3s renamed back
    int trashed = 0;   // results moved to the trash
    int left = 0;      // files that could not be taken back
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
    int files = 0;        // files the batch renamed or wrote
    bool ended = false;   // false: cut short (a crash) or still running
    bool undone = false;
};

json::Value to_value(const JournalInfo& info);

// The journals kept in `folder`, newest first.
std::vector<JournalInfo> list_journals(const std::string& folder = journal_folder());

// Takes back the batch of journal `id` (the newest kept when empty), as above.
UndoReport undo_batch(const std::string& id, Trash& trash, const std::string& folder = journal_folder());

}  // namespace velmora
