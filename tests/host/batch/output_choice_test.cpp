// The batch's choices beyond the output mode, with a scripted engine: every result into one folder the user
// chose (numbered in item order, one at a time and two at a time; refused before anything runs when the
// folder cannot take them; a folder gone meanwhile is not made again), what the conversions are asked to
// write (the source's tags and cover, the revision in the title), the results the page reads back, the
// reveal of all of them, and the dialog for the folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "host/host_fixture.h"
#include "host/page/api.h"
#include "host/scripted_engine.h"

namespace velmora {
namespace {

using testing::RecordingDesktop;
using testing::RecordingPage;
using testing::ScriptedEngine;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

class OutputChoiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        api.set_window(page);
        fs::create_directories(exports);
    }
    // A source the scripted probe reads ("key=value" lines), saying which it is.
    std::string source(const std::string& name, const std::string& tags = "") {
        write_file(dir / name, "source=" + name + "\n" + tags);
        return dir / name;
    }
    BatchChoices into(const std::string& folder) {
        BatchChoices c;
        c.output = {media::OutputMode::into, folder};
        return c;
    }
    void run(std::vector<BatchItem> items, BatchChoices choices, int jobs = 1) {
        api.start(std::move(items), std::move(choices), jobs);
        ASSERT_TRUE(api.wait_batch(std::chrono::seconds(30)));
    }
    bool contains_call(const std::string& part) {
        for (const std::string& c : engine.calls())
            if (c.find(part) != std::string::npos) return true;
        return false;
    }
    // The results the page reads back: "id path" with the path relative to the test's folder.
    Calls results() {
        Calls out;
        for (const json::Value& r : api.call("results", json::Value::array())) {
            out.push_back(json::dump(r["id"]) + " " +
                          fs::relative(r["path"].get<std::string>(), dir.path()).string());
        }
        return out;
    }

    TempDir dir;
    const std::string exports = dir / "Exports";
    RecordingPage page;
    ScriptedEngine engine;
    RecordingDesktop desktop;
    testing::TempDir config;
    Settings settings{config / "settings.json"};
    Api api{engine, desktop, settings};
};

// Sources of the same name from several folders meet in the chosen folder, numbered in item order also
// when the first is still converting while the later ones finish; an MP3 is renamed where it lies.
class IntoOneFolderTest : public OutputChoiceTest, public ::testing::WithParamInterface<int> {};

TEST_P(IntoOneFolderTest, EveryResultGoesThereNumberedInItemOrder) {
    const int jobs = GetParam();
    fs::create_directories(dir / "one");
    fs::create_directories(dir / "two");
    write_file(exports + "/Band\u2014Song.mp3", "the user's own");
    std::vector<BatchItem> items = {{1, source("one/Band - Song.wav")},
                                    {2, source("two/Band - Song.aiff")},
                                    {3, source("two/Band - Old.mp3")},
                                    {4, source("two/Band - Song.flac")}};
    if (jobs > 1) {
        // The first finishes last.
        engine.scripts["Band - Song.wav"].hold = true;
        page.on_script = [this](const std::string& s) {
            if (s == "App.fileDone(4)") engine.release();
        };
    }
    run(items, into(exports), jobs);
    EXPECT_EQ(testing::read_bytes(exports + "/Band\u2014Song.mp3"), "the user's own");
    std::map<std::string, std::string> written;
    for (const auto& e : fs::directory_iterator(exports))
        written[e.path().filename()] = testing::read_bytes(e.path());
    EXPECT_EQ(written,
              (std::map<std::string, std::string>{{"Band\u2014Song.mp3", "the user's own"},
                                                  {"Band\u2014Song (2).mp3", "mp3 of Band - Song.wav"},
                                                  {"Band\u2014Song (3).mp3", "mp3 of Band - Song.aiff"},
                                                  {"Band\u2014Song (4).mp3", "mp3 of Band - Song.flac"}}));
    Calls expected = {"1 Exports/Band\u2014Song (2).mp3", "2 Exports/Band\u2014Song (3).mp3",
                      "3 two/Band\u2014Old.mp3", "4 Exports/Band\u2014Song (4).mp3"};
    Calls got = results();
    if (jobs > 1) {
        EXPECT_EQ(got.front(), expected[1]) << "results in the order finished";
        std::sort(got.begin(), got.end());
    }
    EXPECT_EQ(got, expected);
    // The summary names the folder; the folder is never made by a conversion.
    EXPECT_EQ(page.scripts().back(), R"(App.allDone({"count": 4, "converted": 3, "renamed": 1, "failed": 0, )"
                                     R"("where": "Exports", "mode": "into", "folderName": "Exports"}))");
    for (const std::string& call : engine.calls()) {
        if (call.starts_with("convert")) {
            EXPECT_TRUE(call.ends_with(" into")) << call;
        }
    }
    // "Show in file manager" shows all of them.
    EXPECT_TRUE(api.reveal());
    std::string all;
    for (const std::string& p : api._outputs()) all += (all.empty() ? "" : "|") + p;
    EXPECT_EQ(desktop.revealed(), Calls{all});
}

