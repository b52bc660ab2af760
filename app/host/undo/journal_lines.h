// A journal's lines read back (the lines as journal.h tells them): the steps, what the undos did, whether
// it may have changed anything; and the members and times its lines share with the writer.
//
// Pure functions of a text, but for read_journal_file. Failures: Error (read_journal_file only).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "host/undo/undo_outcome.h"
#include "text/json.h"

namespace velmora {

// The kinds of step this program writes; other: a kind another program wrote, which this one never takes
// back (its name stays in JournalStep::step).
enum class StepKind { folder, part, result, rename, trash, retag, other };
// The kind's name in a journal line ("folder", ...); empty for other.
std::string_view step_name(StepKind kind);
// The kind named `name`: other for any name this program does not write.
StepKind step_kind(std::string_view name);

// Whether a step of this kind was carried out is told by its "made" line; any other kind (another
// program's) counts as a change by itself.
bool told_by_made(StepKind kind);

// One step as read back.
struct JournalStep {
    uint64_t n = 0;
    std::string step;                 // its kind as the line names it (another program's kinds too)
    StepKind kind = StepKind::other;  // the same, read once
    json::Value item;                 // the page's id; null for a folder
    std::string path;                 // the folder, the part file, the result, or the MP3's new name
    std::string from;                 // an MP3's old name
    std::string source;               // what a result or part file was converted from
    std::optional<files::FileId> id;
    std::string part;                      // a retag's new file before it had its name
    std::optional<files::FileId> part_id;  // ... as made
    bool made = false;
    std::optional<files::FileId> made_id;  // a folder's, as made
    std::string made_path;                 // where a file ended up, when elsewhere than `path`
    bool undid = false;                    // taken back by an undo already
};

// What one undo did to one step ("undid" and "left" lines).
struct UndoLine {
    uint64_t n = 0;
    bool done = false;                   // taken back ("undid"); false: left as it is this time
    std::optional<UndoOutcome> outcome;  // none when the line names none this program knows
    std::string text;
};

struct JournalContents {
    json::Value head;  // the first line; null when the journal holds none
    std::vector<JournalStep> steps;
    bool ended = false;
    bool stopped = false;
    bool undo_begun = false;  // an undo began (it may have been cut short)
    json::Value undone;       // the last "undone" line; null when none
    int undos_ended = 0;      // "undone" lines: undos that ran to their end
    // The "undid" and "left" lines of the last undo that ran to its end, in order.
    std::vector<UndoLine> last_undo;
    // Whether the journal may have recorded a change: false only when it provably did not (no step at
    // all, or a batch that ended with none of its steps carried out).
    bool records_change() const;
    // "can be undone", "undone in part" (an undo left files, or was cut short) or "undone".
    std::string state() const;
};

// The lines of a journal's text; a line that is not JSON (torn by a crash) is skipped.
JournalContents read_journal(std::string_view text);
// The journal of `id` in `folder`, read whole: Error naming it when it cannot be read or holds no first
// line ("The undo record ID cannot be read: REASON"); an empty file reads as a journal without steps.
JournalContents read_journal_file(const std::string& folder, const std::string& id);

// A step's identity members ("dev", "ino", "size", "mtime"), and back (nullopt when missing).
void put_file_id(json::Value& line, const files::FileId& id);
std::optional<files::FileId> get_file_id(const json::Value& line);

// The local time as "2025-03-07T15:15:02+01:00".
std::string local_time_text();

}  // namespace velmora
