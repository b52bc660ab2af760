#include "host/batch/batch.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "base/paths.h"
#include "host/batch/name_edits.h"
#include "host/log.h"
#include "host/notify.h"
#include "media/errors.h"
#include "media/placement.h"
#include "media/source_file.h"
#include "media/source_tags.h"
#include "naming/rules.h"

namespace velmora {
namespace {

using media::is_mp3;

// The name parts of one item's result, from its base name and the probe's tags, with the user's edits.
naming::NameParts parts_of(const BatchItem& item, const media::ProbeResult& probe) {
    return with_edits(naming::resolve(paths::base_name(item.path), probe.tags), item);
}

// The name of an item's result, short enough for the folder it goes to: the folder of the output choice for
// a conversion, the source's own for an MP3 renamed in place.
std::string result_name(const BatchItem& item, const naming::NameParts& parts, const media::Output& output) {
    const std::string folder = paths::dir_name(is_mp3(item.path) ? media::out_path(item.path, {}, "")
                                                                 : media::out_path(item.path, output, ""));
    return media::fitted_name(parts, folder);
}

bool into_one_folder(const media::Output& output) {
    return output.mode == media::OutputMode::into;
}

// The name to give rename_in_place so that the MP3 gets the path `target` beside itself.
std::string mp3_name(const std::string& target) {
    std::string_view base = paths::base_name(target);
    return std::string(base.substr(0, base.size() - std::string_view(".mp3").size()));
}

// The name of the one folder the results go into (its path when it has none, as "/"); empty for the other
// choices.
std::string folder_name(const media::Output& output) {
    if (!into_one_folder(output)) return {};
    std::string_view folder = output.folder;
    while (folder.size() > 1 && folder.ends_with('/')) folder.remove_suffix(1);
    std::string_view name = paths::base_name(folder);
    return std::string(name.empty() ? folder : name);
}

}  // namespace

Batch::Batch(BatchServices services, BatchChoices choices, int lanes)
    : services_(std::move(services)), choices_(std::move(choices)), lanes_(std::max(lanes, 1)) {}

void Batch::run(const std::vector<BatchItem>& items) {
    if (!journal_begun_) {
        try {
            begin_journal(items);
        } catch (const JournalError&) {
            log::error("undo journal failed", std::current_exception());  // every item fails with the reason
        }
    }
    group_limit_ = RENAME_GROUP;  // every item is at hand: MP3s in a row share their flushes
    size_t i = 0;
    run(
        [&]() -> std::optional<BatchItem> {
            if (i == items.size()) return std::nullopt;
            return items[i++];
        },
        "batch");
}

void Batch::run(const std::function<std::optional<BatchItem>()>& next, std::string_view kind,
                json::Value about) {
    size_t count = 0;
    try {
        if (!journal_begun_) {
            try {
                begin_journal(kind, about);
            } catch (const JournalError&) {
                log::error("undo journal failed",
                           std::current_exception());  // every item fails with the reason
            }
        }
        while (std::optional<BatchItem> item = next()) {
            ++count;
            if (!work(*item)) break;
        }
        rename_pending();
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

bool Batch::work(const BatchItem& item) {
    if (stop_ || !lanes_.acquire(stop_)) return false;
    const bool mp3 = is_mp3(item.path);
    // The MP3s waiting are renamed before anything else of this item is told, so that the events tell of
    // the files in item order.
    if (!pending_.empty() && (!mp3 || !joins(item))) {
        rename_pending();
        if (stop_) {
            lanes_.release();
            return false;
        }
    }
    Step step = Step::lane_kept;
    std::optional<json::Value> id = check(item);
    if (id) {
        if (std::string problem = journal_problem(); !problem.empty()) {
            ++counts_.failed;
            fail(*id, item.path, std::make_exception_ptr(JournalError(problem)));
            id.reset();
        }
    }
    if (id) step = mp3 ? queue_rename(item, *id) : begin_conversion(item, *id);
    if (step != Step::lane_handed_over) lanes_.release();
    return step != Step::stopped;
}

Batch::Step Batch::queue_rename(const BatchItem& item, const json::Value& id) {
    // Its events come with the rename, in the group's turn.
    std::string reserved;
    try {
        media::ProbeResult probe = services_.engine.probe(item.path);
        ResultName chosen = name(item, probe);
        const std::string wanted = paths::join(paths::dir_name(item.path), chosen.file + ".mp3");
        // A name the group still holds, or will give up, is the group's to settle first: the names chosen
        // after an MP3 see its new name, and its old one free.
        auto settles = [&](const PendingRename& p) {
            return p.wanted == wanted || p.target == wanted || p.src == wanted;
        };
        if (std::any_of(pending_.begin(), pending_.end(), settles)) rename_pending();
        // Its earlier MP3 goes first, so that the name it had is free for it.
        if (item.replaces) replace_earlier(id, *item.replaces, item.path);
        reserved = names_.reserve(wanted, item.path);
        pending_.push_back({id, item.path, wanted, reserved, changes_of(id, std::nullopt),
                            name_tags(chosen.parts, choices_.revision_in_title)});
        if (pending_.size() >= group_limit_) rename_pending();
    } catch (const media::Cancelled&) {
        rename_pending();
        services_.events.started(id);
        return Step::stopped;
    } catch (...) {
        std::exception_ptr failure = std::current_exception();
        rename_pending();
        services_.events.started(id);
        if (!reserved.empty()) names_.give_back(reserved);
        ++counts_.failed;
        fail(id, item.path, failure);
    }
    return Step::lane_kept;
}

Batch::Step Batch::begin_conversion(const BatchItem& item, const json::Value& id) {
    std::string reserved;
    try {
        services_.events.started(id);
        media::ProbeResult probe = services_.engine.probe(item.path);
        ResultName chosen = name(item, probe);
        if (std::optional<std::string> target = renamed_result(item, chosen)) {
            reserved = *target;
            rename_result(id, item.replaces->path, reserved);
            return Step::lane_kept;
        }
        media::ConvertOptions options = convert_options(item.path, chosen.parts, probe);
        // The earlier result's own name is free for its replacement.
        std::optional<std::string> earlier;
        if (item.replaces && still_made(*item.replaces, item.path)) earlier = item.replaces->path;
        reserved = names_.reserve(destination(item.path, chosen.file), earlier);
        lanes_.spawn([this, id, src = item.path, dest = reserved, duration = probe.duration,
                      options = std::move(options), replaces = item.replaces]() mutable {
            convert(std::move(id), std::move(src), std::move(dest), duration, std::move(options),
                    std::move(replaces));
        });
        return Step::lane_handed_over;
    } catch (const media::Cancelled&) {
        return Step::stopped;
    } catch (...) {
        if (!reserved.empty()) names_.give_back(reserved);
        ++counts_.failed;
        fail(id, item.path, std::current_exception());
    }
    return Step::lane_kept;
}

bool Batch::joins(const BatchItem& item) const {
    if (!item.id.is_number_integer()) return false;
    if (media::check_source(item.path).kind != media::SourceCheck::regular) return false;
    return std::none_of(pending_.begin(), pending_.end(),
                        [&](const PendingRename& p) { return p.src == item.path || p.target == item.path; });
}

void Batch::rename_pending() {
    if (pending_.empty()) return;
    std::vector<PendingRename> group = std::move(pending_);
    pending_.clear();
    std::vector<media::InPlace> files;
    files.reserve(group.size());
    for (const PendingRename& p : group) files.push_back({p.src, mp3_name(p.target), p.changes.get()});
    std::vector<media::InPlaceDone> renamed = services_.engine.rename_group(files);
    for (size_t i = 0; i < group.size(); ++i) {
        const PendingRename& p = group[i];
        services_.events.started(p.id);
        if (renamed[i].failure) {
            names_.give_back(p.target);  // the next file may take the name
            ++counts_.failed;
            fail(p.id, p.src, renamed[i].failure);
            continue;
        }
        names_.placed(p.target);
        ++counts_.renamed;
        retag(p, renamed[i].path);
        done(p.id, renamed[i].path);
    }
}

void Batch::retag(const PendingRename& p, const std::string& path) {
    if (!choices_.retag || !journal_ || stop_) return;
    Trash& trash = services_.trash ? *services_.trash : desktop_trash();
    if (std::optional<std::string> note = retag_renamed(*journal_, trash, p.id, path, p.tags))
        services_.events.note(p.id, *note);
}

void Batch::rename_result(const json::Value& id, const std::string& earlier, const std::string& target) {
    std::unique_ptr<media::Changes> changes = changes_of(id, std::nullopt);
    std::string result = services_.engine.rename_in_place(earlier, mp3_name(target), changes.get());
    names_.placed(target);
    ++counts_.renamed;
    done(id, result);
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
        services_.events.failed(item.id, source.why);
        return std::nullopt;
    }
    return item.id;
}

Batch::ResultName Batch::name(const BatchItem& item, const media::ProbeResult& probe) const {
    ResultName chosen{parts_of(item, probe), {}};
    chosen.file = result_name(item, chosen.parts, choices_.output);
    return chosen;
}

std::string Batch::destination(const std::string& src, const std::string& name) const {
    return media::out_path(src, choices_.output, name);
}

media::ConvertOptions Batch::convert_options(const std::string& src, const naming::NameParts& parts,
                                             const media::ProbeResult& probe) const {
    media::ConvertOptions options;
    // The placeholder title is never written into a tag: what the rules could not find stays empty.
    if (!parts.artist_missing) options.artist = parts.artist;
    if (!parts.title_missing)
        options.title = choices_.revision_in_title ? naming::title_with_revision(parts) : parts.title;
    if (choices_.keep_tags) media::keep_source_tags(options, src, probe);
    // A folder the user chose is not made again when it has gone: results would land in a stray folder
    // (or where a disk was mounted) instead.
    options.make_folder = !into_one_folder(choices_.output);
    return options;
}

void Batch::convert(json::Value id, std::string src, std::string dest, std::optional<double> duration,
                    media::ConvertOptions options, std::optional<BatchItem::Earlier> replaces) {
    // Once only: by then a later pass of the same file may hold the name again.
    bool given_back = false;
    auto give_back = [&] {
        if (!std::exchange(given_back, true)) names_.give_back(dest);
    };
    try {
        auto progress = [&](int percent) { services_.events.progress(id, percent); };
        if (into_one_folder(choices_.output)) {
            if (std::optional<std::string> problem = media::output_folder_problem(choices_.output.folder))
                throw Error(*problem);
        }
        if (services_.before_naming || replaces) {
            options.before_naming = [&] {
                if (services_.before_naming) services_.before_naming(id, give_back);
                if (replaces) replace_earlier(id, *replaces, src);
            };
        }
        options.noted = [&](const std::string& note) { services_.events.note(id, note); };
        if (choices_.peak_safe)
            options = with_headroom(options, services_.engine, services_.loudness, src, duration, stop_);
        std::unique_ptr<media::Changes> changes = changes_of(id, src);
        options.changes = changes.get();
        std::string result = services_.engine.convert(src, dest, duration, progress, stop_, options);
        names_.placed(dest);
        ++counts_.converted;
        done(id, result);
        services_.events.converted(id, src, result);
    } catch (const media::Cancelled&) {
        // cut off by a stop, or discarded before it was named: neither counted nor reported
        give_back();
    } catch (...) {
        give_back();
        ++counts_.failed;
        fail(id, src, std::current_exception());
    }
}

void Batch::done(const json::Value& id, const std::string& result) {
    {
        MutexLock lock(mu_);
        results_.push_back({id, result});
    }
    services_.events.done(id, result);
}

void Batch::fail(const json::Value& id, const std::string& path, const std::exception_ptr& failure,
                 SourceLocation where) {
    log::error("failed: " + path, failure, where);
    services_.events.failed(id, message_of(failure));
}

void Batch::finish(size_t count) {
    BatchSummary summary;
    summary.count = static_cast<int>(count);
    summary.converted = counts_.converted;
    summary.renamed = counts_.renamed;
    summary.failed = counts_.failed;
    summary.mode = choices_.output.mode;
    summary.folder_name = folder_name(choices_.output);
    services_.events.finished(summary);
    services_.desktop.notify(notification_title(summary), notification_body(summary));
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
