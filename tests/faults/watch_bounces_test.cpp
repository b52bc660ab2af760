// velmora-cli watch with the real ffmpeg and writers that behave as recording programs do: a bounce
// reopened and appended to in pieces, its header rewritten after its close, a temporary name renamed, a
// hard link, an unnamed file linked in while still written, a subfolder renamed (also mid-conversion),
// inotify's queue overflowing while the watcher is held, the limit of watches reached in a user
// namespace, and a watch started again after files came while it was off. Each bounce ends as one whole
// MP3, named as its last state says, nothing numbered; undo takes it all back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "faults/cli_run.h"
#include "faults/watching.h"
#include "support/media_support.h"
#include "support/temp_dir.h"
#include "text/json.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CliRun;
using testing::duration;
using testing::Watching;

using testing::WATCH_SETTLE;

uint32_t le32(const std::string& b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
void put_le32(std::string& b, size_t at, uint32_t v) {
    std::memcpy(b.data() + at, &v, 4);
}

// A WAV's bytes apart: everything up to its samples, and the samples.
struct Wav {
    std::string head, samples;
    size_t data_size_at = 0;  // where the data chunk says its size
};
Wav split_wav(const std::string& bytes) {
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = le32(bytes, at + 4);
        if (bytes.compare(at, 4, "data") == 0)
            return {bytes.substr(0, at + 8), bytes.substr(at + 8, size), at + 4};
        at += 8 + size + (size & 1);
    }
    ADD_FAILURE() << "no data chunk";
    return {};
}

void write_at(int fd, const std::string& bytes, off_t at) {
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
}

// As a recording program that bounces in pieces: opened, the header for the sound so far and the next
// piece written, closed, a pause longer than the settle time; again until every piece is there.
void append_in_pieces(const std::string& from, const std::string& to, int pieces) {
    Wav wav = split_wav(testing::read_bytes(from));
    const size_t piece = (wav.samples.size() / pieces + 1) & ~size_t{1};
    for (size_t done = 0; done < wav.samples.size();) {
        const size_t n = std::min(piece, wav.samples.size() - done);
        int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        std::string head = wav.head;
        put_le32(head, wav.data_size_at, static_cast<uint32_t>(done + n));
        put_le32(head, 4, static_cast<uint32_t>(head.size() + done + n - 8));
        write_at(fd, head, 0);
        write_at(fd, wav.samples.substr(done, n), static_cast<off_t>(wav.head.size() + done));
        ::close(fd);
        done += n;
        std::this_thread::sleep_for(2 * WATCH_SETTLE);
    }
}

// As a program that tags a bounce after writing it: reopened, a LIST/INFO chunk with the artist added at
// its end, the RIFF size made to count it.
void add_artist(const std::string& path, const std::string& artist) {
    std::string value = artist + '\0';
    std::string info = "INFO" + std::string("IART") + std::string(4, '\0') + value;
    put_le32(info, 8, static_cast<uint32_t>(value.size()));
    if (value.size() & 1) info += '\0';
    std::string list = "LIST" + std::string(4, '\0') + info;
    put_le32(list, 4, static_cast<uint32_t>(info.size()));
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    write_at(fd, list, st.st_size);
    std::string riff(4, '\0');
    put_le32(riff, 0, static_cast<uint32_t>(st.st_size + list.size() - 8));
    write_at(fd, riff, 4);
    ::close(fd);
}

// As a program that publishes a file only once it has a name: written unnamed in the folder (O_TMPFILE),
// half of it linked in under `to`, the rest written a while later, then closed.
void link_unnamed(const std::string& from, const std::string& to) {
    const std::string bytes = testing::read_bytes(from);
    int fd = ::open(fs::path(to).parent_path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const size_t half = bytes.size() / 2;
    write_at(fd, bytes.substr(0, half), 0);
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    ASSERT_EQ(::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW), 0)
        << std::strerror(errno);
    // Long enough for a conversion of the half to be over.
    std::this_thread::sleep_for(8 * WATCH_SETTLE);
    write_at(fd, bytes.substr(half), static_cast<off_t>(half));
    ::close(fd);
}

// Waits until the watch has named an MP3 `name`.
bool made(Watching& w, const std::string& name) {
    return w.run->wait_until([&] {
        for (const json::Value& args : w.calls("watchDone"))
            if (fs::path(args[1].get<std::string>()).filename() == name) return true;
        return false;
    });
}

