#include "host/undo/undo_retag.h"

#include <filesystem>

#include "base/paths.h"
#include "text/text.h"

namespace velmora {
namespace {

bool is_mp3(const std::string& path) {
    return text::lower(paths::split_suffix(paths::base_name(path)).second) == ".mp3";
}

bool beside(const std::string& a, const std::string& b) {
    namespace fs = std::filesystem;
    return fs::path(paths::dir_name(a)).lexically_normal() == fs::path(paths::dir_name(b)).lexically_normal();
}

// What stands at `path`; a path that cannot be looked at counts as something else.
std::optional<files::FileId> at(const std::string& path, bool& unreadable) {
    try {
        return files::file_id(path);
    } catch (const OsError&) {
        unreadable = true;
        return std::nullopt;
    }
}

}  // namespace

bool retag_from_batch(const JournalStep& s) {
    if (!s.path.starts_with('/') || !is_mp3(s.path)) return false;
    if (!s.part.empty() && (!beside(s.part, s.path) || !paths::base_name(s.part).ends_with(".part")))
        return false;
    return s.made_path.empty() || (beside(s.made_path, s.path) && is_mp3(s.made_path));
}

RetagUndone undo_retag(const JournalStep& s, Trash& trash) {
    if (!s.id) return {};
    bool unreadable = false;
    const std::optional<files::FileId> named = at(s.path, unreadable);
    auto part_left = [&] {
        bool ignored = false;
        std::optional<files::FileId> p = s.part.empty() || !s.part_id ? std::nullopt : at(s.part, ignored);
        return p && p->same_file(*s.part_id);
    };
    if (named && named->same_file(*s.id)) {
        // Never swapped: the original stands. A part file a crash left beside it is of no use.
        if (part_left()) {
            try {
                trash.trash(s.part);
            } catch (const Error&) {
                // an unfinished copy at worst, which the next retag of the file takes over
            }
        }
        return {true, {}, {}};
    }
    // The file made: as its "made" line tells it, else (a crash before that line) the part file by number.
    const std::string placed = s.made_path.empty() ? s.path : s.made_path;
    const std::optional<files::FileId> now = placed == s.path ? named : at(placed, unreadable);
    const bool ours = now && (s.made_id ? *now == *s.made_id : s.part_id && now->same_file(*s.part_id));
    if ((now && !ours) || unreadable) return {false, UndoOutcome::changed, "changed since: left alone"};
    const std::optional<std::string> original = trash.find(s.path, *s.id);
    if (!original) {
        // Not made and nothing of it about: it never began.
        if (!now && !s.made && !part_left()) return {};
        return {false, UndoOutcome::missing, "the original is not in the trash: left alone"};
    }
    const std::string newer = now ? placed : part_left() ? s.part : std::string();
    if (!newer.empty()) {
        try {
            trash.trash(newer);
        } catch (const Error& e) {
            return {false, UndoOutcome::failed, std::string("could not be moved to the trash: ") + e.what()};
        }
    }
    try {
        if (!trash.restore(*original, s.path))
            return {false, UndoOutcome::taken, "old name taken: left alone"};
    } catch (const Error& e) {
        return {false, UndoOutcome::failed, std::string("could not be taken out of the trash: ") + e.what()};
    }
    return {true, UndoOutcome::restored, "restored with its own tags"};
}

}  // namespace velmora
