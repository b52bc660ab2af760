// Output names fitted to a folder's limit on the length of a file name: the name a result gets when its
// whole name would be too long, and the room every name keeps for placement's number.
//
// Text is UTF-8, as in rules.h. Pure; never fails; any thread.
#pragma once

#include <cstddef>
#include <string>

#include "naming/rules.h"

namespace velmora::naming {

// The longest file name, in bytes, of the common file systems; a name for a folder not at hand assumes it.
inline constexpr size_t NAME_MAX_BYTES = 255;
// Room that every name keeps below its folder's limit for the number placement may add (" (12345)").
inline constexpr size_t NUMBER_ROOM = 8;

// A revision block (brackets included) up to this long is never cut: a few labels of any script fit.
inline constexpr size_t REVISION_BLOCK_BYTES = 64;

// format_name(), short enough that with ".mp3" and a number it stays within a folder whose names hold at
// most `max_bytes` bytes. A longer name loses, each only as far as it must: what its revision block holds
// beyond REVISION_BLOCK_BYTES (the end of its longest label, every label keeping a character), then the
// end of its artist (the artist and its dash altogether when need be), then the end of its title (down to
// one character); cut between characters with the white space at the cut dropped. A name that is too long
// with the rest gone stays too long.
std::string fit_name(NameParts parts, size_t max_bytes = NAME_MAX_BYTES);

}  // namespace velmora::naming
