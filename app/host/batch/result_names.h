// The result names of one batch whose files are worked on several at a time. A one-at-a-time batch finds
// each name free or taken on disk because every earlier file has ended; here an earlier file may still be
// converting, so its name is promised to it in the batch (never by creating a file at the destination)
// and numbering follows item order: the batch names its files one after another, in item order.
//
// The rule: a file's result takes the first of its wanted path and that path's numbered forms that no file
// has and no earlier file of the batch holds. A file that fails gives its name back, unless a later file
// already passed over that name while choosing its own: then the later files keep their numbers and the
// failed file's name stays unused for the rest of the batch. That is the one way the names can differ from
// those a one-at-a-time batch gives (it would have handed the failed file's name to the next file).
//
// Threads: any; the calls are serialised inside. Failures: those of the file system (OsError).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/sync.h"

namespace velmora {

class ResultNames {
  public:
    // The path for one result (see media::unique_path for `same_as`), held from now on.
    std::string reserve(const std::string& wanted, std::optional<std::string_view> same_as = std::nullopt)
        EXCLUDES(mu_);

    // The file that held `path` failed: the name is free again unless a later file passed over it.
    void give_back(const std::string& path) EXCLUDES(mu_);
    // The result that held `path` is placed: from now on the disk tells whether the name is taken (a batch
    // that outlives its results, a watched folder's, may give the name again once the file is deleted).
    void placed(const std::string& path) EXCLUDES(mu_);

  private:
    Mutex mu_;
    std::map<std::string, bool> held_ GUARDED_BY(mu_);  // path → passed over by a later choice
};

}  // namespace velmora
