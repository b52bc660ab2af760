// What velmora-cli batch asks of the disk, seen through the real system calls (tests/support/syscall_log.cpp,
// preloaded): every change in the user's folders (a rename of an MP3, a result given its name) comes after
// a flush of the undo journal that holds its line, and its folder is flushed after it; MP3s renamed in a row
// share those flushes, at most one of the journal and one of the folder per RENAME_GROUP files.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "faults/cli_run.h"
#include "host/batch/batch.h"
#include "support/media_support.h"
#include "text/json.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::CliRun;
using testing::TempDir;

// One logged call: "fsync" (path, size), "rename" or "link" (from, to), "unlink" (path).
struct Call {
    std::string what, a, b;
};

std::vector<Call> read_log(const std::string& path) {
    std::vector<Call> calls;
    std::istringstream in(testing::read_bytes(path));
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string f; std::getline(parts, f, '\t');) fields.push_back(f);
        if (fields.size() >= 3) calls.push_back({fields[1], fields[2], fields.size() > 3 ? fields[3] : ""});
    }
    return calls;
}

// The byte offset at which each step's line ends in the journal, by the path it names as changed ("to" of a
// rename, "path" of a result).
std::map<std::string, size_t> step_ends(const std::string& journal) {
    std::map<std::string, size_t> ends;
    std::string text = testing::read_bytes(journal);
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) break;
        json::Value line = json::parse(std::string_view(text).substr(at, end - at));
        if (line.contains("step")) {
            const std::string step = line["step"];
            if (step == "rename") ends[line["to"]] = end + 1;
            if (step == "result") ends[line["path"]] = end + 1;
        }
        at = end + 1;
    }
    return ends;
}

class FlushOrder : public ::testing::Test {
  protected:
    // Runs velmora-cli batch with `args` (the music folder last), the calls logged; its exit status.
    int batch(std::vector<std::string> args) {
        args.insert(args.begin(), "batch");
        args.push_back(music);
        std::map<std::string, std::string> env = {{"HOME", home.path()},
                                                  {"XDG_STATE_HOME", home / "state"},
                                                  {"XDG_CACHE_HOME", home / "cache"},
                                                  {"LD_PRELOAD", VELMORA_SYSCALL_LOG_LIB},
                                                  {"VELMORA_SYSCALL_LOG", log}};
        testing::CliResult r = CliRun(args, env).finish();
        EXPECT_EQ(r.status, 0) << r.err;
        return r.status;
    }
    std::string journal() const {
        const std::string folder = home / "state/velmora-audio-converter/undo";
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().extension() == ".jsonl") return e.path();
        return {};
    }
    // Checks that each rename into the music folder (and its MP3 folder) followed a flush of the journal
    // that covered its step's line, and that its folder was flushed afterwards; the renames seen.
    size_t check_write_ahead(const std::vector<Call>& calls) {
        const std::string journal_path = journal();
        const std::map<std::string, size_t> ends = step_ends(journal_path);
        long long flushed = -1;  // the journal's size at its last flush
        size_t renames = 0;
        for (size_t i = 0; i < calls.size(); ++i) {
            const Call& c = calls[i];
            if (c.what == "fsync" && c.a == journal_path) flushed = std::stoll(c.b);
            if (c.what != "rename" || !c.b.starts_with(music + "/")) continue;
            ++renames;
            auto end = ends.find(c.b);
            if (end == ends.end()) {
                ADD_FAILURE() << "renamed without a step in the journal: " << c.b;
                continue;
            }
            EXPECT_GE(flushed, static_cast<long long>(end->second))
                << c.b << ": renamed before the journal's line of it was flushed";
            const std::string folder = fs::path(c.b).parent_path();
            bool folder_flushed = false;
            for (size_t j = i + 1; j < calls.size() && !folder_flushed; ++j)
                folder_flushed = calls[j].what == "fsync" && calls[j].a == folder;
            EXPECT_TRUE(folder_flushed) << c.b << ": its folder was not flushed after the rename";
        }
        return renames;
    }
    size_t flushes_of(const std::vector<Call>& calls, const std::string& path) const {
        return std::count_if(calls.begin(), calls.end(),
                             [&](const Call& c) { return c.what == "fsync" && c.a == path; });
    }

    TempDir home, dir;
    const std::string music = dir / "music";
    const std::string log = dir / "calls.log";
};

