// velmora-cli's suggested names: files listed as the window lists them (folders walked, each audio file
// probed for its tags), and the suggestions for the whole listing at once (naming/suggestions.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/records.h"
#include "naming/suggestions.h"

namespace velmora::cli {

struct SuggestedEntry {
    FileEntry entry;
    naming::SuggestionRow row;  // what the suggestions read: base name, folder, tags, the rules' parts
    std::optional<naming::Suggestion> suggestion;
};

// Lists `paths` (as velmora-cli list does, `readers` files at once) and suggests names over all of them;
// failures are the listing's.
std::vector<SuggestedEntry> suggested_entries(const std::vector<std::string>& paths, size_t readers,
                                              const naming::SuggestOptions& options);

// {"parts": ..., "name": ..., "reasons": [{"code": ..., "text": ...}, ...]}, or null.
json::Value to_value(const std::optional<naming::Suggestion>& suggestion);

// Each item that carries no name of its own (artist, title or labels, as --jsonl may give) named as its
// suggestion says, through the same edits a page sends. The items' files are listed together first (one
// listing: a file's folder and its other files are its evidence); an item whose file is not there keeps
// the rules' name and meets its failure in the batch.
void accept_suggestions(std::vector<BatchItem>& items, size_t readers, const naming::SuggestOptions& options);

}  // namespace velmora::cli
