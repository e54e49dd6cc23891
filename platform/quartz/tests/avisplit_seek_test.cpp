// "AVI Splitter" seeking behind "File Source (Async.)" in a real graph, on an AVI file ffmpeg
// makes at test time (H.264 and PCM). The oracle is ffprobe's packet list and duration.
#include <gtest/gtest.h>
#include <splitter_seek_testing.h>

#include <string>

namespace {

class AviSplitterSeek : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CoInitialize(nullptr);
        ASSERT_EQ(S_OK, wp::test::RegisterModule("quartz.dll"));
    }
};

TEST_F(AviSplitterSeek, SeeksToTheKeyFrameBeforeTheTargetAndEndsAtTheStop) {
    std::string out;
    ASSERT_EQ(0, wp::test::RunInDrive("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i "
                                      "sine=frequency=440:sample_rate=48000 -t 2 -pix_fmt yuv420p -c:v libx264 "
                                      "-preset ultrafast -bf 0 -g 12 -c:a pcm_s16le seek.avi",
                                      &out))
        << out;
    mkvtest::ExpectSeekToTheKeyFrameAndTheStop(CLSID_AviSplitter, "seek.avi");
}

}  // namespace
