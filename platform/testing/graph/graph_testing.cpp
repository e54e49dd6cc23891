#include "graph_testing.h"

#include <chrono>

#include <evcode.h>
#include <evr.h>
#include <uuids.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>

namespace wp::test {

HMODULE LoadModule(const char* file) {
    const char* dir = getenv("WP_MODULE_DIR");
    if (dir == NULL)
        return NULL;
    return LoadLibraryA((std::string(dir) + "/" + file).c_str());
}

HRESULT RegisterModule(const char* file) {
    HMODULE module = LoadModule(file);
    if (module == NULL)
        return E_FAIL;
    typedef HRESULT(STDAPICALLTYPE * RegisterFn)();
    RegisterFn reg = (RegisterFn)GetProcAddress(module, "DllRegisterServer");
    return reg != NULL ? reg() : E_FAIL;
}

IPin* PinOf(IBaseFilter* filter, PIN_DIRECTION dir, int index) {
    IEnumPins* e = NULL;
    if (FAILED(filter->EnumPins(&e)))
        return NULL;
    IPin* p = NULL;
    while (e->Next(1, &p, NULL) == S_OK) {
        PIN_DIRECTION d;
        p->QueryDirection(&d);
        if (d == dir && index-- == 0)
            break;
        p->Release();
        p = NULL;
    }
    e->Release();
    return p;
}

IBaseFilter* PinFilter(IPin* pin) {
    PIN_INFO info;
    if (FAILED(pin->QueryPinInfo(&info)))
        return NULL;
    return info.pFilter;
}

std::u16string FilterName(IBaseFilter* filter) {
    FILTER_INFO info;
    if (FAILED(filter->QueryFilterInfo(&info)))
        return std::u16string();
    if (info.pGraph != NULL)
        info.pGraph->Release();
    return std::u16string((const char16_t*)info.achName);
}

std::vector<std::u16string> GraphNames(IFilterGraph* graph) {
    std::vector<std::u16string> names;
    IEnumFilters* e = NULL;
    if (FAILED(graph->EnumFilters(&e)))
        return names;
    IBaseFilter* f = NULL;
    while (e->Next(1, &f, NULL) == S_OK) {
        names.push_back(FilterName(f));
        f->Release();
    }
    e->Release();
    return names;
}

std::vector<BYTE> DisplayControlImage(IBaseFilter* renderer) {
    std::vector<BYTE> dib;
    IMFGetService* gs = nullptr;
    if (!renderer || FAILED(renderer->QueryInterface(IID_IMFGetService, (void**)&gs)))
        return dib;
    IMFVideoDisplayControl* dc = nullptr;
    if (SUCCEEDED(gs->GetService(MR_VIDEO_RENDER_SERVICE, IID_IMFVideoDisplayControl, (void**)&dc))) {
        BITMAPINFOHEADER h = {};
        h.biSize = sizeof h;
        BYTE* bits = nullptr;
        DWORD size = 0;
        LONGLONG time = 0;
        if (dc->GetCurrentImage(&h, &bits, &size, &time) == S_OK) {
            dib.resize(sizeof h + size);
            memcpy(dib.data(), &h, sizeof h);
            memcpy(dib.data() + sizeof h, bits, size);
            CoTaskMemFree(bits);
        }
        dc->Release();
    }
    gs->Release();
    return dib;
}

long RunGraphToEnd(IGraphBuilder* graph, long timeout_ms) {
    IMediaControl* control = NULL;
    IMediaEvent* events = NULL;
    long code = 0;
    if (SUCCEEDED(graph->QueryInterface(IID_IMediaControl, (void**)&control)) &&
        SUCCEEDED(graph->QueryInterface(IID_IMediaEvent, (void**)&events))) {
        if (SUCCEEDED(control->Run()) && events->WaitForCompletion(timeout_ms, &code) != S_OK)
            code = 0;
        control->Stop();
    }
    if (events != NULL)
        events->Release();
    if (control != NULL)
        control->Release();
    return code;
}

double TimeChainToEnd(IBaseFilter* source, IBaseFilter* middle, const char16_t* middleName, IBaseFilter* sink,
                      long timeout_ms, bool clocked, int warmRuns, const std::function<void()>& beforeTimedRun) {
    IGraphBuilder* graph = nullptr;
    IMediaFilter* clock = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, (void**)&graph)))
        return -1;
    auto connect = [&](IBaseFilter* from, IBaseFilter* to) {
        IPin* out = PinOf(from, PINDIR_OUTPUT);
        IPin* in = PinOf(to, PINDIR_INPUT);
        const bool done = out && in && graph->ConnectDirect(out, in, NULL) == S_OK;
        if (out)
            out->Release();
        if (in)
            in->Release();
        return done;
    };
    IMediaControl* control = nullptr;
    IMediaEvent* events = nullptr;
    double seconds = -1;
    const bool linked =
        middle ? graph->AddFilter(source, u"Source") == S_OK && graph->AddFilter(middle, (LPCWSTR)middleName) == S_OK &&
                     graph->AddFilter(sink, u"Null") == S_OK && connect(source, middle) && connect(middle, sink)
               : graph->AddFilter(source, u"Source") == S_OK && graph->AddFilter(sink, u"Null") == S_OK &&
                     connect(source, sink);
    if (linked && graph->QueryInterface(IID_IMediaFilter, (void**)&clock) == S_OK &&
        (clocked || clock->SetSyncSource(NULL) == S_OK) &&
        graph->QueryInterface(IID_IMediaControl, (void**)&control) == S_OK &&
        graph->QueryInterface(IID_IMediaEvent, (void**)&events) == S_OK) {
        for (int run = 0; run <= warmRuns; ++run) {
            const bool timed = run == warmRuns;
            if (timed && beforeTimedRun)
                beforeTimedRun();
            long code = 0;
            const auto start = std::chrono::steady_clock::now();
            const bool ended = SUCCEEDED(control->Run()) && events->WaitForCompletion(timeout_ms, &code) == S_OK &&
                               code == EC_COMPLETE;
            if (timed && ended)
                seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            control->Stop();
            if (!ended)
                break;
        }
    }
    for (IUnknown* u : {(IUnknown*)events, (IUnknown*)control, (IUnknown*)clock, (IUnknown*)graph})
        if (u)
            u->Release();
    return seconds;
}

