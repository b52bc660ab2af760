#include "media/part_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <optional>

#include "base/disk_sync.h"
#include "base/eintr.h"
#include "base/oserror.h"
#include "base/paths.h"
#include "media/placement.h"

namespace velmora::media {
namespace {

// How often one part name is tried again when another conversion was replacing a stale file there just
// then; afterwards the next name is taken.
constexpr int TRIES_PER_NAME = 8;
// Part names tried before giving up (each is taken by a live conversion or by something that is not ours).
constexpr unsigned MAX_PART_NAMES = 1000;

bool same_inode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

enum class Lock { held, busy, unsupported };

// A lock that only this descriptor may hold: held, busy (another holds it), or unsupported by the file
// system.
Lock try_lock(int fd) {
    if (retry_eintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0)
        return errno == EWOULDBLOCK ? Lock::busy : Lock::unsupported;
    return Lock::held;
}

enum class Outcome { created, taken, again };

bool names_file(const Folder& folder, const std::string& name, const struct stat& file) {
    struct stat named {};
    return ::fstatat(folder.fd(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_inode(named, file);
}

// Creates `name` in `folder` exclusively and locks it. `taken`: something is there already; `again`: what
// we created was taken away before we could lock it (by a conversion that judged it stale), so try once
// more.
Outcome try_create(const Folder& folder, const std::string& name, Fd& out) {
    int fd = ::openat(folder.fd(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) return Outcome::taken;
        throw_errno(paths::join(folder.planned(), name));
    }
    Fd file(fd);
    // Locked only now: until then a conversion that found it might have judged it stale. Whoever did that
    // removed the name before letting go of the lock, so a name that still names our file is ours. (A file
    // system without locks has no such judges: nothing there is ever taken for stale.)
    if (try_lock(file.get()) == Lock::busy) return Outcome::again;
    struct stat mine {};
    if (::fstat(file.get(), &mine) != 0 || !names_file(folder, name, mine)) return Outcome::again;
    out = std::move(file);
    return Outcome::created;
}

// Removes `name` from `folder` when it is a regular file that no live conversion holds (a part file left by
// a crash). True when it was removed.
bool remove_stale(const Folder& folder, const std::string& name) {
    struct stat named {};
    if (::fstatat(folder.fd(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode))
        return false;
    // O_NONBLOCK: should a pipe be put there meanwhile, opening it must not wait for a writer.
    Fd file(::openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    if (!file || ::fstat(file.get(), &opened) != 0 || !same_inode(named, opened) ||
        try_lock(file.get()) != Lock::held)
        return false;
    // Holding its lock, and the name still naming it: nobody else can be writing it or taking its name.
    if (!names_file(folder, name, opened)) return false;
    return ::unlinkat(folder.fd(), name.c_str(), 0) == 0;
}

// Where the numbering of the file name `dest` goes on: a name already numbered by the placement
// ("Song (2).mp3") goes on with the next number of its plain name ("Song (3).mp3"); any other with its own
// "(2)".
std::pair<std::string, unsigned long long> numbering_of(const std::string& dest) {
    const auto [stem, suffix] = paths::split_suffix(dest);
    size_t open = stem.rfind(" (");
    if (open != std::string_view::npos && stem.ends_with(')')) {
        std::string_view digits = stem.substr(open + 2, stem.size() - open - 3);
        unsigned long long n = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (ec == std::errc() && end == digits.data() + digits.size() && n >= 2 && digits[0] != '0')
            return {std::string(stem.substr(0, open)) + std::string(suffix), n + 1};
    }
    return {dest, 2};
}

}  // namespace

std::string part_name(std::string_view dest_name, unsigned n, size_t name_max) {
    std::string ending;
    if (n > 1) ending.append(".").append(std::to_string(n));
    ending.append(".part");
    std::string_view kept = dest_name;
    if (kept.size() + ending.size() > name_max) {
        kept = kept.substr(0, name_max > ending.size() ? name_max - ending.size() : 0);
        // Cut between characters, never inside one (UTF-8 continuation bytes are 10xxxxxx).
        while (!kept.empty() && kept.size() < dest_name.size() &&
               (static_cast<unsigned char>(dest_name[kept.size()]) & 0xC0) == 0x80)
            kept.remove_suffix(1);
    }
    return std::string(kept) + ending;
}

PartFile::PartFile(Folder folder, std::string name, Fd fd)
    : folder_(std::move(folder)),
      name_(std::move(name)),
      path_(paths::join(folder_.planned(), name_)),
      fd_(std::move(fd)) {}

PartFile PartFile::create(const std::string& dest) {
    paths::c_path(dest);
    Folder folder = Folder::open(paths::dir_name(dest));
    const size_t name_max = folder.name_max();
    const std::string_view dest_name = paths::base_name(dest);
    for (unsigned n = 1; n <= MAX_PART_NAMES; ++n) {
        const std::string name = part_name(dest_name, n, name_max);
        for (int attempt = 0; attempt < TRIES_PER_NAME; ++attempt) {
            Fd fd;
            Outcome outcome = try_create(folder, name, fd);
            if (outcome == Outcome::created) return PartFile(std::move(folder), name, std::move(fd));
            // Only the usual part name may hold a stale file of ours; any other name is never replaced.
            if (outcome == Outcome::taken && !(n == 1 && remove_stale(folder, name))) break;
        }
    }
    throw OsError(EEXIST, paths::join(folder.planned(), part_name(dest_name, 1, name_max)));
}

bool PartFile::still_ours() const {
    struct stat mine {};
    return ::fstat(fd_.get(), &mine) == 0 && names_file(folder_, name_, mine);
}

void PartFile::remove() {
    if (!still_ours()) return;  // gone, or what stands there now is not ours to delete
    if (::unlinkat(folder_.fd(), name_.c_str(), 0) != 0 && errno != ENOENT) throw_errno(path_);
}

std::string PartFile::place(const std::string& dest, Changes* changes) {
    paths::c_path(dest);
    if (!still_ours()) {
        // Said of the folder when it is the folder that went (removed, or moved to another disk).
        if (folder_.removed()) throw OsError(ENOENT, folder_.planned());
        throw OsError(ENOENT, path_, dest);
    }
    const std::string dest_name(paths::base_name(dest));
    auto [base, n] = numbering_of(dest_name);
    for (std::string target = dest_name;; target = numbered_path(base, n++)) {
        if (changes) {
            const std::string here = folder_.path();
            changes->renaming(paths::join(here, name_), paths::join(here, target),
                              files::file_id(fd_.get(), path_));
        }
        if (rename_without_replacing(folder_.fd(), name_, folder_.fd(), target, path_,
                                     paths::join(folder_.planned(), target))) {
            const std::string here = folder_.path();
            name_ = target;
            path_ = paths::join(here, target);
            if (changes) changes->renamed(path_);
            disk::note_placed(path_);
            disk::sync_folder(folder_.fd(), here);
            return path_;
        }
    }
}

void PartGuard::settle() noexcept {
    if (done_) return;
    done_ = true;
    try {
        part_.remove();
    } catch (const OsError&) {
        // stays, stale: a later conversion to the same name takes it for a crash's leftover
    }
}

std::string PartGuard::place(const std::string& dest, Changes* changes) {
    std::string placed = part_.place(dest, changes);
    done_ = true;
    return placed;
}

}  // namespace velmora::media
