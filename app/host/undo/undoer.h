// Takes back the steps of one journal, one at a time, as undo.h tells: each file's outcome joins the
// report's rows and counts. One undo at a time; blocks on the file system (a part file still written is
// waited for, at most the options' held_wait). Failures: only OsError for what the undo cannot go on
// without; what becomes of each file is in the report.
#pragma once

#include <memory>

#include "host/undo/journal_lines.h"
#include "host/undo/trash.h"
#include "host/undo/undo.h"

namespace velmora {

class Undoer {
  public:
    // `trash`, `report`, `options` and `c` outlive the Undoer.
    Undoer(Trash& trash, UndoReport& report, const UndoOptions& options, const JournalContents& c);
    ~Undoer();
    Undoer(const Undoer&) = delete;
    Undoer& operator=(const Undoer&) = delete;

    // Takes back `s`; true when it is done with, so that a later undo need not look at it again.
    bool take_back(const JournalStep& s);

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmora
