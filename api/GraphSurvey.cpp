// The survey of a built graph: filters, pins, links and the class of each link's media type.
#include <string.h>

#include <uuids.h>

#include "DsFilter.h"
#include "GraphManager.h"
#include "GraphSurvey.h"

namespace {

int ClassOf(const AM_MEDIA_TYPE& type) {
    if (IsEqualGUID(type.majortype, MEDIATYPE_Video))
        return CapClassVideo;
    if (IsEqualGUID(type.majortype, MEDIATYPE_Audio))
        return CapClassAudio;
    if (IsEqualGUID(type.majortype, MEDIATYPE_Stream))
        return CapClassStream;
    return CapClassOther;
}

void FreeFormat(AM_MEDIA_TYPE* type) {
    if (type->cbFormat && type->pbFormat)
        CoTaskMemFree(type->pbFormat);
    type->cbFormat = 0;
    type->pbFormat = nullptr;
    if (type->pUnk)
        type->pUnk->Release();
    type->pUnk = nullptr;
}

}  // namespace

void CGraphSurvey::Clear() {
    m_Count = 0;
    memset(m_Filters, 0, sizeof(m_Filters));
    m_VideoSource = m_AudioSource = kMaxFilters;
}

void CGraphSurvey::Reset() {
    for (int i = 0; i < m_Count; ++i) {
        FilterEntry& f = m_Filters[i];
        for (int p = 0; p < f.inputCount; ++p)
            f.input[p].pin->Release();
        for (int p = 0; p < f.outputCount; ++p)
            f.output[p].pin->Release();
        f.filter->Release();
    }
    Clear();
}

int CGraphSurvey::IndexOf(IBaseFilter* filter) const {
    for (int i = 0; i < m_Count; ++i)
        if (filter && m_Filters[i].filter == filter)
            return i;
    return -1;
}

int CGraphSurvey::Scan() {
    Reset();
    if (!m_Graph || !m_Graph->Graph())
        return 0;
    IEnumFilters* walk = nullptr;
    IBaseFilter* filter = nullptr;
    while (m_Count < kMaxFilters && m_Graph->NextFilter(&walk, &filter) && filter) {
        FilterEntry& entry = m_Filters[m_Count++];
        entry.filter = filter;  // the walk's reference
        IEnumPins* pins = nullptr;
        if (FAILED(filter->EnumPins(&pins)) || !pins)
            continue;
        IPin* pin = nullptr;
        while (pins->Next(1, &pin, nullptr) == S_OK && pin) {
            PIN_DIRECTION direction = PINDIR_INPUT;
            pin->QueryDirection(&direction);
            int& count = direction == PINDIR_INPUT ? entry.inputCount : entry.outputCount;
            PinEntry* list = direction == PINDIR_INPUT ? entry.input : entry.output;
            if (count >= kMaxPins) {
                pin->Release();
                continue;
            }
            PinEntry& p = list[count++];
            p.pin = pin;
            p.isInput = direction == PINDIR_INPUT ? 1 : 0;
            IPin* peer = nullptr;
            if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
                p.peer = GetPinFilter(peer);
                peer->Release();
                AM_MEDIA_TYPE type;
                memset(&type, 0, sizeof(type));
                if (SUCCEEDED(pin->ConnectionMediaType(&type))) {
                    p.mediaClass = ClassOf(type);
                    FreeFormat(&type);
                }
            }
        }
        pins->Release();
    }
    if (walk)
        m_Graph->NextFilter(&walk, nullptr);
    m_VideoSource = FindSourceFilter(CapClassVideo);
    m_AudioSource = FindSourceFilter(CapClassAudio);
    return 1;
}

int CGraphSurvey::FindSourceFilter(int mediaClass) {
    int at = -1;
    for (int i = 0; i < m_Count && at < 0; ++i)
        for (int p = 0; p < m_Filters[i].inputCount; ++p)
            if (m_Filters[i].input[p].peer && m_Filters[i].input[p].mediaClass == mediaClass) {
                at = i;
                break;
            }
    if (at < 0)
        return m_Count;
    // Upstream along the class's links; a chain is never longer than the filters recorded.
    for (int steps = 0; steps < kMaxFilters; ++steps) {
        int next = -1;
        const FilterEntry& f = m_Filters[at];
        for (int p = 0; p < f.inputCount && next < 0; ++p)
            if (f.input[p].peer && f.input[p].mediaClass == mediaClass)
                next = IndexOf(f.input[p].peer);
        if (next < 0)
            break;
        at = next;
    }
    return at;
}

IPin* CGraphSurvey::FindPin(int index, int isInput, int mediaClass) const {
    if (index < 0 || index >= m_Count)
        return nullptr;
    const FilterEntry& f = m_Filters[index];
    const PinEntry* list = isInput ? f.input : f.output;
    const int count = isInput ? f.inputCount : f.outputCount;
    for (int p = 0; p < count; ++p)
        if (list[p].peer && list[p].mediaClass == mediaClass)
            return list[p].pin;
    return nullptr;
}

int CGraphSurvey::GetPinMediaType(int index, int isInput, int mediaClass, AM_MEDIA_TYPE* type) const {
    IPin* pin = FindPin(index, isInput, mediaClass);
    if (!pin || !type)
        return 0;
    memset(type, 0, sizeof(*type));
    return SUCCEEDED(pin->ConnectionMediaType(type)) ? 1 : 0;
}

int CGraphSurvey::RemoveChain(int mediaClass) {
    const int source = mediaClass == CapClassVideo   ? m_VideoSource
                       : mediaClass == CapClassAudio ? m_AudioSource
                                                     : FindSourceFilter(mediaClass);
    if (source < 0 || source >= m_Count || !m_Graph || !m_Graph->Graph())
        return 0;
    int at = source;
    for (int steps = 0; steps < kMaxFilters; ++steps) {
        const FilterEntry& f = m_Filters[at];
        int next = -1;
        for (int p = 0; p < f.outputCount && next < 0; ++p)
            if (f.output[p].peer && f.output[p].mediaClass == mediaClass)
                next = IndexOf(f.output[p].peer);
        if (next < 0)
            break;
        IBaseFilter* victim = m_Filters[next].filter;
        DisconnectAllPins(m_Graph->Graph(), victim);
        m_Graph->Graph()->RemoveFilter(victim);
        at = next;
    }
    return 1;
}
