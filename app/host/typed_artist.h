// The artist the user typed in the page for a file whose name and tags gave none. The page is not trusted
// with file names: the text is cleaned by the naming rules again, and it only fills a gap the rules left.
// Pure; any thread.
#pragma once

#include <string_view>

#include "naming/namer.h"

namespace velmora {

// `parts` with `typed` (cleaned) as the artist when the parts have none and the cleaned text is not empty;
// otherwise `parts` unchanged.
namer::NameParts with_typed_artist(namer::NameParts parts, std::string_view typed);

}  // namespace velmora
