/*
 * Writes the journal that an undo later reads: one JSON object per line, a step line before each
 * change and often a "made" line after it. Journal owns the locked descriptor, numbers the steps
 * and guards its state with mu_; after the first failed write it takes no more steps. ItemChanges
 * turns the events of one file into steps and remembers their numbers, so that each confirmation
 * names the right step. end() closes the journal, or removes it when nothing was changed.
 */
#include "host/undo/journal.h"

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

#include "base/disk_sync.h"
#include "base/eintr.h"
#include "base/oserror.h"
#include "base/paths.h"
#include "base/user_folders.h"

namespace velmora {
namespace {

// "20250307-141502-123": the time in UTC, to the millisecond, so that names sort as the journals began.
std::string time_id() {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    // Taken from the same `now` as the seconds, so the two cannot disagree at a second's edge:
    // 1741356902123 % 1000 gives 123. Padding to three digits keeps names in time order.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    char out[40];
    std::snprintf(out, sizeof out, "%s-%03d", buf, static_cast<int>(ms));
    return out;
}

// The path as it reads from any folder: an undo may run elsewhere than the batch did.
std::string absolute(const std::string& path) {
    if (path.starts_with('/')) return path;
    std::string cwd(4096, '\0');
    // ERANGE means the buffer is too small, so it doubles from 4096 to 8192 and so on; another
    // error is thrown.
    while (!::getcwd(cwd.data(), cwd.size())) {
        if (errno != ERANGE) throw_errno(".");
        cwd.resize(cwd.size() * 2);
    }
    // Cuts the buffer at the terminating NUL, or the zero padding would end up inside the joined
    // path.
    cwd.resize(std::strlen(cwd.c_str()));
    return paths::join(cwd, path.starts_with("./") ? path.substr(2) : path);
}

}  // namespace

JournalError::JournalError(const std::string& folder, int code, SourceLocation where)
    : Error("Cannot keep an undo record in " + folder + ": " + std::strerror(code), where) {}

// ---- Journal ----

std::unique_ptr<Journal> Journal::begin(std::string_view kind, const json::Value& about,
                                        const std::string& folder) {
    if (folder.empty())
        throw JournalError("Cannot keep an undo record: neither XDG_STATE_HOME nor HOME is set");
    // Empty until a name is tried, which tells the handlers below whether there may be a file to
    // remove.
    std::string path;
    try {
        // Mode 0700 here and 0600 for the file keep the journal, which lists the user's paths, to
        // its owner.
        files::make_dirs(folder, 0700);
        const std::string base = time_id();
        std::string id = base;
        Fd fd;
        // O_EXCL refuses a name already taken by a batch begun in the same millisecond. After
        // "20250307-141502-123" the next try is "20250307-141502-123-002".
        for (int n = 2;; ++n) {
            path = journal_path(folder, id);
            fd = Fd(
                ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (fd) break;
            if (errno != EEXIST) throw_errno(path);
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, "-%03d", n);  // "-002" sorts before "-010"
            id = base + suffix;
        }
        // Taken before the first line is written; an undo that asks for the batch lock while the
        // batch runs is refused.
        lock_journal(fd.get(), JournalLock::batch);
        std::unique_ptr<Journal> journal(new Journal(id, path, std::move(fd)));
        json::Value head = json::Value::object();
        head["journal"] = 1;
        head["id"] = id;
        head["kind"] = std::string(kind);
        head["started"] = local_time_text();
        head["pid"] = static_cast<int64_t>(::getpid());
        if (about.is_object()) head.update(about);
        {
            MutexLock lock(journal->mu_);
            journal->write(head, true);
        }
        // Flushing the file does not make its name durable; the folder's entry needs a sync of its
        // own.
        disk::sync_folder(folder);
        prune_journals(folder, KEPT_JOURNALS);
        return journal;
    } catch (const JournalError&) {
        if (!path.empty()) ::unlink(path.c_str());
        throw;
    } catch (const files::InTheWay& e) {
        throw JournalError("Cannot keep an undo record in " + folder + ": " + e.what());
    } catch (const OsError& e) {
        if (!path.empty()) ::unlink(path.c_str());
        throw JournalError(folder, e.code());
    }
}

Journal::~Journal() {
    // After an explicit end() this returns at once, so the `stopped` value given there stands.
    end(false);
}

void Journal::failed(int code) {
    fd_.reset();  // a torn line must not be followed by more: nothing more is written
    // Kept as text so that later calls report this first cause and not merely a closed descriptor.
    failure_ = JournalError(paths::dir_name(path_), code).what();
    throw JournalError(failure_);
}

// The caller holds mu_. Without `flush` the line is written but may still be lost in a power cut.
void Journal::write(const json::Value& line, bool flush) {
    if (!failure_.empty()) throw JournalError(failure_);
    // With no failure recorded, a missing descriptor means that end() has already run.
    if (!fd_) throw JournalError(paths::dir_name(path_), EBADF);
    std::string text = json::dump(line) + "\n";
    if (!files::write_all(fd_.get(), text)) failed(errno);
    // Stays set until an fsync succeeds. One fsync covers the whole file, so the next flushed line
    // also carries earlier unflushed ones to disk.
    unflushed_ = true;
    if (flush) flush_now();
}

void Journal::flush_now() {
    if (!failure_.empty()) throw JournalError(failure_);
    if (!unflushed_) return;
    if (retry_eintr([fd = fd_.get()] { return ::fsync(fd); }) != 0) failed(errno);  // fd_ read holding mu_
    unflushed_ = false;
}

void Journal::sync() {
    MutexLock lock(mu_);
    flush_now();
}

std::string Journal::failure() const {
    MutexLock lock(mu_);
    return failure_;
}

bool Journal::changed() const {
    MutexLock lock(mu_);
    return changed_;
}

uint64_t Journal::step(json::Value line, Flush flush) {
    MutexLock lock(mu_);
    if (!failure_.empty()) throw JournalError(failure_);
    const uint64_t n = next_;
    json::Value numbered = json::Value::object();
    numbered["n"] = n;
    for (auto it = line.begin(); it != line.end(); ++it) numbered[it.key()] = std::move(it.value());
    // Some kinds count as a change only once made() confirms them. The others count from here, so
    // end() keeps the journal even if no confirmation follows.
    if (!told_by_made(step_kind(numbered.value("step", "")))) changed_ = true;
    write(numbered, flush == Flush::now);
    // Advanced only after the write succeeded; the number returned is the one made() must be
    // given.
    ++next_;
    return n;
}

// The line is on disk when this returns, so call it before making the folder.
uint64_t Journal::folder(const std::string& path) {
    json::Value line = json::Value::object();
    line["step"] = step_name(StepKind::folder);
    line["path"] = absolute(path);
    return step(std::move(line), Flush::now);
}

uint64_t Journal::part(const json::Value& item, const std::string& path, const files::FileId& id,
                       const std::optional<std::string>& source) {
    json::Value line = json::Value::object();
    line["step"] = step_name(StepKind::part);
    line["item"] = item;
    if (source) line["source"] = absolute(*source);
    line["path"] = absolute(path);
    put_file_id(line, id);
    return step(std::move(line), Flush::now);
}

uint64_t Journal::result(const json::Value& item, const std::string& source, const std::string& path,
                         const files::FileId& id) {
    json::Value line = json::Value::object();
    line["step"] = step_name(StepKind::result);
    line["item"] = item;
    line["source"] = absolute(source);
    line["path"] = absolute(path);
    put_file_id(line, id);
    return step(std::move(line), Flush::now);
}

// With Flush::later the caller must call sync() before carrying out the rename, or a crash could
// leave a renamed file that the journal does not mention.
uint64_t Journal::rename(const json::Value& item, const std::string& from, const std::string& to,
                         const files::FileId& id, Flush flush) {
    json::Value line = json::Value::object();
    line["step"] = step_name(StepKind::rename);
    line["item"] = item;
    line["from"] = absolute(from);
    line["to"] = absolute(to);
    put_file_id(line, id);
    return step(std::move(line), flush);
}

uint64_t Journal::trashing(const json::Value& item, const std::string& path, const files::FileId& id) {
    json::Value line = json::Value::object();
    line["step"] = step_name(StepKind::trash);
    line["item"] = item;
    line["path"] = absolute(path);
    put_file_id(line, id);
    return step(std::move(line), Flush::now);
}

uint64_t Journal::retag(const json::Value& item, const std::string& path, const files::FileId& id,
                        const std::string& part, const files::FileId& part_id) {
    json::Value line = json::Value::object();
    line["step"] = step_name(StepKind::retag);
    line["item"] = item;
    line["path"] = absolute(path);
    put_file_id(line, id);
    line["part"] = absolute(part);
    // The part file's identity gets an object of its own, because put_file_id takes no key and
    // would clash with the identity already in `line`.
    json::Value made = json::Value::object();
    put_file_id(made, part_id);
    line["partId"] = std::move(made);
    return step(std::move(line), Flush::now);
}

void Journal::made(uint64_t n, const std::optional<files::FileId>& id, const std::string& path) {
    json::Value line = json::Value::object();
    line["made"] = n;
    if (id) put_file_id(line, id.value());
    if (!path.empty()) line["path"] = absolute(path);
    MutexLock lock(mu_);
    // Set before the write and whatever its outcome, because the change on disk has already
    // happened.
    changed_ = true;
    try {
        // Not flushed by itself: the next flushed line, sync() or end() carries it to disk.
        write(line, false);
    } catch (const JournalError&) {
        // the undo looks at the disk instead; the failure stops what would follow
    }
}

void Journal::end(bool stopped) {
    MutexLock lock(mu_);
    if (ended_) return;
    ended_ = true;
    if (!fd_ || !failure_.empty()) return;  // kept as it stands: it reads as a batch cut short
    if (!changed_) {
        // Nothing to take back: the journal goes, so that it never takes the place of one that has something.
        ::unlink(path_.c_str());
        fd_.reset();
        return;
    }
    json::Value line = json::Value::object();
    line["end"] = local_time_text();
    line["stopped"] = stopped;
    try {
        // This flush also covers any "made" lines still waiting.
        write(line, true);
    } catch (const JournalError&) {
        // a journal without its end reads as a batch that was cut short: undone all the same
    }
    // Closing lets go of the batch lock, so an undo can start from here on.
    fd_.reset();
}

// ---- ItemChanges ----

void ItemChanges::making_folder(const std::string& path) {
    // Stored by path so that made_folder can confirm the right step.
    folders_[path] = journal_.folder(path);
}

void ItemChanges::made_folder(const std::string& path, const files::FileId& id) {
    // A folder that was never announced has no step number and is passed over.
    if (auto step = folders_.find(path); step != folders_.end()) journal_.made(step->second, id);
}

void ItemChanges::made_part(const std::string& path, const files::FileId& id) {
    journal_.part(item_, path, id, source_);
}

void ItemChanges::renaming(const std::string& from, const std::string& to, const files::FileId& id) {
    // With a source the file is a conversion's result, which an undo trashes; without one it is an
    // MP3 being renamed, which an undo gives its old name back.
    naming_ = source_ ? journal_.result(item_, *source_, to, id) : journal_.rename(item_, from, to, id);
    naming_to_ = to;
}

void ItemChanges::renaming_in_group(const std::string& from, const std::string& to, const files::FileId& id) {
    // A result is flushed at once even within a group; only plain renames wait for flush().
    if (source_) return renaming(from, to, id);
    naming_ = journal_.rename(item_, from, to, id, Journal::Flush::later);
    naming_to_ = to;
}

void ItemChanges::flush() {
    journal_.sync();
}

void ItemChanges::renamed(const std::string& to) {
    // The path is recorded only when the file ended up under another name than announced, such as
    // "A (2).mp3" for "A.mp3". naming_ holds just the latest step, so this must follow its own
    // renaming call before the next one.
    journal_.made(naming_, std::nullopt, to == naming_to_ ? std::string() : to);
}

}  // namespace velmora
