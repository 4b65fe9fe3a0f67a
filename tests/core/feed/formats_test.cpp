// SPDX-License-Identifier: MIT
// The feeds' lines for every level, a tag that cannot see, names that would
// break each consumer, and a directory of 100,000 markers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "feed/escape.h"
#include "feed/formats.h"

using namespace zemlok;
using namespace zemlok::feed;

namespace {

// Builds a summary as a reader with full sight would hand it over. A count of 0 means "as many as
// there are names"; any other count stands for a directory with more markers than are listed, as
// with ten names and 100000.
Summary seen(StatusColor level, std::vector<std::string> names, std::size_t count = 0) {
    Summary s;
    s.level = level;
    // The size is read before the next line moves the names away; after the move it could no
    // longer be relied on.
    s.markers.count = count ? count : names.size();
    s.markers.first = std::move(names);
    s.dir = "~/status";
    return s;
}

// A summary that has lost sight keeps the level and markers of its last good read, so the formats
// can still say what was there. A last read of none has no marker behind it; any other level gets
// the single name a.Red, whatever its colour.
Summary blind(StatusColor lastRead) {
    Summary s =
        seen(lastRead, lastRead == color::None ? std::vector<std::string>{} : std::vector<std::string>{"a.Red"});
    // The number comes back as "since" in the JSON line. The clock time in words stands only in
    // blindLine, so the expected strings don't depend on the time zone of the machine.
    s.sight = {Blind::Unreadable, "Permission denied", 1766000000};
    s.blindLine = "Cannot read ~/status: permission denied (since 14:02)";
    return s;
}

// A null pointer in a format's column means that format is not compared for the row. The plugin
// line and its status are compared in each row and must be filled in.
struct Row {
    const char* what;
    Summary summary;
    const char* text;
    const char* json;
    const char* waybar;
    const char* i3blocks;
    const char* plugin;
    int status;
};

}  // namespace

