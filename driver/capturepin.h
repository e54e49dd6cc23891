#pragma once
// The driver's stream pins. CCapturePin, the base of each, maps the kernel-streaming states onto
// the device's acquire, start, stop and release, queues every frame buffer that arrives as a clone
// of the leading edge, and completes a frame that a parser filled with its time, duration and
// flags. CVideoOutPin is the video capture pin of the three capture filters with its format rules;
// CVbiOutPin the "Capture" filter's VBI pin.
#include "device.h"
#include "parsebuffer.h"
#include "pinformat.h"

constexpr ULONG kVideoFrameHeaderBytes = sizeof(KSSTREAM_HEADER) + sizeof(KS_FRAME_INFO);
constexpr ULONG kVbiFrameHeaderBytes = sizeof(KSSTREAM_HEADER) + sizeof(KS_VBI_FRAME_INFO);
// The shortest frame interval of any video range: the framing asks for 200 ms of buffers, at most 48.
constexpr LONGLONG kShortestFrameInterval = 41666;

class CCapturePin : public CPoolObject, public IStreamPin {
public:
    CCapturePin(PKSPIN pin, CDevice* device, ULONG webcamMode);
    virtual ~CCapturePin();

    virtual void onFrameReleased() {}
    virtual void fillExtendedHeader(PKSSTREAM_HEADER header, ULONG field) {
        (void)header;
        (void)field;
    }
    virtual void start() {}
    virtual ULONG isSingleFieldStream() { return 0; }
    virtual NTSTATUS setState(KSSTATE to, KSSTATE from);

    // IStreamPin
    PKSSTREAM_POINTER firstClone() override;
    void completeFrame(ULONG field, ULONG flags) override;
    // The picture number counts every frame period, the dropped ones too (KS_FRAME_INFO), so
    // picture number less drops is what was captured.
    void frameDropped() override {
        ++m_DropCount;
        ++m_PictureNumber;
    }
    void releaseClones() override;
    BOOLEAN correlatedTime(LONGLONG* time100ns) override;
    const volatile ULONG* volumeLevel() override { return m_pVolumeLevel; }
    ULONG webcamMode() override { return m_WebcamMode; }

    // One framing item of `frames` buffers of `frameSize` bytes in the pin's own descriptor.
    NTSTATUS setFraming(ULONG frames, ULONG frameSize, ULONG duration);
    NTSTATUS getDroppedFrames(KSPROPERTY_DROPPEDFRAMES_CURRENT_S* data);
    LONGLONG PictureNumber() const { return m_PictureNumber; }
    LONGLONG DropCount() const { return m_DropCount; }
    ULONG FrameSize() const { return m_FrameSize; }
    PKSPIN KsPin() const { return m_pPin; }

    static NTSTATUS dispatchProcess(PKSPIN pin);
    static NTSTATUS dispatchClose(PKSPIN pin, PIRP irp);
    static NTSTATUS dispatchSetState(PKSPIN pin, KSSTATE to, KSSTATE from);
    // The pin object of a kernel-streaming pin.
    static CCapturePin* of(PKSPIN pin) { return pin ? static_cast<CCapturePin*>(pin->Context) : nullptr; }
    // The device of the pin's filter.
    static CDevice* deviceOf(PKSPIN pin);

    using CPoolObject::operator new;
    using CPoolObject::operator delete;

protected:
    void takeClock();
    void dropClock();

    PIKSREFERENCECLOCK m_pClock = nullptr;
    KMUTEX m_Mutex;
    ULONG m_PlayBytes = 0, m_WriteBytes = 0;
    ULONG m_WebcamMode;
    const volatile ULONG* m_pVolumeLevel = nullptr;
    volatile LONGLONG m_PictureNumber = 0;
    volatile LONGLONG m_DropCount = 0;
    CDevice* m_pDevice;
    PKSPIN m_pPin;
    UCHAR m_DiscontinuityPending = 0;
    ULONG m_FrameSize = 0;
    ULONG m_FrameDuration = 0;
    LONGLONG m_LastTime = 0;
};

// ---- the video capture pin ---------------------------------------------------------------------
// The pin format of a connection format (VIDEOINFOHEADER or VIDEOINFOHEADER2).
VIDEO_PIN_FORMAT toPinFormat(const KS_VIDEOINFOHEADER& vih);
VIDEO_PIN_FORMAT toPinFormat2(const KS_VIDEOINFOHEADER2& vih);
// Whether a requested picture matches a range's: size, compression and bits; above 720 pixels
// also the frame time within the range's intervals (+-400), or its own (+-20) for VIDEOINFO2.
BOOLEAN checkDimensions(const KS_VIDEOINFOHEADER& req, const KS_VIDEOINFOHEADER& range,
                        const KS_VIDEO_STREAM_CONFIG_CAPS& caps);
