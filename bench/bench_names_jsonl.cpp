// velmora-cli names --jsonl against the naming rules themselves: the CPU time the tool takes per request
// line (its start-up, reading, parsing, answering and writing included) against the CPU time resolve +
// format_name take per name in this process, on the same 60,000 requests (bench_names' corpus, six times),
// side by side in every round. The figure is the ratio of the two.
//
//   bench_names_jsonl [ROUNDS [VELMORA_CLI]]     (default 7 rounds, and build/tools/velmora-cli)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "names_corpus.h"
#include "naming/rules.h"
#include "text/json.h"

extern char** environ;

namespace {

using velmora::bench::Item;
namespace json = velmora::json;

constexpr int COPIES = 6;

double cpu_now() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// The CPU time (user + system) of one run of `cli names --jsonl` reading `input`; negative on failure.
double cli_cpu(const std::string& cli, const std::string& input) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(cli.c_str()), const_cast<char*>("names"), const_cast<char*>("--jsonl"),
                    nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, cli.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int ws;
    rusage ru{};
    wait4(pid, &ws, 0, &ru);
    if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0) return -1;
    return seconds(ru.ru_utime) + seconds(ru.ru_stime);
}

// The CPU time of resolve + format_name over every item, COPIES times.
double core_cpu(const std::vector<Item>& items) {
    size_t sink = 0;
    double start = cpu_now();
    for (int copy = 0; copy < COPIES; ++copy) {
        for (const Item& item : items)
            sink += velmora::naming::format_name(velmora::naming::resolve(item.file, item.tags)).size();
    }
    double cpu = cpu_now() - start;
    if (sink == 0) std::puts("");  // keeps the work from being optimised away
    return cpu;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    std::string cli = argc > 2
                          ? argv[2]
                          : (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() /
                             "tools/velmora-cli")
                                .string();
    std::vector<Item> items = velmora::bench::corpus();

    std::string input = (std::filesystem::temp_directory_path() / "velmora-names-bench.jsonl").string();
    {
        std::string text;
        for (int copy = 0; copy < COPIES; ++copy) {
            for (const Item& item : items) {
                json::Value req = json::Value::object();
                req["file"] = item.file;
                if (item.tags.empty()) {
                    req["tags"] = nullptr;
                } else {
                    req["tags"] = json::Value::array();
                    for (const auto& [k, v] : item.tags) req["tags"].push_back(json::Value::array({k, v}));
                }
                text += json::dump(req) + "\n";
            }
        }
        std::ofstream(input, std::ios::binary) << text;
    }
    double lines = static_cast<double>(items.size() * COPIES);

    std::vector<double> per_line, per_name, ratios;
    for (int r = 0; r < rounds; ++r) {
        double core = 0, tool = 0;
        if (r % 2) {
            tool = cli_cpu(cli, input);
            core = core_cpu(items);
        } else {
            core = core_cpu(items);
            tool = cli_cpu(cli, input);
        }
        if (tool < 0) {
            std::fprintf(stderr, "bench_names_jsonl: %s names --jsonl failed\n", cli.c_str());
            return 1;
        }
        per_line.push_back(tool / lines * 1e6);
        per_name.push_back(core / lines * 1e6);
        ratios.push_back(per_line.back() / per_name.back());
    }
    std::remove(input.c_str());
    std::printf(
        "names --jsonl: %.0f lines, %d rounds  CPU per line %.2f us, per name in-process %.2f us (medians)  "
        "ratio: median %.2f, range %.2f-%.2f\n",
        lines, rounds, median(per_line), median(per_name), median(ratios),
        *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    return 0;
}