// Whether every row the watch began has ended, and each of `mp3s` (name: seconds) stands there that long.
bool settled(const Watching& w, const std::map<std::string, double>& mp3s) {
    std::map<int, std::string> last;  // each row's last call
    size_t start = 0;
    const std::string& out = w.run->out();
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        json::Value line = json::parse(out.substr(start, end - start));
        const std::string fn = line["call"];
        if (fn == "watchFile" || fn == "watchDone" || fn == "watchError")
            last[line["args"][0].get<int>()] = fn;
    }
    for (const auto& [id, fn] : last)
        if (fn == "watchFile") return false;
    for (const auto& [name, seconds] : mp3s)
        if (!fs::exists(w.in + "/" + name)) return false;
    for (const auto& [name, seconds] : mp3s)
        if (std::abs(duration(w.in + "/" + name) - seconds) > 0.06) return false;
    return true;
}

TEST(WatchedBounces, EachWriterEndsAsOneWholeMp3NamedAsItsLastStateAndUndoTakesItAllBack) {
    Watching w;
    struct Writer {
        std::string how;
        std::function<void(Watching&)> write;
        std::string source, mp3;  // at the end
        double seconds;
    };
    const Writer writers[] = {
        {"reopened and appended in pieces",
         [](Watching& w) { append_in_pieces(w.stage + "/glass.wav", w.in + "/Glass Harbour (mix9).wav", 4); },
         "Glass Harbour (mix9).wav", "Glass Harbour (mix9).mp3", 1.0},
        {"its header rewritten after its MP3 was made",
         [](Watching& w) {
             fs::copy_file(w.stage + "/lanterns.wav", w.in + "/Lanterns (mix4).wav");
             ASSERT_TRUE(made(w, "Lanterns (mix4).mp3")) << w.run->out();
             add_artist(w.in + "/Lanterns (mix4).wav", "Nightjar");
         },
         "Lanterns (mix4).wav", "Nightjar—Lanterns (mix4).mp3", 0.5},
        {"written under a temporary name and renamed once converted",
         [](Watching& w) {
             fs::copy_file(w.stage + "/take.wav", w.in + "/Band - Take (rendering).wav");
             ASSERT_TRUE(made(w, "Band—Take (rendering).mp3")) << w.run->out();
             fs::rename(w.in + "/Band - Take (rendering).wav", w.in + "/Band - Renamed.wav");
         },
         "Band - Renamed.wav", "Band—Renamed.mp3", 0.5},
        {"written under a name of another kind and renamed",
         [](Watching& w) {
             fs::copy_file(w.stage + "/other.wav", w.in + "/Band - Other.tmp");
             fs::rename(w.in + "/Band - Other.tmp", w.in + "/Band - Other.wav");
         },
         "Band - Other.wav", "Band—Other.mp3", 0.5},
        {"hard-linked in",
         [](Watching& w) { fs::create_hard_link(w.stage + "/linked.wav", w.in + "/Band - Linked.wav"); },
         "Band - Linked.wav", "Band—Linked.mp3", 0.5},
        {"written unnamed and linked in while still written",
         [](Watching& w) { link_unnamed(w.stage + "/unnamed.wav", w.in + "/Band - Unnamed.wav"); },
         "Band - Unnamed.wav", "Band—Unnamed.mp3", 0.5},
    };
    w.tone("glass.wav", 1.0);
    for (const char* name : {"lanterns.wav", "take.wav", "other.wav", "linked.wav", "unnamed.wav"})
        w.tone(name, 0.5);
    w.start({"--jobs", "2"});
    std::set<std::string> sources;
    std::map<std::string, double> mp3s;
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.how);
        writer.write(w);
        sources.insert(writer.source);
        mp3s[writer.mp3] = writer.seconds;
    }
    ASSERT_TRUE(w.run->wait_until([&] { return settled(w, mp3s); })) << w.run->out();
    w.run->signal(SIGINT);
    testing::CliResult r = w.run->finish();
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_TRUE(w.calls("watchError").empty()) << r.out;

    std::set<std::string> expected = sources;
    for (const auto& [name, seconds] : mp3s) expected.insert(name);
    EXPECT_EQ(w.files(), expected) << "one MP3 per bounce, nothing numbered";
    // The MP3 made before the tag came is in the trash, and the bounce kept its row.
    EXPECT_NEAR(duration(w.trashed("Lanterns (mix4).mp3")), 0.5, 0.06);
    std::set<std::string> rows;
    for (const json::Value& args : w.calls("watchFile")) rows.insert(std::to_string(args[0].get<int>()));
    EXPECT_EQ(rows.size(), std::size(writers)) << r.out;

    CliRun undo({"undo"}, w.env());
    testing::CliResult u = undo.finish();
    EXPECT_EQ(u.status, 0) << u.out << u.err;
    EXPECT_EQ(w.files(), sources) << u.out;
}