BOOLEAN checkDimensions2(const KS_VIDEOINFOHEADER2& req, const KS_VIDEOINFOHEADER2& range);
// ((bits x width + 31) / 32) x 4 x |height|
ULONG imageSizeOf(const KS_BITMAPINFOHEADER& bmi);

class CVideoOutPin : public CCapturePin {
public:
    CVideoOutPin(PKSPIN pin, CDevice* device, ULONG webcamMode);
    // Takes the connection format and the framing; the status of what it refused.
    NTSTATUS init();

    void fillExtendedHeader(PKSSTREAM_HEADER header, ULONG field) override;
    ULONG getPinType() override { return PIN_TYPE_VIDEO; }
    void start() override;
    ULONG stride() override { return m_Format.Stride; }
    ULONG lineSize() override { return m_Format.Width * 2; }
    ULONG linesPerFrame() override { return (ULONG)(m_Format.Height < 0 ? -m_Format.Height : m_Format.Height); }
    ULONG isSingleFieldStream() override;
    const VIDEO_PIN_FORMAT& Format() const { return m_Format; }

    static NTSTATUS dispatchPinCreate(PKSPIN pin, PIRP irp);
    static NTSTATUS intersectRange(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE callerRange,
                                   PKSDATARANGE descriptorRange, ULONG bufferSize, PVOID data, PULONG dataSize);
    static NTSTATUS dispatchSetFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM oldAttributes,
                                      const KSDATARANGE* range, const KSATTRIBUTE_LIST* attributeRange);

private:
    BOOLEAN m_Info2 = FALSE;
    KS_VIDEOINFOHEADER m_Vih = {};
    KS_VIDEOINFOHEADER2 m_Vih2 = {};
    VIDEO_PIN_FORMAT m_Format = {};
};

// ---- the VBI pin -------------------------------------------------------------------------------
class CVbiOutPin : public CCapturePin {
public:
    CVbiOutPin(PKSPIN pin, CDevice* device);
    NTSTATUS init();
    void fillExtendedHeader(PKSSTREAM_HEADER header, ULONG field) override;
    ULONG getPinType() override { return PIN_TYPE_VBI; }
    void start() override { m_HeaderPending = TRUE; }
    ULONG linesPerFrame() override { return (m_Vbi.VideoStandard & 0x203) ? 24 : 36; }

    static NTSTATUS dispatchPinCreate(PKSPIN pin, PIRP irp);
    static NTSTATUS intersectRange(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE callerRange,
                                   PKSDATARANGE descriptorRange, ULONG bufferSize, PVOID data, PULONG dataSize);
    static NTSTATUS dispatchSetFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM oldAttributes,
                                      const KSDATARANGE* range, const KSATTRIBUTE_LIST* attributeRange);

private:
    KS_VBIINFOHEADER m_Vbi = {};
    BOOLEAN m_HeaderPending = FALSE;
};

// Makes the pin object of `pin` with `make`(device), runs its init and keeps it as the pin's
// context; a refusal deletes it.
template <class Make>
NTSTATUS CreatePinObject(PKSPIN pin, Make make) {
    CDevice* device = CCapturePin::deviceOf(pin);
    if (!device)
        return STATUS_UNSUCCESSFUL;
    auto* p = make(device);
    if (!p)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = p->init();
    if (!NT_SUCCESS(status)) {
        delete p;
        return status;
    }
    pin->Context = static_cast<CCapturePin*>(p);
    return STATUS_SUCCESS;
}

// A stream pin's dispatch: its create and format calls, the base's close, process and states.
inline KSPIN_DISPATCH StreamPinDispatch(PFNKSPINIRP create, PFNKSPINSETDATAFORMAT setFormat) {
    return {create,
            CCapturePin::dispatchClose,
            CCapturePin::dispatchProcess,
            nullptr,
            setFormat,
            CCapturePin::dispatchSetState,
            nullptr,
            nullptr,
            nullptr,
            nullptr};
}

// The dispatch tables the descriptors carry.
extern const KSPIN_DISPATCH kVideoOutPinDispatch;
extern const KSPIN_DISPATCH kVbiOutPinDispatch;
extern const KSALLOCATOR_FRAMING_EX kVideoPinFraming;
// The dropped-frames set of the video and VBI pins.
extern const KSAUTOMATION_TABLE kVideoPinAutomation;
