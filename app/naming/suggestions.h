// Suggested names: for the rows of one listing, the name a careful person would give each file, judged
// from the evidence a person would use (the file's own tags, the other files of its folder and their tags,
// the folder's name, the other revisions of the same song). Only a proposal: the rules' NameParts stay the
// row's name until the user accepts. A row gets a suggestion only when the suggestion differs from what
// the rules give and every changed field has a reason (as words the page can show).
//
// Pure; never fails; may be called from any thread. suggest() groups the rows by folder and by song once:
// its cost grows with the number of rows (hash maps, no pair of rows compared).
//
// What each source of evidence needs before it is used ("unambiguous"):
// - Folder artist (rows without an artist): of the folder's rows that have an artist (from their name or
//   tags), at least ARTIST_SHARE agree (compared by their letters and digits, in lower case) and at least
//   MIN_ARTIST_FILES files, or MIN_ARTIST_FILES_NAMED when the folder's name holds the artist's words. The
//   folder's name alone is never enough ("Nightjar LP" might be a record, a person, or a title). A folder
//   whose rows name no artist at all takes its nearest listed parent folder's artist; one whose rows
//   disagree takes none.
// - The title tag, where the name's title looks like a code (underscores, run-together words, technical
//   notes: bit depth "24bit", sample rate "44k", format "24-96", version "v2", dates "2026-03-01", and the
//   words of TECH_WORDS at the end of the name; a track number before it, "01 Paper Moon") and the tag
//   does not; or where the tag writes the name's
//   own title with other spaces or capitals ("paper moon" -> "Paper Moon").
// - Spelling from the folder: the title is written by another row (its title or title tag) of the same
//   folder with the same letters and digits but more spaces ("GlassHarbour" -> "Glass Harbour"), or, with
//   as many spaces, with capitals where this one has none; exactly one such spelling is best.
// - The artist of the same song: the folder's other files of the song (same title letters) that name an
//   artist all name the same one. Before the folder's artist, after the file's own artist tag.
// - An artist at the start of a title: the name gives no artist and its title begins with the words of the
//   file's artist tag or its folder's artist, with more after them.
// - A revision word without a number (demo, mix, master and the rules' other words; "final master" too):
//   that label with the number after the highest of the same song (same title letters) in the listing, or
//   1. Not after a word of MIX_STYLE_WORDS ("Club Mix" names a version); two rows of one song lacking the
//   same kind's number are ambiguous and get no suggestion.
// - A date or a format taken for a revision number ("Mix 04-03-26", "demo 2009", "master 24-96"): the
//   label without it, numbered as above.
// A suggestion replaces an artist but never takes one away (the row's edits, through which it is accepted,
// have no way to say "no artist"): a name whose "artist" is its title needs another artist to be suggested.
// Technical notes are dropped from a title taken from the name; dates too, unless keep_dates (off by
// default: a date says when a file was bounced, which the revision number says better). A date that is the
// only title a name has is kept whatever the option.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "naming/rules.h"
#include "naming/tags.h"

namespace velmora::naming {

inline constexpr double ARTIST_SHARE = 0.75;
inline constexpr size_t MIN_ARTIST_FILES = 2;
inline constexpr size_t MIN_ARTIST_FILES_NAMED = 1;
// Oldest and newest year read as a year rather than as a revision number ("demo 2009").
inline constexpr int FIRST_YEAR = 1950;
inline constexpr int LAST_YEAR = 2099;

// Words that are technical notes when they end a name (or stand anywhere in an underscored one).
inline constexpr std::string_view TECH_WORDS[] = {"final",  "loud",    "wip",    "bounce",  "export",
                                                  "render", "limited", "dither", "dithered"};
// A revision word after one of these names a version of the song ("Club Mix"), not a revision.
inline constexpr std::string_view MIX_STYLE_WORDS[] = {"club",     "radio", "dub",          "extended",
                                                       "original", "vocal", "instrumental", "acapella",
                                                       "edit",     "remix", "live"};

struct SuggestionRow {
    std::string name;    // base name
    std::string folder;  // the folder that holds it, as the listing wrote it ("/music/Nightjar LP")
    Tags tags;           // the container tags the probe read
    NameParts parts;     // what the rules give: resolve(name, tags)
};

// Why a suggestion says what it says. `code` is one of: titleTag, artistTag, folderArtist, folderName,
// artistInName, spelling, technical, nameArtistIsTitle, revision, revisionDate; `text` is the same in
// words ("the title tag", "12 files of this folder by Nightjar").
struct Reason {
    std::string code;
    std::string text;
    bool operator==(const Reason&) const = default;
};

struct Suggestion {
    NameParts parts;              // the suggested name; differs from the row's own
    std::vector<Reason> reasons;  // never empty; title's first, then the artist's, then the revisions'
    bool operator==(const Suggestion&) const = default;
};

struct SuggestOptions {
    bool keep_dates = false;  // dates stay in titles taken from the name
};

// One entry per row, in order: the suggestion, or none.
std::vector<std::optional<Suggestion>> suggest(const std::vector<SuggestionRow>& rows,
                                               const SuggestOptions& options = {});

}  // namespace velmora::naming
