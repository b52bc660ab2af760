// A bounce's earlier result (BatchItem::replaces): trashed through the journal when the new one takes its
// place, or renamed to match when only the source's name changed; only while it is still the file made.
#include <sys/stat.h>

#include "base/paths.h"
#include "host/batch/batch.h"
#include "host/log.h"
#include "host/undo/trash.h"

namespace velmora {

bool Batch::still_made(const BatchItem::Earlier& earlier, const std::string& src) {
    try {
        std::optional<files::FileId> now = files::file_id(earlier.path);
        std::optional<files::FileId> source = files::file_id(src);
        return now && *now == earlier.id && !(source && source->same_file(*now));
    } catch (const OsError&) {
        return false;
    }
}

void Batch::replace_earlier(const json::Value& id, const BatchItem::Earlier& earlier,
                            const std::string& src) {
    // Without a journal the trash could not be undone: the new result is numbered beside it instead.
    if (!journal_ || !still_made(earlier, src)) return;
    const uint64_t step = journal_->trashing(id, earlier.path, earlier.id);
    try {
        (services_.trash ? *services_.trash : desktop_trash()).trash(earlier.path);
    } catch (const Error&) {
        log::error("earlier result kept: " + earlier.path, std::current_exception());
        return;
    }
    journal_->made(step);
}

std::optional<std::string> Batch::renamed_result(const BatchItem& item, const ResultName& chosen) {
    if (!item.replaces || !item.replaces->same_audio || !still_made(*item.replaces, item.path))
        return std::nullopt;
    const std::string& earlier = item.replaces->path;
    const std::string wanted = destination(item.path, chosen.file);
    struct stat a {
    }, b{};
    if (::stat(paths::dir_name(wanted).c_str(), &a) != 0 ||
        ::stat(paths::dir_name(earlier).c_str(), &b) != 0 || a.st_dev != b.st_dev || a.st_ino != b.st_ino)
        return std::nullopt;
    return names_.reserve(paths::join(paths::dir_name(earlier), paths::base_name(wanted)), earlier);
}

}  // namespace velmora
