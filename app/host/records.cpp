#include "host/records.h"

namespace velmora {

json::Value to_value(const namer::NameParts& parts) {
    json::Value v = json::Value::object();
    v["ext"] = parts.ext;
    v["artist"] = parts.artist;
    v["title"] = parts.title;
    v["artistMissing"] = parts.artist_missing;
    v["titleMissing"] = parts.title_missing;
    v["tags"] = parts.tags;
    return v;
}

json::Value to_value(const FileEntry& entry) {
    json::Value v = json::Value::object();
    v["name"] = entry.name;
    v["path"] = entry.path;
    v["size"] = entry.size;
    v["parts"] = to_value(entry.parts);
    v["duration"] = entry.duration ? json::Value(*entry.duration) : json::Value();
    return v;
}

json::Value to_value(const std::vector<FileEntry>& entries) {
    json::Value v = json::Value::array();
    for (const FileEntry& e : entries) v.push_back(to_value(e));
    return v;
}

json::Value to_value(const EngineStatus& status) {
    json::Value v = json::Value::object();
    v["ok"] = status.ok;
    if (status.ok) {
        v["path"] = status.path;
    } else {
        v["error"] = status.error;
    }
    return v;
}

json::Value to_value(const BatchSummary& summary) {
    json::Value v = json::Value::object();
    v["count"] = summary.count;
    v["converted"] = summary.converted;
    v["renamed"] = summary.renamed;
    v["failed"] = summary.failed;
    v["where"] = summary.where;
    return v;
}

}  // namespace velmora
