// Construction and teardown of an instance, its worker thread and its state thread.
#include <string.h>

#include <initializer_list>
#include <new>
#include <strmif.h>

#include "DeviceFilters.h"
#include "DriverAccess.h"
#include "SuiteFilters.h"
#include "FilterLookup.h"
#include "GraphManager.h"
#include "GraphSurvey.h"
#include "Tuner.h"
#include "PinFormats.h"
#include "TvModule.h"

namespace {

// The driver and every instance signal and wait on the named event: interactive users get
// synchronise, set and reset rights on it.
HANDLE CreateDriverEvent() {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID interactive = nullptr;
    BYTE aclBuffer[128];
    SECURITY_DESCRIPTOR sd;
    SECURITY_ATTRIBUTES sa = {sizeof(sa), &sd, FALSE};
    LPSECURITY_ATTRIBUTES psa = nullptr;
    // psa stays null until the SID, the ACL, the entry and the descriptor have all been made. If a
    // step fails, the event is still created, but with default security, so a failure here costs
    // only the extra rights for interactive users.
    if (AllocateAndInitializeSid(&nt, 1, SECURITY_INTERACTIVE_RID, 0, 0, 0, 0, 0, 0, 0, &interactive)) {
        PACL acl = reinterpret_cast<PACL>(aclBuffer);
        if (InitializeAcl(acl, sizeof(aclBuffer), ACL_REVISION) &&
            AddAccessAllowedAce(acl, ACL_REVISION, SYNCHRONIZE | EVENT_MODIFY_STATE, interactive) &&
            InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) &&
            SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE))
            psa = &sa;
    }
    // This is a manual-reset event, so a signal stays up until ResetEvent is called. If the name
    // already exists, CreateEventA opens that event and ignores the initial state passed here,
    // which is why the reset below is needed to start unsignalled.
    HANDLE event = CreateEventA(psa, TRUE, FALSE, ORLA_DRV_EVENT_NAME);
    // AddAccessAllowedAce copied the SID into the ACL, so the original can be freed whether or not
    // the event was made.
    if (interactive)
        FreeSid(interactive);
    if (event)
        ResetEvent(event);
    return event;
}

}  // namespace

// The order matters: the critical sections and the wake and acknowledge events must exist before
// StartStateThread, because the new thread uses them at once. Failures do not throw; the essential
// ones are reported through errorRecord.
CTvModule::CTvModule(DWORD* errorRecord) : CJubThread(64, sizeof(CapCommand), nullptr, nullptr) {
    InitializeCriticalSection(&m_LogLock);
    InitializeCriticalSection(&m_PostLock);
    InitializeCriticalSection(&m_HandlerLock);
    InitializeCriticalSection(&m_ScanLock);
    // Nothing is reported when quartz cannot make the graph: graph building reports it.
    m_Graph = new (std::nothrow) CGraphManager;
    // These members have no initialiser in the class, so without the clearing they would start
    // with undefined contents.
    memset(&m_Config, 0, sizeof(m_Config));
    memset(m_Choices, 0, sizeof(m_Choices));
    memset(m_Log, 0, sizeof(m_Log));
    memset(m_TuneRing, 0, sizeof(m_TuneRing));
    memset(&m_ChannelTable, 0, sizeof(m_ChannelTable));

    OSVERSIONINFOEXA ex = {};
    ex.dwOSVersionInfoSize = sizeof(ex);
    // The size field tells Windows which structure it is given. When the extended one is refused,
    // the shorter one is tried, and if both fail m_OsMajor keeps its 0. Windows 8.1 and later
    // report major version 6 to a program whose manifest does not name them.
    if (GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&ex))) {
        m_OsMajor = ex.dwMajorVersion;
    } else {
        OSVERSIONINFOA plain = {};
        plain.dwOSVersionInfoSize = sizeof(plain);
        if (GetVersionExA(&plain))
            m_OsMajor = plain.dwMajorVersion;
    }
    m_SeekQueue = new CJubQueue(120, 4);

    // The unnamed events are auto-reset and start unsignalled: a successful wait consumes the
    // signal and releases one waiter. The driver's event differs and has to be reset by hand.
    m_StateWake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_StateAck = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_AudioFormatEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_CardEvents[0] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_CardEvents[1] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_PsiChannelEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_PsiTableEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_UiStepEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_DriverEvent = CreateDriverEvent();
    m_Mutex = CreateMutexA(nullptr, FALSE, nullptr);

    StartStateThread();
    // Only element 0 is written, and only on failure, so the caller has to clear it beforehand to
    // tell the two outcomes apart.
    if (errorRecord && (!m_ExitEvent || !m_CommandEvent || !m_StateWake || !m_StateThread))
        errorRecord[0] = 1;
}

