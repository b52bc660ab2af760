/*
 * Takes a batch back by replaying its journal in reverse, and lists, reports on and drops
 * journals. The journal is both the plan and the record: undo_batch locks it, reads its steps,
 * hands those not yet undone to an Undoer, and appends a line on what became of them, then one
 * with the totals. A later undo resumes from those lines, and last_undo_report rebuilds the report
 * from them. Locks come before the read that is acted on, because another undo may have changed
 * the journal during the wait.
 */
#include "host/undo/undo.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "base/disk_sync.h"
#include "base/fd.h"
#include "base/oserror.h"
#include "base/paths.h"
#include "host/undo/batch_shapes.h"
#include "host/undo/undoer.h"
#include "media/placement.h"
#include "text/text.h"

namespace velmora {
namespace {

void append_line(int fd, const std::string& path, const json::Value& line, bool flush) {
    std::string text = json::dump(line) + "\n";
    // A line torn by a crash ends first, so that it stays a torn line of its own.
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw_errno(path);
    // Stands for an empty file too, which then gets no leading newline. A file ending in a torn
    // {"und gets "\n" first, so the new line can still be parsed by itself.
    char last = '\n';
    if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) != 1) throw_errno(path);
    if (last != '\n') text.insert(text.begin(), '\n');
    if (!files::write_all(fd, text)) throw_errno(path);
    // Without the flush the line is written but may still be lost in a power cut; callers flush
    // where the record must last.
    if (flush) disk::sync_file(fd, path);
}

std::string join_words(const std::vector<std::string>& bits) {
    std::string out;
    for (size_t i = 0; i < bits.size(); ++i) {
        // Three bits give "2 restored, 1 moved to the trash and 1 left alone"; two are joined by
        // "and" alone, and one stands as it is.
        if (i > 0) out += i + 1 == bits.size() ? " and " : ", ";
        out += bits[i];
    }
    return out;
}

// Zero counts are left out: 2 restored and 1 left give "Undone in part: 2 restored and 1 left
// alone." A single file left is enough for "in part".
std::string summary_of(const UndoReport& r) {
    if (r.already) return "This batch was undone already.";
    std::vector<std::string> bits;
    if (r.restored) bits.push_back(std::to_string(r.restored) + " restored");
    if (r.trashed) bits.push_back(std::to_string(r.trashed) + " moved to the trash");
    if (r.left) bits.push_back(std::to_string(r.left) + " left alone");
    if (bits.empty()) return "Nothing left to undo: the batch's files are gone already.";
    return (r.left ? "Undone in part: " : "Undone: ") + join_words(bits) + ".";
}

constexpr std::string_view NOTHING = "Nothing to undo: the batch changed no files.";

// The files an item changed, by kind: the distinct items of its renames and results (those carried out,
// or, for a batch cut short, those told). A result a watch renamed later (its bounce renamed) is still one
// converted file.
std::pair<int, int> counts_of(const JournalContents& c) {
    std::set<std::string> renamed, converted;
    for (const JournalStep& s : c.steps) {
        // In a batch that ended, a step not marked made did not happen. In one cut short the mark
        // may simply be missing, so the step counts.
        if (!s.made && c.ended) continue;
        if (s.kind == StepKind::rename) renamed.insert(json::dump(s.item));
        if (s.kind == StepKind::result) converted.insert(json::dump(s.item));
    }
    // An item both renamed and converted counts once, as converted: one file with a rename and a
    // result gives {0, 1}, so the two counts can be added up to a number of files.
    for (const std::string& item : converted) renamed.erase(item);
    return {static_cast<int>(renamed.size()), static_cast<int>(converted.size())};
}

