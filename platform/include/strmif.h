#pragma once
// DirectShow core interfaces. Method orders are the documented vtable orders: filters of other
// modules and the application bind custom and stock interfaces by slot position.
#include <windows.h>
#include <unknwn.h>
#include <vfwmsgs.h>

#include <objidl.h>
#include <oaidl.h>
#include <ocidl.h>

typedef LONGLONG REFERENCE_TIME;
typedef double REFTIME;
typedef DWORD_PTR HSEMAPHORE;
typedef DWORD_PTR HEVENT;

#define MAX_PIN_NAME 128
#define MAX_FILTER_NAME 128

struct IPin;
struct IBaseFilter;
struct IFilterGraph;
struct IReferenceClock;
struct IEnumPins;
struct IEnumMediaTypes;
struct IEnumFilters;
struct IMemAllocator;
struct IMediaSample;
struct IQualityControl;
struct IGraphBuilder;
struct IFileSinkFilter;
struct IAMCopyCaptureFileProgress;
struct IAMTunerNotification;
struct IEnumPIDMap;

// ---- media types -------------------------------------------------------------------------------

typedef struct _AMMediaType {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    ULONG cbFormat;
    BYTE* pbFormat;
} AM_MEDIA_TYPE;
static_assert(sizeof(AM_MEDIA_TYPE) == 72, "AM_MEDIA_TYPE is 72 bytes on 32-bit Windows");

typedef enum _PinDirection { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 } PIN_DIRECTION;

typedef struct _AllocatorProperties {
    long cBuffers;
    long cbBuffer;
    long cbAlign;
    long cbPrefix;
} ALLOCATOR_PROPERTIES;

typedef struct _PinInfo {
    IBaseFilter* pFilter;
    PIN_DIRECTION dir;
    WCHAR achName[MAX_PIN_NAME];
} PIN_INFO;

typedef struct _FilterInfo {
    WCHAR achName[MAX_FILTER_NAME];
    IFilterGraph* pGraph;
} FILTER_INFO;

typedef enum _FilterState { State_Stopped = 0, State_Paused = 1, State_Running = 2 } FILTER_STATE;

// ---- IPin and its enumerators ------------------------------------------------------------------

DEFINE_GUID(IID_IPin, 0x56A86891, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IPin : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT STDMETHODCALLTYPE Disconnect() = 0;
    virtual HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pPin) = 0;
    virtual HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* pInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* pPinDir) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* Id) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** ppEnum) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** apPin, ULONG* nPin) = 0;
    virtual HRESULT STDMETHODCALLTYPE EndOfStream() = 0;
    virtual HRESULT STDMETHODCALLTYPE BeginFlush() = 0;
    virtual HRESULT STDMETHODCALLTYPE EndFlush() = 0;
    virtual HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) = 0;
};
typedef IPin* PPIN;
WP_UUIDOF(IPin, IID_IPin)

DEFINE_GUID(IID_IEnumPins, 0x56A86892, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IEnumPins : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cPins) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumPins** ppEnum) = 0;
};
WP_UUIDOF(IEnumPins, IID_IEnumPins)

DEFINE_GUID(IID_IEnumMediaTypes, 0x89C31040, 0x846B, 0x11CE, 0x97, 0xD3, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
struct IEnumMediaTypes : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cMediaTypes) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** ppEnum) = 0;
};
WP_UUIDOF(IEnumMediaTypes, IID_IEnumMediaTypes)

// ---- filters and graphs ------------------------------------------------------------------------

DEFINE_GUID(IID_IFilterGraph, 0x56A8689F, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IFilterGraph : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* pFilter, LPCWSTR pName) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* pFilter) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters** ppEnum) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) = 0;
    virtual HRESULT STDMETHODCALLTYPE ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reconnect(IPin* ppin) = 0;
    virtual HRESULT STDMETHODCALLTYPE Disconnect(IPin* ppin) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() = 0;
};
WP_UUIDOF(IFilterGraph, IID_IFilterGraph)

DEFINE_GUID(IID_IEnumFilters, 0x56A86893, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IEnumFilters : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cFilters) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumFilters** ppEnum) = 0;
};
WP_UUIDOF(IEnumFilters, IID_IEnumFilters)

DEFINE_GUID(IID_IMediaFilter, 0x56A86899, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IMediaFilter : public IPersist {
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
    virtual HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* pClock) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** pClock) = 0;
};
WP_UUIDOF(IMediaFilter, IID_IMediaFilter)

DEFINE_GUID(IID_IBaseFilter, 0x56A86895, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IBaseFilter : public IMediaFilter {
    virtual HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** ppEnum) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR Id, IPin** ppPin) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* pInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* pVendorInfo) = 0;
};
typedef IBaseFilter* PFILTER;
WP_UUIDOF(IBaseFilter, IID_IBaseFilter)

DEFINE_GUID(IID_IReferenceClock, 0x56A86897, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IReferenceClock : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* pTime) = 0;
    virtual HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                                                 DWORD_PTR* pdwAdviseCookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                                     HSEMAPHORE hSemaphore, DWORD_PTR* pdwAdviseCookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR dwAdviseCookie) = 0;
};
WP_UUIDOF(IReferenceClock, IID_IReferenceClock)

DEFINE_GUID(IID_IReferenceClock2, 0x36B73885, 0xC2C8, 0x11CF, 0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60);
struct IReferenceClock2 : public IReferenceClock {};
WP_UUIDOF(IReferenceClock2, IID_IReferenceClock2)

// ---- samples and allocators --------------------------------------------------------------------

DEFINE_GUID(IID_IMediaSample, 0x56A8689A, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IMediaSample : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetPointer(BYTE** ppBuffer) = 0;
    virtual long STDMETHODCALLTYPE GetSize() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsSyncPoint() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL bIsSyncPoint) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsPreroll() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPreroll(BOOL bIsPreroll) = 0;
    virtual long STDMETHODCALLTYPE GetActualDataLength() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetActualDataLength(long lLen) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** ppMediaType) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* pMediaType) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsDiscontinuity() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL bDiscontinuity) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) = 0;
};
typedef IMediaSample* PMEDIASAMPLE;
WP_UUIDOF(IMediaSample, IID_IMediaSample)

enum tagAM_SAMPLE_PROPERTY_FLAGS {
    AM_SAMPLE_SPLICEPOINT = 0x1,
    AM_SAMPLE_PREROLL = 0x2,
    AM_SAMPLE_DATADISCONTINUITY = 0x4,
    AM_SAMPLE_TYPECHANGED = 0x8,
    AM_SAMPLE_TIMEVALID = 0x10,
    AM_SAMPLE_TIMEDISCONTINUITY = 0x40,
    AM_SAMPLE_FLUSH_ON_PAUSE = 0x80,
    AM_SAMPLE_STOPVALID = 0x100,
    AM_SAMPLE_ENDOFSTREAM = 0x200,
    AM_STREAM_MEDIA = 0,
    AM_STREAM_CONTROL = 1
};

