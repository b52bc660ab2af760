// velmora-cli: the converter's core from the command line, for scripts and for black-box tests. It runs
// the same code as the window.
#include <cstdio>
#include <string_view>
#include <vector>

#include "commands.h"

namespace {

constexpr std::string_view USAGE =
    "usage: velmora-cli COMMAND [ARGS]\n"
    "\n"
    "commands:\n"
    "  names FILE...       print the output name of each file name\n"
    "  names --jsonl       read {\"file\": ..., \"tags\": [[k, v], ...]} lines, write {\"parts\": ..., "
    "\"name\": ...}\n"
    "  list PATH...        list files and folders as the window does, with their names and sizes\n"
    "  batch [--mode folder|next] [--items] PATH...\n"
    "                      convert and rename like the window's Start, printing every page call\n"
    "  engine              print the engine status as JSON (exit 1 when no usable ffmpeg exists)\n"
    "  probe FILE          print the file's tags and duration as JSON\n"
    "  convert SRC DEST [ARTIST [TITLE]]\n"
    "                      convert to MP3 320, printing each percent and then the destination\n";

struct Command {
    std::string_view name;
    int (*run)(velmora::cli::Args);
};

constexpr Command COMMANDS[] = {
    {"names", velmora::cli::names},   {"list", velmora::cli::list},   {"batch", velmora::cli::batch},
    {"engine", velmora::cli::engine}, {"probe", velmora::cli::probe}, {"convert", velmora::cli::convert},
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "-h" || args[0] == "--help") {
        std::fputs(USAGE.data(), args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    for (const Command& c : COMMANDS) {
        if (args[0] == c.name) return c.run(velmora::cli::Args(args).subspan(1));
    }
    std::fprintf(stderr, "velmora-cli: unknown command '%.*s'\n\n%s", static_cast<int>(args[0].size()),
                 args[0].data(), USAGE.data());
    return 2;
}
