#include "media/loudness_cache.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/files.h"
#include "base/paths.h"
#include "text/json.h"

namespace velmora::media {
namespace {

// A larger file is none of ours (a record takes about 150 bytes).
constexpr size_t MAX_FILE = 32 << 20;
constexpr int VERSION = 1;

json::Value figure(const std::optional<double>& v) {
    return v ? json::Value(*v) : json::Value(nullptr);
}

bool read_figure(const json::Value& v, std::optional<double>& out) {
    if (v.is_null()) return true;
    if (!v.is_number()) return false;
    out = v.get<double>();
    return true;
}

}  // namespace

std::optional<FileStamp> stamp_of(const std::string& path) {
    struct stat st {};
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileStamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                     static_cast<int64_t>(st.st_size),
                     static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

LoudnessCache::LoudnessCache(std::string file) : file_(std::move(file)) {
    if (file_.empty()) {
        std::string dir = files::cache_folder();
        if (!dir.empty()) file_ = paths::join(dir, "loudness.json");
    }
}

void LoudnessCache::load() {
    if (loaded_) return;
    loaded_ = true;
    if (file_.empty()) return;
    try {
        json::Value doc = json::parse(files::read_small_file(file_, MAX_FILE));
        if (!doc.is_object() || doc.value("version", 0) != VERSION || !doc["files"].is_array()) return;
        // [path, device, inode, size, mtimeNs, integrated, range, samplePeak, truePeak], oldest first.
        for (const json::Value& r : doc["files"]) {
            if (!r.is_array() || r.size() != 9 || !r[0].is_string()) continue;
            bool whole = true;
            for (int i = 1; i <= 4; ++i) whole = whole && r[i].is_number_integer();
            if (!whole) continue;
            Entry e{{r[1].get<uint64_t>(), r[2].get<uint64_t>(), r[3].get<int64_t>(), r[4].get<int64_t>()},
                    {},
                    next_++};
            if (!read_figure(r[5], e.figures.integrated) || !read_figure(r[6], e.figures.range) ||
                !read_figure(r[7], e.figures.sample_peak) || !read_figure(r[8], e.figures.true_peak))
                continue;
            entries_[r[0].get<std::string>()] = std::move(e);
        }
    } catch (const std::exception&) {
        entries_.clear();  // damaged: rebuilt from the measurements to come
    }
}

std::optional<Loudness> LoudnessCache::find(const std::string& path, const FileStamp& stamp) {
    MutexLock lock(mu_);
    load();
    auto it = entries_.find(path);
    if (it == entries_.end() || !(it->second.stamp == stamp)) return std::nullopt;
    return it->second.figures;
}

void LoudnessCache::remember(const std::string& path, const FileStamp& stamp, const Loudness& figures) {
    MutexLock lock(mu_);
    load();
    entries_[path] = Entry{stamp, figures, next_++};
    dirty_ = true;
}

void LoudnessCache::save() {
    MutexLock lock(mu_);
    if (!dirty_ || file_.empty()) return;
    std::vector<std::pair<const std::string*, const Entry*>> kept;
    kept.reserve(entries_.size());
    for (const auto& [path, e] : entries_) kept.emplace_back(&path, &e);
    std::sort(kept.begin(), kept.end(),
              [](const auto& a, const auto& b) { return a.second->order < b.second->order; });
    if (kept.size() > MAX_ENTRIES) kept.erase(kept.begin(), kept.end() - MAX_ENTRIES);
    json::Value files = json::Value::array();
    for (const auto& [path, e] : kept) {
        const Loudness& f = e->figures;
        files.push_back(json::Value::array({*path, e->stamp.device, e->stamp.inode, e->stamp.size,
                                            e->stamp.mtime_ns, figure(f.integrated), figure(f.range),
                                            figure(f.sample_peak), figure(f.true_peak)}));
    }
    json::Value doc = json::Value::object();
    doc["version"] = VERSION;
    doc["files"] = std::move(files);
    try {
        files::replace_small_file(file_, json::dump(doc) + "\n");
        dirty_ = false;
    } catch (const std::exception&) {
        // Not written: the figures are measured again next time.
    }
}

}  // namespace velmora::media
