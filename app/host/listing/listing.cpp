#include "host/listing/listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <thread>

#include "base/files.h"
#include "base/oserror.h"
#include "base/paths.h"
#include "base/sync.h"
#include "media/errors.h"
#include "media/source_file.h"
#include "naming/audio_ext.h"
#include "text/text.h"

namespace velmora {
namespace {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool stat_is(const std::string& path, mode_t type) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

// The file extension of a base name: its suffix, lower-cased, without the dot.
std::string extension(std::string_view name) {
    std::string_view suffix = paths::split_suffix(name).second;
    return suffix.empty() ? std::string() : text::lower(suffix.substr(1));
}

struct Entry {
    std::string name;
    bool is_dir;   // a directory, or a symbolic link to one
    bool is_link;  // the entry itself is a symbolic link
};

// The directory's entries in the file system's order; false when it cannot be listed, or when the listing
// fails part-way.
bool list_dir(const std::string& dir, std::vector<Entry>& out) {
    DirHandle d(::opendir(dir.c_str()));
    if (!d) return false;
    while (true) {
        errno = 0;
        dirent* e = ::readdir(d.get());
        if (!e) return errno == 0;
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = paths::join(dir, name);
        bool is_link = e->d_type == DT_LNK;
        bool is_dir = e->d_type == DT_DIR;
        if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (e->d_type == DT_UNKNOWN && ::lstat(path.c_str(), &st) == 0) is_link = S_ISLNK(st.st_mode);
            is_dir = stat_is(path, S_IFDIR);  // follows the link; a dangling one is no directory
        }
        out.push_back({std::string(name), is_dir, is_link});
    }
}

void walk(const std::string& dir, std::vector<std::string>& out) {
    std::vector<Entry> entries;
    if (!list_dir(dir, entries)) return;
    std::vector<std::pair<std::u32string, const Entry*>> files;  // sorted by code point
    for (const Entry& e : entries) {
        if (!e.is_dir && e.name[0] != '.' && is_audio_name(e.name))
            files.emplace_back(text::decode(e.name), &e);
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& f : files) out.push_back(paths::join(dir, f.second->name));
    for (const Entry& e : entries) {
        if (e.is_dir && !e.is_link) walk(paths::join(dir, e.name), out);
    }
}

}  // namespace

std::vector<std::string> expand_paths(const std::vector<std::string>& given) {
    std::vector<std::string> out;
    for (const std::string& path : given) {
        if (stat_is(path, S_IFDIR)) {
            walk(path, out);
        } else if (stat_is(path, S_IFREG)) {
            out.push_back(path);
        }
    }
    return out;
}

bool is_audio_name(std::string_view name) {
    std::string ext = extension(name);
    return std::find(AUDIO_EXT.begin(), AUDIO_EXT.end(), ext) != AUDIO_EXT.end();
}

std::vector<FileEntry> inspect(const std::vector<std::string>& given, MediaEngine& engine, size_t readers) {
    std::vector<FileEntry> entries;
    const std::atomic<bool> never{false};
    inspect_each(
        given, engine, never, [](size_t) {}, [&](FileEntry e) { entries.push_back(std::move(e)); }, readers);
    return entries;
}

