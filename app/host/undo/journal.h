// The undo journal: what one batch (or one watched folder's session) changed in the user's folders, written
// before each change so that the batch can be taken back, also after a crash or a power cut.
//
// One file of JSON lines per batch in journal_folder(), named by the journal's id (its start in UTC,
// "20250307-141502-123", ".jsonl"). The lines:
//   {"journal": 1, "id": ..., "kind": "batch", "started": "2025-03-07T15:15:02+01:00", "folder": ...}  once
//   {"n": 1, "step": "folder", "path": ...}                                   a folder about to be made
//   {"n": 2, "step": "part", "item": 4, "source": ..., "path": ..., <id>}     a part file just made
//   {"n": 3, "step": "result", "item": 4, "source": ..., "path": ..., <id>}   a result about to be named
//   {"n": 4, "step": "rename", "item": 5, "from": ..., "to": ..., <id>}       an MP3 about to be renamed
//   {"n": 5, "step": "trash", "item": 6, "path": ..., <id>}                   a watch's earlier result about
//                                                                             to be trashed (undo leaves it)
//   {"n": 6, "step": "retag", "item": 5, "path": ..., <id>, "part": ..., "partId": {<id>}}
//                                                                             an MP3's new tags: the new
//                                                                             file made as a part file, the
//                                                                             original (<id>) to be trashed
//                                                                             and the part file to take its
//                                                                             name once whole (see
//                                                                             media/retag.h)
//   {"made": 3} or {"made": 1, <id>} or {"made": 3, "path": ...}               that step was carried out (a
//                                                                             folder's identity; a result
//                                                                             that ended up elsewhere)
//   {"end": time, "stopped": false}                                           the batch is over
//   {"undo": time} {"undid": 4, "outcome": "restored", "text": "restored"}    an undo, begun, each file done
//   {"left": 3, "outcome": "changed", "text": "changed since: left alone"}    ... or left as it is
//   {"undone": time, "restored": 2, "trashed": 3, "left": 0}                  ... and ended
// where <id> is "dev", "ino", "size" and "mtime" (nanoseconds) of the file: what tells it apart afterwards,
// and every path is absolute (a relative one is taken from the working folder at the time).
// Every step line reaches the disk (fsync) before its change is made: at once, or, for a group of renames,
// all of the group's with one flush before the first of them. "made" lines reach the disk with the next
// flush (a step without one is judged by what stands on the disk). A line torn by a crash is ignored on
// reading. A part file is told only once made (it is a temporary that every way out but a crash removes).
//
// A journal that cannot be written stops the batch's changes: its first failure is remembered, and every
// later step raises JournalError with the same reason, so nothing is changed that the journal does not
// hold. A journal that recorded no change is removed when its batch ends, and the newest KEPT_JOURNALS that
// changed something are kept; those dropped beyond them are noted (dropped_journals()).
//
// The journal file carries two locks (open-file-description record locks on its first two bytes): the
// batch's, held while the batch runs, and the undo's, held while it is undone. An undo waits for another
// undo of the same batch, and never runs beside the batch itself.
//
// Threads: every operation of Journal may be called from any thread (a batch's lanes); lines never
// interleave. Failures: JournalError.
#pragma once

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
#include "host/undo/journal_files.h"
#include "host/undo/journal_lines.h"
#include "media/changes.h"
#include "text/json.h"

namespace velmora {

// A journal that cannot be begun or written: "Cannot keep an undo record in FOLDER: REASON" (the system's
// words for the failure). No change may be made then.
class JournalError : public Error {
  public:
    using Error::Error;
    // The failure `code` of the system in the journal folder `folder`.
    JournalError(const std::string& folder, int code, SourceLocation where = SourceLocation::current());
};

class Journal {
  public:
    // Begins a new journal in `folder` for a batch of `kind` ("batch"; "watch" for a watched folder's
    // session), on disk when it returns; the members of `about` (an object: "mode", "folder"...) join its
    // first line. Removes the journals that recorded no change and those beyond the newest KEPT_JOURNALS
    // that did, of those no one holds. JournalError when it cannot be written (nothing of it is left then).
    static std::unique_ptr<Journal> begin(std::string_view kind,
                                          const json::Value& about = json::Value::object(),
                                          const std::string& folder = journal_folder());
    // Ends the journal (end() when not called yet) and lets go of its lock.
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    const std::string& id() const { return id_; }
    const std::string& path() const { return path_; }

