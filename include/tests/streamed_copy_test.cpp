// The streamed copy of the driver's frames and the screen capture's pictures.
#include <gtest/gtest.h>

#include <StreamedCopy.h>

#include <cstring>
#include <vector>

namespace {

using namespace streamed;

// The streamed copy writes what memcpy writes, with each store width the processor has, at every
// alignment of its ends, and nothing around it.
TEST(StreamedCopy, EqualsMemcpyAtEveryAlignment) {
    std::vector<uint8_t> src(8192 + 64), want(src.size() + 128), got(want.size());
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint8_t(i * 131 + (i >> 8));
    std::vector<StoreWidth> widths{kStore16};
    if (WidestStore() == kStore64)
        widths.push_back(kStore64);
    for (StoreWidth width : widths)
        for (size_t length : {size_t(0), size_t(1), size_t(15), size_t(63), size_t(64), size_t(79), size_t(80),
                              size_t(127), size_t(128), size_t(191), size_t(1000), size_t(7680), size_t(8192)})
            for (size_t to = 0; to < 64; ++to)
                for (size_t from : {size_t(0), size_t(3), size_t(16), size_t(60)}) {
                    if (from + length > src.size())
                        continue;
                    std::fill(want.begin(), want.end(), 0xA5);
                    std::fill(got.begin(), got.end(), 0xA5);
                    std::memcpy(want.data() + 32 + to, src.data() + from, length);
                    CopyWith(width, got.data() + 32 + to, src.data() + from, length);
                    Done();
                    ASSERT_TRUE(got == want) << width << "-byte stores, length " << length << ", destination offset "
                                             << to << ", source offset " << from;
                }
}

}  // namespace
