// The undos of some journals, told as they end, whoever made them: a window follows the batches it ran, so
// that velmora-cli's undo of one of them (or another window's) reaches its page as its own undo does.
//
// The journal folder is watched with inotify for journals closed after writing (an undo closes its journal
// when it ends); a followed journal that holds an undo ended since the last one told is read back
// (last_undo_report) and its report handed to `told`. An undo that runs in this program (own_undo) is not
// told again: its caller has its report already.
//
// Threads: follow() and own_undo() from any thread; `told` runs on the follower's own thread, which the
// first follow() starts and the destructor stops and joins. Failures: none raised; a folder that cannot
// be watched is logged, and the undos of its journals go untold.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "base/fd.h"
#include "base/sync.h"
#include "host/undo/undo.h"

namespace velmora {

class UndoFollower {
  public:
    using Told = std::function<void(const UndoReport&)>;

    explicit UndoFollower(Told told, std::string folder = journal_folder());
    ~UndoFollower();
    UndoFollower(const UndoFollower&) = delete;
    UndoFollower& operator=(const UndoFollower&) = delete;

    // From now on the undos of journal `id` that end are told (not those that ended before).
    void follow(const std::string& id) EXCLUDES(mu_);
    bool follows(const std::string& id) const EXCLUDES(mu_);

    // While the returned object lives, this program undoes journal `id` itself: what that undo ends is not
    // told (nor anything that ended before the object goes).
    class OwnUndo {
      public:
        OwnUndo(OwnUndo&& other) noexcept
            : follower_(std::exchange(other.follower_, nullptr)), id_(other.id_) {}
        OwnUndo(const OwnUndo&) = delete;
        OwnUndo& operator=(const OwnUndo&) = delete;
        OwnUndo& operator=(OwnUndo&&) = delete;
        ~OwnUndo();

      private:
        friend class UndoFollower;
        OwnUndo(UndoFollower* follower, std::string id) : follower_(follower), id_(std::move(id)) {}
        UndoFollower* follower_;
        std::string id_;
    };
    [[nodiscard]] OwnUndo own_undo(const std::string& id) EXCLUDES(mu_);

  private:
    // The undos of journal `id` that ended, as its file says now (0 when it cannot be read).
    int undos_ended(const std::string& id) const;
    // Tells the undo of `id` that ended since the last one told, if any.
    void look_at(const std::string& id) EXCLUDES(mu_);
    void run();
    void end_own(const std::string& id) EXCLUDES(mu_);

    const Told told_;
    const std::string folder_;
    Fd inotify_;
    Fd wake_;  // an eventfd: the destructor writes it
    mutable Mutex mu_;
    std::map<std::string, int> followed_ GUARDED_BY(mu_);  // id -> undos ended and told (or its own)
    std::multiset<std::string> own_ GUARDED_BY(mu_);       // ids this program undoes now
    std::thread thread_ GUARDED_BY(mu_);
};

}  // namespace velmora