typedef struct tagAM_SAMPLE2_PROPERTIES {
    DWORD cbData;
    DWORD dwTypeSpecificFlags;
    DWORD dwSampleFlags;
    LONG lActual;
    REFERENCE_TIME tStart;
    REFERENCE_TIME tStop;
    DWORD dwStreamId;
    AM_MEDIA_TYPE* pMediaType;
    BYTE* pbBuffer;
    LONG cbBuffer;
} AM_SAMPLE2_PROPERTIES;

DEFINE_GUID(IID_IMediaSample2, 0x36B73884, 0xC2C8, 0x11CF, 0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60);
struct IMediaSample2 : public IMediaSample {
    virtual HRESULT STDMETHODCALLTYPE GetProperties(DWORD cbProperties, BYTE* pbProperties) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetProperties(DWORD cbProperties, const BYTE* pbProperties) = 0;
};
WP_UUIDOF(IMediaSample2, IID_IMediaSample2)

#define AM_GBF_PREVFRAMESKIPPED 1
#define AM_GBF_NOTASYNCPOINT 2
#define AM_GBF_NOWAIT 4
#define AM_GBF_NODDSURFACELOCK 8

DEFINE_GUID(IID_IMemAllocator, 0x56A8689C, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IMemAllocator : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* pProps) = 0;
    virtual HRESULT STDMETHODCALLTYPE Commit() = 0;
    virtual HRESULT STDMETHODCALLTYPE Decommit() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                                                REFERENCE_TIME* pEndTime, DWORD dwFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* pBuffer) = 0;
};
typedef IMemAllocator* PMEMALLOCATOR;
WP_UUIDOF(IMemAllocator, IID_IMemAllocator)

DEFINE_GUID(IID_IMemAllocatorNotifyCallbackTemp, 0x92980B30, 0xC1DE, 0x11D2, 0xAB, 0xF5, 0x00, 0xA0, 0xC9, 0x05, 0xF3,
            0x75);
struct IMemAllocatorNotifyCallbackTemp : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE NotifyRelease() = 0;
};
WP_UUIDOF(IMemAllocatorNotifyCallbackTemp, IID_IMemAllocatorNotifyCallbackTemp)

DEFINE_GUID(IID_IMemAllocatorCallbackTemp, 0x379A0CF0, 0xC1DE, 0x11D2, 0xAB, 0xF5, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75);
struct IMemAllocatorCallbackTemp : public IMemAllocator {
    virtual HRESULT STDMETHODCALLTYPE SetNotify(IMemAllocatorNotifyCallbackTemp* pNotify) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFreeCount(LONG* plBuffersFree) = 0;
};
WP_UUIDOF(IMemAllocatorCallbackTemp, IID_IMemAllocatorCallbackTemp)

DEFINE_GUID(IID_IMemInputPin, 0x56A8689D, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IMemInputPin : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** ppAllocator) = 0;
    virtual HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) = 0;
    virtual HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** pSamples, long nSamples,
                                                      long* nSamplesProcessed) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReceiveCanBlock() = 0;
};
typedef IMemInputPin* PMEMINPUTPIN;
WP_UUIDOF(IMemInputPin, IID_IMemInputPin)

DEFINE_GUID(IID_IAMovieSetup, 0xA3D8CEC0, 0x7E5A, 0x11CF, 0xBB, 0xC5, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x20);
struct IAMovieSetup : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Register() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unregister() = 0;
};
WP_UUIDOF(IAMovieSetup, IID_IAMovieSetup)

// ---- seeking, quality, events ------------------------------------------------------------------

typedef enum AM_SEEKING_SeekingFlags {
    AM_SEEKING_NoPositioning = 0,
    AM_SEEKING_AbsolutePositioning = 0x1,
    AM_SEEKING_RelativePositioning = 0x2,
    AM_SEEKING_IncrementalPositioning = 0x3,
    AM_SEEKING_PositioningBitsMask = 0x3,
    AM_SEEKING_SeekToKeyFrame = 0x4,
    AM_SEEKING_ReturnTime = 0x8,
    AM_SEEKING_Segment = 0x10,
    AM_SEEKING_NoFlush = 0x20
} AM_SEEKING_SEEKING_FLAGS;

typedef enum AM_SEEKING_SeekingCapabilities {
    AM_SEEKING_CanSeekAbsolute = 0x1,
    AM_SEEKING_CanSeekForwards = 0x2,
    AM_SEEKING_CanSeekBackwards = 0x4,
    AM_SEEKING_CanGetCurrentPos = 0x8,
    AM_SEEKING_CanGetStopPos = 0x10,
    AM_SEEKING_CanGetDuration = 0x20,
    AM_SEEKING_CanPlayBackwards = 0x40,
    AM_SEEKING_CanDoSegments = 0x80,
    AM_SEEKING_Source = 0x100
} AM_SEEKING_SEEKING_CAPABILITIES;

DEFINE_GUID(IID_IMediaSeeking, 0x36B73880, 0xC2C8, 0x11CF, 0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60);
struct IMediaSeeking : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* pCapabilities) = 0;
    virtual HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* pCapabilities) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* pFormat) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* pFormat) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* pFormat) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* pFormat) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* pFormat) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* pDuration) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* pStop) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* pCurrent) = 0;
    virtual HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                                        const GUID* pSourceFormat) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                                   DWORD dwStopFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetRate(double dRate) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRate(double* pdRate) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* pllPreroll) = 0;
};
typedef IMediaSeeking* PMEDIASEEKING;
WP_UUIDOF(IMediaSeeking, IID_IMediaSeeking)

typedef enum tagQualityMessageType { Famine = 0, Flood = 1 } QualityMessageType;
typedef struct tagQuality {
    QualityMessageType Type;
    long Proportion;
    REFERENCE_TIME Late;
    REFERENCE_TIME TimeStamp;
} Quality;

DEFINE_GUID(IID_IQualityControl, 0x56A868A5, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IQualityControl : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* pSelf, Quality q) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSink(IQualityControl* piqc) = 0;
};
WP_UUIDOF(IQualityControl, IID_IQualityControl)

DEFINE_GUID(IID_IMediaEventSink, 0x56A868A2, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IMediaEventSink : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Notify(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) = 0;
};
WP_UUIDOF(IMediaEventSink, IID_IMediaEventSink)

// ---- files -------------------------------------------------------------------------------------

DEFINE_GUID(IID_IFileSourceFilter, 0x56A868A6, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IFileSourceFilter : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) = 0;
};
WP_UUIDOF(IFileSourceFilter, IID_IFileSourceFilter)

