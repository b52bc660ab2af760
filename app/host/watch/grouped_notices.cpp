/*
 * Collects the names of made and failed files into one group and sends it as a single desktop
 * notification after a quiet gap. Callers add names under the lock and push the due time out; the
 * object's thread sleeps until that time, swaps the group out and sends it unlocked. A flush takes
 * the group the same way on its caller's thread, so a name goes out with whichever side swaps
 * first.
 */
#include "host/watch/grouped_notices.h"

#include "base/paths.h"

namespace velmora {
namespace {

// Five names a to e give "a, b, c and 2 more".
std::string names(const std::vector<std::string>& list) {
    std::string out;
    for (size_t i = 0; i < list.size() && i < NOTICE_NAMES; ++i) out += (i ? ", " : "") + list[i];
    if (list.size() > NOTICE_NAMES) out += " and " + std::to_string(list.size() - NOTICE_NAMES) + " more";
    return out;
}

std::string counted(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// One failure is enough to make the title count failures alone: 2 made and 1 failed in Bounces
// give "Bounces: 1 file failed", and the made ones show only in the body.
std::string notice_title(std::string_view folder, size_t made, size_t failed) {
    std::string what =
        failed ? counted(failed, "file failed", "files failed") : counted(made, "new MP3", "new MP3s");
    std::string_view name = paths::base_name(folder);
    return name.empty() ? what : std::string(name) + ": " + what;
}

std::string notice_body(const std::vector<std::string>& made, const std::vector<std::string>& failed) {
    std::string body = names(made);
    if (!failed.empty()) body += (body.empty() ? "Failed: " : "; failed: ") + names(failed);
    return body;
}

GroupedNotices::GroupedNotices(Desktop& desktop, std::string folder, std::chrono::milliseconds gap)
    : desktop_(desktop), folder_(std::move(folder)), gap_(gap), thread_([this] { loop(); }) {}

GroupedNotices::~GroupedNotices() {
    {
        MutexLock lock(mu_);
        // Set under the lock, so the loop cannot miss it between its test and its wait.
        ending_ = true;
        changed_.notify_all();
    }
    thread_.join();
}

void GroupedNotices::made(std::string name) {
    add(true, std::move(name));
}

void GroupedNotices::failed(std::string name) {
    add(false, std::move(name));
}

void GroupedNotices::add(bool ok, std::string name) {
    MutexLock lock(mu_);
    (ok ? group_.made : group_.failed).push_back(std::move(name));
    // Each name restarts the gap: with 3 s, names at 0, 2 and 4 s go out together at 7 s.
    due_ = std::chrono::steady_clock::now() + gap_;
    changed_.notify_all();
}

void GroupedNotices::flush() {
    Group ready;
    {
        MutexLock lock(mu_);
        std::swap(ready, group_);
    }
    if (!ready.empty()) send(std::move(ready));
}

void GroupedNotices::send(Group group) {
    desktop_.notify(notice_title(folder_, group.made.size(), group.failed.size()),
                    notice_body(group.made, group.failed));
}

void GroupedNotices::loop() {
    for (;;) {
        Group ready;
        bool last = false;
        {
            MutexLock lock(mu_);
            // Tested again after every wake, because a name added meanwhile may have moved due_,
            // or a flush emptied the group.
            while (!ending_ && (group_.empty() || std::chrono::steady_clock::now() < due_)) {
                if (group_.empty()) {
                    changed_.wait(mu_);
                } else {
                    changed_.wait_until(mu_, due_);
                }
            }
            last = ending_;
            std::swap(ready, group_);
        }
        // Sent without the lock: the desktop may take a few seconds, and files go on ending meanwhile.
        if (!ready.empty()) send(std::move(ready));
        // Left only after the send, so the last group still goes out.
        if (last) return;
    }
}

}  // namespace velmora
