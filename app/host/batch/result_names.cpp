/*
 * Hands out result paths under one lock, with a map of those promised but not yet placed and
 * whether a later search stepped over each.
 */
#include "host/batch/result_names.h"

#include "media/placement.h"

namespace velmora {

std::string ResultNames::reserve(const std::string& wanted, std::optional<std::string_view> same_as) {
    MutexLock lock(mu_);
    // Runs inside unique_path, under the lock taken here.
    auto passes_over = [this](const std::string& candidate) REQUIRES(mu_) {
        auto held = held_.find(candidate);
        if (held == held_.end()) return false;
        // The mark stays while the entry does: give_back() then leaves the name held, and only
        // placed() lets it go.
        held->second = true;
        return true;
    };
    std::string path = media::unique_path(wanted, same_as, passes_over);
    held_.emplace(path, false);
    return path;
}

void ResultNames::give_back(const std::string& path) {
    MutexLock lock(mu_);
    if (auto held = held_.find(path); held != held_.end() && !held->second) held_.erase(held);
}

void ResultNames::placed(const std::string& path) {
    MutexLock lock(mu_);
    held_.erase(path);
}

}  // namespace velmora
