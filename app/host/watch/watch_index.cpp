/*
 * Remembers, for one watched folder, which source files were converted into which results, and
 * tells whether a file met again is the same, renamed or changed. The constructor loads the
 * entries from a JSON file named by a hash of the folder's path; additions and moves change them
 * in memory, and only a save writes them back. Entries stand oldest first, which the lookups, the
 * trimming and the file all rely on. Paths are compared as text, so each one given is first
 * brought to the form absolute_path makes.
 */
#include "host/watch/watch_index.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "base/paths.h"
#include "host/undo/journal.h"
#include "text/json.h"

namespace velmora {
namespace {

// Both names the index files and picks them out in prune, so any regular file with this ending in
// the state folder may be deleted there.
constexpr std::string_view EXT = ".json";
// Far above KEPT_CONVERTED entries of long paths: anything bigger is none of ours.
constexpr size_t MAX_BYTES = 16u << 20;

// FNV-1a: a stable name for a folder's file; the file says whose it is.
std::string hash_name(const std::string& text) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    // Room for 16 hex digits and the closing zero.
    char out[24];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

// Keeps the files of the newest `keep` folders (by the time each was saved), and leaves ours alone.
void prune(const std::string& state, const std::string& ours, size_t keep) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(state.c_str()), ::closedir);
    if (!dir) return;
    std::vector<std::pair<int64_t, std::string>> files;
    while (dirent* e = ::readdir(dir.get())) {
        std::string_view name = e->d_name;
        if (!name.ends_with(EXT)) continue;
        std::string path = paths::join(state, name);
        struct stat st {};
        // Links and folders are passed over, neither counted nor deleted.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // Time comes first in the pair so that sorting puts the oldest in front; nanoseconds tell
        // apart saves within one second.
        files.emplace_back(static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                           path);
    }
    if (files.size() <= keep) return;
    std::sort(files.begin(), files.end());
    // Cuts the newest off the end, leaving those to delete: of 12 files with keep 10, the 2 oldest
    // stay in the list.
    files.resize(files.size() - keep);
    for (const auto& [time, path] : files) {
        if (path != ours) ::unlink(path.c_str());
    }
}

}  // namespace

std::string watch_index_folder() {
    std::string undo = journal_folder();
    return undo.empty() ? undo : paths::join(paths::dir_name(undo), "watched");
}

// Works on the text alone, without following links, so it also serves for files that are gone:
// /in/x/../b/ becomes /in/b. When no absolute path can be had, the path is normalized as given.
std::string absolute_path(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    if (ec) p = path;
    std::string out = p.lexically_normal().string();
    while (out.size() > 1 && out.ends_with('/')) out.pop_back();
    return out;
}

WatchIndex::WatchIndex(const std::string& folder, std::string state)
    : folder_(absolute_path(folder)), state_(std::move(state)) {
    if (state_.empty()) return;
    // Set before anything is read, so a file that does not parse or belongs to another folder
    // leaves an empty index that the next save writes over it.
    file_ = paths::join(state_, hash_name(folder_) + std::string(EXT));
    json::Value v;
    try {
        v = json::parse(files::read_small_file(file_, MAX_BYTES));
    } catch (const json::ParseError&) {
        return;
    }
    // Two folders could hash to one name; the stored path decides whose entries these are.
    if (!v.is_object() || v.value("folder", "") != folder_) return;
    if (v.contains("since") && v["since"].is_number_integer()) since_ = v["since"].get<int64_t>();
    const json::Value& all = v.value("converted", json::Value::array());
    if (!all.is_array()) return;
    for (const json::Value& e : all) {
        // A malformed entry is skipped by itself and the others still load.
        if (!e.is_object() || !e.value("source", json::Value()).is_string() ||
            !e.value("result", json::Value()).is_string())
            continue;
        std::optional<files::FileId> read = get_file_id(e);
        std::optional<files::FileId> made = get_file_id(e.value("made", json::Value::object()));
        if (!read || !made) continue;
        entries_.push_back({e["source"].get<std::string>(), *read, e["result"].get<std::string>(), *made});
    }
}

