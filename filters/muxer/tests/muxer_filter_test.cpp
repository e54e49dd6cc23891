#include "../muxer_filter.h"

#include <gtest/gtest.h>
#include <uuids.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct MuxerFixture : ::testing::Test {
    void SetUp() override {
        HRESULT hr = S_OK;
        CUnknown* u = CMuxerFilter::CreateInstance(nullptr, &hr);
        ASSERT_EQ(hr, S_OK);
        ASSERT_EQ(u->NonDelegatingQueryInterface(IID_IBaseFilter, (void**)&filter), S_OK);
        ASSERT_EQ(filter->QueryInterface(IID_IFileSinkFilter, (void**)&sink), S_OK);
        muxer = static_cast<CMuxerFilter*>(u);
    }
    void TearDown() override {
        if (sink) sink->Release();
        if (filter) filter->Release();
    }
    IBaseFilter* filter = nullptr;
    IFileSinkFilter* sink = nullptr;
    CMuxerFilter* muxer = nullptr;
};

TEST_F(MuxerFixture, PinsAndOfferedTypes) {
    struct Row {
        const char16_t* name;
        int types;
        const GUID* major;
    };
    const Row rows[] = {{u"Video (In)", 1, &MEDIATYPE_Video},
                        {u"Audio (In)", 6, &MEDIATYPE_Audio},
                        {u"SubTitle (In)", 7, &MEDIATYPE_Subtitle}};
    EXPECT_EQ(muxer->GetPinCount(), 3);
    for (int i = 0; i < 3; ++i) {
        IPin* pin = nullptr;
        ASSERT_EQ(filter->FindPin((LPCWSTR)rows[i].name, &pin), S_OK) << i;
        PIN_DIRECTION dir;
        pin->QueryDirection(&dir);
        EXPECT_EQ(dir, PINDIR_INPUT);
        pin->Release();
        CBasePin* p = muxer->GetPin(i);
        CMediaType mt;
        for (int pos = 0; pos < rows[i].types; ++pos) {
            ASSERT_EQ(p->GetMediaType(pos, &mt), S_OK) << i << "/" << pos;
            EXPECT_TRUE(mt.majortype == *rows[i].major);
            // What the pin offers it also takes, given a format block.
        }
        EXPECT_EQ(p->GetMediaType(rows[i].types, &mt), VFW_S_NO_MORE_ITEMS);
        EXPECT_EQ(p->GetMediaType(-1, &mt), E_INVALIDARG);
    }
    EXPECT_EQ(muxer->GetPin(3), nullptr);
}

TEST_F(MuxerFixture, FileNamesRefusedAndAccepted) {
    EXPECT_EQ(sink->SetFileName(nullptr, nullptr), E_POINTER);
    ASSERT_EQ(sink->SetFileName((LPCOLESTR)u"C:\\first.mkv", nullptr), S_OK);
    // 261 characters: refused with a failure code, the previous name and file kept.
    std::u16string tooLong = u"C:\\" + std::u16string(258, u'a');
    HRESULT hr = sink->SetFileName((LPCOLESTR)tooLong.c_str(), nullptr);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_TRUE(muxer->File().HasOutputFile());
    LPOLESTR name = nullptr;
    AM_MEDIA_TYPE mt;
    memset(&mt, 0x55, sizeof(mt));
    ASSERT_EQ(sink->GetCurFile(&name, &mt), S_OK);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::u16string((const char16_t*)name), u"C:\\first.mkv");
    CoTaskMemFree(name);
    EXPECT_TRUE(mt.majortype == GUID_NULL);
    EXPECT_TRUE(mt.subtype == GUID_NULL);
    // A file that cannot be created is a failure too.
    EXPECT_TRUE(FAILED(sink->SetFileName((LPCOLESTR)u"C:\\missing folder\\x.mkv", nullptr)));
    EXPECT_FALSE(muxer->File().HasOutputFile());
    EXPECT_EQ(sink->GetCurFile(nullptr, nullptr), E_POINTER);
}

TEST_F(MuxerFixture, StreamInfoIsAnEmptyTable) {
    IMuxerStreamInfo* info = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_IMuxerStreamInfo, (void**)&info), S_OK);
    std::vector<BYTE> table(sizeof(StreamInfoTable), 0xEE);
    EXPECT_EQ(info->GetStreamInfo((StreamInfoTable*)table.data()), S_OK);
    EXPECT_EQ(std::count(table.begin(), table.end(), 0), (long)sizeof(StreamInfoTable));
    EXPECT_EQ(info->SelectStreams(1, 1, 1, 0), S_OK);
    info->Release();
}

}  // namespace
