// What the peak envelope costs: the probe helper's measurement of the same file with and without it, in
// this process, alternating in every round (the order swapped every other round), on a 3-minute stereo
// WAV and FLAC of music-like sound (pink noise under a sine) and a 3-minute limited master of white noise
// as 24-bit WAV (where the true peak is asked about most blocks). Then the loudness cache's bytes per file
// with and without envelopes (100 records each, real envelopes of the first file). Prints the ratios.
//   bench_envelope [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "media/helper/loudness.h"
#include "media/loudness.h"
#include "media/loudness_cache.h"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

double seconds_of(const std::string& path, bool envelope) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!probe_helper::measure_loudness(path, envelope)) {
        std::fprintf(stderr, "not measured: %s\n", path.c_str());
        std::exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const fs::path dir = fs::temp_directory_path() / ("bench_envelope." + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string ff = "ffmpeg -hide_banner -nostdin -loglevel error -y ";
    run(ff +
        "-f lavfi -i anoisesrc=d=180:c=pink:r=44100:a=0.2 -f lavfi -i sine=f=220:d=180:sample_rate=44100 "
        "-filter_complex amix=inputs=2,aformat=channel_layouts=stereo -c:a pcm_s16le " +
        (dir / "music.wav").string());
    run(ff + "-i " + (dir / "music.wav").string() + " " + (dir / "music.flac").string());
    run(ff +
        "-f lavfi -i anoisesrc=d=180:c=white:r=44100:a=1,volume=12dB,alimiter=limit=0.891:level=false,"
        "aformat=channel_layouts=stereo -c:a pcm_s24le " +
        (dir / "master.wav").string());

    for (const char* name : {"music.wav", "music.flac", "master.wav"}) {
        const std::string path = dir / name;
        seconds_of(path, true);  // the file in the page cache for both
        std::vector<double> with, without, ratios;
        for (int r = 0; r < rounds; ++r) {
            double w = 0, wo = 0;
            if (r % 2) {
                wo = seconds_of(path, false);
                w = seconds_of(path, true);
            } else {
                w = seconds_of(path, true);
                wo = seconds_of(path, false);
            }
            with.push_back(w);
            without.push_back(wo);
            ratios.push_back(w / wo);
        }
        std::printf(
            "%-11s with the envelope %.3f s, without %.3f s (medians of %d rounds): ratio %.3f (rounds "
            "%.3f-%.3f)\n",
            name, median(with), median(without), rounds, median(ratios),
            *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    }

    // The cache: 100 records of the same figures, with the real envelope and without one.
    std::optional<probe_helper::Measured> m = probe_helper::measure_loudness(dir / "music.wav", true);
    const files::FileId stamp{2049, 1234567, 31'752'044, 1'700'000'000'123'456'789};
    size_t bytes[2] = {};
    for (int envelope = 0; envelope < 2; ++envelope) {
        const std::string file = dir / ("cache" + std::to_string(envelope) + ".json");
        media::LoudnessCache cache(file);
        for (int i = 0; i < 100; ++i) {
            media::Loudness f{m->integrated, m->range, m->sample_peak, m->true_peak, {}};
            if (envelope) f.envelope = m->envelope;
            cache.remember(
                "/home/ada/Music/Sessions/Artist - Title number " + std::to_string(i) + " mix3.wav", stamp,
                f);
        }
        cache.save();
        bytes[envelope] = fs::file_size(file);
    }
    std::printf("cache per file: %.0f bytes with the envelope, %.0f without: %.0f bytes more (%zu columns)\n",
                bytes[1] / 100.0, bytes[0] / 100.0, (bytes[1] - bytes[0]) / 100.0, m->envelope.columns());
    fs::remove_all(dir);
}
