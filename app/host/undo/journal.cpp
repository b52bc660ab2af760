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
    std::snprintf(out, sizeof out, "%s-%03d", buf, static_cast<int>(ms));
    return out;
}

// Ids are the journals' own names: digits and dashes.
bool valid_id(std::string_view id) {
    return !id.empty() && id.find_first_not_of("0123456789-") == std::string_view::npos;
}

// Whether a step of this kind was carried out is told by its "made" line; any other kind (another
// program's) counts as a change by itself.
bool told_by_made(StepKind kind) {
    return kind != StepKind::other;
}

constexpr std::string_view STEP_NAMES[] = {"folder", "part", "result", "rename", "trash", "retag"};

constexpr std::string_view DROPPED = "dropped.jsonl";
// Notes of dropped journals kept; older ones go when the file is written again.
constexpr size_t KEPT_NOTES = 100;

// Notes that the journal with first line `head` was dropped. Failures are left alone: the note is for
// people, the journal is gone either way.
void note_dropped(const std::string& folder, json::Value head) {
    std::vector<json::Value> notes = dropped_journals(folder);
    if (notes.size() >= KEPT_NOTES) notes.erase(notes.begin(), notes.end() - (KEPT_NOTES - 1));
    head["dropped"] = local_time_text();
    notes.push_back(std::move(head));
    std::string text;
    for (const json::Value& note : notes) text += json::dump(note) + "\n";
    try {
        files::replace_small_file(paths::join(folder, DROPPED), text);
    } catch (const OsError&) {
    }
}

// Removes the journals in `folder` that no one holds (a batch or an undo running) and that recorded no
// change, or that did but are beyond the newest `keep` that did (noted as dropped). Failures are left
// alone: an old journal kept is no harm.
void prune(const std::string& folder, size_t keep) {
    std::vector<std::string> ids = journal_ids(folder);
    size_t kept = 0;
    for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
        const std::string path = journal_path(folder, *id);
        Fd fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        try {
            if (!fd || !lock_journal(fd.get(), JournalLock::batch, false) ||
                !lock_journal(fd.get(), JournalLock::undo, false))
                continue;
        } catch (const OsError&) {
            continue;
        }
        JournalContents c;
        bool change = true;  // what cannot be read counts as a change, and is dropped only beyond those kept
        try {
            c = read_journal_file(folder, *id);
            change = c.records_change();
        } catch (const Error&) {
        }
        if (change && ++kept <= keep) continue;
        std::optional<files::FileId> named;
        try {
            named = files::file_id(path);
        } catch (const OsError&) {
            continue;
        }
        if (!named || !named->same_file(files::file_id(fd.get(), path))) continue;
        if (::unlink(path.c_str()) != 0) continue;
        if (change) note_dropped(folder, c.head.is_object() ? c.head : json::Value{{"id", *id}});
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
    cwd.resize(std::strlen(cwd.c_str()));
    return paths::join(cwd, path.starts_with("./") ? path.substr(2) : path);
}

}  // namespace

JournalError::JournalError(const std::string& folder, int code, SourceLocation where)
    : Error("Cannot keep an undo record in " + folder + ": " + std::strerror(code), where) {}

