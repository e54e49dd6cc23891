#pragma once
// Test-only stand-ins for the digital-TV filters the library drives through their control
// interfaces: a PSI filter answering a scripted service list, a stream source that also answers
// the scrambling flags of a PID, and a demultiplexer that keeps the PIDs it is given. Never
// registered in the machine folder.
#include <string.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "OrlaFilters.h"
#include "fake_filters.h"
#include "standin_filters.h"

namespace kit {

struct PsiStream {
    int type, pid;
    const char* language;  // three letters or null
    int flags;
};

struct PsiServiceRow {
    int program;
    const char* name;
    int major, minor, sourceId, pcrPid;
    std::vector<PsiStream> streams;
};

class PsiStandIn : public KitFilter, public IPsiControl {
public:
    PsiStandIn() : KitFilter("i") {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IPsiControl)
            return GetInterface(static_cast<IPsiControl*>(this), out);
        return KitFilter::NonDelegatingQueryInterface(iid, out);
    }
    // The tables start over: with `onReset` set, the services become what it answers (the
    // services of the channel now tuned) and, when there are any, the tables are complete.
    STDMETHODIMP ResetTables() override {
        ++resets;
        if (onReset) {
            services = onReset();
            if (!services.empty() && tableEvent && signalTables)
                SetEvent(tableEvent);
        }
        return S_OK;
    }
    STDMETHODIMP SetOption1(HANDLE e) override {
        vctEvent = e;
        return S_OK;
    }
    STDMETHODIMP SetOption2(HANDLE e) override {
        tableEvent = e;
        return S_OK;
    }
    STDMETHODIMP GetServiceCount(int* count) override {
        *count = reportedCount >= 0 ? reportedCount : int(services.size());
        return S_OK;
    }
    // Ascending program order, as the PSI filter hands its services out.
    STDMETHODIMP GetServiceByOrder(unsigned order, int* key) override {
        std::vector<int> programs;
        for (const PsiServiceRow& s : services)
            programs.push_back(s.program);
        std::sort(programs.begin(), programs.end());
        *key = order < programs.size() ? programs[order] : 0xFFFF;
        return S_OK;
    }
    STDMETHODIMP GetServiceInfo(int key, char name[20], int* major, int* minor, int* streams, int* sourceId,
                                int* pcrPid) override {
        const PsiServiceRow* s = Find(key);
        if (!s)
            return E_INVALIDARG;
        memset(name, 0, 20);
        memcpy(name, s->name, std::min<size_t>(strlen(s->name), 20));
        *major = s->major;
        *minor = s->minor;
        *streams = int(s->streams.size());
        *sourceId = s->sourceId;
        *pcrPid = s->pcrPid;
        return S_OK;
    }
    STDMETHODIMP GetStreamInfo(int key, unsigned index, int* type, int* pid, int* language, int* flags) override {
        const PsiServiceRow* s = Find(key);
        if (!s || index >= s->streams.size())
            return E_INVALIDARG;
        const PsiStream& st = s->streams[index];
        *type = st.type;
        *pid = st.pid;
        char code[4] = {};
        if (st.language)
            memcpy(code, st.language, 3);
        memcpy(language, code, 4);
        *flags = st.flags;
        return S_OK;
    }
    STDMETHODIMP Command(int code, void*) override {
        commands.push_back(code);
        return S_OK;
    }
    STDMETHODIMP Lock(BOOL) override { return S_OK; }

    const PsiServiceRow* Find(int program) const {
        for (const PsiServiceRow& s : services)
            if (s.program == program)
                return &s;
        return nullptr;
    }
    std::vector<PsiServiceRow> services;
    int reportedCount = -1;  // a count the filter reports instead of the list's
    int resets = 0;
    std::function<std::vector<PsiServiceRow>()> onReset;
    bool signalTables = true;
    HANDLE vctEvent = nullptr, tableEvent = nullptr;
    std::vector<int> commands;
};

// The stream source's commands kept; command 8 answers the flags scripted for the PID.
class ScramblingSourceStandIn : public TsSourceStandIn {
public:
    STDMETHODIMP Command(int code, void* block) override {
        HRESULT hr = TsSourceStandIn::Command(code, block);
        if (code == 8 && block && SUCCEEDED(hr)) {
            const ULONG_PTR* w = static_cast<const ULONG_PTR*>(block);
            auto it = flags.find(DWORD(w[0]));
            *reinterpret_cast<DWORD*>(w[1]) = it != flags.end() ? it->second : 1;
        }
        return hr;
    }
    std::map<DWORD, DWORD> flags;
};

// The demultiplexer's control interface: the PIDs and types it was given, in order.
class DemuxStandIn : public KitFilter, public ITsDemuxControl {
public:
    DemuxStandIn() : KitFilter("i") {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (iid == IID_ITsDemuxControl)
            return GetInterface(static_cast<ITsDemuxControl*>(this), out);
        return KitFilter::NonDelegatingQueryInterface(iid, out);
    }
    STDMETHODIMP Sync() override { return S_OK; }
    STDMETHODIMP Sync2() override { return S_OK; }
    STDMETHODIMP SetPcrPid(int pid) override { return Keep("pcr", pid, 0); }
    STDMETHODIMP SetVideoPid(int pid, int type) override { return Keep("video", pid, type); }
    STDMETHODIMP SetAudioPid(int pid, int type) override { return Keep("audio", pid, type); }
    STDMETHODIMP SetLiveMode(BOOL live) override { return Keep("table mode", live, 0); }
    // E_FAIL until the test gives the stream's format words.
    STDMETHODIMP GetVideoInfo(int* width, int* height, int* interlaced, int* period) override {
        if (video.empty())
            return E_FAIL;
        *width = video[0], *height = video[1], *interlaced = video[2], *period = video[3];
        return S_OK;
    }
    STDMETHODIMP GetAudioInfo(int* type, int* channels, int* rate) override {
        if (audio.empty())
            return E_FAIL;
        *type = audio[0], *channels = audio[1], *rate = audio[2];
        return S_OK;
    }
    STDMETHODIMP ResetInfo() override { return S_OK; }
    struct Call {
        std::string what;
        int pid, type;
        bool operator==(const Call& o) const { return what == o.what && pid == o.pid && type == o.type; }
    };
    std::vector<Call> calls;
    std::vector<int> video;  // width, height, interlaced, frame period
    std::vector<int> audio;  // stream type, channels, sample rate

private:
    HRESULT Keep(const char* what, int pid, int type) {
        calls.push_back({what, pid, type});
        return S_OK;
    }
};

// The overlay's control interface: the refreshes it was asked for.
class OsdStandIn : public KitFilter, public IOsdControl {
public:
    OsdStandIn() : KitFilter("i") {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IOsdControl)
            return GetInterface(static_cast<IOsdControl*>(this), out);
        return KitFilter::NonDelegatingQueryInterface(iid, out);
    }
    STDMETHODIMP Show(HWND) override { return S_OK; }
    STDMETHODIMP SetWindowSize(int, int) override { return S_OK; }
    STDMETHODIMP Reserved(int) override { return S_OK; }
    STDMETHODIMP SetPosition(int, int) override { return S_OK; }
    STDMETHODIMP Refresh() override {
        ++refreshes;
        return S_OK;
    }
    STDMETHODIMP SetParams(HWND, UINT) override { return S_OK; }
    int refreshes = 0;
};

}  // namespace kit
