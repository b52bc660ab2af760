// Start-up of the program's window against a minimal GTK + WebKitGTK window loading the same page, run
// alternately under one Xvfb: the time from launch to the page's first call into the bridge, and the
// proportional memory of each program's process tree at that moment. Prints medians and their ratios.
//   window_bench OUR_WINDOW MINIMAL_WINDOW PAGE [RUNS]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "measure.h"

extern char** environ;

namespace {

struct Child {
    pid_t pid = -1;
    int out = -1;
};

Child spawn(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    Child c;
    if (posix_spawnp(&c.pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", args[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    c.out = fds[0];
    return c;
}

std::string read_line(int fd) {
    std::string line;
    char ch;
    while (read(fd, &ch, 1) == 1 && ch != '\n') line += ch;
    return line;
}

struct Sample {
    double ms = 0;
    long kb = 0;
    int processes = 0;
};

Sample run_once(const std::string& program, const std::string& page) {
    double start = velmora::bench::monotonic_ms();
    Child c = spawn({program, page});
    std::string line = read_line(c.out);
    Sample s;
    double at = 0;
    if (std::sscanf(line.c_str(), "first-call %lf %ld %d", &at, &s.kb, &s.processes) != 3) {
        std::fprintf(stderr, "%s gave no report (got \"%s\")\n", program.c_str(), line.c_str());
        std::exit(1);
    }
    s.ms = at - start;
    int status;
    waitpid(c.pid, &status, 0);
    close(c.out);
    return s;
}

template <class T>
double median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: window_bench OUR_WINDOW MINIMAL_WINDOW PAGE [RUNS]\n");
        return 2;
    }
    std::string ours = argv[1], minimal = argv[2], page = argv[3];
    int runs = argc > 4 ? std::atoi(argv[4]) : 10;

    // A home of the run's own: what the programs keep (WebKit's caches, for the minimal window) stays there.
    std::string home = "/tmp/velmora-bench-home-XXXXXX";
    if (!mkdtemp(home.data())) return 1;
    setenv("HOME", home.c_str(), 1);
    for (const char* xdg : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) unsetenv(xdg);

    Child xvfb = spawn({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    std::string display = ":" + read_line(xvfb.out);
    setenv("DISPLAY", display.c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    unsetenv("WAYLAND_DISPLAY");

    // One warm-up run each: the first start of a program pays for the disk cache.
    run_once(ours, page);
    run_once(minimal, page);

    std::vector<double> ours_ms, minimal_ms;
    std::vector<long> ours_kb, minimal_kb;
    int ours_procs = 0, minimal_procs = 0;
    for (int i = 0; i < runs; ++i) {
        // Alternate which goes first, so that drift in the machine's load falls on both.
        for (int k = 0; k < 2; ++k) {
            bool our_turn = (i + k) % 2 == 0;
            Sample s = run_once(our_turn ? ours : minimal, page);
            (our_turn ? ours_ms : minimal_ms).push_back(s.ms);
            (our_turn ? ours_kb : minimal_kb).push_back(s.kb);
            (our_turn ? ours_procs : minimal_procs) = s.processes;
        }
    }
    kill(xvfb.pid, SIGTERM);
    waitpid(xvfb.pid, nullptr, 0);
    std::filesystem::remove_all(home);

    double om = median(ours_ms), mm = median(minimal_ms);
    double ok = median(ours_kb), mk = median(minimal_kb);
    std::printf("page: %s, %d runs each, alternating\n", page.c_str(), runs);
    std::printf("%-28s %12s %12s %8s\n", "", "ours", "minimal", "ratio");
    std::printf("%-28s %12.1f %12.1f %8.3f\n", "first bridge call (ms)", om, mm, om / mm);
    std::printf("%-28s %12.0f %12.0f %8.3f\n", "memory, Pss of tree (kB)", ok, mk, ok / mk);
    std::printf("%-28s %12d %12d\n", "processes", ours_procs, minimal_procs);
    return 0;
}
