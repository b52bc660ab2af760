// What the window benchmark measures inside each program at the page's first call into the bridge: the
// time since boot (CLOCK_MONOTONIC, comparable with the launcher's) and the proportional memory of the
// program with every process it started (WebKit's web and network processes, a sandbox's helpers).
#pragma once

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::bench {

inline double monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Pss of one process in kB (0 when it is gone).
inline long pss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == "Pss:") {
            in >> value;
            return value;
        }
        in.ignore(1 << 20, '\n');
    }
    return 0;
}

// `root` and all its descendants.
inline std::vector<pid_t> process_tree(pid_t root) {
    std::multimap<pid_t, pid_t> children;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* e = readdir(proc)) {
            pid_t pid = std::atoi(e->d_name);
            if (pid <= 0) continue;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            std::getline(stat, line);
            size_t close = line.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 2));
            char state;
            pid_t ppid = 0;
            rest >> state >> ppid;
            children.emplace(ppid, pid);
        }
        closedir(proc);
    }
    std::vector<pid_t> tree = {root};
    for (size_t i = 0; i < tree.size(); ++i) {
        auto [from, to] = children.equal_range(tree[i]);
        for (auto it = from; it != to; ++it) tree.push_back(it->second);
    }
    return tree;
}

// One line on standard output: "first-call <ms since boot> <kB of the process tree> <processes>".
inline void report_first_call() {
    double now = monotonic_ms();
    long total = 0;
    auto tree = process_tree(getpid());
    for (pid_t pid : tree) total += pss_kb(pid);
    std::printf("first-call %.3f %ld %zu\n", now, total, tree.size());
    std::fflush(stdout);
}

}  // namespace velmora::bench
