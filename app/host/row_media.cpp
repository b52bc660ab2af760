/*
 * Keeps two maps in step under one lock: token to file, for serving, and (row, path) to token, for
 * reusing a token and for ending a row's tokens together. Both must change in the same locked
 * section, or a forgotten row's token would still find its file.
 */
#include "host/row_media.h"

#include <sys/random.h>

#include <cerrno>

#include "base/oserror.h"

namespace velmora {

std::string new_media_token() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom() may give fewer bytes than asked or be interrupted by a signal, so the loop
        // goes on from `got` until all 16 are filled.
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw OsError(errno, "getrandom");
        }
        got += static_cast<size_t>(n);
    }
    static constexpr char HEX[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        // High half first: the byte 0x3f becomes "3f".
        token += HEX[b >> 4];
        token += HEX[b & 15];
    }
    return token;
}

std::string RowMedia::mint(const std::string& path, const std::string& row) {
    MutexLock lock(mu_);
    auto key = std::pair(row, path);
    if (auto it = by_row_.find(key); it != by_row_.end()) return it->second;
    std::string token = new_media_token();
    by_token_[token] = {path, row};
    by_row_[key] = token;
    return token;
}

std::optional<std::string> RowMedia::find(std::string_view token) const {
    MutexLock lock(mu_);
    auto it = by_token_.find(token);
    if (it == by_token_.end()) return std::nullopt;
    return it->second.path;
}

void RowMedia::forget(const std::vector<std::string>& rows) {
    MutexLock lock(mu_);
    for (const std::string& row : rows) {
        // Keys sort by row, then path, and the empty string sorts before any path, so this finds
        // the row's first entry and the loop walks the rest.
        auto it = by_row_.lower_bound({row, std::string()});
        while (it != by_row_.end() && it->first.first == row) {
            // The token is read from `it` before the next line erases that entry.
            by_token_.erase(it->second);
            it = by_row_.erase(it);
        }
    }
}

void RowMedia::forget_all() {
    MutexLock lock(mu_);
    by_token_.clear();
    by_row_.clear();
}

}  // namespace velmora
