#pragma once
// Shared set-up of the quartz tests: quartz.dll and the test filter module registered into the
// test's fresh machine folder, and small helpers over pins.
#include "../../strmbase/tests/test_filters.h"
#include "test_module_filters.h"
#include <gtest/gtest.h>
#include <stdlib.h>
#include <algorithm>
#include <string>

inline HRESULT RegisterModule(const char* file) {
    const char* dir = getenv("WP_MODULE_DIR");
    if (!dir)
        return E_FAIL;
    HMODULE h = LoadLibraryA((std::string(dir) + "/" + file).c_str());
    if (!h)
        return E_FAIL;
    typedef HRESULT(WINAPI * Fn)();
    Fn reg = (Fn)GetProcAddress(h, "DllRegisterServer");
    return reg ? reg() : E_FAIL;
}

class QuartzTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(S_OK, RegisterModule("quartz.dll"));
        ASSERT_EQ(S_OK, RegisterModule("WpQuartzTestFilters.dll"));
    }
    template <class T>
    static T* Create(REFCLSID clsid, REFIID iid) {
        T* p = NULL;
        EXPECT_EQ(S_OK, CoCreateInstance(clsid, NULL, CLSCTX_INPROC_SERVER, iid, (void**)&p));
        return p;
    }
};

inline IPin* PinOf(IBaseFilter* f, PIN_DIRECTION dir, int index = 0) {
    IEnumPins* e = NULL;
    f->EnumPins(&e);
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

inline std::u16string FilterName(IBaseFilter* f) {
    FILTER_INFO fi;
    f->QueryFilterInfo(&fi);
    if (fi.pGraph)
        fi.pGraph->Release();
    return std::u16string((const char16_t*)fi.achName);
}

// The names of a graph's filters in enumeration order.
inline std::vector<std::u16string> GraphNames(IFilterGraph* g) {
    std::vector<std::u16string> names;
    IEnumFilters* e = NULL;
    g->EnumFilters(&e);
    IBaseFilter* f = NULL;
    while (e->Next(1, &f, NULL) == S_OK) {
        names.push_back(FilterName(f));
        f->Release();
    }
    e->Release();
    return names;
}

inline std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

inline IBaseFilter* PinFilter(IPin* pin) {
    PIN_INFO pi;
    pin->QueryPinInfo(&pi);
    return pi.pFilter;
}

// Runs a graph until its EC_COMPLETE (or abort) and stops it; the event code, 0 on time-out.
inline long RunGraphToEnd(IGraphBuilder* graph) {
    IMediaControl* mc = NULL;
    IMediaEvent* me = NULL;
    graph->QueryInterface(IID_IMediaControl, (void**)&mc);
    graph->QueryInterface(IID_IMediaEvent, (void**)&me);
    long code = 0;
    if (SUCCEEDED(mc->Run()) && me->WaitForCompletion(10000, &code) != S_OK)
        code = 0;
    mc->Stop();
    me->Release();
    mc->Release();
    return code;
}
