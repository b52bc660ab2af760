/*
 * Reverses a batch by walking its journal backwards and checking each step against what the disk
 * holds now. undo_batch picks and locks the journal, reads it and notes that an undo has begun,
 * then hands the steps to Undoer, files before folders. Undoer compares file identities before it
 * acts and records each outcome in the shared UndoReport, whose counts feed both the summary
 * sentence and the closing "undone" line. That line is written last, so a run that was cut short
 * can be repeated.
 */
#include "host/undo.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "base/fd.h"
#include "base/oserror.h"
#include "base/paths.h"
#include "media/disk_sync.h"
#include "media/placement.h"

namespace velmora {
namespace {

// Reads by explicit offset, so the descriptor's own position is neither used nor moved. A read
// interrupted by a signal is repeated at the same offset.
std::string read_all(int fd, const std::string& path) {
    std::string out;
    char buf[65536];
    for (off_t at = 0;;) {
        ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw_errno(path);
        if (n == 0) return out;
        out.append(buf, static_cast<size_t>(n));
        at += n;
    }
}

// The descriptor must be open for reading and appending, because the last byte is read back before
// the text is added. It returns only once fsync has succeeded, so the line is on disk before the
// caller goes on.
void append_line(int fd, const std::string& path, const json::Value& line) {
    std::string text = json::dump(line) + "\n";
    // A line torn by a crash ends first, so that it stays a torn line of its own.
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw_errno(path);
    // This default stands for an empty file, which needs no separating newline.
    char last = '\n';
    if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) != 1) throw_errno(path);
    if (last != '\n') text.insert(text.begin(), '\n');
    if (!files::write_all(fd, text)) throw_errno(path);
    while (::fsync(fd) != 0) {
        if (errno != EINTR) throw_errno(path);
    }
}

std::string join_words(const std::vector<std::string>& bits) {
    std::string out;
    for (size_t i = 0; i < bits.size(); ++i) {
        // Three bits come out as "2 restored, 1 moved to the trash and 1 left alone": only the gap
        // before the last bit gets "and".
        if (i > 0) out += i + 1 == bits.size() ? " and " : ", ";
        out += bits[i];
    }
    return out;
}

std::string summary_of(const UndoReport& r, size_t files) {
    // This test comes first because undo_batch passes 0 files for a batch undone before, which
    // would otherwise read as one that changed nothing.
    if (r.already) return "This batch was undone already.";
    if (files == 0) return "Nothing to undo: the batch changed no files.";
    std::vector<std::string> bits;
    if (r.restored) bits.push_back(std::to_string(r.restored) + " restored");
    if (r.trashed) bits.push_back(std::to_string(r.trashed) + " moved to the trash");
    if (r.left) bits.push_back(std::to_string(r.left) + " left alone");
    // The journal names files, yet no counter moved, for instance because each result was "gone"
    // already.
    if (bits.empty()) return "Nothing left to undo: the batch's files are gone already.";
    return (r.left ? "Undone in part: " : "Undone: ") + join_words(bits) + ".";
}

// Takes back the steps of one journal; the report's steps and counts.
class Undoer {
  public:
    // Keeps references only: the trash and the report must outlive this object, and add() writes
    // straight into the caller's report.
    Undoer(Trash& trash, UndoReport& report) : trash_(trash), r_(report) {}

    // A step of another kind is passed over without a row in the report.
    void take_back(const JournalStep& s) {
        if (s.step == "rename") return rename_back(s);
        if (s.step == "result" || s.step == "part") return trash_file(s);
        if (s.step == "folder") return remove_folder(s);
    }

  private:
    // The one place where the counters move, so they agree with the rows. "removed", "kept" and
    // "gone" touch no counter, and a trashed part file gets a row but is not counted, since it
    // never was a result.
    void add(const JournalStep& s, std::string outcome, std::string text, std::string to = {}) {
        if (outcome == "restored") ++r_.restored;
        if (outcome == "trashed" && s.step == "result") ++r_.trashed;
        if (outcome == "changed" || outcome == "taken" || outcome == "missing" || outcome == "failed")
            ++r_.left;
        r_.steps.push_back({s.step, s.step == "folder" ? json::Value() : s.item, s.path, std::move(to),
                            std::move(outcome), std::move(text)});
    }

    // What stands at `path` now; a path that cannot be looked at counts as changed.
    static std::optional<files::FileId> at(const std::string& path, bool& unreadable) {
        // The flag is set here but never cleared, so rename_back can pass one flag through two
        // looks and learn whether either failed.
        try {
            return files::file_id(path);
        } catch (const OsError&) {
            unreadable = true;
            return std::nullopt;
        }
    }

