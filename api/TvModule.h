// CTvModule: one instance of the capture API (graph, command queue, worker and state thread).
#pragma once

#include <windows.h>

#include <vector>

#include "CCapApi.h"
#include "CardAccess.h"
#include "JubThread.h"
#include "OrlaFilters.h"
#include "TvCommandTable.h"

class CDriverAccess;
class CStreamSourceCtl;
class CPsiCtl;
class CCaptureDevice;
class CStreamConverterCtl;
struct IBaseFilter;
class CGraphManager;
class CDsFilter;
class CEvrRenderer;
class CVmr7Renderer;
class CVmr9Renderer;
class CVmr9MixerHolder;
class CUserVideoRenderer;
class CDSoundRenderer;
class CWaveOutRenderer;
class CNamedFilter;
class CSpdifAudioCtl;
class CCrossbarDevice;
class CTunerDevice;
class CRecTimeCtl;
class CMpeg2MuxerCtl;
class CScreenCapCtl;
class CGraphSurvey;
class CDemuxCtl;
class CBdaReceiver;

// The worker's states, requested (m_RequestedState) and taken (m_WorkerState).
enum TvWorkerState : LONG {
    TvWorkerNotStarted = 0,
    TvWorkerPaused = 1,
    TvWorkerRunning = 2,
    TvWorkerStopping = 3,
};

// The state thread's work (m_StateThreadState).
enum TvStateThreadState : LONG {
    TvStateThreadEnd = 0,
    TvStateThreadRemoteKeys = 1,  // polls the remote key source
    TvStateThreadScan = 2,        // runs a requested channel scan
};

// After a channel change, the wait for the new channel's PSI tables (m_PsiWaitState).
enum TvPsiWait : DWORD {
    TvPsiIdle = 0,
    TvPsiWaitingForTables = 1,  // the channel event came; tables awaited for 1.5 s at most
    TvPsiTablesReady = 2,
    TvPsiProgramFiltered = 3,  // the current program's filter is set
};

// Slots whose operations this library does not carry, each failing visibly: it returns 0
// (nothing for a void slot) and writes a message-log entry naming itself. Every slot of the
// interface is served, so the list is empty.
#define TV_UNAVAILABLE_SLOTS(X)

class CTvModule : public CCapApi, public CJubThread {
public:
    explicit CTvModule(DWORD* errorRecord);
    ~CTvModule() override;

    // ---- command protocol --------------------------------------------------------------------
    int HasCommandRoom(int n) override;
#define TV_DECLARE_POST(name, number, operation, params, args, handler) int operation params override;
#define TV_NO_POST(...)
    TV_COMMANDS(TV_DECLARE_POST, TV_NO_POST)
#undef TV_NO_POST
#undef TV_DECLARE_POST
    int ResumeWorker() override;
    int SetVideoWindowSync(const RECT* rect) override;
    int SetScreenCaptureSourceSync(int width, int height) override;
    int GetTimeshiftPositionSync(int* pos, int* dur) override;
    int GetPlayPositionSync(int* pos, int* dur) override;
    int SetCaptionSync(int mode, int ignored, int layoutA, int layoutB) override;
    int GetNextMessageSync(DWORD* code, char* text) override;
    int GetScreenCaptureRectSync(RECT* rect) override;
    int SetStreamSourceValueSync(int value) override;
    int GetChannelTableSync(CapChannelTable* table) override;
    int GetVideoFormatSync(CapVideoFormat* format, int* bits, int* extra) override;
    int GetVideoFormat(CapVideoFormat* format, int* bits, int* extra) override;
    int GetAudioFormat(int* type, int* value, int* rate, int* current) override;
    int GetAudioFormatSync(int* a, int* b, int* c, int* d) override;
    int SetPlayStateSync(int state) override;
    int ApplyQueuedSeekSync(int a, int b, int c, int d) override;
    int RunUiRequestSync(int subCode) override;
    int WaitForCommand(int sequence) override;
    int IsIdle() override;
    int StartWorker() override;
    int StopWorker() override;

    // ---- notifications, settings, remote keys ------------------------------------------------
    int SetNotifyWindow(HWND window, UINT notifyMessage, UINT graphEventMessage) override;
    void SetCaptureConfig(const CapCaptureConfig* config) override;
    void GetCaptureConfig(CapCaptureConfig* config) override;
    int GetNextMessage(DWORD* code, char* text) override;
    int GetMessageCount() override;
    int QueueTune(const CapTuneRequest* request) override;
    int SetRemoteNotify(HWND window, UINT message) override;
    void ClearRemoteNotify() override;
    int PollRemoteKey(int* key) override;
    int SetWakeTimer(int seconds) override;
    int Reserved138(int value) override;
    int Reserved139() override;
    int Reserved140() override;
    void Reserved177(int value) override;
    int QueueSeek(int position) override;

#define TV_DECLARE_SLOT(ret, name, params, args) ret name params override;
    TV_UNAVAILABLE_SLOTS(TV_DECLARE_SLOT)
#undef TV_DECLARE_SLOT

    // ---- filter choices -----------------------------------------------------------------------
    int GetFilterChoiceDefaults(int id, CapFilterChoice* record) override;
    int SetFilterChoice(int id, const CapFilterChoice* record) override;
    int GetRendererChoiceDefaults(int id, CapFilterChoice* record) override;
    // The instance's record of a role; null for an id that has none.
    CapFilterChoice* ChoiceRecord(int id);

