// "LAV Splitter" behind "File Source (Async.)" in a real graph, one recording renderer per output
// pin, on MP4 and AVI files ffmpeg makes at test time. The oracle is ffprobe's packet list (bytes,
// times, key flags) and its duration of the file.
#include <gtest/gtest.h>
#include <splitter_seek_testing.h>

#include <string>

namespace {

// {171252A0-8820-4AFE-9DF8-5C92B2D66B04}
DEFINE_GUID(CLSID_LavSplitter, 0x171252A0, 0x8820, 0x4AFE, 0x9D, 0xF8, 0x5C, 0x92, 0xB2, 0xD6, 0x6B, 0x04);

class LavSplitterGraph : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CoInitialize(nullptr);
        ASSERT_EQ(S_OK, wp::test::RegisterModule("quartz.dll"));
        ASSERT_EQ(S_OK, wp::test::RegisterModule("LavSplitter.ax"));
    }
};

// AVI video packets carry no presentation time: they go out untimed, ended by their decoding
// time.
TEST_F(LavSplitterGraph, SeeksToTheKeyFrameBeforeTheTargetAndEndsAtTheStop) {
    for (const char* name : {"seek.mp4", "seek.avi"}) {
        std::string out;
        ASSERT_EQ(0, wp::test::RunInDrive("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i "
                                          "sine=frequency=440:sample_rate=48000 -t 2 -pix_fmt yuv420p -c:v libx264 "
                                          "-preset ultrafast -bf 0 -g 12 -c:a aac " +
                                              std::string(name),
                                          &out))
            << out;
        mkvtest::ExpectSeekToTheKeyFrameAndTheStop(CLSID_LavSplitter, name);
    }
}

}  // namespace
