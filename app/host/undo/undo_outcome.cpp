/*
 * Turns undo outcomes into journal words and back through one table, and sorts them by their order
 * in the enum.
 */
#include "host/undo/undo_outcome.h"

#include <iterator>

namespace velmora {
namespace {

// Indexed by enumerator value, so the order must match UndoOutcome's: "changed" is entry 5.
constexpr std::string_view OUTCOME_NAMES[] = {"restored", "trashed", "removed", "gone", "kept",   "changed",
                                              "taken",    "missing", "failed",  "held", "foreign"};

}  // namespace

std::string_view outcome_name(UndoOutcome outcome) {
    return OUTCOME_NAMES[static_cast<size_t>(outcome)];
}

std::optional<UndoOutcome> parse_outcome(std::string_view name) {
    for (size_t i = 0; i < std::size(OUTCOME_NAMES); ++i) {
        if (OUTCOME_NAMES[i] == name) return static_cast<UndoOutcome>(i);
    }
    return std::nullopt;
}

// Relies on declaration order: kept (4) is done with, changed (5) and later are left.
bool left_for_later(UndoOutcome outcome) {
    return outcome >= UndoOutcome::changed;
}

}  // namespace velmora