    // ---- video renderer tail ------------------------------------------------------------------
    int BuildVideoRenderer() override;
    int SetVideoWindow(const RECT* rect) override;
    int GetVideoWindow(RECT* rect) override;
    int RepaintVideo(HWND window, HDC dc) override;
    int GetNativeVideoSize(int* width, int* height) override;
    int GetColorKey(DWORD* low, DWORD* high) override;
    int GetAspectMode(int* keep) override;
    int SetAspectMode(int keep) override;
    int GetVideoSurfaceRect(int* left, int* top, int* width, int* height) override;
    int SetVideoSurfaceRect(int left, int top, int width, int height) override;
    int GetRendererProcAmpRange(int property, int* low, int* high, int* fallback, int* step) override;
    int SetRendererProcAmp(int property, const int* value) override;
    int GetCurrentImage(BYTE** dib) override;
    // The recipe's video source for the tail: a wrapper the recipe keeps, its output pin and the
    // name its messages give.
    void SetVideoTail(const CDsFilter* source, int pin, const char* name);
    // The filter of a choice record's entry, from the record's category; on failure the entry's
    // name is logged with `failCode`. `name` receives the entry's name.
    IBaseFilter* CreateFromChoice(const CapFilterChoice& choice, DWORD selected, DWORD failCode, char name[129]);
    // Adds the wrapper's filter to the graph under an ANSI name.
    int AddNamed(const CDsFilter* wrapper, const char* name);
    int CreateVideoRenderer();
    // `leaveGraph`: the wrappers only are deleted, the graph left as it is.
    void RemoveVideoRenderer(bool leaveGraph = false);
    int GetVideoRenderer(IBaseFilter** filter);
    int GetInputVideoFormat(int* width, int* height, int* rate_x100, int* interlaced) override;

    // ---- screen capture graph, 3D mode, user-interface steps ----------------------------------
    int SetScreenCaptureArea(const RECT* area) override;
    int SetScreenCaptureSource(int width, int height) override;
    int GetScreenCaptureRect(RECT* rect) override;
    int EnableStreamManager(int on, int mode, int field, int invert) override;
    int RunUiRequest(int subCode) override;
    int BuildScreenGraph();
    int AddScreenCaptureSources();
    int ConnectScreenCapture(int, int);
    // The 3D options onto the video stream manager (created when none is held); reports 0.
    int Apply3DMode(int mode, int field, int invert);
    // With 3D on, after a playback or digital-TV branch: its options applied and the branch's
    // video (what feeds the renderer, else the video tail) led through the stream manager, which
    // becomes the tail; a stream manager that does not connect is removed. 1 when spliced.
    int Splice3DStreamManager();
    // A stream manager that is the video tail hands the tail back to the held filter feeding it.
    void TailBehindStreamManager();
    // Line-interleaved 3D that follows the window: the display height is the stream manager's.
    bool Tracking3D() const { return m_3dOn && m_3dMode != 1; }
    // While 3D follows the window: the rectangle kept as the display rectangle and its height
    // made the stream manager's output height.
    void Fit3DHeight(RECT* rect);
    // The renderer's destination: VMR-7, VMR-9, EVR or the user renderer, first held.
    int PlaceVideo(const RECT& rect);

    // ---- frames of the MPEG-2 decoder of entry 0 ----------------------------------------------
    int QueryGrabber(int* size) override;
    int ReadGrabber(void* buffer, int size) override;
    // The first MPEG-2 decoder held (entry 0, entry 1, the user's) asked for its picture.
    int GrabDecoderPicture(void* bufferOrSize, long size);
    // A stream frame from the decoder into the application's block, posted to the capture-notify
    // pair; reports 0 (the message tells of the frame).
    int GetDecoderFrame(void* buffer);

    // ---- audio renderer branch ----------------------------------------------------------------
    int BuildAudioRenderer() override;
    int SetVolume(int volume) override;
    int GetVolume(int* volume) override;
    int GetVolumeRange(int* low, int* high) override;
    int SetAudioGain(int percent) override;
    void SetAudioTail(const CDsFilter* source, int pin, const char* name);
    int CreateAudioRenderer();
    int RemoveAudioRenderer(bool leaveGraph = false);
    int GetAudioRenderer(IBaseFilter** filter);
    // Remembers the rate and hands it to the audio speed filter when one is held.
    void SetPlayRate(double rate);

    // ---- record-family filters and property windows -------------------------------------------
    int ProbeFilter(HWND parent, int id, HWND* window, CapProbeRecord* probe) override;
    int ReleaseProbedFilter(CapProbeRecord* probe) override;
    int IsFilterChoiceActive(int id) override;
    // Decoders of the codec list by choice id (1 MPEG-2, 2 H.264, 3 H.265, 5 AC3, 6 DTS, 7 AAC,
    // 8 MP3): the selected entry's filter added to the graph under the entry's name when its slot
    // is empty; `quiet` logs nothing.
    int AddDecoder(int id, bool quiet = false);
    void RemoveDecoder(int id);
    IBaseFilter* GetDecoder(int id);
    int GetCaptureMediaInfo(void* out) override;
    static const int kDecoderKinds = 7;
    // The record file name for the writer of the branch in use: "Orla Deft Writer", the program
    // stream's multiplexer, the Matroska one, the suite's muxer, the MP4 one, first found.
    int SetRecordFileName(const char* name) override;
    // A family's chosen filter of a role (0 multiplexer, 1 video encoder, 2 audio encoder) created
    // and added when not held; 1 when it exists.
    int AddChosenMuxer(int family);
    int AddChosenVideoEncoder(int family);
    int AddChosenAudioEncoder(int family);
    void RemoveChosenAudioEncoder(int family);
    int AddChosenVolumeFilter();
    // Families 0 AVI, 1 program stream, 2 transport stream, 3 MP4, 4 Matroska.
    static const int kRecordFamilies = 5;
    const CDsFilter* RecordFilter(int family, int role) const { return m_Record[family][role]; }

