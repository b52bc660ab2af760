// Taking back the new tags of an MP3 (a "retag" step of the journal, see media/retag.h): the file with
// the new tags goes to the trash and the original, found in the trash by its identity, comes back to its
// name. Judged by what stands on the disk, so that a batch killed between the steps (the part file still
// unnamed, or the original in the trash and nothing at its name yet) is taken back as well:
//   - the original still at its name: nothing was changed (a part file left beside it goes to the trash);
//   - anything else at its name than the file made: "changed since: left alone";
//   - the original no longer in the trash: the new file stays, "the original is not in the trash: left
//     alone";
//   - the trash refusing the new file, or the name taken before the original is back: left, with why.
// Part of undo_batch (undo.h); the same threads and failures.
#pragma once

#include <string>

#include "host/undo/journal.h"
#include "host/undo/trash.h"
#include "host/undo/undo_outcome.h"

namespace velmora {

// What became of one retag step: a row for the report (outcome and text as UndoStep's; empty: none, as
// nothing of it was changed), and whether it is done with (false: a later undo tries it again).
struct RetagUndone {
    bool done = false;
    std::optional<UndoOutcome> outcome;
    std::string text;
};

// Whether `s` has the shape of a retag a batch makes: an MP3 with absolute paths, its part file and where
// it ended up beside it.
bool retag_from_batch(const JournalStep& s);

// Takes back the retag `s` as above.
RetagUndone undo_retag(const JournalStep& s, Trash& trash);

}  // namespace velmora
