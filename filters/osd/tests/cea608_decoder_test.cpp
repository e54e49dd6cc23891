#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "caption_test_util.h"

using namespace ostrel;
using namespace ostrel_test;

namespace {

constexpr std::pair<uint8_t, uint8_t> kRcl{0x14, 0x20}, kEoc{0x14, 0x2F}, kEdm{0x14, 0x2C}, kEnm{0x14, 0x2E},
    kCr{0x14, 0x2D}, kRu2{0x14, 0x25}, kRu3{0x14, 0x26}, kRu4{0x14, 0x27}, kRdc{0x14, 0x29}, kBs{0x14, 0x21},
    kDer{0x14, 0x24}, kTab1{0x17, 0x21};
// Preamble of row 15 (grid row 14), column 0, white.
constexpr std::pair<uint8_t, uint8_t> kRow15{0x14, 0x70};

struct Field1Fixture : ::testing::Test {
    RecordingOutput out;
    CaptionDecoder d{&out};
};

// Parity, channel and the CEA-608 repeat rule for control pairs, one row each.
TEST_F(Field1Fixture, RepeatedControlsParityAndChannel) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint8_t, uint8_t>> raw;  // bytes as sent, parity included
        CaptionOwner owner;
        int mode;
        int column;  // cursor column afterwards
    } cases[] = {
        {"RCL twice starts pop-on once", {{0x94, 0x20}, {0x94, 0x20}}, CaptionOwner::Field1, kLine21PopOn, 0},
        {"0x94 0x20 is RCL", {{0x94, 0x20}}, CaptionOwner::Field1, kLine21PopOn, 0},
        {"channel 2 RCL ignored", {{0x1C, 0x20}}, CaptionOwner::None, kLine21None, 0},
        {"RCL with bad parity in b1 dropped", {{0x14, 0x20}}, CaptionOwner::None, kLine21None, 0},
        {"RCL with bad parity in b2 ignored", {{0x94, 0xA0}}, CaptionOwner::None, kLine21None, 0},
        {"tab twice moves once", {{0x94, 0x20}, {0x97, 0xA1}, {0x97, 0xA1}}, CaptionOwner::Field1, kLine21PopOn, 1},
        {"tab thrice moves twice",
         {{0x94, 0x20}, {0x97, 0xA1}, {0x97, 0xA1}, {0x97, 0xA1}},
         CaptionOwner::Field1,
         kLine21PopOn,
         2},
        {"tab, null, tab moves twice",
         {{0x94, 0x20}, {0x97, 0xA1}, {0x80, 0x80}, {0x97, 0xA1}},
         CaptionOwner::Field1,
         kLine21PopOn,
         1},
        {"tab, text, tab moves twice",
         {{0x94, 0x20}, {0x97, 0xA1}, {0xC1, 0x80}, {0x97, 0xA1}},
         CaptionOwner::Field1,
         kLine21PopOn,
         2 + 1},
        {"a bad-parity pair forgets the previous pair",
         {{0x94, 0x20}, {0x97, 0xA1}, {0x00, 0x00}, {0x97, 0xA1}},
         CaptionOwner::Field1,
         kLine21PopOn,
         2},
        {"tab 3 from column 50 stops at 51",
         {{0x94, 0x20}, {0x97, 0x23}, {0x97, 0x23}},
         CaptionOwner::Field1,
         kLine21PopOn,
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptionDecoder dec(&out);
        for (auto pr : c.raw)
            dec.Field1Pair(pr.first, pr.second);
        EXPECT_EQ(dec.owner(), c.owner);
        EXPECT_EQ(dec.line21Mode(), c.mode);
        EXPECT_EQ(dec.grid().cursorColumn(), c.column);
    }
}

TEST_F(Field1Fixture, TabsAndPreamblesAreBoundedToTheRow) {
    Field1(d, {kRcl, {0x14, 0x7E}});  // row 15, indent 28
    EXPECT_EQ(d.grid().cursorColumn(), 28);
    for (int i = 0; i < 4; ++i)
        Field1(d, {{0x17, 0x23}, kEnm});  // tab 3, separated so the repeat rule lets each through
    EXPECT_EQ(d.grid().cursorColumn(), 40);
    for (int i = 0; i < 6; ++i)
        Field1(d, {{0x17, 0x23}, kEnm});
    EXPECT_EQ(d.grid().cursorColumn(), 51);
    Field1Text(d, "XYZ");
    EXPECT_EQ(d.grid().Cell(1, 14, 51).ch, 'Z');
    EXPECT_EQ(d.grid().cursorColumn(), 51);
}

