#pragma once
// Test-only stand-ins for filters the wrappers drive through custom interfaces: each answers with
// scripted results and records what it was given. Never registered in the machine folder.
#include <atomic>
#include <string>

#include "CardAccess.h"
#include "OrlaFilters.h"
#include "OutsideFilters.h"
#include "ProductInterfaces.h"
#include "PinFormats.h"
#include "fake_filters.h"

namespace kit {

// The digital-audio source's interface, its answers scripted.
class SpdifStandIn : public KitFilter, public ISpdifAudio {
public:
    // "iaa": PCM on both outputs, for a chain into audio filters.
    explicit SpdifStandIn(const std::string& layout = "ioo") : KitFilter(layout) {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (iid == IID_ISpdifAudio)
            return GetInterface(static_cast<ISpdifAudio*>(this), out);
        return KitFilter::NonDelegatingQueryInterface(iid, out);
    }
    STDMETHODIMP Reserved3() override { return E_NOTIMPL; }
    STDMETHODIMP Reserved4() override { return E_NOTIMPL; }
    STDMETHODIMP SetOption(int v) override {
        option = v;
        return answer;
    }
    STDMETHODIMP Reserved6() override { return E_NOTIMPL; }
    STDMETHODIMP GetStreamOption(int output, int* flags) override {
        if (output < 0 || output > 1)
            return E_INVALIDARG;
        *flags = streamFlags[output];
        return answer;
    }
    STDMETHODIMP SetStreamOption(int output, int flags) override {
        if (output < 0 || output > 1)
            return E_INVALIDARG;
        streamFlags[output] = flags;
        return answer;
    }
    STDMETHODIMP SetEvent(HANDLE e) override {
        event = e;
        return answer;
    }
    STDMETHODIMP GetAudioStatus(int* kind, int* b, int* c, int* d) override {
        if (FAILED(answer))
            return answer;
        *kind = status[0];
        *b = status[1];
        *c = status[2];
        *d = status[3];
        return answer;
    }
    STDMETHODIMP SetSyncEvents(HANDLE a, HANDLE b) override {
        sync[0] = a;
        sync[1] = b;
        return answer;
    }
    STDMETHODIMP Reserved12() override { return E_NOTIMPL; }
    STDMETHODIMP SetAudioGain(int percent, int denominator) override {
        gain[0] = percent;
        gain[1] = denominator;
        return answer;
    }
    STDMETHODIMP GetStartTime(LONGLONG* t) override {
        *t = 1234;
        return answer;
    }
    STDMETHODIMP MarkStreamTime(int output) override {
        marked = output;
        return answer;
    }
    STDMETHODIMP GetAudioFormat(int* first, int* second) override {
        if (FAILED(answer))
            return answer;
        *first = current[0];
        *second = current[1];
        return answer;
    }

