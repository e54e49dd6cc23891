// The filter graph manager over a test source -> transform -> renderer graph: membership, state
// changes in graph order, the clock and stream time, and the events an application reads.
#include "quartz_test.h"
#include <atomic>
#include <mutex>
#include <thread>

namespace {

// Every Pause/Stop/Run a filter of the graph sees, in order.
std::mutex g_logLock;
std::vector<std::string> g_log;
void Log(const std::string& s) {
    std::lock_guard<std::mutex> l(g_logLock);
    g_log.push_back(s);
}

#define LOGGED_STATES(Base, tag)                   \
    STDMETHODIMP Pause() override {                \
        Log(std::string("pause ") + tag);          \
        return failPause ? E_FAIL : Base::Pause(); \
    }                                              \
    STDMETHODIMP Stop() override {                 \
        Log(std::string("stop ") + tag);           \
        return Base::Stop();                       \
    }                                              \
    STDMETHODIMP Run(REFERENCE_TIME t) override {  \
        Log(std::string("run ") + tag);            \
        return Base::Run(t);                       \
    }                                              \
    bool failPause = false;

class LoggedSource : public CTestSource {
public:
    explicit LoggedSource(int n) : CTestSource(n) {}
    LOGGED_STATES(CTestSource, "source")
};
class LoggedTransform : public CTestTransform {
public:
    LOGGED_STATES(CTestTransform, "transform")
};
class LoggedRenderer : public CTestRenderer {
public:
    LOGGED_STATES(CTestRenderer, "renderer")
};

const UINT WM_GRAPHNOTIFY = WM_APP + 1;

// A window on its own thread that reads the graph's events when told to, as an application does.
class NotifyWindow {
public:
    explicit NotifyWindow(IMediaEventEx* events) : m_events(events) {
        m_ready = CreateEventA(NULL, TRUE, FALSE, NULL);
        m_complete = CreateEventA(NULL, TRUE, FALSE, NULL);
        m_thread = std::thread([this] { Loop(); });
        WaitForSingleObject(m_ready, 10000);
    }
    ~NotifyWindow() {
        PostMessageA(m_hwnd, WM_CLOSE, 0, 0);
        m_thread.join();
        CloseHandle(m_ready);
        CloseHandle(m_complete);
    }
    HWND hwnd() const { return m_hwnd; }
    HANDLE complete() const { return m_complete; }
    DWORD threadId() const { return m_threadId; }
    std::atomic<DWORD> messageThread{0};
    std::atomic<int> completes{0};
    std::atomic<LONG_PTR> instance{0};

private:
    static LRESULT CALLBACK Proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
        NotifyWindow* self = (NotifyWindow*)GetWindowLongPtrA(h, GWLP_USERDATA);
        if (msg == WM_GRAPHNOTIFY && self) {
            self->messageThread = GetCurrentThreadId();
            self->instance = l;
            long code;
            LONG_PTR p1, p2;
            while (self->m_events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
                self->m_events->FreeEventParams(code, p1, p2);
                if (code == EC_COMPLETE) {
                    self->completes++;
                    SetEvent(self->m_complete);
                }
            }
            return 0;
        }
        if (msg == WM_CLOSE) {
            DestroyWindow(h);
            return 0;
        }
        if (msg == WM_DESTROY) {
            PostQuitMessage(0);
            return 0;
        }
        return DefWindowProcA(h, msg, w, l);
    }
    void Loop() {
        m_threadId = GetCurrentThreadId();
        WNDCLASSA wc = {};
        wc.lpfnWndProc = Proc;
        wc.lpszClassName = "QuartzNotifyTest";
        RegisterClassA(&wc);
        m_hwnd = CreateWindowExA(0, "QuartzNotifyTest", "", 0, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
        SetWindowLongPtrA(m_hwnd, GWLP_USERDATA, (LONG_PTR)this);
        SetEvent(m_ready);
        MSG msg;
        while (GetMessageA(&msg, NULL, 0, 0) > 0)
            DispatchMessageA(&msg);
    }
    IMediaEventEx* m_events;
    HANDLE m_ready, m_complete;
    HWND m_hwnd = NULL;
    DWORD m_threadId = 0;
    std::thread m_thread;
};

class GraphTest : public QuartzTest {
protected:
    void SetUp() override {
        g_log.clear();
        graph = Create<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);
        ASSERT_NE(nullptr, graph);
        graph->QueryInterface(IID_IMediaControl, (void**)&control);
        graph->QueryInterface(IID_IMediaEventEx, (void**)&events);
        source = new LoggedSource(5);
        transform = new LoggedTransform();
        renderer = new LoggedRenderer();
        for (CBaseFilter* f : {(CBaseFilter*)source, (CBaseFilter*)transform, (CBaseFilter*)renderer})
            f->AddRef();
    }
    void TearDown() override {
        if (control)
            control->Stop();
        if (events)
            events->Release();
        if (control)
            control->Release();
        if (graph)
            graph->Release();
        source->Release();
        transform->Release();
        renderer->Release();
    }
    void Build() {
        ASSERT_EQ(S_OK, graph->AddFilter(source, u"Source"));
        ASSERT_EQ(S_OK, graph->AddFilter(transform, u"Transform"));
        ASSERT_EQ(S_OK, graph->AddFilter(renderer, u"Renderer"));
        IPin* so = PinOf(source, PINDIR_OUTPUT);
        IPin* ti = PinOf(transform, PINDIR_INPUT);
        IPin* to = PinOf(transform, PINDIR_OUTPUT);
        IPin* ri = PinOf(renderer, PINDIR_INPUT);
        ASSERT_EQ(S_OK, graph->ConnectDirect(so, ti, NULL));
        ASSERT_EQ(S_OK, graph->Connect(to, ri));
        so->Release();
        ti->Release();
        to->Release();
        ri->Release();
    }
    std::vector<std::string> LogOf(const char* verb) {
        std::lock_guard<std::mutex> l(g_logLock);
        std::vector<std::string> v;
        for (auto& s : g_log)
            if (s.compare(0, strlen(verb), verb) == 0)
                v.push_back(s);
        return v;
    }

