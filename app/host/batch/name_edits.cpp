/*
 * Puts the values typed for one item over the artist, title and tags that the naming rules read
 * from its file, each value cleaned first and passed over when nothing is left of it.
 */
#include "host/batch/name_edits.h"

namespace velmora {

std::string clean_edit(std::string_view text) {
    std::string cleaned = naming::clean(text);
    // What follows the dots is cleaned again (". - Song" must not leave "- Song"), which may bare more dots.
    while (cleaned.starts_with('.')) {
        size_t dots = cleaned.find_first_not_of('.');
        if (dots == std::string::npos) return {};
        cleaned = naming::clean(std::string_view(cleaned).substr(dots));
    }
    return cleaned;
}

naming::NameParts with_edits(naming::NameParts parts, const BatchItem& item) {
    if (std::string artist = clean_edit(item.artist); !artist.empty()) {
        parts.artist = std::move(artist);
        parts.artist_missing = false;
    }
    if (std::string title = clean_edit(item.title); !title.empty()) {
        parts.title = std::move(title);
        parts.title_missing = false;
    }
    // A given list replaces the tags as a whole: one that is empty, or cleans to nothing, leaves
    // no tags, while no list keeps those found.
    if (item.labels) {
        parts.tags.clear();
        for (const std::string& label : *item.labels) {
            if (std::string cleaned = clean_edit(label); !cleaned.empty())
                parts.tags.push_back(std::move(cleaned));
        }
    }
    // Comes after the typed artist, which clears the flag and so wins over the fallback.
    if (parts.artist_missing) {
        if (std::string artist = clean_edit(item.fallback_artist); !artist.empty()) {
            parts.artist = std::move(artist);
            parts.artist_missing = false;
        }
    }
    return parts;
}

}  // namespace velmora
