// Files dropped on the window, from the drag's text/uri-list to the drop event the host reads.
#pragma once

#include <string>
#include <vector>

#include "text/json.h"

namespace velmora {

struct DroppedFile {
    std::string name;  // base name
    std::string path;  // full path, the file system's own bytes (not necessarily UTF-8)
};

// The local files among `uris` (file: URIs, percent-escapes decoded to raw bytes), in order; other URIs
// are skipped. A trailing slash (a folder) is dropped, except for the root itself.
std::vector<DroppedFile> dropped_files(const std::vector<std::string>& uris);

// {"dataTransfer": {"files": [{"name": ..., "path": ...}, ...]}}
json::Value drop_event(const std::vector<DroppedFile>& files);

}  // namespace velmora