    HRESULT answer = S_OK;
    int option = -1, streamFlags[2] = {0, 0}, status[4] = {11, 48000, 2, 16}, gain[2] = {0, 0}, marked = -1;
    // The two current audio values: the sample rate first.
    int current[2] = {48000, 11};
    HANDLE event = nullptr, sync[2] = {nullptr, nullptr};
};

// The screen-capture source's interface; every method answers `answer`.
class ScreenCapStandIn : public KitFilter, public IScreenCaptureControl {
public:
    ScreenCapStandIn() : KitFilter("oo") {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IScreenCaptureControl)
            return GetInterface(static_cast<IScreenCaptureControl*>(this), out);
        return KitFilter::NonDelegatingQueryInterface(iid, out);
    }
    STDMETHODIMP GetOption(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP SetOption(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP SetOption2(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP GetPinOptions(LONG, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP SetPinOptions(LONG, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP SetNotify(HWND, DWORD, WPARAM c) override {
        code = c;
        return answer;
    }
    STDMETHODIMP SetCaptureSize(LONG w, LONG h) override {
        size[0] = w;
        size[1] = h;
        return answer;
    }
    STDMETHODIMP SetCaptureRect(const RECT* r) override {
        rect = *r;
        return answer;
    }
    STDMETHODIMP CloseScreenWindow() override { return answer; }
    STDMETHODIMP StartFindWindow() override { return E_NOTIMPL; }
    STDMETHODIMP GetCaptureRect(RECT* r) override {
        *r = rect;
        return answer;
    }
    STDMETHODIMP EnumAudioInputs(const char**, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP SelectAudioInput(const char* name) override {
        audioInput = name;
        return answer;
    }

    HRESULT answer = S_OK;
    WPARAM code = 0;
    LONG size[2] = {0, 0};
    RECT rect = {0, 0, 0, 0};
    std::string audioInput;
};

// A referenced IBaseFilter of a stand-in the caller keeps a typed pointer to.
template <class T>
IBaseFilter* NewStandIn(T** object) {
    T* f = new T;
    *object = f;
    return f->Filter();
}

}  // namespace kit

namespace kit {

// A renderer (one input) that the graph passes its seeking to; it records the seek it was given.
class SeekingStandIn : public KitFilter, public IMediaSeeking {
public:
    SeekingStandIn() : KitFilter("i") {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IMediaSeeking)
            return GetInterface(static_cast<IMediaSeeking*>(this), out);
        return KitFilter::NonDelegatingQueryInterface(iid, out);
    }
    STDMETHODIMP GetCapabilities(DWORD* caps) override {
        *caps = capabilities;
        return S_OK;
    }
    STDMETHODIMP CheckCapabilities(DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP IsFormatSupported(const GUID* f) override { return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE; }
    STDMETHODIMP QueryPreferredFormat(GUID* f) override {
        *f = TIME_FORMAT_MEDIA_TIME;
        return S_OK;
    }
    STDMETHODIMP GetTimeFormat(GUID* f) override { return QueryPreferredFormat(f); }
    STDMETHODIMP IsUsingTimeFormat(const GUID* f) override { return IsFormatSupported(f); }
    STDMETHODIMP SetTimeFormat(const GUID*) override { return S_OK; }
    STDMETHODIMP GetDuration(LONGLONG* d) override {
        *d = duration;
        return S_OK;
    }
    STDMETHODIMP GetStopPosition(LONGLONG* s) override {
        *s = stop;
        return S_OK;
    }
    STDMETHODIMP GetCurrentPosition(LONGLONG* c) override {
        *c = current;
        return S_OK;
    }
    STDMETHODIMP ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_NOTIMPL; }
    STDMETHODIMP SetPositions(LONGLONG* c, DWORD cf, LONGLONG* s, DWORD sf) override {
        ++seeks;
        if (FAILED(seekAnswer))
            return seekAnswer;
        current = *c;
        stop = *s;
        flags[0] = cf;
        flags[1] = sf;
        return S_OK;
    }
    STDMETHODIMP GetPositions(LONGLONG* c, LONGLONG* s) override {
        *c = current;
        *s = stop;
        return S_OK;
    }
    STDMETHODIMP GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP SetRate(double r) override {
        if (r <= 0)
            return E_INVALIDARG;
        rate = r;
        return S_OK;
    }
    STDMETHODIMP GetRate(double* r) override {
        *r = rate;
        return S_OK;
    }
    STDMETHODIMP GetPreroll(LONGLONG*) override { return E_NOTIMPL; }

    DWORD capabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration;
    LONGLONG duration = 1200000000, stop = 1200000000, current = 0;
    HRESULT seekAnswer = S_OK;
    int seeks = 0;
    DWORD flags[2] = {0, 0};
    double rate = 1.0;
};

}  // namespace kit

namespace kit {

// A renderer that offers only the VMR-7 configuration interface, its rendering mode answer
// scripted: no windowless control, no video window.
class VmrConfigStandIn : public KitFilter, public IVMRFilterConfig {
public:
    VmrConfigStandIn() : KitFilter("i") {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IVMRFilterConfig)
            return GetInterface(static_cast<IVMRFilterConfig*>(this), out);
        return KitFilter::NonDelegatingQueryInterface(iid, out);
    }
    STDMETHODIMP SetImageCompositor(IVMRImageCompositor*) override { return E_NOTIMPL; }
    STDMETHODIMP SetNumberOfStreams(DWORD n) override {
        ++streamCalls;
        streams = n;
        return S_OK;
    }
    STDMETHODIMP GetNumberOfStreams(DWORD* n) override {
        *n = streams;
        return S_OK;
    }
    STDMETHODIMP SetRenderingPrefs(DWORD) override { return S_OK; }
    STDMETHODIMP GetRenderingPrefs(DWORD* p) override {
        *p = 0;
        return S_OK;
    }
    STDMETHODIMP SetRenderingMode(DWORD m) override {
        if (modeAnswer == S_OK)
            mode = m;
        return modeAnswer;
    }
    STDMETHODIMP GetRenderingMode(DWORD* m) override {
        *m = mode;
        return S_OK;
    }
    HRESULT modeAnswer = S_OK;
    DWORD mode = 1, streams = 0;
    int streamCalls = 0;
};

}  // namespace kit

namespace kit {

// The card's capture filter as far as its vendor access property goes: answers scripted per
// sub-command, every request kept as it arrived.
class DriverStandIn : public KitFilter, public IKsPropertySet {
public:
    DriverStandIn() : KitFilter("o") {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IKsPropertySet)
            return GetInterface(static_cast<IKsPropertySet*>(this), out);
        return KitFilter::NonDelegatingQueryInterface(iid, out);
    }
    STDMETHODIMP Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override {
        ++sets;
        return E_NOTIMPL;
    }
    STDMETHODIMP Get(REFGUID set, DWORD id, LPVOID instance, DWORD instanceSize, LPVOID data, DWORD size,
                     DWORD* returned) override {
        CAutoLock l(&lock);
        if (!IsEqualGUID(set, PROPSETID_CARD_ACCESS) || id != KSPROPERTY_CARD_ACCESS_REQUEST ||
            size < sizeof(KSPROPERTY_CARD_ACCESS_S))
            return E_PROP_ID_UNSUPPORTED;
        const BYTE* in = static_cast<const BYTE*>(instance);
        requests.emplace_back(in, in + instanceSize);
        KSPROPERTY_CARD_ACCESS_S* a = static_cast<KSPROPERTY_CARD_ACCESS_S*>(data);
        ULONG command;
        memcpy(&command, in, sizeof(command));
        if (command < 16 && answers[command].Command) {
            memcpy(reinterpret_cast<BYTE*>(a) + sizeof(KSPROPERTY),
                   reinterpret_cast<BYTE*>(&answers[command]) + sizeof(KSPROPERTY), sizeof(*a) - sizeof(KSPROPERTY));
        }
        if (command == GET_EVENT_INFO) {
            memcpy(a->Param, &msg, sizeof(msg));
            ++gets;
        }
        if (returned)
            *returned = sizeof(*a);
        return getAnswer;
    }
    STDMETHODIMP QuerySupported(REFGUID, DWORD, DWORD* support) override {
        *support = supported;
        return S_OK;
    }
    // The answer to a sub-command: the words from Command on.
    KSPROPERTY_CARD_ACCESS_S& Answer(ULONG command) {
        answers[command].Command = command;
        return answers[command];
    }
    CCritSec lock;
    KSPROPERTY_CARD_ACCESS_S answers[16] = {};
    std::vector<std::vector<BYTE>> requests;
    DRV_APP_MSG msg = {};
    std::atomic<int> gets{0};
    int sets = 0;
    DWORD supported = KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET;
    HRESULT getAnswer = S_OK;
};

}  // namespace kit

namespace kit {

#define KIT_SLOT(n) \
    STDMETHODIMP Slot##n() override { return E_NOTIMPL; }

// An encoding multiplexer's settings and the second MPEG-2 decoder's flag word, recorded.
class EncoderStandIn : public KitFilter, public IEncoderSettings, public IDecoderB {
public:
    EncoderStandIn() : KitFilter("io") {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IEncoderSettings)
            return GetInterface(static_cast<IEncoderSettings*>(this), out);
        if (iid == IID_IDecoderB)
            return GetInterface(static_cast<IDecoderB*>(this), out);
        return KitFilter::NonDelegatingQueryInterface(iid, out);
    }
    // IEncoderSettings
    STDMETHODIMP Set3(DWORD v) override { return Keep(3, v); }
    STDMETHODIMP Set5(DWORD v) override { return Keep(5, v); }
    STDMETHODIMP Set8(DWORD v) override { return Keep(8, v); }
    STDMETHODIMP Set12(DWORD v) override { return Keep(12, v); }
    STDMETHODIMP Set19(DWORD v) override { return Keep(19, v); }
    STDMETHODIMP Set23(DWORD v) override { return Keep(23, v); }
    KIT_SLOT(4)
    KIT_SLOT(6)
    KIT_SLOT(7)
    KIT_SLOT(9)
    KIT_SLOT(10)
    KIT_SLOT(11)
    KIT_SLOT(13)
    KIT_SLOT(14)
    KIT_SLOT(15)
    KIT_SLOT(16)
    KIT_SLOT(17)
    KIT_SLOT(18)
    KIT_SLOT(20)
    KIT_SLOT(21)
    KIT_SLOT(22)
    KIT_SLOT(3)
    KIT_SLOT(5)
    KIT_SLOT(12)
    // IDecoderB
    STDMETHODIMP GetFlags(DWORD* w) override {
        *w = word;
        return S_OK;
    }
    STDMETHODIMP SetFlags(DWORD w) override {
        word = w;
        return S_OK;
    }
    STDMETHODIMP GrabPicture(void*, long) override { return E_NOTIMPL; }
    HRESULT Keep(int slot, DWORD v) {
        calls.push_back({slot, v});
        return S_OK;
    }
    std::vector<std::pair<int, DWORD>> calls;
    DWORD word = 0;
};

#undef KIT_SLOT

}  // namespace kit

namespace kit {

// {9BC1B781-85E3-11D2-98D0-0080C84E9C39}: the third MPEG-2 decoder of the codec list.
const CLSID kThirdMpeg2 = {0x9BC1B781, 0x85E3, 0x11D2, {0x98, 0xD0, 0x00, 0x80, 0xC8, 0x4E, 0x9C, 0x39}};

inline std::string GuidText(REFGUID g) {
    WCHAR wide[40];
    StringFromGUID2(g, wide, 40);
    char text[40];
    WideCharToMultiByte(CP_ACP, 0, wide, -1, text, 40, nullptr, nullptr);
    return text;
}

// The third MPEG-2 decoder as a legacy filter of this machine ("Third MPEG-2 Decoder", a kit
// filter), once per process.
inline void RegisterThirdMpeg2Decoder() {
    static bool done = false;
    if (done)
        return;
    done = true;
    static KitFactory factory(kThirdMpeg2);
    DWORD cookie = 0;
    CoRegisterClassObject(kThirdMpeg2, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    std::string key = "CLSID\\" + GuidText(CLSID_LegacyAmFilterCategory) + "\\Instance\\" + GuidText(kThirdMpeg2);
    HKEY h = nullptr;
    RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
    const char name[] = "Third MPEG-2 Decoder";
    std::string clsid = GuidText(kThirdMpeg2);
    RegSetValueExA(h, "FriendlyName", 0, REG_SZ, (const BYTE*)name, sizeof(name));
    RegSetValueExA(h, "CLSID", 0, REG_SZ, (const BYTE*)clsid.c_str(), DWORD(clsid.size() + 1));
    RegCloseKey(h);
}

}  // namespace kit

namespace kit {

// The transport-stream source's control interface: every command kept with its first words.
class TsSourceStandIn : public KitFilter, public ITsStreamSource {
public:
    TsSourceStandIn() : KitFilter("o") {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (iid == IID_ITsStreamSource)
            return GetInterface(static_cast<ITsStreamSource*>(this), out);
        return KitFilter::NonDelegatingQueryInterface(iid, out);
    }
    STDMETHODIMP Command(int code, void* block) override {
        std::vector<DWORD> words;
        if (block) {
            const DWORD* w = static_cast<const DWORD*>(block);
            // The block sizes of the commands the wrapper builds.
            size_t n = code == 3                               ? 2 + w[1]
                       : code == 4 || code == 30 || code == 41 ? 3
                       : code == 5 || code == 6                ? 4
                       : code == 8 || code == 52 || code == 36 ? 2
                       : code == 20                            ? 3
                       : code == 32 || code == 35              ? 2
                                                               : 1;
            words.assign(w, w + n);
        }
        commands.push_back({code, words});
        if (code == refuse)
            return E_FAIL;
        // The timeshift answers, written where the block points; 32 and 35 take the 64-bit
        // start time as their block.
        if (code == 35 && block)
            *static_cast<LONGLONG*>(block) = startTime;
        if (code == 32 && block)
            runFrom = *static_cast<const LONGLONG*>(block);
        if (code == 36 && block) {
            *reinterpret_cast<int*>(UINT_PTR(words[0])) = position[0];
            *reinterpret_cast<int*>(UINT_PTR(words[1])) = position[1];
        }
        // Mode 1 of command 5: the picture's width and height.
        if (code == 5 && block && words[0] == 1) {
            *reinterpret_cast<DWORD*>(UINT_PTR(words[1])) = pictureSize[0];
            *reinterpret_cast<DWORD*>(UINT_PTR(words[2])) = pictureSize[1];
            *reinterpret_cast<DWORD*>(UINT_PTR(words[3])) = 0;
        }
        // Command 6 (any mode but 0, which starts the source's reading again): the sound.
        if (code == 6 && block && words[0] != 0)
            for (int i = 0; i < 3; ++i)
                *reinterpret_cast<DWORD*>(UINT_PTR(words[1 + i])) = sound[i];
        if (code == 41 && block) {
            strcpy(reinterpret_cast<char*>(UINT_PTR(words[1])), segment.c_str());
            *reinterpret_cast<int*>(UINT_PTR(words[2])) = 188 * int(words[0]);
        }
        return answer;
    }
    std::vector<std::pair<int, std::vector<DWORD>>> commands;
    HRESULT answer = S_OK;
    int refuse = -1;  // a command code answered with E_FAIL
    LONGLONG startTime = 0, runFrom = -1;
    int position[2] = {0, 0};
    DWORD pictureSize[2] = {0, 0};
    DWORD sound[3] = {0, 0, 0};  // kind (0x10 AC-3, 0x20 DTS, 1-3 MPEG audio layer), rate, channels
    std::string segment = "C:\\Shift\\ts0001.dat";
};

// A crossbar whose Route answer the test chooses.
class CrossbarStandIn : public KitFilter, public IAMCrossbar {
public:
    CrossbarStandIn() : KitFilter("io") {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IAMCrossbar)
            return GetInterface(static_cast<IAMCrossbar*>(this), out);
        return KitFilter::NonDelegatingQueryInterface(iid, out);
    }
    STDMETHODIMP get_PinCounts(long* o, long* i) override {
        *o = 1;
        *i = 2;
        return S_OK;
    }
    STDMETHODIMP CanRoute(long, long) override { return S_OK; }
    STDMETHODIMP Route(long o, long i) override {
        routes.push_back({o, i});
        return answer;
    }
    STDMETHODIMP get_IsRoutedTo(long, long* i) override {
        *i = 0;
        return S_OK;
    }
    STDMETHODIMP get_CrossbarPinInfo(BOOL, long, long*, long*) override { return E_NOTIMPL; }
    std::vector<std::pair<long, long>> routes;
    HRESULT answer = S_OK;
};

}  // namespace kit

namespace kit {

// A capture filter's proc amp: values by property, the last flags given.
class ProcAmpStandIn : public KitFilter, public IAMVideoProcAmp {
public:
    ProcAmpStandIn() : KitFilter("o") {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IAMVideoProcAmp)
            return GetInterface(static_cast<IAMVideoProcAmp*>(this), out);
        return KitFilter::NonDelegatingQueryInterface(iid, out);
    }
    STDMETHODIMP GetRange(long p, long* lo, long* hi, long* step, long* def, long* caps) override {
        if (p != VideoProcAmp_Sharpness)
            return E_PROP_ID_UNSUPPORTED;
        *lo = 0, *hi = 15, *step = 1, *def = 8, *caps = VideoProcAmp_Flags_Manual;
        return S_OK;
    }
    STDMETHODIMP Set(long p, long v, long f) override {
        if (p < 0 || p > 4)
            return E_PROP_ID_UNSUPPORTED;
        values[p] = v;
        flags = f;
        return S_OK;
    }
    STDMETHODIMP Get(long p, long* v, long* f) override {
        if (p < 0 || p > 4)
            return E_PROP_ID_UNSUPPORTED;
        *v = values[p];
        *f = flags;
        return S_OK;
    }
    long values[5] = {128, 128, 128, 128, 8};
    long flags = 0;
};

}  // namespace kit

