// The batch's step after an MP3's renaming, when the user asked for it (BatchChoices::retag): the name's
// artist and title (with the revision, as "Put the revision in the title tag" has it) written into the
// MP3's tags, its sound untouched (media/retag.h), the original kept in the trash through the journal so
// that an undo gives back its very bytes (undo_retag.h).
//
// On the batch's thread. Failures: none raised; see retag_renamed().
#pragma once

#include <optional>
#include <string>

#include "host/undo/journal.h"
#include "host/undo/trash.h"
#include "media/id3_names.h"
#include "naming/rules.h"
#include "text/json.h"

namespace velmora {

// The tags a result named by `parts` carries: what the rules could not find is left out (never the
// placeholder), the title with the revision when `revision_in_title`.
media::NameTags name_tags(const naming::NameParts& parts, bool revision_in_title);

// Writes `tags` into the MP3 at `path` (item `item` of the batch whose journal is `journal`), the original
// put into `trash`. Returns the row's note when the tags could not be written ("tags not written: REASON";
// the failure is logged, and the MP3 is as it was); none when they were written or said the name already.
std::optional<std::string> retag_renamed(Journal& journal, Trash& trash, const json::Value& item,
                                         const std::string& path, const media::NameTags& tags);

}  // namespace velmora