    void rename_back(const JournalStep& s) {
        // Without an identity nothing proves that a file is the batch's, so the step is passed
        // over.
        if (!s.id || s.from.empty()) return;
        bool unreadable = false;
        std::optional<files::FileId> now = at(s.path, unreadable);
        if (now && now->same_file(*s.id)) {
            // It is the same file, but its size or modification time differs: edited after the
            // batch, it keeps its new name.
            if (*now != *s.id) return add(s, "changed", "changed since: left alone");
            try {
                if (!media::rename_without_replacing(s.path, s.from))
                    return add(s, "taken", "old name taken: left alone");
            } catch (const Error& e) {
                return add(s, "failed", std::string("could not be undone: ") + e.what());
            }
            // Syncs the folder that got the old name back before the step is reported as restored.
            media::sync_folder(paths::dir_name(s.from));
            return add(s, "restored", "restored", s.from);
        }
        // Not there: never renamed (cut off before it), renamed back already, or moved by someone.
        std::optional<files::FileId> before = at(s.from, unreadable);
        if (before && before->same_file(*s.id)) {
            // With `made` the rename did happen and the file has been put back since, perhaps by
            // an undo that was cut short, so it counts as restored. Without `made` there is
            // nothing to report.
            if (s.made) add(s, "restored", "restored", s.from);
            return;
        }
        if (!s.made) return;
        if (now || unreadable) return add(s, "changed", "changed since: left alone");
        add(s, "missing", "not found: left alone");
    }

    void trash_file(const JournalStep& s) {
        if (!s.id) return;
        bool unreadable = false;
        std::optional<files::FileId> now = at(s.path, unreadable);
        const bool part = s.step == "part";
        if (!now || !now->same_file(*s.id)) {
            // A part file is gone once its result has its name; a result that was never named is no result.
            if (part || !s.made) return;
            // Something stands at the path but is not the result, or the look failed: this counts
            // as left. Plain absence is "gone" and counts nowhere.
            if (now || unreadable) return add(s, "changed", "changed since: left alone");
            return add(s, "gone", "already gone");
        }
        // A part file grows while its engine writes: only the result's size and time must be as left.
        if (!part && *now != *s.id) return add(s, "changed", "changed since: left alone");
        if (part && held(s.path)) return;
        // A failure becomes this file's row instead of ending the undo, so the remaining steps
        // still get their turn.
        try {
            trash_.trash(s.path);
        } catch (const Error& e) {
            return add(s, "failed", std::string("could not be moved to the trash: ") + e.what());
        }
        add(s, "trashed", part ? "unfinished part file moved to the trash" : "moved to the trash");
    }

    // A part file that a live conversion holds (see media::PartFile) is not ours to touch.
    static bool held(const std::string& path) {
        // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOFOLLOW refuses a symbolic
        // link. A file that cannot be opened counts as held. A lock won here is only a probe and
        // goes when the descriptor closes on return.
        Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        return !fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0;
    }

    void remove_folder(const JournalStep& s) {
        bool unreadable = false;
        std::optional<files::FileId> now = at(s.path, unreadable);
        if (!now) return;
        if (s.made_id && !now->same_file(*s.made_id)) return;  // someone else's folder by now
        // rmdir itself refuses a folder with anything in it, so testing for emptiness and removing
        // are one step.
        if (::rmdir(s.path.c_str()) == 0) {
            media::sync_folder(paths::dir_name(s.path));
            return add(s, "removed", "folder removed");
        }
        // POSIX allows either code for a folder that is not empty.
        if (errno == ENOTEMPTY || errno == EEXIST) return add(s, "kept", "folder kept: not empty");
        // A file that took the folder's place, or a folder we may not change: not ours to judge further.
        add(s, "kept", std::string("folder kept: ") + OsError(errno, s.path).what());
    }

    Trash& trash_;
    UndoReport& r_;
};

size_t file_count(const JournalContents& c) {
    // The key joins item and path, so item 7 with the same result path journaled twice counts
    // once, while two paths count as two. Part and folder steps are not counted.
    std::set<std::string> items;
    for (const JournalStep& s : c.steps) {
        if (s.step == "result" || s.step == "rename") items.insert(json::dump(s.item) + "\n" + s.path);
    }
    return items.size();
}

}  // namespace

