// Output placement: where a result goes, and names that never belong to an existing file.
//
// Pure file-system work on the calling thread; any thread. Errors of the file system (no permission, a
// name too long, a vanished source) reach the caller as OsError.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "media/changes.h"
#include "naming/fit_name.h"

namespace velmora::media {

// Where a batch puts its results: beside each source, into an "MP3" folder beside each source, or all into
// one folder the user chose.
enum class OutputMode { next, folder, into };

// The mode named exactly `text` ("next", "folder", "into"); none for any other text.
std::optional<OutputMode> parse_output_mode(std::string_view text);
// The mode the page or velmora-cli named: any text that names none means beside the sources.
OutputMode output_mode(std::string_view text);
// Its name, as parse_output_mode() reads it.
std::string_view mode_name(OutputMode mode);

struct Output {
    OutputMode mode = OutputMode::next;
    std::string folder = {};  // for OutputMode::into
};

// Where the output named `name` (no extension) of `src` goes by `output`. Nothing is looked up on disk.
std::string out_path(std::string_view src, const Output& output, std::string_view name);

// Why results cannot go into `folder`, in words for people ("Cannot put the results into /music/Exports:
// the folder does not exist", "...: it is not a folder", "...: no permission to write there", "...: the
// disk is read-only", or the system's own words for any other failure of the lookup); none when they can.
// Links are followed.
std::optional<std::string> output_folder_problem(const std::string& folder);

// `path` when nothing exists there (or when it is the very file `same_as`), else the first free
// "stem (n)suffix" for n = 2, 3, ... Errors of the lookup other than "no such file" go to the caller as
// OsError.
std::string unique_path(std::string_view path, std::optional<std::string_view> same_as = std::nullopt);

// As unique_path, where a name for which `taken` answers true counts as taken too, whatever the file system
// says (a name promised to a result that is still being written). `taken` is asked first, for every name
// tried in turn.
std::string unique_path(std::string_view path, std::optional<std::string_view> same_as,
                        const std::function<bool(const std::string&)>& taken);

// The `n`th numbered form of `path`: "stem (n)suffix" in the same folder ("a.b (2).mp3", "notes (2)").
std::string numbered_path(std::string_view path, unsigned long long n);
// Whether the file name `base` is `plain` itself or a numbered form of it as numbered_path() writes it
// ("Song (2).mp3" of "Song.mp3"; a number from 1, without leading zeros). Names only, no folders.
bool plain_or_numbered(std::string_view base, std::string_view plain);

// Whether `path` names an MP3: its suffix is ".mp3" in any case.
bool is_mp3(std::string_view path);

// Gives the file at `from` the name `to` without replacing anything that is there: true when done, false
// when `to` is taken. Other failures raise OsError.
bool rename_without_replacing(const std::string& from, const std::string& to);
// As above, for the name `from` in the folder open as `from_dir` and `to` in `to_dir` (AT_FDCWD: paths as
// above); messages name them `from_shown` and `to_shown`.
bool rename_without_replacing(int from_dir, const std::string& from, int to_dir, const std::string& to,
                              const std::string& from_shown, const std::string& to_shown);

// The longest file name, in bytes, that the file system of `folder` allows (asked of the nearest folder
// that exists, for one still to be made); naming::NAME_MAX_BYTES when the system cannot tell.
size_t name_max(std::string_view folder);

// The output name (no extension) of `parts` for a result in `folder`: naming::fit_name() to that folder's
// longest file name.
std::string fitted_name(const naming::NameParts& parts, std::string_view folder);

// Renames the MP3 `src` to `name` + ".mp3" in its own directory (numbered when taken by another file);
// nothing happens when it already bears that name. Never replaces a file that appears at the new name
// meanwhile (the next number is taken then); the folder is flushed to disk after the rename. Returns the
// resulting path. `changes` (when given) is told before each rename tried and after the one made.
std::string rename_in_place(std::string_view src, std::string_view name, Changes* changes = nullptr);

// One MP3 of a group to rename in place, and what became of it: the path it has now, or its failure.
struct InPlace {
    std::string src;
    std::string name;
    Changes* changes = nullptr;
};
struct InPlaceDone {
    std::string path;
    std::exception_ptr failure;
};

// Renames each MP3 of `group` as rename_in_place() renames one, in order, with the flushes shared: every
// renaming is told first (Changes::renaming_in_group), then each `changes` is flushed, then the renames are
// made, then each folder they were made in is flushed once. So a group of renames in one folder costs one
// flush of what `changes` writes and one of the folder, and nothing is renamed before its renaming is on
// disk. Names are looked up before any of the group is renamed: a name that an earlier MP3 of the group
// gives up still counts as taken for a later one. A name found taken at the moment of its rename is told
// again, alone, with the next free one. The failure of one (OsError, or what its `changes` raises) is its
// own; the others go on.
std::vector<InPlaceDone> rename_in_place(std::span<const InPlace> group);

}  // namespace velmora::media
