// The files the page may play, each behind an opaque token: the host mints one when it lists a file (and
// one for a converted row's MP3), and drops a row's tokens when the page no longer shows the row. The
// window serves a token's file to the page (window/row_media_scheme.h) and nothing else: the page never
// names a path to be read.
//
// Threads: any; every member takes the object's lock.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sync.h"

namespace velmora {

// 32 lowercase hex digits from the system's random source.
std::string new_media_token();

class RowMedia {
  public:
    // The token of `path` as the row `row` (the listed file's path) plays it: the same token while the row
    // is listed, a new one once it has been forgotten.
    std::string mint(const std::string& path, const std::string& row) EXCLUDES(mu_);
    std::string mint(const std::string& path) { return mint(path, path); }
    // The file behind `token`; none for anything that is not a live token.
    std::optional<std::string> find(std::string_view token) const EXCLUDES(mu_);
    // The rows `rows` (their listed paths) leave the list: their tokens (theirs and their results') end.
    void forget(const std::vector<std::string>& rows) EXCLUDES(mu_);
    void forget_all() EXCLUDES(mu_);

  private:
    struct Entry {
        std::string path;
        std::string row;
    };
    mutable Mutex mu_;
    std::map<std::string, Entry, std::less<>> by_token_ GUARDED_BY(mu_);
    // (row, path) → token
    std::map<std::pair<std::string, std::string>, std::string> by_row_ GUARDED_BY(mu_);
};

}  // namespace velmora