    // How a step reaches the disk: before the call returns, or with the next sync() (a group of changes,
    // none made before that).
    enum class Flush { now, later };

    // One step each; its number. JournalError when it cannot be written: the change must not be made then.
    uint64_t folder(const std::string& path) EXCLUDES(mu_);
    uint64_t part(const json::Value& item, const std::string& path, const files::FileId& id,
                  const std::optional<std::string>& source = std::nullopt) EXCLUDES(mu_);
    uint64_t result(const json::Value& item, const std::string& source, const std::string& path,
                    const files::FileId& id) EXCLUDES(mu_);
    uint64_t rename(const json::Value& item, const std::string& from, const std::string& to,
                    const files::FileId& id, Flush flush = Flush::now) EXCLUDES(mu_);
    uint64_t trashing(const json::Value& item, const std::string& path, const files::FileId& id)
        EXCLUDES(mu_);
    // An MP3's tags rewritten: the original `id` at `path` is about to go to the trash and the part file
    // `part` (`part_id` as made) to take its name; its "made" line tells the new file's identity.
    uint64_t retag(const json::Value& item, const std::string& path, const files::FileId& id,
                   const std::string& part, const files::FileId& part_id) EXCLUDES(mu_);
    // Every line written so far reaches the disk. JournalError when it cannot.
    void sync() EXCLUDES(mu_);
    // Step `n` was carried out (a folder's identity with it; `path`: where a file ended up when elsewhere
    // than told). Never raises: a "made" line that cannot be written only costs the undo a look at the disk,
    // but the journal takes no further step then.
    void made(uint64_t n, const std::optional<files::FileId>& id = std::nullopt, const std::string& path = {})
        EXCLUDES(mu_);
    // The batch is over (stopped: by the user, before its end): its end is written, or, when it recorded
    // no change, the journal is removed. Never raises.
    void end(bool stopped) EXCLUDES(mu_);

    // Why the journal takes no more steps (the JournalError's message); empty while it does.
    std::string failure() const EXCLUDES(mu_);
    // Whether it recorded a change (a step carried out), so far.
    bool changed() const EXCLUDES(mu_);

  private:
    Journal(std::string id, std::string path, Fd fd)
        : id_(std::move(id)), path_(std::move(path)), fd_(std::move(fd)) {}
    uint64_t step(json::Value line, Flush flush) EXCLUDES(mu_);
    // Writes one line; with `flush`, the file reaches the disk. JournalError when it cannot: the failure is
    // remembered and nothing more is written.
    void write(const json::Value& line, bool flush) REQUIRES(mu_);
    void flush_now() REQUIRES(mu_);
    [[noreturn]] void failed(int code) REQUIRES(mu_);

    const std::string id_;
    const std::string path_;
    mutable Mutex mu_;
    Fd fd_ GUARDED_BY(mu_);
    uint64_t next_ GUARDED_BY(mu_) = 1;
    bool unflushed_ GUARDED_BY(mu_) = false;
    bool changed_ GUARDED_BY(mu_) = false;
    bool ended_ GUARDED_BY(mu_) = false;
    std::string failure_ GUARDED_BY(mu_);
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
    void renaming_in_group(const std::string& from, const std::string& to, const files::FileId& id) override;
    void flush() override;
    void renamed(const std::string& to) override;

  private:
    Journal& journal_;
    const json::Value item_;
    const std::optional<std::string> source_;
    std::map<std::string, uint64_t> folders_;  // path -> its step
    uint64_t naming_ = 0;                      // the step of the naming last told
    std::string naming_to_;                    // ... and the name it told
};

}  // namespace velmora
