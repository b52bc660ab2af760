#include "host/undo/undoer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>
#include <thread>

#include "base/disk_sync.h"
#include "base/fd.h"
#include "base/oserror.h"
#include "base/paths.h"
#include "host/undo/batch_shapes.h"
#include "host/undo/undo_retag.h"
#include "media/placement.h"

namespace velmora {
namespace {

// How often a held part file is looked at again while the undo waits for it.
constexpr std::chrono::milliseconds HELD_LOOK{50};

}  // namespace

class Undoer::Impl {
  public:
    Impl(Trash& trash, UndoReport& report, const UndoOptions& options, const JournalContents& c)
        : trash_(trash), r_(report), options_(options), c_(c) {
        // A watch that replaced its own earlier result sent that one to the trash itself.
        for (const JournalStep& s : c.steps) {
            if (s.kind == StepKind::trash && !s.path.empty()) trashed_by_watch_[s.path] = s.n;
        }
    }

    // Takes back `s`; true when it is done with, so that a later undo need not look at it again.
    bool take_back(const JournalStep& s) {
        if (s.kind == StepKind::trash) return true;  // in the trash already
        if (!from_batch(s, c_)) return add(s, UndoOutcome::foreign, "not from a batch: left alone");
        if (s.kind == StepKind::rename) return rename_back(s);
        if (s.kind == StepKind::retag) {
            RetagUndone undone = undo_retag(s, trash_);
            return undone.outcome ? add(s, *undone.outcome, undone.text) : undone.done;
        }
        if (s.kind == StepKind::result || s.kind == StepKind::part) return trash_file(s);
        return remove_folder(s);
    }

  private:
    // Reports `s`; false when the outcome leaves it for a later undo.
    bool add(const JournalStep& s, UndoOutcome outcome, std::string text, std::string to = {}) {
        // An MP3 renamed and retagged is one file restored.
        if (outcome == UndoOutcome::restored && restored_items_.insert(json::dump(s.item)).second)
            ++r_.restored;
        if (outcome == UndoOutcome::trashed && s.kind == StepKind::result) ++r_.trashed;
        const bool left = left_for_later(outcome);
        if (left) ++r_.left;
        const bool done = !left && outcome != UndoOutcome::kept;
        r_.steps.push_back({s.step, s.kind == StepKind::folder ? json::Value() : s.item,
                            s.made_path.empty() ? s.path : s.made_path, std::move(to), outcome,
                            std::move(text)});
        return done;
    }

    // What stands at `path` now; a path that cannot be looked at counts as changed.
    static std::optional<files::FileId> at(const std::string& path, bool& unreadable) {
        try {
            return files::file_id(path);
        } catch (const OsError&) {
            unreadable = true;
            return std::nullopt;
        }
    }

    // Whether the watch that wrote the journal sent what stood at `path` to the trash itself after step
    // `n` (an earlier result it replaced): a file of step `n` not found there is in the trash, nothing of
    // it left to take back.
    bool trashed_by_watch(const std::string& path, uint64_t n) const {
        auto watch = trashed_by_watch_.find(path);
        return watch != trashed_by_watch_.end() && watch->second > n;
    }

    bool rename_back(const JournalStep& s) {
        if (!s.id || s.from.empty()) return false;
        bool unreadable = false;
        std::optional<files::FileId> now = at(s.path, unreadable);
        if (now && now->same_file(*s.id)) {
            if (*now != *s.id) return add(s, UndoOutcome::changed, "changed since: left alone");
            try {
                if (!media::rename_without_replacing(s.path, s.from))
                    return add(s, UndoOutcome::taken, "old name taken: left alone");
            } catch (const Error& e) {
                return add(s, UndoOutcome::failed, std::string("could not be undone: ") + e.what());
            }
            disk::sync_folder(paths::dir_name(s.from));
            return add(s, UndoOutcome::restored, "restored", s.from);
        }
        // Not there: never renamed (cut off before it), renamed back already, or moved by someone.
        std::optional<files::FileId> before = at(s.from, unreadable);
        if (before && before->same_file(*s.id))
            return s.made && add(s, UndoOutcome::restored, "restored", s.from);
        if (trashed_by_watch(s.path, s.n)) return true;
        if (!s.made) return false;
        if (now || unreadable) return add(s, UndoOutcome::changed, "changed since: left alone");
        return add(s, UndoOutcome::missing, "not found: left alone");
    }

