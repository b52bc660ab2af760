// A batch's undo journal: begun before its first change, each item's changes told to it, ended with the
// batch (see batch.h and host/undo/journal.h).
#include <filesystem>

#include "base/paths.h"
#include "host/batch/batch.h"

namespace velmora {
namespace {

// `path` as an absolute one, "." and ".." taken as text.
std::string absolute_path(const std::string& path) {
    std::error_code failed;
    std::filesystem::path p = std::filesystem::absolute(path, failed);
    return (failed ? std::filesystem::path(path) : p).lexically_normal().string();
}

// The folder that holds every item's file (its own for one item, "/" at worst).
std::string common_folder(const std::vector<BatchItem>& items) {
    std::string common;
    for (const BatchItem& item : items) {
        std::string dir = paths::dir_name(absolute_path(item.path));
        if (common.empty()) {
            common = dir;
            continue;
        }
        while (common != "/" && dir != common && !dir.starts_with(common + "/"))
            common = paths::dir_name(common);
    }
    return common;
}

}  // namespace

void Batch::close_journal() {
    if (journal_) {
        journal_->end(stop_);
        const bool changed = journal_->changed();
        journal_.reset();  // its lock goes: the batch may be undone from now on
        MutexLock lock(mu_);
        journal_changed_ = changed;
    }
    MutexLock lock(mu_);
    if (changes_over_) return;
    changes_over_ = true;
    ended_cv_.notify_all();
}

void Batch::begin_journal(const std::vector<BatchItem>& items) {
    json::Value about = json::Value::object();
    about["files"] = items.size();
    if (!items.empty()) about["folder"] = common_folder(items);
    begin_journal("batch", about);
}

void Batch::begin_journal(std::string_view kind, const json::Value& more) {
    journal_begun_ = true;
    json::Value about = json::Value::object();
    about["mode"] = media::mode_name(choices_.output.mode);
    if (choices_.output.mode == media::OutputMode::into)
        about["into"] = absolute_path(choices_.output.folder);
    if (more.is_object()) about.update(more);
    try {
        journal_ = Journal::begin(kind, about);
        MutexLock lock(mu_);
        journal_id_ = journal_->id();
    } catch (...) {
        MutexLock lock(mu_);
        journal_failure_ = message_of(std::current_exception());
        throw;  // the caller tells of it
    }
}

std::string Batch::journal_problem() const {
    if (journal_) return journal_->failure();
    MutexLock lock(mu_);
    return journal_failure_.empty() ? "Cannot keep an undo record: it was never begun" : journal_failure_;
}

std::unique_ptr<media::Changes> Batch::changes_of(const json::Value& id, std::optional<std::string> source) {
    if (!journal_) return nullptr;
    return std::make_unique<ItemChanges>(*journal_, id, std::move(source));
}

std::optional<std::string> Batch::journal_id() const {
    MutexLock lock(mu_);
    return journal_id_;
}

std::string Batch::journal_failure() const {
    MutexLock lock(mu_);
    return journal_failure_;
}

bool Batch::journal_changed() const {
    MutexLock lock(mu_);
    return journal_changed_;
}

}  // namespace velmora