DEFINE_GUID(IID_IFileSinkFilter, 0xA2104830, 0x7C70, 0x11CF, 0x8B, 0xCE, 0x00, 0xAA, 0x00, 0xA3, 0xF1, 0xA6);
struct IFileSinkFilter : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) = 0;
};
WP_UUIDOF(IFileSinkFilter, IID_IFileSinkFilter)

typedef enum AM_FILESINK_FLAGS { AM_FILE_OVERWRITE = 0x1 } AM_FILESINK_FLAGS;

DEFINE_GUID(IID_IFileSinkFilter2, 0x00855B90, 0xCE1B, 0x11D0, 0xBD, 0x4F, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);
struct IFileSinkFilter2 : public IFileSinkFilter {
    virtual HRESULT STDMETHODCALLTYPE SetMode(DWORD dwFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMode(DWORD* pdwFlags) = 0;
};
WP_UUIDOF(IFileSinkFilter2, IID_IFileSinkFilter2)

DEFINE_GUID(IID_IAsyncReader, 0x56A868AA, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IAsyncReader : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                                       IMemAllocator** ppActual) = 0;
    virtual HRESULT STDMETHODCALLTYPE Request(IMediaSample* pSample, DWORD_PTR dwUser) = 0;
    virtual HRESULT STDMETHODCALLTYPE WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) = 0;
    virtual HRESULT STDMETHODCALLTYPE SyncReadAligned(IMediaSample* pSample) = 0;
    virtual HRESULT STDMETHODCALLTYPE SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE Length(LONGLONG* pTotal, LONGLONG* pAvailable) = 0;
    virtual HRESULT STDMETHODCALLTYPE BeginFlush() = 0;
    virtual HRESULT STDMETHODCALLTYPE EndFlush() = 0;
};
WP_UUIDOF(IAsyncReader, IID_IAsyncReader)

// ---- graph builders ----------------------------------------------------------------------------

DEFINE_GUID(IID_IGraphBuilder, 0x56A868A9, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IGraphBuilder : public IFilterGraph {
    virtual HRESULT STDMETHODCALLTYPE Connect(IPin* ppinOut, IPin* ppinIn) = 0;
    virtual HRESULT STDMETHODCALLTYPE Render(IPin* ppinOut) = 0;
    virtual HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName,
                                                      IBaseFilter** ppFilter) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetLogFile(DWORD_PTR hFile) = 0;
    virtual HRESULT STDMETHODCALLTYPE Abort() = 0;
    virtual HRESULT STDMETHODCALLTYPE ShouldOperationContinue() = 0;
};
WP_UUIDOF(IGraphBuilder, IID_IGraphBuilder)

DEFINE_GUID(IID_IFilterGraph2, 0x36B73882, 0xC2C8, 0x11CF, 0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60);
struct IFilterGraph2 : public IGraphBuilder {
    virtual HRESULT STDMETHODCALLTYPE AddSourceFilterForMoniker(IMoniker* pMoniker, IBindCtx* pCtx,
                                                                LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReconnectEx(IPin* ppin, const AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT STDMETHODCALLTYPE RenderEx(IPin* pPinOut, DWORD dwFlags, DWORD* pvContext) = 0;
};
WP_UUIDOF(IFilterGraph2, IID_IFilterGraph2)

#define AM_RENDEREX_RENDERTOEXISTINGRENDERERS 0x01

DEFINE_GUID(IID_IAMCopyCaptureFileProgress, 0x670D1D20, 0xA068, 0x11D0, 0xB3, 0xF0, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5);
struct IAMCopyCaptureFileProgress : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Progress(int iProgress) = 0;
};
WP_UUIDOF(IAMCopyCaptureFileProgress, IID_IAMCopyCaptureFileProgress)

DEFINE_GUID(IID_ICaptureGraphBuilder2, 0x93E5A4E0, 0x2D50, 0x11D2, 0xAB, 0xFA, 0x00, 0xA0, 0xC9, 0xC6, 0xE3, 0x8D);
struct ICaptureGraphBuilder2 : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetFiltergraph(IGraphBuilder* pfg) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFiltergraph(IGraphBuilder** ppfg) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetOutputFileName(const GUID* pType, LPCOLESTR lpstrFile, IBaseFilter** ppf,
                                                        IFileSinkFilter** ppSink) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindInterface(const GUID* pCategory, const GUID* pType, IBaseFilter* pf,
                                                    REFIID riid, void** ppint) = 0;
    virtual HRESULT STDMETHODCALLTYPE RenderStream(const GUID* pCategory, const GUID* pType, IUnknown* pSource,
                                                   IBaseFilter* pfCompressor, IBaseFilter* pfRenderer) = 0;
    virtual HRESULT STDMETHODCALLTYPE ControlStream(const GUID* pCategory, const GUID* pType, IBaseFilter* pFilter,
                                                    REFERENCE_TIME* pstart, REFERENCE_TIME* pstop, WORD wStartCookie,
                                                    WORD wStopCookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE AllocCapFile(LPCOLESTR lpstr, DWORDLONG dwlSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE CopyCaptureFile(LPOLESTR lpwstrOld, LPOLESTR lpwstrNew, int fAllowEscAbort,
                                                      IAMCopyCaptureFileProgress* pCallback) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindPin(IUnknown* pSource, PIN_DIRECTION pindir, const GUID* pCategory,
                                              const GUID* pType, BOOL fUnconnected, int num, IPin** ppPin) = 0;
};
WP_UUIDOF(ICaptureGraphBuilder2, IID_ICaptureGraphBuilder2)

// ---- stream selection, capture configuration ---------------------------------------------------

#define AMSTREAMSELECTINFO_ENABLED 0x01
#define AMSTREAMSELECTINFO_EXCLUSIVE 0x02
#define AMSTREAMSELECTENABLE_ENABLE 0x01
#define AMSTREAMSELECTENABLE_ENABLEALL 0x02

DEFINE_GUID(IID_IAMStreamSelect, 0xC1960960, 0x17F5, 0x11D1, 0xAB, 0xE1, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75);
struct IAMStreamSelect : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Count(DWORD* pcStreams) = 0;
    virtual HRESULT STDMETHODCALLTYPE Info(long lIndex, AM_MEDIA_TYPE** ppmt, DWORD* pdwFlags, LCID* plcid,
                                           DWORD* pdwGroup, LPWSTR* ppszName, IUnknown** ppObject,
                                           IUnknown** ppUnk) = 0;
    virtual HRESULT STDMETHODCALLTYPE Enable(long lIndex, DWORD dwFlags) = 0;
};
WP_UUIDOF(IAMStreamSelect, IID_IAMStreamSelect)

typedef struct _VIDEO_STREAM_CONFIG_CAPS {
    GUID guid;
    ULONG VideoStandard;
    SIZE InputSize;
    SIZE MinCroppingSize;
    SIZE MaxCroppingSize;
    int CropGranularityX;
    int CropGranularityY;
    int CropAlignX;
    int CropAlignY;
    SIZE MinOutputSize;
    SIZE MaxOutputSize;
    int OutputGranularityX;
    int OutputGranularityY;
    int StretchTapsX;
    int StretchTapsY;
    int ShrinkTapsX;
    int ShrinkTapsY;
    // 8-byte aligned as the Windows compiler lays it out (the record is 128 bytes there).
    LONGLONG MinFrameInterval DECLSPEC_ALIGN(8);
    LONGLONG MaxFrameInterval;
    LONG MinBitsPerSecond;
    LONG MaxBitsPerSecond;
} VIDEO_STREAM_CONFIG_CAPS;
static_assert(sizeof(VIDEO_STREAM_CONFIG_CAPS) == 128, "VIDEO_STREAM_CONFIG_CAPS is 128 bytes");

typedef struct _AUDIO_STREAM_CONFIG_CAPS {
    GUID guid;
    ULONG MinimumChannels;
    ULONG MaximumChannels;
    ULONG ChannelsGranularity;
    ULONG MinimumBitsPerSample;
    ULONG MaximumBitsPerSample;
    ULONG BitsPerSampleGranularity;
    ULONG MinimumSampleFrequency;
    ULONG MaximumSampleFrequency;
    ULONG SampleFrequencyGranularity;
} AUDIO_STREAM_CONFIG_CAPS;

DEFINE_GUID(IID_IAMStreamConfig, 0xC6E13340, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);
struct IAMStreamConfig : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetFormat(AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFormat(AM_MEDIA_TYPE** ppmt) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNumberOfCapabilities(int* piCount, int* piSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) = 0;
};
WP_UUIDOF(IAMStreamConfig, IID_IAMStreamConfig)

DEFINE_GUID(IID_IAMBufferNegotiation, 0x56ED71A0, 0xAF5F, 0x11D0, 0xB3, 0xF0, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5);
struct IAMBufferNegotiation : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* pprop) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAllocatorProperties(ALLOCATOR_PROPERTIES* pprop) = 0;
};
WP_UUIDOF(IAMBufferNegotiation, IID_IAMBufferNegotiation)

