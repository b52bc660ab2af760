/*
 * Fills an artist gap once: setting the name also clears the missing mark, so a second call
 * changes nothing.
 */
#include "host/typed_artist.h"

#include <string>

namespace velmora {

namer::NameParts with_typed_artist(namer::NameParts parts, std::string_view typed) {
    if (!parts.artist_missing || typed.empty()) return parts;
    std::string artist = namer::clean(typed);
    if (artist.empty()) return parts;
    parts.artist = std::move(artist);
    parts.artist_missing = false;
    return parts;
}

}  // namespace velmora
