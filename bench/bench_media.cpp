// The media engine's own cost, measured against ffmpeg run directly: the conversion of a generated
// 5-minute stereo WAV, and the probe of the same file; and the start of a child alone (100 runs of
// /bin/true a round, ours against posix_spawn). Both sides run the same program with the same arguments,
// alternating within each round (the order flips every round), so that the machine's load falls on both
// alike; the figures are the ratios ours / direct.
//
//   bench_media [CONVERT_ROUNDS [PROBE_ROUNDS [START_ROUNDS]]]     (default 5, 30 and 20)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/process.h"
#include "media/convert.h"
#include "media/engine.h"
#include "media/probe.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace media = velmora::media;

// ffmpeg started with posix_spawn, its output streams on /dev/null: the least any caller can do.
int run_direct(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int ws;
    waitpid(pid, &ws, 0);
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

double seconds(const std::function<void()>& f) {
    auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Side {
    std::vector<double> ours, direct;
};

// `rounds` rounds of both sides, the order flipped every round.
Side alternate(int rounds, const std::function<void()>& ours, const std::function<void()>& direct) {
    Side s;
    for (int i = 0; i < rounds; ++i) {
        if (i % 2 == 0) {
            s.direct.push_back(seconds(direct));
            s.ours.push_back(seconds(ours));
        } else {
            s.ours.push_back(seconds(ours));
            s.direct.push_back(seconds(direct));
        }
    }
    return s;
}

void report(const char* what, const Side& s) {
    std::vector<double> ratios;
    double ours = 0, direct = 0;
    for (size_t i = 0; i < s.ours.size(); ++i) {
        ratios.push_back(s.ours[i] / s.direct[i]);
        ours += s.ours[i];
        direct += s.direct[i];
    }
    std::printf(
        "%-8s rounds %zu  ours %.3f s  direct %.3f s (medians)  ratio: median %.3f, totals %.3f, "
        "range %.3f-%.3f\n",
        what, ratios.size(), median(s.ours), median(s.direct), median(ratios), ours / direct,
        *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
}

}  // namespace

int main(int argc, char** argv) {
    int convert_rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    int probe_rounds = argc > 2 ? std::atoi(argv[2]) : 30;
    int start_rounds = argc > 3 ? std::atoi(argv[3]) : 20;

    std::string dir = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) return 1;
    const std::string engine = media::find_ffmpeg();
    const std::string src = dir + "/five-minutes.wav";
    const std::string ours_dest = dir + "/ours.mp3", direct_part = dir + "/direct.mp3.part";
    if (velmora::process::run({engine, "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                               "sine=f=440:d=300:sample_rate=44100,aformat=channel_layouts=stereo", src},
                              std::nullopt)
            .status != 0) {
        std::fputs("cannot make the source\n", stderr);
        return 1;
    }
    const double duration = media::probe(src).duration.value_or(300);

    // What convert runs, word for word (artist and title given).
    const std::vector<std::string> convert_args = {
        engine,        "-hide_banner",   "-nostdin",   "-y",
        "-v",          "error",          "-i",         src,
        "-vn",         "-map",           "0:a:0",      "-map_metadata",
        "-1",          "-c:a",           "libmp3lame", "-b:a",
        "320k",        "-id3v2_version", "3",          "-metadata",
        "artist=Band", "-metadata",      "title=Song", "-f",
        "mp3",         "-progress",      "pipe:1",     "-nostats",
        direct_part};
    const std::vector<std::string> probe_args = {engine, "-hide_banner", "-nostdin",   "-i",
                                                 src,    "-f",           "ffmetadata", "-"};

    std::atomic<bool> stop = false;
    auto ours_convert = [&] {
        std::filesystem::remove(ours_dest);
        media::convert(
            src, ours_dest, duration, [](int) {}, stop, "Band", "Song");
    };
    auto direct_convert = [&] { run_direct(convert_args); };
    auto ours_probe = [&] { media::probe(src); };
    auto direct_probe = [&] { run_direct(probe_args); };
    constexpr int STARTS = 100;
    auto ours_start = [] {
        for (int i = 0; i < STARTS; ++i) velmora::process::run_inherited({"/bin/true"});
    };
    auto direct_start = [] {
        for (int i = 0; i < STARTS; ++i) run_direct({"/bin/true"});
    };

    ours_probe();  // warm the page cache and the engine cache before anything is timed
    direct_probe();

    Side conversion = alternate(convert_rounds, ours_convert, direct_convert);
    Side probing = alternate(probe_rounds, ours_probe, direct_probe);
    Side starting = alternate(start_rounds, ours_start, direct_start);
    report("convert", conversion);
    report("probe", probing);
    report("start", starting);
    std::filesystem::remove_all(dir);
    return 0;
}