DEFINE_GUID(IID_IAMLatency, 0x62EA93BA, 0xEC62, 0x11D2, 0xB7, 0x70, 0x00, 0xC0, 0x4F, 0xB6, 0xBD, 0x3D);
struct IAMLatency : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetLatency(REFERENCE_TIME* prtLatency) = 0;
};
WP_UUIDOF(IAMLatency, IID_IAMLatency)

enum _AM_PUSHSOURCE_FLAGS {
    AM_PUSHSOURCECAPS_INTERNAL_RM = 0x1,
    AM_PUSHSOURCECAPS_NOT_LIVE = 0x2,
    AM_PUSHSOURCECAPS_PRIVATE_CLOCK = 0x4,
    AM_PUSHSOURCEREQS_USE_STREAM_CLOCK = 0x10000,
    AM_PUSHSOURCEREQS_USE_CLOCK_CHAIN = 0x20000
};

DEFINE_GUID(IID_IAMPushSource, 0xF185FE76, 0xE64E, 0x11D2, 0xB7, 0x6E, 0x00, 0xC0, 0x4F, 0xB6, 0xBD, 0x3D);
struct IAMPushSource : public IAMLatency {
    virtual HRESULT STDMETHODCALLTYPE GetPushSourceFlags(ULONG* pFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPushSourceFlags(ULONG Flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStreamOffset(REFERENCE_TIME rtOffset) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamOffset(REFERENCE_TIME* prtOffset) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMaxStreamOffset(REFERENCE_TIME* prtMaxOffset) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMaxStreamOffset(REFERENCE_TIME rtMaxOffset) = 0;
};
WP_UUIDOF(IAMPushSource, IID_IAMPushSource)

enum _AM_INTF_SEARCH_FLAGS {
    AM_INTF_SEARCH_INPUT_PIN = 0x1,
    AM_INTF_SEARCH_OUTPUT_PIN = 0x2,
    AM_INTF_SEARCH_FILTER = 0x4
};

DEFINE_GUID(IID_IAMGraphStreams, 0x632105FA, 0x072E, 0x11D3, 0x8A, 0xF9, 0x00, 0xC0, 0x4F, 0xB6, 0xBD, 0x3D);
struct IAMGraphStreams : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE FindUpstreamInterface(IPin* pPin, REFIID riid, void** ppvInterface,
                                                            DWORD dwFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE SyncUsingStreamOffset(BOOL bUseStreamOffset) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMaxGraphLatency(REFERENCE_TIME rtMaxGraphLatency) = 0;
};
WP_UUIDOF(IAMGraphStreams, IID_IAMGraphStreams)

enum _AM_FILTER_MISC_FLAGS { AM_FILTER_MISC_FLAGS_IS_RENDERER = 0x1, AM_FILTER_MISC_FLAGS_IS_SOURCE = 0x2 };

DEFINE_GUID(IID_IAMFilterMiscFlags, 0x2DD74950, 0xA890, 0x11D1, 0xAB, 0xE8, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75);
struct IAMFilterMiscFlags : public IUnknown {
    virtual ULONG STDMETHODCALLTYPE GetMiscFlags() = 0;
};
WP_UUIDOF(IAMFilterMiscFlags, IID_IAMFilterMiscFlags)

DEFINE_GUID(IID_IPinConnection, 0x4A9A62D3, 0x27D4, 0x403D, 0x91, 0xE9, 0x89, 0xF5, 0x40, 0xE5, 0x55, 0x34);
struct IPinConnection : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE DynamicQueryAccept(const AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT STDMETHODCALLTYPE NotifyEndOfStream(HANDLE hNotifyEvent) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsEndPin() = 0;
    virtual HRESULT STDMETHODCALLTYPE DynamicDisconnect() = 0;
};
WP_UUIDOF(IPinConnection, IID_IPinConnection)

enum _AM_PIN_FLOW_CONTROL_BLOCK_FLAGS { AM_PIN_FLOW_CONTROL_BLOCK = 0x1 };

DEFINE_GUID(IID_IPinFlowControl, 0xC56E9858, 0xDBF3, 0x4F6B, 0x81, 0x19, 0x38, 0x4A, 0xF2, 0x06, 0x0D, 0xEB);
struct IPinFlowControl : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Block(DWORD dwBlockFlags, HANDLE hEvent) = 0;
};
WP_UUIDOF(IPinFlowControl, IID_IPinFlowControl)

typedef enum _InterleavingMode {
    INTERLEAVE_NONE = 0,
    INTERLEAVE_CAPTURE = 1,
    INTERLEAVE_FULL = 2,
    INTERLEAVE_NONE_BUFFERED = 3
} InterleavingMode;

DEFINE_GUID(IID_IConfigInterleaving, 0xBEE3D220, 0x157B, 0x11D0, 0xBD, 0x23, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);
struct IConfigInterleaving : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE put_Mode(InterleavingMode mode) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Mode(InterleavingMode* pMode) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Interleaving(const REFERENCE_TIME* prtInterleave,
                                                       const REFERENCE_TIME* prtPreroll) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Interleaving(REFERENCE_TIME* prtInterleave, REFERENCE_TIME* prtPreroll) = 0;
};
WP_UUIDOF(IConfigInterleaving, IID_IConfigInterleaving)