// Whether someone holds `which` lock of journal `id` (false when it cannot be opened).
bool held_journal(const std::string& folder, const std::string& id, JournalLock which) {
    // O_NONBLOCK keeps the open from hanging on a name that is a pipe, and O_NOFOLLOW refuses a
    // symbolic link; a refused open reads as not held.
    Fd fd(::open(journal_path(folder, id).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    try {
        return fd && journal_held(fd.get(), which);
    } catch (const OsError&) {
        return false;
    }
}

// The folder of a watch that runs now (another journal of kind "watch", its batch lock held) and covers
// one of `paths`; none when none does.
std::optional<std::string> running_watch_over(const std::string& folder, const std::string& except,
                                              const std::vector<std::string>& paths) {
    for (const std::string& id : journal_ids(folder)) {
        // The batch being undone is left out because the undo itself holds its batch lock by now.
        // Testing the lock before reading spares parsing the journals of batches that are over.
        if (id == except || !held_journal(folder, id, JournalLock::batch)) continue;
        JournalContents w;
        try {
            w = read_journal_file(folder, id);
        } catch (const Error&) {
            continue;
        }
        if (w.head.value("kind", "") != "watch") continue;
        const std::string watched = w.head.value("folder", "");
        if (watched.empty()) continue;
        if (std::any_of(paths.begin(), paths.end(), [&](const std::string& p) { return covers(watched, p); }))
            return watched;
    }
    return std::nullopt;
}

// The newest journal kept that recorded a change; Error naming one that cannot be read.
std::string newest_with_change(const std::string& folder) {
    std::vector<std::string> ids = journal_ids(folder);
    for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
        // A read failure is not caught here: skipping the unreadable journal would silently undo
        // an older batch than the newest.
        if (read_journal_file(folder, *id).records_change()) return *id;
    }
    throw Error("No batch to undo");
}

// The failure for a batch `id` that has no journal (any more).
Error not_kept(const std::string& folder, const std::string& id) {
    // Tells a batch that was kept once from an id never known, so the user learns why it is gone.
    for (const json::Value& dropped : dropped_journals(folder)) {
        if (dropped.value("id", "") == id)
            return Error("The batch " + id + " is no longer kept: only the last " +
                         std::to_string(KEPT_JOURNALS) + " that changed files are");
    }
    return Error("No batch " + id);
}

// Opens journal `id` for writing and takes its undo lock, then makes sure its batch does not run. `doing`:
// what is refused then ("undoing", "dropping").
Fd open_locked(const std::string& folder, const std::string& id, const std::string& doing) {
    const std::string path = journal_path(folder, id);
    if (path.empty()) throw Error("No batch " + id);
    // O_APPEND makes each write land at the end, which append_line relies on. There is no O_CREAT,
    // so an unknown id fails with ENOENT instead of leaving an empty journal behind.
    Fd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) throw not_kept(folder, id);
        throw_errno(path);
    }
    // Another undo of the batch first; then the batch must not be running.
    lock_journal(fd.get(), JournalLock::undo);
    // Tried, not waited for: a watch may run for hours. Once taken, both locks stay with the
    // returned descriptor, so the caller must keep it open until its work on the journal is done.
    if (!try_lock_journal(fd.get(), JournalLock::batch)) {
        JournalContents c = read_journal_file(folder, id);
        if (c.head.value("kind", "") == "watch" && c.head.contains("folder"))
            throw Error("Stop the watch on " + c.head.value("folder", "") + " first");
        throw Error("This batch is still running: stop it before " + doing + " it");
    }
    return fd;
}

}  // namespace

json::Value to_value(const UndoStep& step) {
    json::Value v = json::Value::object();
    v["step"] = step.step;
    v["item"] = step.item;
    v["path"] = step.path;
    // An empty string becomes null, so a reader can tell "did not move" from a path.
    v["to"] = step.to.empty() ? json::Value() : json::Value(step.to);
    v["outcome"] = outcome_name(step.outcome);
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
    v["folder"] = info.folder;
    v["files"] = info.files;
    v["renamed"] = info.renamed;
    v["converted"] = info.converted;
    v["ended"] = info.ended;
    v["running"] = info.running;
    v["state"] = info.state;
    v["undone"] = info.undone;
    v["restored"] = info.restored;
    v["trashed"] = info.trashed;
    v["left"] = info.left;
    v["problem"] = info.problem.empty() ? json::Value() : json::Value(info.problem);
    return v;
}