// The plugin's status climbs with the level: 0 for none and green, 1 for warning, 2 for alert and
// failure. Blind gives 3 whatever was read last.
TEST(FeedFormats, EachLevelAndBlindInEveryFormat) {
    // The raw strings need the delimiter j because a reason ends in a bracket and a quote, which
    // would close a plain raw string early. Inside them \n is two characters, the escape the
    // consumer decodes; the real newline that ends each line follows as an ordinary literal.
    const Row rows[] = {
        {"none", seen(color::None, {}), "none: no markers in ~/status\n",
         R"j({"level":"none","count":0,"markers":[],"dir":"~/status","reason":null,"since":null,"last_level":null})j"
         "\n",
         R"j({"text":"none","alt":"none","tooltip":"No markers in ~/status","class":"none"})j"
         "\n",
         R"j({"full_text":"none: no markers in ~/status","short_text":"none","color":"#C0C0C0"})j"
         "\n",
         "ZEMLOK OK - no markers in ~/status\n", 0},
        {"green", seen(color::Green, {"b.Grn"}), "green: 1 marker in ~/status: b.Grn\n",
         R"j({"level":"green","count":1,"markers":["b.Grn"],"dir":"~/status","reason":null,"since":null,"last_level":null})j"
         "\n",
         R"j({"text":"green 1","alt":"green","tooltip":"1 marker in ~/status:\nb.Grn","class":"green"})j"
         "\n",
         R"j({"full_text":"green: 1 marker in ~/status: b.Grn","short_text":"green 1","color":"#008000"})j"
         "\n",
         "ZEMLOK GREEN - 1 marker in ~/status: b.Grn\n", 0},
        {"warning", seen(color::Warning, {"w.Yel"}), "warning: 1 marker in ~/status: w.Yel\n", nullptr, nullptr,
         R"j({"full_text":"warning: 1 marker in ~/status: w.Yel","short_text":"warning 1","color":"#FFFF00"})j"
         "\n",
         "ZEMLOK WARNING - 1 marker in ~/status: w.Yel\n", 1},
        {"alert", seen(color::Alert, {"a.Red", "b.Red"}), "alert: 2 markers in ~/status: a.Red, b.Red\n", nullptr,
         R"j({"text":"alert 2","alt":"alert","tooltip":"2 markers in ~/status:\na.Red\nb.Red","class":"alert"})j"
         "\n",
         R"j({"full_text":"alert: 2 markers in ~/status: a.Red, b.Red","short_text":"alert 2","color":"#FF0000"})j"
         "\n",
         "ZEMLOK ALERT - 2 markers in ~/status: a.Red, b.Red\n", 2},
        {"failure", seen(color::Failure, {"f.Flr"}), "failure: 1 marker in ~/status: f.Flr\n", nullptr, nullptr,
         R"j({"full_text":"failure: 1 marker in ~/status: f.Flr","short_text":"failure 1","color":"#FF00FF"})j"
         "\n",
         "ZEMLOK FAILURE - 1 marker in ~/status: f.Flr\n", 2},
        {"blind, last read an alert", blind(color::Alert),
         "cannot see: Cannot read ~/status: permission denied (since 14:02); as last read, 1 marker in ~/status: "
         "a.Red\n",
         R"j({"level":"unseen","count":1,"markers":["a.Red"],"dir":"~/status","reason":"Cannot read ~/status: permission denied (since 14:02)","since":1766000000,"last_level":"alert"})j"
         "\n",
         R"j({"text":"cannot see","alt":"unseen","tooltip":"Cannot read ~/status: permission denied (since 14:02)\nAs last read: 1 marker in ~/status:\na.Red","class":"unseen"})j"
         "\n",
         R"j({"full_text":"cannot see: Cannot read ~/status: permission denied (since 14:02)","short_text":"cannot see","urgent":true})j"
         "\n",
         "ZEMLOK UNKNOWN - Cannot read ~/status: permission denied (since 14:02)\n", 3},
        // Blind with nothing behind it is no calm "OK".
        {"blind, last read none", blind(color::None), nullptr, nullptr, nullptr, nullptr,
         "ZEMLOK UNKNOWN - Cannot read ~/status: permission denied (since 14:02)\n", 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Only a filled column is compared: building or comparing a string from a null pointer is
        // undefined.
        if (r.text) {
            EXPECT_EQ(textLine(r.summary), r.text);
        }
        if (r.json) {
            EXPECT_EQ(jsonLine(r.summary), r.json);
        }
        if (r.waybar) {
            EXPECT_EQ(waybarLine(r.summary), r.waybar);
        }
        if (r.i3blocks) {
            EXPECT_EQ(i3blocksLine(r.summary), r.i3blocks);
        }
        const PluginAnswer answer = pluginAnswer(r.summary);
        EXPECT_EQ(answer.line, r.plugin);
        EXPECT_EQ(answer.status, r.status);
    }
}

TEST(FeedFormats, NamesThatWouldBreakTheirConsumer) {
    struct Case {
        std::string name;
        std::string printable;  // as every format shows it
    };
    // A backslash is doubled, so a name that really holds the characters \x0A can't be taken for
    // an escaped newline. Control characters and bytes that are not well-formed UTF-8 are written
    // byte by byte as \xNN; the C1 control U+009B, valid as c2 9b, becomes \xC2\x9B. Valid
    // printable text such as é passes untouched, and so do markup characters and "|", which only
    // some consumers mind.
    const Case cases[] = {
        {"q\"uote\\.Red", "q\"uote\\\\.Red"},
        {"line\nbreak\r.Red", "line\\x0Abreak\\x0D.Red"},
        {"esc\x1b[31m.Red", "esc\\x1B[31m.Red"},
        {"c1\xc2\x9b.Red", "c1\\xC2\\x9B.Red"},
        {"bad\xff\xc3.Red", "bad\\xFF\\xC3.Red"},
        {"overlong\xc0\xaf.Red", "overlong\\xC0\\xAF.Red"},
        {"surrogate\xed\xa0\x80.Red", "surrogate\\xED\\xA0\\x80.Red"},
        {"caf\xc3\xa9 \xe2\x9c\x93.Red", "caf\xc3\xa9 \xe2\x9c\x93.Red"},
        {"<b>&amp;'x'.Red", "<b>&amp;'x'.Red"},
        {"pipe|perf=1.Red", "pipe|perf=1.Red"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printable);
        EXPECT_EQ(printable(c.name), c.printable);
        const Summary s = seen(color::Alert, {c.name});
        for (const std::string& line :
             {textLine(s), jsonLine(s), waybarLine(s), i3blocksLine(s), pluginAnswer(s).line}) {
            // The first newline is also the last character, so a name can't split its line in two
            // for a consumer that reads line by line.
            EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
            EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        }
    }
    const Summary s = seen(color::Alert, {"q\"<b>&'x|.Red"});
    // In JSON only the quote needs a backslash here; the markup characters and the "|" stay as
    // they are.
    EXPECT_NE(jsonLine(s).find(R"j("markers":["q\"<b>&'x|.Red"])j"), std::string::npos) << jsonLine(s);
    // Waybar reads text and tooltip as Pango markup: a name is never markup.
    EXPECT_NE(waybarLine(s).find(R"j(\nq&quot;&lt;b&gt;&amp;&apos;x|.Red")j"), std::string::npos) << waybarLine(s);
    // "|" would start a plugin's performance data.
    EXPECT_EQ(pluginAnswer(s).line, "ZEMLOK ALERT - 1 marker in ~/status: q\"<b>&'x\\x7C.Red\n");
    EXPECT_EQ(jsonString(std::string("\x01\x1f", 2)), R"j("\u0001\u001f")j");
}

TEST(FeedFormats, ManyMarkersListOnlyTheFirstTen) {
    std::vector<std::string> first;
    for (int i = 0; i < 10; ++i) first.push_back("m" + std::to_string(i) + ".Yel");
    // Ten names stand for 100000 markers, so the lines must list the ten and count the rest:
    // 100000 - 10 = 99990 more.
    const Summary s = seen(color::Warning, first, 100000);
    const std::string listed = "m0.Yel, m1.Yel, m2.Yel, m3.Yel, m4.Yel, m5.Yel, m6.Yel, m7.Yel, m8.Yel, m9.Yel";
    EXPECT_EQ(textLine(s), "warning: 100000 markers in ~/status: " + listed + " and 99990 more\n");
    EXPECT_NE(jsonLine(s).find(R"j("count":100000,"markers":["m0.Yel",)j"), std::string::npos);
    EXPECT_NE(jsonLine(s).find(R"j("m9.Yel"],)j"), std::string::npos);
    EXPECT_NE(waybarLine(s).find(R"j(\nm9.Yel\nand 99990 more")j"), std::string::npos) << waybarLine(s);
    // The short text carries the full count, not the number of names listed.
    EXPECT_NE(i3blocksLine(s).find(R"j("short_text":"warning 100000")j"), std::string::npos);
    // More names handed in than a tag lists: still ten.
    first.push_back("m10.Yel");
    // With eleven names and a count of 11, the eleventh, m10.Yel, must not appear.
    EXPECT_EQ(jsonLine(seen(color::Warning, first, 11)).find("m10.Yel"), std::string::npos);
}

// The words match in exact case only. An unknown or empty word gives no format, so the caller has
// to deal with that case instead of getting a default.
TEST(FeedFormats, FormatWords) {
    EXPECT_EQ(formatNamed("text"), Format::Text);
    EXPECT_EQ(formatNamed("json"), Format::Json);
    EXPECT_EQ(formatNamed("waybar"), Format::Waybar);
    EXPECT_EQ(formatNamed("i3blocks"), Format::I3blocks);
    EXPECT_EQ(formatNamed("JSON"), std::nullopt);
    EXPECT_EQ(formatNamed(""), std::nullopt);
}