DEFINE_GUID(IID_IConfigAviMux, 0x5ACD6AA0, 0xF482, 0x11CE, 0x8B, 0x67, 0x00, 0xAA, 0x00, 0xA3, 0xF1, 0xA6);
struct IConfigAviMux : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetMasterStream(LONG iStream) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMasterStream(LONG* pStream) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetOutputCompatibilityIndex(BOOL fOldIndex) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOutputCompatibilityIndex(BOOL* pfOldIndex) = 0;
};
WP_UUIDOF(IConfigAviMux, IID_IConfigAviMux)

DEFINE_GUID(IID_IAMOpenProgress, 0x8E1C39A1, 0xDE53, 0x11CF, 0xAA, 0x63, 0x00, 0x80, 0xC7, 0x44, 0x52, 0x8D);
struct IAMOpenProgress : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryProgress(LONGLONG* pllTotal, LONGLONG* pllCurrent) = 0;
    virtual HRESULT STDMETHODCALLTYPE AbortOperation() = 0;
};
WP_UUIDOF(IAMOpenProgress, IID_IAMOpenProgress)

DEFINE_GUID(IID_IAMDroppedFrames, 0xC6E13344, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);
struct IAMDroppedFrames : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetNumDropped(long* plDropped) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNumNotDropped(long* plNotDropped) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDroppedInfo(long lSize, long* plArray, long* plNumCopied) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAverageFrameSize(long* plAverageSize) = 0;
};
WP_UUIDOF(IAMDroppedFrames, IID_IAMDroppedFrames)

// ---- analog capture devices (crossbar, decoder, proc amp, tuner) -------------------------------

typedef enum tagPhysicalConnectorType {
    PhysConn_Video_Tuner = 1,
    PhysConn_Video_Composite,
    PhysConn_Video_SVideo,
    PhysConn_Video_RGB,
    PhysConn_Video_YRYBY,
    PhysConn_Video_SerialDigital,
    PhysConn_Video_ParallelDigital,
    PhysConn_Video_SCSI,
    PhysConn_Video_AUX,
    PhysConn_Video_1394,
    PhysConn_Video_USB,
    PhysConn_Video_VideoDecoder,
    PhysConn_Video_VideoEncoder,
    PhysConn_Video_SCART,
    PhysConn_Video_Black,
    PhysConn_Audio_Tuner = 0x1000,
    PhysConn_Audio_Line,
    PhysConn_Audio_Mic,
    PhysConn_Audio_AESDigital,
    PhysConn_Audio_SPDIFDigital,
    PhysConn_Audio_SCSI,
    PhysConn_Audio_AUX,
    PhysConn_Audio_1394,
    PhysConn_Audio_USB,
    PhysConn_Audio_AudioDecoder
} PhysicalConnectorType;

DEFINE_GUID(IID_IAMCrossbar, 0xC6E13380, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);
struct IAMCrossbar : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_PinCounts(long* OutputPinCount, long* InputPinCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE CanRoute(long OutputPinIndex, long InputPinIndex) = 0;
    virtual HRESULT STDMETHODCALLTYPE Route(long OutputPinIndex, long InputPinIndex) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsRoutedTo(long OutputPinIndex, long* InputPinIndex) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CrossbarPinInfo(BOOL IsInputPin, long PinIndex, long* PinIndexRelated,
                                                          long* PhysicalType) = 0;
};
WP_UUIDOF(IAMCrossbar, IID_IAMCrossbar)

typedef enum tagAnalogVideoStandard {
    AnalogVideo_None = 0,
    AnalogVideo_NTSC_M = 0x1,
    AnalogVideo_NTSC_M_J = 0x2,
    AnalogVideo_NTSC_433 = 0x4,
    AnalogVideo_PAL_B = 0x10,
    AnalogVideo_PAL_D = 0x20,
    AnalogVideo_PAL_G = 0x40,
    AnalogVideo_PAL_H = 0x80,
    AnalogVideo_PAL_I = 0x100,
    AnalogVideo_PAL_M = 0x200,
    AnalogVideo_PAL_N = 0x400,
    AnalogVideo_PAL_60 = 0x800,
    AnalogVideo_SECAM_B = 0x1000,
    AnalogVideo_SECAM_D = 0x2000,
    AnalogVideo_SECAM_G = 0x4000,
    AnalogVideo_SECAM_H = 0x8000,
    AnalogVideo_SECAM_K = 0x10000,
    AnalogVideo_SECAM_K1 = 0x20000,
    AnalogVideo_SECAM_L = 0x40000,
    AnalogVideo_SECAM_L1 = 0x80000,
    AnalogVideo_PAL_N_COMBO = 0x100000
} AnalogVideoStandard;

DEFINE_GUID(IID_IAMAnalogVideoDecoder, 0xC6E13350, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);
struct IAMAnalogVideoDecoder : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_AvailableTVFormats(long* lAnalogVideoStandard) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_TVFormat(long lAnalogVideoStandard) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_TVFormat(long* plAnalogVideoStandard) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_HorizontalLocked(long* plLocked) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_VCRHorizontalLocking(long lVCRHorizontalLocking) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_VCRHorizontalLocking(long* plVCRHorizontalLocking) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NumberOfLines(long* plNumberOfLines) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_OutputEnable(long lOutputEnable) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_OutputEnable(long* plOutputEnable) = 0;
};
WP_UUIDOF(IAMAnalogVideoDecoder, IID_IAMAnalogVideoDecoder)

typedef enum tagVideoProcAmpProperty {
    VideoProcAmp_Brightness = 0,
    VideoProcAmp_Contrast,
    VideoProcAmp_Hue,
    VideoProcAmp_Saturation,
    VideoProcAmp_Sharpness,
    VideoProcAmp_Gamma,
    VideoProcAmp_ColorEnable,
    VideoProcAmp_WhiteBalance,
    VideoProcAmp_BacklightCompensation,
    VideoProcAmp_Gain
} VideoProcAmpProperty;
typedef enum tagVideoProcAmpFlags { VideoProcAmp_Flags_Auto = 0x1, VideoProcAmp_Flags_Manual = 0x2 } VideoProcAmpFlags;

