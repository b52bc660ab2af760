// The first pass of the suggested names: what one row's name says once its notes are set apart (revision
// words without a number, numbers that are dates or formats, technical notes, a track number), with the
// title tag weighed against it and a reason noted for every field it changes. The rows' evidence from one
// another (folder, song, spellings) comes after, in suggestions.cpp.
//
// Pure; never fails; any thread.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "naming/suggestions.h"

namespace velmora::naming::suggesting {

constexpr unsigned TITLE = 1, ARTIST = 2, LABELS = 4;  // the fields a reason speaks for

struct Noted {
    Reason reason;
    unsigned fields;
};

// What one row's name says once its notes are set apart (the first pass).
struct Reading {
    bool usable = false;  // false: no suggestion for the row
    std::string title, artist;
    std::vector<std::string> labels;        // the revisions kept, KINDS order
    std::array<std::string, 3> unnumbered;  // per kind: the words standing for a revision with no number
    std::array<std::string, 3> bogus;       // per kind: the reason's text for a number that was a date
    bool title_from_tag = false;
    std::string tag_artist;
    std::vector<Noted> noted;
};

// The reading of `row`'s name (not usable when nothing is left to call the song).
Reading read_name(const SuggestionRow& row, const SuggestOptions& options);

}  // namespace velmora::naming::suggesting
