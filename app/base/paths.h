// Path text as the media engine handles it: POSIX paths as plain text, nothing looked up on the disk.
// Pure functions, safe on any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace velmora::paths {

// Everything before the last "/", without trailing slashes unless it is all slashes; "" for a bare name.
std::string dir_name(std::string_view path);

// Everything after the last "/".
std::string_view base_name(std::string_view path);

// `dir` and `name` joined by one "/"; `name` alone when it is absolute or `dir` is empty.
std::string join(std::string_view dir, std::string_view name);

// Whether `path` is the folder `dir` or lies below it, by text ("/a/bc" is not below "/a/b").
bool at_or_below(std::string_view path, std::string_view dir);

// `path` with its beginning `from` (the path itself, or a folder above it) turned into `to`, as a rename of
// `from` leaves it; unchanged when it lies elsewhere.
std::string moved(std::string_view path, std::string_view from, std::string_view to);

// A file name split into stem and suffix: the suffix runs from the last "." to the end, provided that dot is
// neither the first nor the last character of the name; otherwise the suffix is empty.
std::pair<std::string_view, std::string_view> split_suffix(std::string_view name);

// A file path as a program to run: a bare name gets "./", so that it names the file in the current
// directory instead of being looked up on the executable search path.
std::string as_program(const std::string& path);

// A file path as an input of the engine or of libavformat, which read "name:rest" as a URL of the
// protocol "name" ("file:", "pipe:", "Live: Berlin") and "-" as standard input: a relative path holding a
// ":" (any relative path but one that begins with "./" or "../"), and "-", get "./", so that they always
// name the file. Every other path is returned unchanged.
std::string for_engine(std::string_view path);

// The path as a C string. A NUL inside would silently cut the path short in every system call, so it is
// refused with an Error ("embedded null byte").
const char* c_path(const std::string& path);

}  // namespace velmora::paths
