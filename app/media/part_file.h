// The ".part" file that one conversion writes before its result gets its name.
//
// The conversion creates the file itself (exclusively, never through a symbolic link) and hands the engine
// that very descriptor, so nothing that appears at the part path meanwhile can redirect the write. The file
// is locked (flock) for as long as its PartFile lives: a part file that a live conversion holds, in this
// process or another, is never touched by anyone else, and two conversions never share one. Only an
// unlocked regular file at the usual part path is stale (left by a crash) and may be replaced; anything
// else there (a link, a folder, a pipe, a file in use) makes the conversion take a fresh part name.
//
// The part file is made, named and removed through a handle on its folder taken when it is made (see
// Folder): a folder renamed or moved meanwhile gets the result in its new place, and the paths told and
// returned are where the file really is.
//
// Ownership: the object owns the folder's and the file's descriptors and the lock; destroying it closes
// them and leaves the file where it is (stale from then on). One thread at a time; remove() may also be
// called from another thread while no other call runs. Failures: OsError.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/process.h"
#include "media/changes.h"
#include "media/folder.h"

namespace velmora::media {

class PartFile {
  public:
    // Creates and locks the part file of `dest` in the same folder: `dest` + ".part", else
    // `dest` + ".2.part", ".3.part", ... A name too long for the folder keeps its ending and loses the end of
    // the destination's name instead (cut between characters).
    static PartFile create(const std::string& dest);

    PartFile(PartFile&&) noexcept = default;
    PartFile& operator=(PartFile&&) = delete;
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    ~PartFile() = default;

    // The path it was made at (or, once placed, the path it was given), for messages: its folder may have
    // moved since.
    const std::string& path() const noexcept { return path_; }
    int fd() const noexcept { return fd_.get(); }

    // Deletes the part file, when its name in its folder still names it; its absence is fine.
    void remove();

    // Gives the part file its final name in its folder without replacing anything: the name of `dest`
    // (whose folder is the one the part file was made for), or when that name is taken by now, the first
    // free "stem (n)suffix" (n = 2, 3, ...; for a `dest` that is itself numbered so, "Song (2).mp3", the
    // numbers after its own). Nothing else that came to stand at the part file's name meanwhile is ever
    // named so. The folder is flushed to disk after. Returns the path the result now has, in the folder
    // as it is now. `changes` (when given) is told before each name is tried and once the file has it, with
    // the folder's path at that moment.
    std::string place(const std::string& dest, Changes* changes = nullptr);

  private:
    PartFile(Folder folder, std::string name, Fd fd);
    // True while name_ in the folder names the file behind fd_.
    bool still_ours() const;

    Folder folder_;
    std::string name_;
    std::string path_;
    Fd fd_;
};

// A part file that is placed or goes: unless place() gave it its name or keep() said it stays, destroying
// the guard removes the part file (when its name still names it), so that no way out of a conversion, an
// exception included, leaves an unplaced result behind. The destructor cannot raise: a part file it fails to
// remove stays, stale. The steps whose failure its caller is to hear of run through or_remove(), which
// raises a failed removal in place of the step's own failure.
//
// Ownership and threads: as PartFile's, which it owns; movable, the moved-from guard removing nothing.
class PartGuard {
  public:
    // Creates and locks the part file of `dest` (see PartFile::create).
    static PartGuard create(const std::string& dest) { return PartGuard(PartFile::create(dest)); }

    explicit PartGuard(PartFile part) : part_(std::move(part)) {}
    PartGuard(PartGuard&& other) noexcept
        : part_(std::move(other.part_)), done_(std::exchange(other.done_, true)) {}
    PartGuard& operator=(PartGuard&&) = delete;
    ~PartGuard() { settle(); }

    PartFile& file() noexcept { return part_; }

    // PartFile::place(); once it has returned, the file is the result's and the guard leaves it alone.
    std::string place(const std::string& dest, Changes* changes = nullptr);
    // The part file stays where it is when the guard goes (stale, as a PartFile alone leaves it).
    void keep() noexcept { done_ = true; }
    // What the destructor does, now: the part file goes unless it was placed or kept.
    void settle() noexcept;

    // Runs `step`; when it raises, the part file goes first (unless placed or kept), and a removal that
    // fails raises OsError in place of the step's failure.
    template <class Step>
    decltype(auto) or_remove(Step&& step) {
        try {
            return step();
        } catch (...) {
            if (!done_) {
                done_ = true;
                part_.remove();
            }
            throw;
        }
    }

  private:
    PartFile part_;
    bool done_ = false;  // placed, kept or removed
};

// The name of the `n`th part file (n >= 1) of a destination named `dest_name`, at most `name_max` bytes.
std::string part_name(std::string_view dest_name, unsigned n, size_t name_max);

}  // namespace velmora::media
