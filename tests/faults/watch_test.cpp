// velmora-cli watch with the real ffmpeg, as a musician's folder meets it: files written slowly, copied,
// moved and replaced while the watch runs, files there before, a burst of fifty, the folder going away,
// Ctrl-C in the middle of a conversion, and the whole watch taken back by undo. Every case ends with no
// part file left in the folder.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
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

// Copies `from` to `to` through one descriptor in four pieces, pausing longer than the settle time after
// each while the file stays open, as a program that bounces slowly does.
void write_slowly(const std::string& from, const std::string& to) {
    const std::string bytes = testing::read_bytes(from);
    // O_TRUNC empties a file already standing there, so no old bytes can stay behind the new ones.
    // A failed ASSERT here leaves just this helper; the calling test goes on.
    int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // Rounded up so that four steps cover the whole file, and never zero: 1000 bytes give a piece
    // of 251, written as 251, 251, 251 and 247.
    const size_t piece = bytes.size() / 4 + 1;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        size_t n = std::min(piece, bytes.size() - at);
        ASSERT_EQ(::write(fd, bytes.data() + at, n), static_cast<ssize_t>(n));
        // The pause also follows the last piece, so the file stays open and quiet after its bytes
        // are complete.
        std::this_thread::sleep_for(2 * WATCH_SETTLE);
    }
    ::close(fd);
}

TEST(Watch, ConvertsEachFileWrittenCopiedMovedOrReplacedOnceWholeAndNotWhatWasThere) {
    Watching w;
    // Placed before the start: without --existing it must be left alone, so no Old—One.mp3 is
    // expected below.
    fs::copy_file(w.tone("old.wav", 0.3), w.in + "/Old - One.wav");
    // The lengths tell the sources apart afterwards: 0.3 s is the first Copied - Two, 0.6 s the
    // one that replaces it.
    std::string slow = w.tone("slow.wav", 1), copied = w.tone("copied.wav", 0.3),
                moved = w.tone("moved.flac", 0.3), again = w.tone("again.wav", 0.6);
    w.start({});
    write_slowly(slow, w.in + "/Slow - Bounce.wav");
    fs::copy_file(copied, w.in + "/Copied - Two.wav");
    fs::rename(moved, w.in + "/Moved - Three.flac");
    // The first MP3 must be finished before its source is replaced, or there would be none to find
    // in the trash later.
    ASSERT_TRUE(w.wait_for("watchDone", 3)) << w.run->out();
    // The bounce made again under the same name: its MP3 takes the first one's place, in the same row.
    fs::copy_file(again, w.in + "/Copied - Two.wav", fs::copy_options::overwrite_existing);
    // The count runs from the start of the watch: three first conversions and the one made again.
    ASSERT_TRUE(w.wait_for("watchDone", 4)) << w.run->out();
    w.run->signal(SIGINT);
    testing::CliResult r = w.run->finish();
    // 128 plus SIGINT's 2.
    EXPECT_EQ(r.status, 130) << r.err;

    EXPECT_EQ(w.files(), (std::set<std::string>{"Old - One.wav", "Slow - Bounce.wav", "Slow—Bounce.mp3",
                                                "Copied - Two.wav", "Copied—Two.mp3", "Moved - Three.flac",
                                                "Moved—Three.mp3"}));
    // A conversion begun after the first of the four pieces would last about 0.25 s, far outside
    // the tolerance.
    EXPECT_NEAR(duration(w.in + "/Slow—Bounce.mp3"), 1.0, 0.06) << "converted whole";
    EXPECT_NEAR(duration(w.in + "/Copied—Two.mp3"), 0.6, 0.06);
    EXPECT_NEAR(duration(w.trashed("Copied—Two.mp3")), 0.3, 0.06) << "the first one, in the trash";
    // A multiset, as the replaced bounce is announced twice under one name and a set would hide
    // that. Its two calls carry the same id, so four calls leave three ids.
    std::multiset<std::string> rows;
    std::set<int> ids;
    for (const json::Value& args : w.calls("watchFile")) {
        rows.insert(args[1]["name"].get<std::string>());
        ids.insert(args[0].get<int>());
    }
    EXPECT_EQ(rows, (std::multiset<std::string>{"Slow - Bounce.wav", "Copied - Two.wav", "Copied - Two.wav",
                                                "Moved - Three.flac"}));
    EXPECT_EQ(ids.size(), 3u) << "a bounce keeps its row";
    EXPECT_TRUE(w.calls("watchError").empty()) << w.run->out();
    // Counts bounces, not conversions: four watchDone calls, but the bounce made again counts
    // once.
    EXPECT_EQ(w.calls("watchStopped").at(0)[0]["converted"], 3);
}