CTvModule::~CTvModule() {
    // The worker reads the members closed below: it is ended first (the application normally
    // stopped it already, then this returns at once).
    StopWorker();
    // The state thread must have ended before the filters go, since a running scan works with
    // them. This call also closes the wake and acknowledge events, which is why the list below
    // leaves them out.
    StopStateThread();
    for (HANDLE h : {m_AudioFormatEvent, m_PsiChannelEvent, m_PsiTableEvent, m_DriverEvent, m_CardEvents[0],
                     m_CardEvents[1], m_UiStepEvent, m_Mutex})
        if (h)
            CloseHandle(h);
    delete m_SeekQueue;
    m_SeekQueue = nullptr;
    RemoveVideoRenderer(m_OutOfMemory);
    RemoveAudioRenderer(m_OutOfMemory);
    // The loops bind references so that DropWrapper gets the address of the member itself and not
    // of a loop copy. After an out-of-memory run it is passed no graph, in line with the flag
    // given to the two renderer removals above.
    for (auto& family : m_Record)
        for (CDsFilter*& member : family)
            DropWrapper(m_OutOfMemory ? nullptr : m_Graph, &member);
    DropWrapper(m_OutOfMemory ? nullptr : m_Graph, &m_VolumeFilter);
    DropWrapper(m_OutOfMemory ? nullptr : m_Graph, &m_Writer);
    DropWrapper(m_OutOfMemory ? nullptr : m_Graph, &m_ColorConverter);
    DropWrapper(m_OutOfMemory ? nullptr : m_Graph, &m_Nv12Converter);
    DropWrapper(m_OutOfMemory ? nullptr : m_Graph, &m_RecordTime);
    DropWrapper(m_OutOfMemory ? nullptr : m_Graph, &m_TimeFilter);
    for (auto& kind : m_Decoders)
        for (CDsFilter*& member : kind)
            DropWrapper(m_OutOfMemory ? nullptr : m_Graph, &member);
    delete m_Survey;
    m_Survey = nullptr;
    for (CNamedFilter** w : {&m_Splitter, &m_FileSource, &m_LavSplitter, &m_SubtitleFilter, &m_Mp4Splitter, &m_Caption,
                             &m_Osd, &m_VbiCodec, &m_CcDecoder, &m_Line21[0], &m_Line21[1]})
        DropWrapper(m_OutOfMemory ? nullptr : m_Graph, w);
    DropWrapper(m_OutOfMemory ? nullptr : m_Graph, &m_AnyVideoDecoder);
    DropWrapper(m_OutOfMemory ? nullptr : m_Graph, &m_AnyAudioDecoder);
    DropWrapper(m_OutOfMemory ? nullptr : m_Graph, &m_Spdif);
    DropWrapper(m_OutOfMemory ? nullptr : m_Graph, &m_Crossbar);
    DropWrapper(m_OutOfMemory ? nullptr : m_Graph, &m_Tuner);
    DropWrapper(m_OutOfMemory ? nullptr : m_Graph, &m_Receiver);
    DropWrapper(m_OutOfMemory ? nullptr : m_Graph, &m_Demux);
    DropWrapper(m_OutOfMemory ? nullptr : m_Graph, &m_ExtAudio);
    if (m_ScreenCap && !m_OutOfMemory)
        m_ScreenCap->CloseScreenWindow();
    DropWrapper(m_OutOfMemory ? nullptr : m_Graph, &m_ScreenCap);
    DropWrapper(m_OutOfMemory ? nullptr : m_Graph, &m_ScreenAudio);
    if (m_Graph) {
        // After a run that failed for lack of memory the filters are left alone: tearing them
        // down then is what fails.
        if (!m_OutOfMemory) {
            m_Graph->RemoveAllFilters(nullptr);
            m_Graph->Release();
        }
        delete m_Graph;
        m_Graph = nullptr;
    }
    // The access object was created from the capture filter, so it is deleted before that filter's
    // wrapper is dropped below.
    delete m_Access;
    m_Access = nullptr;
    // m_Graph is null by now in either case, so the wrappers from here on are dropped with no
    // graph passed: the filters have already been removed from it, or are deliberately left alone.
    DropWrapper(m_OutOfMemory ? nullptr : m_Graph, &m_StreamSource);
    DropWrapper(m_OutOfMemory ? nullptr : m_Graph, &m_Psi);
    DropWrapper(m_OutOfMemory ? nullptr : m_Graph, &m_Capture);
    DropWrapper(m_OutOfMemory ? nullptr : m_Graph, &m_VideoSM);
    DropWrapper(m_OutOfMemory ? nullptr : m_Graph, &m_AudioSM);
    for (CStreamConverterCtl*& pass : m_TsPass)
        DropWrapper(m_OutOfMemory ? nullptr : m_Graph, &pass);
    if (m_WatchHandle)
        CloseHandle(m_WatchHandle);
    m_WatchHandle = nullptr;
    DropWrapper(m_OutOfMemory ? nullptr : m_Graph, &m_TvAudio);
    // The locks go last, when both threads have ended and nothing can still be waiting on them.
    DeleteCriticalSection(&m_HandlerLock);
    DeleteCriticalSection(&m_ScanLock);
    DeleteCriticalSection(&m_PostLock);
    DeleteCriticalSection(&m_LogLock);
}