    IGraphBuilder* graph = NULL;
    IMediaControl* control = NULL;
    IMediaEventEx* events = NULL;
    LoggedSource* source;
    LoggedTransform* transform;
    LoggedRenderer* renderer;
};

TEST_F(GraphTest, RunsToCompletionWithTheEventPostedToAWindowOnAnotherThread) {
    Build();
    NotifyWindow window(events);
    ASSERT_EQ(S_OK, events->SetNotifyWindow((OAHWND)window.hwnd(), WM_GRAPHNOTIFY, 0x1234));

    HRESULT hr = control->Run();
    ASSERT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
    OAFilterState fs;
    EXPECT_EQ(S_OK, control->GetState(5000, &fs));
    EXPECT_EQ(State_Running, fs);

    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(window.complete(), 10000));
    EXPECT_EQ(1, window.completes.load());
    EXPECT_EQ(window.threadId(), window.messageThread.load());
    EXPECT_EQ(0x1234, window.instance.load());
    EXPECT_EQ(5u, renderer->Rendered());

    // Renderers first on the way down, the source last; the same order on the way back.
    EXPECT_EQ((std::vector<std::string>{"pause renderer", "pause transform", "pause source"}), LogOf("pause"));
    EXPECT_EQ((std::vector<std::string>{"run renderer", "run transform", "run source"}), LogOf("run"));
    g_log.clear();
    EXPECT_EQ(S_OK, control->Stop());
    EXPECT_EQ((std::vector<std::string>{"stop renderer", "stop transform", "stop source"}), LogOf("stop"));
    EXPECT_EQ(S_OK, events->SetNotifyWindow(0, 0, 0));
}

