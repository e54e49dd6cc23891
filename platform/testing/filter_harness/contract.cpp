// The COM contract cases every filter runs (WP_FILTER_CONTRACT_TESTS).
#include "filter_harness.h"

#include <memory>

#include <graph_testing.h>
#include <wpdll.h>

namespace fh {
namespace {

// Holds a newly created filter for one case.
struct Made {
    IBaseFilter* f;
    explicit Made(const FilterContract& spec) : f(spec.create()) {}
    ~Made() {
        if (f != NULL)
            f->Release();
    }
};

ULONG RefCountOf(IUnknown* p) {
    p->AddRef();
    return p->Release();
}

std::vector<IPin*> Pins(IBaseFilter* f) {
    std::vector<IPin*> pins;
    IEnumPins* e = NULL;
    if (FAILED(f->EnumPins(&e)))
        return pins;
    IPin* p = NULL;
    while (e->Next(1, &p, NULL) == S_OK)
        pins.push_back(p);
    e->Release();
    return pins;
}

void ReleaseAll(std::vector<IPin*>& pins) {
    for (IPin* p : pins)
        p->Release();
    pins.clear();
}

void Interfaces(const FilterContract& spec) {
    Made m(spec);
    ASSERT_NE(m.f, nullptr);
    IUnknown* identity = NULL;
    ASSERT_EQ(S_OK, m.f->QueryInterface(IID_IUnknown, (void**)&identity));
    std::vector<IID> must = {IID_IBaseFilter, IID_IMediaFilter, IID_IPersist};
    must.insert(must.end(), spec.exposes.begin(), spec.exposes.end());
    for (const IID& iid : must) {
        void* p = NULL;
        ASSERT_EQ(S_OK, m.f->QueryInterface(iid, &p)) << "interface " << iid.Data1 << " must be exposed";
        ASSERT_NE(p, nullptr);
        IUnknown* back = NULL;
        ASSERT_EQ(S_OK, static_cast<IUnknown*>(p)->QueryInterface(IID_IUnknown, (void**)&back));
        EXPECT_EQ(back, identity) << "QueryInterface(IID_IUnknown) must give one identity";
        back->Release();
        static_cast<IUnknown*>(p)->Release();
    }
    for (const IID& iid : spec.refuses) {
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(E_NOINTERFACE, m.f->QueryInterface(iid, &p)) << "interface " << iid.Data1 << " must not be exposed";
        EXPECT_EQ(p, nullptr);
    }
    EXPECT_EQ(E_POINTER, m.f->QueryInterface(IID_IBaseFilter, NULL));
    identity->Release();
}

void ReferenceCounts(const FilterContract& spec) {
    Made m(spec);
    ULONG base = RefCountOf(m.f);
    EXPECT_EQ(base + 1, m.f->AddRef());
    EXPECT_EQ(base, m.f->Release());
    // QueryPinInfo hands out the filter with a reference; pins share the filter's count.
    std::vector<IPin*> pins = Pins(m.f);
    for (IPin* p : pins) {
        PIN_INFO info;
        ASSERT_EQ(S_OK, p->QueryPinInfo(&info));
        EXPECT_EQ(info.pFilter, m.f);
        EXPECT_EQ(RefCountOf(m.f), base + pins.size() + 1);
        info.pFilter->Release();
    }
    ReleaseAll(pins);
    EXPECT_EQ(RefCountOf(m.f), base);
}

void EnumPinsEdges(const FilterContract& spec) {
    Made m(spec);
    IEnumPins* e = NULL;
    ASSERT_EQ(S_OK, m.f->EnumPins(&e));
    IPin* pins[16] = {};
    ULONG got = 99;
    EXPECT_EQ(S_OK, e->Next(0, pins, &got));
    EXPECT_EQ(0u, got);
    EXPECT_EQ(E_INVALIDARG, e->Next(2, pins, NULL));
    ULONG total = 0;
    while (e->Next(1, pins, &got) == S_OK) {
        EXPECT_EQ(1u, got);
        pins[0]->Release();
        total++;
    }
    EXPECT_EQ(S_FALSE, e->Next(1, pins, &got));
    EXPECT_EQ(0u, got);
    EXPECT_EQ(S_FALSE, e->Skip(1));
    EXPECT_EQ(S_OK, e->Reset());
    ULONG many = 0;
    HRESULT hr = e->Next(16, pins, &many);
    EXPECT_EQ(total, many);
    EXPECT_EQ(total == 16 ? S_OK : S_FALSE, hr);
    for (ULONG i = 0; i < many; i++)
        pins[i]->Release();
    EXPECT_EQ(S_OK, e->Reset());
    if (total > 0) {
        EXPECT_EQ(S_OK, e->Skip(1));
        IEnumPins* c = NULL;
        ASSERT_EQ(S_OK, e->Clone(&c));
        ULONG a = 0, b = 0;
        e->Next(16, pins, &a);
        for (ULONG i = 0; i < a; i++)
            pins[i]->Release();
        c->Next(16, pins, &b);
        for (ULONG i = 0; i < b; i++)
            pins[i]->Release();
        EXPECT_EQ(a, b) << "a clone continues from the same position";
        EXPECT_EQ(total - 1, a);
        c->Release();
    }
    EXPECT_EQ(S_FALSE, e->Skip(total + 1));
    e->Release();
    int in = 0, out = 0;
    std::vector<IPin*> all = Pins(m.f);
    for (IPin* p : all) {
        PIN_DIRECTION d;
        ASSERT_EQ(S_OK, p->QueryDirection(&d));
        (d == PINDIR_INPUT ? in : out)++;
    }
    ReleaseAll(all);
    if (spec.inputPins >= 0) {
        EXPECT_EQ(spec.inputPins, in);
    }
    if (spec.outputPins >= 0) {
        EXPECT_EQ(spec.outputPins, out);
    }
}

void EnumMediaTypesEdges(const FilterContract& spec) {
    Made m(spec);
    std::vector<IPin*> pins = Pins(m.f);
    for (IPin* p : pins) {
        IEnumMediaTypes* e = NULL;
        HRESULT hr = p->EnumMediaTypes(&e);
        if (hr == VFW_E_NOT_CONNECTED)
            continue;  // a pin that offers its peer's types
        ASSERT_EQ(S_OK, hr);
        AM_MEDIA_TYPE* types[8] = {};
        ULONG got = 99;
        EXPECT_EQ(S_OK, e->Next(0, types, &got));
        EXPECT_EQ(0u, got);
        EXPECT_EQ(E_INVALIDARG, e->Next(2, types, NULL));
        ULONG total = 0;
        while (e->Next(1, types, &got) == S_OK) {
            ASSERT_NE(types[0], nullptr);
            DeleteMediaType(types[0]);
            total++;
            ASSERT_LT(total, 1000u) << "the type list ends";
        }
        EXPECT_EQ(S_FALSE, e->Skip(1));
        EXPECT_EQ(S_OK, e->Reset());
        IEnumMediaTypes* c = NULL;
        ASSERT_EQ(S_OK, e->Clone(&c));
        ULONG a = 0;
        c->Next(8, types, &a);
        EXPECT_EQ(total < 8 ? total : 8u, a);
        for (ULONG i = 0; i < a; i++)
            DeleteMediaType(types[i]);
        c->Release();
        e->Release();
    }
    ReleaseAll(pins);
}

void FindPinAndIds(const FilterContract& spec) {
    Made m(spec);
    std::vector<IPin*> pins = Pins(m.f);
    for (IPin* p : pins) {
        LPWSTR id = NULL;
        ASSERT_EQ(S_OK, p->QueryId(&id));
        ASSERT_NE(id, nullptr);
        IPin* found = NULL;
        EXPECT_EQ(S_OK, m.f->FindPin(id, &found));
        EXPECT_EQ(found, p) << "FindPin(QueryId()) gives the same pin";
        if (found != NULL)
            found->Release();
        CoTaskMemFree(id);
        PIN_INFO info;
        ASSERT_EQ(S_OK, p->QueryPinInfo(&info));
        PIN_DIRECTION d;
        p->QueryDirection(&d);
        EXPECT_EQ(d, info.dir);
        info.pFilter->Release();
    }
    IPin* none = reinterpret_cast<IPin*>(1);
    EXPECT_EQ(VFW_E_NOT_FOUND, m.f->FindPin(u"no such pin", &none));
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(E_POINTER, m.f->FindPin(u"x", NULL));
    ReleaseAll(pins);
}

void UnconnectedPins(const FilterContract& spec) {
    Made m(spec);
    std::vector<IPin*> pins = Pins(m.f);
    for (IPin* p : pins) {
        IPin* peer = reinterpret_cast<IPin*>(1);
        EXPECT_EQ(VFW_E_NOT_CONNECTED, p->ConnectedTo(&peer));
        EXPECT_EQ(peer, nullptr);
        AM_MEDIA_TYPE mt;
        EXPECT_EQ(VFW_E_NOT_CONNECTED, p->ConnectionMediaType(&mt));
        EXPECT_EQ(S_FALSE, p->Disconnect());
    }
    ReleaseAll(pins);
}

void FilterInfoAndGraph(const FilterContract& spec) {
    Made m(spec);
    FILTER_INFO info;
    ASSERT_EQ(S_OK, m.f->QueryFilterInfo(&info));
    EXPECT_EQ(info.pGraph, nullptr);
    EventGraph* g = new EventGraph();
    ASSERT_EQ(S_OK, m.f->JoinFilterGraph(g, u"Joined"));
    LONG before = g->RefCount();
    ASSERT_EQ(S_OK, m.f->QueryFilterInfo(&info));
    EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(g));
    EXPECT_EQ(before + 1, g->RefCount()) << "QueryFilterInfo references the graph";
    EXPECT_EQ(std::u16string(u"Joined"), std::u16string(info.achName));
    if (info.pGraph != NULL)
        info.pGraph->Release();
    EXPECT_EQ(S_OK, m.f->JoinFilterGraph(NULL, NULL));
    ASSERT_EQ(S_OK, m.f->QueryFilterInfo(&info));
    EXPECT_EQ(info.pGraph, nullptr);
    g->Release();
    if (!IsEqualGUID(spec.clsid, GUID_NULL)) {
        CLSID clsid;
        EXPECT_EQ(S_OK, m.f->GetClassID(&clsid));
        EXPECT_TRUE(IsEqualGUID(clsid, spec.clsid));
    }
    EXPECT_EQ(E_POINTER, m.f->GetClassID(NULL));
}

void StateChanges(const FilterContract& spec) {
    Made m(spec);
    EventGraph* g = new EventGraph();
    m.f->JoinFilterGraph(g, u"States");
    FILTER_STATE st = State_Running;
    ASSERT_EQ(S_OK, m.f->GetState(0, &st));
    EXPECT_EQ(State_Stopped, st);
    EXPECT_EQ(E_POINTER, m.f->GetState(0, NULL));
    if (spec.pauseRefusal != S_OK) {
        EXPECT_EQ(spec.pauseRefusal, m.f->Pause());
        EXPECT_EQ(S_OK, m.f->GetState(0, &st));
        EXPECT_EQ(State_Stopped, st) << "a refused Pause leaves the filter stopped";
        EXPECT_EQ(spec.pauseRefusal, m.f->Run(0));
        EXPECT_EQ(S_OK, m.f->GetState(0, &st));
        EXPECT_EQ(State_Stopped, st) << "a refused Run leaves the filter stopped";
        EXPECT_EQ(S_OK, m.f->Stop());
        m.f->JoinFilterGraph(NULL, NULL);
        g->Release();
        return;
    }
    struct Step {
        HRESULT (*call)(IBaseFilter*);
        FILTER_STATE want;
    } steps[] = {
        {[](IBaseFilter* f) { return f->Pause(); }, State_Paused},
        {[](IBaseFilter* f) { return f->Run(0); }, State_Running},
        {[](IBaseFilter* f) { return f->Pause(); }, State_Paused},
        {[](IBaseFilter* f) { return f->Stop(); }, State_Stopped},
        {[](IBaseFilter* f) { return f->Run(0); }, State_Running},
        {[](IBaseFilter* f) { return f->Stop(); }, State_Stopped},
        {[](IBaseFilter* f) { return f->Stop(); }, State_Stopped},
    };
    for (const Step& s : steps) {
        HRESULT hr = s.call(m.f);
        EXPECT_TRUE(SUCCEEDED(hr)) << "an unconnected filter changes state, hr " << std::hex << hr;
        hr = m.f->GetState(1000, &st);
        EXPECT_TRUE(hr == S_OK || hr == VFW_S_STATE_INTERMEDIATE || hr == VFW_S_CANT_CUE);
        EXPECT_EQ(s.want, st);
    }
    m.f->JoinFilterGraph(NULL, NULL);
    g->Release();
}

void SyncSource(const FilterContract& spec) {
    Made m(spec);
    TestClock* clock = new TestClock();
    clock->AddRef();
    IReferenceClock* rc = static_cast<IReferenceClock*>(clock);
    ULONG before = RefCountOf(rc);
    EXPECT_EQ(S_OK, m.f->SetSyncSource(rc));
    IReferenceClock* got = NULL;
    EXPECT_EQ(S_OK, m.f->GetSyncSource(&got));
    EXPECT_EQ(got, rc);
    if (got != NULL)
        got->Release();
    EXPECT_EQ(S_OK, m.f->SetSyncSource(NULL));
    EXPECT_EQ(before, RefCountOf(rc)) << "the filter lets go of its clock";
    EXPECT_EQ(E_POINTER, m.f->GetSyncSource(NULL));
    clock->Release();
}

// {3C1F0A77-5D2E-4B8A-9E61-0A7B2C4D8E13}: an interface only the outer object has.
const IID kOuterOnly = {0x3C1F0A77, 0x5D2E, 0x4B8A, {0x9E, 0x61, 0x0A, 0x7B, 0x2C, 0x4D, 0x8E, 0x13}};

// The outer object of an aggregate: answers IUnknown, IBaseFilter and an interface of its own
// with a marker (never called through) and counts its references; any other question is a fault.
class Outer final : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IBaseFilter || riid == kOuterOnly) {
            *ppv = Marker();
            return S_OK;
        }
        ADD_FAILURE() << "the inner object asked its outer object for interface " << std::hex << riid.Data1;
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return (ULONG)InterlockedIncrement(&refs); }
    STDMETHODIMP_(ULONG) Release() override { return (ULONG)InterlockedDecrement(&refs); }
    static void* Marker() {
        static char marker;
        return &marker;
    }
    LONG refs = 1;
};