// ---- state thread -------------------------------------------------------------------------------

DWORD WINAPI CTvModule::StateThreadProc(void* self) { return DWORD(static_cast<CTvModule*>(self)->ScanThreadProc()); }

void CTvModule::StartStateThread() {
    // Set before the thread exists: the member starts as TvStateThreadEnd, and a thread that read
    // that value first would leave its loop immediately.
    m_StateThreadState = TvStateThreadRemoteKeys;
    m_StateThread = CreateThread(nullptr, 0, StateThreadProc, this, 0, nullptr);
    Sleep(200);
}

// Safe to repeat, because each handle is tested and then set to null. The events are closed only
// after the thread has ended, since it waits on them.
void CTvModule::StopStateThread() {
    if (m_StateThread) {
        SetStateThreadState(TvStateThreadEnd);
        // The request above gives up after a second, for instance during a long scan, so this
        // unlimited wait is what guarantees that the thread is gone.
        WaitForSingleObject(m_StateThread, INFINITE);
        CloseHandle(m_StateThread);
        m_StateThread = nullptr;
    }
    if (m_StateWake)
        CloseHandle(m_StateWake);
    if (m_StateAck)
        CloseHandle(m_StateAck);
    m_StateWake = m_StateAck = nullptr;
}

// Stores the new state before waking the thread, so that the thread finds it on waking. Returns
// WAIT_OBJECT_0 once acknowledged or WAIT_TIMEOUT after one second; after a timeout the request
// still stands and is taken later.
DWORD CTvModule::SetStateThreadState(DWORD state) {
    m_StatePrevious = m_StateThreadState;
    InterlockedExchange(&m_StateThreadState, LONG(state));
    SetEvent(m_StateWake);
    return WaitForSingleObject(m_StateAck, 1000);
}

// Works on a local copy of the state, which is refreshed after a wake-up or a scan. The return
// value is the result of the last scan, or 0 when none ran, and becomes the thread's exit code.
int CTvModule::ScanThreadProc() {
    LONG state = m_StateThreadState;
    bool ackPending = false;
    int result = 0;
    for (;;) {
        if (ackPending) {
            state = m_StateThreadState;
            // The acknowledgement follows the reading of the new state, so a caller released by it
            // knows that the work of the old state is over.
            SetEvent(m_StateAck);
            ackPending = false;
        }
        if (state == TvStateThreadEnd)
            break;
        if (state == TvStateThreadRemoteKeys) {
            // The wait also sets the polling pace: a key is asked for after each 20 ms without a
            // state change, and a change interrupts the pause at once.
            if (WaitForSingleObject(m_StateWake, 20) == WAIT_OBJECT_0) {
                ackPending = true;
            } else if (m_RemoteWindow) {
                int key = 0;
                if (PollRemoteKey(&key) && key)
                    PostMessageA(m_RemoteWindow, m_RemoteMessage, WPARAM(key), 0);
            }
        } else {
            // The request flag is read under the lock that is then kept for the whole scan, so a
            // teardown holding the lock can finish before the scan touches any filter.
            EnterCriticalSection(&m_ScanLock);
            const bool scan = m_ScanRequested != 0;
            if (scan)
                result = RunChannelScan();
            LeaveCriticalSection(&m_ScanLock);
            if (scan) {
                // A scan that ended on a state change acknowledged it itself: the new state holds.
                state = m_StateThreadState;
                // Going straight to the top without waiting matters here: the wake-up has already
                // been used, and another wait would delay the new state, including the end state.
                if (state != TvStateThreadScan)
                    continue;
            }
            // The timeout makes the loop look at m_ScanRequested again about every 100 ms, so a
            // request made while already in this state needs no wake-up.
            if (WaitForSingleObject(m_StateWake, 100) == WAIT_OBJECT_0)
                ackPending = true;
        }
    }
    Sleep(100);
    return result;
}

