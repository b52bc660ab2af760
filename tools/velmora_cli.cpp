// velmora-cli: the converter's core from the command line, for scripts and for black-box tests. It runs
// the same code as the window.
//
// Arguments: options may come before, after or between the operands; "--" ends them. `--help` and
// `--version` print and exit 0; an unknown command or option, a missing value or a value outside an
// option's choices exits 2 with one line on standard error.
#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cmdline.h"
#include "commands.h"

namespace {

namespace cli = velmora::cli;
namespace cmdline = velmora::cmdline;

// Kept as a view of a literal so that the version line, the error prefix and each command's full
// name are all built from the same text. A view carries a length and promises no terminating zero
// to its reader, so the `printf` in `main` passes that length along with the pointer.
constexpr std::string_view PROGRAM = "velmora-cli";

// The text for the whole program, printed to standard output for `--help` and to standard error
// when no argument is given. It is written by hand and not built from `COMMANDS`, so a command
// added to or renamed in that table has to be changed here too. The adjacent literals join into
// one string: a line ends only where `\n` stands, not where a literal does.
constexpr std::string_view USAGE =
    "usage: velmora-cli COMMAND [ARGS]\n"
    "       velmora-cli --help | --version\n"
    "\n"
    "commands:\n"
    "  names FILE...       print the output name of each file name\n"
    "  names --jsonl       read {\"file\": ..., \"tags\": [[k, v], ...]} lines, write {\"parts\": ..., "
    "\"name\": ...}\n"
    "  names --suggest [--keep-dates] PATH... | --jsonl\n"
    "                      the rules' name of each file and the name suggested from its tags, folder and\n"
    "                      song, with the reasons\n"
    "  list [--loudness] [--jobs N] PATH...\n"
    "                      list files and folders as the window does, with their names and sizes\n"
    "  batch [--mode folder|next | --into DIR] [--jobs N] [--items] [--artist TEXT]\n"
    "        [--keep-tags] [--revision-in-title] [--retag] [--peak-safe] PATH...\n"
    "  batch [OPTIONS] --jsonl < ITEMS\n"
    "                      convert and rename like the window's Start, printing every page call\n"
    "                      (--accept-suggestions: each file named as names --suggest says)\n"
    "  watch [--mode folder|next | --into DIR] [--jobs N] [--existing] [--subfolders]\n"
    "        [--artist TEXT] DIR\n"
    "                      convert every audio file written into DIR once it is whole, until Ctrl-C\n"
    "  undo [ID]           take back the last batch (or batch ID): renamed MP3s get their old names,\n"
    "                      results go to the trash\n"
    "  undo --list         list the batches kept: folder, time, counts and state\n"
    "  undo --drop ID      forget batch ID: it can no longer be undone\n"
    "  engine              print the engine status as JSON (exit 1 when no usable ffmpeg exists)\n"
    "  probe FILE          print the file's tags and duration as JSON\n"
    "  convert SRC DEST [ARTIST [TITLE]]\n"
    "                      convert to MP3 320, printing each percent and then the destination\n"
    "  loudness [--envelope N] FILE...\n"
    "                      print each file's loudness and peaks (EBU R128) as JSON lines, with --envelope\n"
    "                      also its peak envelope in N columns\n"
    "\n"
    "options:\n"
    "  -h, --help          print this help (after a command: that command's help) and exit\n"
    "  --version           print the version and exit\n";

// One row of the command table. `main` finds the row by name, checks the arguments against its
// options, answers a request for help from its text, and otherwise hands control to its function.
// The rows below are filled by position, so the order of the fields matters: moving one means
// changing every row.
struct Command {
    // Matched against the whole first argument, case and all; a shortened name such as `conv` does
    // not find `convert`.
    std::string_view name;
    // The value it returns becomes the exit status of the process unchanged. It runs only after
    // the arguments have parsed without error and no help was asked for.
    int (*run)(cli::Args);
    // A view of a table that lives elsewhere, so that table must outlive this row. Whether it is
    // empty also decides the form of the arguments: a command with options gets them as typed and
    // reads the options out itself, one without gets a list already reduced to operands.
    std::span<const cmdline::Option> options;  // its own; empty: it gets only its operands
    // Must end inside the option list and with a newline, because `main` prints `HELP_OPTION`
    // straight after it. That is why the text of a command without options still closes with a
    // bare "options:" line.
    std::string_view help;
};

// Shared by all commands so that their texts need not repeat it. Descriptions start after 22
// characters here as in the texts it follows: two spaces, the ten of `-h, --help`, then ten more.
constexpr std::string_view HELP_OPTION = "  -h, --help          print this help and exit\n";

// The commands `main` can dispatch to. The search runs from the top and stops at the first match,
// so of two rows with the same name the later would never be reached; otherwise the order is free.
// In the help texts an option's description starts after 22 characters: `--revision-in-title`
// takes 2 + 19 and leaves one space, while `--accept-suggestions` takes 2 + 20 and so has its
// description on the next line. `{}` as the third value gives an empty option list, which makes
// `main` pass operands only.
const Command COMMANDS[] = {
    {"names", cli::names, cli::NAMES_OPTIONS,
     "usage: velmora-cli names FILE...\n"
     "       velmora-cli names --jsonl\n"
     "       velmora-cli names --suggest [--keep-dates] PATH...\n"
     "       velmora-cli names --suggest [--keep-dates] --jsonl\n"
     "\n"
     "Prints the name each file gets, Artist\u2014Title (demo1\u2014mix2\u2014master3).mp3, one per line, "
     "from\n"
     "its base name alone (the file is not read).\n"
     "\n"
     "options:\n"
     "  --jsonl             read one JSON object per line from standard input,\n"
     "                      {\"file\": \"<base name>\", \"tags\": [[\"key\", \"value\"], ...] or null}, and\n"
     "                      write one line per object, {\"parts\": {...}, \"name\": \"...\"}; a line that "
     "is\n"
     "                      not valid JSON ends the run with status 2\n"
     "  --suggest           list the PATHs as list does (folders walked, each audio file probed for its\n"
     "                      tags) and print one JSON line per file: {\"path\": ..., \"file\": ..., "
     "\"name\":\n"
     "                      the rules' name, \"parts\": ..., \"suggestion\": null or {\"parts\": ..., "
     "\"name\":\n"
     "                      ..., \"reasons\": [{\"code\": ..., \"text\": ...}, ...]}}. The files are each "
     "other's\n"
     "                      evidence: their folder, the folder's other files and tags, the song's other\n"
     "                      revisions. A PATH that does not exist ends the command with status 1. With\n"
     "                      --jsonl the listing is read from standard input instead, one file a line,\n"
     "                      {\"file\": \"<base name>\", \"folder\": \"...\", \"tags\": [[\"key\", "
     "\"value\"], ...] or\n"
     "                      null}, and answered (without \"path\") once the input ends\n"
     "  --keep-dates        with --suggest: dates in a name stay in the suggested title\n"},
    {"list", cli::list, cli::LIST_OPTIONS,
     "usage: velmora-cli list [--loudness] [--jobs N] PATH...\n"
     "\n"
     "Lists files and folders as the window does when they are dropped on it (folders walked for their\n"
     "audio files, each audio file probed and named) and prints the list as JSON. A PATH that does not\n"
     "exist ends the command with status 1 before anything is read.\n"
     "\n"
     "options:\n"
     "  --loudness          add each file's loudness and peaks (the keys of velmora-cli loudness)\n"
     "  --jobs N            read N files at once (default 0: one per core this program may use, which is\n"
     "                      also the most)\n"},
    {"batch", cli::batch, cli::BATCH_OPTIONS,
     "usage: velmora-cli batch [--mode folder|next | --into DIR] [--jobs N] [--items] [--artist TEXT]\n"
     "                         [--keep-tags] [--revision-in-title] [--retag] [--peak-safe] PATH...\n"
     "       velmora-cli batch [OPTIONS] --jsonl < ITEMS\n"
     "\n"
     "Converts and renames like the window's Start and prints every call the window's page would receive,\n"
     "one JSON line each. Folders are walked and audio files kept, as for a drop; items are numbered from "
     "1.\n"
     "A PATH that does not exist ends the command with status 1 before anything runs (with --items it is\n"
     "the batch's own \"File not found\"). Exit status 0 when no file failed, 1 when one did, 130 when\n"
     "stopped with Ctrl-C.\n"
     "\n"
     "options:\n"
     "  --mode folder       converted files go into a folder named MP3 beside each source\n"
     "  --mode next         converted files go beside each source (the default)\n"
     "  --into DIR          converted files all go into the folder DIR, which must exist and be writable\n"
     "                      (else status 1 before anything runs); MP3 sources are still renamed in place\n"
     "  --jobs N            work on N files at once (default 1: one after another); 0 for one per core\n"
     "                      this program may use, which is also the most. The results are named as one\n"
     "                      at a time; the calls of different files interleave\n"
     "  --items             take each PATH as one item, as given\n"
     "  --jsonl             read the items from standard input instead, one JSON object per line, as the\n"
     "                      window's page sends them: {\"path\": ..., \"artist\": ..., \"title\": ..., "
     "\"labels\":\n"
     "                      [\"mix2\", ...]} (\"id\" optional; each name given in place of the rules' own, "
     "cleaned\n"
     "                      as they clean a name; empty means as the rules say). A line that is no such\n"
     "                      object ends the run with status 2 before anything runs\n"
     "  --artist TEXT       the artist of every file whose name and tags give none (cleaned as a name's\n"
     "                      artist; it names the result and is written into the converted MP3)\n"
     "  --keep-tags         keep the source's album, album artist, track and disc numbers, date, genre,\n"
     "                      composer, comment, BPM, key, ISRC, chapters and cover art (its own picture,\n"
     "                      else a cover.jpg/png, folder.jpg/png or front.jpg/png beside it)\n"
     "  --revision-in-title write the revision into the title tag: \"Title (demo1\u2014mix2)\"\n"
     "  --peak-safe         keep MP3s below -1 dBTP: a source whose true peak lies above it is lowered by\n"
     "                      just enough (its note: \"lowered 1.4 dB for headroom\"), its MP3 measured and\n"
     "                      converted once more when still over; any other source is converted as without\n"
     "  --accept-suggestions\n"
     "                      name each file as velmora-cli names --suggest suggests for the batch's files\n"
     "                      (they are each other's evidence), where it suggests a name and the item gives\n"
     "                      none of its own; the files are read once more for it before the batch starts\n"
     "  --keep-dates        with --accept-suggestions: dates in a name stay in the title\n"
     "  --retag             write the name's artist and title (and the revision, with --revision-in-title)\n"
     "                      into the tags of the MP3s renamed in place, their sound untouched; the\n"
     "                      original goes to the trash, and undo brings it back\n"},
    {"watch", cli::watch, cli::WATCH_OPTIONS,
     "usage: velmora-cli watch [--mode folder|next | --into DIR] [--jobs N] [--existing] [--subfolders]\n"
     "                         [--artist TEXT] [--keep-tags] [--revision-in-title] [--retag] [--settle MS]\n"
     "                         DIR\n"
     "\n"
     "Watches DIR until Ctrl-C (or SIGTERM): every audio file written or moved into it is converted once it\n"
     "is whole (closed after writing, then unchanged for the settle time), by the same rules as batch; an\n"
     "MP3 is renamed in place unless it already bears its name. The program's own results, hidden files,\n"
     "part files and MP3 folders are left alone. A bounce written again, patched or renamed replaces its\n"
     "own earlier MP3 (which goes to the trash, or is renamed); what was converted is kept across runs,\n"
     "and files that arrived while no watch ran are counted on standard error (--existing takes them), as\n"
     "are folders the system's limit of watches leaves out. Prints every call the window's page would\n"
     "receive, one JSON line each: watching, watchOffer, watchExisting, watchLimit, watchSeen, watchFile,\n"
     "watchProgress, watchDone, watchError, and watchStopped last. Ctrl-C stops as batch does\n"
     "(conversions under way cut off, their part files removed) and exits 130 (SIGTERM 143). A DIR that\n"
     "cannot be watched, or that is removed, moved, unmounted or made unreadable while watched, ends the\n"
     "command with one line on standard error and status 1; nothing is lost.\n"
     "\n"
     "options:\n"
     "  --mode folder       converted files go into a folder named MP3 beside each source\n"
     "  --mode next         converted files go beside each source (the default)\n"
     "  --into DIR          converted files all go into the folder DIR, which must exist and be writable\n"
     "  --jobs N            convert N files at once (default 1); 0 for one per core this program may use\n"
     "  --existing          convert the audio files that are in DIR already, too (not those converted\n"
     "                      before and unchanged since)\n"
     "  --subfolders        watch the subfolders of DIR too, also those made later\n"
     "  --artist TEXT       the artist of every file whose name and tags give none (as batch --artist)\n"
     "  --keep-tags         keep the source's tags, chapters and cover art (as batch --keep-tags)\n"
     "  --revision-in-title write the revision into the title tag: \"Title (demo1\u2014mix2)\"\n"
     "  --retag             write the name into the tags of the MP3s renamed in place (as batch --retag)\n"
     "  --settle MS         how long a file must stay unchanged after it was closed (default 250)\n"},
    {"undo", cli::undo, cli::UNDO_OPTIONS,
     "usage: velmora-cli undo [ID]\n"
     "       velmora-cli undo --list\n"
     "       velmora-cli undo --drop ID\n"
     "\n"
     "Takes back the last batch that changed files, or the batch ID, from its journal (kept for the last 20\n"
     "such batches in $XDG_STATE_HOME/velmora-audio-converter/undo): renamed MP3s get their old names back,\n"
     "results go to the desktop's trash, MP3 folders the batch made and left empty are removed. A file\n"
     "changed since, whose old name is taken now, or that the trash refuses, is left alone; a later undo\n"
     "takes up what was left. Prints one JSON line per file, then the summary; exit status 1 when something\n"
     "could not be undone (or there is no such batch, or a watch runs over its folders). A batch undone\n"
     "whole is undone once: a second undo says so.\n"
     "\n"
     "options:\n"
     "  --list              print the kept batches, newest first: folder, time, counts and state (\"can be\n"
     "                      undone\", \"undone in part\", \"undone\")\n"
     "  --drop ID           forget the batch ID: what is left of it can no longer be undone\n"},
    {"engine",
     cli::engine,
     {},
     "usage: velmora-cli engine\n"
     "\n"
     "Prints the engine status as JSON: {\"ok\": true, \"path\": ...}, or {\"ok\": false, \"error\": ...} "
     "and\n"
     "exit status 1 when no usable ffmpeg exists.\n"
     "\n"
     "options:\n"},
    {"probe",
     cli::probe,
     {},
     "usage: velmora-cli probe FILE\n"
     "\n"
     "Prints the file's tags and duration (in seconds, null when unknown) as JSON; status 1 when FILE does\n"
     "not exist.\n"
     "\n"
     "options:\n"},
    {"convert",
     cli::convert,
     {},
     "usage: velmora-cli convert SRC DEST [ARTIST [TITLE]]\n"
     "\n"
     "Converts SRC to a 320 kbit/s MP3 at DEST (or the next free numbered name when DEST exists), printing\n"
     "each whole percent and then the path written. Ctrl-C stops it, removes the part file and exits 130.\n"
     "\n"
     "options:\n"},
    {"loudness", cli::loudness, cli::LOUDNESS_OPTIONS,
     "usage: velmora-cli loudness [--envelope N] FILE...\n"
     "\n"
     "Measures each file's integrated loudness (LUFS), loudness range (LU), sample peak (dBFS) and true\n"
     "peak (dBTP) after EBU R128 / ITU-R BS.1770-4 and prints one JSON line per file, in their order:\n"
     "{\"path\": ..., \"integrated\": -9.8, \"range\": 5.1, \"samplePeak\": -0.4, \"truePeak\": -0.1}, null "
     "where\n"
     "unknown (silence has no loudness, digital silence no peak). Files are measured on every core the\n"
     "program may use; figures measured before come from the cache. Exit status 1 when a file held no\n"
     "audio that could be measured; Ctrl-C stops at once (130).\n"
     "\n"
     "options:\n"
     "  --envelope N        add each file's peak envelope in N columns (1 to 320; fewer for a file of fewer\n"
     "                      sample frames), the file's length cut in equal parts: \"envelope\": "
     "{\"columns\": N,\n"
     "                      \"min\": [...], \"max\": [...], \"hot\": [...], \"fullScale\": [...]}, min and "
     "max\n"
     "                      the lowest and highest sample of each column over all channels (-1 to 1, in\n"
     "                      steps of 1/127), hot the columns above -1 dBTP, fullScale those with a sample "
     "at\n"
     "                      full scale (null for a file not measured)\n"},
};

// Writes exactly the bytes of the view, so the text needs no terminating zero, and percent signs
// in it, perhaps from an argument quoted in an error, are not taken as a format. No newline is
// added: the text has to bring its own.
void print(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
}

// One line on standard error, status 2.
int usage_error(std::string_view who, std::string_view reason) {
    // `who` appears twice, as the prefix and in the hint, so it must be something the user can
    // type before `--help`. With `velmora-cli` and an unknown command `foo` the line reads:
    // velmora-cli: unknown command 'foo'; see 'velmora-cli --help'. The reason lands in mid-line
    // and should therefore carry no full stop or newline of its own.
    std::string line =
        std::string(who) + ": " + std::string(reason) + "; see '" + std::string(who) + " --help'\n";
    print(stderr, line);
    // Returned rather than passed to an exit call, so that callers can report and leave `main` in
    // a single `return` statement.
    return 2;
}

}  // namespace

