// The records that cross between the host and the page, and their JSON values (keys in this fixed order;
// json::dump writes them in the page's format).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "naming/namer.h"
#include "text/json.h"

namespace velmora {

struct FileEntry {
    std::string name;  // base name
    std::string path;  // as the listing built it
    std::uintmax_t size = 0;
    namer::NameParts parts;
    std::optional<double>
        duration;  // seconds, from the probe; none when the file was not probed or gave none
};

struct EngineStatus {
    bool ok = false;
    std::string path;   // when ok
    std::string error;  // the EngineMissing message, when not ok
};

struct BatchItem {
    json::Value id;    // echoed to the page; a whole number (anything else fails the item)
    std::string path;  // empty when the page sent none
    // What the user typed for a file whose name and tags gave no artist; empty when the page sent none.
    // Not trusted: the batch cleans it again and uses it only where the file still has no artist.
    std::string artist = {};
};

struct BatchSummary {
    int count = 0;  // items given to start, whatever happened to them
    int converted = 0;
    int renamed = 0;
    int failed = 0;
    std::string where;  // "the MP3 folder" or "the original folders"
};

json::Value to_value(const namer::NameParts& parts);
json::Value to_value(const FileEntry& entry);
json::Value to_value(const std::vector<FileEntry>& entries);
json::Value to_value(const EngineStatus& status);
json::Value to_value(const BatchSummary& summary);

}  // namespace velmora
