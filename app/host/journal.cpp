/*
 * Keeps a journal of the files a batch makes, renames or trashes, as one JSON object per line, so
 * that the batch can be undone later. Journal::begin creates and locks the file and writes the
 * head line. Each numbered step line is on disk before its call returns, and a later "made" line
 * refers back to that number. ItemChanges turns the changes of one item into such steps and
 * remembers the numbers still to be confirmed. read_journal joins both kinds of line again and
 * passes over lines that do not parse.
 */
#include "host/journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/oserror.h"
#include "base/paths.h"
#include "media/disk_sync.h"

namespace velmora {
namespace {

constexpr std::string_view EXT = ".jsonl";

// "20250307-141502-123": the time in UTC, to the millisecond, so that names sort as the journals began.
std::string time_id() {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    char out[40];
    // Three digits keep names of equal length: 5 ms reads "-005" and so sorts before "-123".
    std::snprintf(out, sizeof out, "%s-%03d", buf, static_cast<int>(ms));
    return out;
}

// Ids are the journals' own names: digits and dashes.
bool valid_id(std::string_view id) {
    // An id becomes part of a file name, so with no slash or dot let in it cannot lead out of the
    // folder.
    return !id.empty() && id.find_first_not_of("0123456789-") == std::string_view::npos;
}

// Removes the journals beyond the newest `keep` in `folder` that no one holds (a batch or an undo running).
// Failures are left alone: an old journal kept is no harm.
void prune(const std::string& folder, size_t keep) {
    std::vector<std::string> ids = journal_ids(folder);
    if (ids.size() <= keep) return;
    // The ids come sorted, oldest first, so cutting the tail spares the newest: of 12 ids with
    // `keep` 10, the first 2 stay in the list.
    ids.resize(ids.size() - keep);
    for (const std::string& id : ids) {
        const std::string path = journal_path(folder, id);
        // A write lock needs a descriptor open for writing. O_NONBLOCK keeps a pipe of that name
        // from holding up the open, and O_NOFOLLOW refuses a link.
        Fd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        try {
            if (!fd || !lock_journal(fd.get(), JournalLock::batch, false) ||
                !lock_journal(fd.get(), JournalLock::undo, false))
                continue;
        } catch (const OsError&) {
            continue;
        }
        std::optional<files::FileId> named;
        try {
            named = files::file_id(path);
        } catch (const OsError&) {
            continue;
        }
        // Between the open and here the name may have passed to another file. It is removed while
        // it still names the file whose locks are held.
        if (named && named->same_file(files::file_id(fd.get(), path))) ::unlink(path.c_str());
    }
}

// The path as it reads from any folder: an undo may run elsewhere than the batch did.
std::string absolute(const std::string& path) {
    if (path.starts_with('/')) return path;
    std::string cwd(4096, '\0');
    while (!::getcwd(cwd.data(), cwd.size())) {
        if (errno != ERANGE) throw_errno(".");
        cwd.resize(cwd.size() * 2);
    }
    // getcwd ends its text with a NUL inside the larger buffer; the rest has to go before anything
    // is joined to it.
    cwd.resize(std::strlen(cwd.c_str()));
    return paths::join(cwd, path.starts_with("./") ? path.substr(2) : path);
}

}  // namespace

// A relative XDG_STATE_HOME is passed over in favour of HOME. An empty result means there is no
// folder, which Journal::begin refuses with an Error.
std::string journal_folder() {
    constexpr std::string_view OWN = "velmora-audio-converter/undo";
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && xdg[0] == '/') return paths::join(xdg, OWN);
    if (const char* home = std::getenv("HOME"); home && *home)
        return paths::join(paths::join(home, ".local/state"), OWN);
    return {};
}

std::string local_time_text() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm);
    std::string text = buf;
    // "+0100" -> "+01:00", as ISO 8601 writes it in full.
    if (text.size() >= 5 && (text[text.size() - 5] == '+' || text[text.size() - 5] == '-'))
        text.insert(text.size() - 2, ":");
    return text;
}

// Uses the same four keys as get_file_id. Renaming one here alone would make journals already
// written read as having no identity.
void put_file_id(json::Value& line, const files::FileId& id) {
    line["dev"] = id.dev;
    line["ino"] = id.ino;
    line["size"] = id.size;
    line["mtime"] = id.mtime_ns;
}

// Takes all four numbers or none: a line with a part of them counts as having no identity.
std::optional<files::FileId> get_file_id(const json::Value& line) {
    for (const char* key : {"dev", "ino", "size", "mtime"}) {
        auto v = line.find(key);
        if (v == line.end() || !v->is_number_integer()) return std::nullopt;
    }
    return files::FileId{line["dev"].get<uint64_t>(), line["ino"].get<uint64_t>(),
                         line["size"].get<int64_t>(), line["mtime"].get<int64_t>()};
}

// ---- Journal ----

