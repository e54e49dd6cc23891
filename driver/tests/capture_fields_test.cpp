// The capture filter's video pin over a card whose HDMI source sends 1080i59.94: 1920 x 1080 at
// 333667 woven (each sample's even lines from one field, its odd lines from the next) and
// 1920 x 540 single-field (one sample per field, field flags 5 and 6 in turn).
namespace {
const char* const kCardSettings = "device=1236\nhdmi=1080i59.94\n";
}  // namespace
#include "capture_graph_rig.h"

TEST_F(CaptureGraph, WovenFramesTakeTheirLinesFromTwoFields) {
    CMediaType mt = VideoFormat(1920, 1080, 333667);
    ASSERT_EQ(S_OK, config_->SetFormat(&mt));
    Render();
    std::vector<fh::Recorded> s = RunFor(16);
    ASSERT_GE(s.size(), 16u);
    EXPECT_TRUE(s[0].discontinuity);
    const size_t from = FirstPicture(s);
    for (size_t i = from; i < s.size(); ++i) {
        SCOPED_TRACE(i);
        const fh::Recorded& r = s[i];
        ASSERT_EQ(4147200u, r.bytes.size());
        EXPECT_EQ(333667, r.stop - r.start);
        EXPECT_EQ(0u, r.typeSpecificFlags) << "a whole frame";
        const LineHeader first = HeaderAt(r.bytes, 0);
        for (size_t line = 0; line < 1080; line += 37) {
            const LineHeader h = HeaderAt(r.bytes, line * 3840);
            ASSERT_TRUE(h.marked) << line;
            EXPECT_EQ(line, h.line);
            EXPECT_EQ(line % 2, h.field);
            EXPECT_EQ(first.counter + line % 2, h.counter);
        }
        if (i > from) {
            EXPECT_LT(HeaderAt(s[i - 1].bytes, 0).counter, first.counter);
        }
    }
}

TEST_F(CaptureGraph, SingleFieldSamplesCarryTheirFieldFlags) {
    CMediaType mt = VideoFormat(1920, 540, 166833, true, 7);
    ASSERT_EQ(S_OK, config_->SetFormat(&mt));
    Render();
    std::vector<fh::Recorded> s = RunFor(16);
    ASSERT_GE(s.size(), 16u);
    for (size_t i = FirstPicture(s); i < s.size(); ++i) {
        SCOPED_TRACE(i);
        const fh::Recorded& r = s[i];
        ASSERT_EQ(2073600u, r.bytes.size());
        const LineHeader h = HeaderAt(r.bytes, 0);
        ASSERT_TRUE(h.marked);
        // Field 0 (the top field) is flagged FIELD1 | FIELD1FIRST, field 1 FIELD2 | FIELD1FIRST.
        EXPECT_EQ(h.field ? 6u : 5u, r.typeSpecificFlags);
        const LineHeader last = HeaderAt(r.bytes, 539 * 3840);
        EXPECT_EQ(2 * 539 + h.field, last.line);
    }
}
