#include "media/loudness_cache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "base/eintr.h"
#include "base/fd.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/user_folders.h"
#include "text/base64.h"
#include "text/json.h"

namespace velmora::media {
namespace {

// A larger file is none of ours (a record takes about 150 bytes, and its envelope under 1 KB more).
constexpr size_t MAX_FILE = 48 << 20;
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

// The envelope as [min, max, marks], each base64: the bytes of min and max (one a column) and the packed
// marks (media/envelope.h).
json::Value envelope_value(const Envelope& e) {
    auto bytes = [](const std::vector<int8_t>& v) {
        return base64::encode(std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
    };
    return json::Value::array({bytes(e.min), bytes(e.max), base64::encode(packed_marks(e.marks))});
}

std::optional<Envelope> read_envelope(const json::Value& v) {
    if (!v.is_array() || v.size() != 3 || !v[0].is_string() || !v[1].is_string() || !v[2].is_string())
        return std::nullopt;
    std::optional<std::string> min = base64::decode(v[0].get<std::string>());
    std::optional<std::string> max = base64::decode(v[1].get<std::string>());
    std::optional<std::string> packed = base64::decode(v[2].get<std::string>());
    if (!min || !max || !packed) return std::nullopt;
    std::optional<std::vector<uint8_t>> marks = unpacked_marks(*packed, min->size());
    if (!marks) return std::nullopt;
    return envelope_of(*min, *max,
                       std::string_view(reinterpret_cast<const char*>(marks->data()), marks->size()));
}

// What stands at `path` now; nullopt when nothing does or it cannot be told.
std::optional<files::FileId> identity(const std::string& path) {
    try {
        return files::file_id(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The lock on `path` (made if need be), held until the descriptor closes; waits up to `wait` while another
// program holds it. An empty descriptor: the file system has no such locks, so the save goes on without.
// Nullopt: the lock cannot be made, or the other program held it past the wait.
std::optional<Fd> hold_lock(const std::string& path, std::chrono::milliseconds wait) {
    try {
        files::make_dirs(paths::dir_name(path), 0700);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return std::nullopt;
    const auto until = std::chrono::steady_clock::now() + wait;
    while (retry_eintr([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
        if (errno != EWOULDBLOCK) return Fd();
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fd;
}

}  // namespace

std::optional<files::FileId> stamp_of(const std::string& path) {
    return files::regular_file_id(path, files::Links::followed);
}

LoudnessCache::LoudnessCache(std::string file, std::chrono::milliseconds lock_wait)
    : file_(std::move(file)), lock_wait_(lock_wait) {
    if (file_.empty()) {
        std::string dir = user_folders::own(user_folders::Kind::cache);
        if (!dir.empty()) file_ = paths::join(dir, "loudness.json");
    }
}

std::optional<LoudnessCache::Entries> LoudnessCache::read() {
    Entries out;
    try {
        const std::string text = files::read_small_file(file_, MAX_FILE);
        if (text.empty()) return out;  // none yet (or none that can be read: rebuilt by this save)
        json::Value doc = json::parse(text);
        if (!doc.is_object() || doc.value("version", 0) != VERSION || !doc["files"].is_array())
            return std::nullopt;
        // [path, device, inode, size, mtimeNs, integrated, range, samplePeak, truePeak, envelope], oldest
        // first. A record without an envelope was kept by an earlier version: left out, so that its file is
        // measured again when next listed and shows its waveform too.
        for (const json::Value& r : doc["files"]) {
            if (!r.is_array() || r.size() != 10 || !r[0].is_string()) continue;
            bool whole = true;
            for (int i = 1; i <= 4; ++i) whole = whole && r[i].is_number_integer();
            if (!whole) continue;
            Entry e{{r[1].get<uint64_t>(), r[2].get<uint64_t>(), r[3].get<int64_t>(), r[4].get<int64_t>()},
                    {},
                    next_++};
            if (!read_figure(r[5], e.figures.integrated) || !read_figure(r[6], e.figures.range) ||
                !read_figure(r[7], e.figures.sample_peak) || !read_figure(r[8], e.figures.true_peak) ||
                !(r[9].is_null() || (e.figures.envelope = read_envelope(r[9]))))
                continue;
            out[r[0].get<std::string>()] = std::move(e);
        }
    } catch (const std::exception&) {
        return std::nullopt;  // damaged
    }
    return out;
}

void LoudnessCache::load() {
    if (loaded_) return;
    loaded_ = true;
    if (file_.empty()) return;
    seen_ = identity(file_);  // before reading: a file replaced in between is read again at the next save
    entries_ = read().value_or(Entries{});
}

std::optional<Loudness> LoudnessCache::find(const std::string& path, const files::FileId& stamp) {
    MutexLock lock(mu_);
    load();
    auto it = entries_.find(path);
    if (it == entries_.end() || !(it->second.stamp == stamp)) return std::nullopt;
    return it->second.figures;
}

void LoudnessCache::remember(const std::string& path, const files::FileId& stamp, const Loudness& figures) {
    MutexLock lock(mu_);
    load();
    entries_[path] = Entry{stamp, figures, next_++, true};
    dirty_ = true;
}

void LoudnessCache::save() {
    {
        MutexLock lock(mu_);
        if (!dirty_ || file_.empty()) return;
    }
    // Taken before our own lock, so that waiting for another program never holds up find() here.
    std::optional<Fd> held = hold_lock(file_ + ".lock", lock_wait_);
    if (!held) return;

    MutexLock lock(mu_);
    if (!dirty_) return;  // saved by another thread meanwhile
    load();
    // What other programs saved since this one last looked, then this one's own records as the newest.
    if (identity(file_) != seen_) {
        if (std::optional<Entries> saved = read()) {
            std::vector<std::pair<const std::string*, Entry*>> fresh;
            for (auto& [path, e] : entries_) {
                if (e.fresh) fresh.emplace_back(&path, &e);
            }
            std::sort(fresh.begin(), fresh.end(),
                      [](const auto& a, const auto& b) { return a.second->order < b.second->order; });
            for (auto& [path, e] : fresh) {
                e->order = next_++;
                (*saved)[*path] = *e;
            }
            entries_ = std::move(*saved);
        }
    }

    std::vector<std::pair<const std::string*, const Entry*>> kept;
    kept.reserve(entries_.size());
    for (const auto& [path, e] : entries_) kept.emplace_back(&path, &e);
    std::sort(kept.begin(), kept.end(),
              [](const auto& a, const auto& b) { return a.second->order < b.second->order; });
    if (kept.size() > MAX_ENTRIES) kept.erase(kept.begin(), kept.end() - MAX_ENTRIES);
    json::Value files = json::Value::array();
    for (const auto& [path, e] : kept) {
        const Loudness& f = e->figures;
        files.push_back(json::Value::array(
            {*path, e->stamp.dev, e->stamp.ino, e->stamp.size, e->stamp.mtime_ns, figure(f.integrated),
             figure(f.range), figure(f.sample_peak), figure(f.true_peak),
             f.envelope ? envelope_value(*f.envelope) : json::Value(nullptr)}));
    }
    json::Value doc = json::Value::object();
    doc["version"] = VERSION;
    doc["files"] = std::move(files);
    try {
        files::replace_small_file(file_, json::dump(doc) + "\n");
    } catch (const std::exception&) {
        return;  // not written: kept for the next save, or measured again next time
    }
    Entries written;
    for (const auto& [path, e] : kept) {
        Entry copy = *e;
        copy.fresh = false;
        written.emplace(*path, copy);
    }
    entries_ = std::move(written);
    seen_ = identity(file_);
    dirty_ = false;
}

}  // namespace velmora::media