std::unique_ptr<Journal> Journal::begin(std::string_view kind, const json::Value& about,
                                        const std::string& folder) {
    if (folder.empty()) throw Error("No folder for the undo journal: neither XDG_STATE_HOME nor HOME is set");
    files::make_dirs(folder, 0700);
    const std::string base = time_id();
    std::string id = base;
    std::string path;
    Fd fd;
    // O_EXCL lets one journal have a name. If "20250307-141502-123" is taken, the next tries are
    // "20250307-141502-123-002" and then "-003", which sort after it.
    for (int n = 2;; ++n) {
        path = paths::join(folder, id + std::string(EXT));
        fd = Fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd) break;
        if (errno != EEXIST) throw_errno(path);
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "-%03d", n);  // "-002" sorts before "-010"
        id = base + suffix;
    }
    // The lock belongs to the open file, which moves into the Journal, so it lasts until that
    // descriptor is closed.
    lock_journal(fd.get(), JournalLock::batch, true);
    std::unique_ptr<Journal> journal(new Journal(id, path, std::move(fd)));
    json::Value head = json::Value::object();
    head["journal"] = 1;
    head["id"] = id;
    head["kind"] = std::string(kind);
    head["started"] = local_time_text();
    head["pid"] = static_cast<int64_t>(::getpid());
    // These keys go in last, so one named like a key of the head, such as "kind", replaces it.
    if (about.is_object()) {
        for (auto it = about.begin(); it != about.end(); ++it) head[it.key()] = it.value();
    }
    {
        MutexLock lock(journal->mu_);
        journal->write(head, true);
    }
    // Syncing the file does not secure its name in the folder; that takes a sync of the folder
    // itself.
    media::sync_folder(folder);
    // The new journal is already among those counted, and its batch lock keeps prune from removing
    // it.
    prune(folder, KEPT_JOURNALS);
    return journal;
}

// Does nothing after an explicit end(), so the `stopped` written then stands.
Journal::~Journal() {
    end(false);
}

// Called with mu_ held. After a failure the descriptor is closed, which also gives up the batch
// lock, and later calls throw EBADF.
void Journal::write(const json::Value& line, bool flush) {
    if (!fd_) throw OsError(EBADF, path_);
    std::string text = json::dump(line) + "\n";
    if (!files::write_all(fd_.get(), text)) {
        // Closing the file may change errno, so it is saved first.
        int code = errno;
        fd_.reset();  // a torn line must not be followed by more: nothing more is written
        throw OsError(code, path_);
    }
    if (!flush) return;
    // A second fsync after a failed one can succeed though data was lost, so only an interrupted
    // call is repeated.
    while (::fsync(fd_.get()) != 0) {
        if (errno == EINTR) continue;
        int code = errno;
        fd_.reset();
        throw OsError(code, path_);
    }
}

// The number is taken and the line written under one lock, so numbers rise through the file. It
// returns once the line is synced, so a change made afterwards cannot be missing from the journal.
// A failed write still uses up its number.
uint64_t Journal::step(json::Value line) {
    MutexLock lock(mu_);
    const uint64_t n = next_++;
    json::Value numbered = json::Value::object();
    numbered["n"] = n;
    for (auto it = line.begin(); it != line.end(); ++it) numbered[it.key()] = std::move(it.value());
    write(numbered, true);
    return n;
}

// Carries no identity, as the folder is yet to be made; made_folder supplies it.
uint64_t Journal::folder(const std::string& path) {
    json::Value line = json::Value::object();
    line["step"] = "folder";
    line["path"] = absolute(path);
    return step(std::move(line));
}

uint64_t Journal::part(const json::Value& item, const std::string& path, const files::FileId& id) {
    json::Value line = json::Value::object();
    line["step"] = "part";
    line["item"] = item;
    line["path"] = absolute(path);
    put_file_id(line, id);
    return step(std::move(line));
}

uint64_t Journal::result(const json::Value& item, const std::string& source, const std::string& path,
                         const files::FileId& id) {
    json::Value line = json::Value::object();
    line["step"] = "result";
    line["item"] = item;
    line["source"] = absolute(source);
    line["path"] = absolute(path);
    put_file_id(line, id);
    return step(std::move(line));
}

uint64_t Journal::rename(const json::Value& item, const std::string& from, const std::string& to,
                         const files::FileId& id) {
    json::Value line = json::Value::object();
    line["step"] = "rename";
    line["item"] = item;
    line["from"] = absolute(from);
    line["to"] = absolute(to);
    put_file_id(line, id);
    return step(std::move(line));
}

uint64_t Journal::trashing(const json::Value& item, const std::string& path, const files::FileId& id) {
    json::Value line = json::Value::object();
    line["step"] = "trash";
    line["item"] = item;
    line["path"] = absolute(path);
    put_file_id(line, id);
    return step(std::move(line));
}

// Not synced by itself: a lost line costs a hint, and the sync of a later step takes it along.
// Write failures are swallowed because the change has already happened.
void Journal::made(uint64_t n, const std::optional<files::FileId>& id) {
    json::Value line = json::Value::object();
    line["made"] = n;
    if (id) put_file_id(line, *id);
    MutexLock lock(mu_);
    try {
        if (fd_) write(line, false);
    } catch (const OsError&) {
        // the undo looks at the disk instead
    }
}