    // ---- pass-throughs to one filter -----------------------------------------------------------
    int PsiCall8(int value) override;
    int PsiCall9(int a, int b) override;
    int PsiCall10(int value) override;
    int PsiCall11(int value) override;
    int PsiCall12(int a, int b, int c, int d, int e) override;
    int GetTvAudioHwModes(int* out) override;
    int GetTvAudioModes(int* out) override;
    int GetTvAudioMode(int* out) override;
    int SetTvAudioMode(int mode) override;
    int GetProcAmp(int property, int* value) override;
    int GetProcAmpRange(int property, int* low, int* high, int* fallback, int* step) override;
    int SetProcAmp(int property, const int* value) override;
    int SetStreamManagerValue(int level) override;
    int GetStreamManagerFlag(int* flag) override;
    int GetFrameSize(int* size, int kind) override;
    int GetFrame(void* buffer, int kind) override;
    int GetCaptureFrameSize(int* size) override;
    // Kept for the next stream manager when none exists yet.
    int SetCaptureNotify(HWND window, UINT message) override;
    int SetStreamSourceOption(int a, int b) override;
    int GetVideoStandard(int* out) override;
    int GetVideoStandard2(int* out) override;

    // ---- graph recipes ----------------------------------------------------------------------
    int BuildGraph(int unused) override;
    int DestroyGraph() override;
    int OpenStreamSource(const char* fileName, int value) override;
    int GetTrackInfo(CapTrackInfo* info) override;
    int SelectTracks(int video, int audio, int subtitle) override;
    // Takes the groups of a CapFilterGroup mask out of the graph.
    void RemoveFilters(DWORD mask);
    // Bit 0 of the video stream manager's output option word, by the capture format's rules.
    int SetDeinterlaceOutput(int output, int on);
    // The general media-file recipes and the pin rendering they share with the file branches.
    int BuildSplitterGraph(const char* file);
    int BuildLavGraph(const char* file);
    int BuildRenderFileGraph(const char* file);
    int RenderVideoPin(const CDsFilter* filter, int output);
    int RenderAudioPin(const CDsFilter* filter, int output);
    int AddSubtitleFilter(const char* file);
    // The companion SAMI file as subtitle track 0, the file's own subtitles after it.
    void InsertSamiTrack();
    static int HasSamiFile(const char* file);
    // The audio type of the live source or the played file (CapAudioKind) and its two values.
    void SetAudioKind(DWORD kind, DWORD value);
    DWORD AudioKind() const { return m_AudioKind; }
    const CGraphSurvey* Survey() const { return m_Survey; }

    // ---- graph control ------------------------------------------------------------------------
    int HandleGraphEvent(WPARAM wParam, LPARAM lParam) override;
    int RunGraph() override;
    int StopGraph() override;
    int GetFilterGraph(IGraphBuilder** graph) override;
    int GetDuration(int* ms) override;
    int SetPlayPosition(int ms) override;
    int GetPlayPosition(int* pos, int* dur) override;
    int PlayRun() override;
    int PlayStop() override;
    int PlayPause() override;
    int IsSeekRestricted() override;
    int GetStopPosition(int* ms) override;
    int GetCurrentPositionMs(int* value) override;
    int GetRate(double* rate) override;
    int SetRate(double rate) override;
    int GetGraphState(int* state) override;

    // Slots of the module itself, after the interface's 193.
    virtual int ScanThreadProc();  // 193
    virtual int RunChannelScan();  // 194

    // ---- inside the library ------------------------------------------------------------------
    void LogMessage(DWORD code, const char* text);
    void PostNotify(DWORD code, LPARAM value);
    int PushTuneRequest(const CapTuneRequest* request);
    int PopTuneRequest(CapTuneRequest* out);
    int PeekTuneRequest(CapTuneRequest* out);
    int StoreVideoFormat(const CapVideoFormat* format);
    int CopyVideoFormat(CapVideoFormat* format);
    DWORD SetStateThreadState(DWORD state);
    // The card's capture filter, through whose access property the driver is asked (null: none).
    // From access version 2 on the driver delivers messages; one is fetched at once, which makes
    // the driver open the named event.
    void AttachDriverAccess(IBaseFilter* captureFilter);
    int DriverMessages() const { return m_DriverMessages ? 1 : 0; }
    // Before PSI tables are collected again: both PSI events reset, the stream source told to
    // start over, the PSI filter's tables cleared.
    void ResetPsiState();
    int GetDriverVersion(DWORD* value) override;
    int GetHwStatus(char* buffer, int query, int index) override;
    int GetSpForcedEdid(DWORD* pair) override;
    int SetSpForcedEdid(const DWORD* pair) override;
    int SetFrameRateControl(int enable, int sourceRate, int destinationRate) override;
    int FetchDriverMessage(DRV_APP_MSG* msg);

