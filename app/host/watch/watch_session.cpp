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

using media::is_mp3;

// The words of a row whose file went before it was whole.
constexpr std::string_view REMOVED = "The file was removed or moved away before it was whole";

int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The keys of `map` at or below `from` (the file itself with `exact`) moved to `to`.
template <class Map>
void rekey(Map& map, const std::string& from, const std::string& to, bool exact) {
    std::vector<typename Map::value_type> moving;
    for (auto it = map.begin(); it != map.end();) {
        if (exact ? it->first == from : paths::at_or_below(it->first, from)) {
            moving.push_back(*it);
            it = map.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& entry : moving)
        map.insert_or_assign(paths::moved(entry.first, from, to), std::move(entry.second));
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
    inner.before_naming = [this](const json::Value& id) {
        // The result of a source read before it was whole is discarded: the row goes through again.
        const int64_t row = id.get<int64_t>();
        Verdict v = settle(row);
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

// ---- what the watch tells ----

bool WatchSession::handled(const std::string& path, const FileStamp& stamp) const {
    if (index_.result_at(path, stamp)) return true;
    if (auto failed = failed_at_.find(path); failed != failed_at_.end() && failed->second == stamp)
        return true;
    // Converted in this state at this path, its MP3 still there (renamed meanwhile: its MP3 is to follow).
    return index_.earlier(path, stamp).kind == Earlier::Kind::same && index_.converted(path, stamp);
}

void WatchSession::on_event(const FolderWatch::Event& e) {
    using Kind = FolderWatch::Event::Kind;
    switch (e.kind) {
        case Kind::limited:
            return on_limited(e);
        case Kind::arrived:
            return on_arrived(e);
        case Kind::complete:
            return on_complete(e);
        case Kind::moved: {
            MutexLock lock(mu_);
            return on_moved(e);
        }
        case Kind::written: {
            MutexLock lock(mu_);
            Known& known = known_[e.path];
            new_state(known);
            known.writing = true;
            return;
        }
        case Kind::removed: {
            MutexLock lock(mu_);
            Known& known = known_[e.path];
            new_state(known);
            known.removed = true;
            return;
        }
        case Kind::gone:
            return;
    }
}

void WatchSession::on_limited(const FolderWatch::Event& e) {
    json::Value about = json::Value::object();
    about["folder"] = choices_.folder;
    about["left"] = e.left_out;
    about["message"] = watch_limit_message(choices_.folder, e.left_out);
    log::error("watch of " + choices_.folder + " left folders out",
               std::make_exception_ptr(Error(about["message"].get<std::string>())));
    page("watchLimit", json::Value::array({about}));
}

void WatchSession::new_state(Known& known) {
    ++known.generation;
    known.whole.reset();
    changed_.notify_all();
}

bool WatchSession::take_waiting_row(const std::string& path) {
    auto row = again_.find(path);
    if (row == again_.end()) return false;
    enqueue(path, row->second);
    again_.erase(row);
    return true;
}

void WatchSession::on_arrived(const FolderWatch::Event& e) {
    const std::string& path = e.path;
    {
        MutexLock lock(mu_);
        Known& known = known_[path];
        // Our own results arrive too (beside their sources, renamed MP3s), and a file done already arrives
        // again when lost events had the folder read anew.
        if (handled(path, e.stamp)) return;
        new_state(known);
        known.removed = false;
        known.writing = false;
        if (is_mp3(path)) return;  // an MP3 waits until it is whole
        // Told also when its row is under way: that reading of it is discarded, and it goes again.
        if (queued(path)) {
            take_waiting_row(path);
            return;
        }
        if (!take_waiting_row(path) && !in_flight(path)) enqueue(path, 0);
    }
    page("watchSeen", json::Value::array({path}));
}

void WatchSession::on_complete(const FolderWatch::Event& e) {
    const std::string& path = e.path;
    {
        MutexLock lock(mu_);
        known_[path].whole = e.stamp;
        changed_.notify_all();
        if (!is_mp3(path) || take_waiting_row(path)) return;
        if (handled(path, e.stamp) || in_flight(path) || queued(path)) return;
    }
    // Read outside the lock: the probe takes a moment, and the batch goes on meanwhile.
    if (leave_mp3(path)) return;
    {
        MutexLock lock(mu_);
        if (in_flight(path) || queued(path)) return;
        enqueue(path, 0);
    }
    page("watchSeen", json::Value::array({path}));
}

void WatchSession::on_moved(const FolderWatch::Event& e) {
    const std::string& from = e.from;
    const std::string& to = e.path;
    // Moves are followed only for what is under way: with nothing under way, none is needed any more.
    if (items_.empty() && taking_.empty()) moves_.clear();
    const bool exact = !e.folder;
    rekey(known_, from, to, exact);
    rekey(again_, from, to, exact);
    rekey(rows_, from, to, exact);
    rekey(failed_at_, from, to, exact);
    for (auto& [path, id] : queue_) {
        if (exact ? path == from : paths::at_or_below(path, from)) path = paths::moved(path, from, to);
    }
    bool under_way = false;
    for (auto& [id, item] : items_) {
        if (!(exact ? item.path == from : paths::at_or_below(item.path, from))) continue;
        item.path = paths::moved(item.path, from, to);
        item.moved = true;
        // A folder's move keeps the names: the result is followed where it ends up.
        if (e.folder) item.named_from = paths::moved(item.named_from, from, to);
        under_way = true;
    }
    if (e.folder) {
        index_.folder_moved(from, to);
        moves_.push_back({from, to, true});
        return;
    }
    moves_.push_back({from, to, false});
    index_.result_moved(from, to);
    // A converted bounce renamed: its MP3 follows (as an item of its own); one under way follows once made.
    if (under_way || queued(to) || is_mp3(to)) return;
    if (index_.earlier(to, e.stamp).kind == Earlier::Kind::renamed) enqueue(to, 0);
}

void WatchSession::enqueue(const std::string& path, int64_t id) {
    if (id == 0) {
        if (auto row = rows_.find(path); row != rows_.end()) id = row->second;
    }
    queue_.emplace_back(path, id);
    changed_.notify_all();
}

bool WatchSession::queued(const std::string& path) const {
    return std::any_of(queue_.begin(), queue_.end(), [&](const auto& q) { return q.first == path; });
}

bool WatchSession::in_flight(const std::string& path) const {
    return taking_.contains(path) ||
           std::any_of(items_.begin(), items_.end(), [&](const auto& i) { return i.second.path == path; });
}

std::string WatchSession::followed(std::string path, size_t seen, bool folders_only) const {
    for (size_t m = seen; m < moves_.size(); ++m) {
        const Move& move = moves_[m];
        if (move.folder) {
            path = paths::moved(path, move.from, move.to);
        } else if (!folders_only && path == move.from) {
            path = move.to;
        }
    }
    return path;
}

bool WatchSession::leave_mp3(const std::string& path) {
    media::ProbeResult probe;
    try {
        probe = services_.engine.probe(path);
    } catch (const media::EngineMissing&) {
        // Named from the file's name alone; the batch then says what is missing.
    }
    std::string_view base = paths::base_name(path);
    std::string name = media::fitted_name(naming::resolve(base, probe.tags), paths::dir_name(path));
    return media::plain_or_numbered(base, name + ".mp3");
}

// ---- the batch's side ----

std::optional<BatchItem> WatchSession::next_item() {
    for (;;) {
        std::string path;
        int64_t id = 0;
        uint64_t generation = 0;
        size_t seen = 0;
        {
            MutexLock lock(mu_);
            while (!stopping_ && queue_.empty()) changed_.wait(mu_);
            if (stopping_) return std::nullopt;
            std::tie(path, id) = queue_.front();
            queue_.pop_front();
            generation = known_[path].generation;
            seen = moves_.size();
            taking_.insert(path);
        }
        // Taken after the generation: a change from here on is told by the watch.
        std::optional<FileStamp> read = file_stamp(path);
        // Moved meanwhile: read again where it is now.
        auto moved_since = [&]() REQUIRES(mu_) {
            std::string now = followed(path, seen);
            if (now == path) return false;
            queue_.emplace_front(now, id);
            return true;
        };
        if (!read) {
            {
                MutexLock lock(mu_);
                taking_.erase(taking_.find(path));
                if (moved_since()) continue;
            }
            if (id) row_failed(id, REMOVED, path);
            continue;
        }
        FileEntry entry{std::string(paths::base_name(path)), path, static_cast<uintmax_t>(read->size),
                        naming::resolve(paths::base_name(path), {}), std::nullopt};
        try {
            std::vector<FileEntry> listed = inspect({path}, services_.engine);
            if (!listed.empty()) entry = std::move(listed.front());
        } catch (...) {
            // The row shows the name alone; the batch reports what is wrong with the file.
        }
        BatchItem item{.id = 0, .path = path};
        const bool mp3 = is_mp3(path);
        {
            MutexLock lock(mu_);
            taking_.erase(taking_.find(path));
            if (moved_since()) continue;
            if (id == 0) id = next_id_++;
            rows_[path] = id;
            Item& it = items_[id] = Item{.path = path,
                                         .named_from = path,
                                         .read = *read,
                                         .generation = generation,
                                         .mp3 = mp3,
                                         .moves = moves_.size(),
                                         .moved = false,
                                         .earlier = std::nullopt};
            // Made before from this very file (or from another under its name): its place is taken.
            Earlier e = index_.earlier(path, *read);
            if (e.kind == Earlier::Kind::changed || (e.kind == Earlier::Kind::renamed && !mp3)) {
                item.replaces = BatchItem::Earlier{e.converted.result, e.converted.made,
                                                   e.kind == Earlier::Kind::renamed};
                it.earlier = e.converted.made;
            }
        }
        item.id = id;
        item.fallback_artist = choices_.artist;
        page("watchFile", json::Value::array({id, to_value(entry)}));
        return item;
    }
}

WatchSession::Verdict WatchSession::verdict(const Item& item) const {
    if (stopping_) return Verdict::stopped;
    auto known = known_.find(item.path);
    if (known == known_.end()) return Verdict::waiting;
    const Known& k = known->second;
    if (k.generation != item.generation) return k.removed ? Verdict::removed : Verdict::changed;
    if (!k.whole) return Verdict::waiting;
    // Whole as the watch found it, which must be the state it was read in.
    return *k.whole == item.read ? Verdict::whole : Verdict::rewritten;
}

WatchSession::Verdict WatchSession::settle(int64_t id) {
    Verdict v = Verdict::whole;
    std::string path;
    {
        MutexLock lock(mu_);
        auto it = items_.find(id);
        if (it == items_.end()) return Verdict::stopped;
        while ((v = verdict(it->second)) == Verdict::waiting) changed_.wait(mu_);
        path = it->second.path;
        switch (v) {
            case Verdict::whole:
            case Verdict::stopped:
                return v;
            case Verdict::changed:
                // It arrived again meanwhile, or is being written: it goes through once whole.
                items_.erase(it);
                if (known_[path].writing) {
                    again_[path] = id;
                } else {
                    enqueue(path, id);
                }
                return v;
            case Verdict::rewritten:
                // Changed without being closed (or moved) again: watched until it is whole once more.
                items_.erase(it);
                known_[path].whole.reset();
                again_[path] = id;
                watch_.again(path);
                return v;
            case Verdict::removed:
            case Verdict::waiting:
                break;
        }
    }
    return v;
}

void WatchSession::started(const json::Value& id) {
    page("watchProgress", json::Value::array({id, 0}));
}

void WatchSession::progress(const json::Value& id, int percent) {
    page("watchProgress", json::Value::array({id, percent}));
}

void WatchSession::note(const json::Value& id, const std::string& text) {
    page("watchNote", json::Value::array({id, text}));
}

void WatchSession::done(const json::Value& id, const std::string& result) {
    row_done(id.get<int64_t>(), result);
}

void WatchSession::failed(const json::Value& id, const std::string& message) {
    const int64_t row = id.get<int64_t>();
    // A failure of a file read before it was whole counts only once the file is known to be as read.
    Verdict v = settle(row);
    if (v != Verdict::whole && v != Verdict::removed) return;
    {
        // Moved while the batch read it: read again where it is now.
        MutexLock lock(mu_);
        auto it = items_.find(row);
        if (v == Verdict::whole && it != items_.end() && it->second.moved) {
            const std::string path = it->second.path;
            items_.erase(it);
            enqueue(path, row);
            return;
        }
    }
    row_failed(row, message);
}

void WatchSession::row_done(int64_t id, std::string result) {
    {
        MutexLock lock(mu_);
        auto it = items_.find(id);
        if (it != items_.end()) {
            Item& item = it->second;
            // A folder moved while it converted took the result along (where the engine could not say so).
            if (!file_stamp(result)) {
                if (std::string moved = followed(result, item.moves, true); file_stamp(moved)) result = moved;
            }
            std::optional<FileStamp> made = file_stamp(result);
            const bool renamed = item.mp3 || (made && item.earlier && made->same_file(*item.earlier));
            outcomes_[id] = renamed ? Outcome::renamed : Outcome::converted;
            if (made) index_.add({item.named_from, item.read, result, *made});
            const std::string path = item.path;
            const bool follow = path != item.named_from && !item.mp3;
            items_.erase(it);
            // Renamed while it converted: its result gets the name of the file's last state.
            if (follow) enqueue(path, id);
        }
    }
    page("watchDone", json::Value::array({id, result}));
    if (notices_) notices_->made(std::string(paths::base_name(result)));
    save_index();
}

void WatchSession::row_failed(int64_t id, std::string_view message, std::string path) {
    {
        MutexLock lock(mu_);
        if (auto it = items_.find(id); it != items_.end()) {
            path = it->second.path;
            failed_at_[path] = it->second.read;
            items_.erase(it);
        }
        outcomes_[id] = Outcome::failed;
    }
    page("watchError", json::Value::array({id, message}));
    if (notices_) notices_->failed(std::string(paths::base_name(path)));
}

void WatchSession::save_index() {
    MutexLock saving(save_mu_);
    std::optional<WatchIndex> copy;
    {
        MutexLock lock(mu_);
        copy.emplace(index_);
    }
    try {
        copy->save(began_ns_);
    } catch (...) {
        // The watch goes on; what it converted is only not known to the next one.
        log::error("watch index not saved: " + copy->file(), std::current_exception());
    }
}

void WatchSession::page(std::string_view function, json::Value args) {
    services_.page(function, std::move(args));
}

}  // namespace velmora
