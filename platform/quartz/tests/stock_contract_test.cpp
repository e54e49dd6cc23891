// The COM contract of every stock filter of quartz.dll, made by CLSID as applications make them:
// one row per filter, every case of the filter contract over each row.
#include <filter_harness.h>

#include <dmodshow.h>
#include <dshow.h>
#include <evr.h>
#include <il21dec.h>
#include <uuids.h>
#include <vmr9.h>

namespace {

fh::FilterContract Stock(const char* name, REFCLSID clsid, std::vector<IID> exposes, int inputs, int outputs,
                         HRESULT pauseRefusal = S_OK) {
    fh::FilterContract row = fh::FilterContract::ByClsid(clsid, "quartz.dll");
    row.name = name;
    row.exposes = std::move(exposes);
    row.refuses = {IID_IPin, IID_IMemInputPin};
    row.inputPins = inputs;
    row.outputPins = outputs;
    row.pauseRefusal = pauseRefusal;
    return row;
}

std::vector<fh::FilterContract> StockFilters() {
    return {
        // Without a file name there is nothing to open, without a writer downstream nowhere to write.
        Stock("FileWriter", CLSID_FileWriter, {IID_IFileSinkFilter, IID_IFileSinkFilter2}, 1, 0, E_FAIL),
        Stock("AviMux", CLSID_AviDest, {IID_IConfigAviMux, IID_IConfigInterleaving}, -1, 1, VFW_E_NOT_CONNECTED),
        Stock("Vmr9", CLSID_VideoMixingRenderer9, {IID_IVMRFilterConfig9, IID_IMediaSeeking}, 1, 0),
        Stock("Vmr7", CLSID_VideoMixingRenderer, {IID_IVMRFilterConfig, IID_IMediaSeeking}, 1, 0),
        Stock("VideoRenderer", CLSID_VideoRendererDefault, {IID_IMediaSeeking}, 1, 0),
        Stock("Evr", CLSID_EnhancedVideoRenderer, {IID_IMFGetService, IID_IEVRFilterConfig, IID_IMediaSeeking}, 1, 0),
        Stock("AsyncReader", CLSID_AsyncReader, {IID_IFileSourceFilter}, 0, -1),
        Stock("NullRenderer", CLSID_NullRenderer, {IID_IMediaSeeking}, 1, 0),
        Stock("DSoundRenderer", CLSID_DSoundRender, {IID_IBasicAudio, IID_IReferenceClock, IID_IMediaSeeking}, 1, 0),
        Stock("WaveOutRenderer", CLSID_AudioRender, {IID_IBasicAudio, IID_IReferenceClock, IID_IMediaSeeking}, 1, 0),
        Stock("WaveParser", CLSID_WAVEParser, {}, 1, -1),
        Stock("AviSplitter", CLSID_AviSplitter, {}, 1, -1),
        Stock("DmoWrapper", CLSID_DMOWrapperFilter, {IID_IDMOWrapperFilter}, -1, -1),
        Stock("Line21Decoder", CLSID_Line21Decoder, {IID_IAMLine21Decoder}, 1, 1),
        Stock("AudioCapture", CLSID_AudioRecord, {IID_IPersistPropertyBag}, 0, 1),
    };
}

WP_FILTER_CONTRACT_TABLE(StockFilterContract, StockFilters());

}  // namespace