void Aggregation(const FilterContract& spec) {
    ASSERT_TRUE(bool(spec.createInside)) << "the contract says how the filter is made inside an outer object";
    Outer outer;
    void* p = Outer::Marker();
    EXPECT_EQ(E_NOINTERFACE, spec.createInside(&outer, IID_IBaseFilter, &p))
        << "an aggregated object hands out its non-delegating IUnknown only";
    EXPECT_EQ(p, nullptr);

    IUnknown* inner = NULL;
    ASSERT_EQ(S_OK, spec.createInside(&outer, IID_IUnknown, (void**)&inner));
    ASSERT_NE(inner, nullptr);
    EXPECT_NE(inner, static_cast<IUnknown*>(&outer));
    EXPECT_EQ(1, outer.refs) << "making the inner object leaves the outer's count alone";
    EXPECT_EQ(1u, RefCountOf(inner));
    EXPECT_EQ(2u, inner->AddRef());
    EXPECT_EQ(1u, inner->Release());
    EXPECT_EQ(1, outer.refs);

    IUnknown* same = NULL;
    ASSERT_EQ(S_OK, inner->QueryInterface(IID_IUnknown, (void**)&same));
    EXPECT_EQ(same, inner) << "the non-delegating IUnknown answers itself";
    same->Release();
    void* none = Outer::Marker();
    EXPECT_EQ(E_NOINTERFACE, inner->QueryInterface(kOuterOnly, &none)) << "the inner object does not ask the outer";
    EXPECT_EQ(none, nullptr);

    IBaseFilter* filter = NULL;
    ASSERT_EQ(S_OK, inner->QueryInterface(IID_IBaseFilter, (void**)&filter));
    EXPECT_EQ(1u, RefCountOf(inner)) << "the filter interface counts on the outer object";
    EXPECT_EQ(2, outer.refs);
    void* got = NULL;
    EXPECT_EQ(S_OK, filter->QueryInterface(IID_IUnknown, &got));
    EXPECT_EQ(got, Outer::Marker()) << "the filter's IUnknown is the outer object's";
    got = NULL;
    EXPECT_EQ(S_OK, filter->QueryInterface(IID_IBaseFilter, &got));
    EXPECT_EQ(got, Outer::Marker());
    got = NULL;
    EXPECT_EQ(S_OK, filter->QueryInterface(kOuterOnly, &got));
    EXPECT_EQ(got, Outer::Marker());

    // Pins keep the aggregate alive: their references are the outer object's too.
    std::vector<IPin*> pins = Pins(filter);
    EXPECT_EQ(2 + (LONG)pins.size(), outer.refs);
    for (IPin* pin : pins) {
        PIN_INFO info;
        ASSERT_EQ(S_OK, pin->QueryPinInfo(&info));
        EXPECT_EQ(info.pFilter, filter);
        info.pFilter->Release();
    }
    ReleaseAll(pins);
    EXPECT_EQ(2, outer.refs);

    filter->Release();
    EXPECT_EQ(1, outer.refs);
    EXPECT_EQ(0u, inner->Release());
    EXPECT_EQ(1, outer.refs) << "the inner object's end leaves the outer's count alone";
}

}  // namespace

