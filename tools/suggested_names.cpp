/*
 * Pairs listed files with suggested names by position, then hands them on as JSON or as edits to
 * batch items. suggested_entries makes one row per listed entry and asks for all suggestions in a
 * single call. accept_suggestions builds on it and matches the results back to its items by path.
 */
#include "suggested_names.h"

#include <filesystem>
#include <map>

#include "base/paths.h"
#include "host/listing/listing.h"
#include "host/media_engine.h"

namespace velmora::cli {

std::vector<SuggestedEntry> suggested_entries(const std::vector<std::string>& paths, size_t readers,
                                              const naming::SuggestOptions& options) {
    std::vector<SuggestedEntry> out;
    std::vector<naming::SuggestionRow> rows;
    for (FileEntry& entry : inspect(paths, real_media_engine(), readers)) {
        // The row copies what it needs from the entry, which is moved away two lines below.
        naming::SuggestionRow row{entry.name, paths::dir_name(entry.path), entry.tags, entry.parts};
        rows.push_back(row);
        out.push_back({std::move(entry), std::move(row), std::nullopt});
    }
    std::vector<std::optional<naming::Suggestion>> suggestions = naming::suggest(rows, options);
    for (size_t i = 0; i < out.size(); ++i) out[i].suggestion = std::move(suggestions[i]);
    return out;
}

json::Value to_value(const std::optional<naming::Suggestion>& suggestion) {
    if (!suggestion) return nullptr;
    json::Value v = json::Value::object();
    v["parts"] = velmora::to_value(suggestion->parts);
    v["name"] = naming::format_name(suggestion->parts);
    json::Value reasons = json::Value::array();
    for (const naming::Reason& r : suggestion->reasons) {
        json::Value reason = json::Value::object();
        reason["code"] = r.code;
        reason["text"] = r.text;
        reasons.push_back(std::move(reason));
    }
    v["reasons"] = std::move(reasons);
    return v;
}

void accept_suggestions(std::vector<BatchItem>& items, size_t readers,
                        const naming::SuggestOptions& options) {
    std::vector<std::string> paths;
    for (const BatchItem& item : items) {
        std::error_code ec;
        // The error_code form gives false instead of throwing when the path cannot be examined.
        // Folders are left out too, so the listing does not walk them.
        if (std::filesystem::is_regular_file(item.path, ec)) paths.push_back(item.path);
    }
    std::map<std::string, naming::Suggestion> by_path;
    for (SuggestedEntry& e : suggested_entries(paths, readers, options)) {
        // emplace keeps the first suggestion if a path comes up twice.
        if (e.suggestion) by_path.emplace(e.entry.path, std::move(*e.suggestion));
    }
    for (BatchItem& item : items) {
        auto found = by_path.find(item.path);
        // One name field of its own is enough to leave an item wholly alone: with only an artist
        // given, the suggested title is not taken either.
        if (found == by_path.end() || !item.artist.empty() || !item.title.empty() || item.labels) continue;
        item.artist = found->second.parts.artist;
        item.title = found->second.parts.title;
        item.labels = found->second.parts.tags;
    }
}

}  // namespace velmora::cli