TEST_F(FlushOrder, RenamedMp3sShareTheirFlushesAndEachFollowsItsLine) {
    constexpr size_t FILES = 3 * RENAME_GROUP;
    fs::create_directories(music);
    testing::ffmpeg({"-f", "lavfi", "-i", "sine=d=0.1", dir / "tone.mp3"});
    for (size_t i = 1; i <= FILES; ++i)
        fs::copy_file(dir / "tone.mp3", music + "/Band - Song " + std::to_string(i) + ".mp3");
    ASSERT_EQ(batch({"--mode", "next"}), 0);
    const std::vector<Call> calls = read_log(log);
    EXPECT_EQ(check_write_ahead(calls), FILES);
    // One flush of the journal per group, besides its first line's and its end's; one of the folder.
    EXPECT_LE(flushes_of(calls, journal()), FILES / RENAME_GROUP + 2);
    EXPECT_LE(flushes_of(calls, music), FILES / RENAME_GROUP);
    EXPECT_TRUE(fs::exists(music + "/Band\u2014Song 30.mp3"));
}

TEST_F(FlushOrder, AResultGetsItsNameAfterItsLineAndItsFolderIsFlushed) {
    fs::create_directories(music);
    testing::ffmpeg({"-f", "lavfi", "-i", "sine=d=0.2", music + "/Band - One.wav"});
    testing::ffmpeg({"-f", "lavfi", "-i", "sine=d=0.2", music + "/Band - Two.flac"});
    ASSERT_EQ(batch({"--mode", "folder"}), 0);
    EXPECT_EQ(check_write_ahead(read_log(log)), 2u);
    EXPECT_TRUE(fs::exists(music + "/MP3/Band\u2014One.mp3"));
    EXPECT_TRUE(fs::exists(music + "/MP3/Band\u2014Two.mp3"));
}

// --retag: the new file is whole on disk before the original goes to the trash, the journal's retag line
// is on disk before that, and the new file's name is flushed with its folder.
TEST_F(FlushOrder, ARetaggedMp3IsOnDiskAndInTheJournalBeforeTheOriginalGoes) {
    fs::create_directories(music);
    testing::ffmpeg({"-f", "lavfi", "-i", "sine=d=0.1", "-id3v2_version", "3", dir / "tone.mp3"});
    for (const char* name : {"Band - One.mp3", "Band - Two.mp3"})
        fs::copy_file(dir / "tone.mp3", music + "/" + name);
    ASSERT_EQ(batch({"--retag"}), 0);
    std::map<std::string, size_t> retag_ends;  // by the MP3's path
    const std::string text = testing::read_bytes(journal());
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        json::Value line = json::parse(std::string_view(text).substr(at, end - at));
        if (line.value("step", "") == "retag") retag_ends[line["path"]] = end + 1;
    }
    ASSERT_EQ(retag_ends.size(), 2u);
    const std::vector<Call> calls = read_log(log);
    for (const auto& [mp3, line_end] : retag_ends) {
        SCOPED_TRACE(mp3);
        long long journal_flushed = -1;
        bool part_flushed = false, trashed = false, placed = false, folder_flushed = false;
        for (const Call& c : calls) {
            if (c.what == "fsync" && c.a == journal()) journal_flushed = std::stoll(c.b);
            if (c.what == "fsync" && c.a == mp3 + ".part") part_flushed = true;
            if (c.what == "rename" && c.a == mp3 && c.b.find("/Trash/files/") != std::string::npos) {
                EXPECT_GE(journal_flushed, static_cast<long long>(line_end))
                    << "trashed before its line was flushed";
                EXPECT_TRUE(part_flushed) << "the original went before the new file was on disk";
                trashed = true;
            }
            if (c.what == "rename" && c.a == mp3 + ".part" && c.b == mp3) {
                EXPECT_TRUE(trashed);
                placed = true;
            }
            if (placed && c.what == "fsync" && c.a == music) folder_flushed = true;
        }
        EXPECT_TRUE(trashed && placed && folder_flushed);
    }
}

}  // namespace
}  // namespace velmora