TEST_F(Field1Fixture, PreambleRowsColoursAndIndents) {
    // Every preamble b1 of channel 1 and both halves of b2: the row table, colour and indent.
    const int rows[16] = {11, 0, 1, 2, 3, 4, 12, 13, 14, 15, 5, 6, 7, 8, 9, 10};
    const uint32_t colours[7] = {63, 12, 3, 15, 48, 60, 51};
    Field1(d, {kRcl});
    for (int b1 = 0x10; b1 <= 0x17; ++b1)
        for (int b2 = 0x40; b2 <= 0x7F; ++b2) {
            SCOPED_TRACE(testing::Message() << std::hex << b1 << " " << b2);
            d.grid().SetCursor(7, 33);
            d.grid().penAttr = 12 | kAttrItalic;
            Field1(d, {{uint8_t(b1), uint8_t(b2)}, kEnm});
            const int row = rows[((b1 & 7) << 1) | ((b2 >> 5) & 1)];
            const int a = (b2 >> 1) & 0x0F;
            EXPECT_EQ(d.grid().cursorRow(), row == 0 ? 7 : row - 1);
            EXPECT_EQ(d.grid().cursorColumn(), row == 0 ? 33 : (a >= 8 ? 4 * (a - 8) : 0));
            EXPECT_EQ(d.grid().penAttr & kAttrColourMask, a < 7 ? colours[a] : 12u);
            EXPECT_EQ((d.grid().penAttr & kAttrItalic) != 0, a == 7);
            EXPECT_EQ((d.grid().penAttr & kAttrUnderline) != 0, (b2 & 1) != 0);
        }
}

TEST_F(Field1Fixture, PreambleRowIndexOneSetsWhiteAndMovesNothing) {
    Field1(d, {kRcl});
    d.grid().SetCursor(5, 6);
    d.grid().penAttr = 48;
    Field1(d, {{0x10, 0x60}});
    EXPECT_EQ(d.grid().penAttr & kAttrColourMask, kColourWhite);
    EXPECT_EQ(d.grid().cursorRow(), 5);
    EXPECT_EQ(d.grid().cursorColumn(), 6);
}

TEST_F(Field1Fixture, PopOnLoadsHiddenAndShowsAtEndOfCaption) {
    Field1(d, {kRcl, kEnm, kRow15});
    Field1Text(d, "HELLO");
    EXPECT_EQ(WindowText(d.grid(), 1), (std::vector<std::string>{"14:HELLO"}));
    EXPECT_TRUE(WindowText(d.grid(), 0).empty());
    EXPECT_TRUE(d.grid().Window(0).visible);
    EXPECT_FALSE(d.grid().Window(1).visible);
    EXPECT_TRUE(out.draws.empty());  // loading draws nothing

    Field1(d, {kEoc});
    EXPECT_EQ(d.grid().currentWindow, 1);
    EXPECT_TRUE(d.grid().Window(1).visible);
    EXPECT_FALSE(d.grid().Window(0).visible);
    EXPECT_EQ(out.draws, (std::vector<DrawCall>{{0, kDrawErase}, {1, kDrawAllCells}}));

    // The next caption loads into window 0, which EOC then shows.
    Field1(d, {kEnm, kRow15});
    Field1Text(d, "AB");
    Field1(d, {kEoc});
    EXPECT_EQ(d.grid().currentWindow, 0);
    EXPECT_EQ(WindowText(d.grid(), 0), (std::vector<std::string>{"14:AB"}));
    Field1(d, {kEdm});
    EXPECT_TRUE(WindowText(d.grid(), 0).empty());
    EXPECT_EQ(out.draws.back(), (DrawCall{0, kDrawErase}));
}

TEST_F(Field1Fixture, RollUpKeepsItsRowsAtTheBaseRow) {
    struct Case {
        std::pair<uint8_t, uint8_t> code;
        int rows;
        std::vector<std::string> text;
    } cases[] = {
        {kRu2, 2, {"13:LINE4", "14:LINE5"}},
        {kRu3, 3, {"12:LINE3", "13:LINE4", "14:LINE5"}},
        {kRu4, 4, {"11:LINE2", "12:LINE3", "13:LINE4", "14:LINE5"}},
    };
    for (const Case& c : cases) {
        RecordingOutput o;
        CaptionDecoder dec(&o);
        Field1(dec, {c.code, kRow15});
        EXPECT_EQ(dec.owner(), CaptionOwner::Field1);
        EXPECT_EQ(dec.line21Mode(), kLine21RollUp);
        EXPECT_EQ(dec.rollUpRows(), c.rows);
        for (int i = 1; i <= 5; ++i) {
            if (i > 1)
                Field1(dec, {kCr});
            Field1Text(dec, "LINE" + std::to_string(i));
        }
        EXPECT_EQ(WindowText(dec.grid(), 0), c.text);
        EXPECT_EQ(dec.grid().cursorRow(), 14);
        EXPECT_EQ(o.draws.back(), (DrawCall{0, 0}));  // roll-up writes show at once
    }
}

