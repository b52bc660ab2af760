// What of a source's own an MP3 keeps when the user asks for it: the tags that place a track in its release
// (album, album artist, track and disc numbers, date, genre, composer, comment, BPM, key, ISRC) and its
// cover: the source's own picture, else a cover file beside it. Artist and title are never taken from
// here: they come from the naming rules.
//
// Pure, but for the look for a cover file in the source's folder. Any thread; nothing fails.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "media/convert.h"
#include "media/probe.h"
#include "naming/tags.h"

namespace velmora::media {

// The source's tags (names lower-cased, as the probe reads them) that an MP3 keeps, in this order and
// named as the engine's ID3v2.3 writer takes them: album (TALB), album_artist (TPE2), track (TRCK, "3/12"
// where the total is a tag of its own), disc (TPOS, likewise), date (TYER and TDAT: "2024" or
// "2024-05-01" where the value begins so), genre (TCON), composer (TCOM), comment (COMM, see
// id3_comment.h), TBPM (a whole number where the value is a number), TKEY, TSRC. Of the names one tag may
// have in the formats read (Vorbis comments, ID3, MP4, RIFF INFO) the first one given counts; blank values
// are left out.
Tags kept_tags(const Tags& source);

// The names of a cover file beside a source, in the order looked for; any letter case matches.
inline constexpr std::array<std::string_view, 9> COVER_NAMES = {"cover.jpg",  "cover.jpeg",  "cover.png",
                                                                "folder.jpg", "folder.jpeg", "folder.png",
                                                                "front.jpg",  "front.jpeg",  "front.png"};

// The first cover file in `folder`: a regular file (links followed) named as one of COVER_NAMES, in any
// letter case, whose bytes begin as a JPEG's or a PNG's do. None when there is none, also when the folder
// cannot be read.
std::optional<CoverArt> cover_file(const std::string& folder);

// The cover of the MP3 made from `src`: its own first picture as `probe` found it (JPEG and PNG as they
// are, any other written as PNG), else cover_file() of its folder.
std::optional<CoverArt> cover_of(const std::string& src, const ProbeResult& probe);

// `options` keeping the source's chapters, kept_tags() and cover_of().
void keep_source_tags(ConvertOptions& options, const std::string& src, const ProbeResult& probe);

}  // namespace velmora::media