    // ---- recording: timed tasks, record outputs, file names -----------------------------------
    static const int kTimedTasks = 16;
    enum TimedTaskId : unsigned {
        TaskDiskGuard = 16,
        TaskStreamSourceRecord = 32,
        TaskOpenRecordOutputs = 48,
        TaskWriterWatchdog = 64,
    };
    // Adds (first free entry; 0 when all are taken) or removes (first active entry of the id; 0
    // when none) a task. Ids may repeat.
    int SetTimedTask(int add, unsigned id, unsigned period_ms);
    // The due entries into the due list, each one period on, so a task that fell behind catches
    // up over the following passes.
    int CollectDueTasks();
    // Output 1 of every record source delivers (on) or delivers nothing (off).
    int SetRecordOutputs(int on);
    // "<folder>\DumRec\RecPlay", the folder made when missing.
    int GetScratchRecordName(char out[280]);
    // The next numbered part of `name` ("b.ts" -> "b_1.ts"); 0 when it would not fit 279 characters.
    int NextPartName(const char* name, char out[280]);
    static int IsNtfsVolume(const char* root);
    // The record family of a record format (0 AVI, 2 PS, 3 TS, 5 MP4, 6 Matroska); -1 for none.
    static int RecordFamily(int format);
    // Wires the branch of the configured analog record format; 1 when connected.
    int ConnectRecordBranch();
    int ConnectRecordAudio(int format, int family, bool compressed);
    int LogLinkFailure(DWORD code, const char* roles, const char* rolesArg, const char* named, const char* a,
                       const char* b);
    static const CapFilterEntry* GetSelectedEntry(const CapFilterChoice* choice);
    // The filters of a record family (index as RecordFamily gives) added for a record start.
    int AddRecordFilters(int family, int withScreenCapture);
    // Builds the kept record branch for the current settings on the scratch file.
    int PrepareKeptRecordBranch();
    // Takes the record branch's filters out of the graph and releases them, in the branch's order.
    void RemoveRecordBranch();
    // Moves the record branch to a CapGraphState while the graph keeps its own.
    int SetRecordBranchState(int state);
    // Ends the stream managers' record outputs before a recording stops: what they hold reaches
    // the file.
    void EndRecordStreams();
    static int SetFilterState(const CDsFilter* filter, int state, LONGLONG start_100ns);
    // The digital-TV record branches behind the pass-throughs' record outputs: the MPEG-2
    // program-stream multiplexer with the writer, or the suite's multiplexer.
    int AddMpeg2MuxRecordFilters();
    int ConnectMpeg2MuxRecordBranch();
    int AddDeftMuxer();
    int ConnectDeftMuxer();
    // Takes the writer, the MPEG-2 multiplexer and the suite's multiplexer out, in this order.
    void RemoveRecordMuxers();

    // ---- recording ----------------------------------------------------------------------------
    int Record(int start, int format, const char* fileName, int value, int split_MB) override;
    int GetRecordFileSize(ULONGLONG* size) override;
    int GetRecordingState(int* on) override;
    // Moves base.ext, base_1.ext, ... of the record path to the final name's, up to the first
    // part that does not move.
    void RenameRecordParts();

    // ---- timeshift ----------------------------------------------------------------------------
    int StartTimeshift(const char* folder, int value, const char* extension) override;
    int GetTimeshiftState(int* state) override;
    int ResumeTimeshift() override;
    int PauseTimeshift() override;
    int StopTimeshift() override;
    int SeekTimeshift(int ms) override;
    int GetTimeshiftPosition(int* pos, int* dur) override;
    int GetTimeshiftSegment(int ms, char* name, int* offset) override;
    // The playback filters that pause and resume walk, in their order.
    std::vector<IBaseFilter*> TimeshiftFilters();

    // ---- input-format monitor and format refresh -----------------------------------------------
    enum MonitorFlags : DWORD {
        MonitorVideoChanged = 0x1,
        MonitorAudioRateChanged = 0x2,
        MonitorAudioFormatChanged = 0x4,
        MonitorRestartOnly = 0x8,
    };
    int MonitorInputFormat();
    // One step of the audio-presence debouncer; the audio-absent flag.
    int DebounceAudioPresence(int present);
    int RebuildSpdifAudioPath();
    // The worker's handling of the digital-audio source's format event.
    void OnAudioFormatEvent();
    // The digital-audio source's sample rate as the capture settings take it (a fixed rate
    // selector replaces it).
    int InputAudioRate(int reported) const;
    // Graph building starts the monitor settling again and forgets the audio state.
    void RestartMonitor();
    void ForgetAudioPresence();
    int RefreshFormatState();
    static int VideoFormatDiffers(const CapVideoFormat& stored, const CapVideoFormat& gathered);
    static int GetStandardVideoFormat(int hz60, int index, CapVideoFormat* format);
    DWORD MonitorPhase() const { return m_MonitorPhase; }
    DWORD MonitorPending() const { return m_MonitorPending; }
    DWORD MonitorActions() const { return m_MonitorActions; }

    HANDLE DriverEvent() const { return m_DriverEvent; }
    DWORD CurrentAudioRate() const { return m_AudioRate; }
    DWORD LastPosted() const { return m_LastPosted; }
    DWORD LastCompleted() const { return m_LastCompleted; }
    DWORD LastDriverValue() const { return m_LastDriverValue; }
    DWORD PeriodicRuns(int which) const { return m_PeriodicRuns[which]; }
    DWORD StateThreadState() const { return m_StateThreadState; }

protected:
    // Fails the named operation visibly: a message-log entry and the result notification.
    int Unavailable(const char* operation);
    int Post(CapCmd command, const void* args, DWORD argBytes);
    template <CapCmd command, typename... A>
    int PostArgs(A... args);
    int Dispatch();
    // False for a number the command table does not hold.
    bool RunCommand(DWORD command, const BYTE* args, DWORD argBytes);
    // Handlers of commands that no operation of the interface serves directly.
    void StoreRendererChoice(int id, const CapFilterChoice* choice);
    void BuildDefaultGraph();
    void RebuildCaptureGraph();
    void SetDeinterlace(int on);
    void ChangeStreamTypes(int videoType, int audioType);
    void ReplyTimeshiftPosition(UINT replyMessage);
    void ReplyPlayPosition(UINT replyMessage);
    void ReplyPosition(UINT replyMessage, int ok, int pos, int dur);
    void ReloadDecoder(int choiceId);
    void SetDecoderOption(int value, int second);
    void HandOverUiRequest(int subCode);
    int ApplyPlayState(int state);
    void RestartCapture(int force, int recordFlag, int digitalFormat, int analogFormat, int recordDeinterlace,
                        int halfFrame, const char* folder);
    void SetOsdParams(int a, int b);
    void StorePlayRate(double rate);
    void TuneRfChannel(int band, int rfChannel);
    void ConsumeTuneRequest();
    void RequestNotify(int code);
    void RefreshVideoSize();
    int TuneRf(int band, int modulation, int rfChannel);
    void RunTimedTasks();
    void RunInputMonitor();
    void RunFormatRefresh();
    void WorkerBody();
    void OnDriverEvent();
    // Synchronous frame: pause the worker, run the handler here, resume.
    template <typename F>
    int SyncFrame(F handler);
    static DWORD WINAPI WorkerProc(void* self);
    static DWORD WINAPI StateThreadProc(void* self);
    void StartStateThread();
    void StopStateThread();

