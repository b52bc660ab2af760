// The shapes of the changes a batch makes (see undo.h), so that an undo acts on nothing else: an MP3
// renamed within its folder, a result or part file in the folder its batch's output choice gives its
// source, an MP3 folder the batch made, an MP3's tags rewritten. Pure functions of paths and the journal.
#pragma once

#include <string>
#include <vector>

#include "host/undo/journal_lines.h"

namespace velmora {

// Whether step `s` of the journal `c` is a change of a shape that its batch makes.
bool from_batch(const JournalStep& s, const JournalContents& c);
// Whether `path` is `folder` or inside it, both taken as text ("." and ".." too).
bool covers(const std::string& folder, const std::string& path);
// Every path of the journal's files and folders, as they stood after the batch and before it.
std::vector<std::string> paths_of(const JournalContents& c);

}  // namespace velmora