TEST(Watch, WithExistingConvertsWhatIsThereAndLeavesAnMp3AlreadyNamed) {
    Watching w;
    fs::copy_file(w.tone("old.wav", 0.3), w.in + "/Old - One.wav");
    // Already has the long dash of a finished name, so it must get no row of its own.
    testing::ffmpeg({"-f", "lavfi", "-i", "sine=d=0.3", w.in + "/Band—Done.mp3"});
    w.start({"--existing", "--mode", "folder"});
    ASSERT_TRUE(w.wait_for("watchDone", 1)) << w.run->out();
    w.run->signal(SIGTERM);
    // 128 plus SIGTERM's 15; the other tests stop the watch with SIGINT.
    EXPECT_EQ(w.run->finish().status, 143);
    EXPECT_TRUE(fs::exists(w.in + "/MP3/Old—One.mp3"));
    EXPECT_EQ(w.calls("watchFile").size(), 1u) << w.run->out();
    // The listing stays at the top level, so MP3 is the folder itself; the file in it is checked
    // above.
    EXPECT_EQ(w.files(), (std::set<std::string>{"Old - One.wav", "Band—Done.mp3", "MP3"}));
}

TEST(Watch, ABurstOfFiftyFilesIsConvertedOnceEachTwoAtATime) {
    Watching w;
    std::string take = w.tone("take.wav", 0.2);
    std::vector<std::string> names;
    for (int i = 1; i <= 50; ++i) {
        names.push_back("Band - Take " + std::to_string(i) + ".wav");
        fs::copy_file(take, w.stage + "/" + names.back());
    }
    w.start({"--jobs", "2"});
    // A rename brings a whole file in one step, so the fifty arrive almost together; copying was
    // done before the start.
    for (const std::string& name : names) fs::rename(w.stage + "/" + name, w.in + "/" + name);
    ASSERT_TRUE(w.wait_for("watchDone", 50)) << w.run->out();
    w.run->signal(SIGINT);
    EXPECT_EQ(w.run->finish().status, 130);
    std::set<std::string> rows, results;
    for (const json::Value& args : w.calls("watchFile")) rows.insert(args[1]["path"].get<std::string>());
    for (const json::Value& args : w.calls("watchDone")) results.insert(args[1].get<std::string>());
    // Fifty different paths in exactly fifty calls mean that none was missed or announced twice.
    EXPECT_EQ(rows.size(), 50u);
    EXPECT_EQ(w.calls("watchFile").size(), 50u) << "each file once";
    EXPECT_EQ(results.size(), 50u);
    // Fifty sources and fifty MP3s; a part file left behind would raise the count.
    EXPECT_EQ(w.files().size(), 100u);
}

