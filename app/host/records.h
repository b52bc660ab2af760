// The records that cross between the host and the page, and their JSON values (keys in this fixed order;
// json::dump writes them in the page's format).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "media/placement.h"
#include "naming/rules.h"
#include "naming/tags.h"
#include "text/json.h"

namespace velmora {

struct FileEntry {
    std::string name;  // base name
    std::string path;  // as the listing built it
    std::uintmax_t size = 0;
    naming::NameParts parts;
    std::optional<double>
        duration;  // seconds, from the probe; none when the file was not probed or gave none
    // What the file was when listed (device, number, size, modification time), so that the page knows
    // the same file when it comes again, under any path; none when it could not be read.
    std::optional<files::FileId> id = std::nullopt;
    Tags tags = {};  // the tags a suggested name reads (SUGGESTION_TAGS), as the probe read them
};

// The container tags the suggested names read (naming/suggestions.h), the only ones a FileEntry carries.
inline constexpr std::string_view SUGGESTION_TAGS[] = {"artist", "album_artist", "title"};

struct EngineStatus {
    bool ok = false;
    std::string path;   // when ok
    std::string error;  // the EngineMissing message, when not ok
};

struct BatchItem {
    json::Value id;    // echoed to the page; a whole number (anything else fails the item)
    std::string path;  // empty when the page sent none
    // The user's name for the result (see name_edits.h), each in place of what the naming rules give;
    // empty (or no labels) when the page sent none. Not trusted: the batch cleans each again.
    std::string artist = {};
    std::string title = {};
    std::optional<std::vector<std::string>> labels = {};  // given: the labels, none at all included
    // The artist of a file whose name and tags give none (velmora-cli batch --artist); the file's own wins.
    std::string fallback_artist = {};
    // A result made earlier from this source, whose place the item's result takes (a watched bounce
    // written again, patched or renamed): it goes to the trash (or, with `same_audio`, is renamed and
    // nothing is converted) while it is still the file `id`; otherwise it is left alone. Never the page's.
    struct Earlier {
        std::string path;
        files::FileId id;
        bool same_audio = false;  // the source is as it was read for it: only its name may have changed
    };
    std::optional<Earlier> replaces = {};
};

struct BatchSummary {
    int count = 0;  // items given to start, whatever happened to them
    int converted = 0;
    int renamed = 0;
    int failed = 0;
    media::OutputMode mode = media::OutputMode::next;  // where the converted files went
    // With OutputMode::into: the chosen folder's name (its path when it has none).
    std::string folder_name = {};
};

// One BatchItem from the page's JSON object: its "id", "path", "artist", "title" and "labels" (a list of
// texts); a key missing or of another type counts as not given, other keys are ignored.
BatchItem batch_item(const json::Value& object);

json::Value to_value(const naming::NameParts& parts);
json::Value to_value(const FileEntry& entry);
json::Value to_value(const std::vector<FileEntry>& entries);
json::Value to_value(const EngineStatus& status);
// {"count", "converted", "renamed", "failed", "mode" (mode_name), "folderName", "where"}; "where" is the
// older words for the mode ("the MP3 folder", the folder's name, "the original folders"), kept in the JSON.
json::Value to_value(const BatchSummary& summary);

}  // namespace velmora
