// The muxer's custom interface. Its class identities (CLSID_DeftMuxer, CLSID_DeftMuxerPage) and
// the StreamInfoTable record are the suite's, in OrlaFilters.h.
#pragma once

#include <strmif.h>

#include "OrlaFilters.h"

DEFINE_GUID(IID_IMuxerStreamInfo, 0x54EA0691, 0xD090, 0x49F4, 0x86, 0xC1, 0x79, 0x0E, 0x47, 0x9E, 0x92, 0x79);

// Same shapes as the splitter's ISplitterStreamInfo. The muxer keeps a table it never fills:
// GetStreamInfo copies a zeroed StreamInfoTable.
struct IMuxerStreamInfo : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetStreamInfo(StreamInfoTable* table) = 0;
    virtual HRESULT STDMETHODCALLTYPE SelectStreams(int video, int audio, int subtitle, int reserved) = 0;
};
WP_UUIDOF(IMuxerStreamInfo, IID_IMuxerStreamInfo)

#define MUXER_FRIENDLY_NAME u"Orla Deft Muxer"
