#include "host/api.h"

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <optional>
#include <cstdio>
#include <thread>

#include "host/log.h"
#include "media/convert.h"
#include "media/engine.h"
#include "media/errors.h"
#include "media/placement.h"
#include "media/probe.h"
#include "text/paths.h"
#include "host/platform.h"
#include "media/process.h"
#include "text/text.h"

namespace velmora {

struct Api::Batch {
    std::atomic<bool> stop{false};
    std::vector<std::string> outputs;  // guarded by Api::mu_

    std::mutex done_mu;
    std::condition_variable done_cv;
    bool done = false;  // guarded by done_mu

    void finish() {
        std::lock_guard lock(done_mu);
        done = true;
        done_cv.notify_all();
    }
    // Waits at most `limit`; no limit when it is milliseconds::max().
    bool wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(done_mu);
        if (limit == std::chrono::milliseconds::max()) {
            done_cv.wait(lock, [&] { return done; });
            return true;
        }
        return done_cv.wait_for(lock, limit, [&] { return done; });
    }
};

namespace {

constexpr std::string_view FILE_NOT_FOUND = "File not found";
constexpr auto NOTIFY_LIMIT = std::chrono::seconds(10);

// A regular file, directly or through a symbolic link; any failure to look says no.
bool is_file(const std::string& path) {
    struct stat st{};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_mp3(std::string_view path) { return text::lower(paths::split_suffix(paths::base_name(path)).second) == ".mp3"; }

std::string first_characters(std::string_view s, size_t count) {
    std::u32string t = text::decode(s);
    if (t.size() > count) t.resize(count);
    return text::encode(t);
}

std::string id_text(const json::Value& id) { return json::dump(id); }

// The page's start arguments: [[{"id": 1, "path": "..."}, ...], "folder"].
std::vector<BatchItem> batch_items(const json::Value& files) {
    if (!files.is_array()) throw Error("start needs a list of files");
    std::vector<BatchItem> items;
    items.reserve(files.size());
    for (const json::Value& f : files) {
        BatchItem item;
        if (f.is_object()) {
            if (auto id = f.find("id"); id != f.end()) item.id = *id;
            if (auto path = f.find("path"); path != f.end() && path->is_string()) item.path = path->get<std::string>();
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
    void start(const std::string& path) {
        pending_.reset();
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
        pending_.emplace(path, st, std::async(std::launch::async, [path] { return media::probe(path); }));
    }

    media::ProbeResult probe(const std::string& path) {
        if (pending_ && pending_->path == path) {
            Pending p = std::move(*pending_);
            pending_.reset();
            struct stat st{};
            if (::stat(path.c_str(), &st) == 0 && unchanged(st, p.before)) return p.result.get();
        }
        pending_.reset();  // waits for a probe that is no longer wanted
        return media::probe(path);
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
    std::optional<Pending> pending_;
};

const json::Value& arg(const json::Value& args, size_t i) {
    static const json::Value null_value;
    return args.is_array() && i < args.size() ? args[i] : null_value;
}

}  // namespace

// ---- notifications ----

std::string _notification_script(std::string_view title, std::string_view body) {
    return "display notification " + json::quote(body) + " with title " + json::quote(title) +
           " sound name \"Glass\"";
}

std::string _notification_body(const BatchSummary& s) {
    std::string body;
    auto add = [&](int n, const char* what) {
        if (n == 0) return;
        if (!body.empty()) body += ", ";
        body += std::to_string(n) + what;
    };
    add(s.converted, " converted to MP3 320");
    add(s.renamed, " renamed");
    add(s.failed, " failed");
    return body.empty() ? "Nothing to do" : body;
}

void notify(std::string_view title, std::string_view body) {
    if (!platform::is_macos()) return;
    try {
        process::run({"osascript", "-e", _notification_script(title, body)}, NOTIFY_LIMIT);
    } catch (...) {
        log::error("notification failed", std::current_exception());
    }
}

// ---- the host object ----

Api::Api() = default;

Api::~Api() {
    std::shared_ptr<Batch> batch;
    {
        std::lock_guard lock(mu_);
        batch = batch_;
    }
    if (batch) {
        batch->stop = true;
        batch->wait(std::chrono::milliseconds::max());
    }
}

EngineStatus Api::engine() {
    try {
        return {true, media::find_ffmpeg(), {}};
    } catch (const media::EngineMissing& e) {
        return {false, {}, e.what()};
    }
}

std::vector<FileEntry> Api::pick_files() {
    if (!_window) throw Error("no window");
    return _inspect(_window->open_files(FILE_TYPES));
}

bool Api::start(std::vector<BatchItem> files, std::string mode) {
    std::lock_guard serial(start_mu_);
    std::shared_ptr<Batch> old;
    {
        std::lock_guard lock(mu_);
        old = batch_;
    }
    if (old) {
        old->stop = true;
        old->wait(START_WAIT);
    }
    auto batch = std::make_shared<Batch>();
    {
        std::lock_guard lock(mu_);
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
    std::lock_guard lock(mu_);
    if (batch_) batch_->stop = true;
    return true;
}

bool Api::reveal() {
    std::vector<std::string> outputs = _outputs();
    if (outputs.empty() || !platform::is_macos()) return false;
    process::run_inherited({"open", "-R", outputs.front()});
    return true;
}

void Api::shutdown() {
    cancel();
    media::abort_conversions();
}

std::vector<std::string> Api::_outputs() const {
    std::lock_guard lock(mu_);
    return batch_ ? batch_->outputs : std::vector<std::string>{};
}

bool Api::_wait_batch(std::chrono::milliseconds limit) {
    std::shared_ptr<Batch> batch;
    {
        std::lock_guard lock(mu_);
        batch = batch_;
    }
    return !batch || batch->wait(limit);
}

void Api::_js(std::string script) {
    std::string head = first_characters(script, 120);
    try {
        if (!_window) throw Error("no window");
        _window->evaluate(std::move(script));
    } catch (...) {
        log::error("evaluate_js failed: " + head, std::current_exception());
    }
}

void Api::_run(const std::vector<BatchItem>& files, const std::string& mode, Batch& batch) {
    BatchSummary summary;
    summary.count = static_cast<int>(files.size());
    summary.where = mode == "folder" ? "the MP3 folder" : "the original folders";

    ProbeAhead ahead;
    for (size_t i = 0; i < files.size(); ++i) {
        const BatchItem& item = files[i];
        if (batch.stop) break;
        if (!item.id.is_number_integer()) {
            // The page never sends such an item; count it and leave the page alone.
            ++summary.failed;
            log::error("failed: " + item.path,
                       std::make_exception_ptr(Error("item id is missing or not a whole number: " +
                                                     json::dump(item.id))));
            continue;
        }
        const std::string id = id_text(item.id);
        if (!is_file(item.path)) {
            ++summary.failed;
            _js("App.fileError(" + id + ", " + json::quote(FILE_NOT_FOUND) + ")");
            continue;
        }
        try {
            _js("App.progress(" + id + ", 0)");
            media::ProbeResult probe = ahead.probe(item.path);
            namer::NameParts parts = namer::resolve(paths::base_name(item.path), probe.tags);
            std::string name = namer::format_name(parts);
            std::string result;
            if (is_mp3(item.path)) {
                result = media::rename_in_place(item.path, name);
                ++summary.renamed;
            } else {
                std::string dest = media::unique_path(media::out_path(item.path, mode, name));
                if (i + 1 < files.size()) ahead.start(files[i + 1].path);
                auto progress = [&](int percent) {
                    _js("App.progress(" + id + ", " + std::to_string(percent) + ")");
                };
                result = media::convert(item.path, dest, probe.duration, progress, batch.stop,
                                        parts.artist_missing ? std::string_view() : parts.artist,
                                        parts.title_missing ? std::string_view() : parts.title);
                ++summary.converted;
            }
            {
                std::lock_guard lock(mu_);
                batch.outputs.push_back(std::move(result));
            }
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
    notify("Done", _notification_body(summary));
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
    throw UnknownOperation("no such operation: " + std::string(op));
}

}  // namespace velmora