TEST_F(Field1Fixture, RollUpPreambleMovesTheRegion) {
    Field1(d, {kRu2, kRow15});
    Field1Text(d, "ONE");
    Field1(d, {kCr});
    Field1Text(d, "TWO");
    Field1(d, {{0x15, 0x50}});  // row 5: grid row 4
    EXPECT_EQ(d.baseRow(), 4);
    EXPECT_EQ(WindowText(d.grid(), 0), (std::vector<std::string>{"3:ONE", "4:TWO"}));
    Field1(d, {kCr});
    Field1Text(d, "3");
    EXPECT_EQ(WindowText(d.grid(), 0), (std::vector<std::string>{"3:TWO", "4:3"}));
}

TEST_F(Field1Fixture, PaintOnWritesTheShownWindowAndBackspaces) {
    Field1(d, {kRcl, kRdc, kRow15});
    Field1Text(d, "ABC");
    EXPECT_EQ(WindowText(d.grid(), 0), (std::vector<std::string>{"14:ABC"}));
    EXPECT_EQ(out.draws.back(), (DrawCall{0, 0}));
    Field1(d, {kBs});
    EXPECT_EQ(RowText(d.grid(), 0, 14), "AB");
    EXPECT_EQ(d.grid().cursorColumn(), 2);
    EXPECT_EQ(d.grid().Cell(0, 14, 2).ch, 0x20u);
    Field1(d, {{0x14, 0x70}, kDer});  // delete-to-end-of-row acts on the hidden window
    EXPECT_EQ(RowText(d.grid(), 0, 14), "AB");
}

TEST_F(Field1Fixture, MidRowCodesWriteASpaceWithTheirAttributes) {
    Field1(d, {kRcl, kRdc, kRow15});
    const struct {
        uint8_t b2;
        uint32_t colour;
        bool italic, underline;
    } cases[] = {{0x20, 63, false, false}, {0x21, 63, false, true},  {0x22, 12, false, false}, {0x24, 3, false, false},
                 {0x26, 15, false, false}, {0x28, 48, false, false}, {0x2A, 60, false, false}, {0x2C, 51, false, false},
                 {0x2E, 51, true, false},  {0x2F, 51, true, true}};
    int column = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.b2);
        Field1(d, {{0x11, c.b2}});
        const CaptionCell& cell = d.grid().Cell(0, 14, column++);
        EXPECT_EQ(cell.ch, 0x20u);
        EXPECT_EQ(cell.attr & kAttrColourMask, c.colour);
        EXPECT_EQ((cell.attr & kAttrItalic) != 0, c.italic);
        EXPECT_EQ((cell.attr & kAttrUnderline) != 0, c.underline);
    }
}

// The edges of each code range of b1 0x10..0x1F: which control is taken.
TEST_F(Field1Fixture, ControlRangeEdges) {
    struct Case {
        uint8_t b1, b2;
        int column;     // cursor column after, from column 10 on row 5
        uint32_t cell;  // character written at column 10, 0 for none
    } cases[] = {
        {0x11, 0x1F, 10, 0},  {0x11, 0x20, 11, 0x20}, {0x11, 0x2F, 11, 0x20}, {0x11, 0x30, 11, 174},
        {0x11, 0x37, 11, 14}, {0x11, 0x39, 11, 0},    {0x11, 0x3F, 11, 251},  {0x12, 0x20, 10, 0},
        {0x17, 0x20, 10, 0},  {0x17, 0x21, 11, 0},    {0x17, 0x2F, 25, 0},    {0x17, 0x30, 10, 0},
        {0x16, 0x21, 10, 0},  {0x15, 0x2E, 10, 0},    {0x0F, 0x41, 10, 0},    {0x1F, 0x20, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.b1) << " " << int(c.b2));
        CaptionDecoder dec(&out);
        Field1(dec, {kRcl, kRdc});
        dec.grid().SetCursor(5, 10);
        Field1(dec, {{c.b1, c.b2}});
        EXPECT_EQ(dec.grid().cursorColumn(), c.column);
        EXPECT_EQ(dec.grid().Cell(0, 5, 10).ch, c.cell);
    }
}

