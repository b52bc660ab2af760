#include "host/api.h"

#include <sys/stat.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include "host/listing.h"
#include "host/log.h"
#include "host/notify.h"
#include "host/typed_artist.h"
#include "media/errors.h"
#include "media/placement.h"
#include "media/source_file.h"
#include "naming/namer.h"
#include "text/paths.h"
#include "text/text.h"

namespace velmora {

// One batch: its stop flag, its results, and whether its thread has ended.
class Api::Batch {
  public:
    std::atomic<bool> stop{false};

    void add_output(std::string path) EXCLUDES(mu_) {
        MutexLock lock(mu_);
        outputs_.push_back(std::move(path));
    }
    std::vector<std::string> outputs() const EXCLUDES(mu_) {
        MutexLock lock(mu_);
        return outputs_;
    }
    void finish() EXCLUDES(mu_) {
        MutexLock lock(mu_);
        done_ = true;
        done_cv_.notify_all();
    }
    // Waits at most `limit` for finish(); no limit when it is milliseconds::max().
    bool wait(std::chrono::milliseconds limit) EXCLUDES(mu_) {
        MutexLock lock(mu_);
        if (limit == std::chrono::milliseconds::max()) {
            while (!done_) done_cv_.wait(mu_);
            return true;
        }
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done_) {
            if (!done_cv_.wait_until(mu_, deadline)) return done_;
        }
        return true;
    }

  private:
    mutable Mutex mu_;
    CondVar done_cv_;
    std::vector<std::string> outputs_ GUARDED_BY(mu_);
    bool done_ GUARDED_BY(mu_) = false;
};

namespace {

// What of a failed script the log shows.
constexpr size_t SCRIPT_HEAD = 120;

bool is_mp3(std::string_view path) {
    return text::lower(paths::split_suffix(paths::base_name(path)).second) == ".mp3";
}

// The page's start arguments: [[{"id": 1, "path": "..."}, ...], "folder"].
std::vector<BatchItem> batch_items(const json::Value& files) {
    if (!files.is_array()) throw Error("start needs a list of files");
    std::vector<BatchItem> items;
    items.reserve(files.size());
    for (const json::Value& f : files) {
        BatchItem item;
        if (f.is_object()) {
            if (auto id = f.find("id"); id != f.end()) item.id = *id;
            if (auto path = f.find("path"); path != f.end() && path->is_string())
                item.path = path->get<std::string>();
            if (auto artist = f.find("artist"); artist != f.end() && artist->is_string())
                item.artist = artist->get<std::string>();
        }
        items.push_back(std::move(item));
    }
    return items;
}

// Probes the next file while the current one converts: a probe costs mostly the engine's start-up, and a
// conversion keeps one core busy, so on another core the probe comes almost for free. A result is used
// only for the very file that was probed: same device, inode, size and modification time as before the
// probe began; anything else is probed again.
class ProbeAhead {
  public:
    explicit ProbeAhead(MediaEngine& engine) : engine_(engine) {}

    void start(const std::string& path) {
        pending_.reset();
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
        pending_.emplace(path, st,
                         std::async(std::launch::async, [this, path] { return engine_.probe(path); }));
    }

    media::ProbeResult probe(const std::string& path) {
        if (pending_ && pending_->path == path) {
            Pending p = std::move(*pending_);
            pending_.reset();
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0 && unchanged(st, p.before)) return p.result.get();
        }
        pending_.reset();  // waits for a probe that is no longer wanted
        return engine_.probe(path);
    }

  private:
    static bool unchanged(const struct stat& a, const struct stat& b) {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
               a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
    }
    struct Pending {
        Pending(std::string p, const struct stat& b, std::future<media::ProbeResult> r)
            : path(std::move(p)), before(b), result(std::move(r)) {}
        std::string path;
        struct stat before;
        std::future<media::ProbeResult> result;
    };
    MediaEngine& engine_;
    std::optional<Pending> pending_;
};

const json::Value& arg(const json::Value& args, size_t i) {
    static const json::Value null_value;
    return args.is_array() && i < args.size() ? args[i] : null_value;
}

}  // namespace

Api::Api(MediaEngine& engine, Desktop& desktop, Settings& settings)
    : engine_(engine), desktop_(desktop), settings_(settings) {}

Api::~Api() {
    if (std::shared_ptr<Batch> batch = current_batch()) {
        batch->stop = true;
        batch->wait(std::chrono::milliseconds::max());
    }
}

std::shared_ptr<Api::Batch> Api::current_batch() const {
    MutexLock lock(mu_);
    return batch_;
}

EngineStatus Api::engine() {
    try {
        return {true, engine_.find(), {}};
    } catch (const media::EngineMissing& e) {
        return {false, {}, e.what()};
    }
}

bool Api::start(std::vector<BatchItem> files, std::string mode) {
    MutexLock serial(start_mu_);
    if (std::shared_ptr<Batch> old = current_batch()) {
        old->stop = true;
        old->wait(START_WAIT);
    }
    auto batch = std::make_shared<Batch>();
    {
        MutexLock lock(mu_);
        batch_ = batch;
    }
    std::thread([this, batch, files = std::move(files), mode = std::move(mode)] {
        try {
            _run(files, mode, *batch);
        } catch (...) {
            log::error("batch failed", std::current_exception());
        }
        batch->finish();
    }).detach();
    return true;
}

