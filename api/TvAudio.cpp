// The audio renderer branch: the chosen renderer, its connection to the recipe's audio chain, the
// audio speed filter of playback, the graph's clock and the volume.
#include <string.h>
#include <control.h>

#include <new>

#include "FilterLookup.h"
#include "GraphManager.h"
#include "OrlaFilters.h"
#include "PinFormats.h"
#include "Renderers.h"
#include "SuiteFilters.h"
#include "TvModule.h"

namespace {

const DWORD kMsgAudioChoice = 0x2001200;
const DWORD kMsgAudioCreate = 0x2001600;
const DWORD kMsgAudioConnect = 0x2002200;
const DWORD kMsgAudioSpeed = 0x101000;
const char kAudioSpeedName[] = "Orla Deft Audio Speed";

enum AudioRendererChoice { ChoiceDSound = 0, ChoiceWaveOut = 1, ChoiceUser = 4, ChoiceNone = 7 };

// Clock kind of the graph wrapper's clock set-up: 3 stream-offset synchronisation.
const DWORD kClockStreamOffset = 3;

// The renderer's attenuation in hundredths of a decibel for the application's 0..100.
long Attenuation(int volume) { return volume == 0 ? -10000 : long(volume) * 6000 / 100 - 6000; }

}  // namespace

void CTvModule::SetAudioTail(const CDsFilter* source, int pin, const char* name) {
    m_AudioTail = source;
    m_AudioTailPin = pin;
    m_AudioTailName[0] = 0;
    if (name) {
        size_t n = strnlen(name, sizeof(m_AudioTailName) - 1);
        memcpy(m_AudioTailName, name, n);
        m_AudioTailName[n] = 0;
    }
}

const CDsFilter* CTvModule::AudioRenderer() const {
    return m_DSound    ? static_cast<const CDsFilter*>(m_DSound)
           : m_WaveOut ? static_cast<const CDsFilter*>(m_WaveOut)
                       : static_cast<const CDsFilter*>(m_UserAudio);
}

int CTvModule::GetAudioRenderer(IBaseFilter** filter) {
    const CDsFilter* r = AudioRenderer();
    if (filter)
        *filter = r ? r->GetFilter() : nullptr;
    return r ? 1 : 0;
}

int CTvModule::RemoveAudioRenderer(bool leaveGraph) {
    CGraphManager* graph = leaveGraph ? nullptr : m_Graph;
    DropWrapper(graph, &m_DSound);
    DropWrapper(graph, &m_WaveOut);
    DropWrapper(graph, &m_UserAudio);
    DropWrapper(graph, &m_AudioSpeed);
    return 1;
}

int CTvModule::CreateAudioRenderer() {
    if (m_Graph)
        m_Graph->SetGraphClock(0);
    RemoveAudioRenderer();
    if (m_Graph)
        m_Graph->SetGraphClock(1);
    const CapFilterChoice* choice = ChoiceRecord(CapChoiceAudioRenderer);
    const DWORD selected = choice->selected;
    if (selected == ChoiceNone)
        return 1;
    if (selected != ChoiceDSound && selected != ChoiceWaveOut && selected != ChoiceUser) {
        LogMessage(kMsgAudioChoice, " [ Invalid codec number ]");
        PostNotify(CapNotifyResult, 0);
        return 0;
    }
    char name[129];
    IBaseFilter* filter =
        CreateFromChoice(*choice, selected, selected == ChoiceUser ? kMsgAudioChoice : kMsgAudioCreate, name);
    if (!filter)
        return 0;
    CDsFilter* wrapper = nullptr;
    switch (selected) {
    case ChoiceDSound: wrapper = m_DSound = new (std::nothrow) CDSoundRenderer(filter); break;
    case ChoiceWaveOut: wrapper = m_WaveOut = new (std::nothrow) CWaveOutRenderer(filter); break;
    default: wrapper = m_UserAudio = new (std::nothrow) CNamedFilter(filter); break;
    }
    if (!wrapper) {
        filter->Release();
        return 0;
    }
    return AddNamed(wrapper, name);
}

