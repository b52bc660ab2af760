// The tokens that play listed rows (RowMedia through the host object): minted as rows reach the page (a
// drop at once, a live listing, a dialog's choice), the same file behind each, dropped with the rows the
// page forgets; a converted row's MP3 through play_result, dropped with its row.
#include <gtest/gtest.h>

#include <regex>

#include "host/host_fixture.h"
#include "host/page/api.h"
#include "host/page/api_testing.h"

namespace velmora {
namespace {

using testing::make_audio;
using testing::RecordingPage;
using testing::TempDir;

// path → token of every row the page was sent so far (addFiles and listingRows).
std::map<std::string, std::string> tokens_sent(const RecordingPage& page) {
    std::map<std::string, std::string> out;
    for (const auto& c : page.calls()) {
        const json::Value* rows = c.fn == "addFiles"      ? &c.args[0]
                                  : c.fn == "listingRows" ? &c.args[1]
                                                          : nullptr;
        if (!rows) continue;
        for (const json::Value& r : *rows) out[r["path"].get<std::string>()] = r.value("token", "");
    }
    return out;
}

TEST(MediaApi, ListedRowsPlayByTokensThatEndWithTheirRows) {
    TempDir dir;
    const std::string wav = dir / "Band - Song mix2.wav", mp3 = dir / "Kettle - Run mix1.mp3";
    const std::string flac = dir / "Band - Song mix3.flac";
    make_audio(wav);
    make_audio(mp3);
    make_audio(flac);
    RecordingPage page;
    page.chosen = {flac};
    Api api;
    api.set_window(page);
    api._on_drop({wav, mp3});
    // A dialog's choice answers the page itself.
    json::Value picked = api.call("pick_files", json::Value::array());
    ASSERT_EQ(picked.size(), 1u);
    std::map<std::string, std::string> tokens = tokens_sent(page);
    tokens[flac] = picked[0].value("token", "");
    ASSERT_EQ(tokens.size(), 3u);
    std::set<std::string> distinct;
    for (const auto& [path, token] : tokens) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{32}"))) << token;
        EXPECT_EQ(api.media_file(token), path);
        distinct.insert(token);
    }
    EXPECT_EQ(distinct.size(), 3u);
    EXPECT_EQ(api.media_file(wav), std::nullopt);  // a path is no token

    // Converted, the WAV's row plays its MP3 too; the renamed MP3's row plays it under its new name.
    ASSERT_TRUE(api.start({{1, wav, ""}, {2, mp3, ""}}, testing::FOLDER_MODE));
    ASSERT_TRUE(api.wait_batch(std::chrono::seconds(120)));
    json::Value result = api.call("play_result", json::Value::array({1}));
    ASSERT_TRUE(result.is_string()) << result.dump();
    EXPECT_EQ(api.media_file(result.get<std::string>()), dir / "MP3/Band\u2014Song (mix2).mp3");
    json::Value renamed = api.call("play_result", json::Value::array({2}));
    ASSERT_TRUE(renamed.is_string()) << renamed.dump();
    EXPECT_EQ(api.media_file(renamed.get<std::string>()), dir / "Kettle—Run (mix1).mp3");
    EXPECT_EQ(api.call("play_result", json::Value::array({9})), json::Value());
    EXPECT_EQ(api.call("play_result", json::Value::array({"1"})), json::Value());

    // The page forgets the WAV's row: its tokens (its own and its MP3's) end; the others stay.
    api.call("forget_measurements", json::parse("[[" + json::quote(wav) + "]]"));
    EXPECT_EQ(api.media_file(tokens[wav]), std::nullopt);
    EXPECT_EQ(api.media_file(result.get<std::string>()), std::nullopt);
    EXPECT_EQ(api.media_file(tokens[mp3]), mp3);
    EXPECT_EQ(api.media_file(renamed.get<std::string>()), dir / "Kettle—Run (mix1).mp3");
    // Listed again, it gets a new token.
    api._on_drop({wav});
    std::string again = tokens_sent(page)[wav];
    EXPECT_NE(again, tokens[wav]);
    EXPECT_EQ(api.media_file(again), wav);
    // The list cleared: none plays.
    api.call("forget_measurements", json::Value::array());
    for (const std::string& t : {again, tokens[mp3], tokens[flac], renamed.get<std::string>()})
        EXPECT_EQ(api.media_file(t), std::nullopt);

    // A live listing's rows carry tokens as well.
    api.call("live_drops", json::Value::array());
    api._on_drop({flac});
    ASSERT_TRUE(wait_listings_for_tests(api, std::chrono::seconds(60)));
    std::string live = tokens_sent(page)[flac];
    EXPECT_NE(live, tokens[flac]);
    EXPECT_EQ(api.media_file(live), flac);
}

}  // namespace
}  // namespace velmora
