// The batch's side of a WatchSession: its items, the settling of each, its events as the session's rows.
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

using media::is_mp3;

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

WatchSession::Verdict WatchSession::settle(int64_t id, const std::function<void()>& give_back_name) {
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
                if (give_back_name) give_back_name();
                items_.erase(it);
                if (known_[path].writing) {
                    again_[path] = id;
                } else {
                    enqueue(path, id);
                }
                return v;
            case Verdict::rewritten:
                // Changed without being closed (or moved) again: watched until it is whole once more.
                if (give_back_name) give_back_name();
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
