// The undo journal: what one batch (or one watched folder's session) changed in the user's folders, written
// before each change so that the batch can be taken back, also after a crash or a power cut.
//
// One file of JSON lines per batch in journal_folder(), named by the journal's id (its start in UTC,
// "20250307-141502-123", ".jsonl"); the newest KEPT_JOURNALS are kept. The lines:
//   {"journal": 1, "id": ..., "kind": "batch", "started": "2025-03-07T15:15:02+01:00", ...}   first, once
//   {"n": 1, "step": "folder", "path": ...}                                   a folder about to be made
//   {"n": 2, "step": "part", "item": 4, "path": ..., <id>}                    a part file just made
//   {"n": 3, "step": "result", "item": 4, "source": ..., "path": ..., <id>}   a result about to be named
//   {"n": 4, "step": "rename", "item": 5, "from": ..., "to": ..., <id>}       an MP3 about to be renamed
//   {"n": 5, "step": "trash", "item": 6, "path": ..., <id>}                   a watch's earlier result about
//                                                                             to be trashed (undo leaves it)
//   {"made": 3} or {"made": 1, <id>}                                          that step was carried out
//   {"end": time, "stopped": false}                                           the batch is over
//   {"undo": time} ... {"undone": time, "restored": 2, "trashed": 3, "left": 0}  its undo, begun and ended
// where <id> is "dev", "ino", "size" and "mtime" (nanoseconds) of the file: what tells it apart afterwards,
// and every path is absolute (a relative one is taken from the working folder at the time).
// Every step line reaches the disk (fsync) before its change is made; "made" lines are not flushed, since
// a step without one is judged by what stands on the disk. A line torn by a crash is ignored on reading.
// A part file is told only once made (it is a temporary that every way out but a crash removes).
//
// The journal file carries two locks (open-file-description record locks on its first two bytes): the
// batch's, held while the batch runs, and the undo's, held while it is undone. An undo waits for another
// undo of the same batch, and never runs beside the batch itself.
//
// Threads: every operation of Journal may be called from any thread (a batch's lanes); lines never
// interleave. Failures: OsError (and Error for a folder that cannot be told).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.h"
#include "base/files.h"
#include "base/sync.h"
#include "media/changes.h"
#include "text/json.h"

namespace velmora {

// Journals kept in the folder; older ones are removed when a new one begins.
inline constexpr size_t KEPT_JOURNALS = 20;

// $XDG_STATE_HOME/velmora-audio-converter/undo ($HOME/.local/state/... when that is unset or not absolute);
// empty when neither tells.
std::string journal_folder();

class Journal {
  public:
    // Begins a new journal in `folder` for a batch of `kind` ("batch"; "watch" for a watched folder's
    // session); the members of `about` (an object: "mode", "files"...) join its first line. Removes the
    // journals beyond the newest KEPT_JOURNALS that no one holds. OsError when it cannot be written; Error
    // when there is no folder for it.
    static std::unique_ptr<Journal> begin(std::string_view kind,
                                          const json::Value& about = json::Value::object(),
                                          const std::string& folder = journal_folder());
    // Ends the journal (end() when not called yet) and lets go of its lock.
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    const std::string& id() const { return id_; }
    const std::string& path() const { return path_; }

    // One step each, on disk before it returns; its number. OsError when it cannot be written: the change
    // must not be made then.
    uint64_t folder(const std::string& path) EXCLUDES(mu_);
    uint64_t part(const json::Value& item, const std::string& path, const files::FileId& id) EXCLUDES(mu_);
    uint64_t result(const json::Value& item, const std::string& source, const std::string& path,
                    const files::FileId& id) EXCLUDES(mu_);
    uint64_t rename(const json::Value& item, const std::string& from, const std::string& to,
                    const files::FileId& id) EXCLUDES(mu_);
    uint64_t trashing(const json::Value& item, const std::string& path, const files::FileId& id)
        EXCLUDES(mu_);
    // Step `n` was carried out (a folder's identity with it). Never raises: a "made" line that cannot be
    // written only costs the undo a look at the disk.
    void made(uint64_t n, const std::optional<files::FileId>& id = std::nullopt) EXCLUDES(mu_);
    // The batch is over (stopped: by the user, before its end). Never raises.
    void end(bool stopped) EXCLUDES(mu_);

  private:
    Journal(std::string id, std::string path, Fd fd)
        : id_(std::move(id)), path_(std::move(path)), fd_(std::move(fd)) {}
    uint64_t step(json::Value line) EXCLUDES(mu_);
    // Writes one line; with `flush`, to the disk. OsError when it cannot.
    void write(const json::Value& line, bool flush) REQUIRES(mu_);

    const std::string id_;
    const std::string path_;
    Mutex mu_;
    Fd fd_ GUARDED_BY(mu_);
    uint64_t next_ GUARDED_BY(mu_) = 1;
    bool ended_ GUARDED_BY(mu_) = false;
};

// The changes of one item of a batch, told to its journal (see media::Changes): the folders it makes,
// its part file, and its result's naming (`source` converted) or its renaming (an MP3, `source` null).
// One item at a time; raises what the journal raises.
class ItemChanges final : public media::Changes {
  public:
    ItemChanges(Journal& journal, json::Value item, std::optional<std::string> source)
        : journal_(journal), item_(std::move(item)), source_(std::move(source)) {}

    void making_folder(const std::string& path) override;
    void made_folder(const std::string& path, const files::FileId& id) override;
    void made_part(const std::string& path, const files::FileId& id) override;
    void renaming(const std::string& from, const std::string& to, const files::FileId& id) override;
    void renamed(const std::string& to) override;

  private:
    Journal& journal_;
    const json::Value item_;
    const std::optional<std::string> source_;
    std::map<std::string, uint64_t> folders_;  // path -> its step
    uint64_t naming_ = 0;                      // the step of the naming last told
};

// ---- the journals kept ----

// Who holds a journal: its running batch, or an undo of it.
enum class JournalLock : off_t { batch = 0, undo = 1 };
// Takes `which` lock of the open journal `fd` (open for writing), waiting for it with `wait`; false when
// someone else holds it (without `wait`). OsError when the system refuses.
bool lock_journal(int fd, JournalLock which, bool wait);

// The ids of the journals in `folder`, oldest first (their names sort as they began).
std::vector<std::string> journal_ids(const std::string& folder);
// The file of journal `id` in `folder`; empty for a text that is no journal's id (so no id reaches outside
// the folder).
std::string journal_path(const std::string& folder, const std::string& id);

// ---- reading a journal ----

// One step as read back.
struct JournalStep {
    uint64_t n = 0;
    std::string step;  // "folder", "part", "result", "rename"
    json::Value item;  // the page's id; null for a folder
    std::string path;  // the folder, the part file, the result, or the MP3's new name
    std::string from;  // an MP3's old name
    std::optional<files::FileId> id;
    bool made = false;
    std::optional<files::FileId> made_id;  // a folder's, as made
};

struct JournalContents {
    json::Value head;  // the first line; null when the journal is empty
    std::vector<JournalStep> steps;
    bool ended = false;
    bool stopped = false;
    json::Value undone;  // the "undone" line; null when not undone
};

// The lines of a journal's text; a line that is not JSON (torn by a crash) is skipped.
JournalContents read_journal(std::string_view text);

// A step's identity members ("dev", "ino", "size", "mtime"), and back (nullopt when missing).
void put_file_id(json::Value& line, const files::FileId& id);
std::optional<files::FileId> get_file_id(const json::Value& line);

// The local time as "2025-03-07T15:15:02+01:00".
std::string local_time_text();

}  // namespace velmora
