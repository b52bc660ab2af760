// The user's own name for a result: the artist, title and revision labels typed in the page's row (or given
// to velmora-cli batch) in place of what the naming rules found. The page is not trusted with file names:
// each value is cleaned here as the rules clean a value read from a name, and leading dots go too (a
// result never becomes a hidden file by an edit); the name is then built with the rules' own formatting
// and shortened to the folder's limits like any other. A value that is empty after cleaning means "as the
// rules say".
//
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "host/records.h"
#include "naming/rules.h"

namespace velmora {

// One edited value, cleaned as above.
std::string clean_edit(std::string_view text);

// `parts` (the rules' reading of the file) with the item's edits: its artist, title and labels where it
// gives them, then its fallback artist where the file still has none.
naming::NameParts with_edits(naming::NameParts parts, const BatchItem& item);

}  // namespace velmora