std::string journal_folder() {
    std::string state = user_folders::own(user_folders::Kind::state);
    return state.empty() ? state : paths::join(state, "undo");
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

void put_file_id(json::Value& line, const files::FileId& id) {
    line["dev"] = id.dev;
    line["ino"] = id.ino;
    line["size"] = id.size;
    line["mtime"] = id.mtime_ns;
}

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
    if (folder.empty())
        throw JournalError("Cannot keep an undo record: neither XDG_STATE_HOME nor HOME is set");
    std::string path;
    try {
        files::make_dirs(folder, 0700);
        const std::string base = time_id();
        std::string id = base;
        Fd fd;
        for (int n = 2;; ++n) {
            path = paths::join(folder, id + std::string(EXT));
            fd = Fd(
                ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (fd) break;
            if (errno != EEXIST) throw_errno(path);
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, "-%03d", n);  // "-002" sorts before "-010"
            id = base + suffix;
        }
        lock_journal(fd.get(), JournalLock::batch, true);
        std::unique_ptr<Journal> journal(new Journal(id, path, std::move(fd)));
        json::Value head = json::Value::object();
        head["journal"] = 1;
        head["id"] = id;
        head["kind"] = std::string(kind);
        head["started"] = local_time_text();
        head["pid"] = static_cast<int64_t>(::getpid());
        if (about.is_object()) {
            for (auto it = about.begin(); it != about.end(); ++it) head[it.key()] = it.value();
        }
        {
            MutexLock lock(journal->mu_);
            journal->write(head, true);
        }
        disk::sync_folder(folder);
        prune(folder, KEPT_JOURNALS);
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
    end(false);
}

void Journal::failed(int code) {
    fd_.reset();  // a torn line must not be followed by more: nothing more is written
    failure_ = JournalError(paths::dir_name(path_), code).what();
    throw JournalError(failure_);
}

void Journal::write(const json::Value& line, bool flush) {
    if (!failure_.empty()) throw JournalError(failure_);
    if (!fd_) throw JournalError(paths::dir_name(path_), EBADF);
    std::string text = json::dump(line) + "\n";
    if (!files::write_all(fd_.get(), text)) failed(errno);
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
    if (!told_by_made(step_kind(numbered.value("step", "")))) changed_ = true;
    write(numbered, flush == Flush::now);
    ++next_;
    return n;
}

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
    changed_ = true;
    try {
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
        write(line, true);
    } catch (const JournalError&) {
        // a journal without its end reads as a batch that was cut short: undone all the same
    }
    fd_.reset();
}

// ---- ItemChanges ----

void ItemChanges::making_folder(const std::string& path) {
    folders_[path] = journal_.folder(path);
}

void ItemChanges::made_folder(const std::string& path, const files::FileId& id) {
    if (auto step = folders_.find(path); step != folders_.end()) journal_.made(step->second, id);
}

void ItemChanges::made_part(const std::string& path, const files::FileId& id) {
    journal_.part(item_, path, id, source_);
}

void ItemChanges::renaming(const std::string& from, const std::string& to, const files::FileId& id) {
    naming_ = source_ ? journal_.result(item_, *source_, to, id) : journal_.rename(item_, from, to, id);
    naming_to_ = to;
}

void ItemChanges::renaming_in_group(const std::string& from, const std::string& to, const files::FileId& id) {
    if (source_) return renaming(from, to, id);
    naming_ = journal_.rename(item_, from, to, id, Journal::Flush::later);
    naming_to_ = to;
}

void ItemChanges::flush() {
    journal_.sync();
}

void ItemChanges::renamed(const std::string& to) {
    journal_.made(naming_, std::nullopt, to == naming_to_ ? std::string() : to);
}

// ---- the journals kept ----

bool lock_journal(int fd, JournalLock which, bool wait) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(which);
    lock.l_len = 1;
    if (retry_eintr([&] { return ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock); }) == 0) return true;
    if (!wait && (errno == EAGAIN || errno == EACCES)) return false;
    throw_errno("undo journal");
}

bool journal_held(int fd, JournalLock which) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(which);
    lock.l_len = 1;
    if (retry_eintr([&] { return ::fcntl(fd, F_OFD_GETLK, &lock); }) != 0) throw_errno("undo journal");
    return lock.l_type != F_UNLCK;
}

std::vector<json::Value> dropped_journals(const std::string& folder) {
    std::vector<json::Value> notes;
    if (folder.empty()) return notes;
    std::string text = files::read_small_file(paths::join(folder, DROPPED), 1u << 20);
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        try {
            json::Value v = json::parse(std::string_view(text).substr(at, end - at));
            if (v.is_object()) notes.push_back(std::move(v));
        } catch (const json::ParseError&) {
        }
        at = end + 1;
    }
    return notes;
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
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::string journal_path(const std::string& folder, const std::string& id) {
    return valid_id(id) && !folder.empty() ? paths::join(folder, id + std::string(EXT)) : std::string();
}

// ---- reading ----