TEST_F(Field1Fixture, CharacterTablesAndParityReplacement) {
    Field1(d, {kRcl, kRdc, kRow15});
    const std::pair<uint8_t, uint32_t> standard[] = {
        {0x20, 0x20}, {0x29, 0x29}, {0x2A, 225}, {0x2B, 0x2B}, {0x5B, 0x5B}, {0x5C, 233},
        {0x5D, 0x5D}, {0x5E, 237},  {0x5F, 243}, {0x60, 250},  {0x61, 0x61}, {0x7A, 0x7A},
        {0x7B, 231},  {0x7C, 247},  {0x7D, 209}, {0x7E, 241},  {0x7F, 14}};
    for (const auto& s : standard)
        EXPECT_EQ(Line21Standard(s.first), s.second) << std::hex << int(s.first);
    const uint32_t special[16] = {174, 176, 189, 191, 153, 162, 163, 14, 224, 0, 232, 226, 234, 238, 244, 251};
    for (int b = 0x30; b <= 0x3F; ++b)
        EXPECT_EQ(Line21Special(uint8_t(b)), special[b - 0x30]);

    d.Field1Pair(P('A'), 'B');  // 'B' 0x42 has even parity: becomes 0x5F, that is 243
    EXPECT_EQ(d.grid().Cell(0, 14, 0).ch, 'A');
    EXPECT_EQ(d.grid().Cell(0, 14, 1).ch, 243u);
    d.Field1Pair(P(0x11), 0x33);  // special with a bad b2: 0x39, the transparent space
    EXPECT_EQ(d.grid().Cell(0, 14, 2).ch, 0u);
    EXPECT_EQ(d.grid().cursorColumn(), 3);
}

TEST_F(Field1Fixture, CharactersAfterAChannel2ControlAreIgnored) {
    Field1(d, {kRcl, kRdc, kRow15});
    Field1Text(d, "AB");
    Field1(d, {{0x1C, 0x2D}});  // channel 2 CR
    Field1Text(d, "CD");
    Field1(d, {{0x14, 0x70}});
    Field1Text(d, "EF");
    EXPECT_EQ(RowText(d.grid(), 0, 14), "EF");
}

TEST_F(Field1Fixture, TimeoutClearsAfter120IdlePairs) {
    Field1(d, {kRcl, kRdc, kRow15});
    Field1Text(d, "AB");
    d.Field1Pair(0x00, 0x00);  // bad parity in b1: the counter starts at 120
    for (int i = 0; i < 119; ++i)
        d.Field1Pair(0x80, 0x80);
    EXPECT_EQ(RowText(d.grid(), 0, 14), "AB");
    out.draws.clear();
    d.Field1Pair(0x80, 0x80);
    EXPECT_EQ(RowText(d.grid(), 0, 14), "");
    EXPECT_EQ(out.draws, (std::vector<DrawCall>{{0, kDrawErase}}));

    // A real character stops the counter.
    d.Field1Pair(0x00, 0x00);
    Field1Text(d, "C");
    for (int i = 0; i < 200; ++i)
        d.Field1Pair(0x80, 0x80);
    EXPECT_EQ(RowText(d.grid(), 0, 14), "  C");  // the cursor stayed after "AB"
}

TEST_F(Field1Fixture, CharactersBeforeAnyModeAreNotWritten) {
    Field1Text(d, "AB");
    Field1(d, {kRdc});
    Field1Text(d, "AB");
    EXPECT_EQ(d.owner(), CaptionOwner::None);
    for (int w = 0; w < kCaptionWindows; ++w)
        EXPECT_TRUE(WindowText(d.grid(), w).empty());
}

// ffmpeg's cc_dec decoder as the independent reader of field-1 text: each caption of an SCC file
// made from the same pairs is, at its time, the text of our shown window.
std::string Cp1252ToUtf8(uint32_t c) {
    if (c == 14)
        return "\xE2\x99\xAA";
    std::string s;
    if (c < 0x80) {
        s += char(c);
    } else {
        s += char(0xC0 | (c >> 6));
        s += char(0x80 | (c & 0x3F));
    }
    return s;
}