json::Value to_value(const UndoStep& step) {
    json::Value v = json::Value::object();
    v["step"] = step.step;
    v["item"] = step.item;
    v["path"] = step.path;
    // An empty `to` becomes null, not an empty text.
    v["to"] = step.to.empty() ? json::Value() : json::Value(step.to);
    v["outcome"] = step.outcome;
    v["text"] = step.text;
    return v;
}

json::Value to_value(const UndoReport& report) {
    json::Value v = json::Value::object();
    v["id"] = report.id;
    v["started"] = report.started;
    v["already"] = report.already;
    json::Value rows = json::Value::array();
    for (const UndoStep& s : report.steps) rows.push_back(to_value(s));
    v["rows"] = std::move(rows);
    v["restored"] = report.restored;
    v["trashed"] = report.trashed;
    v["left"] = report.left;
    v["summary"] = report.summary;
    return v;
}

json::Value to_value(const JournalInfo& info) {
    json::Value v = json::Value::object();
    v["id"] = info.id;
    v["kind"] = info.kind;
    v["started"] = info.started;
    v["files"] = info.files;
    v["ended"] = info.ended;
    v["undone"] = info.undone;
    return v;
}

std::vector<JournalInfo> list_journals(const std::string& folder) {
    std::vector<JournalInfo> out;
    std::vector<std::string> ids = journal_ids(folder);
    // The ids come oldest first (undo_batch takes the last as the newest), so walking them in
    // reverse puts the newest at the front.
    for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
        const std::string path = journal_path(folder, *id);
        // The limit is 64 times 1,048,576 bytes, or 64 MiB for each journal.
        JournalContents c = read_journal(files::read_small_file(path, 64u << 20));
        JournalInfo info;
        info.id = *id;
        // A journal without a usable first line is still listed, with its kind and start left
        // empty.
        if (c.head.is_object()) {
            info.kind = c.head.value("kind", "");
            info.started = c.head.value("started", "");
        }
        info.files = static_cast<int>(file_count(c));
        info.ended = c.ended;
        info.undone = !c.undone.is_null();
        out.push_back(std::move(info));
    }
    return out;
}

UndoReport undo_batch(const std::string& wanted, Trash& trash, const std::string& folder) {
    std::string id = wanted;
    if (id.empty()) {
        std::vector<std::string> ids = folder.empty() ? std::vector<std::string>{} : journal_ids(folder);
        if (ids.empty()) throw Error("No batch to undo");
        id = ids.back();
    }
    const std::string path = journal_path(folder, id);
    if (path.empty()) throw Error("No batch " + id);
    // Locking, reading and appending all go through this one descriptor; O_APPEND puts new lines
    // at the end whatever its position.
    Fd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) throw Error("No batch " + id);
        throw_errno(path);
    }
    // Another undo of the batch first; then the batch must not be running.
    lock_journal(fd.get(), JournalLock::undo, true);
    if (!lock_journal(fd.get(), JournalLock::batch, false))
        throw Error("This batch is still running: stop it before undoing it");
    // Read only after both locks are held, so an undo that had to wait sees the "undone" line of
    // the one before it.
    JournalContents c = read_journal(read_all(fd.get(), path));
    UndoReport report;
    report.id = id;
    if (c.head.is_object()) report.started = c.head.value("started", "");
    if (!c.undone.is_null()) {
        report.already = true;
        report.summary = summary_of(report, 0);
        return report;
    }
    json::Value begun = json::Value::object();
    // Flushed before the first file moves. If the run stops after this, `undone` stays null and
    // the next call works through the steps again.
    begun["undo"] = local_time_text();
    append_line(fd.get(), path, begun);

    Undoer undoer(trash, report);
    std::vector<const JournalStep*> files, folders;
    for (const JournalStep& s : c.steps) (s.step == "folder" ? folders : files).push_back(&s);
    auto newest_first = [](const JournalStep* a, const JournalStep* b) { return a->n > b->n; };
    // For a file renamed a to b and then b to c, c must become b before b can become a. Oldest
    // first, the first step would find the file at neither of its names.
    std::sort(files.begin(), files.end(), newest_first);
    std::sort(folders.begin(), folders.end(), newest_first);
    for (const JournalStep* s : files) undoer.take_back(*s);
    // Folders wait until the files are out of them, and one made inside another is removed before
    // its parent.
    for (const JournalStep* s : folders) undoer.take_back(*s);
    report.summary = summary_of(report, file_count(c));

    json::Value undone = json::Value::object();
    undone["undone"] = local_time_text();
    undone["restored"] = report.restored;
    undone["trashed"] = report.trashed;
    undone["left"] = report.left;
    append_line(fd.get(), path, undone);
    return report;
}

}  // namespace velmora
