#include "media/retag.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/disk_sync.h"
#include "base/fd.h"
#include "base/oserror.h"
#include "media/part_file.h"

namespace velmora::media {
namespace {

// The most of an ID3v2 tag this reads (a tag's size field holds 256 MiB at most).
constexpr size_t MAX_TAG = (size_t(256) << 20) + 2 * ID3V2_HEADER;

bool is_no_space(int code) {
    return code == ENOSPC || code == EDQUOT;
}

// Reads exactly `n` bytes at `offset`; fewer when the file is shorter.
std::string read_at(int fd, size_t n, off_t offset, const std::string& path) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd, out.data() + got, n - got, offset + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) throw_errno(path);
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
}

// Where the sound lies: everything between the ID3v2 tag and the ID3v1 tag, whatever it holds.
struct Layout {
    std::string v2, v1;
    off_t begin = 0, end = 0;
};

Layout layout_of(int fd, off_t size, const std::string& path) {
    Layout l;
    l.end = size;
    const size_t tag = id3v2_size(read_at(fd, ID3V2_HEADER, 0, path));
    if (tag > 0 && tag <= MAX_TAG && static_cast<off_t>(tag) <= size) {
        l.v2 = read_at(fd, tag, 0, path);
        l.begin = static_cast<off_t>(tag);
    }
    if (size - l.begin >= static_cast<off_t>(ID3V1_SIZE)) {
        std::string tail = read_at(fd, ID3V1_SIZE, size - static_cast<off_t>(ID3V1_SIZE), path);
        if (is_id3v1(tail)) {
            l.v1 = std::move(tail);
            l.end = size - static_cast<off_t>(ID3V1_SIZE);
        }
    }
    return l;
}

// Copies the bytes [begin, end) of `in` to the end of what was written to `out`.
void copy_range(int in, int out, off_t begin, off_t end, const std::string& shown) {
    off_t at = begin;
    while (at < end) {
        ssize_t n = ::copy_file_range(in, &at, out, nullptr, static_cast<size_t>(end - at), 0);
        if (n > 0) continue;
        if (n == 0) throw OsError(EIO, shown);  // the file is shorter than it was: it changed meanwhile
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) throw_errno(shown);
        // No copy in the kernel between these two: by hand.
        std::string block;
        while (at < end) {
            block = read_at(in, static_cast<size_t>(std::min<off_t>(end - at, 1 << 20)), at, shown);
            if (block.empty()) throw OsError(EIO, shown);
            if (!files::write_all(out, block)) throw_errno(shown);
            at += static_cast<off_t>(block.size());
        }
    }
}

}  // namespace

Retagged retag(const std::string& path, const NameTags& tags,
               const std::function<void(const std::string&)>& put_away, RetagSteps* steps) {
    Fd in(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in) throw_errno(path);
    const files::FileId original = files::file_id(in.get(), path);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) throw_errno(path);
    if (!S_ISREG(st.st_mode)) throw OsError(EINVAL, path);
    const Layout l = layout_of(in.get(), st.st_size, path);
    std::optional<Id3Tags> fresh = with_name_tags(l.v2, l.v1, tags);
    if (!fresh) return {false, path};

    PartGuard guard = PartGuard::create(path);
    PartFile& part = guard.file();
    if (steps) steps->writing(path, original, part.path(), files::file_id(part.fd(), part.path()));
    try {
        // The new file is the original's own to read: the same permissions.
        if (::fchmod(part.fd(), st.st_mode & 07777) != 0) throw_errno(part.path());
        if (!files::write_all(part.fd(), fresh->v2)) throw_errno(part.path());
        copy_range(in.get(), part.fd(), l.begin, l.end, part.path());
        if (!fresh->v1.empty() && !files::write_all(part.fd(), fresh->v1)) throw_errno(part.path());
        disk::sync_file(part.fd(), part.path());
    } catch (const OsError& e) {
        if (is_no_space(e.code())) throw Error("Not enough space on the disk for " + path);
        throw;
    }
    // Only the very file that was read, unchanged, is put away.
    std::optional<files::FileId> now = files::file_id(path);
    if (!now || *now != original || files::file_id(in.get(), path) != original)
        throw Error(path + " changed while its tags were written");
    put_away(path);
    std::string placed = guard.place(path);
    if (steps) steps->swapped(placed, files::file_id(part.fd(), placed));
    return {true, std::move(placed)};
}

}  // namespace velmora::media
