/*
 * Translates records between the page's JSON and the host's structs. Reading is lenient:
 * batch_item() takes the fields whose types fit and leaves the rest at their defaults. Writing
 * builds each object key by key, with the to_value() overloads nesting: a list calls the one for
 * an entry, which calls the one for its name parts.
 */
#include "host/records.h"

namespace velmora {

BatchItem batch_item(const json::Value& f) {
    BatchItem item;
    // Still gives an item, with a null id and empty texts, so the batch has as many items as the
    // page sent.
    if (!f.is_object()) return item;
    // Leaves `out` untouched when the key is missing or holds no string.
    auto text = [&](const char* key, std::string& out) {
        if (auto v = f.find(key); v != f.end() && v->is_string()) out = v->get<std::string>();
    };
    if (auto id = f.find("id"); id != f.end()) item.id = *id;
    text("path", item.path);
    text("artist", item.artist);
    text("title", item.title);
    if (auto labels = f.find("labels"); labels != f.end() && labels->is_array()) {
        // Made before the loop so that an empty list counts as given: [] means no labels, a
        // missing key means no choice. Entries that are no strings are dropped, so ["Live", 3]
        // gives one label.
        item.labels.emplace();
        for (const json::Value& label : *labels) {
            if (label.is_string()) item.labels->push_back(label.get<std::string>());
        }
    }
    return item;
}

json::Value to_value(const naming::NameParts& parts) {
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
    // The key is present even without a duration, then as null.
    v["duration"] = entry.duration ? json::Value(*entry.duration) : json::Value();
    // One text: the page only compares it, and numbers past 2^53 would not survive its JSON.
    v["identity"] =
        entry.id ? json::Value(std::to_string(entry.id->dev) + ":" + std::to_string(entry.id->ino) + ":" +
                               std::to_string(entry.id->size) + ":" + std::to_string(entry.id->mtime_ns))
                 : json::Value();
    // Here the key is left out when there are no tags; otherwise each tag is a two-element array
    // of name and value.
    if (!entry.tags.empty()) {
        json::Value tags = json::Value::array();
        for (const auto& [name, value] : entry.tags) tags.push_back(json::Value::array({name, value}));
        v["tags"] = std::move(tags);
    }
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
    // The page gets either "path" or "error", never both.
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
    // Words the page once compared; it reads "mode" and "folderName" now.
    switch (summary.mode) {
        case media::OutputMode::folder:
            v["where"] = "the MP3 folder";
            break;
        case media::OutputMode::into:
            // The only case whose text comes from the summary: a folder named "Exports" gives
            // "Exports".
            v["where"] = summary.folder_name;
            break;
        case media::OutputMode::next:
            v["where"] = "the original folders";
            break;
    }
    v["mode"] = media::mode_name(summary.mode);
    v["folderName"] = summary.folder_name;
    return v;
}

}  // namespace velmora