    bool trash_file(const JournalStep& s) {
        if (!s.id) return false;
        const std::string& path = s.made_path.empty() ? s.path : s.made_path;
        bool unreadable = false;
        std::optional<files::FileId> now = at(path, unreadable);
        const bool part = s.kind == StepKind::part;
        if (!now || !now->same_file(*s.id)) {
            if (trashed_by_watch(path, s.n)) return true;
            // A part file is gone once its result has its name; a result that was never named is no result.
            if (part || !s.made) return false;
            if (now || unreadable) return add(s, UndoOutcome::changed, "changed since: left alone");
            return add(s, UndoOutcome::gone, "already gone");
        }
        // A part file grows while its engine writes: only the result's size and time must be as left.
        if (!part && *now != *s.id) return add(s, UndoOutcome::changed, "changed since: left alone");
        if (part && !wait_unheld(path))
            return add(s, UndoOutcome::held, "still being written by a conversion: left alone");
        try {
            trash_.trash(path);
        } catch (const Error& e) {
            return add(s, UndoOutcome::failed, std::string("could not be moved to the trash: ") + e.what());
        }
        return add(s, UndoOutcome::trashed,
                   part ? "unfinished part file moved to the trash" : "moved to the trash");
    }

    // A part file that a live conversion holds (see media::PartFile) is not ours to touch.
    static bool held(const std::string& path) {
        Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        return fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    }

    // Waits, at most options_.held_wait, until no conversion holds the part file at `path`; false when one
    // still does.
    bool wait_unheld(const std::string& path) {
        if (!held(path)) return true;
        if (options_.note) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options_.held_wait).count();
            options_.note("Waiting for the conversion that still writes " + path + " (at most " +
                          std::to_string(seconds) + " s)");
        }
        for (auto end = std::chrono::steady_clock::now() + options_.held_wait;
             std::chrono::steady_clock::now() < end;) {
            std::this_thread::sleep_for(HELD_LOOK);
            if (!held(path)) return true;
        }
        return false;
    }

    bool remove_folder(const JournalStep& s) {
        bool unreadable = false;
        std::optional<files::FileId> now = at(s.path, unreadable);
        if (!now) return !unreadable;
        if (s.made_id && !now->same_file(*s.made_id)) return true;  // someone else's folder by now
        if (::rmdir(s.path.c_str()) == 0) {
            disk::sync_folder(paths::dir_name(s.path));
            return add(s, UndoOutcome::removed, "folder removed");
        }
        if (errno == ENOTEMPTY || errno == EEXIST) return add(s, UndoOutcome::kept, "folder kept: not empty");
        // A file that took the folder's place, or a folder we may not change: not ours to judge further.
        return add(s, UndoOutcome::kept, std::string("folder kept: ") + OsError(errno, s.path).what());
    }

    Trash& trash_;
    UndoReport& r_;
    const UndoOptions& options_;
    const JournalContents& c_;
    std::map<std::string, uint64_t> trashed_by_watch_;  // path -> the step that trashed it
    std::set<std::string> restored_items_;              // the items counted restored
};

Undoer::Undoer(Trash& trash, UndoReport& report, const UndoOptions& options, const JournalContents& c)
    : impl_(std::make_unique<Impl>(trash, report, options, c)) {}

Undoer::~Undoer() = default;

bool Undoer::take_back(const JournalStep& s) {
    return impl_->take_back(s);
}

}  // namespace velmora
