// The AVI multiplexer through the file writer, as the capture graph builder sets them up: the
// file it writes is read back by ffprobe.
#include "quartz_test.h"
#include <sim/machine.h>
#include <stdio.h>

namespace {

class AviMuxTest : public QuartzTest {};

std::string Probe(const std::string& file) {
    std::string cmd = "ffprobe -v error -count_frames -show_entries "
                      "stream=codec_type,nb_read_frames,duration:format=nb_streams -of default=nw=1 '" +
                      file + "' 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[256];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    pclose(p);
    return out;
}

TEST_F(AviMuxTest, RecordedFileIsReadByFfprobe) {
    ICaptureGraphBuilder2* cgb = Create<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2, IID_ICaptureGraphBuilder2);
    IGraphBuilder* graph = NULL;
    ASSERT_EQ(S_OK, cgb->GetFiltergraph(&graph));  // made on demand
    CTestSource* src = new CTestSource(10);
    src->AddRef();
    ASSERT_EQ(S_OK, graph->AddFilter(src, u"Source"));

    CreateDirectoryA("C:\\rec", NULL);
    IBaseFilter* mux = NULL;
    IFileSinkFilter* sink = NULL;
    ASSERT_EQ(S_OK, cgb->SetOutputFileName(&MEDIASUBTYPE_Avi, u"C:\\rec\\clip.avi", &mux, &sink));
    ASSERT_NE(nullptr, mux);
    ASSERT_NE(nullptr, sink);
    IConfigInterleaving* il = NULL;
    ASSERT_EQ(S_OK, mux->QueryInterface(IID_IConfigInterleaving, (void**)&il));
    ASSERT_EQ(S_OK, il->put_Mode(INTERLEAVE_NONE));
    REFERENCE_TIME interleave = 10000000, preroll = 0;
    ASSERT_EQ(S_OK, il->put_Interleaving(&interleave, &preroll));
    EXPECT_EQ(E_NOTIMPL, il->put_Mode(INTERLEAVE_FULL));
    InterleavingMode mode;
    il->get_Mode(&mode);
    EXPECT_EQ(INTERLEAVE_NONE, mode);
    IConfigAviMux* cfg = NULL;
    ASSERT_EQ(S_OK, mux->QueryInterface(IID_IConfigAviMux, (void**)&cfg));
    EXPECT_EQ(S_OK, cfg->SetMasterStream(-1));

    ASSERT_EQ(S_OK, cgb->RenderStream(NULL, &MEDIATYPE_Video, static_cast<IBaseFilter*>(src), NULL, mux));
    // Connecting the first input made a second one.
    IPin* second = NULL;
    EXPECT_EQ(S_OK, mux->FindPin(u"Input 02", &second));
    if (second)
        second->Release();

    ASSERT_EQ(EC_COMPLETE, RunGraphToEnd(graph));

    char host[1024];
    WpMachineMapPath("C:\\rec\\clip.avi", host, sizeof host);
    std::string probe = Probe(host);
    EXPECT_NE(std::string::npos, probe.find("codec_type=video")) << probe;
    EXPECT_NE(std::string::npos, probe.find("nb_read_frames=10")) << probe;
    EXPECT_NE(std::string::npos, probe.find("duration=0.400000")) << probe;
    EXPECT_NE(std::string::npos, probe.find("nb_streams=1")) << probe;
    EXPECT_EQ(std::string::npos, probe.find("rror")) << probe;

    cfg->Release();
    il->Release();
    sink->Release();
    mux->Release();
    src->Release();
    graph->Release();
    cgb->Release();
}

}  // namespace