// Handles the arguments in stages: none at all, a leading option of the program itself, then a
// command name followed by that command's arguments. Each stage returns when it has dealt with the
// call, so the later ones can rely on what the earlier ones ruled out.
int main(int argc, char** argv) {
    // The program's own name is skipped, so `args[0]` is the first thing the user typed. The views
    // point into `argv`, which stays valid for the whole run, so they can be copied into other
    // lists without copying the text.
    std::vector<std::string_view> args(argv + 1, argv + argc);
    // Has to come first: the code below reads `args[0]` and cuts one element off the front, and
    // both need at least one argument. The usage goes to standard error here, with status 2,
    // because nobody asked for it; a script reading standard output sees nothing.
    if (args.empty()) {
        print(stderr, USAGE);
        return 2;
    }
    // The program's own options come before any command.
    if (args[0].starts_with("-") && args[0] != "-") {
        // `-h` and `--help` are two separate entries, which is why the question below names both.
        // A lone `-` does not get this far; it falls through to the command search and is reported
        // as an unknown command.
        static const cmdline::Option OWN[] = {{"--help"}, {"-h"}, {"--version"}};
        try {
            // Only the first argument is parsed, so whatever follows is neither checked nor used:
            // `velmora-cli --version names` prints the version and exits 0. It also means that
            // options of a command are not accepted ahead of its name.
            cmdline::Parsed parsed = cmdline::parse(std::span(args).first(1), OWN);
            if (parsed.has("--version")) {
                // The precision given to `%.*s` must be an `int`, hence the cast of the view's
                // size.
                std::printf("%.*s %s\n", static_cast<int>(PROGRAM.size()), PROGRAM.data(), VELMORA_VERSION);
                return 0;
            }
            if (parsed.has("--help", {"-h"})) {
                print(stdout, USAGE);
                return 0;
            }
            // Reached when the argument parsed without error but was none of the options above, as
            // with a lone `--`, which ends the options without naming one.
            return usage_error(PROGRAM, "a command must come first");
        } catch (const cmdline::UsageError& e) {
            // Names the program alone, as no command is known yet, so the hint leads to the
            // general help.
            return usage_error(PROGRAM, e.what());
        }
    }
    auto command = std::find_if(std::begin(COMMANDS), std::end(COMMANDS),
                                [&](const Command& c) { return c.name == args[0]; });
    // Must stand before the first use of `command`: the end of the array is not a row and may not
    // be read.
    if (command == std::end(COMMANDS))
        return usage_error(PROGRAM, "unknown command '" + std::string(args[0]) + "'");

    // From here on errors carry the command's name too, for instance `velmora-cli batch`, so the
    // hint points at `velmora-cli batch --help`, which the code below answers with that command's
    // text.
    std::string who = std::string(PROGRAM) + " " + std::string(command->name);
    // Drops the command's name. This is a view into `args`, not a copy; it stays valid while the
    // command runs because `args` lives until `main` returns. With nothing after the name it is
    // simply empty.
    cli::Args rest = cli::Args(args).subspan(1);
    // Copied because the row only views its table and the two spellings of help have to be added.
    // Adding them here makes every command accept them, including those whose own list is empty.
    std::vector<cmdline::Option> options(command->options.begin(), command->options.end());
    options.push_back({"--help"});
    options.push_back({"-h"});
    // Declared outside the `try` because the call at the end may pass a view of it, while `parsed`
    // is gone once that block is left.
    std::vector<std::string_view> operands;
    try {
        // Done for every command before it runs, so an argument the parser rejects ends the
        // program before the command has done any work. For a command with options of its own this
        // pass serves as the check and the search for help; the command then receives the unparsed
        // arguments.
        cmdline::Parsed parsed = cmdline::parse(rest, options);
        // Asked only after the whole line has parsed: help next to an argument the parser rejects
        // yields the error and status 2, not the help text. Once help is found the command is not
        // run, whatever else was given, so `batch --help song.wav` converts nothing.
        if (parsed.has("--help", {"-h"})) {
            print(stdout, command->help);
            // Completes the option list that the command's text leaves open, so it has to follow
            // directly.
            print(stdout, HELP_OPTION);
            return 0;
        }
        // Used only by commands without options, though filled for all of them.
        operands = parsed.operands();
    } catch (const cmdline::UsageError& e) {
        return usage_error(who, e.what());
    }
    // A command without options gets a clean list: `convert -- a.wav b.mp3` arrives as `a.wav` and
    // `b.mp3`, so it can count and index its arguments directly. One with options gets everything
    // after its name, so `batch --jobs 2 x.wav` arrives as three arguments, since the bare
    // operands would have lost the 2. Giving a command its first option therefore changes what its
    // function receives. The call stands outside the `try`, which covers parsing alone, so a
    // command has to report its own errors.
    return command->run(command->options.empty() ? cli::Args(operands) : rest);
}
