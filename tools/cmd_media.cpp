// velmora-cli engine | probe | convert: the media engine on single files.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <string>

#include "base/paths.h"
#include "commands.h"
#include "given_paths.h"
#include "host/page/api.h"
#include "interrupts.h"
#include "media/convert.h"
#include "media/placement.h"
#include "media/probe.h"
#include "text/json.h"

namespace velmora::cli {
namespace {

void print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int fail(std::string_view command, const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "velmora-cli %.*s: %s\n", static_cast<int>(command.size()), command.data(),
                 e.what());
    return 1;
}

}  // namespace

int engine(Args args) {
    if (!args.empty()) {
        std::fputs("usage: velmora-cli engine\n", stderr);
        return 2;
    }
    // The same status the page receives.
    EngineStatus status = Api().engine();
    print(json::dump(to_value(status)));
    return status.ok ? 0 : 1;
}

int probe(Args args) {
    if (args.size() != 1) {
        std::fputs("usage: velmora-cli probe FILE\n", stderr);
        return 2;
    }
    if (int status = require_existing("probe", args)) return status;
    Interrupts interrupts(nullptr);  // nothing to stop: a signal ends the probe at once
    try {
        media::ProbeResult r = media::probe(std::string(args[0]));
        json::Value out = json::Value::object();
        out["tags"] = json::Value::object();
        for (const auto& [key, value] : r.tags) out["tags"][key] = value;
        out["duration"] = r.duration ? json::Value(*r.duration) : json::Value(nullptr);
        print(json::dump(out));
        return 0;
    } catch (const std::exception& e) {
        return fail("probe", e);
    }
}

namespace {

// Why `dest` cannot name a result, or nullopt when it can: a path that ends in "/" or names a folder, or
// something there (links followed) that is not a regular file.
std::optional<std::string> not_a_destination(const std::string& dest) {
    std::string_view base = paths::base_name(dest);
    if (dest.empty() || base.empty() || base == "." || base == "..")
        return dest + " names a folder, not a file";
    struct stat st {};
    if (::stat(dest.c_str(), &st) != 0) return std::nullopt;
    if (S_ISDIR(st.st_mode)) return dest + " names a folder, not a file";
    if (!S_ISREG(st.st_mode)) return dest + " is not a regular file";
    return std::nullopt;
}

}  // namespace

int convert(Args args) {
    if (args.size() < 2 || args.size() > 4) {
        std::fputs("usage: velmora-cli convert SRC DEST [ARTIST [TITLE]]\n", stderr);
        return 2;
    }
    // Ctrl-C, SIGTERM or SIGHUP stops the conversion; a second one ends the program at once. Either way
    // the engine ends and its part file goes before the program does.
    static std::atomic<bool> interrupted = false;
    Interrupts interrupts([] { interrupted = true; });

    // A result is a file of its own: a folder, or anything but a regular file, cannot take its name.
    if (std::optional<std::string> why = not_a_destination(std::string(args[1]))) {
        std::fprintf(stderr, "velmora-cli convert: %s\n", why->c_str());
        return 2;
    }
    std::string src(args[0]);
    media::ConvertOptions written;
    written.artist = args.size() > 2 ? args[2] : std::string_view();
    written.title = args.size() > 3 ? args[3] : std::string_view();
    try {
        // The length only turns the engine's progress into percents: it is read beside the conversion, so
        // the engine starts at once; percents begin with the first progress line after it is known.
        std::future<std::optional<double>> probed = std::async(std::launch::async, [src] {
            try {
                return media::probe(src).duration;
            } catch (const std::exception&) {
                return std::optional<double>();  // the conversion reports what is wrong with the source
            }
        });
        std::optional<double> duration;
        auto known = [&]() -> std::optional<double> {
            if (probed.valid() && probed.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
                duration = probed.get();
            return duration;
        };
        // Nothing is ever overwritten: a taken destination gets a number, as in the window.
        std::string dest = media::unique_path(args[1]);
        auto report = [](int percent) { print(std::to_string(percent)); };
        print(media::convert(src, dest, media::DurationSource(known), report, interrupted, written));
        return 0;
    } catch (const media::Cancelled&) {
        return Interrupts::exit_status(130);
    } catch (const std::exception& e) {
        return fail("convert", e);
    }
}

}  // namespace velmora::cli
