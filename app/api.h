// The host object: the operations the page calls, the batch worker, and the listing of picked and dropped
// files. Platform-neutral: the window is reached only through Page, so tests and velmora-cli use their own.
//
// Threads: every public operation may be called from any thread. A batch runs on a thread of its own with
// a stop flag of its own; `start` calls are serialised. Script calls into the page are made through
// `_js`, in order, from whichever thread does the work.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host.h"
#include "json.h"
#include "namer.h"
#include "page.h"

namespace velmora {

inline constexpr std::string_view APP_TITLE = "VELMORA Audio Converter";

// The open dialog's filters, in order.
inline constexpr std::array<std::string_view, 2> FILE_TYPES = {
    "Audio files (*.wav;*.wave;*.aif;*.aiff;*.aifc;*.flac;*.ogg;*.oga;*.opus;*.m4a;*.aac;*.mp3;*.wma;*.caf)",
    "All files (*.*)"};

struct FileEntry {
    std::string name;  // base name
    std::string path;  // as the listing built it
    std::uintmax_t size = 0;
    namer::NameParts parts;
};

struct EngineStatus {
    bool ok = false;
    std::string path;   // when ok
    std::string error;  // the EngineMissing message, when not ok
};

struct BatchItem {
    json::Value id;    // echoed to the page as given; must be a whole number
    std::string path;  // empty when the page sent none
};

struct BatchSummary {
    int count = 0;
    int converted = 0;
    int renamed = 0;
    int failed = 0;
    std::string where;  // "the MP3 folder" or "the original folders"
};

json::Value to_value(const FileEntry& entry);
json::Value to_value(const std::vector<FileEntry>& entries);
json::Value to_value(const EngineStatus& status);
json::Value to_value(const BatchSummary& summary);

// Picked or dropped paths to the files they stand for: folders walked depth first (each folder's audio
// files sorted by code point, then its subfolders in the file system's order; hidden files and symbolic
// links to folders skipped inside the walk), files kept as given, anything else dropped.
std::vector<std::string> expand_paths(const std::vector<std::string>& paths);

// A desktop notification (macOS only; elsewhere nothing). Failures are logged, never raised.
void notify(std::string_view title, std::string_view body);
// The AppleScript text that notify runs.
std::string _notification_script(std::string_view title, std::string_view body);

class Api final : public Host {
public:
    Api();
    ~Api() override;
    Api(const Api&) = delete;
    Api& operator=(const Api&) = delete;

    // ---- what the page may call ----
    EngineStatus engine();
    std::vector<FileEntry> pick_files();
    // Stops a running batch (waiting at most 10 seconds for it), then starts a new one; true.
    bool start(const std::vector<BatchItem>& files, std::string_view mode);
    bool cancel();
    bool reveal();

    // ---- Host ----
    json::Value call(std::string_view op, const json::Value& args) override;
    void on_drop(const json::Value& event) override { _on_drop(event); }
    void shutdown() override;

    // ---- hidden from the page ----
    // The page that receives script calls; set once, before any operation runs.
    void _set_window(Page& page) { _window = &page; }
    std::vector<FileEntry> _inspect(const std::vector<std::string>& paths);
    void _on_drop(const json::Value& event);
    void _js(std::string script);
    std::vector<std::string> _outputs_snapshot() const;
    // Waits up to `limit` for the current batch thread to end; true when none runs.
    bool _wait_batch(std::chrono::milliseconds limit);

private:
    struct Batch;
    void _run(std::vector<BatchItem> files, std::string mode, std::shared_ptr<Batch> batch);

    Page* _window = nullptr;
    std::mutex start_mu_;              // serialises start
    mutable std::mutex mu_;            // guards _outputs and batch_
    std::vector<std::string> _outputs;  // results of the current batch, in the order finished
    std::shared_ptr<Batch> batch_;     // the current or last batch
};

}  // namespace velmora
