// The discovery records, as one small JSON file in the user's cache folder.
#include "media/engine_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/files.h"
#include "base/oserror.h"
#include "base/paths.h"
#include "base/sync.h"
#include "base/user_folders.h"
#include "text/json.h"

namespace velmora::media {
namespace {

// Enough for every engine a user tries; the oldest records go first.
constexpr size_t MAX_RECORDS = 16;
// A larger file is no cache of ours.
constexpr size_t MAX_FILE = 1 << 20;

// One writer at a time in this process; other processes may still race, and the last rename wins.
Mutex file_mu;

json::Value to_json(const EngineRecord& r) {
    json::Value v = json::Value::object();
    v["path"] = r.path;
    v["device"] = r.identity.dev;
    v["inode"] = r.identity.ino;
    v["size"] = r.identity.size;
    v["mtimeNs"] = r.identity.mtime_ns;
    v["ctimeNs"] = r.identity.ctime_ns.value_or(0);
    v["libmp3lame"] = true;
    v["build"] = r.build;
    return v;
}

template <class T>
bool take(const json::Value& v, const char* key, T& out) {
    auto it = v.find(key);
    if (it == v.end() || !it->is_number_integer()) return false;
    out = it->get<T>();
    return true;
}

std::optional<EngineRecord> from_json(const json::Value& v) {
    if (!v.is_object()) return std::nullopt;
    auto path = v.find("path"), lame = v.find("libmp3lame"), build = v.find("build");
    if (path == v.end() || !path->is_string() || lame == v.end() || *lame != true) return std::nullopt;
    EngineRecord r;
    r.path = path->get<std::string>();
    int64_t ctime_ns = 0;
    if (!take(v, "device", r.identity.dev) || !take(v, "inode", r.identity.ino) ||
        !take(v, "size", r.identity.size) || !take(v, "mtimeNs", r.identity.mtime_ns) ||
        !take(v, "ctimeNs", ctime_ns))
        return std::nullopt;
    r.identity.ctime_ns = ctime_ns;
    if (build != v.end() && build->is_string()) r.build = build->get<std::string>();
    return r;
}

// The records in the file, newest first; none when it is missing or is not what this program writes.
std::vector<EngineRecord> read_records(const std::string& file) {
    std::vector<EngineRecord> records;
    try {
        json::Value doc = json::parse(files::read_small_file(file, MAX_FILE));
        auto engines = doc.find("engines");
        if (!doc.is_object() || engines == doc.end() || !engines->is_array()) return {};
        for (const json::Value& e : *engines) {
            if (auto r = from_json(e)) records.push_back(std::move(*r));
        }
    } catch (const std::exception&) {
        return {};  // unreadable or corrupt: as if there were none
    }
    return records;
}

void write_records(const std::string& file, const std::vector<EngineRecord>& records) {
    json::Value engines = json::Value::array();
    for (const EngineRecord& r : records) engines.push_back(to_json(r));
    json::Value doc = json::Value::object();
    doc["engines"] = std::move(engines);
    try {
        files::replace_small_file(file, json::dump(doc) + "\n");
    } catch (const OsError&) {
        // Not kept: the next run checks the engine again.
    }
}

}  // namespace

std::optional<files::FileId> identify_engine(const std::string& path) {
    struct stat st {};
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    return files::file_id(st, files::ChangeTime::kept);
}

std::string engine_cache_file() {
    std::string dir = user_folders::own(user_folders::Kind::cache);
    return dir.empty() ? std::string() : paths::join(dir, "engine.json");
}

std::optional<EngineRecord> remembered_engine(const std::string& path, const files::FileId& identity) {
    std::string file = engine_cache_file();
    if (file.empty()) return std::nullopt;
    for (EngineRecord& r : read_records(file)) {
        if (r.path == path && r.identity == identity) return std::move(r);
    }
    return std::nullopt;
}

void remember_engine(const EngineRecord& record) {
    std::string file = engine_cache_file();
    if (file.empty()) return;
    MutexLock lock(file_mu);
    std::vector<EngineRecord> records = {record};
    for (EngineRecord& r : read_records(file)) {
        if (r.path != record.path && records.size() < MAX_RECORDS) records.push_back(std::move(r));
    }
    write_records(file, records);
}

}  // namespace velmora::media