JournalContents read_journal(std::string_view text) {
    JournalContents contents;
    std::map<uint64_t, size_t> by_n;
    auto step_of = [&](const json::Value& v, const char* key) -> JournalStep* {
        auto n = v.find(key);
        if (n == v.end() || !n->is_number_integer()) return nullptr;
        auto at = by_n.find(n->get<uint64_t>());
        return at == by_n.end() ? nullptr : &contents.steps[at->second];
    };
    auto text_of = [](const json::Value& v, const char* key) {
        auto it = v.find(key);
        return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::vector<UndoLine> undo_lines;  // of the undo under way in the text
    auto undo_line = [&](const json::Value& v, const char* key) {
        auto n = v.find(key);
        if (n == v.end() || !n->is_number_integer()) return;
        undo_lines.push_back({n->get<uint64_t>(), std::string_view(key) == "undid",
                              parse_outcome(text_of(v, "outcome")), text_of(v, "text")});
    };
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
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
            if (contents.head.is_null()) contents.head = v;
        } else if (v.contains("step") && v["n"].is_number_integer() && v["step"].is_string()) {
            JournalStep s;
            s.n = v["n"].get<uint64_t>();
            s.step = v["step"].get<std::string>();
            s.kind = step_kind(s.step);
            s.item = v.value("item", json::Value());
            s.path = s.kind == StepKind::rename ? text_of(v, "to") : text_of(v, "path");
            s.from = text_of(v, "from");
            s.source = text_of(v, "source");
            s.id = get_file_id(v);
            s.part = text_of(v, "part");
            if (auto part = v.find("partId"); part != v.end() && part->is_object())
                s.part_id = get_file_id(*part);
            by_n[s.n] = contents.steps.size();
            contents.steps.push_back(std::move(s));
        } else if (JournalStep* s = step_of(v, "made")) {
            s->made = true;
            s->made_id = get_file_id(v);
            s->made_path = text_of(v, "path");
            if (s->made_path == s->path) s->made_path.clear();
        } else if (JournalStep* s = step_of(v, "undid")) {
            s->undid = true;
            undo_line(v, "undid");
        } else if (v.contains("end")) {
            contents.ended = true;
            contents.stopped = v.value("stopped", false);
        } else if (v.contains("undo")) {
            contents.undo_begun = true;
            undo_lines.clear();
        } else if (v.contains("undone")) {
            contents.undone = v;
            ++contents.undos_ended;
            contents.last_undo = std::move(undo_lines);
            undo_lines.clear();
        } else {
            undo_line(v, "left");  // after "undone", whose counts hold a "left" too
        }
    }
    return contents;
}

bool JournalContents::records_change() const {
    if (steps.empty()) return false;
    if (!ended) return true;  // cut short: a step without its "made" may still have been carried out
    return std::any_of(steps.begin(), steps.end(),
                       [](const JournalStep& s) { return s.made || !told_by_made(s.kind); });
}

std::string JournalContents::state() const {
    if (undone.is_object() && undone.value("left", 0) == 0) return "undone";
    if (undone.is_object() || undo_begun) return "undone in part";
    return "can be undone";
}

JournalContents read_journal_file(const std::string& folder, const std::string& id) {
    const std::string path = journal_path(folder, id);
    auto unreadable = [&](const std::string& why) {
        return Error("The undo record " + id + " cannot be read: " + why);
    };
    if (path.empty()) throw Error("No batch " + id);
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) throw Error("No batch " + id);
        throw unreadable(std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw unreadable(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw unreadable("it is not a file");
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = retry_eintr([&] { return ::read(fd.get(), buf, sizeof buf); });
        if (n < 0) throw unreadable(std::strerror(errno));
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    JournalContents c = read_journal(text);
    // Only a journal cut off before its first line was whole has none; anything else without one is not
    // ours to judge.
    if (c.head.is_null() && text.find('\n') != std::string::npos)
        throw unreadable("its first line is damaged");
    return c;
}

std::string_view step_name(StepKind kind) {
    const size_t i = static_cast<size_t>(kind);
    return i < std::size(STEP_NAMES) ? STEP_NAMES[i] : std::string_view();
}

StepKind step_kind(std::string_view name) {
    for (size_t i = 0; i < std::size(STEP_NAMES); ++i) {
        if (STEP_NAMES[i] == name) return static_cast<StepKind>(i);
    }
    return StepKind::other;
}

}  // namespace velmora