TEST_F(GraphTest, SamplesRenderOnTheGraphClockAndPauseHoldsStreamTime) {
    Build();
    IMediaFilter* mf = NULL;
    ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaFilter, (void**)&mf));
    // The renderer has no sample yet: the pause completes asynchronously.
    EXPECT_EQ(S_FALSE, control->Pause());
    OAFilterState fs;
    EXPECT_EQ(S_OK, control->GetState(5000, &fs));  // the first sample arrives and cues it
    EXPECT_EQ(State_Paused, fs);
    IReferenceClock* clock = NULL;
    ASSERT_EQ(S_OK, mf->GetSyncSource(&clock));
    ASSERT_NE(nullptr, clock);
    IReferenceClock* rclock = NULL;
    renderer->GetSyncSource(&rclock);
    EXPECT_EQ(clock, rclock);  // the same clock is handed to every filter
    if (rclock)
        rclock->Release();

    IMediaSeeking* seeking = NULL;
    ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaSeeking, (void**)&seeking));
    LONGLONG pos = -1;
    EXPECT_EQ(S_OK, seeking->GetCurrentPosition(&pos));
    EXPECT_EQ(0, pos);

    REFERENCE_TIME runAt = 0;
    ASSERT_EQ(S_OK, clock->GetTime(&runAt));
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    long code = 0;
    ASSERT_EQ(S_OK, events->WaitForCompletion(10000, &code));
    EXPECT_EQ(EC_COMPLETE, code);
    ASSERT_EQ(5u, renderer->Rendered());
    // Five samples 40 ms apart: none is shown before its time on the clock, counted from the run
    // (a loaded machine may show any of them late, the first too, but never early).
    for (size_t i = 0; i < 5; ++i)
        EXPECT_GE(renderer->renderedAt[i] - runAt, renderer->sampleStarts[i] - 100000) << i;
    EXPECT_EQ(renderer->sampleStarts[4], 4 * 400000LL);

    ASSERT_EQ(S_OK, control->Pause());
    EXPECT_EQ(S_OK, seeking->GetCurrentPosition(&pos));
    LONGLONG again = -1;
    Sleep(30);
    EXPECT_EQ(S_OK, seeking->GetCurrentPosition(&again));
    EXPECT_EQ(pos, again);  // stream time stands still while paused
    EXPECT_GE(pos, 4 * 400000LL);

    seeking->Release();
    clock->Release();
    mf->Release();
}

TEST_F(GraphTest, NamesAreUniqueAndFiltersAreFoundAndRemoved) {
    EXPECT_EQ(S_OK, graph->AddFilter(source, u"Same"));
    EXPECT_EQ(VFW_S_DUPLICATE_NAME, graph->AddFilter(transform, u"Same"));
    EXPECT_EQ(u"Same 0001", FilterName(transform));
    EXPECT_EQ(S_OK, graph->AddFilter(renderer, NULL));
    EXPECT_EQ(VFW_E_DUPLICATE_NAME, graph->AddFilter(renderer, u"Again"));  // already a member

    IBaseFilter* found = NULL;
    EXPECT_EQ(S_OK, graph->FindFilterByName(u"Same 0001", &found));
    EXPECT_EQ(static_cast<IBaseFilter*>(transform), found);
    found->Release();
    EXPECT_EQ(VFW_E_NOT_FOUND, graph->FindFilterByName(u"None", &found));
    EXPECT_EQ(nullptr, found);
    EXPECT_EQ(3u, GraphNames(graph).size());

    IPin* so = PinOf(source, PINDIR_OUTPUT);
    IPin* ti = PinOf(transform, PINDIR_INPUT);
    ASSERT_EQ(S_OK, graph->ConnectDirect(so, ti, NULL));
    EXPECT_EQ(VFW_E_ALREADY_CONNECTED, graph->ConnectDirect(so, ti, NULL));
    // Removing a filter breaks its connections on both sides.
    EXPECT_EQ(S_OK, graph->RemoveFilter(transform));
    IPin* peer = NULL;
    EXPECT_EQ(VFW_E_NOT_CONNECTED, so->ConnectedTo(&peer));
    EXPECT_EQ(VFW_E_NOT_IN_GRAPH, graph->ConnectDirect(so, ti, NULL));
    EXPECT_EQ(VFW_E_NOT_FOUND, graph->RemoveFilter(transform));
    FILTER_INFO fi;
    transform->QueryFilterInfo(&fi);
    EXPECT_EQ(nullptr, fi.pGraph);
    so->Release();
    ti->Release();
}

TEST_F(GraphTest, FailedPauseHalfwayLeavesEveryFilterStopped) {
    Build();
    source->failPause = true;  // the last filter to be paused refuses
    EXPECT_EQ(E_FAIL, control->Pause());
    for (CBaseFilter* f : {(CBaseFilter*)source, (CBaseFilter*)transform, (CBaseFilter*)renderer}) {
        FILTER_STATE s;
        f->GetState(0, &s);
        EXPECT_EQ(State_Stopped, s);
    }
    OAFilterState fs;
    control->GetState(0, &fs);
    EXPECT_EQ(State_Stopped, fs);
    source->failPause = false;
    EXPECT_TRUE(SUCCEEDED(control->Pause()));
}

