/*
 * Checks how a file name is parsed into artist, title, revision tags and extension, and how an
 * output name is built from those parts and the file's metadata. The NamingCases tests walk the
 * tables of a shared JSON document, which is parsed once and kept for the whole run, and label()
 * ties a failure to its row. The later tests keep their inputs in the code, since they turn on
 * single characters and edge cases: white space, letter case, unsafe characters, brackets,
 * extensions, and names that are empty or not valid UTF-8.
 */
#include "naming/rules.h"

#include <gtest/gtest.h>

#include "support/test_data.h"
#include "tags_of.h"
#include "text/json.h"
#include "text/text.h"

namespace velmora::naming {

// GoogleTest finds this by argument-dependent lookup, so it has to stand outside the unnamed
// namespace below; inside it, failures would print raw bytes.
void PrintTo(const ParsedName& p, std::ostream* os) {
    *os << "{ext \"" << p.ext << "\", artist \"" << p.artist << "\", title \"" << p.title << "\", tags [";
    for (const auto& t : p.tags) *os << t << ";";
    *os << "]}";
}

namespace {

const json::Value& cases() {
    // Parsed on first use and never destroyed before the tests end, so the references handed out
    // by rows() stay valid.
    static const json::Value doc = json::parse(testing::read_file(testing::data_path("naming_cases.json")));
    return doc;
}

// The rows of one table of the shared cases. A table that is missing or empty fails the test: a loop over
// nothing would pass while proving nothing.
const json::Value& rows(const char* table) {
    // Static because it is returned by reference.
    static const json::Value none = json::Value::array();
    const json::Value& found = cases().contains(table) ? cases()[table] : none;
    // GoogleTest's ASSERT macros need a function that returns void, so this records the failure
    // and goes on; a table that is no array is then replaced by the empty one, and the caller's
    // loop ends at once.
    EXPECT_TRUE(found.is_array() && !found.empty()) << "no cases in the table " << table;
    return found.is_array() ? found : none;
}

std::string label(const json::Value& row) {
    std::string s = row.at("name").get<std::string>();
    if (row.contains("note")) s += "  [" + row["note"].get<std::string>() + "]";
    return s;
}

using velmora::testing::tags_of;

TEST(NamingCases, ParseTable) {
    const auto& parse_rows = rows("parse");
    // A floor on the count catches rows lost from the table, which the loop itself would not
    // notice.
    ASSERT_GE(parse_rows.size(), 37u);
    for (const auto& row : parse_rows) {
        ParsedName want{row["ext"], row["artist"], row["title"], row["tags"].get<std::vector<std::string>>()};
        EXPECT_EQ(parse(row["name"].get<std::string>()), want) << label(row);
    }
}

// Names that hold no revision must leave the tag list empty, and here the artist too, so
// everything parsed lands in the title.
TEST(NamingCases, NoRevisionIsRecognised) {
    for (const auto& row : rows("noRevision")) {
        ParsedName p = parse(row["name"].get<std::string>());
        EXPECT_EQ(p.title, row["title"].get<std::string>()) << label(row);
        EXPECT_EQ(p.artist, "") << label(row);
        EXPECT_TRUE(p.tags.empty()) << label(row);
    }
}

TEST(NamingCases, OutputNamesWithoutTags) {
    for (const auto& row : rows("output")) {
        EXPECT_EQ(format_name(resolve(row["name"].get<std::string>())), row["output"].get<std::string>())
            << label(row);
    }
}

TEST(NamingCases, OutputNamesWithTags) {
    for (const auto& row : rows("tags")) {
        NameParts parts = resolve(row["name"].get<std::string>(), tags_of(row["tags"]));
        EXPECT_EQ(format_name(parts), row["output"].get<std::string>()) << label(row);
        // The flags are compared as well as the name, because the name alone does not tell a
        // missing artist from one that was left out.
        EXPECT_EQ(parts.artist_missing, row["artistMissing"].get<bool>()) << label(row);
        EXPECT_EQ(parts.title_missing, row["titleMissing"].get<bool>()) << label(row);
    }
}

// Names too long for their folder lose the artist's end first, then the title's, never the revision block.
TEST(NamingCases, FitToTheFolder) {
    // This local hides the rows() function, so the check against an empty table is repeated here.
    const auto& rows = cases().at("fit");
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
        const json::Value& p = row["parts"];
        NameParts parts;
        parts.artist = p["artist"].get<std::string>();
        parts.title = p["title"].get<std::string>();
        parts.artist_missing = p["artistMissing"].get<bool>();
        parts.tags = p["tags"].get<std::vector<std::string>>();
        const std::string fitted = fit_name(parts, row["maxBytes"].get<size_t>());
        EXPECT_EQ(fitted, row["fitted"].get<std::string>()) << row["note"].get<std::string>();
    }
}

// Every one of the 29 white-space characters separates artist from title around a hyphen; characters that
// merely look like space do not.
TEST(Classes, WhiteSpaceSetSplitsArtistFromTitle) {
    const std::u32string ws =
        U"\t\n\v\f\r\x1c\x1d\x1e\x1f \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005"
        U"\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000";
    // A hex escape takes in every hex digit that follows it, so the count catches one that has
    // swallowed its neighbour.
    ASSERT_EQ(ws.size(), 29u);
    for (char32_t c : ws) {
        std::string sp = text::encode(std::u32string(1, c));
        ParsedName p = parse("Artist" + sp + "-" + sp + "Title.wav");
        EXPECT_EQ(p.artist, "Artist") << "U+" << std::hex << static_cast<unsigned>(c);
        EXPECT_EQ(p.title, "Title") << "U+" << std::hex << static_cast<unsigned>(c);
    }
    // With no split at the hyphen, the artist stays empty.
    for (std::string sp : {"\u200b", "\u2060", "\ufeff", "\u180e"}) {
        EXPECT_EQ(parse("Artist" + sp + "-" + sp + "Title.wav").artist, "") << sp;
    }
}

// Words in Cyrillic give the same Latin tags, and the tags do not follow the order of the name:
// МИКС2 МАСТЕР3 ДЕМО1 gives demo1, mix2, master3.
TEST(Classes, CaseRuleIsSimpleLowerCasingPlusDotlessIAndLongS) {
    struct Case {
        const char* name;
        std::vector<std::string> tags;
    } cases[] = {
        {"Song MİX2.wav", {"mix2"}},        // capital dotted I maps to i
        {"Song mıx2.wav", {"mix2"}},        // dotless i
        {"Song maſter1.wav", {"master1"}},  // long s
        {"Song МИКС2 МАСТЕР3 ДЕМО1.wav", {"demo1", "mix2", "master3"}},
        {"Song MsTr4.wav", {"master4"}},
        {"Song mix２.wav", {}},  // full-width digit is not a revision digit
        {"Song mıx٣.wav", {}},
        {"Song mıxv2.wav", {"mix2"}},
        {"Song mix-v2.wav", {"mix2"}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.name).tags, c.tags) << c.name;
}

// Each unsafe character becomes its own hyphen, so a//b gives a--b, and a tab or newline inside
// the text counts as unsafe, not as space. Runs of spaces shrink to one, and separators at the
// ends go, which can leave nothing. The literal with \x1f is split before the d, which would
// otherwise be read as part of the escape.
TEST(Clean, ReplacesUnsafeCharactersOneByOneAndTrims) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a//b", "a--b"},
        {"a\\b:c*d?e\"f<g>h|i", "a-b-c-d-e-f-g-h-i"},
        {"a\tb\nc\x1f"
         "d",
         "a-b-c-d"},
        {"  a \u00a0 \u3000 b  ", "a b"},
        {"_-–—, a ,—–-_", "a"},
        {"--", ""},
        {"a.(b)[c]", "a.(b)[c]"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(clean(c.in), c.out) << c.in;
}

TEST(GlueBrackets, OnlyBetweenClosingAndOpening) {
    EXPECT_EQ(glue_brackets("(a) (b) [c]"), "(a)(b)[c]");
    EXPECT_EQ(glue_brackets("(a)\u00a0\u2003[b]"), "(a)[b]");
    EXPECT_EQ(glue_brackets("a (b) c (d)"), "a (b) c (d)");
    // Only the gap between a closing and an opening bracket goes; the one between two closing
    // brackets stays.
    EXPECT_EQ(glue_brackets("(a) ) (b"), "(a) )(b");
}

TEST(SplitExt, ExtensionRules) {
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(split_ext(".FLAC"), P("", "flac"));
    // Six characters after the dot are too many for an extension, here as in a.abcdef, so the dot
    // stays in the name.
    EXPECT_EQ(split_ext(".hidden"), P(".hidden", ""));
    EXPECT_EQ(split_ext("a.b c"), P("a", "b c"));
    EXPECT_EQ(split_ext("a.abcdef"), P("a.abcdef", ""));
    EXPECT_EQ(split_ext("Song.WAV"), P("Song", "wav"));
    EXPECT_EQ(split_ext("Song.MİX"), P("Song", "mi\u0307x"));  // whole-text lower-casing
    EXPECT_EQ(split_ext(""), P("", ""));
}

TEST(FormatName, BlockFollowsBracketDirectly) {
    NameParts p{"wav", "A", "T [x]", false, false, {"mix1"}};
    EXPECT_EQ(format_name(p), "A\u2014T [x](mix1)");
    // The flag decides, not the text: the artist is still "A", yet it is left out together with
    // the dash.
    p.artist_missing = true;
    p.tags.clear();
    EXPECT_EQ(format_name(p), "T [x]");
}

// Keys match in any letter case and are tried in the order asked for: both spellings of artist
// hold only white space, so album_artist gives B.
TEST(Tag, FirstNonBlankKeyDecides) {
    Tags tags = {{"Artist", "  "}, {"ALBUM_ARTIST", "B"}, {"artist", "\t"}};
    EXPECT_EQ(_tag(tags, {"artist", "album_artist"}), "B");
    EXPECT_EQ(_tag(tags, {"title"}), "");
    EXPECT_EQ(_tag({}, {"artist"}), "");
}

TEST(Robustness, EmptyAndOddInputsGiveAName) {
    // The two zero bytes need their explicit length, or the string would end before the first.
    for (std::string name :
         {std::string(), std::string("."), std::string(".."), std::string("\xff\xfe"), std::string("\0\0", 2),
          std::string("/"), std::string(" - "), std::string("—")}) {
        std::string out = format_name(resolve(name));
        EXPECT_FALSE(out.empty());
        EXPECT_EQ(out.find('/'), std::string::npos);
    }
    // Bytes that are not valid UTF-8 pass through unchanged; only the extension is taken off.
    EXPECT_EQ(format_name(resolve("\xff\xfe.wav")), "\xff\xfe");
}

}  // namespace
}  // namespace velmora::naming