// Rows come from the lines of the last undo, joined to the steps by number. The counts come from
// its closing line and not from the rows, so they hold even where a line gives no row.
std::optional<UndoReport> last_undo_report(const JournalContents& c, const std::string& id) {
    if (c.undos_ended == 0) return std::nullopt;
    std::map<uint64_t, const JournalStep*> by_n;
    // The map points into c.steps, so c must stay unchanged while it is used.
    for (const JournalStep& s : c.steps) by_n[s.n] = &s;
    UndoReport report;
    report.id = id;
    report.started = c.head.value("started", "");
    for (const UndoLine& line : c.last_undo) {
        auto found = by_n.find(line.n);
        // A line with no outcome was taken back without anything to report, and one whose number
        // matches no step has no file to name; neither makes a row.
        if (found == by_n.end() || !line.outcome) continue;
        const JournalStep& s = *found->second;
        // Only a rename taken back has a new place to show, its old name. A result in the trash
        // keeps `to` empty.
        const bool back = line.outcome == UndoOutcome::restored && s.kind == StepKind::rename;
        report.steps.push_back({s.step, s.kind == StepKind::folder ? json::Value() : s.item,
                                s.made_path.empty() ? s.path : s.made_path, back ? s.from : std::string(),
                                *line.outcome, line.text});
    }
    report.restored = c.undone.value("restored", 0);
    report.trashed = c.undone.value("trashed", 0);
    report.left = c.undone.value("left", 0);
    report.summary = summary_of(report);
    return report;
}

std::vector<JournalInfo> list_journals(const std::string& folder) {
    std::vector<JournalInfo> out;
    std::vector<std::string> ids = journal_ids(folder);
    for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
        JournalInfo info;
        info.id = *id;
        JournalContents c;
        try {
            c = read_journal_file(folder, *id);
        } catch (const Error& e) {
            // An unreadable journal is still listed, with its id and the reason, so that it does
            // not vanish from the user's sight.
            info.problem = e.what();
            out.push_back(std::move(info));
            continue;
        }
        info.running = held_journal(folder, *id, JournalLock::batch);
        // A batch that has just begun may have recorded no change yet; it is shown as long as it
        // runs.
        if (!c.records_change() && !info.running) continue;
        info.kind = c.head.value("kind", "");
        info.started = c.head.value("started", "");
        info.folder = c.head.value("folder", "");
        // Without a folder in the head, the first step stands in: the folder of its source, else
        // of its old name, else of its path. A first rename from /m/a.mp3 gives /m.
        if (info.folder.empty() && !c.steps.empty()) {
            const JournalStep& first = c.steps.front();
            info.folder = paths::dir_name(!first.source.empty() ? first.source
                                          : !first.from.empty() ? first.from
                                                                : first.path);
        }
        std::tie(info.renamed, info.converted) = counts_of(c);
        info.files = info.renamed + info.converted;
        info.ended = c.ended;
        info.state = c.state();
        info.undone = info.state == "undone";
        // Before an undo has left its totals there is no object here, and the three counts stay 0.
        if (c.undone.is_object()) {
            info.restored = c.undone.value("restored", 0);
            info.trashed = c.undone.value("trashed", 0);
            info.left = c.undone.value("left", 0);
        }
        out.push_back(std::move(info));
    }
    return out;
}

