#pragma once
// What the outside filters' tests share: a command's output (ffmpeg, ffprobe) and a machine
// path's host file.
#include <sim/machine.h>
#include <stdio.h>
#include <strmif.h>

#include <graph_testing.h>

#include <string>

namespace outside::test {

inline std::string Output(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    pclose(p);
    return out;
}

inline std::string HostPath(const std::string& windows) {
    char buf[1024];
    WpMachineMapPath(windows.c_str(), buf, sizeof buf);
    return buf;
}

inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The first output of `from` connected straight to the first input of `to`; the connection's
// subtype through `subtype` when given.
inline HRESULT Link(IGraphBuilder* graph, IBaseFilter* from, IBaseFilter* to, GUID* subtype = nullptr) {
    IPin* out = wp::test::PinOf(from, PINDIR_OUTPUT);
    IPin* in = wp::test::PinOf(to, PINDIR_INPUT);
    HRESULT hr = out && in ? graph->ConnectDirect(out, in, nullptr) : E_FAIL;
    AM_MEDIA_TYPE mt = {};
    if (SUCCEEDED(hr) && subtype && out->ConnectionMediaType(&mt) == S_OK) {
        *subtype = mt.subtype;
        CoTaskMemFree(mt.pbFormat);
        if (mt.pUnk)
            mt.pUnk->Release();
    }
    if (out)
        out->Release();
    if (in)
        in->Release();
    return hr;
}

}  // namespace outside::test
