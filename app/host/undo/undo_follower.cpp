/*
 * Reports undos that someone else ran on the followed batches. A thread waits on inotify for
 * journals written in the folder, and look_at compares the number of ended undos in the journal
 * with the number last known. Undos run by this program are fenced by an OwnUndo, which mutes the
 * id and brings its number up to date at the end. The followed ids, the muted ids and the thread
 * handle are guarded by mu_.
 */
#include "host/undo/undo_follower.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <vector>

#include "base/oserror.h"
#include "host/log.h"

namespace velmora {
namespace {

constexpr std::string_view EXT = ".jsonl";

void cannot_follow(int code, const std::string& folder) {
    log::error("cannot follow undos", std::make_exception_ptr(OsError(code, folder)));
}

}  // namespace

UndoFollower::UndoFollower(Told told, std::string folder)
    : told_(std::move(told)), folder_(std::move(folder)) {
    // Non-blocking, because run() reads until nothing is left; a blocking read would hang there
    // and miss the wake-up.
    inotify_ = Fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    wake_ = Fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!inotify_ || !wake_) cannot_follow(errno, folder_);
}

UndoFollower::~UndoFollower() {
    std::thread thread;
    {
        MutexLock lock(mu_);
        // Moved out so that the join happens without mu_: the thread takes that lock in look_at
        // and the two would wait for each other. The follower must not be destroyed from inside
        // told_, as a thread cannot join itself.
        thread = std::move(thread_);
    }
    if (!thread.joinable()) return;
    const uint64_t one = 1;
    // The eventfd's counter cannot fill up with ones: the write cannot fail but by a bad descriptor.
    [[maybe_unused]] ssize_t written = ::write(wake_.get(), &one, sizeof one);
    thread.join();
}

void UndoFollower::follow(const std::string& id) {
    // Undos that ended before this call are the starting point and are not told. Following an id
    // again keeps its first entry.
    const int ended = undos_ended(id);
    MutexLock lock(mu_);
    followed_.try_emplace(id, ended);
    if (!inotify_ || !wake_ || folder_.empty()) return;
    // Added again each time: a folder removed and made again since is watched anew.
    if (inotify_add_watch(inotify_.get(), folder_.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR) < 0) {
        cannot_follow(errno, folder_);
        return;
    }
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

bool UndoFollower::follows(const std::string& id) const {
    MutexLock lock(mu_);
    return followed_.contains(id);
}

UndoFollower::OwnUndo UndoFollower::own_undo(const std::string& id) {
    MutexLock lock(mu_);
    own_.insert(id);
    return OwnUndo(this, id);
}

UndoFollower::OwnUndo::~OwnUndo() {
    if (follower_) follower_->end_own(id_);
}

void UndoFollower::end_own(const std::string& id) {
    // Counted before the id is unmuted, so an event handled later finds the undo already known,
    // and one handled earlier finds the id muted.
    const int ended = undos_ended(id);
    MutexLock lock(mu_);
    own_.erase(own_.find(id));
    // A failed read counts as 0; the maximum keeps a known 2 from dropping, which would tell old
    // undos again.
    if (auto found = followed_.find(id); found != followed_.end())
        found->second = std::max(found->second, ended);
}

int UndoFollower::undos_ended(const std::string& id) const {
    try {
        return read_journal_file(folder_, id).undos_ended;
    } catch (const Error&) {
        return 0;  // gone (dropped), or not readable now: nothing to tell of it
    }
}

void UndoFollower::look_at(const std::string& id) {
    std::optional<UndoReport> report;
    {
        MutexLock lock(mu_);
        auto found = followed_.find(id);
        if (found == followed_.end() || own_.contains(id)) return;
        JournalContents c;
        try {
            c = read_journal_file(folder_, id);
        } catch (const Error&) {
            return;
        }
        // With 1 known and 2 read, the undo is told and 2 stored, so a second event for the same
        // write ends here. If several ended in between, only the last is told.
        if (c.undos_ended <= found->second) return;
        found->second = c.undos_ended;
        report = last_undo_report(c, id);
    }
    // Called after the lock is released, so the callback may call follow() or own_undo() without a
    // deadlock.
    if (report) told_(*report);
}

void UndoFollower::run() {
    alignas(inotify_event) char buf[4096];
    for (;;) {
        pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            cannot_follow(errno, folder_);
            return;
        }
        // The wake-up is looked at before the events, so a shutdown does not wait for pending
        // ones.
        if (fds[1].revents) return;
        std::vector<std::string> ids;
        for (;;) {
            ssize_t n = ::read(inotify_.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                // Events vary in length: the header is followed by e->len bytes of name, padded
                // with NULs that are cut off below.
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                std::string_view name(e->len ? e->name : "");
                name = name.substr(0, name.find('\0'));
                if (e->mask & IN_Q_OVERFLOW) {
                    // Events were lost: every journal followed is looked at.
                    MutexLock lock(mu_);
                    for (const auto& [id, told] : followed_) ids.push_back(id);
                } else if (name.ends_with(EXT)) {
                    ids.emplace_back(name.substr(0, name.size() - EXT.size()));
                }
            }
        }
        // Done once the queue is drained and mu_ is free, since look_at takes it itself. An id
        // listed twice does no harm.
        for (const std::string& id : ids) look_at(id);
    }
}

}  // namespace velmora