// ---- worker -------------------------------------------------------------------------------------

DWORD WINAPI CTvModule::WorkerProc(void* self) {
    static_cast<CTvModule*>(self)->WorkerBody();
    return 0;
}

// Each pass waits up to 10 ms, takes over a requested state, handles at most one event, runs the
// periodic work that is due and then dispatches. Everything after the state change happens under
// m_HandlerLock.
void CTvModule::WorkerBody() {
    while (!m_ExitEvent)
        Sleep(100);
    while (!m_AudioFormatEvent)
        Sleep(100);
    // The order is significant. When several handles are signalled the wait reports the lowest
    // index, so exit comes before commands and commands before the rest, and the shortened waits
    // below rely on taking a prefix of this array. Null handles are left out because one would
    // make the whole wait fail and end the worker.
    HANDLE set[6];
    DWORD count = 0;
    for (HANDLE h :
         {m_ExitEvent, m_CommandEvent, m_AudioFormatEvent, m_PsiChannelEvent, m_PsiTableEvent, m_DriverEvent})
        if (h)
            set[count++] = h;
    // Indices after the command event, by role, whatever handles were left out.
    auto role = [&](DWORD index) -> HANDLE { return index < count ? set[index] : nullptr; };
    InterlockedExchange(&m_RequestedState, TvWorkerRunning);
    InterlockedExchange(&m_StateChange, 0);
    m_WorkerState = TvWorkerRunning;

    for (;;) {
        // During a scan the wait covers the first three handles, so the auto-reset PSI events are
        // not consumed here while the scan runs.
        DWORD waitCount = m_ScanRequested ? (count < 3 ? count : 3) : count;
        // While paused or stopping only the exit and command events are taken: the card's, the
        // PSI filter's and the driver's events stay signalled and are handled after the resume
        // instead of being consumed without effect.
        if (m_WorkerState == TvWorkerPaused || m_WorkerState == TvWorkerStopping)
            waitCount = count < 2 ? count : 2;
        DWORD r = WaitForMultipleObjects(waitCount, set, FALSE, 10);
        if (r == WAIT_FAILED || r == WAIT_OBJECT_0)
            break;
        // Reading and clearing the flag is one atomic step, so a change requested meanwhile is
        // seen on the next pass. The new state is stored before m_StateEvent is set, so whoever
        // waits for it finds the worker between two handlers.
        if (InterlockedExchange(&m_StateChange, 0)) {
            m_WorkerState = m_RequestedState;
            SetEvent(m_StateEvent);
        }
        if (m_WorkerState == TvWorkerPaused || m_WorkerState == TvWorkerStopping)
            continue;

        EnterCriticalSection(&m_HandlerLock);
        HANDLE fired = (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + waitCount) ? role(r - WAIT_OBJECT_0) : nullptr;
        if (fired && fired == m_AudioFormatEvent) {
            OnAudioFormatEvent();
        } else if (fired && fired == m_PsiChannelEvent) {
            memset(&m_ChannelTable, 0, sizeof(m_ChannelTable));
            RebuildChannelTable(&m_ChannelTable, int(m_RfChannel), int(m_Modulation));
            m_PsiWaitState = TvPsiWaitingForTables;
            m_PsiWaitTime = 0;
            PostNotify(CapNotifyChannelTable, 0);
        } else if (fired && fired == m_PsiTableEvent) {
            memset(&m_ChannelTable, 0, sizeof(m_ChannelTable));
            RebuildChannelTable(&m_ChannelTable, int(m_RfChannel), int(m_Modulation));
            // Only a pending wait is ended. A later table event for the same channel refreshes the
            // table but does not set the program filter again.
            if (m_PsiWaitState == TvPsiWaitingForTables)
                m_PsiWaitState = TvPsiTablesReady;
            SetAspectMode(0);
            PostNotify(CapNotifyChannelTable, 1);
        } else if (fired && fired == m_DriverEvent) {
            OnDriverEvent();
        } else if (r == WAIT_TIMEOUT) {
            if (m_PsiWaitState == TvPsiWaitingForTables) {
                // Counts 10 for each idle pass, so 150 of them reach 1500 and the wait is given up
                // as if the tables had come. Passes woken by an event do not count.
                m_PsiWaitTime += 10;
                if (m_PsiWaitTime >= 1500)
                    m_PsiWaitState = TvPsiTablesReady;
            }
            // A whole-stream recording keeps every program until it stops, which filters again.
            const bool wholeStream = m_Recording && m_RecordKind == 4;
            // If the table is empty, no program is chosen or a whole-stream recording runs, the
            // state stays at TvPsiTablesReady and the test is repeated on later idle passes.
            if (m_PsiWaitState == TvPsiTablesReady && m_ChannelTable.count && m_CurrentProgram && !wholeStream) {
                SetProgramFilter(int(m_CurrentProgram));
                m_PsiWaitState = TvPsiProgramFiltered;
            }
        }

        static const DWORD kPeriods[3] = {100, 200, 500};
        for (int i = 0; i < 3; ++i) {
            // The counters measure passes, not the clock: each pass adds 10 however long it took,
            // and paused passes add nothing. Entry 0 thus runs on every 10th pass, entry 1 on
            // every 20th and entry 2 on every 50th; slow handlers stretch these periods.
            m_Counters[i] += 10;
            if (m_Counters[i] < kPeriods[i])
                continue;
            m_Counters[i] = 0;
            ++m_PeriodicRuns[i];
            if (i == 0)
                RunTimedTasks();
            else if (i == 1)
                RunInputMonitor();
            else
                RunFormatRefresh();
        }
        // Called on every running pass, not just when the command event fired, so a command whose
        // signal was taken during a pause is still found. Tune requests get their turn only when
        // Dispatch returns 0.
        if (!Dispatch())
            ConsumeTuneRequest();
        LeaveCriticalSection(&m_HandlerLock);
    }
    Sleep(100);
}