TEST(Watch, TheFolderGoingAwayEndsTheWatchWithItsReasonAndNothingLost) {
    // How the folder goes, and where its files are afterwards ("" where they went with it). Unmounting and
    // taking the permission away need root (the watch then runs as nobody, whom the permission binds).
    struct Case {
        // "/in" stands for the watched folder's path, which is known once the case runs and is put
        // in below.
        std::string why;
        std::function<void(Watching&)> act;
        std::string kept_in;
        bool as_root = false;
    };
    // MNT_DETACH unmounts even while the watch holds the folder open; a plain unmount would be
    // refused as busy.
    const Case cases[] = {
        {"/in was removed", [](Watching& w) { fs::remove_all(w.in); }, ""},
        {"/in was moved or renamed", [](Watching& w) { fs::rename(w.in, w.dir / "moved"); }, "moved"},
        {"the disk of /in was unmounted",
         [](Watching& w) { ASSERT_EQ(::umount2(w.in.c_str(), MNT_DETACH), 0); }, "", true},
        {"/in can no longer be read ([Errno 13] Permission denied: '/in')",
         [](Watching& w) { fs::permissions(w.in, fs::perms::none); }, "in", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.as_root && ::geteuid() != 0) continue;
        // Made anew for each case, since the case before has removed, moved or locked its folder.
        Watching w;
        std::string tone = w.tone("t.wav", 0.3);
        // Chosen by the wording of the reason, so rewording that case also drops its mount. It
        // comes before the chown below, which must reach the root of the mounted disk and not the
        // folder it covers.
        if (c.why.find("unmounted") != std::string::npos) {
            ASSERT_EQ(::mount("tmpfs", w.in.c_str(), "tmpfs", 0, "size=8m"), 0);
        }
        if (c.as_root) {
            // The way to the folder open to nobody, the folder its own.
            fs::permissions(w.dir.path(),
                            fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
            for (const std::string& own : {w.in, w.dir / "state", w.dir / "data"}) {
                fs::create_directories(own);
                ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
            }
        }
        w.start({}, c.as_root);
        // One conversion is finished before the folder goes, so there is an MP3 whose fate can be
        // checked.
        fs::copy_file(tone, w.in + "/Band - Song.wav");
        ASSERT_TRUE(w.wait_for("watchDone", 1)) << w.run->out();
        c.act(w);
        // No signal is sent: the watch has to end by itself, with status 1.
        testing::CliResult r = w.run->finish();
        std::string why = c.why;
        // Steps past the inserted path, which itself ends in "/in" and would otherwise be found
        // again without end. With /t/in, "/in was removed" becomes "/t/in was removed" and the
        // search goes on at 5.
        for (size_t at = 0; (at = why.find("/in", at)) != std::string::npos; at += w.in.size())
            why.replace(at, 3, w.in);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "velmora-cli watch: Watching stopped: " + why + "\n");
        EXPECT_EQ(w.calls("watchStopped").at(0)[0]["error"], "Watching stopped: " + why);
        if (!c.kept_in.empty()) {
            fs::permissions(w.dir / c.kept_in, fs::perms::owner_all);
            EXPECT_TRUE(fs::exists(w.dir / (c.kept_in + "/Band - Song.wav")));
            EXPECT_TRUE(fs::exists(w.dir / (c.kept_in + "/Band—Song.mp3")));
        }
    }
}

TEST(Watch, CtrlCInTheMiddleOfAConversionLeavesNoPartFileAndNoEngine) {
    Watching w;
    // Two minutes of sound keep the conversion running long enough for the signal to land inside
    // it.
    std::string long_one = w.tone("long.wav", 120);
    w.start({});
    fs::rename(long_one, w.in + "/Long - Song.wav");
    // Progress above zero shows that encoding is under way; a signal sent sooner might find
    // nothing to interrupt.
    ASSERT_TRUE(w.run->wait_until([&] {
        for (const json::Value& args : w.calls("watchProgress"))
            if (args[1].get<int>() > 0) return true;
        return false;
    })) << w.run->out();
    w.run->signal(SIGINT);
    testing::CliResult r = w.run->finish();
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(w.files(), (std::set<std::string>{"Long - Song.wav"}));
    EXPECT_EQ(testing::engines_left(w.dir.path(), w.dir / "no-pids"), std::vector<std::string>{});
    // The conversion was cut off, not waited for, yet the watch still reports its stop once.
    EXPECT_TRUE(w.calls("watchDone").empty());
    EXPECT_EQ(w.calls("watchStopped").size(), 1u);
}

TEST(Watch, UndoTakesTheWholeWatchBack) {
    Watching w;
    std::string tone = w.tone("t.wav", 0.3);
    // The tone's bytes under another name, not an encoded MP3: this file is just renamed by the
    // watch.
    fs::copy_file(tone, w.stage + "/x.mp3");
    w.start({"--mode", "folder"});
    fs::copy_file(tone, w.in + "/Band - Song.wav");
    fs::rename(w.stage + "/x.mp3", w.in + "/Band - Live.mp3");
    ASSERT_TRUE(w.wait_for("watchDone", 2)) << w.run->out();
    w.run->signal(SIGINT);
    EXPECT_EQ(w.run->finish().status, 130);
    // The MP3 that arrived is renamed where it stands; the converted one goes into the MP3 folder.
    EXPECT_EQ(w.files(), (std::set<std::string>{"Band - Song.wav", "Band—Live.mp3", "MP3"}));

    // Run in the watch's own environment, so that it finds what that watch recorded.
    CliRun undo({"undo"}, w.env());
    testing::CliResult r = undo.finish();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Restored is the old name of Band - Live.mp3; moved to the trash is the MP3 made from Band -
    // Song.wav.
    EXPECT_NE(r.out.find("\"summary\": \"Undone: 1 restored and 1 moved to the trash.\""), std::string::npos)
        << r.out;
    // The MP3 folder made by the watch is gone as well.
    EXPECT_EQ(w.files(), (std::set<std::string>{"Band - Song.wav", "Band - Live.mp3"}));
}

}  // namespace
}  // namespace velmora