DEFINE_GUID(IID_IAMVideoProcAmp, 0xC6E13360, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);
struct IAMVideoProcAmp : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetRange(long Property, long* pMin, long* pMax, long* pSteppingDelta,
                                               long* pDefault, long* pCapsFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Set(long Property, long lValue, long Flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Get(long Property, long* lValue, long* Flags) = 0;
};
WP_UUIDOF(IAMVideoProcAmp, IID_IAMVideoProcAmp)

typedef enum tagAMTunerModeType {
    AMTUNER_MODE_DEFAULT = 0,
    AMTUNER_MODE_TV = 0x1,
    AMTUNER_MODE_FM_RADIO = 0x2,
    AMTUNER_MODE_AM_RADIO = 0x4,
    AMTUNER_MODE_DSS = 0x8,
    AMTUNER_MODE_DTV = 0x10
} AMTunerModeType;
typedef enum tagAMTunerEventType { AMTUNER_EVENT_CHANGED = 0x1 } AMTunerEventType;
typedef enum tagTunerInputType { TunerInputCable = 0, TunerInputAntenna = 1 } TunerInputType;
enum { AMTUNER_SUBCHAN_NO_TUNE = -2, AMTUNER_SUBCHAN_DEFAULT = -1 };
enum { AMTUNER_HASNOSIGNALSTRENGTH = -1, AMTUNER_NOSIGNAL = 0, AMTUNER_SIGNALPRESENT = 1 };
typedef enum tagTVAudioMode {
    AMTVAUDIO_MODE_MONO = 0x1,
    AMTVAUDIO_MODE_STEREO = 0x2,
    AMTVAUDIO_MODE_LANG_A = 0x10,
    AMTVAUDIO_MODE_LANG_B = 0x20,
    AMTVAUDIO_MODE_LANG_C = 0x40
} TVAudioMode;

DEFINE_GUID(IID_IAMTunerNotification, 0x211A8760, 0x03AC, 0x11D1, 0x8D, 0x13, 0x00, 0xAA, 0x00, 0xBD, 0x83, 0x39);
struct IAMTunerNotification : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OnEvent(AMTunerEventType Event) = 0;
};
WP_UUIDOF(IAMTunerNotification, IID_IAMTunerNotification)

DEFINE_GUID(IID_IAMTuner, 0x211A8761, 0x03AC, 0x11D1, 0x8D, 0x13, 0x00, 0xAA, 0x00, 0xBD, 0x83, 0x39);
struct IAMTuner : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE put_Channel(long lChannel, long lVideoSubChannel, long lAudioSubChannel) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Channel(long* plChannel, long* plVideoSubChannel,
                                                  long* plAudioSubChannel) = 0;
    virtual HRESULT STDMETHODCALLTYPE ChannelMinMax(long* lChannelMin, long* lChannelMax) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_CountryCode(long lCountryCode) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CountryCode(long* plCountryCode) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_TuningSpace(long lTuningSpace) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_TuningSpace(long* plTuningSpace) = 0;
    virtual HRESULT STDMETHODCALLTYPE Logon(HANDLE hCurrentUser) = 0;
    virtual HRESULT STDMETHODCALLTYPE Logout() = 0;
    virtual HRESULT STDMETHODCALLTYPE SignalPresent(long* plSignalStrength) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Mode(AMTunerModeType lMode) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Mode(AMTunerModeType* plMode) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAvailableModes(long* plModes) = 0;
    virtual HRESULT STDMETHODCALLTYPE RegisterNotificationCallBack(IAMTunerNotification* pNotify, long lEvents) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnRegisterNotificationCallBack(IAMTunerNotification* pNotify) = 0;
};
WP_UUIDOF(IAMTuner, IID_IAMTuner)

DEFINE_GUID(IID_IAMTVTuner, 0x211A8766, 0x03AC, 0x11D1, 0x8D, 0x13, 0x00, 0xAA, 0x00, 0xBD, 0x83, 0x39);
struct IAMTVTuner : public IAMTuner {
    virtual HRESULT STDMETHODCALLTYPE get_AvailableTVFormats(long* lAnalogVideoStandard) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_TVFormat(long* plAnalogVideoStandard) = 0;
    virtual HRESULT STDMETHODCALLTYPE AutoTune(long lChannel, long* plFoundSignal) = 0;
    virtual HRESULT STDMETHODCALLTYPE StoreAutoTune() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NumInputConnections(long* plNumInputConnections) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_InputType(long lIndex, TunerInputType InputType) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_InputType(long lIndex, TunerInputType* pInputType) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ConnectInput(long lIndex) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ConnectInput(long* plIndex) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_VideoFrequency(long* lFreq) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AudioFrequency(long* lFreq) = 0;
};
WP_UUIDOF(IAMTVTuner, IID_IAMTVTuner)

DEFINE_GUID(IID_IAMTVAudio, 0x83EC1C30, 0x23D1, 0x11D1, 0x99, 0xE6, 0x00, 0xA0, 0xC9, 0x56, 0x02, 0x66);
struct IAMTVAudio : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetHardwareSupportedTVAudioModes(long* plModes) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAvailableTVAudioModes(long* plModes) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_TVAudioMode(long* plMode) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_TVAudioMode(long lMode) = 0;
    virtual HRESULT STDMETHODCALLTYPE RegisterNotificationCallBack(IAMTunerNotification* pNotify, long lEvents) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnRegisterNotificationCallBack(IAMTunerNotification* pNotify) = 0;
};
WP_UUIDOF(IAMTVAudio, IID_IAMTVAudio)

// ---- kernel-streaming property sets (user-mode proxies) ----------------------------------------

#define KSPROPERTY_SUPPORT_GET 1
#define KSPROPERTY_SUPPORT_SET 2

DEFINE_GUID(IID_IKsPropertySet, 0x31EFAC30, 0x515C, 0x11D0, 0xA9, 0xAA, 0x00, 0xAA, 0x00, 0x61, 0xBE, 0x93);
struct IKsPropertySet : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Set(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData,
                                          DWORD cbInstanceData, LPVOID pPropData, DWORD cbPropData) = 0;
    virtual HRESULT STDMETHODCALLTYPE Get(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData,
                                          DWORD cbInstanceData, LPVOID pPropData, DWORD cbPropData,
                                          DWORD* pcbReturned) = 0;
    virtual HRESULT STDMETHODCALLTYPE QuerySupported(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) = 0;
};
WP_UUIDOF(IKsPropertySet, IID_IKsPropertySet)

// AMPROPSETID_Pin property ids.
typedef enum { AMPROPERTY_PIN_CATEGORY = 0, AMPROPERTY_PIN_MEDIUM = 1 } AMPROPERTY_PIN;