    int RunWithRetries();
    int RunWithNotify();
    int RunGraphNow();
    int StopWithStateThread();
    int StopWithNotify();
    int StopGraphNow();
    int PauseGraphNow();

    // The instance's graph wrapper, for its whole life; its graph is null when quartz could not
    // make one, and every graph operation then fails.
    CGraphManager* m_Graph = nullptr;
    // The last run failed with E_OUTOFMEMORY: the destructor leaves the graph as it is.
    bool m_OutOfMemory = false;
    // The video renderer: at most one of the four wrappers exists (the VMR-9's mixer beside it).
    CEvrRenderer* m_Evr = nullptr;
    CVmr7Renderer* m_Vmr7 = nullptr;
    CVmr9Renderer* m_Vmr9 = nullptr;
    CVmr9MixerHolder* m_Vmr9Mixer = nullptr;
    CUserVideoRenderer* m_UserRenderer = nullptr;
    const CDsFilter* m_VideoTail = nullptr;
    int m_VideoTailPin = 0;
    char m_VideoTailName[64] = "";
    RECT m_SourceRect = {0, 0, 0, 0};
    static bool FamilyRole(int id, int* family, int* role);
    // The filter of an entry by its CLSID in a category (and its name when `byName`); on failure
    // the entry's name is logged with `failCode` (0: nothing logged). `name` receives the entry's
    // name.
    IBaseFilter* FindEntryFilter(const GUID& category, const CapFilterEntry& entry, bool byName, DWORD failCode,
                                 char name[129]);
    // The filter an entry names (its category, CLSID and name).
    IBaseFilter* FindChoiceFilter(const CapFilterEntry& entry, DWORD failCode, char name[129]);
    int AddChosen(int family, int role);
    CDsFilter* m_Record[kRecordFamilies][3] = {};
    CNamedFilter* m_VolumeFilter = nullptr;
    void PrepareFfdshowKey();
    // Slot per kind and entry (MPEG-2 and H.264: entries 0, 1 and the user's; the others: one).
    CDsFilter* m_Decoders[kDecoderKinds][3] = {};
    // "Orla Deft Writer" of the record branch.
    CNamedFilter* m_Writer = nullptr;
    // The audio renderer (at most one of the three) and the audio speed filter of playback.
    const CDsFilter* AudioRenderer() const;
    CDSoundRenderer* m_DSound = nullptr;
    CWaveOutRenderer* m_WaveOut = nullptr;
    CNamedFilter* m_UserAudio = nullptr;
    CNamedFilter* m_AudioSpeed = nullptr;
    // The digital-audio source of card capture, held by the card recipe.
    CSpdifAudioCtl* m_Spdif = nullptr;
    const CDsFilter* m_AudioTail = nullptr;
    int m_AudioTailPin = 0;
    char m_AudioTailName[64] = "";
    // The record-branch filters' state (CapGraphState).
    int m_RecordBranchState = CapGraphStopped;
    CDriverAccess* m_Access = nullptr;
    // The transport-stream source and the PSI filter of the digital-TV recipes.
    CStreamSourceCtl* m_StreamSource = nullptr;
    CPsiCtl* m_Psi = nullptr;
    // The card's capture filter, the video stream manager ("Stream Manager(V)") and a TV-audio
    // filter (nothing in this system provides one: the TV-audio operations answer 0).
    CCaptureDevice* m_Capture = nullptr;
    CStreamConverterCtl* m_VideoSM = nullptr;
    CDsFilter* m_TvAudio = nullptr;
    // The last frame size GetFrameSize reported: the size of the application's frame block.
    int m_LastFrameSize = 0;
    HWND m_CaptureNotifyWindow = nullptr;
    UINT m_CaptureNotifyMessage = 0;
    int m_StreamSourceOption[2] = {0, 0};
    bool m_DriverMessages = false;

    double m_PlayRate = 1.0;
    RECT m_ScreenArea = {20, 20, 340, 260};
    CapCaptureConfig m_Config;
    DWORD m_DecoderOption = 0;
    // The filter choices the worker keeps, one per role (ChoiceRecord).
    CapFilterChoice m_Choices[25];
    DWORD m_OsMajor = 0;
    CJubQueue* m_SeekQueue = nullptr;

    // Message log: written on the worker, drained on the application's thread.
    CRITICAL_SECTION m_LogLock;
    struct LogEntry {
        DWORD code;
        char text[kCapMessageTextSize];
    } m_Log[kCapMessageLogSize];
    DWORD m_LogCount = 0, m_LogWrite = 0, m_LogRead = 0;

    CapTuneRequest m_TuneRing[16];
    DWORD m_TuneCount = 0, m_TuneWrite = 0, m_TuneRead = 0;

    DWORD m_VideoType = 2, m_AudioType = 129, m_AudioChannels = 2;
    DWORD m_AudioRate = 0;
    DWORD m_VideoFormat[6] = {};
    DWORD m_VideoExtra = 0;
    DWORD m_CurrentAudioValue = 0;
    // Graph state (CapGraphState) that the last run or stop left.
    int m_LastRunState = CapGraphStopped;

