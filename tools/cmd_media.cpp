// velmora-cli engine | probe | convert: the media engine on single files.
#include <csignal>
#include <cstdio>
#include <string>

#include "commands.h"
#include "host/api.h"
#include "media/convert.h"
#include "media/placement.h"
#include "media/probe.h"
#include "text/json.h"

namespace velmora::cli {
namespace {

// Set by SIGINT; the conversion tests it at each progress line of the engine.
std::atomic<bool> interrupted = false;
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

extern "C" void on_interrupt(int) {
    interrupted.store(true);
}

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

int convert(Args args) {
    if (args.size() < 2 || args.size() > 4) {
        std::fputs("usage: velmora-cli convert SRC DEST [ARTIST [TITLE]]\n", stderr);
        return 2;
    }
    struct sigaction sa = {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);

    std::string src(args[0]);
    std::string artist(args.size() > 2 ? args[2] : std::string_view());
    std::string title(args.size() > 3 ? args[3] : std::string_view());
    try {
        std::optional<double> duration = media::probe(src).duration;
        // Nothing is ever overwritten: a taken destination gets a number, as in the window.
        std::string dest = media::unique_path(args[1]);
        auto report = [](int percent) { print(std::to_string(percent)); };
        print(media::convert(src, dest, duration, report, interrupted, artist, title));
        return 0;
    } catch (const media::Cancelled&) {
        return 130;
    } catch (const std::exception& e) {
        return fail("convert", e);
    }
}

}  // namespace velmora::cli