// ---- device enumeration and filter registration ------------------------------------------------

#define CDEF_CLASS_DEFAULT 0x0001
#define CDEF_BYPASS_CLASS_MANAGER 0x0002
#define CDEF_MERIT_ABOVE_DO_NOT_USE 0x0008
#define CDEF_DEVMON_CMGR_DEVICE 0x0010
#define CDEF_DEVMON_DMO 0x0020
#define CDEF_DEVMON_PNP_DEVICE 0x0040
#define CDEF_DEVMON_FILTER 0x0080
#define CDEF_DEVMON_SELECTIVE_MASK 0x00F0

DEFINE_GUID(IID_ICreateDevEnum, 0x29840822, 0x5B84, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);
struct ICreateDevEnum : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateClassEnumerator(REFCLSID clsidDeviceClass, IEnumMoniker** ppEnumMoniker,
                                                            DWORD dwFlags) = 0;
};
WP_UUIDOF(ICreateDevEnum, IID_ICreateDevEnum)

enum {
    MERIT_PREFERRED = 0x800000,
    MERIT_NORMAL = 0x600000,
    MERIT_UNLIKELY = 0x400000,
    MERIT_DO_NOT_USE = 0x200000,
    MERIT_SW_COMPRESSOR = 0x100000,
    MERIT_HW_COMPRESSOR = 0x100050
};

typedef struct {
    const CLSID* clsMajorType;
    const CLSID* clsMinorType;
} REGPINTYPES;

typedef struct {
    LPWSTR strName;
    BOOL bRendered;
    BOOL bOutput;
    BOOL bZero;
    BOOL bMany;
    const CLSID* clsConnectsToFilter;
    const WCHAR* strConnectsToPin;
    UINT nMediaTypes;
    const REGPINTYPES* lpMediaType;
} REGFILTERPINS;

typedef struct {
    CLSID clsMedium;
    DWORD dw1;
    DWORD dw2;
} REGPINMEDIUM;

enum { REG_PINFLAG_B_ZERO = 0x1, REG_PINFLAG_B_RENDERER = 0x2, REG_PINFLAG_B_MANY = 0x4, REG_PINFLAG_B_OUTPUT = 0x8 };

typedef struct {
    DWORD dwFlags;
    UINT cInstances;
    UINT nMediaTypes;
    const REGPINTYPES* lpMediaType;
    UINT nMediums;
    const REGPINMEDIUM* lpMedium;
    const CLSID* clsPinCategory;
} REGFILTERPINS2;

typedef struct {
    DWORD dwVersion;
    DWORD dwMerit;
    union {
        struct {
            ULONG cPins;
            const REGFILTERPINS* rgPins;
        };
        struct {
            ULONG cPins2;
            const REGFILTERPINS2* rgPins2;
        };
    };
} REGFILTER2;

DEFINE_GUID(IID_IFilterMapper2, 0xB79BB0B0, 0x33C1, 0x11D1, 0xAB, 0xE1, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75);
struct IFilterMapper2 : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateCategory(REFCLSID clsidCategory, DWORD dwCategoryMerit,
                                                     LPCWSTR Description) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance,
                                                       REFCLSID Filter) = 0;
    virtual HRESULT STDMETHODCALLTYPE RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker,
                                                     const CLSID* pclsidCategory, LPCOLESTR szInstance,
                                                     const REGFILTER2* prf2) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumMatchingFilters(IEnumMoniker** ppEnum, DWORD dwFlags, BOOL bExactMatch,
                                                          DWORD dwMerit, BOOL bInputNeeded, DWORD cInputTypes,
                                                          const GUID* pInputTypes, const REGPINMEDIUM* pMedIn,
                                                          const CLSID* pPinCategoryIn, BOOL bRender, BOOL bOutputNeeded,
                                                          DWORD cOutputTypes, const GUID* pOutputTypes,
                                                          const REGPINMEDIUM* pMedOut,
                                                          const CLSID* pPinCategoryOut) = 0;
};
WP_UUIDOF(IFilterMapper2, IID_IFilterMapper2)

// ---- MPEG-2 demultiplexer PID mapping ----------------------------------------------------------

typedef enum {
    MEDIA_TRANSPORT_PACKET = 0,
    MEDIA_ELEMENTARY_STREAM,
    MEDIA_MPEG2_PSI,
    MEDIA_TRANSPORT_PAYLOAD
} MEDIA_SAMPLE_CONTENT;

typedef struct {
    ULONG ulPID;
    MEDIA_SAMPLE_CONTENT MediaSampleContent;
} PID_MAP;

DEFINE_GUID(IID_IEnumPIDMap, 0xAFB6C2A2, 0x2C41, 0x11D3, 0x8A, 0x60, 0x00, 0x00, 0xF8, 0x1E, 0x0E, 0x4A);
struct IEnumPIDMap : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG cRequest, PID_MAP* pPIDMap, ULONG* pcReceived) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cRecords) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumPIDMap** ppIEnumPIDMap) = 0;
};
WP_UUIDOF(IEnumPIDMap, IID_IEnumPIDMap)

DEFINE_GUID(IID_IMPEG2PIDMap, 0xAFB6C2A1, 0x2C41, 0x11D3, 0x8A, 0x60, 0x00, 0x00, 0xF8, 0x1E, 0x0E, 0x4A);
struct IMPEG2PIDMap : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE MapPID(ULONG culPID, ULONG* pulPID, MEDIA_SAMPLE_CONTENT MediaSampleContent) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnmapPID(ULONG culPID, ULONG* pulPID) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumPIDMap(IEnumPIDMap** pIEnumPIDMap) = 0;
};
WP_UUIDOF(IMPEG2PIDMap, IID_IMPEG2PIDMap)

// ---- Video Mixing Renderer 7 controls ----------------------------------------------------------

#define MAX_MIXER_STREAMS 16

typedef enum { VMRMode_Windowed = 0x1, VMRMode_Windowless = 0x2, VMRMode_Renderless = 0x4, VMRMode_Mask = 0x7 } VMRMode;
typedef enum { VMR_ARMODE_NONE = 0, VMR_ARMODE_LETTER_BOX = 1 } VMR_ASPECT_RATIO_MODE;
typedef enum {
    RenderPrefs_RestrictToInitialMonitor = 0x0,
    RenderPrefs_ForceOffscreen = 0x1,
    RenderPrefs_ForceOverlays = 0x2,
    RenderPrefs_AllowOverlays = 0x0,
    RenderPrefs_AllowOffscreen = 0x0,
    RenderPrefs_DoNotRenderColorKeyAndBorder = 0x8,
    RenderPrefs_Reserved = 0x10,
    RenderPrefs_PreferAGPMemWhenMixing = 0x20,
    RenderPrefs_Mask = 0x3F
} VMRRenderPrefs;
typedef enum {
    MixerPref_NoDecimation = 0x1,
    MixerPref_DecimateOutput = 0x2,
    MixerPref_DecimateMask = 0xF,
    MixerPref_BiLinearFiltering = 0x10,
    MixerPref_PointFiltering = 0x20,
    MixerPref_FilteringMask = 0xF0,
    MixerPref_RenderTargetRGB = 0x100,
    MixerPref_RenderTargetYUV420 = 0x200,
    MixerPref_RenderTargetYUV422 = 0x400,
    MixerPref_RenderTargetYUV444 = 0x800,
    MixerPref_RenderTargetReserved = 0xE000,
    MixerPref_RenderTargetMask = 0xFF00
} VMRMixerPrefs;

