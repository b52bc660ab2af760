/*
 * Finds, locks, lists and prunes the journals of one folder, with no state beyond what is on the
 * disk. Pruning lists the ids, turns each into a path, opens it and takes both its locks before
 * reading it, so that neither a batch nor an undo that locks the journal works on it meanwhile. A
 * journal that goes is unlinked first and, if it held changes, noted in a separate file
 * afterwards.
 */
#include "host/undo/journal_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/eintr.h"
#include "base/fd.h"
#include "base/files.h"
#include "base/oserror.h"
#include "base/paths.h"
#include "base/user_folders.h"
#include "host/undo/journal_lines.h"

namespace velmora {
namespace {

constexpr std::string_view EXT = ".jsonl";

// Ids are the journals' own names: digits and dashes.
bool valid_id(std::string_view id) {
    return !id.empty() && id.find_first_not_of("0123456789-") == std::string_view::npos;
}

// It ends in EXT like a journal, but its letters fail valid_id, so journal_ids does not list it
// and pruning leaves it alone.
constexpr std::string_view DROPPED = "dropped.jsonl";
// Notes of dropped journals kept; older ones go when the file is written again.
constexpr size_t KEPT_NOTES = 100;

// Notes that the journal with first line `head` was dropped. Failures are left alone: the note is for
// people, the journal is gone either way.
void note_dropped(const std::string& folder, json::Value head) {
    std::vector<json::Value> notes = dropped_journals(folder);
    // Makes room for the new note: of 100 notes read, the oldest goes, 99 stay, and the one added
    // below makes 100 again.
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

}  // namespace

std::string journal_folder() {
    std::string state = user_folders::own(user_folders::Kind::state);
    return state.empty() ? state : paths::join(state, "undo");
}

namespace {

// fcntl's F_OFD_SETLKW (waits) or F_OFD_SETLK on the byte of `which`; its result.
int set_lock(int fd, JournalLock which, int command) {
    // Zeroed because the F_OFD commands require l_pid to be 0 and fail otherwise.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(which);
    lock.l_len = 1;
    return retry_eintr([&] { return ::fcntl(fd, command, &lock); });
}

}  // namespace

void lock_journal(int fd, JournalLock which) {
    if (set_lock(fd, which, F_OFD_SETLKW) != 0) throw_errno("undo journal");
}

bool try_lock_journal(int fd, JournalLock which) {
    if (set_lock(fd, which, F_OFD_SETLK) == 0) return true;
    // Either code may mean that another holder has the byte; any other is a real failure.
    if (errno == EAGAIN || errno == EACCES) return false;
    throw_errno("undo journal");
}

bool journal_held(int fd, JournalLock which) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(which);
    lock.l_len = 1;
    // The kernel sets l_type to F_UNLCK when the lock could be had, and otherwise describes the
    // lock in the way. A lock held through this same open file does not count as a conflict.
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
    // readdir gives no useful order, and prune_journals relies on the oldest coming first.
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::string journal_path(const std::string& folder, const std::string& id) {
    return valid_id(id) && !folder.empty() ? paths::join(folder, id + std::string(EXT)) : std::string();
}

void prune_journals(const std::string& folder, size_t keep) {
    std::vector<std::string> ids = journal_ids(folder);
    size_t kept = 0;
    // Newest first, so that `kept` counts the journals worth keeping before the older ones are
    // judged. With keep = 2 and four changed journals, the newest two pass and the others go.
    // Journals in use are skipped uncounted.
    for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
        const std::string path = journal_path(folder, *id);
        // Open for writing because a write lock needs it. O_NONBLOCK keeps a FIFO under a
        // journal's name from hanging the open.
        Fd fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        try {
            if (!fd || !try_lock_journal(fd.get(), JournalLock::batch) ||
                !try_lock_journal(fd.get(), JournalLock::undo))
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
        // The name may have come to stand for another file since the open; only the file locked
        // here may be unlinked.
        if (!named || !named->same_file(files::file_id(fd.get(), path))) continue;
        if (::unlink(path.c_str()) != 0) continue;
        // The head is null when the journal could not be read, and the note then holds just the
        // id.
        if (change) note_dropped(folder, c.head.is_object() ? c.head : json::Value{{"id", *id}});
    }
}

}  // namespace velmora