void CTvModule::OnDriverEvent() {
    // The reset comes before the fetch: a signal raised while the message is being read then stays
    // up and brings another pass, whereas a later reset would wipe it out.
    ResetEvent(m_DriverEvent);
    DRV_APP_MSG msg = {};
    if (!FetchDriverMessage(&msg))
        return;
    if (msg.present == 1) {
        m_LastDriverValue = msg.value;
        PostNotify(CapNotifyDriverEvent, LPARAM(msg.value));
    }
}

// The previous access object is dropped first, so passing null simply detaches. Driver messages
// count as available only when the version query succeeds and reports at least
// CARD_ACCESS_VERSION.
void CTvModule::AttachDriverAccess(IBaseFilter* captureFilter) {
    delete m_Access;
    m_Access = nullptr;
    m_DriverMessages = false;
    if (!captureFilter || !CDriverAccess::Create(&m_Access, captureFilter))
        return;
    DWORD version = 0;
    if (m_Access->GetVersion(&version) && version >= CARD_ACCESS_VERSION) {
        m_DriverMessages = true;
        DRV_APP_MSG msg;
        // The fetched message is discarded; the call is made for its effect on the driver.
        m_Access->GetEventInfo(&msg);
    }
}

void CTvModule::ResetPsiState() {
    ResetEvent(m_PsiChannelEvent);
    ResetEvent(m_PsiTableEvent);
    if (m_StreamSource) {
        DWORD a = 0, b = 0, c = 0;
        // The three answers are not used; the query is sent for what it does to the source.
        m_StreamSource->Query3(5, 0, &a, &b, &c);
    }
    if (m_Psi)
        m_Psi->ResetTables();
}

int CTvModule::FetchDriverMessage(DRV_APP_MSG* msg) { return m_Access && m_Access->GetEventInfo(msg) ? 1 : 0; }

int CTvModule::GetDriverVersion(DWORD* value) {
    if (!value)
        return 0;
    *value = 0;
    // Without an access object this returns 1 with the value 0, unlike the calls below, so a
    // caller must look at the value to learn whether a version was read.
    return m_Access ? m_Access->GetVersion(value) : 1;
}

// Here and in the three calls that follow, 0 means either that no access object is attached or
// that the driver call failed; the two cases cannot be told apart.
int CTvModule::GetHwStatus(char* buffer, int query, int index) {
    return m_Access && m_Access->GetHwStatus(reinterpret_cast<BYTE*>(buffer), query, index) ? 1 : 0;
}

int CTvModule::GetSpForcedEdid(DWORD* pair) { return m_Access && m_Access->GetSpForcedEdid(pair) ? 1 : 0; }
int CTvModule::SetSpForcedEdid(const DWORD* pair) { return m_Access && m_Access->SetSpForcedEdid(pair) ? 1 : 0; }

int CTvModule::SetFrameRateControl(int enable, int sourceRate, int destinationRate) {
    return m_Access && m_Access->SetFrameCtrl(enable, sourceRate, destinationRate) ? 1 : 0;
}
