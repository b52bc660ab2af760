#include "host/batch.h"

#include <algorithm>

#include "base/paths.h"
#include "host/log.h"
#include "host/name_edits.h"
#include "host/notify.h"
#include "media/errors.h"
#include "media/placement.h"
#include "media/source_file.h"
#include "media/source_tags.h"
#include "naming/namer.h"
#include "text/text.h"

namespace velmora {
namespace {

bool is_mp3(std::string_view path) {
    return text::lower(paths::split_suffix(paths::base_name(path)).second) == ".mp3";
}

// The name parts of one item's result, from its base name and the probe's tags, with the user's edits.
namer::NameParts parts_of(const BatchItem& item, const media::ProbeResult& probe) {
    return with_edits(namer::resolve(paths::base_name(item.path), probe.tags), item);
}

// The name of an item's result, short enough for the folder it goes to: the folder of the output choice for
// a conversion, the source's own for an MP3 renamed in place.
std::string result_name(const BatchItem& item, const namer::NameParts& parts, const media::Output& output) {
    const std::string folder = paths::dir_name(is_mp3(item.path) ? media::out_path(item.path, "", "")
                                                                 : media::out_path(item.path, output, ""));
    return media::fitted_name(parts, folder);
}

bool into_one_folder(const media::Output& output) {
    return output.mode == media::INTO;
}

// The name to give rename_in_place so that the MP3 gets the path `target` beside itself.
std::string mp3_name(const std::string& target) {
    std::string_view base = paths::base_name(target);
    return std::string(base.substr(0, base.size() - std::string_view(".mp3").size()));
}

// The summary's words for where the converted files went: the two fixed texts of the first two choices,
// and the chosen folder's own name (its path when it has none, as "/") for the third.
std::string where(const media::Output& output) {
    if (output.mode == "folder") return "the MP3 folder";
    if (!into_one_folder(output)) return "the original folders";
    std::string_view folder = output.folder;
    while (folder.size() > 1 && folder.ends_with('/')) folder.remove_suffix(1);
    std::string_view name = paths::base_name(folder);
    return std::string(name.empty() ? folder : name);
}

}  // namespace

Batch::Batch(BatchServices services, BatchChoices choices, int lanes)
    : services_(std::move(services)), choices_(std::move(choices)), lanes_(std::max(lanes, 1)) {}

void Batch::run(const std::vector<BatchItem>& items) {
    json::Value about = json::Value::object();
    about["files"] = items.size();
    size_t i = 0;
    run(
        [&]() -> std::optional<BatchItem> {
            if (i == items.size()) return std::nullopt;
            return items[i++];
        },
        "batch", std::move(about));
}

void Batch::run(const std::function<std::optional<BatchItem>()>& next, std::string_view kind,
                json::Value about) {
    size_t count = 0;
    try {
        begin_journal(kind, std::move(about));
        while (std::optional<BatchItem> item = next()) {
            ++count;
            if (!work(*item)) break;
        }
        lanes_.join_all();
        close_journal();
        if (!stop_) finish(count);
    } catch (...) {
        stop_ = true;  // what is left of the batch must not start
        lanes_.join_all();
        log::error("batch failed", std::current_exception());
    }
    close_journal();
    ended();
}

void Batch::close_journal() {
    if (journal_) {
        journal_->end(stop_);
        journal_.reset();  // its lock goes: the batch may be undone from now on
    }
    MutexLock lock(mu_);
    if (changes_over_) return;
    changes_over_ = true;
    ended_cv_.notify_all();
}

void Batch::begin_journal(std::string_view kind, const json::Value& more) {
    json::Value about = json::Value::object();
    about["mode"] = choices_.output.mode;
    if (into_one_folder(choices_.output)) about["into"] = choices_.output.folder;
    for (const auto& [key, value] : more.items()) about[key] = value;
    try {
        journal_ = Journal::begin(kind, about);
        MutexLock lock(mu_);
        journal_id_ = journal_->id();
    } catch (...) {
        log::error("undo journal failed", std::current_exception());
        MutexLock lock(mu_);
        journal_failure_ = message_of(std::current_exception());
    }
}

std::unique_ptr<media::Changes> Batch::changes_of(const json::Value& id, std::optional<std::string> source) {
    if (!journal_) return nullptr;
    return std::make_unique<ItemChanges>(*journal_, id, std::move(source));
}

bool Batch::work(const BatchItem& item) {
    if (stop_ || !lanes_.acquire(stop_)) return false;
    bool lane_handed_over = false;
    std::string reserved;
    bool go_on = true;
    if (std::optional<json::Value> id = check(item)) {
        try {
            services_.page("progress", json::Value::array({*id, 0}));
            media::ProbeResult probe = services_.engine.probe(item.path);
            Named named = name(item, probe);
            if (is_mp3(item.path)) {
                // In its turn, on this thread: the names chosen after it see the MP3's new name, and its old
                // one free.
                reserved =
                    names_.reserve(paths::join(paths::dir_name(item.path), named.file + ".mp3"), item.path);
                rename(*id, item.path, reserved);
                names_.placed(reserved);
            } else {
                media::ConvertOptions options = convert_options(item.path, named.parts, probe);
                reserved = names_.reserve(destination(item.path, named.file));
                lanes_.spawn([this, id = *id, src = item.path, dest = reserved, duration = probe.duration,
                              options = std::move(options)]() mutable {
                    convert(std::move(id), std::move(src), std::move(dest), duration, std::move(options));
                });
                lane_handed_over = true;
            }
        } catch (const media::Cancelled&) {
            go_on = false;
        } catch (...) {
            if (!reserved.empty()) names_.give_back(reserved);
            ++counts_.failed;
            fail(*id, item.path, std::current_exception());
        }
    }
    if (!lane_handed_over) lanes_.release();
    return go_on;
}

std::optional<json::Value> Batch::check(const BatchItem& item) {
    if (!item.id.is_number_integer()) {
        ++counts_.failed;
        // The page never sends such an item; it is counted and logged, and the page left alone.
        log::error("failed: " + item.path,
                   std::make_exception_ptr(
                       Error("item id is missing or not a whole number: " + json::dump(item.id))));
        return std::nullopt;
    }
    // Only a regular file (links followed) is worked on: "File not found" for nothing or a folder, the kind
    // of a pipe, socket or device, the system's error for a link loop.
    if (media::SourceCheck source = media::check_source(item.path);
        source.kind != media::SourceCheck::regular) {
        ++counts_.failed;
        services_.page("fileError", json::Value::array({item.id, source.why}));
        return std::nullopt;
    }
    return item.id;
}

Batch::Named Batch::name(const BatchItem& item, const media::ProbeResult& probe) const {
    Named named{parts_of(item, probe), {}};
    named.file = result_name(item, named.parts, choices_.output);
    return named;
}

void Batch::rename(const json::Value& id, const std::string& src, const std::string& target) {
    std::unique_ptr<media::Changes> changes = changes_of(id, std::nullopt);
    std::string result = services_.engine.rename_in_place(src, mp3_name(target), changes.get());
    ++counts_.renamed;
    done(id, std::move(result));
}

std::string Batch::destination(const std::string& src, const std::string& name) const {
    return media::out_path(src, choices_.output, name);
}

media::ConvertOptions Batch::convert_options(const std::string& src, const namer::NameParts& parts,
                                             const media::ProbeResult& probe) const {
    media::ConvertOptions options;
    // The placeholder title is never written into a tag: what the rules could not find stays empty.
    if (!parts.artist_missing) options.artist = parts.artist;
    if (!parts.title_missing)
        options.title = choices_.revision_in_title ? namer::title_with_revision(parts) : parts.title;
    if (choices_.keep_tags) media::keep_source_tags(options, src, probe);
    // A folder the user chose is not made again when it has gone: results would land in a stray folder
    // (or where a disk was mounted) instead.
    options.make_folder = !into_one_folder(choices_.output);
    return options;
}

void Batch::convert(json::Value id, std::string src, std::string dest, std::optional<double> duration,
                    media::ConvertOptions options) {
    try {
        auto progress = [&](int percent) { services_.page("progress", json::Value::array({id, percent})); };
        if (into_one_folder(choices_.output)) {
            if (std::optional<std::string> problem = media::output_folder_problem(choices_.output.folder))
                throw Error(*problem);
        }
        if (services_.before_naming) options.before_naming = [&] { services_.before_naming(id); };
        options.noted = [&](const std::string& note) {
            services_.page("fileNote", json::Value::array({id, note}));
        };
        std::unique_ptr<media::Changes> changes = changes_of(id, src);
        options.changes = changes.get();
        std::string result = services_.engine.convert(src, dest, duration, progress, stop_, options);
        names_.placed(dest);
        ++counts_.converted;
        done(id, result);
        if (services_.converted) services_.converted(id, src, result);
    } catch (const media::Cancelled&) {
        // cut off by a stop, or discarded before it was named: neither counted nor reported
        names_.give_back(dest);
    } catch (...) {
        names_.give_back(dest);
        ++counts_.failed;
        fail(id, src, std::current_exception());
    }
}

void Batch::done(const json::Value& id, std::string result) {
    {
        MutexLock lock(mu_);
        results_.push_back({id, std::move(result)});
    }
    services_.page("fileDone", json::Value::array({id}));
}

void Batch::fail(const json::Value& id, const std::string& path, const std::exception_ptr& failure,
                 SourceLocation where) {
    log::error("failed: " + path, failure, where);
    services_.page("fileError", json::Value::array({id, message_of(failure)}));
}

void Batch::finish(size_t count) {
    BatchSummary summary;
    summary.count = static_cast<int>(count);
    summary.converted = counts_.converted;
    summary.renamed = counts_.renamed;
    summary.failed = counts_.failed;
    summary.where = where(choices_.output);
    services_.page("allDone", json::Value::array({to_value(summary)}));
    services_.desktop.notify(notification_title(summary), notification_body(summary));
}

std::optional<std::string> Batch::journal_id() const {
    MutexLock lock(mu_);
    return journal_id_;
}

std::string Batch::journal_failure() const {
    MutexLock lock(mu_);
    return journal_failure_;
}

std::vector<std::string> Batch::outputs() const {
    MutexLock lock(mu_);
    std::vector<std::string> paths;
    paths.reserve(results_.size());
    for (const BatchResult& r : results_) paths.push_back(r.path);
    return paths;
}

std::vector<BatchResult> Batch::results() const {
    MutexLock lock(mu_);
    return results_;
}

void Batch::ended() {
    MutexLock lock(mu_);
    ended_ = true;
    ended_cv_.notify_all();
}

bool Batch::wait(std::chrono::milliseconds limit) const {
    MutexLock lock(mu_);
    return ended_cv_.wait_for_flag(mu_, ended_, limit);
}

bool Batch::wait_changes_over(std::chrono::milliseconds limit) const {
    MutexLock lock(mu_);
    return ended_cv_.wait_for_flag(mu_, changes_over_, limit);
}

}  // namespace velmora