TEST_F(GraphTest, ClockAndConnectionsRefusedWhileRunning) {
    Build();
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    IPin* to = PinOf(transform, PINDIR_OUTPUT);
    IPin* ri = PinOf(renderer, PINDIR_INPUT);
    EXPECT_EQ(VFW_E_ALREADY_CONNECTED, graph->Connect(to, ri));
    EXPECT_EQ(VFW_E_ALREADY_CONNECTED, graph->Render(to));
    to->Release();
    ri->Release();
    IMediaFilter* mf = NULL;
    graph->QueryInterface(IID_IMediaFilter, (void**)&mf);
    EXPECT_EQ(VFW_E_NOT_STOPPED, mf->SetSyncSource(NULL));
    mf->Release();
}

TEST_F(GraphTest, EventsWithoutAWindowAndWithNotificationsOff) {
    Build();
    OAEVENT h = 0;
    ASSERT_EQ(S_OK, events->GetEventHandle(&h));
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject((HANDLE)h, 10000));
    long code;
    LONG_PTR p1, p2;
    ASSERT_EQ(S_OK, events->GetEvent(&code, &p1, &p2, 0));
    EXPECT_EQ(EC_COMPLETE, code);
    EXPECT_EQ(S_OK, (HRESULT)p1);
    EXPECT_EQ(E_ABORT, events->GetEvent(&code, &p1, &p2, 10));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject((HANDLE)h, 0));

    // Without default handling each renderer's EC_COMPLETE comes through with the filter.
    control->Stop();
    EXPECT_EQ(S_OK, events->CancelDefaultHandling(EC_COMPLETE));
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    ASSERT_EQ(S_OK, events->GetEvent(&code, &p1, &p2, 10000));
    EXPECT_EQ(EC_COMPLETE, code);
    EXPECT_EQ((LONG_PTR) static_cast<IBaseFilter*>(renderer), p2);

    control->Stop();
    EXPECT_EQ(S_OK, events->SetNotifyFlags(AM_MEDIAEVENT_NONOTIFY));
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    long done = 0;
    ASSERT_EQ(S_OK, events->WaitForCompletion(10000, &done));
    EXPECT_EQ(E_ABORT, events->GetEvent(&code, &p1, &p2, 10));
}

// A sink that takes every sample and hears the end without reporting it, as a section filter
// does; it exposes no seeking.
class SilentSink : public CBaseFilter {
public:
    SilentSink() : CBaseFilter(TEXT("silent sink"), NULL, &m_lock, GUID_NULL), m_pin(this, &m_lock) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : NULL; }

private:
    class Pin : public CBaseInputPin {
    public:
        Pin(CBaseFilter* f, CCritSec* lock) : CBaseInputPin(TEXT("silent in"), f, lock, &m_hr, u"In") {}
        HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }

    private:
        HRESULT m_hr = S_OK;
    };
    CCritSec m_lock;
    Pin m_pin;
};

TEST_F(GraphTest, ASinkWithoutSeekingIsNotWaitedForAtTheEnd) {
    Build();
    LoggedSource* second = new LoggedSource(5);
    SilentSink* sink = new SilentSink();
    second->AddRef();
    sink->AddRef();
    ASSERT_EQ(S_OK, graph->AddFilter(second, u"Second source"));
    ASSERT_EQ(S_OK, graph->AddFilter(sink, u"Sections"));
    IPin* so = PinOf(second, PINDIR_OUTPUT);
    IPin* si = PinOf(sink, PINDIR_INPUT);
    ASSERT_EQ(S_OK, graph->ConnectDirect(so, si, NULL));
    so->Release();
    si->Release();
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    long code = 0;
    EXPECT_EQ(S_OK, events->WaitForCompletion(10000, &code));
    EXPECT_EQ(EC_COMPLETE, code);
    control->Stop();
    graph->RemoveFilter(sink);
    graph->RemoveFilter(second);
    sink->Release();
    second->Release();
}

TEST_F(GraphTest, GraphReleasedWhileRunningStopsItsFilters) {
    Build();
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    events->Release();
    control->Release();
    graph->Release();
    events = NULL;
    control = NULL;
    graph = NULL;
    FILTER_STATE s;
    source->GetState(0, &s);
    EXPECT_EQ(State_Stopped, s);
    FILTER_INFO fi;
    renderer->QueryFilterInfo(&fi);
    EXPECT_EQ(nullptr, fi.pGraph);
}

}  // namespace