long RunUntilRenderersComplete(IGraphBuilder* graph, const std::vector<IBaseFilter*>& renderers, long timeout_ms) {
    IMediaControl* control = NULL;
    IMediaEventEx* events = NULL;
    long result = 0;
    if (SUCCEEDED(graph->QueryInterface(IID_IMediaControl, (void**)&control)) &&
        SUCCEEDED(graph->QueryInterface(IID_IMediaEventEx, (void**)&events)) &&
        SUCCEEDED(events->CancelDefaultHandling(EC_COMPLETE)) && SUCCEEDED(control->Run())) {
        std::vector<IBaseFilter*> left = renderers;
        DWORD deadline = GetTickCount() + (DWORD)timeout_ms;
        while (!left.empty() && !result) {
            long wait = (long)(deadline - GetTickCount());
            long code = 0;
            LONG_PTR p1 = 0, p2 = 0;
            if (wait <= 0 || FAILED(events->GetEvent(&code, &p1, &p2, wait)))
                break;
            if (code == EC_COMPLETE)
                left.erase(std::remove(left.begin(), left.end(), (IBaseFilter*)p2), left.end());
            else if (code == EC_ERRORABORT || code == EC_USERABORT || code == EC_STREAM_ERROR_STOPPED)
                result = code;
            events->FreeEventParams(code, p1, p2);
        }
        if (left.empty())
            result = EC_COMPLETE;
        events->RestoreDefaultHandling(EC_COMPLETE);
    }
    if (events != NULL)
        events->Release();
    if (control != NULL)
        control->Release();
    return result;
}

std::vector<BYTE> ReadHostFile(const std::string& path) {
    std::vector<BYTE> bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == NULL)
        return bytes;
    BYTE buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    fclose(f);
    return bytes;
}

std::string DrivePath(const std::string& name) {
    const char* machine = getenv("WP_MACHINE");
    return std::string(machine ? machine : "/tmp") + "/drive_c/" + name;
}

int RunInDrive(const std::string& commands, std::string* output) {
    const std::string drive = DrivePath("");
    std::string cmd = "mkdir -p \"" + drive + "\" && cd \"" + drive + "\" && (" + commands + ") 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        if (output)
            output->append(buf, n);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace wp::test
