// The subtitle filter as a registered module: both names in the legacy category, the pictures of
// its video input passed to its output unchanged with their times, and the filter contract.
#include <uuids.h>

#include <filter_harness.h>
#include <graph_testing.h>
#include <outside_testing.h>

#include "subtitle_filter.h"

#include <vector>

namespace {

using wp::test::RegisterModule;

TEST(SubtitleModule, RegisteredUnderBothNames) {
    ASSERT_EQ(S_OK, RegisterModule("SubtitleFilter.ax"));
    EXPECT_EQ(outside::test::LegacyFriendlyName(CLSID_SubtitleFilter), u"" SUBTITLE_FILTER_NAME);
    EXPECT_EQ(outside::test::LegacyFriendlyName(CLSID_SubtitleFilterAuto), u"" SUBTITLE_FILTER_AUTO_NAME);
}

// A 4 x 2 RGB32 picture type.
CMediaType Rgb32() {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_RGB32);
    mt.SetFormatType(&FORMAT_VideoInfo);
    VIDEOINFOHEADER* v = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    memset(v, 0, sizeof(*v));
    v->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    v->bmiHeader.biWidth = 4;
    v->bmiHeader.biHeight = 2;
    v->bmiHeader.biPlanes = 1;
    v->bmiHeader.biBitCount = 32;
    v->bmiHeader.biSizeImage = 32;
    v->AvgTimePerFrame = 400000;
    mt.SetSampleSize(32);
    return mt;
}

TEST(SubtitleFilter, PicturesPassUnchangedAndAreCounted) {
    ASSERT_EQ(S_OK, RegisterModule("SubtitleFilter.ax"));
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(S_OK,
              CoCreateInstance(CLSID_SubtitleFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&filter));
    {
        fh::FilterHarness h(filter);
        h.source().OfferTypes({Rgb32()});
        h.sink().AcceptTypes({Rgb32()});
        ASSERT_EQ(S_OK, h.ConnectInput());
        ASSERT_EQ(S_OK, h.ConnectOutput());
        h.Run();
        std::vector<std::vector<BYTE>> sent;
        for (int k = 0; k < 3; ++k) {
            std::vector<BYTE> picture(32);
            for (size_t i = 0; i < picture.size(); ++i)
                picture[i] = BYTE(k * 50 + i);
            sent.push_back(picture);
            ASSERT_EQ(S_OK, h.Push(fh::Sample().Bytes(picture).Times(k * 400000, (k + 1) * 400000).Sync()));
        }
        ASSERT_TRUE(h.sink().WaitForSamples(3));
        const std::vector<fh::Recorded> got = h.sink().Samples();
        ASSERT_EQ(3u, got.size());
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(sent[k], got[k].bytes) << k;
            EXPECT_EQ(REFERENCE_TIME(k * 400000), got[k].start) << k;
        }
        ISubtitleProbe* probe = nullptr;
        ASSERT_EQ(S_OK, filter->QueryInterface(IID_ISubtitleProbe, (void**)&probe));
        LONG pictures = 0, subtitles = -1;
        EXPECT_EQ(S_OK, probe->GetCounts(&pictures, &subtitles));
        EXPECT_EQ(3, pictures);
        EXPECT_EQ(0, subtitles);
        EXPECT_EQ(E_POINTER, probe->GetCounts(nullptr, &subtitles));
        probe->Release();
        h.Stop();
    }
    filter->Release();
}

std::vector<fh::FilterContract> ContractRows() {
    std::vector<fh::FilterContract> rows;
    for (const CLSID* clsid : {&CLSID_SubtitleFilter, &CLSID_SubtitleFilterAuto}) {
        fh::FilterContract c = fh::FilterContract::ByClsid(*clsid, "SubtitleFilter.ax");
        c.name = clsid == &CLSID_SubtitleFilter ? "SubtitleFilter" : "SubtitleFilterAuto";
        c.inputPins = 2;
        c.outputPins = 1;
        c.exposes = {IID_ISubtitleProbe};
        rows.push_back(c);
    }
    return rows;
}

WP_FILTER_CONTRACT_TABLE(SubtitleContract, ContractRows());

}  // namespace