typedef struct _NORMALIZEDRECT {
    float left;
    float top;
    float right;
    float bottom;
} NORMALIZEDRECT, *PNORMALIZEDRECT;

typedef struct _DDCOLORKEY {
    DWORD dwColorSpaceLowValue;
    DWORD dwColorSpaceHighValue;
} DDCOLORKEY, *LPDDCOLORKEY;

struct IVMRImageCompositor;

DEFINE_GUID(IID_IVMRWindowlessControl, 0x0EB1088C, 0x4DCD, 0x46F0, 0x87, 0x8F, 0x39, 0xDA, 0xE8, 0x6A, 0x51, 0xB7);
struct IVMRWindowlessControl : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetNativeVideoSize(LONG* lpWidth, LONG* lpHeight, LONG* lpARWidth,
                                                         LONG* lpARHeight) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMinIdealVideoSize(LONG* lpWidth, LONG* lpHeight) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMaxIdealVideoSize(LONG* lpWidth, LONG* lpHeight) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetVideoPosition(const LPRECT lpSRCRect, const LPRECT lpDSTRect) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVideoPosition(LPRECT lpSRCRect, LPRECT lpDSTRect) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAspectRatioMode(DWORD* lpAspectRatioMode) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetAspectRatioMode(DWORD AspectRatioMode) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetVideoClippingWindow(HWND hwnd) = 0;
    virtual HRESULT STDMETHODCALLTYPE RepaintVideo(HWND hwnd, HDC hdc) = 0;
    virtual HRESULT STDMETHODCALLTYPE DisplayModeChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentImage(BYTE** lpDib) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBorderColor(COLORREF Clr) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBorderColor(COLORREF* lpClr) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetColorKey(COLORREF Clr) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetColorKey(COLORREF* lpClr) = 0;
};
WP_UUIDOF(IVMRWindowlessControl, IID_IVMRWindowlessControl)

DEFINE_GUID(IID_IVMRFilterConfig, 0x9E5530C5, 0x7034, 0x48B4, 0xBB, 0x46, 0x0B, 0x8A, 0x6E, 0xFC, 0x8E, 0x36);
struct IVMRFilterConfig : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetImageCompositor(IVMRImageCompositor* lpVMRImgCompositor) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetNumberOfStreams(DWORD dwMaxStreams) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNumberOfStreams(DWORD* pdwMaxStreams) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetRenderingPrefs(DWORD dwRenderFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRenderingPrefs(DWORD* pdwRenderFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetRenderingMode(DWORD Mode) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRenderingMode(DWORD* pMode) = 0;
};
WP_UUIDOF(IVMRFilterConfig, IID_IVMRFilterConfig)

DEFINE_GUID(IID_IVMRMixerControl, 0x1C1A17B0, 0xBED0, 0x415D, 0x97, 0x4B, 0xDC, 0x66, 0x96, 0x13, 0x15, 0x99);
struct IVMRMixerControl : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetAlpha(DWORD dwStreamID, float Alpha) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAlpha(DWORD dwStreamID, float* pAlpha) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetZOrder(DWORD dwStreamID, DWORD dwZ) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetZOrder(DWORD dwStreamID, DWORD* pZ) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetOutputRect(DWORD dwStreamID, const NORMALIZEDRECT* pRect) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOutputRect(DWORD dwStreamID, NORMALIZEDRECT* pRect) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBackgroundClr(COLORREF ClrBkg) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBackgroundClr(COLORREF* lpClrBkg) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMixingPrefs(DWORD dwMixerPrefs) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMixingPrefs(DWORD* pdwMixerPrefs) = 0;
};
WP_UUIDOF(IVMRMixerControl, IID_IVMRMixerControl)

DEFINE_GUID(IID_IVMRAspectRatioControl, 0xEDE80B5C, 0xBAD6, 0x4623, 0xB5, 0x37, 0x65, 0x58, 0x6C, 0x9F, 0x8D, 0xFD);
struct IVMRAspectRatioControl : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetAspectRatioMode(LPDWORD lpdwARMode) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetAspectRatioMode(DWORD dwARMode) = 0;
};
WP_UUIDOF(IVMRAspectRatioControl, IID_IVMRAspectRatioControl)

DEFINE_GUID(IID_IVMRVideoStreamControl, 0x058D1F11, 0x2A54, 0x4BEF, 0xBD, 0x54, 0xDF, 0x70, 0x66, 0x26, 0xB7, 0x27);
struct IVMRVideoStreamControl : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetColorKey(LPDDCOLORKEY lpClrKey) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetColorKey(LPDDCOLORKEY lpClrKey) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStreamActiveState(BOOL fActive) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamActiveState(BOOL* lpfActive) = 0;
};
WP_UUIDOF(IVMRVideoStreamControl, IID_IVMRVideoStreamControl)

// ---- overlay colour key of a video renderer's input pin ----------------------------------------

#define CK_NOCOLORKEY 0x0
#define CK_INDEX 0x1
#define CK_RGB 0x2

typedef struct tagCOLORKEY {
    DWORD KeyType;
    DWORD PaletteIndex;
    COLORREF LowColorValue;
    COLORREF HighColorValue;
} COLORKEY;

struct IOverlayNotify;

DEFINE_GUID(IID_IOverlay, 0x56A868A1, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IOverlay : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetPalette(DWORD* pdwColors, PALETTEENTRY** ppPalette) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPalette(DWORD dwColors, PALETTEENTRY* pPalette) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDefaultColorKey(COLORKEY* pColorKey) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetColorKey(COLORKEY* pColorKey) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetColorKey(COLORKEY* pColorKey) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetWindowHandle(HWND* pHwnd) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClipList(RECT* pSourceRect, RECT* pDestinationRect, RGNDATA** ppRgnData) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVideoPosition(RECT* pSourceRect, RECT* pDestinationRect) = 0;
    virtual HRESULT STDMETHODCALLTYPE Advise(IOverlayNotify* pOverlayNotify, DWORD dwInterests) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unadvise() = 0;
};
WP_UUIDOF(IOverlay, IID_IOverlay)