INSTANTIATE_TEST_SUITE_P(Batch, IntoOneFolderTest, ::testing::Values(1, 2),
                         [](const auto& info) { return "jobs" + std::to_string(info.param); });

TEST_F(OutputChoiceTest, AFolderThatCannotTakeTheResultsStartsNothing) {
    // A batch under way is left alone by a start that cannot happen.
    engine.scripts["held.wav"].hold = true;
    api.start({{1, source("held.wav")}}, BatchChoices{});
    ASSERT_TRUE(engine.wait_held(1));
    write_file(dir / "a file", "x");
    struct Case {
        std::string folder, message;
    } cases[] = {
        {dir / "missing", "Cannot put the results into " + dir / "missing" + ": the folder does not exist"},
        {dir / "a file", "Cannot put the results into " + dir / "a file" + ": it is not a folder"},
        {dir / "a file/below",
         "Cannot put the results into " + dir / "a file/below" + ": the folder does not exist"},
        {"", "Cannot put the results into one folder: none was chosen"},
    };
    for (const Case& c : cases) {
        try {
            api.start({{2, source("b.wav")}}, into(c.folder));
            ADD_FAILURE() << "started into " << c.folder;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // The page's call is refused the same way.
    json::Value args = json::parse(R"([[{"id": 2, "path": "b.wav"}], "into", 1, {"folder": )" +
                                   json::quote(dir / "missing") + "}]");
    EXPECT_THROW(api.call("start", args), Error);
    engine.release();
    ASSERT_TRUE(api.wait_batch(std::chrono::seconds(30)));
    EXPECT_EQ(page.scripts().back(),
              R"(App.allDone({"count": 1, "converted": 1, "renamed": 0, "failed": 0, )"
              R"("where": "the original folders", "mode": "next", "folderName": ""}))");
    EXPECT_FALSE(contains_call("b.wav"));
    // A folder the user may not write in (root may write anywhere: asked as another user).
    fs::create_directories(dir / "locked");
    chmod((dir / "locked").c_str(), 0555);
    chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(testing::as_nobody([&] {
                  std::optional<std::string> problem = media::output_folder_problem(dir / "locked");
                  return problem == "Cannot put the results into " + dir / "locked" +
                                        ": no permission to write there"
                             ? 0
                             : 1;
              }),
              0);
}

TEST_F(OutputChoiceTest, AFolderGoneMidBatchIsNotMadeAgain) {
    engine.scripts["a.wav"].hold = true;
    api.start({{1, source("a.wav")}, {2, source("b.wav")}, {3, source("Band - c.mp3")}}, into(exports));
    ASSERT_TRUE(engine.wait_held(1));
    fs::remove_all(exports);
    engine.release();
    ASSERT_TRUE(api.wait_batch(std::chrono::seconds(30)));
    const std::string gone = "Cannot put the results into " + exports + ": the folder does not exist";
    EXPECT_EQ(page.scripts(),
              (Calls{"App.progress(1, 0)", "App.progress(1, 0)", "App.progress(1, 50)",
                     "App.fileError(1, " + json::quote("cannot write " + exports + "/a.mp3") + ")",
                     "App.progress(2, 0)", "App.fileError(2, " + json::quote(gone) + ")",
                     "App.progress(3, 0)", "App.fileDone(3)",
                     R"(App.allDone({"count": 3, "converted": 0, "renamed": 1, "failed": 2, )"
                     R"("where": "Exports", "mode": "into", "folderName": "Exports"}))"}));
    EXPECT_FALSE(fs::exists(exports));
    EXPECT_TRUE(fs::exists(dir / "Band\u2014c.mp3"));
}

TEST_F(OutputChoiceTest, TheConversionsWriteWhatTheChoicesSay) {
    write_file(dir / "cover.jpg", "\xff\xd8\xff\xe0 a JPEG");
    const std::string tags = "album=Sessions\ntrack=2\ntracktotal=9\nencoder=Logic\n";
    std::vector<BatchItem> items = {{1, source("Band - Song mix2 master3.wav", tags)},
                                    {2, source("Band - Plain.wav")},
                                    {3, source("mix4.wav")}};
    struct Case {
        bool keep_tags, revision;
        Calls converts;
    } cases[] = {
        {false,
         false,
         {"convert Band - Song mix2 master3.wav -> Band\u2014Song (mix2\u2014master3).mp3 artist=Band "
          "title=Song",
          "convert Band - Plain.wav -> Band\u2014Plain.mp3 artist=Band title=Plain",
          "convert mix4.wav -> Untitled track (mix4).mp3 artist= title="}},
        {true,
         true,
         {"convert Band - Song mix2 master3.wav -> Band\u2014Song (mix2\u2014master3).mp3 artist=Band "
          "title=Song (mix2\u2014master3) keep tags=album=Sessions,track=2/9 cover=cover.jpg",
          "convert Band - Plain.wav -> Band\u2014Plain.mp3 artist=Band title=Plain keep tags= "
          "cover=cover.jpg",
          // The placeholder title is never written, with its revision or without.
          "convert mix4.wav -> Untitled track (mix4).mp3 artist= title= keep tags= cover=cover.jpg"}},
    };
    for (const Case& c : cases) {
        BatchChoices choices;
        choices.keep_tags = c.keep_tags;
        choices.revision_in_title = c.revision;
        const size_t before = engine.calls().size();
        run(items, choices);
        Calls calls = engine.calls(), converts;
        for (size_t i = before; i < calls.size(); ++i)
            if (calls[i].starts_with("convert")) converts.push_back(calls[i]);
        EXPECT_EQ(converts, c.converts);
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().extension() == ".mp3") fs::remove(e.path());
    }
}

TEST_F(OutputChoiceTest, ThePagesStartTakesItsChoicesAndReadsTheResultsBack) {
    json::Value args = json::parse(R"([[{"id": 7, "path": )" + json::quote(source("Band - Song mix2.wav")) +
                                   R"(}], "into", 1, {"folder": )" + json::quote(exports) +
                                   R"(, "keepTags": true, "revisionInTitle": true, "other": 1}])");
    EXPECT_EQ(results(), Calls{});
    EXPECT_TRUE(api.call("start", args).get<bool>());
    ASSERT_TRUE(api.wait_batch(std::chrono::seconds(30)));
    EXPECT_TRUE(contains_call(
        "convert Band - Song mix2.wav -> Band\u2014Song (mix2).mp3 artist=Band title=Song (mix2) keep tags= "
        "cover=none into"));
    EXPECT_EQ(json::dump(api.call("results", json::Value::array())),
              R"([{"id": 7, "path": )" + json::quote(exports + "/Band\u2014Song (mix2).mp3") + "}]");
    // Without the fourth argument (a page of before), or with "into" and no folder: as before, or refused.
    args[3] = json::Value();
    args[1] = "folder";
    EXPECT_TRUE(api.call("start", args).get<bool>());
    ASSERT_TRUE(api.wait_batch(std::chrono::seconds(30)));
    EXPECT_EQ(results(), Calls{"7 MP3/Band\u2014Song (mix2).mp3"});
    args[1] = "into";
    EXPECT_THROW(api.call("start", args), Error);
}

TEST_F(OutputChoiceTest, TheFolderDialogKeepsItsChoice) {
    EXPECT_EQ(api.call("pick_output_folder", json::Value::array()), json::Value());  // dismissed
    EXPECT_EQ(settings.output_folder(), "");
    page.chosen = {exports, dir / "other"};
    EXPECT_EQ(api.call("pick_output_folder", json::Value::array()), exports);
    EXPECT_EQ(settings.output_folder(), exports);
    EXPECT_EQ(api.call("settings", json::Value::array())["outputFolder"], exports);
    // The next dialog starts there; the page cannot set it itself.
    api.call("pick_output_folder", json::Value::array());
    EXPECT_EQ(page.dialogs_seen.back(), "folders " + exports);
    api.call("save_settings", json::parse(R"([{"outputFolder": "/elsewhere", "mode": "into"}])"));
    EXPECT_EQ(settings.output_folder(), exports);
    EXPECT_EQ(api.call("settings", json::Value::array())["mode"], "into");
}

}  // namespace
}  // namespace velmora
