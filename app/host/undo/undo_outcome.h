// What an undo did to one step of a journal, as its report and the journal's "undid"/"left" lines name it.
#pragma once

#include <optional>
#include <string_view>

namespace velmora {

enum class UndoOutcome {
    // Done with: an MP3 renamed back, a result in the trash, a folder removed, nothing left to do, a
    // folder kept because it is not empty.
    restored,
    trashed,
    removed,
    gone,
    kept,
    // Left for a later undo: changed since, its name taken, not found, a failure, a part file still
    // written, not of a shape a batch makes.
    changed,
    taken,
    missing,
    failed,
    held,
    foreign,
};

// Its name: the enumerator's own ("restored", "foreign").
std::string_view outcome_name(UndoOutcome outcome);
// The outcome named exactly `name`; none for any other text.
std::optional<UndoOutcome> parse_outcome(std::string_view name);
// Whether it leaves the step for a later undo (and counts in the report's "left").
bool left_for_later(UndoOutcome outcome);

}  // namespace velmora
