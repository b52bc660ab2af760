#include "host/watch_session.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "base/paths.h"
#include "host/listing.h"
#include "host/log.h"
#include "media/errors.h"
#include "media/placement.h"
#include "naming/namer.h"
#include "text/text.h"

namespace velmora {
namespace {

bool is_mp3(std::string_view path) {
    return text::lower(paths::split_suffix(paths::base_name(path)).second) == ".mp3";
}

// True when `base` is `name` + ".mp3", or a numbered form of it ("Name (2).mp3"): the name the rules give,
// as a batch leaves it when the plain one is taken.
bool bears_name(std::string_view base, std::string_view name) {
    if (!base.ends_with(".mp3")) return false;
    std::string_view stem = base.substr(0, base.size() - 4);
    if (stem == name) return true;
    if (!stem.starts_with(name)) return false;
    std::string_view number = stem.substr(name.size());
    if (!number.starts_with(" (") || !number.ends_with(')')) return false;
    number = number.substr(2, number.size() - 3);
    return !number.empty() && number[0] != '0' &&
           std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The words of a row whose file went before it was whole.
constexpr std::string_view REMOVED = "The file was removed or moved away before it was whole";

// The watch's choices, from the user's: audio files only, and never the folders that hold results (an MP3
// folder, the folder of "into"). With "into", a folder that cannot take the results is refused first.
WatchOptions watch_options(const WatchChoices& choices) {
    const media::Output& output = choices.batch.output;
    std::optional<std::pair<dev_t, ino_t>> into;
    if (output.mode == media::INTO) {
        if (std::optional<std::string> problem = media::output_folder_problem(output.folder))
            throw Error(*problem);
        struct stat st {};
        if (::stat(output.folder.c_str(), &st) == 0) into = {st.st_dev, st.st_ino};
    }
    WatchOptions options;
    options.subfolders = choices.subfolders;
    options.existing = choices.existing;
    options.settle = choices.settle;
    options.wanted = [](std::string_view name) { return is_audio_name(name); };
    options.skipped = [into](const std::string& folder) {
        if (paths::base_name(folder) == "MP3") return true;
        struct stat st {};
        return into && ::stat(folder.c_str(), &st) == 0 && st.st_dev == into->first &&
               st.st_ino == into->second;
    };
    return options;
}

}  // namespace

WatchSession::WatchSession(BatchServices services, WatchChoices choices)
    : services_(std::move(services)),
      choices_(std::move(choices)),
      watch_(choices_.folder, watch_options(choices_)) {
    if (choices_.notify) notices_.emplace(services_.desktop, choices_.folder);
    BatchServices inner{
        services_.engine, services_.desktop,
        [this](std::string_view function, json::Value args) { from_batch(function, std::move(args)); }};
    inner.before_naming = [this](const json::Value& id) {
        // The result of a source read before it was whole is discarded: the row goes through again.
        const int64_t row = id.get<int64_t>();
        Verdict v = settle(row);
        if (v == Verdict::removed) failed(row, REMOVED);
        if (v != Verdict::whole) throw media::Cancelled();
    };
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
    try {
        // One journal for the whole watch: undone, it takes back every file of it.
        json::Value journal = json::Value::object();
        journal["folder"] = std::filesystem::absolute(choices_.folder).lexically_normal().string();
        std::thread batch([this, journal] { batch_->run([this] { return next_item(); }, "watch", journal); });
        while (std::optional<FolderWatch::Event> e = watch_.next()) {
            if (e->kind == FolderWatch::Event::Kind::gone) {
                MutexLock lock(mu_);
                failure_ = e->why;
                break;
            }
            on_event(*e);
        }
        stop();
        batch.join();
    } catch (...) {
        // No thread for the batch: nothing was handed to it.
        log::error("watch failed: " + choices_.folder, std::current_exception());
        MutexLock lock(mu_);
        failure_ = "Watching stopped: " + message_of(std::current_exception());
    }
    if (notices_) notices_->flush();
    json::Value end = json::Value::object();
    {
        MutexLock lock(mu_);
        end["folder"] = choices_.folder;
        end["error"] = failure_.empty() ? json::Value() : json::Value(failure_);
        end["converted"] = converted_;
        end["renamed"] = renamed_;
        end["failed"] = failed_;
    }
    page("watchStopped", json::Value::array({end}));
    MutexLock lock(mu_);
    ended_ = true;
    changed_.notify_all();
}

void WatchSession::stop() {
    // The batch first: an item handed out no more must not let it end as a batch that was not stopped.
    batch_->stop();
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

// ---- what the watch tells ----

void WatchSession::on_event(const FolderWatch::Event& e) {
    using Kind = FolderWatch::Event::Kind;
    const std::string& path = e.path;
    bool seen = false;
    {
        MutexLock lock(mu_);
        Known& known = known_[path];
        switch (e.kind) {
            case Kind::arrived: {
                // Our own results arrive too (beside their sources, renamed MP3s), and a file done already
                // arrives again when lost events had the folder read anew.
                if (results_.contains(path)) return;
                if (auto done = handled_.find(path); done != handled_.end() && done->second == e.stamp)
                    return;
                ++known.generation;
                known.whole.reset();
                known.removed = false;
                known.writing = false;
                changed_.notify_all();
                if (is_mp3(path)) break;  // an MP3 waits until it is whole
                // Told also when its row is under way: that reading of it is discarded, and it goes again.
                seen = !queued(path);
                if (auto row = again_.find(path); row != again_.end()) {
                    enqueue(path, row->second);
                    again_.erase(row);
                } else if (!in_flight(path) && !queued(path)) {
                    enqueue(path, 0);
                }
                break;
            }
            case Kind::written:
                ++known.generation;
                known.whole.reset();
                known.writing = true;
                changed_.notify_all();
                break;
            case Kind::removed:
                ++known.generation;
                known.whole.reset();
                known.removed = true;
                results_.erase(path);
                changed_.notify_all();
                break;
            case Kind::complete: {
                known.whole = e.stamp;
                changed_.notify_all();
                if (!is_mp3(path)) break;
                if (auto row = again_.find(path); row != again_.end()) {
                    enqueue(path, row->second);
                    again_.erase(row);
                    break;
                }
                if (results_.contains(path) || in_flight(path) || queued(path)) break;
                if (auto done = handled_.find(path); done != handled_.end() && done->second == e.stamp) break;
                seen = true;
                break;
            }
            case Kind::gone:
                break;
        }
    }
    if (seen && e.kind == Kind::complete) {
        // Read outside the lock: the probe takes a moment, and the batch goes on meanwhile.
        if (leave_mp3(path)) return;
        MutexLock lock(mu_);
        if (in_flight(path) || queued(path)) return;
        enqueue(path, 0);
    }
    if (seen) page("watchSeen", json::Value::array({path}));
}

void WatchSession::enqueue(const std::string& path, int64_t id) {
    queue_.emplace_back(path, id);
    changed_.notify_all();
}

bool WatchSession::queued(const std::string& path) const {
    return std::any_of(queue_.begin(), queue_.end(), [&](const auto& q) { return q.first == path; });
}

bool WatchSession::in_flight(const std::string& path) const {
    return std::any_of(items_.begin(), items_.end(), [&](const auto& i) { return i.second.path == path; });
}

bool WatchSession::leave_mp3(const std::string& path) {
    media::ProbeResult probe;
    try {
        probe = services_.engine.probe(path);
    } catch (const media::EngineMissing&) {
        // Named from the file's name alone; the batch then says what is missing.
    }
    std::string_view base = paths::base_name(path);
    std::string name = media::fitted_name(namer::resolve(base, probe.tags), paths::dir_name(path));
    return bears_name(base, name);
}

// ---- the batch's side ----

std::optional<BatchItem> WatchSession::next_item() {
    for (;;) {
        std::string path;
        int64_t id = 0;
        uint64_t generation = 0;
        {
            MutexLock lock(mu_);
            while (!stopping_ && queue_.empty()) changed_.wait(mu_);
            if (stopping_) return std::nullopt;
            std::tie(path, id) = queue_.front();
            queue_.pop_front();
            generation = known_[path].generation;
        }
        // Taken after the generation: a change from here on is told by the watch.
        std::optional<FileStamp> read = file_stamp(path);
        if (!read) {
            if (id) failed(id, REMOVED, path);
            continue;
        }
        FileEntry entry{std::string(paths::base_name(path)), path, static_cast<uintmax_t>(read->size),
                        namer::resolve(paths::base_name(path), {}), std::nullopt};
        try {
            std::vector<FileEntry> listed = inspect({path}, services_.engine);
            if (!listed.empty()) entry = std::move(listed.front());
        } catch (...) {
            // The row shows the name alone; the batch reports what is wrong with the file.
        }
        {
            MutexLock lock(mu_);
            if (id == 0) id = next_id_++;
            items_[id] = Item{path, *read, generation, is_mp3(path)};
        }
        page("watchFile", json::Value::array({id, to_value(entry)}));
        return BatchItem{.id = id, .path = path, .fallback_artist = choices_.artist};
    }
}

WatchSession::Verdict WatchSession::verdict(const Item& item) const {
    if (stopping_) return Verdict::stopped;
    auto known = known_.find(item.path);
    if (known == known_.end()) return Verdict::waiting;
    const Known& k = known->second;
    if (k.generation != item.generation) return k.removed ? Verdict::removed : Verdict::changed;
    if (!k.whole) return Verdict::waiting;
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

void WatchSession::from_batch(std::string_view function, json::Value args) {
    if (!args.is_array() || args.empty() || !args[0].is_number_integer()) return;
    const int64_t id = args[0].get<int64_t>();
    if (function == "progress") {
        page("watchProgress", std::move(args));
    } else if (function == "fileNote") {
        page("watchNote", std::move(args));
    } else if (function == "fileDone") {
        done(id);
    } else if (function == "fileError") {
        // A failure of a file read before it was whole counts only once the file is known to be as read.
        Verdict v = settle(id);
        if (v == Verdict::whole || v == Verdict::removed)
            failed(id,
                   args.size() > 1 && args[1].is_string() ? args[1].get<std::string>() : "Unknown failure");
    }
}

void WatchSession::done(int64_t id) {
    std::string result;
    for (const BatchResult& r : batch_->results()) {
        if (r.id == id) result = r.path;
    }
    {
        MutexLock lock(mu_);
        if (auto it = items_.find(id); it != items_.end()) {
            handled_[it->second.path] = it->second.read;
            ++(it->second.mp3 ? renamed_ : converted_);
            items_.erase(it);
        }
        results_.insert(result);
    }
    page("watchDone", json::Value::array({id, result}));
    if (notices_) notices_->made(std::string(paths::base_name(result)));
}

void WatchSession::failed(int64_t id, std::string_view message, std::string path) {
    {
        MutexLock lock(mu_);
        if (auto it = items_.find(id); it != items_.end()) {
            path = it->second.path;
            handled_[path] = it->second.read;
            items_.erase(it);
        }
        ++failed_;
    }
    page("watchError", json::Value::array({id, message}));
    if (notices_) notices_->failed(std::string(paths::base_name(path)));
}

void WatchSession::page(std::string_view function, json::Value args) {
    services_.page(function, std::move(args));
}

}  // namespace velmora
