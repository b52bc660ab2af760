#include "host/undo/batch_shapes.h"

#include <filesystem>

#include "base/paths.h"
#include "host/undo/undo_retag.h"
#include "media/placement.h"
#include "text/text.h"

namespace velmora {
namespace {

std::string lower_suffix(std::string_view path) {
    return text::lower(paths::split_suffix(paths::base_name(path)).second);
}

// `path` with "." and ".." taken as text, and no slash at its end.
std::string normal(const std::string& path) {
    std::string n = std::filesystem::path(path).lexically_normal().string();
    while (n.size() > 1 && n.ends_with('/')) n.pop_back();
    return n;
}

// The folder that a batch with the journal's first line `head` puts the result of `source` into.
std::string output_folder(const json::Value& head, const std::string& source) {
    const std::string beside = paths::dir_name(source);
    switch (media::output_mode(head.value("mode", ""))) {
        case media::OutputMode::into:
            return head.value("into", "");
        case media::OutputMode::folder:
            return paths::join(beside, "MP3");
        case media::OutputMode::next:
            break;
    }
    return beside;
}

}  // namespace

bool covers(const std::string& folder, const std::string& path) {
    const std::string f = normal(folder), p = normal(path);
    return p == f || (p.starts_with(f) && (f == "/" || p[f.size()] == '/'));
}

bool from_batch(const JournalStep& s, const JournalContents& c) {
    auto absolute = [](const std::string& p) { return p.starts_with('/'); };
    if (s.kind == StepKind::rename) {
        return absolute(s.from) && absolute(s.path) &&
               normal(paths::dir_name(s.from)) == normal(paths::dir_name(s.path)) &&
               lower_suffix(s.from) == ".mp3" && lower_suffix(s.path) == ".mp3";
    }
    if (s.kind == StepKind::result || s.kind == StepKind::part) {
        const bool named = s.kind == StepKind::result ? lower_suffix(s.path) == ".mp3"
                                                      : paths::base_name(s.path).ends_with(".part");
        if (!absolute(s.path) || !named) return false;
        // A result whose folder was renamed meanwhile keeps its name in the folder's new place.
        if (!s.made_path.empty() &&
            (!absolute(s.made_path) || paths::base_name(s.made_path) != paths::base_name(s.path)))
            return false;
        std::string source = s.source;
        if (source.empty()) {
            // A part file as older journals tell it: the source is its item's result's.
            for (const JournalStep& r : c.steps) {
                if (r.kind == StepKind::result && r.item == s.item && !r.item.is_null()) source = r.source;
            }
        }
        return absolute(source) && normal(paths::dir_name(s.path)) == normal(output_folder(c.head, source));
    }
    if (s.kind == StepKind::retag) return retag_from_batch(s);
    if (s.kind == StepKind::folder) {
        return absolute(s.path) && paths::base_name(normal(s.path)) == "MP3" &&
               media::output_mode(c.head.value("mode", "")) == media::OutputMode::folder;
    }
    return false;
}

std::vector<std::string> paths_of(const JournalContents& c) {
    std::vector<std::string> out;
    for (const JournalStep& s : c.steps) {
        for (const std::string* p : {&s.path, &s.from, &s.made_path}) {
            if (!p->empty()) out.push_back(*p);
        }
    }
    return out;
}

}  // namespace velmora