const std::vector<ContractCase>& ContractCases() {
    static const std::vector<ContractCase> cases = {
        {"Interfaces", Interfaces},
        {"ReferenceCounts", ReferenceCounts},
        {"EnumPinsEdges", EnumPinsEdges},
        {"EnumMediaTypesEdges", EnumMediaTypesEdges},
        {"FindPinAndIds", FindPinAndIds},
        {"UnconnectedPins", UnconnectedPins},
        {"FilterInfoAndGraph", FilterInfoAndGraph},
        {"StateChanges", StateChanges},
        {"SyncSource", SyncSource},
        {"Aggregation", Aggregation},
    };
    return cases;
}

std::string ContractCaseName(const ::testing::TestParamInfo<ContractCase>& info) { return info.param.name; }

namespace {
// Whether the class names its module in the machine's registry (a read: registering again would
// rewrite the registry file once for every value the module registers).
bool ClassRegistered(REFCLSID clsid) {
    if (clsid == GUID_NULL)
        return false;
    OLECHAR wide[CHARS_IN_GUID];
    StringFromGUID2(clsid, wide, CHARS_IN_GUID);
    std::string key = "CLSID\\";
    for (int i = 0; wide[i]; ++i)
        key.push_back((char)wide[i]);
    key += "\\InprocServer32";
    HKEY k;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS)
        return false;
    RegCloseKey(k);
    return true;
}
}  // namespace