TEST(WatchedBounces, ASubfolderRenamedIsFollowedNotConvertedAgainAlsoMidConversion) {
    Watching w;
    fs::create_directory(w.in + "/Session A");
    fs::copy_file(w.tone("before.wav", 0.3), w.in + "/Session A/Band - Before.wav");
    const std::string song = w.tone("song.wav", 0.3), after = w.tone("after.wav", 0.3),
                      longer = w.tone("long.wav", 40);
    w.start({"--subfolders"});
    fs::copy_file(song, w.in + "/Session A/Band - Song.wav");
    ASSERT_TRUE(made(w, "Band—Song.mp3")) << w.run->out();
    fs::rename(w.in + "/Session A", w.in + "/Session B");
    fs::copy_file(after, w.in + "/Session B/Band - After.wav");
    ASSERT_TRUE(made(w, "Band—After.mp3")) << w.run->out();
    // Renamed again while a conversion into it runs: its MP3 is where the folder is now, and said so.
    fs::rename(longer, w.in + "/Session B/Band - Long.wav");
    ASSERT_TRUE(w.run->wait_until([&] {
        for (const json::Value& args : w.calls("watchProgress"))
            if (args[0] == 3 && args[1].get<int>() > 0) return true;
        return false;
    })) << w.run->out();
    fs::rename(w.in + "/Session B", w.in + "/Session C");
    ASSERT_TRUE(made(w, "Band—Long.mp3")) << w.run->out();
    w.run->signal(SIGINT);
    EXPECT_EQ(w.run->finish().status, 130);

    EXPECT_EQ(w.files(true), (std::set<std::string>{"Session C/Band - Before.wav",
                                                    "Session C/Band - Song.wav", "Session C/Band—Song.mp3",
                                                    "Session C/Band - After.wav", "Session C/Band—After.mp3",
                                                    "Session C/Band - Long.wav", "Session C/Band—Long.mp3"}));
    EXPECT_EQ(w.calls("watchDone").back()[1], w.in + "/Session C/Band—Long.mp3") << w.run->out();
    EXPECT_NEAR(duration(w.in + "/Session C/Band—Long.mp3"), 40, 0.1);
    std::set<std::string> rows;
    for (const json::Value& args : w.calls("watchFile")) rows.insert(args[1]["name"].get<std::string>());
    EXPECT_EQ(rows, (std::set<std::string>{"Band - Song.wav", "Band - After.wav", "Band - Long.wav"}));
}

