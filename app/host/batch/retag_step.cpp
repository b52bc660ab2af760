/*
 * Writes the artist and title of a result's name into the tags of its MP3, while the steps of
 * media::retag are told to the journal, so that each change is recorded before it is made and
 * confirmed after it.
 */
#include "host/batch/retag_step.h"

#include "host/log.h"
#include "media/retag.h"

namespace velmora {
namespace {

// A retag's steps, in the journal before each change.
class JournalSteps final : public media::RetagSteps {
  public:
    JournalSteps(Journal& journal, const json::Value& item) : journal_(journal), item_(item) {}
    void writing(const std::string& path, const files::FileId& original, const std::string& part,
                 const files::FileId& part_id) override {
        step_ = journal_.retag(item_, path, original, part, part_id);
    }
    void swapped(const std::string& path, const files::FileId& id) override {
        // Confirms the step that writing() opened, so writing() has to come first; the new file's
        // id goes with it.
        journal_.made(step_, id, path);
    }

  private:
    Journal& journal_;
    const json::Value& item_;
    uint64_t step_ = 0;
};

}  // namespace

media::NameTags name_tags(const naming::NameParts& parts, bool revision_in_title) {
    media::NameTags tags;
    if (!parts.artist_missing) tags.artist = parts.artist;
    if (!parts.title_missing)
        tags.title = revision_in_title ? naming::title_with_revision(parts) : parts.title;
    return tags;
}

std::optional<std::string> retag_renamed(Journal& journal, Trash& trash, const json::Value& item,
                                         const std::string& path, const media::NameTags& tags) {
    // With neither part known there is nothing to write: no journal step is opened and the row
    // gets no note.
    if (!tags.artist && !tags.title) return std::nullopt;
    try {
        JournalSteps steps(journal, item);
        media::retag(
            path, tags, [&](const std::string& original) { trash.trash(original); }, &steps);
        return std::nullopt;
    } catch (const Error& e) {
        // The failure becomes a note instead of going on to the caller.
        log::error("tags not written: " + path, std::current_exception());
        return std::string("tags not written: ") + e.what();
    }
}

}  // namespace velmora
