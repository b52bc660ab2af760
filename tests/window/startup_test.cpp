// Start-up without a display: where the page is found, the dialog's filters, dropped URIs, WebKit's
// environment.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "base/oserror.h"
#include "host/page/api.h"
#include "window/dropped_files.h"
#include "window/file_filter.h"
#include "window/gtk_theme.h"
#include "window/startup.h"
#include "window/webkit_env.h"
#include "window_fixture.h"

namespace velmora::testing {
namespace {

// ---- the page's location ----

struct PageCase {
    // Also becomes the test's name through the generator at the end of the table, so it must be
    // unique and hold only letters, digits and underscores.
    const char* name;
    std::vector<std::string> files;                          // created, relative to the scratch root
    std::vector<std::pair<std::string, std::string>> links;  // link -> target, relative
    std::vector<std::string> dirs;                           // created
    // None of the cases creates this file, so find_page has to work from the path alone.
    std::string exe;                                         // relative
    std::string page;                                        // expected, relative; empty: PageMissing
    std::string bundle;                                      // expected, relative
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of the struct's bytes.
void PrintTo(const PageCase& c, std::ostream* os) {
    *os << c.name;
}

class FindPage : public ::testing::TestWithParam<PageCase> {};

// Each case builds its tree in a scratch root of its own, then asks for the page from the
// program's path. Without an expected page the search must end in PageMissing with the exact
// message; otherwise both the page and the bundle folder are compared.
TEST_P(FindPage, TriesInstalledThenSourceTree) {
    const PageCase& c = GetParam();
    TempDir root;
    for (const auto& f : c.files) write_file(root / f);
    for (const auto& d : c.dirs) fs::create_directories(root / d);
    for (const auto& [link, target] : c.links) {
        // The link's folder may not exist yet: in "dangling_link" nothing else creates b/ui/dist.
        fs::create_directories(fs::path(root / link).parent_path());
        // The target is stored as written and resolved from the link's own folder, not from the
        // root: "../src/ui" in b leads to src/ui.
        fs::create_symlink(target, root / link);
    }
    if (c.page.empty()) {
        try {
            find_page(root / c.exe);
            FAIL() << "found a page";
        } catch (const PageMissing& e) {
            EXPECT_STREQ(e.what(), "ui/dist/index.html not found. Run: ui/build");
        }
        return;
    }
    PageLocation found = find_page(root / c.exe);
    // The path is expected as it was reached, with links unresolved: "linked_ui" wants
    // b/ui/dist/index.html, not src/ui/dist/index.html.
    EXPECT_EQ(found.path, root / c.page);
    // An empty expectation is compared as an empty string, because joining it to the root would
    // name the scratch folder itself.
    EXPECT_EQ(found.bundle_dir, c.bundle.empty() ? "" : root / c.bundle);
}

// Sits beside bin under the same prefix: from p/bin/app the search goes up to p, then down into
// share.
const char* SHARED = "p/share/velmora-audio-converter/ui/index.html";

// The cases fix the order of the search and what counts as absent. With both pages present the
// installed one wins; without it, the same p/bin/app falls back to p/ui/dist. A dangling link, a
// folder in the page's place and a plain file where the ui folder should be all end as a missing
// page, not as another error.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindPage,
    ::testing::Values(
        PageCase{"installed", {SHARED}, {}, {}, "p/bin/app", SHARED, "p/share/velmora-audio-converter"},
        PageCase{"installed_before_source_tree",
                 {SHARED, "p/ui/dist/index.html"},
                 {},
                 {},
                 "p/bin/app",
                 SHARED,
                 "p/share/velmora-audio-converter"},
        PageCase{"bin_without_installed_page",
                 {"p/ui/dist/index.html"},
                 {},
                 {},
                 "p/bin/app",
                 "p/ui/dist/index.html",
                 ""},
        PageCase{"build_tree", {"b/ui/dist/index.html"}, {}, {}, "b/app/app", "b/ui/dist/index.html", ""},
        // Not under bin: a share folder beside it does not make an installation.
        PageCase{"share_but_not_bin",
                 {"b/share/velmora-audio-converter/ui/index.html"},
                 {},
                 {},
                 "b/app/app",
                 "",
                 ""},
        // The build tree's ui entry links to the source tree's ui.
        PageCase{"linked_ui",
                 {"src/ui/dist/index.html"},
                 {{"b/ui", "../src/ui"}},
                 {},
                 "b/app/app",
                 "b/ui/dist/index.html",
                 ""},
        PageCase{"linked_page",
                 {"elsewhere.html"},
                 {{"b/ui/dist/index.html", "../../../elsewhere.html"}},
                 {},
                 "b/app/app",
                 "b/ui/dist/index.html",
                 ""},
        PageCase{"dangling_link", {}, {{"b/ui/dist/index.html", "gone.html"}}, {}, "b/app/app", "", ""},
        PageCase{"folder_named_like_page", {}, {}, {"b/ui/dist/index.html"}, "b/app/app", "", ""},
        PageCase{"ui_is_a_file", {"b/ui"}, {}, {}, "b/app/app", "", ""},
        PageCase{"nothing", {}, {}, {}, "b/app/app", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A location that cannot be tested for another reason than absence ends start-up with that error.
TEST(FindPageError, OtherErrorsThanAbsenceAreRaised) {
    TempDir root;
    fs::create_directories(root / "b/ui/dist");
    // The link names itself, so following it fails with ELOOP. Unlike the dangling link in the
    // table, which counts as absence, this must surface as an OsError.
    fs::create_symlink("index.html", root / "b/ui/dist/index.html");  // a loop
    try {
        find_page(root / "b/app/app");
        FAIL() << "no error";
    } catch (const OsError& e) {
        EXPECT_EQ(e.code(), ELOOP);
        // The whole text is compared, with Linux's number and wording for ELOOP, and the path must
        // be the one that failed, not the program's.
        EXPECT_EQ(std::string(e.what()),
                  "[Errno 40] Too many levels of symbolic links: '" + root / "b/ui/dist/index.html" + "'");
    }
}

// ---- the dialog's filters ----

TEST(FileFilter, WrittenFormToPatterns) {
    struct Case {
        std::string_view text;
        FileFilter expected;
    };
    // Letters become a bracket pair matching either case and digits stay as they are, so m4a gives
    // "*.[mM]4[aA]". Spaces around the label and the patterns are dropped, and a missing or empty
    // list means every file. The patterns are compared as a vector, so their order counts.
    const std::vector<Case> cases = {
        {FILE_TYPES[0],
         {"Audio files",
          {"*.[wW][aA][vV]", "*.[wW][aA][vV][eE]", "*.[aA][iI][fF]", "*.[aA][iI][fF][fF]",
           "*.[aA][iI][fF][cC]", "*.[fF][lL][aA][cC]", "*.[oO][gG][gG]", "*.[oO][gG][aA]",
           "*.[oO][pP][uU][sS]", "*.[mM]4[aA]", "*.[aA][aA][cC]", "*.[mM][pP]3", "*.[wW][mM][aA]",
           "*.[cC][aA][fF]"}}},
        // Every file, names without a dot too.
        {FILE_TYPES[1], {"All files", {"*"}}},
        {"Text ( *.txt ; *.md )", {"Text", {"*.[tT][xX][tT]", "*.[mM][dD]"}}},
        {"Anything", {"Anything", {"*"}}},
        {"Empty ()", {"Empty", {"*"}}},
    };
    for (const Case& c : cases) {
        FileFilter got = parse_file_filter(c.text);
        EXPECT_EQ(got.label, c.expected.label) << c.text;
        EXPECT_EQ(got.patterns, c.expected.patterns) << c.text;
    }
}

// ---- dropped URIs ----

TEST(DroppedFiles, LocalFilesWithTheirBytes) {
    // Covers percent-decoding and the choice of what is local: an empty host or localhost is kept,
    // while another host, another scheme or text that is no URI is left out without an error.
    std::vector<std::string> uris = {
        "file:///music/Band%20-%20Song%20mix2.wav",
        "file:///music/caf%E9.wav",  // Latin-1 bytes, not UTF-8
        "file:///music/%D0%9F%D0%B5%D1%81%D0%BD%D1%8F.flac",
        "file:///music/Album/",  // a folder
        "file://localhost/music/local.wav",
        "file://elsewhere.example/music/remote.wav",
        "https://example.com/x.wav",
        "not a uri",
    };
    // Five of the eight remain, in the order given. %E9 comes out as the single byte 0xE9 with no
    // conversion to UTF-8, and the folder loses its trailing slash. The \xe9 escape ends at the
    // dot; a hex digit there would be read as part of it.
    EXPECT_EQ(dropped_files(uris), (std::vector<std::string>{
                                       "/music/Band - Song mix2.wav",
                                       "/music/caf\xe9.wav",
                                       "/music/Песня.flac",
                                       "/music/Album",
                                       "/music/local.wav",
                                   }));
}

// ---- GTK's theme follows the page ----

TEST(GtkTheme, DarkColoursAskForTheDarkVariant) {
    // Pure blue is dark and pure green is not, though both average 85 over their three channels,
    // so a plain average cannot pass: the channels need different weights. Text that is no colour,
    // or empty, counts as not dark.
    for (auto [colour, dark] : std::vector<std::pair<std::string, bool>>{{"#050505", true},
                                                                         {"#000", true},
                                                                         {"rgb(40, 44, 52)", true},
                                                                         {"#0000ff", true},
                                                                         {"#ffffff", false},
                                                                         {"#f6f5f4", false},
                                                                         {"#00ff00", false},
                                                                         {"not a colour", false},
                                                                         {"", false}}) {
        EXPECT_EQ(is_dark_colour(colour), dark) << colour;
    }
}

// ---- WebKit's environment ----

TEST(WebKitEnv, UserSettingsWinAndSandboxCanBeRefused) {
    EnvVar dmabuf("WEBKIT_DISABLE_DMABUF_RENDERER", "0");
    EnvVar no_sandbox("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1");
    // Called directly, after the variables are set: test_settings() keeps its first result in a
    // static and could answer from an earlier environment.
    WebKitEnvironment env = prepare_webkit_environment();
    // The user's "0" has to survive as it is, not merely leave the variable set.
    EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "0");
    EXPECT_FALSE(env.sandbox);
}

TEST(WebKitEnv, SoftwareRenderingWithoutGpu) {
    // Both variables must start absent, or a value inherited from the caller would fail the check
    // on a machine with a GPU.
    EnvVar dmabuf("WEBKIT_DISABLE_DMABUF_RENDERER", std::nullopt);
    EnvVar gl("LIBGL_ALWAYS_SOFTWARE", std::nullopt);
    prepare_webkit_environment();
    // The test looks for the device folder itself, so it holds on machines with and without a GPU:
    // both variables are expected exactly when the folder is absent. Only their presence is
    // checked, not their values.
    bool gpu = ::access("/dev/dri", F_OK) == 0;
    EXPECT_EQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") != nullptr, !gpu);
    EXPECT_EQ(std::getenv("LIBGL_ALWAYS_SOFTWARE") != nullptr, !gpu);
}

}  // namespace
}  // namespace velmora::testing
