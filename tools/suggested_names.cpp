#include "suggested_names.h"

#include <filesystem>
#include <map>
#include <mutex>

#include "base/paths.h"
#include "host/listing/listing.h"
#include "host/media_engine.h"

namespace velmora::cli {
namespace {

// The real engine, keeping the tags of every file it probes: the listing hands out names, not tags.
class TagKeepingEngine final : public MediaEngine {
  public:
    explicit TagKeepingEngine(MediaEngine& engine) : engine_(engine) {}

    std::string find() override { return engine_.find(); }
    media::ProbeResult probe(const std::string& path) override {
        media::ProbeResult result = engine_.probe(path);
        std::lock_guard lock(mu_);
        tags_[path] = result.tags;
        return result;
    }
    std::string convert(const std::string& src, const std::string& dest, std::optional<double> duration,
                        const media::Progress& progress, const std::atomic<bool>& stop,
                        const media::ConvertOptions& options) override {
        return engine_.convert(src, dest, duration, progress, stop, options);
    }
    std::optional<media::Loudness> measure(const std::string& path,
                                           const std::function<bool()>& stopped) override {
        return engine_.measure(path, stopped);
    }
    std::string rename_in_place(const std::string& src, std::string_view name,
                                media::Changes* changes) override {
        return engine_.rename_in_place(src, name, changes);
    }
    std::vector<media::InPlaceDone> rename_group(std::span<const media::InPlace> group) override {
        return engine_.rename_group(group);
    }
    void abort_all() override { engine_.abort_all(); }

    Tags tags_of(const std::string& path) {
        std::lock_guard lock(mu_);
        auto found = tags_.find(path);
        return found == tags_.end() ? Tags{} : found->second;
    }

  private:
    MediaEngine& engine_;
    std::mutex mu_;
    std::map<std::string, Tags> tags_;
};

}  // namespace

std::vector<SuggestedEntry> suggested_entries(const std::vector<std::string>& paths, size_t readers,
                                              const naming::SuggestOptions& options) {
    TagKeepingEngine engine(real_media_engine());
    std::vector<SuggestedEntry> out;
    std::vector<naming::SuggestionRow> rows;
    for (FileEntry& entry : inspect(paths, engine, readers)) {
        naming::SuggestionRow row{entry.name, paths::dir_name(entry.path), engine.tags_of(entry.path),
                                  entry.parts};
        rows.push_back(row);
        out.push_back({std::move(entry), std::move(row), std::nullopt});
    }
    std::vector<std::optional<naming::Suggestion>> suggestions = naming::suggest(rows, options);
    for (size_t i = 0; i < out.size(); ++i) out[i].suggestion = std::move(suggestions[i]);
    return out;
}

json::Value to_value(const std::optional<naming::Suggestion>& suggestion) {
    if (!suggestion) return nullptr;
    json::Value v = json::Value::object();
    v["parts"] = velmora::to_value(suggestion->parts);
    v["name"] = naming::format_name(suggestion->parts);
    json::Value reasons = json::Value::array();
    for (const naming::Reason& r : suggestion->reasons) {
        json::Value reason = json::Value::object();
        reason["code"] = r.code;
        reason["text"] = r.text;
        reasons.push_back(std::move(reason));
    }
    v["reasons"] = std::move(reasons);
    return v;
}

void accept_suggestions(std::vector<BatchItem>& items, size_t readers,
                        const naming::SuggestOptions& options) {
    std::vector<std::string> paths;
    for (const BatchItem& item : items) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(item.path, ec)) paths.push_back(item.path);
    }
    std::map<std::string, naming::Suggestion> by_path;
    for (SuggestedEntry& e : suggested_entries(paths, readers, options)) {
        if (e.suggestion) by_path.emplace(e.entry.path, std::move(*e.suggestion));
    }
    for (BatchItem& item : items) {
        auto found = by_path.find(item.path);
        if (found == by_path.end() || !item.artist.empty() || !item.title.empty() || item.labels) continue;
        item.artist = found->second.parts.artist;
        item.title = found->second.parts.title;
        item.labels = found->second.parts.tags;
    }
}

}  // namespace velmora::cli