namespace kit {

// The writer filter's interface: what the library hands it, kept.
class WriterStandIn : public KitFilter, public IDeftWriter {
public:
    WriterStandIn() : KitFilter("i") {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IDeftWriter)
            return GetInterface(static_cast<IDeftWriter*>(this), out);
        return KitFilter::NonDelegatingQueryInterface(iid, out);
    }
    STDMETHODIMP SetFileName(const char* n) override {
        name = n;
        return S_OK;
    }
    STDMETHODIMP Reserved4() override { return E_NOTIMPL; }
    STDMETHODIMP SetSplitSize(ULONGLONG bytes) override {
        split = bytes;
        ++splits;
        return S_OK;
    }
    STDMETHODIMP GetFinalName(char* n) override {
        finalName = n;
        return S_OK;
    }
    STDMETHODIMP GetBytesWritten(ULONGLONG* bytes) override {
        *bytes = written;
        return S_OK;
    }
    std::string name, finalName;
    ULONGLONG split = 0, written = 4096;
    int splits = 0;
};

}  // namespace kit

namespace kit {

// The stream manager's interface: a scripted video size, the option words and field options it
// was given.
class StreamManagerStandIn : public KitFilter, public IStreamConverterControl {
public:
    StreamManagerStandIn() : KitFilter("ioo") {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IStreamConverterControl)
            return GetInterface(static_cast<IStreamConverterControl*>(this), out);
        return KitFilter::NonDelegatingQueryInterface(iid, out);
    }
    STDMETHODIMP GetAcceptMode(int* m) override {
        *m = acceptMode;
        return S_OK;
    }
    STDMETHODIMP SetAcceptMode(int m) override {
        acceptMode = m;
        return S_OK;
    }
    STDMETHODIMP SetTimeStampGen(BOOL) override { return S_OK; }
    STDMETHODIMP GetTimeStampGen(BOOL* on) override {
        *on = FALSE;
        return S_OK;
    }
    STDMETHODIMP GetStreamOption(int output, int* options) override {
        if (output < 0 || output > 1)
            return E_INVALIDARG;
        *options = streamOptions[output];
        return S_OK;
    }
    STDMETHODIMP SetStreamOption(int output, int options) override {
        if (output < 0 || output > 1)
            return E_INVALIDARG;
        streamOptions[output] = options;
        return S_OK;
    }
    STDMETHODIMP GetStillImage(void*, int) override { return E_NOTIMPL; }
    STDMETHODIMP GetStillImageSize(int*, int) override { return E_NOTIMPL; }
    STDMETHODIMP SetFirstSampleEvent(HANDLE) override { return S_OK; }
    STDMETHODIMP GetAudioStreamInfo(int*, int*, int*) override { return E_NOTIMPL; }
    // The measured rate is handed out once, as the filter's measurement starts again when read.
    STDMETHODIMP GetVideoInfo(int* w, int* h, int* r) override {
        *w = size[0];
        *h = size[1];
        if (r) {
            *r = rate;
            rate = 0;
        }
        return size[0] ? S_OK : E_FAIL;
    }
    STDMETHODIMP SetSyncEvents(HANDLE, HANDLE) override { return S_OK; }
    STDMETHODIMP Flush() override { return S_OK; }
    STDMETHODIMP GetNoiseFilter(int, int* level) override {
        *level = 0;
        return S_OK;
    }
    STDMETHODIMP SetNoiseFilter(int, int) override { return S_OK; }
    STDMETHODIMP SetFieldOptions(int maxHeight, int mode, int layout, int order) override {
        fieldOptions = {maxHeight, mode, layout, order};
        ++fieldCalls;
        return S_OK;
    }
    STDMETHODIMP SetAudioGain(int, int) override { return S_OK; }
    STDMETHODIMP GetStartTime(ORLA_REFTIME* t) override {
        *t = 0;
        return S_OK;
    }
    STDMETHODIMP MarkStreamTime(int) override { return S_OK; }
    STDMETHODIMP GetTimingStats(int*, int*) override { return E_NOTIMPL; }
    STDMETHODIMP SetNotifyWindow(HWND, UINT) override { return S_OK; }
    STDMETHODIMP GetConversion(int output, int* code) override {
        *code = conversion[output & 1];
        return S_OK;
    }
    STDMETHODIMP SetConversion(int output, int code) override {
        conversion[output & 1] = code;
        return S_OK;
    }
    STDMETHODIMP GetAcceptFormat(int* code) override {
        *code = acceptFormat;
        return S_OK;
    }
    STDMETHODIMP SetAcceptFormat(int code) override {
        acceptFormat = code;
        return S_OK;
    }
    STDMETHODIMP SetOutputParam(int, int) override { return S_OK; }

    int acceptMode = 0, acceptFormat = 1, streamOptions[2] = {0, 0}, conversion[2] = {0, 0}, size[2] = {0, 0}, rate = 0;
    std::vector<int> fieldOptions;
    int fieldCalls = 0;
};

}  // namespace kit
