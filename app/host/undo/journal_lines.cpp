/*
 * Turns a journal's text into JournalContents and converts the pieces its lines are made of:
 * kinds, file identities and times. read_journal_file fetches the whole file and hands it to
 * read_journal, which goes through the lines once, from first to last. Step lines add entries, and
 * later "made" and "undid" lines find their entry by its number, so a step must stand before the
 * lines that speak of it. records_change() and state() then judge the collected result.
 */
#include "host/undo/journal_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/eintr.h"
#include "base/fd.h"
#include "host/undo/journal_files.h"

namespace velmora {
bool told_by_made(StepKind kind) {
    return kind != StepKind::other;
}

// In the order of StepKind, since a kind's value is its index here. `other` must stay last and has
// no name, so a new kind goes before it there and at the end here.
constexpr std::string_view STEP_NAMES[] = {"folder", "part", "result", "rename", "trash", "retag"};

std::string local_time_text() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[40];
    // %z gives "+0100", whose sign is the fifth character from the end; the colon goes in before
    // the last two. When no zone is written, that character is a digit and the text stays as it
    // is.
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm);
    std::string text = buf;
    // "+0100" -> "+01:00", as ISO 8601 writes it in full.
    if (text.size() >= 5 && (text[text.size() - 5] == '+' || text[text.size() - 5] == '-'))
        text.insert(text.size() - 2, ":");
    return text;
}

void put_file_id(json::Value& line, const files::FileId& id) {
    line["dev"] = id.dev;
    line["ino"] = id.ino;
    line["size"] = id.size;
    line["mtime"] = id.mtime_ns;
}

std::optional<files::FileId> get_file_id(const json::Value& line) {
    // One missing or non-integer member voids the whole identity, so a file is not compared by
    // half of it.
    for (const char* key : {"dev", "ino", "size", "mtime"}) {
        auto v = line.find(key);
        if (v == line.end() || !v->is_number_integer()) return std::nullopt;
    }
    return files::FileId{line["dev"].get<uint64_t>(), line["ino"].get<uint64_t>(),
                         line["size"].get<int64_t>(), line["mtime"].get<int64_t>()};
}

// ---- reading ----

JournalContents read_journal(std::string_view text) {
    JournalContents contents;
    // Holds indexes, not pointers, because `steps` moves its elements as it grows. If a number
    // occurs twice, both steps are kept but later lines apply to the second.
    std::map<uint64_t, size_t> by_n;
    auto step_of = [&](const json::Value& v, const char* key) -> JournalStep* {
        auto n = v.find(key);
        if (n == v.end() || !n->is_number_integer()) return nullptr;
        auto at = by_n.find(n->get<uint64_t>());
        return at == by_n.end() ? nullptr : &contents.steps[at->second];
    };
    auto text_of = [](const json::Value& v, const char* key) {
        auto it = v.find(key);
        return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    // Reaches last_undo only at an "undone" line. Take an undo that takes back step 4, leaves step
    // 3 and ends, then a second that takes back step 3 and is cut short: last_undo still tells the
    // first one's two lines, while both steps are marked `undid`.
    std::vector<UndoLine> undo_lines;  // of the undo under way in the text
    auto undo_line = [&](const json::Value& v, const char* key) {
        auto n = v.find(key);
        if (n == v.end() || !n->is_number_integer()) return;
        undo_lines.push_back({n->get<uint64_t>(), std::string_view(key) == "undid",
                              parse_outcome(text_of(v, "outcome")), text_of(v, "text")});
    };
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty()) continue;
        json::Value v;
        try {
            v = json::parse(line);
        } catch (const json::ParseError&) {
            continue;  // torn by a crash
        }
        if (!v.is_object()) continue;
        if (v.contains("journal")) {
            if (contents.head.is_null()) contents.head = v;
        } else if (v.contains("step") && v["n"].is_number_integer() && v["step"].is_string()) {
            JournalStep s;
            s.n = v["n"].get<uint64_t>();
            s.step = v["step"].get<std::string>();
            s.kind = step_kind(s.step);
            s.item = v.value("item", json::Value());
            // A rename's new name is stored as `path`, so that `path` tells where the file stands
            // after the step, as for a result.
            s.path = s.kind == StepKind::rename ? text_of(v, "to") : text_of(v, "path");
            s.from = text_of(v, "from");
            s.source = text_of(v, "source");
            s.id = get_file_id(v);
            s.part = text_of(v, "part");
            if (auto part = v.find("partId"); part != v.end() && part->is_object())
                s.part_id = get_file_id(*part);
            // Taken before the push, when the size is still the index the new step will get.
            by_n[s.n] = contents.steps.size();
            contents.steps.push_back(std::move(s));
        } else if (JournalStep* s = step_of(v, "made")) {
            s->made = true;
            s->made_id = get_file_id(v);
            s->made_path = text_of(v, "path");
            // Cleared when it repeats the planned path, so a non-empty made_path means that the
            // file ended up elsewhere.
            if (s->made_path == s->path) s->made_path.clear();
        } else if (JournalStep* s = step_of(v, "undid")) {
            s->undid = true;
            undo_line(v, "undid");
        } else if (v.contains("end")) {
            contents.ended = true;
            contents.stopped = v.value("stopped", false);
        } else if (v.contains("undo")) {
            contents.undo_begun = true;
            undo_lines.clear();
        } else if (v.contains("undone")) {
            contents.undone = v;
            ++contents.undos_ended;
            contents.last_undo = std::move(undo_lines);
            undo_lines.clear();
        } else {
            undo_line(v, "left");  // after "undone", whose counts hold a "left" too
        }
    }
    return contents;
}