namespace {

struct Found {
    std::string path;
    // A folder's bad entry (a dangling link, a link loop, a pipe) is listed like any other, so that the
    // rest of the folder is not lost and the batch reports it with its reason.
    bool in_folder;
};

FileEntry read_entry(Found& f, MediaEngine& engine) {
    std::string_view name = paths::base_name(f.path);
    media::ProbeResult probe;
    // Only regular files reach the engine: a pipe or a device would hold the listing.
    if (is_audio_name(name) && media::check_source(f.path).kind == media::SourceCheck::regular) {
        try {
            probe = engine.probe(f.path);
        } catch (const media::EngineMissing&) {
            // Names then come from the file names alone; the page shows the engine's absence itself.
        }
    }
    struct stat st {};
    const bool known = ::stat(f.path.c_str(), &st) == 0;
    if (!known) {
        if (!f.in_folder) throw_errno(f.path);
        st.st_size = 0;
    }
    FileEntry entry{std::string(name),
                    {},
                    static_cast<std::uintmax_t>(st.st_size),
                    naming::resolve(name, probe.tags),
                    probe.duration};
    entry.path = std::move(f.path);
    if (known) entry.id = files::file_id(st);
    for (auto& [tag, value] : probe.tags) {
        if (std::find(std::begin(SUGGESTION_TAGS), std::end(SUGGESTION_TAGS), tag) !=
            std::end(SUGGESTION_TAGS))
            entry.tags.emplace_back(std::move(tag), std::move(value));
    }
    return entry;
}

// The entries of `found`, read by `readers` threads side by side, handed out in order.
class Readers {
  public:
    Readers(std::vector<Found>& found, MediaEngine& engine, const std::atomic<bool>& stop, size_t readers)
        : found_(found), engine_(engine), stop_(stop), slots_(found.size()) {
        for (size_t r = 0; r < readers; ++r) threads_.emplace_back([this] { work(); });
    }
    ~Readers() {
        {
            MutexLock lock(mu_);
            quit_ = true;
        }
        threads_.clear();  // joins: a probe under way finishes
    }
    Readers(const Readers&) = delete;
    Readers& operator=(const Readers&) = delete;

    // The `i`th entry once read (its failure raised); nullopt when `stop` was set first.
    std::optional<FileEntry> take(size_t i) EXCLUDES(mu_) {
        MutexLock lock(mu_);
        while (!slots_[i].done) {
            if (stop_) return std::nullopt;
            // The stop flag is nobody's to signal: it is looked at every 50 ms.
            ready_.wait_until(mu_, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
        }
        if (slots_[i].error) std::rethrow_exception(slots_[i].error);
        return std::move(slots_[i].entry);
    }

  private:
    struct Slot {
        std::optional<FileEntry> entry;
        std::exception_ptr error;
        bool done = false;
    };

    void work() EXCLUDES(mu_) {
        for (;;) {
            size_t i;
            {
                MutexLock lock(mu_);
                if (quit_ || stop_ || next_ >= found_.size()) return;
                i = next_++;
            }
            Slot slot;
            try {
                slot.entry = read_entry(found_[i], engine_);
            } catch (...) {
                slot.error = std::current_exception();
            }
            slot.done = true;
            MutexLock lock(mu_);
            slots_[i] = std::move(slot);
            ready_.notify_all();
        }
    }

    std::vector<Found>& found_;
    MediaEngine& engine_;
    const std::atomic<bool>& stop_;
    Mutex mu_;
    CondVar ready_;
    size_t next_ GUARDED_BY(mu_) = 0;
    bool quit_ GUARDED_BY(mu_) = false;
    std::vector<Slot> slots_ GUARDED_BY(mu_);
    std::vector<std::jthread> threads_;
};

}  // namespace

bool inspect_each(const std::vector<std::string>& given, MediaEngine& engine, const std::atomic<bool>& stop,
                  const std::function<void(size_t total)>& walked, const std::function<void(FileEntry)>& read,
                  size_t readers) {
    if (stop) return false;
    std::vector<Found> found;
    for (const std::string& one : given) {
        const bool in_folder = stat_is(one, S_IFDIR);
        for (std::string& path : expand_paths({one})) found.push_back({std::move(path), in_folder});
    }
    walked(found.size());
    if (readers <= 1 || found.size() <= 1) {
        for (Found& f : found) {
            if (stop) return false;
            read(read_entry(f, engine));
        }
        return true;
    }
    Readers reading(found, engine, stop, std::min(readers, found.size()));
    for (size_t i = 0; i < found.size(); ++i) {
        if (stop) return false;
        std::optional<FileEntry> entry = reading.take(i);
        if (!entry) return false;
        read(std::move(*entry));
    }
    return true;
}

}  // namespace velmora