UndoReport undo_batch(const std::string& wanted, Trash& trash, const std::string& folder,
                      const UndoOptions& options) {
    if (folder.empty()) throw Error("No batch to undo");
    const std::string id = wanted.empty() ? newest_with_change(folder) : wanted;
    Fd fd = open_locked(folder, id, "undoing");
    const std::string path = journal_path(folder, id);
    // Read only now that the lock is held: if another undo of this batch was waited for, its lines
    // are in the journal and its finished steps are not repeated.
    JournalContents c = read_journal_file(folder, id);
    UndoReport report;
    report.id = id;
    report.started = c.head.value("started", "");
    if (c.state() == "undone") {
        report.already = true;
        report.summary = summary_of(report);
        return report;
    }
    if (!c.records_change()) {
        report.summary = NOTHING;
        return report;
    }
    // Refused before the first line is appended, so the journal does not show an undo that never
    // began.
    if (std::optional<std::string> watch = running_watch_over(folder, id, paths_of(c)))
        throw Error("Stop the watch on " + *watch + " first");
    json::Value begun = json::Value::object();
    begun["undo"] = local_time_text();
    append_line(fd.get(), path, begun, false);

    Undoer undoer(trash, report, options, c);
    std::vector<const JournalStep*> files, folders;
    for (const JournalStep& s : c.steps) {
        // Steps an earlier undo completed are passed by; those it left come up again. The pointers
        // go into c.steps, which must not change until the loop below is over.
        if (!s.undid) (s.kind == StepKind::folder ? folders : files).push_back(&s);
    }
    // Later steps may build on earlier ones: if step 1 renamed a to b and step 2 renamed b to c, c
    // must become b before b can become a.
    auto newest_first = [](const JournalStep* a, const JournalStep* b) { return a->n > b->n; };
    std::sort(files.begin(), files.end(), newest_first);
    std::sort(folders.begin(), folders.end(), newest_first);
    // Files go first, since a folder is removed only when empty. With files 1 and 3 and folder 2,
    // the order is 3, 1, 2.
    for (const auto* group : {&files, &folders}) {
        for (const JournalStep* s : *group) {
            // take_back adds its row to the report the Undoer was given, so a grown row count
            // means it had something to tell. The row is then the last one, which is where the
            // outcome and text are read from.
            const size_t rows = report.steps.size();
            const bool done = undoer.take_back(*s);
            const bool told = report.steps.size() > rows;
            if (!done && !told) continue;  // passed over: nothing of it stands on the disk
            // What became of each file, so that the report can be read back (last_undo_report).
            json::Value line = json::Value::object();
            // Step 5 taken back gives {"undid": 5, ...}, and one that stays gives {"left": 5,
            // ...}. A step done without a row is recorded by its number alone, so it is not tried
            // again.
            line[done ? "undid" : "left"] = s->n;
            if (told) {
                line["outcome"] = outcome_name(report.steps.back().outcome);
                line["text"] = report.steps.back().text;
            }
            // Written straight after the step, so an undo cut short loses at most the record of
            // the step it was on.
            append_line(fd.get(), path, line, false);
        }
    }
    report.summary = summary_of(report);

    json::Value undone = json::Value::object();
    undone["undone"] = local_time_text();
    undone["restored"] = report.restored;
    undone["trashed"] = report.trashed;
    undone["left"] = report.left;
    // The one flush of the undo. It syncs the whole file, so the lines appended before it reach
    // the disk as well.
    append_line(fd.get(), path, undone, true);
    return report;
}

void drop_batch(const std::string& id, const std::string& folder) {
    if (folder.empty()) throw Error("No batch " + id);
    Fd fd = open_locked(folder, id, "dropping");
    const std::string path = journal_path(folder, id);
    std::optional<files::FileId> named = files::file_id(path);
    // The name may have changed hands during the wait for the lock. If two drops meet, the second
    // gets the lock on a file whose name is already gone, and must not remove a new journal that
    // took that name.
    if (!named || !named->same_file(files::file_id(fd.get(), path))) throw Error("No batch " + id);
    if (::unlink(path.c_str()) != 0) throw_errno(path);
    // Makes the removal itself last: without it a power cut could bring the journal back, and the
    // batch with it.
    disk::sync_folder(folder);
}

}  // namespace velmora