    // Sequence numbers: the posting thread writes the first, the worker the second.
    CRITICAL_SECTION m_PostLock;
    volatile DWORD m_LastPosted = 0;
    volatile DWORD m_LastCompleted = 0;

    // Requested worker state (TvWorkerState) and its change flag; the state the worker is in.
    volatile LONG m_RequestedState = TvWorkerNotStarted;
    volatile LONG m_StateChange = 0;
    LONG m_WorkerState = TvWorkerNotStarted;
    // Held while the worker carries out one pass's work and while a synchronous handler runs, so
    // that the two never overlap even when the worker did not acknowledge a pause in time.
    CRITICAL_SECTION m_HandlerLock;

    HANDLE m_StateWake = nullptr, m_StateAck = nullptr;
    HANDLE m_AudioFormatEvent = nullptr;
    HANDLE m_CardEvents[2] = {};
    HANDLE m_PsiChannelEvent = nullptr, m_PsiTableEvent = nullptr;
    HANDLE m_UiStepEvent = nullptr;
    HANDLE m_DriverEvent = nullptr;
    HANDLE m_Mutex = nullptr;
    HANDLE m_StateThread = nullptr;
    volatile LONG m_StateThreadState = TvStateThreadEnd;  // TvStateThreadState
    LONG m_StatePrevious = 0;

    HWND m_NotifyWindow = nullptr;
    UINT m_NotifyMessage = 0;
    UINT m_GraphEventMessage = 0;
    HWND m_RemoteWindow = nullptr;
    UINT m_RemoteMessage = 0;

    volatile LONG m_ScanRequested = 0;
    // Held by the state thread for the whole of a scan, and by a teardown: the filters a scan
    // works with never go away under it.
    CRITICAL_SECTION m_ScanLock;
    DWORD m_PsiWaitState = TvPsiIdle;  // TvPsiWait
    DWORD m_PsiWaitTime = 0;
    CapChannelTable m_ChannelTable;
    DWORD m_CurrentProgram = 0;
    DWORD m_LastDriverValue = 0;
    // Timed tasks and the record state they look at.
    struct TimedTask {
        DWORD active, id, period_ms, lastRun_ms;
    } m_Tasks[kTimedTasks] = {};
    DWORD m_TaskCount = 0;
    DWORD m_DueCount = 0, m_Due[kTimedTasks] = {};
    void TrackFieldParity();
    void PollInputFormat();
    bool RecordBranchKept() const;
    // An encoder choice changed: the kept branch is built again with it, at once when no
    // recording runs, else when the recording stops.
    void OnRecordChoiceChanged(int id);
    void RebuildKeptBranch();
    void RunKeptBranchOnScratch(DWORD settle_ms);
    // The capture part of a card graph built again (the half-frame word shapes it).
    void RebuildCapturePart();
    int m_BranchRebuildPending = 0;
    // The audio-absent flag the kept branch was built with; the branch follows a change of it.
    int m_KeptBranchAudioAbsent = 0;
    void FollowAudioPresence();
    void TakeAudioFormat();
    int OpenRecordFile(const char* fileName, int* split_MB);
    void CloseRecordFile();
    int RunRecordHandler(int op, int format, const char* fileName, int value, int split_MB);
    // The handler of a capture mode: 0 stop, 1 start, 2 prepare the kept branch.
    int RecordAnalog(int op, int format, const char* fileName, int value, int split_MB);
    int RecordFromStreamSource(int op, const char* fileName, int format, int split_MB);
    // The digital handlers: format 2 re-multiplexed as a program stream, 6 by the suite's muxer.
    int RecordDigital(int op, int format, const char* fileName, int split_MB);
    void SetWriterSplit(int split_MB);
    // A kept branch's recording: the writer's names, the branch's state and the record outputs.
    void StartKeptRecording(const char* fileName, int split_MB);
    void StopKeptRecording();
    // A kept start of a format the kept branch was not built for is refused, with the reason logged.
    void RefuseOtherKeptFormat(int asked, int built);
    // A branch built or removed on demand: the graph stopped when it ran (true), then run again.
    bool StopForBranchChange();
    void RunAfterBranchChange();
    // A graph stop and run while a recording runs: the recording goes on in its next part.
    bool RecordsThroughGraph() const;
    void NoteGraphStopped();
    void ContinueRecordingAfterStop();
    // The next part's placeholder made and its name given to the branch; 0 when either failed.
    // Names a file holds already (the writer's size splits) are passed over, up to this many.
    static const int kPartNameTries = 1000;
    int MoveToNextRecordPart();
    int m_RecordCutByStop = 0;
    // Renames the parts when the final name asks for it and forgets both names.
    void FinishRecordFiles();
    // The kept record branch could not be prepared: record starts fail until it is.
    int m_BuildFailed = 0;
    void ActOnInputChange();
    // The capture part of the graph taken down by groups and built again.
    void RebuildForInputChange(DWORD groups);
    // "Time Filter" of the live audio path, and the record branch's re-timing filter ("RecTime
    // Filter"), colour converter ("Color Converter DMO") and NV12 converter ("Nv12Converter").
    CRecTimeCtl* m_TimeFilter = nullptr;
    CRecTimeCtl* m_RecordTime = nullptr;
    CDsFilter* m_ColorConverter = nullptr;
    CStreamConverterCtl* m_Nv12Converter = nullptr;
    void RunDiskGuard();
    void RunStreamSourceRecordTask();
    void RunWriterWatchdog();
    // The record sources besides the video stream manager: the audio stream manager of card
    // capture and the video and audio pass-throughs of the digital-TV graph.
    CStreamConverterCtl* m_AudioSM = nullptr;
    CStreamConverterCtl* m_TsPass[2] = {};
    // The digital-TV record multiplexers ("MPEG2 Muxer", "Orla Deft Muxer").
    CMpeg2MuxerCtl* m_Mpeg2Muxer = nullptr;
    CNamedFilter* m_SuiteMuxer = nullptr;
    int m_Recording = 0;
    int m_RecordKind = 0;
    char m_RecordPath[260] = "";
    char m_FinalName[388] = "";
    // Read handle of the record file while a recording runs (null otherwise).
    HANDLE m_WatchHandle = nullptr;
    DWORD m_PartCounter = 0;
    DWORD m_StreamSourceSplit = 0;
    DWORD m_WatchdogStart_ms = 0;
    // Monitor state.
    DWORD m_MonitorPhase = 0, m_SettleCount = 0, m_MonitorPending = 0, m_MonitorActions = 0;
    DWORD m_ZeroRateCount = 0;
    int m_AudioAbsent = 0, m_AudioPresenceChanged = 0;
    DWORD m_AudioPresenceStamp_ms = 0;
    int m_AudioPresent = 1;
    // What the digital-audio source last reported (kind, rate, channel value, fourth value) and
    // whether it said the format is changing.
    int m_InputAudio[4] = {};
    int m_AudioFormatChanging = 0;
    DWORD m_InputAudioChannels = 0;
    // Format refresh: the posted audio quadruple and the 3D field tracking.
    DWORD m_PostedAudio[4] = {};
    DWORD m_AudioSourceRate = 0, m_AudioExtra[2] = {};
    // m_3dParams: the monitor height, the mode and the field value, as the field options take them.
    int m_3dOn = 0, m_3dMode = 0, m_3dInvert = 0, m_3dParams[3] = {};
    // The screen-capture graph: the source, the audio input device, the capture size last given.
    CScreenCapCtl* m_ScreenCap = nullptr;
    CNamedFilter* m_ScreenAudio = nullptr;
    int m_ScreenSize[2] = {0, 0};
    // The window rectangle and the source rectangle while 3D follows the window.
    RECT m_DisplayRect = {0, 0, 0, 0};
    // Captions: the mode (0 off, 1 the OSD popup, 2 drawn into the picture), the two layout words
    // and the size last handed to the OSD filter.
    int m_CaptionMode = 0;
    int m_CaptionLayout[2] = {0, 0};
    int m_OsdSize[2] = {0, 0};
    LONG m_3dLastTop = LONG(0x80000000);
    int m_TimeshiftState = 0;  // 0 off, 1 paused, 2 running
    DWORD m_Counters[3] = {};
    DWORD m_PeriodicRuns[3] = {};
    int m_TuneInProgress = 0, m_StreamChangeInProgress = 0;