std::string ShownText(const CaptionDecoder& dec) {
    std::string text;
    const int w = dec.grid().currentWindow;
    for (int r = 0; r < kCaptionRows; ++r) {
        std::string row;
        for (int c = 0; c < kCaptionColumns; ++c) {
            const uint32_t ch = dec.grid().Cell(w, r, c).ch;
            row += ch == 0 ? std::string(" ") : Cp1252ToUtf8(ch);
        }
        row.erase(0, row.find_first_not_of(' '));
        row.erase(row.find_last_not_of(' ') + 1);
        if (!row.empty())
            text += (text.empty() ? "" : "\n") + row;
    }
    return text;
}

TEST(Field1Oracle, FfmpegReadsTheSameText) {
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg is not installed";
    using Pairs = std::vector<std::pair<uint8_t, uint8_t>>;
    auto text = [](const std::string& s) {
        Pairs p;
        for (size_t i = 0; i < s.size(); i += 2)
            p.push_back({uint8_t(s[i]), i + 1 < s.size() ? uint8_t(s[i + 1]) : uint8_t(0)});
        return p;
    };
    auto cat = [](std::initializer_list<Pairs> parts) {
        Pairs all;
        for (const Pairs& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // Three pop-on captions: two rows, indents, the standard table's Latin letters, a special.
    const Pairs captions[] = {
        cat({{{0x14, 0x20}, {0x14, 0x20}, {0x14, 0x2E}, {0x14, 0x2E}, {0x14, 0x50}, {0x14, 0x50}},
             text("HELLO WORLD"),
             {{0x14, 0x70}, {0x14, 0x70}},
             text("second row"),
             {{0x14, 0x2F}, {0x14, 0x2F}}}),
        cat({{{0x14, 0x20}, {0x14, 0x20}, {0x14, 0x2E}, {0x14, 0x2E}, {0x14, 0x74}, {0x14, 0x74}},
             text("caf\x5C se\x7E"
                  "or "),
             {{0x11, 0x37}, {0x11, 0x37}},
             {{0x14, 0x2F}, {0x14, 0x2F}}}),
        cat({{{0x14, 0x20}, {0x14, 0x20}, {0x14, 0x2E}, {0x14, 0x2E}, {0x13, 0x50}, {0x13, 0x50}},
             text("TOP ROW"),
             {{0x14, 0x2F}, {0x14, 0x2F}}}),
    };
    const std::string dir = std::getenv("WP_MACHINE");  // removed with the process's machine folder
    const std::string scc = dir + "/field1_oracle.scc";
    {
        std::ofstream f(scc);
        f << "Scenarist_SCC V1.0\n\n";
        int second = 1;
        for (const Pairs& caption : captions) {
            char stamp[32];
            std::snprintf(stamp, sizeof(stamp), "00:00:%02d:00\t", second);
            f << stamp;
            for (size_t i = 0; i < caption.size(); ++i) {
                char word[8];
                std::snprintf(word, sizeof(word), "%s%02x%02x", i ? " " : "", P(caption[i].first),
                              caption[i].second ? P(caption[i].second) : 0x80);
                f << word;
            }
            f << "\n\n";
            second += 2;
        }
        f << "00:00:08:00\t942c 942c\n";
    }
    const std::string srt = dir + "/field1_oracle.srt";
    ASSERT_EQ(std::system(("ffmpeg -v error -y -i " + scc + " -f srt " + srt).c_str()), 0);
    std::ifstream in(srt);
    std::stringstream all;
    all << in.rdbuf();
    // Cue texts without ffmpeg's font tag and its position override.
    std::vector<std::string> cues;
    std::string block;
    std::istringstream lines(all.str() + "\n");
    std::string line;
    int lineInCue = 0;
    while (std::getline(lines, line)) {
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        if (line.empty()) {
            if (!block.empty())
                cues.push_back(block);
            block.clear();
            lineInCue = 0;
            continue;
        }
        if (++lineInCue <= 2)
            continue;  // number and times
        line = std::regex_replace(line, std::regex("<[^>]*>|\\{[^}]*\\}"), "");
        line.erase(0, line.find_first_not_of(' '));
        line.erase(line.find_last_not_of(' ') + 1);
        block += (block.empty() ? "" : "\n") + line;
    }
    ASSERT_EQ(cues.size(), 3u) << all.str();

    RecordingOutput out;
    CaptionDecoder dec(&out);
    for (size_t i = 0; i < 3; ++i) {
        for (const auto& pr : captions[i])
            dec.Field1Pair(P(pr.first), pr.second ? P(pr.second) : 0x80);
        EXPECT_EQ(ShownText(dec), cues[i]) << "caption " << i;
    }
}

}  // namespace