// ended_ is set before writing, so a failed end is not tried again. Closing the file releases the
// batch lock; from then on steps throw and made() does nothing.
void Journal::end(bool stopped) {
    MutexLock lock(mu_);
    if (ended_) return;
    ended_ = true;
    json::Value line = json::Value::object();
    line["end"] = local_time_text();
    line["stopped"] = stopped;
    try {
        if (fd_) write(line, true);
    } catch (const OsError&) {
        // a journal without its end reads as a batch that was cut short: undone all the same
    }
    fd_.reset();
}

// ---- ItemChanges ----

void ItemChanges::making_folder(const std::string& path) {
    // The step is written before the map gets its entry, so a failed write leaves none behind.
    folders_[path] = journal_.folder(path);
}

void ItemChanges::made_folder(const std::string& path, const files::FileId& id) {
    // The path must be spelled as it was for making_folder, since the map keeps it as given; an
    // unknown one is ignored.
    if (auto step = folders_.find(path); step != folders_.end()) journal_.made(step->second, id);
}

void ItemChanges::made_part(const std::string& path, const files::FileId& id) {
    journal_.part(item_, path, id);
}

void ItemChanges::renaming(const std::string& from, const std::string& to, const files::FileId& id) {
    // With a source the new name is recorded as that source's result, otherwise as a plain rename.
    // One number is kept, so renamed() must follow before the next renaming().
    naming_ = source_ ? journal_.result(item_, *source_, to, id) : journal_.rename(item_, from, to, id);
}

void ItemChanges::renamed(const std::string&) {
    // No identity is passed, as the step line already holds it.
    journal_.made(naming_);
}

// ---- the journals kept ----

bool lock_journal(int fd, JournalLock which, bool wait) {
    // Locks one byte at the offset `which`, so different values do not clash; the byte need not
    // exist. Such locks belong to the open file and not to the process: two opens within one
    // process exclude each other, and closing one leaves the other's lock in place. They require
    // l_pid to be 0, hence the empty braces.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(which);
    lock.l_len = 1;
    while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
        if (errno == EINTR) continue;
        // Being held by another is an answer, not a failure, when not waiting; other errors are
        // thrown.
        if (!wait && (errno == EAGAIN || errno == EACCES)) return false;
        throw_errno("undo journal");
    }
    return true;
}

std::vector<std::string> journal_ids(const std::string& folder) {
    std::vector<std::string> ids;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return ids;
    while (dirent* e = ::readdir(dir.get())) {
        std::string_view name = e->d_name;
        if (!name.ends_with(EXT)) continue;
        name.remove_suffix(EXT.size());
        if (valid_id(name)) ids.emplace_back(name);
    }
    // readdir gives names in no set order, and prune relies on the oldest coming first.
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::string journal_path(const std::string& folder, const std::string& id) {
    // An id that is not valid, such as "../x", gives an empty path.
    return valid_id(id) && !folder.empty() ? paths::join(folder, id + std::string(EXT)) : std::string();
}

// ---- reading ----

JournalContents read_journal(std::string_view text) {
    JournalContents contents;
    // Holds positions in `steps` and not pointers, which would break when the vector grows.
    std::map<uint64_t, size_t> by_n;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without its newline is still tried; whether it parses decides.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty()) continue;
        json::Value v;
        try {
            v = json::parse(line);
        } catch (const json::ParseError&) {
            continue;  // torn by a crash
        }
        if (!v.is_object()) continue;
        if (v.contains("journal")) {
            // The first head counts; later ones are ignored.
            if (contents.head.is_null()) contents.head = v;
        } else if (v.contains("step") && v["n"].is_number_integer() && v["step"].is_string()) {
            JournalStep s;
            s.n = v["n"].get<uint64_t>();
            s.step = v["step"].get<std::string>();
            s.item = v.value("item", json::Value());
            auto text_of = [&](const char* key) {
                auto it = v.find(key);
                return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
            };
            // For a rename, `path` is where the file ends up and `from` where it was.
            s.path = s.step == "rename" ? text_of("to") : text_of("path");
            s.from = text_of("from");
            s.id = get_file_id(v);
            by_n[s.n] = contents.steps.size();
            contents.steps.push_back(std::move(s));
        } else if (v.contains("made") && v["made"].is_number_integer()) {
            // A "made" whose step was not read, perhaps because that line was torn, is dropped.
            if (auto at = by_n.find(v["made"].get<uint64_t>()); at != by_n.end()) {
                JournalStep& s = contents.steps[at->second];
                s.made = true;
                s.made_id = get_file_id(v);
            }
        } else if (v.contains("end")) {
            contents.ended = true;
            contents.stopped = v.value("stopped", false);
        } else if (v.contains("undone")) {
            // With several such lines the last one stands.
            contents.undone = v;
        }
    }
    return contents;
}

}  // namespace velmora
