// The artist and title in an MP3's ID3 tags, rewritten without touching anything else: the ID3v2 tag at the
// start keeps its version and every other frame byte for byte (pictures, comments, private frames), and an
// ID3v1 tag at the end, when there is one, gets the same artist and title as far as it can hold them.
//
// Pure functions of the tags' bytes; any thread. Failures: TagNotRewritten.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmora::media {

// The bytes of an ID3v1 tag, at the very end of a file.
inline constexpr size_t ID3V1_SIZE = 128;
// The header of an ID3v2 tag (and its footer), and of each of its frames.
inline constexpr size_t ID3V2_HEADER = 10;

// A tag of a kind this does not rewrite (ID3v2.2, a whole v2.4 tag unsynchronised, damaged frame sizes):
// the file is to be left as it is. The message says why, for people.
class TagNotRewritten : public Error {
  public:
    using Error::Error;
};

// What goes into the tags, as UTF-8; none: that tag is left as it is.
struct NameTags {
    std::optional<std::string> artist;
    std::optional<std::string> title;
    bool operator==(const NameTags&) const = default;
};

// The size of the ID3v2 tag that begins with `head` (its first ID3V2_HEADER bytes), header and footer
// included; 0 when `head` begins no ID3v2 tag.
size_t id3v2_size(std::string_view head);

// Whether `tail` (the last ID3V1_SIZE bytes of a file) is an ID3v1 tag.
bool is_id3v1(std::string_view tail);

// The tags the file should carry.
struct Id3Tags {
    std::string v2;  // the whole ID3v2 tag
    std::string v1;  // the ID3v1 tag; empty when the file had none
};

// The tags of a file whose ID3v2 tag is `v2` (empty: none; a new ID3v2.3 tag is made) and whose ID3v1 tag
// is `v1` (empty: none, and none is added), with `tags` written into them; nullopt when they say so
// already. Text goes into ID3v2.3 as Latin-1 where it can, else as UTF-16; into ID3v2.4 as UTF-8; into
// ID3v1 as Latin-1 ("?" for what Latin-1 lacks), cut to its 30 bytes. TagNotRewritten for a tag this does
// not rewrite.
std::optional<Id3Tags> with_name_tags(std::string_view v2, std::string_view v1, const NameTags& tags);

// The artist and title that the ID3v2 tag `v2` carries (TPE1, TIT2), as UTF-8; none where it has none.
NameTags name_tags_of(std::string_view v2);

}  // namespace velmora::media