    // The general media-file recipes: the splitter with its stream table, the asynchronous file
    // source and the LAV splitter behind it, the subtitle filter, and the filters the graph put in
    // front of the renderers when it rendered a pin.
    int BuildGeneralFileGraph(const char* file);
    void RemoveGeneralDecoders(DWORD qualifiers);
    // A wrapper of the filter upstream of a renderer, when it is not `except`.
    CDsFilter* UpstreamOf(const CDsFilter* renderer, const CDsFilter* except, int* output);
    void SurveyTracks();
    int RenderPinTo(const CDsFilter* filter, int output, bool video);

public:
    // Texts of the application's video and audio format lists.
    int GetVideoFormatText(int kind, int index, char* out) override;
    int GetAudioFormatText(int kind, int index, char* out) override;
    // Tuning through the tuner filter (none on this card: the tuner's name is empty).
    int SetCountryCode(int code) override;
    int GetCountryCode(int* code) override;
    int GetTunerChannelRange(int unused, int* low, int* high) override;
    int GetSignalStatus(int* strength, int* locked) override;
    int GetValueRange(double* low, double* high) override;

protected:
    CTunerDevice* m_Tuner = nullptr;
    int m_CountryCode = 0;

    // The card's capture graph (modes 1 and 5).
    int BuildCardGraph();
    int OpenCaptureDevices(DWORD mask);
    int ConnectCaptureGraph(long standard, int formatIndex, int recordFlag);
    void RouteCrossbar(DWORD videoInput, DWORD audioInput);
    bool ExternalAudioName(char name[129]) const;
    int LinkCapture(const CDsFilter* from, const CDsFilter* to, int output, int input);

public:
    // The colour converter and the NV12 stream manager in front of an encoder that takes NV12.
    int BuildColorConverter();

protected:
    CCrossbarDevice* m_Crossbar = nullptr;
    CNamedFilter* m_ExtAudio = nullptr;

public:
    // The capture pin's request for a format index on the card's current standard.
    int GetCaptureFormat(int index, BITMAPINFOHEADER* header, int* interlaced, LONGLONG* frame_100ns);
    // The crossbar inputs routed to outputs 0 (video) and 1 (audio); -1 routes none.
    static int CrossbarVideoInput(DWORD videoInput);
    static int CrossbarAudioInput(DWORD videoInput, DWORD audioInput);
    // The AnalogVideoStandard flag of a 1-based index (NTSC-M first); 0 for any other.
    static long StandardFromIndex(DWORD index);

protected:
    // The wrapper of a decoder kind's filter (AddDecoder's slots); null when none is held.
    CDsFilter* DecoderWrapper(int id);
    const CDsFilter* VideoRendererWrapper() const;
    CNamedFilter* m_Splitter = nullptr;
    CNamedFilter* m_FileSource = nullptr;
    CNamedFilter* m_LavSplitter = nullptr;
    CNamedFilter* m_SubtitleFilter = nullptr;
    CDsFilter* m_AnyVideoDecoder = nullptr;
    CDsFilter* m_AnyAudioDecoder = nullptr;
    int m_AnyVideoPin = 0, m_AnyAudioPin = 0;
    StreamInfoTable m_StreamTable = {};
    int m_SubtitleRequest = 0;  // -3: no subtitle filter
    bool m_ExternalSubtitle = false;
    CGraphSurvey* m_Survey = nullptr;

