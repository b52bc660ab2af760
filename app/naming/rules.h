// The naming rules: a file's base name (and, second, its container tags) becomes artist, title and
// revision labels, and those become the one output name, Artist—Title (demo1—mix2—master3).
//
// Text is UTF-8 at this interface; names that are not valid UTF-8 are carried through byte for byte (see
// text.h). Every function is pure, never fails, and may be called from any thread.
#pragma once

#include <array>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "naming/tags.h"

namespace velmora::naming {

inline constexpr std::u32string_view DEMO_WORDS[] = {U"demo", U"демо"};
inline constexpr std::u32string_view MIX_WORDS[] = {U"mix", U"mx", U"микс"};
inline constexpr std::u32string_view MASTER_WORDS[] = {U"master", U"mstr", U"мастер"};

struct RevisionKind {
    std::string_view label;                      // canonical label written in the output name
    std::span<const std::u32string_view> words;  // small letters, matched by the case rule
};

// Searched, and written, in this order.
inline constexpr std::array<RevisionKind, 3> KINDS = {
    RevisionKind{"demo", DEMO_WORDS}, RevisionKind{"mix", MIX_WORDS}, RevisionKind{"master", MASTER_WORDS}};

inline constexpr std::string_view UNTITLED_TRACK = "Untitled track";

struct ParsedName {
    std::string ext;                // lower case, no dot, possibly empty
    std::string artist;             // possibly empty
    std::string title;              // possibly empty
    std::vector<std::string> tags;  // revision labels ("mix04"), at most one per kind, in KINDS order
    bool operator==(const ParsedName&) const = default;
};

struct NameParts {
    std::string ext;
    std::string artist;             // possibly empty
    std::string title;              // never empty: UNTITLED_TRACK when nothing gave one
    bool artist_missing = false;    // artist is empty
    bool title_missing = false;     // title holds the placeholder
    std::vector<std::string> tags;  // revision labels from the file name, in KINDS order
    bool operator==(const NameParts&) const = default;
};

// (stem, extension) of a base name.
std::pair<std::string, std::string> split_ext(std::string_view name);

// Made safe for a file name (path and shell-hostile characters and controls become "-"), white space
// runs merged, white space, dashes, "," and "_" trimmed from both ends.
std::string clean(std::string_view text);

// The white space between a closing and a following opening bracket removed: "(a) (b)" -> "(a)(b)".
std::string glue_brackets(std::string_view text);

// Splits a base name into extension, artist, title and revision labels. Looks at the text only.
ParsedName parse(std::string_view name);

// The cleaned value of the first of `keys` whose value is not blank, or empty text. Tag names are
// compared in lower case; of two names that lower-case alike, the later one counts.
std::string _tag(const Tags& tags, std::initializer_list<std::string_view> keys);

// The file name first, the tags second, then nothing (an absent tag map is an empty one).
NameParts resolve(std::string_view file, const Tags& file_tags = {});

// The output name, without extension. Never empty.
std::string format_name(const NameParts& parts);

// The title with the revision labels after it, as the output name writes them: "Title (demo1—mix2)"; the
// title alone when there are none. For a title tag that tells each revision apart.
std::string title_with_revision(const NameParts& parts);

}  // namespace velmora::naming