int CTvModule::BuildAudioRenderer() {
    const DWORD mode = m_Config.graphMode;
    if (((mode == CapGraphCard || mode == CapGraphHostedCard) && m_Config.extAudio && !m_Config.renderExtAudio) ||
        (mode == CapGraphScreen && !m_Config.renderExtAudio)) {
        if (m_Graph)
            m_Graph->SyncToFilterClock(nullptr, kClockStreamOffset);
        return 1;
    }
    int result = CreateAudioRenderer();
    const CDsFilter* renderer = AudioRenderer();
    DWORD kind = 0;
    CapFailNote note;
    char text[160];
    if ((mode == CapGraphDigitalTv || mode == CapGraphPlayback) && renderer) {
        if (m_AudioTail) {
            if (!m_Graph->ConnectDirect(m_AudioTail, renderer, m_AudioTailPin, 0, nullptr, &note)) {
                wsprintfA(text, "  [ %s ]  --->  [ Audio Renderer ]", m_AudioTailName);
                LogMessage(kMsgAudioConnect, text);
                PostNotify(CapNotifyResult, 0);
                return result;
            }
            result = 1;
            if (!m_AudioSpeed && !CNamedFilter::CreateLegacy(&m_AudioSpeed, kAudioSpeedName)) {
                wsprintfA(text, " [ %s ]", kAudioSpeedName);
                LogMessage(kMsgAudioSpeed, text);
                PostNotify(CapNotifyResult, 0);
            } else if (m_AudioSpeed) {
                WCHAR wide[64];
                ToWide(kAudioSpeedName, wide, 64);
                if (m_Graph->AddFilter(m_AudioSpeed, wide, &note) &&
                    m_Graph->InsertFilter(renderer, PINDIR_INPUT, 0, m_AudioSpeed, 0, 0))
                    SetPlayRate(m_PlayRate);
            }
        }
    } else if (renderer && m_TimeFilter) {
        // The card's audio chain ends at the re-timing filter: without this link the renderer
        // sat unconnected and the capture played no sound.
        if (!m_Graph->ConnectDirect(m_TimeFilter, renderer, 0, 0, nullptr, &note)) {
            LogMessage(kMsgAudioConnect, "  [ Time Filter ]  --->  [ Audio Renderer ]");
            PostNotify(CapNotifyResult, 0);
            return result;
        }
        kind = kClockStreamOffset;
    } else if (renderer && m_Spdif) {
        // The digital-audio source's PCM path straight into the renderer; the recipes that hold
        // the compressed-audio decoders connect those themselves.
        m_Spdif->SetOption(0);
        if (!m_Graph->ConnectDirect(m_Spdif, renderer, 0, 0, nullptr, &note)) {
            LogMessage(kMsgAudioConnect, "  [ SpdifAudio ]  --->  [ Audio Renderer ]");
            PostNotify(CapNotifyResult, 0);
        }
        result = 1;
        kind = kClockStreamOffset;
    }
    if (m_Graph) {
        if (mode == CapGraphDigitalTv || mode == CapGraphPlayback)
            m_Graph->SyncToFilterClock(nullptr, 0);
        else if (m_Config.clockChoice == 0)
            m_Graph->SyncToFilterClock(nullptr, kind);
        else if (m_Config.clockChoice == 1)
            m_Graph->SyncToFilterClock(renderer, kind);
    }
    SetVolume(int(m_Config.volume));
    return result;
}

void CTvModule::SetPlayRate(double rate) {
    m_PlayRate = rate;
    IAudioSpeed* speed = nullptr;
    if (m_AudioSpeed && m_AudioSpeed->Query(&speed)) {
        speed->SetSpeed(rate);
        speed->Release();
    }
}

namespace {

template <class F>
int WithBasicAudio(CGraphManager* graph, F use) {
    IBasicAudio* audio = nullptr;
    if (!graph || !graph->Graph() ||
        FAILED(graph->Graph()->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&audio))) || !audio)
        return 0;
    int result = use(audio);
    audio->Release();
    return result;
}

}  // namespace

int CTvModule::SetVolume(int volume) {
    return WithBasicAudio(m_Graph, [&](IBasicAudio* audio) {
        if (FAILED(audio->put_Volume(Attenuation(volume))))
            return 0;
        m_Config.volume = DWORD(volume);
        return 1;
    });
}

int CTvModule::GetVolume(int* volume) {
    if (!volume)
        return 0;
    return WithBasicAudio(m_Graph, [&](IBasicAudio* audio) {
        long attenuation = 0;
        if (FAILED(audio->get_Volume(&attenuation)))
            return 0;
        long v = (attenuation + 6000) * 100 / 6000;
        *volume = v < 0 ? 0 : int(v);
        return 1;
    });
}

int CTvModule::GetVolumeRange(int* low, int* high) {
    if (low)
        *low = 0;
    if (high)
        *high = 100;
    return 1;
}

// The gain is stored for the next digital-audio source; 1 unless a source in the graph refused it.
int CTvModule::SetAudioGain(int percent) {
    m_Config.audioGain = DWORD(percent);
    return m_Spdif ? m_Spdif->SetAudioGain(percent) : 1;
}
