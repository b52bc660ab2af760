// What the watch tells the session of its folder (WatchSession's side of FolderWatch).
#include "host/watch/watch_session.h"

#include <sys/stat.h>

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

}  // namespace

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

}  // namespace velmora