    // ---- file branches (graph mode 4 sub-kinds 1 AVI, 2 TS, 3 PS, 4 MP4) and captions ---------
public:
    // The branch of the configured sub-kind, its renderer tails and the survey; 0 when a step
    // failed before the renderers.
    int BuildFileBranch(const char* file);
    int BuildTsFileGraph(int videoType, int audioType, const char* file);
    int BuildPsFileGraph(const char* file);
    int ConnectPsFileGraph();
    int BuildAviFileSource(const char* file);
    int ConnectAviFileSource();
    int BuildMp4FileSource(const char* file);
    int ConnectMp4FileSource();
    int CaptionMode() const { return m_CaptionMode; }
    int SetClosedCaption(int on) override;
    int SetCaption(int mode, int ignored, int layoutA, int layoutB) override;
    int GetCaptionFormat(int* value) override;

protected:
    // The caption and OSD filters added when absent; 0 after the failing one's log entry.
    int AddCaptionFilters();
    // A pass-through stream manager with option bit 0x100 on both outputs.
    int AddPassThrough(int which);
    // The caption and OSD filters out of the graph (the OSD's popup hidden first).
    void RemoveCaptionBranch();
    // The VBI codec, "CC Decoder" and both Line 21 decoders out of the graph.
    void RemoveLine21Chain();
    // The caption and OSD filters of a nonzero mode spliced in, or taken out for mode 0.
    int ApplyCaptionMode(int mode);
    int BuildLine21Chain();
    int PlayTsFileTwoPass(const char* file);
    CNamedFilter* m_Mp4Splitter = nullptr;
    CNamedFilter* m_Caption = nullptr;
    CNamedFilter* m_Osd = nullptr;
    // The Line 21 chain: the probed VBI codec, "CC Decoder", the Line 21 decoder and its second.
    CNamedFilter* m_VbiCodec = nullptr;
    CNamedFilter* m_CcDecoder = nullptr;
    CNamedFilter* m_Line21[2] = {};
    int m_ClosedCaption = 0;
    DWORD m_PsVideoId = 0;        // 224 when the program stream has video
    DWORD m_PsAudio[2] = {0, 0};  // the audio stream id and its stream type
    int m_OsdParams[2] = {0, 0};
    DWORD m_AudioKind = 0, m_AudioKindValue = 2, m_AudioKindSecond = 0;
    bool m_AudioFormatMissed = false;
    int m_TuneIndex = -1, m_TuneSerial = -1, m_TuneCounter = 0;

public:
    // ---- digital TV: channels, scans, tuning, program filter -------------------------------------
    int StartChannelScan(HWND window, UINT message, int air, int first, int last) override;
    int StopChannelScan() override;
    int IsChannelScanRunning(int* flag) override;
    int TuneChannel(int band, int modulation, int rfChannel, int program, int pcrPid, const CapStreamEntry* video,
                    const CapStreamEntry* audio, int defer) override;
    int IsOtherStreamType(int videoType, int audioType) override;
    int SetDemuxChannel(int program, int pcrPid, int videoPid, int videoType, int audioPid, int audioType) override;
    int SetStreamSourceValue(int value) override;
    int SetInputSelection(int videoInput, int audioInput) override;
    int GetChannelTable(CapChannelTable* table) override;
    int ClearProgramFilter() override;
    int SetProgramFilter(int program) override;
    int SetStreamSourceText(const char* text) override;
    // The PSI filter's services as channel records: the table (at most 100), or a scan result
    // of the services with video or audio (its count returned).
    void RebuildChannelTable(CapChannelTable* table, int rfChannel, int modulation);
    int BuildScanResult(int rfChannel, int modulation, HGLOBAL block);
    int SetStreamSourceProgram(int pcrPid, int videoPid, int audioPid);
    // The digital-TV graph: parts 1 (tuner, receiver, source) and 4 (demultiplexer onwards).
    int BuildTvGraph(int videoType, int audioType, int parts);
    int ConnectTvGraph();
    // The receiver's stream into the stream source.
    int ConnectReceiver();
    // The mode-2 recipe: the graph of both parts, the record branch when kept, the renderers.
    int BuildDigitalTvGraph();
    const CDemuxCtl* Demux() const { return m_Demux; }
    int CurrentBand() const { return m_Band; }

protected:
    // One record from the service at `position` of the PSI filter's list.
    void BuildChannelRecord(int position, int rfChannel, int modulation, bool scan, CapChannelInfo* record);
    // One channel's lock over the three demodulations; the modulation that locked, 0 for none.
    int LockDigitalChannel(int rfChannel);
    int AskLockedModulation(int modulation);
    void PostScanText(DWORD kind, const char* text);
    int RunDigitalScan();
    int RunAnalogScan();
    void FinishScan();
    void RefreshOsd();
    // Returns once the tick count has advanced by at least `ms`.
    static void WaitMilliseconds(DWORD ms);
    CDemuxCtl* m_Demux = nullptr;
    CBdaReceiver* m_Receiver = nullptr;
    int m_Band = -1;
    DWORD m_Modulation = 0, m_RfChannel = 0;
    // Program number, PCR PID, video type, video PID, audio type, audio PID.
    DWORD m_DemuxChannel[6] = {};
    int m_ProgramFilterSet = 0;
    // Set while a digital channel is being locked: the signal status then reads as locked.
    volatile LONG m_Tuning = 0;
    HWND m_ScanWindow = nullptr;
    UINT m_ScanMessage = 0;
    int m_ScanAir = 0, m_ScanFirst = 0, m_ScanLast = 0;
};
