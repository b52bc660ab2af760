#include "host/watch/watch_session.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "base/paths.h"
#include "host/listing/listing.h"
#include "host/log.h"
#include "media/errors.h"
#include "media/placement.h"
#include "naming/rules.h"

namespace velmora {
namespace {

int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The watch's choices, from the user's: audio files only, and never the folders that hold results (an MP3
// folder, the folder of "into"). With "into", a folder that cannot take the results is refused first.
// Files there already are taken by the session itself, which skips those converted before.
WatchOptions watch_options(const WatchChoices& choices) {
    const media::Output& output = choices.batch.output;
    std::optional<files::FileId> into;
    if (output.mode == media::OutputMode::into) {
        if (std::optional<std::string> problem = media::output_folder_problem(output.folder))
            throw Error(*problem);
        struct stat st {};
        if (::stat(output.folder.c_str(), &st) == 0) into = files::file_id(st);
    }
    WatchOptions options;
    options.subfolders = choices.subfolders;
    options.existing = false;
    options.settle = choices.settle;
    options.wanted = [](std::string_view name) { return is_audio_name(name); };
    options.skipped = [into](const std::string& folder) {
        if (paths::base_name(folder) == "MP3") return true;
        struct stat st {};
        return into && ::stat(folder.c_str(), &st) == 0 && files::file_id(st).same_file(*into);
    };
    return options;
}

}  // namespace

std::string watch_limit_message(const std::string& folder, size_t left) {
    const std::string count = std::to_string(left) + (left == 1 ? " folder in " : " folders in ");
    return count + folder + (left == 1 ? " is" : " are") +
           " not watched: the system's limit of watched folders is reached. Raise "
           "fs.inotify.max_user_watches to watch " +
           (left == 1 ? "it." : "them.");
}

WatchSession::WatchSession(WatchServices services, WatchChoices choices)
    : services_(std::move(services)),
      choices_(std::move(choices)),
      watch_(choices_.folder, watch_options(choices_)),
      began_ns_(now_ns()),
      index_(choices_.folder, choices_.index_folder) {
    watched_before_ = index_.watched_since();
    if (choices_.notify) notices_.emplace(services_.desktop, choices_.folder);
    BatchServices inner{services_.engine, services_.desktop, *this};
    inner.before_naming = [this](const json::Value& id, const std::function<void()>& give_back_name) {
        // The result of a source read before it was whole is discarded: the row goes through again.
        const int64_t row = id.get<int64_t>();
        Verdict v = settle(row, give_back_name);
        if (v == Verdict::removed) row_failed(row, REMOVED);
        if (v != Verdict::whole) throw media::Cancelled();
    };
    inner.trash = services_.trash;
    batch_ = std::make_unique<Batch>(std::move(inner), choices_.batch, choices_.jobs);
    // No change without the journal: a watch that cannot keep one does not begin.
    json::Value journal = json::Value::object();
    journal["folder"] = std::filesystem::absolute(choices_.folder).lexically_normal().string();
    batch_->begin_journal("watch", journal);
}

WatchSession::~WatchSession() {
    stop();
    bool ran = false;
    {
        MutexLock lock(mu_);
        ran = running_;
    }
    // A session whose run() never began has nothing to wait for.
    if (ran) wait(std::chrono::milliseconds::max());
}

void WatchSession::run() {
    {
        MutexLock lock(mu_);
        running_ = true;
    }
    json::Value about = json::Value::object();
    about["folder"] = choices_.folder;
    about["subfolders"] = choices_.subfolders;
    about["existing"] = choices_.existing;
    page("watching", json::Value::array({about}));
    // This watch's start, for the next one's offer.
    save_index();
    if (choices_.existing) {
        take_existing();
    } else {
        offer();
    }
    std::jthread batch;
    try {
        // One journal for the whole watch (begun by the constructor): undone, it takes back every file.
        batch = std::jthread([this] { batch_->run([this] { return next_item(); }, "watch"); });
        while (std::optional<FolderWatch::Event> e = watch_.next()) {
            if (e->kind == FolderWatch::Event::Kind::gone) {
                MutexLock lock(mu_);
                failure_ = e->why;
                break;
            }
            on_event(*e);
        }
    } catch (...) {
        log::error("watch failed: " + choices_.folder, std::current_exception());
        MutexLock lock(mu_);
        failure_ = "Watching stopped: " + message_of(std::current_exception());
    }
    // The batch, when it began, ends once its item queue closes.
    stop();
    if (batch.joinable()) batch.join();
    if (notices_) notices_->flush();
    json::Value end;
    {
        MutexLock lock(mu_);
        end = end_counts();
    }
    page("watchStopped", json::Value::array({end}));
    MutexLock lock(mu_);
    ended_ = true;
    changed_.notify_all();
}

json::Value WatchSession::end_counts() const {
    int counts[3] = {0, 0, 0};
    for (const auto& [id, outcome] : outcomes_) ++counts[static_cast<int>(outcome)];
    json::Value end = json::Value::object();
    end["folder"] = choices_.folder;
    end["error"] = failure_.empty() ? json::Value() : json::Value(failure_);
    end["converted"] = counts[static_cast<int>(Outcome::converted)];
    end["renamed"] = counts[static_cast<int>(Outcome::renamed)];
    end["failed"] = counts[static_cast<int>(Outcome::failed)];
    return end;
}

void WatchSession::stop() {
    // The batch first: an item handed out no more must not let it end as a batch that was not stopped.
    batch_->stop();
    if (choices_.between_stops_for_tests) choices_.between_stops_for_tests();
    {
        MutexLock lock(mu_);
        stopping_ = true;
        changed_.notify_all();
    }
    watch_.stop();
}

bool WatchSession::wait(std::chrono::milliseconds limit) const {
    MutexLock lock(mu_);
    return changed_.wait_for_flag(mu_, ended_, limit);
}

std::string WatchSession::failure() const {
    MutexLock lock(mu_);
    return failure_;
}

// ---- what there is ----

void WatchSession::offer() {
    std::vector<std::pair<std::string, FileStamp>> files = watch_.files();
    size_t count = 0;
    {
        MutexLock lock(mu_);
        if (watched_before_ == 0) return;  // never watched: nothing tells what came while it was off
        for (const auto& [path, stamp] : files) {
            // The change time moves with every new name (a move, a link, a copy that keeps the times).
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) continue;
            const int64_t changed =
                static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
            if (changed < watched_before_ || handled(path, stamp) || index_.converted(path, stamp)) continue;
            offered_.push_back(path);
        }
        count = offered_.size();
    }
    if (count == 0) return;
    json::Value about = json::Value::object();
    about["folder"] = choices_.folder;
    about["count"] = count;
    page("watchOffer", json::Value::array({about}));
}

void WatchSession::take_existing() {
    std::vector<std::pair<std::string, FileStamp>> files = watch_.files();
    std::vector<std::string> taken;
    size_t skipped = 0;
    {
        MutexLock lock(mu_);
        for (const auto& [path, stamp] : files) {
            if (index_.result_at(path, stamp)) continue;  // the watch's own
            if (index_.converted(path, stamp)) {
                ++skipped;
            } else if (!in_flight(path) && !queued(path)) {
                taken.push_back(path);
            }
        }
        offered_.clear();
    }
    watch_.again(taken);
    json::Value counts = json::Value::object();
    counts["taken"] = taken.size();
    counts["skipped"] = skipped;
    page("watchExisting", json::Value::array({counts}));
}

size_t WatchSession::take_offered() {
    std::vector<std::string> taken;
    {
        MutexLock lock(mu_);
        for (const std::string& path : offered_) {
            std::optional<FileStamp> stamp = file_stamp(path);
            if (stamp && !index_.converted(path, *stamp) && !in_flight(path) && !queued(path))
                taken.push_back(path);
        }
        offered_.clear();
    }
    watch_.again(taken);
    return taken.size();
}

}  // namespace velmora
