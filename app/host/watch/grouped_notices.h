// The desktop's notifications of a watched folder: one for each group of files that end within a few
// seconds of each other, saying what was made ("Bounces: 2 new MP3s" over their names) and what failed.
//
// Threads: made(), failed() and flush() from any thread; a group is sent on a thread of the object's own
// once its gap has passed (flush() sends on its caller's), and the destructor ends that thread, sending
// what is still pending first.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/sync.h"
#include "host/desktop.h"

namespace velmora {

// How long after a file's end the next one still joins its notification.
inline constexpr std::chrono::milliseconds NOTICE_GAP{3'000};

// At most this many names are written out in one notification; the rest are counted.
inline constexpr size_t NOTICE_NAMES = 3;

// The notification of one group: the watched folder's name, the names of the MP3s made and of the sources
// that failed. Pure.
std::string notice_title(std::string_view folder, size_t made, size_t failed);
std::string notice_body(const std::vector<std::string>& made, const std::vector<std::string>& failed);

class GroupedNotices {
  public:
    // `desktop` must outlive the object; `folder` names the watched folder in the title.
    GroupedNotices(Desktop& desktop, std::string folder, std::chrono::milliseconds gap = NOTICE_GAP);
    ~GroupedNotices();
    GroupedNotices(const GroupedNotices&) = delete;
    GroupedNotices& operator=(const GroupedNotices&) = delete;

    // A result was made (its file name) / a source failed (its file name).
    void made(std::string name) EXCLUDES(mu_);
    void failed(std::string name) EXCLUDES(mu_);
    // Sends what is pending now, on the calling thread.
    void flush() EXCLUDES(mu_);

  private:
    struct Group {
        std::vector<std::string> made, failed;
        bool empty() const { return made.empty() && failed.empty(); }
    };

    void add(bool ok, std::string name) EXCLUDES(mu_);
    void send(Group group);
    void loop() EXCLUDES(mu_);

    Desktop& desktop_;
    const std::string folder_;
    const std::chrono::milliseconds gap_;
    Mutex mu_;
    CondVar changed_;
    Group group_ GUARDED_BY(mu_);
    std::chrono::steady_clock::time_point due_ GUARDED_BY(mu_);
    bool ending_ GUARDED_BY(mu_) = false;
    std::thread thread_;  // last: started once the rest is there
};

}  // namespace velmora
