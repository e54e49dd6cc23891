// The recipe tests' module with its settings and choices open to the test, and what they read
// back from a graph: filter names, upstream links, a picture against ffmpeg's decoding.
#pragma once

#include <gtest/gtest.h>
#include <graph_testing.h>
#include <evcode.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "notify_window.h"
#include "test_module.h"

namespace playtest {

inline void Make(const std::string& commands) {
    std::string out;
    ASSERT_EQ(0, wp::test::RunInDrive(commands, &out)) << out;
}

class CPlayModule : public CTestModule {
public:
    void ChooseDecoder(int id, DWORD selected) {
        CapFilterChoice c;
        memset(&c, 0, sizeof(c));
        GetFilterChoiceDefaults(id, &c);
        c.selected = selected;
        SetFilterChoice(id, &c);
    }
    // The user's own entry of a decoder choice: a filter of this machine by name and CLSID.
    void ChooseOwnDecoder(int id, const char* name, REFCLSID clsid) {
        CapFilterChoice c;
        memset(&c, 0, sizeof(c));
        GetFilterChoiceDefaults(id, &c);
        c.selected = kCapUserFilterEntry;
        strcpy(c.entry[kCapUserFilterEntry].name, name);
        c.entry[kCapUserFilterEntry].category = CLSID_LegacyAmFilterCategory;
        c.entry[kCapUserFilterEntry].clsid = clsid;
        SetFilterChoice(id, &c);
    }
    std::vector<std::string> Log() {
        std::vector<std::string> texts;
        DWORD code = 0;
        char text[1024];
        while (GetNextMessage(&code, text))
            texts.push_back(text);
        return texts;
    }
    std::string TailName() const { return m_VideoTailName; }
    std::string AudioTailName() const { return m_AudioTailName; }
    void ReloadDecoderNow(int id) { ReloadDecoder(id); }
    // The channel table an earlier graph left, and the streams the demultiplexer was tuned to
    // (program, PCR, video type, video PID, audio type, audio PID).
    CapChannelTable& Table() { return m_ChannelTable; }
    const DWORD* DemuxChannel() const { return m_DemuxChannel; }
    DWORD VideoType() const { return m_VideoType; }
};

class PlayFixture : public ModuleWindowFixture<CPlayModule> {
protected:
    IGraphBuilder* Graph() { return m->Graph()->Graph(); }
};

inline std::set<std::u16string> Names(IGraphBuilder* graph) {
    std::vector<std::u16string> names = wp::test::GraphNames(graph);
    return std::set<std::u16string>(names.begin(), names.end());
}

// Mean absolute difference of the DIB's colour channels against top-down BGRA bytes.
inline double MeanDifference(const BYTE* dib, const std::vector<BYTE>& bgra, int width, int height) {
    const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(dib);
    if (h->biWidth != width || (h->biHeight != height && h->biHeight != -height) ||
        (h->biBitCount != 32 && h->biBitCount != 24))
        return 1e9;
    // A reference that could not be made (ffmpeg failed, the disk was full) matches nothing.
    if (bgra.size() < size_t(width) * height * 4)
        return 1e9;
    const int bytes = h->biBitCount / 8;
    const int stride = (width * bytes + 3) & ~3;
    const BYTE* bits = dib + h->biSize;
    double sum = 0;
    for (int y = 0; y < height; ++y) {
        const BYTE* row = bits + (h->biHeight > 0 ? height - 1 - y : y) * stride;
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int(row[x * bytes + c]) - int(bgra[size_t((y * width + x) * 4 + c)]));
    }
    return sum / (width * height * 3.0);
}

// How far the picture the module's renderer holds is from `expected` (top-down BGRA); very far
// without a picture.
inline double ShownDifference(CPlayModule* m, const std::vector<BYTE>& expected, int width, int height) {
    BYTE* dib = nullptr;
    double d = 1e9;
    if (m->GetCurrentImage(&dib) && dib)
        d = MeanDifference(dib, expected, width, height);
    CoTaskMemFree(dib);
    return d;
}

// Runs the built graph to its end and compares the picture the renderer holds with `expected`
// (top-down BGRA of a still source), then tears the graph down to an empty one.
// A graph runs on its clock: `limit_ms` of platform time is left for files of many seconds.
inline void PlayToEnd(CPlayModule* m, const std::vector<BYTE>& expected, int width, int height,
                      const std::string& label, DWORD limit_ms = 30000) {
    IGraphBuilder* graph = m->Graph()->Graph();
    ASSERT_EQ(1, m->RunGraph()) << label;
    IMediaEvent* events = nullptr;
    ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaEvent, (void**)&events));
    long code = 0;
    EXPECT_EQ(S_OK, events->WaitForCompletion(limit_ms, &code)) << label;
    EXPECT_EQ(EC_COMPLETE, code) << label;
    events->Release();
    BYTE* dib = nullptr;
    EXPECT_EQ(1, m->GetCurrentImage(&dib)) << label;
    if (dib) {
        EXPECT_LT(MeanDifference(dib, expected, width, height), 6.0) << label;
    }
    CoTaskMemFree(dib);
    m->StopGraph();
    m->DestroyGraph();
    EXPECT_TRUE(Names(graph).empty()) << label;
}

}  // namespace playtest