bool Api::cancel() {
    MutexLock lock(mu_);
    if (batch_) batch_->stop = true;
    return true;
}

bool Api::reveal() {
    std::vector<std::string> outputs = _outputs();
    if (outputs.empty()) return false;
    return desktop_.reveal(outputs.front());
}

void Api::shutdown() {
    cancel();
    engine_.abort_all();
}

std::vector<FileEntry> Api::_inspect(const std::vector<std::string>& paths) {
    return inspect(paths, engine_);
}

void Api::_on_drop(const json::Value& event) {
    std::vector<std::string> dropped = dropped_paths(event);
    if (dropped.empty()) return;
    std::vector<FileEntry> listing;
    try {
        listing = _inspect(dropped);
    } catch (...) {
        // Nothing is added, but the page hears that the drop has been dealt with, so it stops waiting.
        log::error("failed: " + dropped.front(), std::current_exception());
    }
    _js("App.addFiles(" + json::dump(to_value(listing)) + ")");
}

std::vector<std::string> Api::_outputs() const {
    std::shared_ptr<Batch> batch = current_batch();
    return batch ? batch->outputs() : std::vector<std::string>{};
}

bool Api::_wait_batch(std::chrono::milliseconds limit) {
    std::shared_ptr<Batch> batch = current_batch();
    return !batch || batch->wait(limit);
}

void Api::_js(std::string script) {
    std::string head = text::first_characters(script, SCRIPT_HEAD);
    try {
        if (!window_) throw Error("no window");
        window_->evaluate(std::move(script));
    } catch (...) {
        log::error("evaluate_js failed: " + head, std::current_exception());
    }
}

void Api::_run(const std::vector<BatchItem>& files, const std::string& mode, Batch& batch) {
    BatchSummary summary;
    summary.count = static_cast<int>(files.size());
    summary.where = mode == "folder" ? "the MP3 folder" : "the original folders";

    ProbeAhead ahead(engine_);
    for (size_t i = 0; i < files.size(); ++i) {
        const BatchItem& item = files[i];
        if (batch.stop) break;
        if (!item.id.is_number_integer()) {
            // The page never sends such an item; count it and leave the page alone.
            ++summary.failed;
            log::error("failed: " + item.path,
                       std::make_exception_ptr(
                           Error("item id is missing or not a whole number: " + json::dump(item.id))));
            continue;
        }
        const std::string id = json::dump(item.id);
        // Only a regular file (links followed) is worked on: "File not found" for nothing or a folder, the
        // kind of a pipe, socket or device, the system's error for a link loop.
        if (media::SourceCheck source = media::check_source(item.path);
            source.kind != media::SourceCheck::regular) {
            ++summary.failed;
            _js("App.fileError(" + id + ", " + json::quote(source.why) + ")");
            continue;
        }
        try {
            _js("App.progress(" + id + ", 0)");
            media::ProbeResult probe = ahead.probe(item.path);
            namer::NameParts parts =
                with_typed_artist(namer::resolve(paths::base_name(item.path), probe.tags), item.artist);
            std::string name = namer::format_name(parts);
            std::string result;
            if (is_mp3(item.path)) {
                result = engine_.rename_in_place(item.path, name);
                ++summary.renamed;
            } else {
                std::string dest = media::unique_path(media::out_path(item.path, mode, name));
                if (i + 1 < files.size()) ahead.start(files[i + 1].path);
                auto progress = [&](int percent) {
                    _js("App.progress(" + id + ", " + std::to_string(percent) + ")");
                };
                result = engine_.convert(item.path, dest, probe.duration, progress, batch.stop,
                                         parts.artist_missing ? std::string_view() : parts.artist,
                                         parts.title_missing ? std::string_view() : parts.title);
                ++summary.converted;
            }
            batch.add_output(std::move(result));
            _js("App.fileDone(" + id + ")");
        } catch (const media::Cancelled&) {
            break;
        } catch (const std::exception& e) {
            ++summary.failed;
            log::error("failed: " + item.path, std::current_exception());
            _js("App.fileError(" + id + ", " + json::quote(e.what()) + ")");
        }
    }

    if (batch.stop) return;
    _js("App.allDone(" + json::dump(to_value(summary)) + ")");
    desktop_.notify("Done", _notification_body(summary));
}

json::Value Api::call(std::string_view op, const json::Value& args) {
    if (op == "engine") return to_value(engine());
    if (op == "pick_files") return to_value(pick_files());
    if (op == "start") {
        const json::Value& mode = arg(args, 1);
        return start(batch_items(arg(args, 0)), mode.is_string() ? mode.get<std::string>() : "next");
    }
    if (op == "cancel") return cancel();
    if (op == "reveal") return reveal();
    if (op == "pick_folder") return to_value(pick_folder());
    if (op == "settings") return settings();
    if (op == "save_settings") return save_settings(arg(args, 0));
    if (op == "show_log") return show_log();
    throw UnknownOperation("no such operation: " + std::string(op));
}

}  // namespace velmora