void RunCase(const ContractCase& c, const FilterContract& spec) {
    if (spec.module != nullptr && !ClassRegistered(spec.clsid)) {
        ASSERT_EQ(S_OK, wp::test::RegisterModule(spec.module)) << spec.module;
    }
    c.run(spec);
}

std::vector<ContractRun> ContractRuns(const std::vector<FilterContract>& rows) {
    std::vector<ContractRun> runs;
    for (const FilterContract& row : rows)
        for (const ContractCase& c : ContractCases())
            runs.push_back({row, c});
    return runs;
}

std::string ContractRunName(const ::testing::TestParamInfo<ContractRun>& info) {
    return std::string(info.param.spec.name) + "_" + info.param.c.name;
}

FilterContract FilterContract::ByFactory(LPFNNewCOMObject make, REFCLSID clsid) {
    // The class factory keeps a pointer to its template: the template lives with the contract.
    auto id = std::make_shared<CLSID>(clsid);
    auto entry = std::make_shared<CFactoryTemplate>(CFactoryTemplate{u"Filter under test", id.get(), make, NULL, NULL});
    FilterContract spec;
    spec.clsid = clsid;
    spec.createInside = [entry, id](IUnknown* outer, REFIID riid, void** ppv) -> HRESULT {
        IClassFactory* factory = NULL;
        HRESULT hr = WpDllGetClassObject(entry.get(), 1, *id, IID_IClassFactory, (void**)&factory);
        if (FAILED(hr))
            return hr;
        hr = factory->CreateInstance(outer, riid, ppv);
        factory->Release();
        return hr;
    };
    spec.create = [inside = spec.createInside]() -> IBaseFilter* {
        IBaseFilter* f = NULL;
        return SUCCEEDED(inside(NULL, IID_IBaseFilter, (void**)&f)) ? f : NULL;
    };
    return spec;
}

FilterContract FilterContract::ByClsid(REFCLSID clsid, const char* module) {
    FilterContract spec;
    spec.clsid = clsid;
    spec.module = module;
    CLSID id = clsid;
    spec.createInside = [id](IUnknown* outer, REFIID riid, void** ppv) {
        return CoCreateInstance(id, outer, CLSCTX_INPROC_SERVER, riid, ppv);
    };
    spec.create = [id]() -> IBaseFilter* {
        IBaseFilter* f = NULL;
        return SUCCEEDED(CoCreateInstance(id, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&f)) ? f : NULL;
    };
    return spec;
}

}  // namespace fh