bool JournalContents::records_change() const {
    if (steps.empty()) return false;
    if (!ended) return true;  // cut short: a step without its "made" may still have been carried out
    // In an ended batch, a rename without its "made" line was not carried out and does not count;
    // with {"made": 4} for step 4 it does. A step of an unknown kind counts either way.
    return std::any_of(steps.begin(), steps.end(),
                       [](const JournalStep& s) { return s.made || !told_by_made(s.kind); });
}

std::string JournalContents::state() const {
    // Goes by the last undo that ended: "left" 0 gives "undone", while "left" 1 falls through to
    // "undone in part".
    if (undone.is_object() && undone.value("left", 0) == 0) return "undone";
    if (undone.is_object() || undo_begun) return "undone in part";
    return "can be undone";
}

JournalContents read_journal_file(const std::string& folder, const std::string& id) {
    const std::string path = journal_path(folder, id);
    auto unreadable = [&](const std::string& why) {
        return Error("The undo record " + id + " cannot be read: " + why);
    };
    if (path.empty()) throw Error("No batch " + id);
    // A symbolic link fails to open here, and O_NONBLOCK keeps a FIFO from blocking until a writer
    // comes; the check for a regular file below then turns it down.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) throw Error("No batch " + id);
        throw unreadable(std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw unreadable(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw unreadable("it is not a file");
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = retry_eintr([&] { return ::read(fd.get(), buf, sizeof buf); });
        if (n < 0) throw unreadable(std::strerror(errno));
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    // No lock is taken, so a running batch may still be adding lines; a half-written last one is
    // skipped like a torn one. A text that is only a torn first line gives no steps, which
    // prune_journals takes as no change.
    JournalContents c = read_journal(text);
    // Only a journal cut off before its first line was whole has none; anything else without one is not
    // ours to judge.
    if (c.head.is_null() && text.find('\n') != std::string::npos)
        throw unreadable("its first line is damaged");
    return c;
}

std::string_view step_name(StepKind kind) {
    const size_t i = static_cast<size_t>(kind);
    // The value of `other` equals the table's size, so the bound check gives it the empty name.
    return i < std::size(STEP_NAMES) ? STEP_NAMES[i] : std::string_view();
}

StepKind step_kind(std::string_view name) {
    for (size_t i = 0; i < std::size(STEP_NAMES); ++i) {
        if (STEP_NAMES[i] == name) return static_cast<StepKind>(i);
    }
    return StepKind::other;
}

}  // namespace velmora