// Identity is tried before the path. An equal stamp means same, or renamed when the path differs;
// the same file with another stamp is changed only at its old path, as otherwise its number may
// have been reused.
Earlier WatchIndex::earlier(const std::string& path_text, const files::FileId& stamp) const {
    const std::string path = absolute_path(path_text);
    // The newest entry counts: entries are replaced as they are added, but a folder's index may hold an
    // older one of another file that got the same number.
    for (auto e = entries_.rbegin(); e != entries_.rend(); ++e) {
        if (!e->read.same_file(stamp)) continue;
        if (e->read == stamp) return {e->source == path ? Earlier::Kind::same : Earlier::Kind::renamed, *e};
        if (e->source == path) return {Earlier::Kind::changed, *e};
    }
    // Catches a source replaced by a new file under its old name, as programs do that write a
    // temporary file and rename it: the number differs, the path does not.
    for (auto e = entries_.rbegin(); e != entries_.rend(); ++e) {
        if (e->source == path) return {Earlier::Kind::changed, *e};
    }
    return {};
}

bool WatchIndex::converted(const std::string& path, const files::FileId& stamp) const {
    Earlier e = earlier(path, stamp);
    if (e.kind != Earlier::Kind::same && e.kind != Earlier::Kind::renamed) return false;
    try {
        // The result must still be the file that was made, but same_file asks less than equality,
        // so a result edited in place still counts.
        std::optional<files::FileId> now = files::file_id(e.converted.result);
        return now && now->same_file(e.converted.made);
    } catch (const OsError&) {
        return false;
    }
}

// The pointer leads into entries_ and holds only until the next add, which may erase or reallocate
// them.
const Converted* WatchIndex::result_at(const std::string& path_text, const files::FileId& id) const {
    const std::string path = absolute_path(path_text);
    for (auto e = entries_.rbegin(); e != entries_.rend(); ++e) {
        if (e->result == path && e->made.same_file(id)) return &*e;
    }
    return nullptr;
}

void WatchIndex::add(Converted entry) {
    entry.source = absolute_path(entry.source);
    entry.result = absolute_path(entry.result);
    // One new entry can push out several: one for the same source file, one for its path and one
    // for the result's path. So no two entries share a result path after an add.
    std::erase_if(entries_, [&](const Converted& e) {
        return e.read.same_file(entry.read) || e.source == entry.source || e.result == entry.result;
    });
    entries_.push_back(std::move(entry));
    if (entries_.size() > KEPT_CONVERTED)
        entries_.erase(entries_.begin(),
                       entries_.begin() + static_cast<ptrdiff_t>(entries_.size() - KEPT_CONVERTED));
}

void WatchIndex::folder_moved(const std::string& from_text, const std::string& to_text) {
    const std::string from = absolute_path(from_text), to = absolute_path(to_text);
    for (Converted& e : entries_) {
        e.source = paths::moved(e.source, from, to);
        e.result = paths::moved(e.result, from, to);
    }
}

// Only the path changes; a rename within a file system keeps the file's number, so the stored
// identity still fits.
void WatchIndex::result_moved(const std::string& from_text, const std::string& to_text) {
    const std::string from = absolute_path(from_text), to = absolute_path(to_text);
    for (Converted& e : entries_) {
        if (e.result == from) e.result = to;
    }
}

void WatchIndex::save(int64_t since) {
    since_ = since;
    if (file_.empty()) return;
    json::Value all = json::Value::array();
    for (const Converted& e : entries_) {
        json::Value line = json::Value::object();
        line["source"] = e.source;
        // The source's identity lies in the entry itself and the result's under "made", so their
        // keys do not collide; the constructor reads the same layout.
        put_file_id(line, e.read);
        line["result"] = e.result;
        json::Value made = json::Value::object();
        put_file_id(made, e.made);
        line["made"] = std::move(made);
        all.push_back(std::move(line));
    }
    json::Value v = json::Value::object();
    v["index"] = 1;
    v["folder"] = folder_;
    v["since"] = since;
    v["converted"] = std::move(all);
    // Written before pruning, so that this folder's file counts with its new time.
    files::replace_small_file(file_, json::dump(v) + "\n");
    prune(state_, file_, KEPT_WATCHED_FOLDERS);
}

}  // namespace velmora
