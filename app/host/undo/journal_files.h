// The journals kept in their folder: where the folder is, the journals' files and ids, the two locks each
// carries (see journal.h), the pruning of those beyond the newest KEPT_JOURNALS and the notes of those
// dropped.
//
// Threads: any; each call works on the folder as it stands. Failures: as each tells.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "text/json.h"

namespace velmora {

// Journals that changed something kept in the folder; older ones are removed when a new one begins.
inline constexpr size_t KEPT_JOURNALS = 20;

// $XDG_STATE_HOME/velmora-audio-converter/undo (~/.local/state/... when that is unset or not absolute: see
// user_folders::own()); empty when neither tells.
std::string journal_folder();

// Who holds a journal: its running batch, or an undo of it.
enum class JournalLock : off_t { batch = 0, undo = 1 };
// Takes `which` lock of the open journal `fd` (open for writing), waiting while someone else holds it.
// OsError when the system refuses.
void lock_journal(int fd, JournalLock which);
// The same without waiting: false when someone else holds it.
bool try_lock_journal(int fd, JournalLock which);
// Whether someone else holds `which` lock of the open journal `fd` (open for reading), without taking it.
bool journal_held(int fd, JournalLock which);

// The ids of the journals in `folder`, oldest first (their names sort as they began).
std::vector<std::string> journal_ids(const std::string& folder);
// The file of journal `id` in `folder`; empty for a text that is no journal's id (so no id reaches outside
// the folder).
std::string journal_path(const std::string& folder, const std::string& id);

// The journals that changed something but were removed to keep only the newest KEPT_JOURNALS: the first
// line of each (its id, kind, start and folder), oldest first.
std::vector<json::Value> dropped_journals(const std::string& folder);

// Removes the journals in `folder` that no one holds (a batch or an undo running) and that recorded no
// change, or that did but are beyond the newest `keep` that did (noted as dropped). Failures are left
// alone: an old journal kept is no harm.
void prune_journals(const std::string& folder, size_t keep);

}  // namespace velmora