TEST(WatchedBounces, AfterLostEventsFilesMovedInWithOldTimesAreTakenAndNewFoldersWatched) {
    Watching w;
    fs::copy_file(w.tone("before.wav", 0.3), w.in + "/Band - Before.wav");
    const std::string first = w.tone("first.wav", 0.3), copied = w.tone("copied.wav", 0.3),
                      moved = w.tone("Band - Moved.wav", 0.3), deep = w.tone("deep.wav", 0.3),
                      after = w.tone("after.wav", 0.3);
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
    fs::last_write_time(moved, old);
    w.start({"--subfolders"});
    fs::copy_file(first, w.in + "/Band - First.wav");
    ASSERT_TRUE(w.wait_for("watchDone", 1)) << w.run->out();

    // The watcher held while inotify's queue overflows and then the folder changes: nothing of the changes
    // is told.
    ASSERT_EQ(::kill(w.run->pid(), SIGSTOP), 0);
    for (int i = 0; i < 9000; ++i) {
        int fd =
            ::open((w.in + "/.flood-" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    fs::copy_file(copied, w.in + "/Band - Copied.wav");
    fs::last_write_time(w.in + "/Band - Copied.wav", old);  // as cp -p leaves it
    fs::rename(moved, w.in + "/Band - Moved.wav");
    fs::rename(w.in + "/Band - First.wav", w.in + "/Band - First take.wav");
    fs::create_directory(w.in + "/Later");
    fs::copy_file(deep, w.in + "/Later/Band - Deep.wav");
    ASSERT_EQ(::kill(w.run->pid(), SIGCONT), 0);
    // The three taken, and the converted one renamed meanwhile found by its identity: its MP3 follows.
    ASSERT_TRUE(w.wait_for("watchDone", 5)) << w.run->out();
    // The folder made meanwhile is watched now.
    fs::copy_file(after, w.in + "/Later/Band - After.wav");
    ASSERT_TRUE(w.wait_for("watchDone", 6)) << w.run->out();
    w.run->signal(SIGINT);
    testing::CliResult r = w.run->finish();
    EXPECT_EQ(r.status, 130);
    EXPECT_NE(r.err.find("lost events; the folder is read again"), std::string::npos)
        << "no overflow: " << r.err;

    std::set<std::string> mp3s;
    for (const std::string& f : w.files(true))
        if (f.ends_with(".mp3")) mp3s.insert(f);
    EXPECT_EQ(mp3s, (std::set<std::string>{"Band—First take.mp3", "Band—Copied.mp3", "Band—Moved.mp3",
                                           "Later/Band—Deep.mp3", "Later/Band—After.mp3"}))
        << "the file there before the watch is left alone, the others taken once";
    std::set<int> rows;
    for (const json::Value& args : w.calls("watchFile")) rows.insert(args[0].get<int>());
    EXPECT_EQ(rows.size(), 5u) << r.out;
}

TEST(WatchedBounces, FoldersLeftOutByTheLimitOfWatchesAreCountedInPlainWords) {
    if (::access("/usr/bin/unshare", X_OK) != 0 || std::system("/usr/bin/unshare -Ur true 2>/dev/null") != 0)
        GTEST_SKIP() << "no user namespaces here";
    Watching w;
    for (const char* sub : {"A", "B", "C", "C/E", "D"}) fs::create_directory(w.in + "/" + sub);
    const std::string tone = w.tone("t.wav", 0.3);
    // Three watches in a user namespace of its own (the system's own limit is left as it is): the folder,
    // A and B.
    w.start({"--subfolders"}, false,
            {"/usr/bin/unshare", "-Ur", "/bin/sh", "-c",
             "echo 3 >/proc/sys/user/max_inotify_watches && exec \"$0\" \"$@\""});
    ASSERT_TRUE(w.wait_for("watchLimit", 1)) << w.run->out();
    json::Value limit = w.calls("watchLimit").at(0)[0];
    EXPECT_EQ(limit["left"], 3);
    const std::string message = w.in +
                                " are not watched: the system's limit of watched folders is reached. Raise "
                                "fs.inotify.max_user_watches to watch them.";
    EXPECT_EQ(limit["message"], "3 folders in " + message);
    fs::copy_file(tone, w.in + "/B/Band - Song.wav");
    ASSERT_TRUE(made(w, "Band—Song.mp3")) << w.run->out();
    w.run->signal(SIGINT);
    testing::CliResult r = w.run->finish();
    EXPECT_EQ(r.status, 130);
    EXPECT_NE(r.err.find("velmora-cli watch: 3 folders in " + message + "\n"), std::string::npos) << r.err;
}

TEST(WatchedBounces, StartedAgainItSkipsWhatItConvertedAndOffersWhatArrivedWhileOff) {
    Watching w;
    fs::copy_file(w.tone("before.wav", 0.3), w.in + "/Band - Before.wav");
    const std::string tone = w.tone("t.wav", 0.3);
    w.start({});
    fs::copy_file(tone, w.in + "/Band - One.wav");
    fs::copy_file(tone, w.in + "/Band - Two.wav");
    ASSERT_TRUE(w.wait_for("watchDone", 2)) << w.run->out();
    w.run->signal(SIGINT);
    EXPECT_EQ(w.run->finish().status, 130);

    // Off: a bounce arrives.
    fs::copy_file(tone, w.in + "/Band - Three.wav");
    w.start({});
    ASSERT_TRUE(w.wait_for("watchOffer", 1)) << w.run->out();
    EXPECT_EQ(w.calls("watchOffer").at(0)[0]["count"], 1);
    w.run->signal(SIGINT);
    testing::CliResult offered = w.run->finish();
    EXPECT_NE(offered.err.find("velmora-cli watch: 1 bounce arrived while the watch was off: --existing "
                               "converts it\n"),
              std::string::npos)
        << offered.err;
    EXPECT_TRUE(w.calls("watchFile").empty()) << "offered, not taken: " << offered.out;

    w.start({"--existing"});
    ASSERT_TRUE(w.wait_for("watchDone", 2)) << w.run->out();
    EXPECT_EQ(w.calls("watchExisting").at(0)[0], json::parse(R"({"taken": 2, "skipped": 2})"));
    w.run->signal(SIGINT);
    EXPECT_EQ(w.run->finish().status, 130);
    EXPECT_EQ(w.files(), (std::set<std::string>{"Band - Before.wav", "Band—Before.mp3", "Band - One.wav",
                                                "Band—One.mp3", "Band - Two.wav", "Band—Two.mp3",
                                                "Band - Three.wav", "Band—Three.mp3"}));
    EXPECT_EQ(w.calls("watchFile").size(), 2u);
}

}  // namespace
}  // namespace velmora
