// The filter groups of the removal mask and the audio types the recipes record.
#pragma once

#include <windows.h>

#include <OrlaFilters.h>

#include "GraphManager.h"

// Bits of the mask RemoveFilters takes; the low three qualify the groups above them.
enum CapFilterGroup : DWORD {
    CapGroupVideo = 0x0001,
    CapGroupAudio = 0x0002,
    CapGroupSubtitle = 0x0004,
    CapGroupRenderers = 0x0100,
    CapGroupBranch = 0x0200,
    CapGroupDemux = 0x0400,
    CapGroupStreams = 0x0800,  // stream sources and stream managers
    CapGroupCaptions = 0x2000,
    CapGroupRecord = 0x4000,
    CapGroupSources = 0x8000,  // sources and devices
    CapGroupAll = 0xFFFF,
};

// The audio type of the live source or of the played track.
enum CapAudioKind : DWORD {
    CapAudioPcm = 0,
    CapAudioAc3 = 1,
    CapAudioDts = 2,
    CapAudioMpeg1Layer1 = 3,
    CapAudioMpeg1Layer2 = 4,
    CapAudioMp3 = 5,
    CapAudioAac = 6,
    CapAudioFlac = 8,
    CapAudioVorbis = 9,
    CapAudioUnknown = 32768,
};

// PCM 2 channels 16 bits at `rate` on a capture filter's audio output, with buffers of `ms`.
void SetPcmCaptureFormat(const CDsFilter* filter, int output, DWORD rate, DWORD ms);

// A filter of the graph by the name it was added under, with a reference; null when absent.
IBaseFilter* FindGraphFilter(CGraphManager* graph, const WCHAR* name);
// The control interface of the graph's "Orla Deft OSD", with a reference; null when absent.
IOsdControl* FindOsdControl(CGraphManager* graph);

// A wrapper's filter disconnected, taken out of the graph, and the wrapper deleted.
template <class W>
void TakeOut(CGraphManager* graph, W** wrapper) {
    if (*wrapper && graph)
        graph->DisconnectFilter(*wrapper);
    DropWrapper(graph, wrapper);
}
