// The base stream pin, the video capture pin and the VBI pin.
#include "capturepin.h"

#include "capturefilter.h"

namespace {
LONG Abs(LONG v) { return v < 0 ? -v : v; }

// Frames per second of the durations the formats name.
ULONG RateOf(LONGLONG duration) {
    switch (duration) {
    case 166833: return 60;
    case 200000: return 50;
    case 333667: return 30;
    case 400000: return 25;
    case 416666: return 24;
    default: return 0;
    }
}

void FillCommon(VIDEO_PIN_FORMAT* f, const RECT& target, const KS_BITMAPINFOHEADER& bmi, LONGLONG duration) {
    f->Height = bmi.biHeight;
    f->Width = (ULONG)bmi.biWidth;
    if (target.left < target.right)
        f->Width = (ULONG)(target.right - target.left);
    f->BitsPerPixel = bmi.biBitCount;
    f->Stride = (bmi.biBitCount * (ULONG)bmi.biWidth / 8 + 3) & ~3u;
    f->Compression = bmi.biCompression;
    f->Duration = (ULONG)duration;
    f->FramesPerSecond = RateOf(duration);
}

// The data-intersection size answer: the size with STATUS_BUFFER_OVERFLOW for a size query,
// STATUS_BUFFER_TOO_SMALL for a short buffer, success when `data` can take `size` bytes.
NTSTATUS SizeAnswer(ULONG size, ULONG bufferSize, PVOID data, PULONG dataSize) {
    *dataSize = size;
    if (bufferSize == 0)
        return STATUS_BUFFER_OVERFLOW;
    if (bufferSize < size)
        return STATUS_BUFFER_TOO_SMALL;
    return data ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

BOOLEAN SameFlags(const KS_DATARANGE_VIDEO& a, const KS_DATARANGE_VIDEO& b) {
    return a.bFixedSizeSamples == b.bFixedSizeSamples && a.bTemporalCompression == b.bTemporalCompression &&
           a.StreamDescriptionFlags == b.StreamDescriptionFlags && a.MemoryAllocationFlags == b.MemoryAllocationFlags;
}

struct KS_DATAFORMAT_VBI {
    KSDATAFORMAT DataFormat;
    KS_VBIINFOHEADER VBIInfoHeader;
};
}  // namespace

// ---- CCapturePin --------------------------------------------------------------------------------
CCapturePin::CCapturePin(PKSPIN pin, CDevice* device, ULONG webcamMode)
    : m_WebcamMode(webcamMode), m_pDevice(device), m_pPin(pin) {
    KeInitializeMutex(&m_Mutex, 0);
}

CCapturePin::~CCapturePin() {
    dropClock();
    if (m_pDevice)
        m_pDevice->releaseResources(this);
}

CDevice* CCapturePin::deviceOf(PKSPIN pin) {
    PKSDEVICE ks = pin ? KsPinGetDevice(pin) : nullptr;
    return ks ? static_cast<CDevice*>(ks->Context) : nullptr;
}

void CCapturePin::takeClock() {
    dropClock();
    PIKSREFERENCECLOCK clock = nullptr;
    if (NT_SUCCESS(KsPinGetReferenceClockInterface(m_pPin, &clock)))
        m_pClock = clock;
}

void CCapturePin::dropClock() {
    if (m_pClock)
        m_pClock->Release();
    m_pClock = nullptr;
}

PKSSTREAM_POINTER CCapturePin::firstClone() { return KsPinGetFirstCloneStreamPointer(m_pPin); }

BOOLEAN CCapturePin::correlatedTime(LONGLONG* time100ns) {
    PIKSREFERENCECLOCK clock = m_pClock;
    if (!clock)
        return FALSE;
    LONGLONG system = 0;
    *time100ns = clock->GetCorrelatedTime(&system);
    return TRUE;
}

void CCapturePin::releaseClones() {
    while (PKSSTREAM_POINTER c = KsPinGetFirstCloneStreamPointer(m_pPin)) {
        c->StreamHeader->DataUsed = 0;
        KsStreamPointerDelete(c);
    }
}

NTSTATUS CCapturePin::setState(KSSTATE to, KSSTATE from) {
    NTSTATUS status = STATUS_SUCCESS;
    switch (to) {
    case KSSTATE_STOP:
        m_pDevice->Sys_stopStream(this);
        m_pDevice->releaseResources(this);
        releaseClones();
        dropClock();
        break;
    case KSSTATE_ACQUIRE:
        if (from != KSSTATE_STOP)
            break;
        status = m_pDevice->Sys_acquireResources(this);
        if (NT_SUCCESS(status)) {
            takeClock();
            m_PictureNumber = 0;
            m_DropCount = 0;
            m_LastTime = 0;
            m_PlayBytes = m_WriteBytes = 0;
            m_DiscontinuityPending = 0;
        }
        break;
    case KSSTATE_PAUSE:
        if (from != KSSTATE_RUN)
            break;
        m_pDevice->Sys_stopStream(this);
        releaseClones();
        break;
    case KSSTATE_RUN:
        takeClock();
        m_DiscontinuityPending = 1;
        start();
        status = m_pDevice->Sys_startStream(this);
        break;
    default: break;
    }
    return status;
}

void CCapturePin::completeFrame(ULONG field, ULONG flags) {
    KsPinAttemptProcessing(m_pPin, TRUE);
    PKSSTREAM_POINTER c = KsPinGetFirstCloneStreamPointer(m_pPin);
    if (!c)
        return;
    LONGLONG time = 0;
    const BOOLEAN timed = correlatedTime(&time);
    m_LastTime = time;
    PKSSTREAM_HEADER h = c->StreamHeader;
    h->PresentationTime.Time = time;
    h->PresentationTime.Numerator = h->PresentationTime.Denominator = 1;
    h->Duration = m_FrameDuration;
    h->OptionsFlags = flags | KSSTREAM_HEADER_OPTIONSF_DURATIONVALID;
    if (timed)
        h->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_TIMEVALID;
    if (m_DiscontinuityPending) {
        h->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY;
        m_DiscontinuityPending = 0;
    }
    fillExtendedHeader(h, field);
    KsStreamPointerUnlock(c, FALSE);
    KsStreamPointerDelete(c);
}

NTSTATUS CCapturePin::setFraming(ULONG frames, ULONG frameSize, ULONG duration) {
    m_FrameSize = frameSize;
    m_FrameDuration = duration;
    NTSTATUS status = KsEdit(m_pPin, &m_pPin->Descriptor, kDescriptorEditTag);
    auto* d = const_cast<PKSPIN_DESCRIPTOR_EX>(m_pPin->Descriptor);
    if (NT_SUCCESS(status) && d->AllocatorFraming)
        status = KsEdit(m_pPin, &d->AllocatorFraming, kDescriptorEditTag);
    else if (NT_SUCCESS(status))
        status = STATUS_UNSUCCESSFUL;
    if (!NT_SUCCESS(status))
        return status;
    auto* f = const_cast<PKSALLOCATOR_FRAMING_EX>(d->AllocatorFraming);
    KS_FRAMING_ITEM& item = f->FramingItem[0];
    item.MemoryFlags = 8;
    item.Frames = frames;
    item.PhysicalRange.MinFrameSize = item.PhysicalRange.MaxFrameSize = frameSize;
    item.PhysicalRange.Stepping = 0;
    item.FramingRange.Range.MinFrameSize = item.FramingRange.Range.MaxFrameSize = frameSize;
    item.FramingRange.Range.Stepping = 0;
    return STATUS_SUCCESS;
}

NTSTATUS CCapturePin::getDroppedFrames(KSPROPERTY_DROPPEDFRAMES_CURRENT_S* d) {
    d->PictureNumber = m_PictureNumber;
    d->DropCount = m_DropCount;
    d->AverageFrameSize = m_FrameSize;
    return STATUS_SUCCESS;
}

NTSTATUS CCapturePin::dispatchProcess(PKSPIN pin) {
    PKSSTREAM_POINTER leading = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
    if (!leading)
        return STATUS_UNSUCCESSFUL;
    PKSSTREAM_POINTER clone = nullptr;
    NTSTATUS status = KsStreamPointerClone(leading, nullptr, 0, &clone);
    KsStreamPointerUnlock(leading, FALSE);
    if (NT_SUCCESS(status))
        KsStreamPointerAdvance(leading);
    return STATUS_PENDING;
}

NTSTATUS CCapturePin::dispatchClose(PKSPIN pin, PIRP) {
    delete of(pin);
    pin->Context = nullptr;
    return STATUS_SUCCESS;
}

NTSTATUS CCapturePin::dispatchSetState(PKSPIN pin, KSSTATE to, KSSTATE from) {
    CCapturePin* p = of(pin);
    return p ? p->setState(to, from) : STATUS_UNSUCCESSFUL;
}

// ---- formats --------------------------------------------------------------------------------------
ULONG imageSizeOf(const KS_BITMAPINFOHEADER& b) {
    return ((b.biBitCount * (ULONG)b.biWidth + 31) / 32) * 4 * (ULONG)Abs(b.biHeight);
}

VIDEO_PIN_FORMAT toPinFormat(const KS_VIDEOINFOHEADER& v) {
    VIDEO_PIN_FORMAT f = {};
    FillCommon(&f, v.rcTarget, v.bmiHeader, v.AvgTimePerFrame);
    f.Interlaced = v.AvgTimePerFrame == 333667 || v.AvgTimePerFrame == 400000;
    return f;
}

VIDEO_PIN_FORMAT toPinFormat2(const KS_VIDEOINFOHEADER2& v) {
    VIDEO_PIN_FORMAT f = {};
    FillCommon(&f, v.rcTarget, v.bmiHeader, v.AvgTimePerFrame);
    f.Interlaced = v.dwInterlaceFlags & KS_INTERLACE_IsInterlaced;
    f.SingleField = (v.dwInterlaceFlags & 3) == 3;
    if (v.AvgTimePerFrame == 416666)
        f.FramesPerSecond = 0;
    return f;
}

BOOLEAN checkDimensions(const KS_VIDEOINFOHEADER& req, const KS_VIDEOINFOHEADER& range,
                        const KS_VIDEO_STREAM_CONFIG_CAPS& caps) {
    const KS_BITMAPINFOHEADER &r = req.bmiHeader, &o = range.bmiHeader;
    DbgPrint(" Req[ %d x %d  %I64d ms Comp(%x) Bits(%d) ] Our[ %d x %d  %I64d ms Comp(%x) Bits(%d) ]", r.biWidth,
             r.biHeight, req.AvgTimePerFrame, r.biCompression, r.biBitCount, o.biWidth, o.biHeight,
             range.AvgTimePerFrame, o.biCompression, o.biBitCount);
    BOOLEAN ok = r.biWidth == o.biWidth && Abs(r.biHeight) == Abs(o.biHeight) && r.biCompression == o.biCompression &&
                 r.biBitCount == o.biBitCount;
    if (ok && r.biWidth > 720)
        ok = req.AvgTimePerFrame >= caps.MinFrameInterval - 400 && req.AvgTimePerFrame <= caps.MaxFrameInterval + 400;
    DbgPrint(" lRet(%d)", ok);
    return ok;
}

BOOLEAN checkDimensions2(const KS_VIDEOINFOHEADER2& req, const KS_VIDEOINFOHEADER2& range) {
    const KS_BITMAPINFOHEADER &r = req.bmiHeader, &o = range.bmiHeader;
    DbgPrint(" Req[ %d x %d  %I64d ms ] Our[ %d x %d  %I64d ms ]", r.biWidth, r.biHeight, req.AvgTimePerFrame,
             o.biWidth, o.biHeight, range.AvgTimePerFrame);
    BOOLEAN ok = r.biWidth == o.biWidth && Abs(r.biHeight) == Abs(o.biHeight) && r.biCompression == o.biCompression &&
                 r.biBitCount == o.biBitCount;
    if (ok && r.biWidth > 720)
        ok = req.AvgTimePerFrame >= range.AvgTimePerFrame - 20 && req.AvgTimePerFrame <= range.AvgTimePerFrame + 20;
    DbgPrint(" lRet(%d)", ok);
    return ok;
}

// ---- CVideoOutPin ---------------------------------------------------------------------------------
CVideoOutPin::CVideoOutPin(PKSPIN pin, CDevice* device, ULONG webcamMode) : CCapturePin(pin, device, webcamMode) {}

NTSTATUS CVideoOutPin::init() {
    const KSDATAFORMAT* f = m_pPin->ConnectionFormat;
    if (!f)
        return STATUS_INVALID_PARAMETER;
    LONGLONG avg = 0;
    ULONG image = 0;
    if (IsEqualGUID(f->Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO) &&
        f->FormatSize >= sizeof(KS_DATAFORMAT_VIDEOINFOHEADER)) {
        m_Vih = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER*>(f)->VideoInfoHeader;
        m_Format = toPinFormat(m_Vih);
        avg = m_Vih.AvgTimePerFrame;
        image = m_Vih.bmiHeader.biSizeImage;
    } else if (IsEqualGUID(f->Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO2) &&
               f->FormatSize >= sizeof(KS_DATAFORMAT_VIDEOINFOHEADER2)) {
        m_Info2 = TRUE;
        m_Vih2 = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER2*>(f)->VideoInfoHeader2;
        m_Format = toPinFormat2(m_Vih2);
        avg = m_Vih2.AvgTimePerFrame;
        image = m_Vih2.bmiHeader.biSizeImage;
    } else {
        return STATUS_NO_MATCH;
    }
    // The framing asks for 200 ms of buffers: a frame time below every range's would ask for
    // thousands of them, and 0 for a division by it.
    if (avg < kShortestFrameInterval) {
        DbgPrint(" AvgTimePerFrame(%I64d) below %I64d: STATUS_INVALID_PARAMETER", avg, kShortestFrameInterval);
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = setFraming((ULONG)(2000000 / avg), image, (ULONG)avg);
    if (NT_SUCCESS(status))
        m_pPin->StreamHeaderSize = kVideoFrameHeaderBytes;
    return status;
}

void CVideoOutPin::start() {
    m_pDevice->Sys_setVideoResolution(&m_Format);
    dispatchProcess(m_pPin);
}

ULONG CVideoOutPin::isSingleFieldStream() {
    const ULONG mode = m_pDevice->VideoDecoder() ? m_pDevice->VideoDecoder()->_video_mode : 0;
    DbgPrint("IVideoDecoder::getVideoMode() _video_mode(%d)", mode);
    return 0x100 | (linesPerFrame() <= ((mode & 0x33) ? 288u : 240u) ? 1u : 0u);
}

void CVideoOutPin::fillExtendedHeader(PKSSTREAM_HEADER h, ULONG field) {
    if (h->Size < kVideoFrameHeaderBytes) {
        DbgPrint(" p_strm_hdr->Size(%d)is too small !", h->Size);
        return;
    }
    auto* info = reinterpret_cast<PKS_FRAME_INFO>(h + 1);
    info->ExtendedHeaderSize = sizeof(KS_FRAME_INFO);
    info->dwFrameFlags = field == 0   ? KS_VIDEO_FLAG_FIELD1 | KS_VIDEO_FLAG_FIELD1FIRST
                         : field == 1 ? KS_VIDEO_FLAG_FIELD2 | KS_VIDEO_FLAG_FIELD1FIRST
                                      : 0;
    info->PictureNumber = ++m_PictureNumber;
    info->DropCount = m_DropCount;
}

NTSTATUS CVideoOutPin::dispatchPinCreate(PKSPIN pin, PIRP) {
    PKSFILTER filter = KsPinGetParentFilter(pin);
    auto* capture = filter ? static_cast<CCaptureFilter*>(filter->Context) : nullptr;
    const ULONG mode = capture ? capture->webcam_mode : 0;
    DbgPrint("[CLASS]CVideoOutPin::CVideoOutPin() Mode(%d)", mode);
    return CreatePinObject(pin, [&](CDevice* device) { return new CVideoOutPin(pin, device, mode); });
}

NTSTATUS CVideoOutPin::intersectRange(PVOID, PIRP, PKSP_PIN, PKSDATARANGE caller, PKSDATARANGE ours, ULONG bufferSize,
                                      PVOID data, PULONG dataSize) {
    if (!caller || !ours || !dataSize)
        return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(caller->Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO) &&
        IsEqualGUID(ours->Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO)) {
        DbgPrint(" [ KSDATAFORMAT_SPECIFIER_VIDEOINFO ] %d/%d", caller->FormatSize, (ULONG)sizeof(KS_DATARANGE_VIDEO));
        if (caller->FormatSize < sizeof(KS_DATARANGE_VIDEO))
            return STATUS_INVALID_PARAMETER;
        auto* c = reinterpret_cast<const KS_DATARANGE_VIDEO*>(caller);
        auto* o = reinterpret_cast<const KS_DATARANGE_VIDEO*>(ours);
        if (!SameFlags(*c, *o)) {
            DbgPrint(" STATUS_NO_MATCH[0] ");
            return STATUS_NO_MATCH;
        }
        if (!checkDimensions(c->VideoInfoHeader, o->VideoInfoHeader, o->ConfigCaps)) {
            DbgPrint(" STATUS_NO_MATCH[1]");
            return STATUS_NO_MATCH;
        }
        if (caller->FormatSize != c->VideoInfoHeader.bmiHeader.biSize + 256)
            return STATUS_INVALID_PARAMETER;
        const ULONG size = c->VideoInfoHeader.bmiHeader.biSize + 112;
        DbgPrint(" data_format_sz(%d)", size);
        if (size != sizeof(KS_DATAFORMAT_VIDEOINFOHEADER))
            return STATUS_INVALID_PARAMETER;
        NTSTATUS status = SizeAnswer(size, bufferSize, data, dataSize);
        if (status != STATUS_SUCCESS)
            return status;
        auto* out = static_cast<KS_DATAFORMAT_VIDEOINFOHEADER*>(data);
        out->DataFormat = o->DataRange;
        out->DataFormat.FormatSize = size;
        out->VideoInfoHeader = c->VideoInfoHeader;
        out->VideoInfoHeader.bmiHeader.biSizeImage = imageSizeOf(out->VideoInfoHeader.bmiHeader);
        out->DataFormat.SampleSize = out->VideoInfoHeader.bmiHeader.biSizeImage;
        DbgPrint(" STATUS_SUCCESS");
        return STATUS_SUCCESS;
    }
    if (IsEqualGUID(caller->Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO2) &&
        IsEqualGUID(ours->Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO2)) {
        DbgPrint(" [ KSDATAFORMAT_SPECIFIER_VIDEOINFO2 ] %d/%d", caller->FormatSize,
                 (ULONG)sizeof(KS_DATARANGE_VIDEO2));
        if (caller->FormatSize < sizeof(KS_DATARANGE_VIDEO2))
            return STATUS_INVALID_PARAMETER;
        auto* c = reinterpret_cast<const KS_DATARANGE_VIDEO2*>(caller);
        auto* o = reinterpret_cast<const KS_DATARANGE_VIDEO2*>(ours);
        if (!SameFlags(*reinterpret_cast<const KS_DATARANGE_VIDEO*>(caller),
                       *reinterpret_cast<const KS_DATARANGE_VIDEO*>(ours)) ||
            memcmp(&c->ConfigCaps, &o->ConfigCaps, sizeof c->ConfigCaps) != 0) {
            DbgPrint(" STATUS_NO_MATCH[0] ");
            return STATUS_NO_MATCH;
        }
        if (!checkDimensions2(c->VideoInfoHeader, o->VideoInfoHeader)) {
            DbgPrint(" STATUS_NO_MATCH[1]");
            return STATUS_NO_MATCH;
        }
        if (caller->FormatSize != sizeof(KS_DATARANGE_VIDEO2))
            return STATUS_INVALID_PARAMETER;
        const ULONG size = sizeof(KS_DATAFORMAT_VIDEOINFOHEADER2);
        NTSTATUS status = SizeAnswer(size, bufferSize, data, dataSize);
        if (status != STATUS_SUCCESS)
            return status;
        auto* out = static_cast<KS_DATAFORMAT_VIDEOINFOHEADER2*>(data);
        out->DataFormat = o->DataRange;
        out->DataFormat.FormatSize = size;
        out->VideoInfoHeader2 = c->VideoInfoHeader;
        out->VideoInfoHeader2.bmiHeader.biSizeImage = imageSizeOf(out->VideoInfoHeader2.bmiHeader);
        out->DataFormat.SampleSize = out->VideoInfoHeader2.bmiHeader.biSizeImage;
        DbgPrint(" STATUS_SUCCESS");
        return STATUS_SUCCESS;
    }
    DbgPrint(" Format specifier is not KSDATAFORMAT_SPECIFIER_VIDEOINFO");
    return STATUS_NO_MATCH;
}

namespace {
// The format's picture against one range: STATUS_NO_MATCH when it is another range's or no
// range's, STATUS_INVALID_PARAMETER when the format is too short for its kind.
NTSTATUS CheckAgainst(const KSDATAFORMAT* f, const KSDATARANGE* range, const KS_BITMAPINFOHEADER** bmi, LONGLONG* avg) {
    if (IsEqualGUID(f->Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO) &&
        IsEqualGUID(range->Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO) &&
        range->FormatSize >= sizeof(KS_DATARANGE_VIDEO)) {
        if (f->FormatSize < sizeof(KS_DATAFORMAT_VIDEOINFOHEADER))
            return STATUS_INVALID_PARAMETER;
        auto& v = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER*>(f)->VideoInfoHeader;
        auto* r = reinterpret_cast<const KS_DATARANGE_VIDEO*>(range);
        if (!checkDimensions(v, r->VideoInfoHeader, r->ConfigCaps))
            return STATUS_NO_MATCH;
        *bmi = &v.bmiHeader;
        *avg = v.AvgTimePerFrame;
        return STATUS_SUCCESS;
    }
    if (IsEqualGUID(f->Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO2) &&
        IsEqualGUID(range->Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO2) &&
        range->FormatSize >= sizeof(KS_DATARANGE_VIDEO2)) {
        if (f->FormatSize < sizeof(KS_DATAFORMAT_VIDEOINFOHEADER2))
            return STATUS_INVALID_PARAMETER;
        auto& v = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER2*>(f)->VideoInfoHeader2;
        if (!checkDimensions2(v, reinterpret_cast<const KS_DATARANGE_VIDEO2*>(range)->VideoInfoHeader))
            return STATUS_NO_MATCH;
        *bmi = &v.bmiHeader;
        *avg = v.AvgTimePerFrame;
        return STATUS_SUCCESS;
    }
    return STATUS_NO_MATCH;
}
}  // namespace

NTSTATUS CVideoOutPin::dispatchSetFormat(PKSPIN pin, PKSDATAFORMAT old, PKSMULTIPLE_ITEM, const KSDATARANGE* range,
                                         const KSATTRIBUTE_LIST*) {
    const KSDATAFORMAT* f = pin ? pin->ConnectionFormat : nullptr;
    if (!f || !range)
        return STATUS_INVALID_PARAMETER;
    const KS_BITMAPINFOHEADER* bmi = nullptr;
    LONGLONG avg = 0;
    NTSTATUS checked = CheckAgainst(f, range, &bmi, &avg);
    // A format another of the pin's ranges holds is that range's: the search goes on over them, as
    // STATUS_NO_MATCH asks of the caller.
    const KSPIN_DESCRIPTOR& d = pin->Descriptor->PinDescriptor;
    for (ULONG i = 0; checked == STATUS_NO_MATCH && i < d.DataRangesCount; ++i)
        if (d.DataRanges[i] && d.DataRanges[i] != range)
            checked = CheckAgainst(f, d.DataRanges[i], &bmi, &avg);
    if (!NT_SUCCESS(checked)) {
        DbgPrint(checked == STATUS_NO_MATCH ? " STATUS_NO_MATCH" : " STATUS_INVALID_PARAMETER");
        return checked;
    }
    if (bmi->biSizeImage != imageSizeOf(*bmi)) {
        DbgPrint(" STATUS_INVALID_PARAMETER");
        return STATUS_INVALID_PARAMETER;
    }
    if (avg < kShortestFrameInterval) {
        DbgPrint(" AvgTimePerFrame(%I64d) below %I64d: STATUS_INVALID_PARAMETER", avg, kShortestFrameInterval);
        return STATUS_INVALID_PARAMETER;
    }
    auto* p = static_cast<CVideoOutPin*>(of(pin));
    if (!old || !p)
        return STATUS_SUCCESS;
    if (KsPinGetFirstCloneStreamPointer(pin)) {
        DbgPrint("SetDataFormat after buffers received");
        return STATUS_INVALID_DEVICE_STATE;
    }
    const ULONG width = (ULONG)bmi->biWidth;
    if ((ULONG)avg != p->m_Format.Duration || (ULONG)Abs(bmi->biHeight) != p->linesPerFrame() ||
        width != (ULONG)(p->m_Info2 ? p->m_Vih2.bmiHeader.biWidth : p->m_Vih.bmiHeader.biWidth) ||
        bmi->biBitCount != p->m_Format.BitsPerPixel || bmi->biCompression != p->m_Format.Compression) {
        DbgPrint("setDataFormat invalid format change");
        return STATUS_NO_MATCH;
    }
    if (p->m_Info2) {
        p->m_Vih2 = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER2*>(f)->VideoInfoHeader2;
        p->m_Format = toPinFormat2(p->m_Vih2);
    } else {
        p->m_Vih = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER*>(f)->VideoInfoHeader;
        p->m_Format = toPinFormat(p->m_Vih);
    }
    NTSTATUS status = p->setFraming(2000000 / (ULONG)avg, bmi->biSizeImage, (ULONG)avg);
    if (NT_SUCCESS(status))
        p->m_pDevice->Sys_notifyPinFormatChange(&p->m_Format);
    return status;
}

// ---- CVbiOutPin -----------------------------------------------------------------------------------
CVbiOutPin::CVbiOutPin(PKSPIN pin, CDevice* device) : CCapturePin(pin, device, 0) {}

NTSTATUS CVbiOutPin::init() {
    const KSDATAFORMAT* f = m_pPin->ConnectionFormat;
    if (!f || !IsEqualGUID(f->Specifier, KSDATAFORMAT_SPECIFIER_VBI) || f->FormatSize < sizeof(KS_DATAFORMAT_VBI))
        return STATUS_NO_MATCH;
    m_Vbi = reinterpret_cast<const KS_DATAFORMAT_VBI*>(f)->VBIInfoHeader;
    NTSTATUS status = setFraming(8, m_Vbi.BufferSize, (m_Vbi.VideoStandard & 0xA07) ? 166833 : 200000);
    if (NT_SUCCESS(status))
        m_pPin->StreamHeaderSize = kVbiFrameHeaderBytes;
    return status;
}

void CVbiOutPin::fillExtendedHeader(PKSSTREAM_HEADER h, ULONG field) {
    if (h->Size < kVbiFrameHeaderBytes)
        return;
    auto* info = reinterpret_cast<PKS_VBI_FRAME_INFO>(h + 1);
    info->ExtendedHeaderSize = sizeof(KS_VBI_FRAME_INFO);
    info->dwFrameFlags = field == 0 ? KS_VBI_FLAG_FIELD1 : KS_VBI_FLAG_FIELD2;
    info->PictureNumber = ++m_PictureNumber;
    info->DropCount = m_DropCount;
    info->dwSamplingFrequency = m_Vbi.SamplingFrequency;
    if (m_HeaderPending) {
        info->dwFrameFlags |= KS_VBI_FLAG_VBIINFOHEADER_CHANGE | KS_VBI_FLAG_TVTUNER_CHANGE;
        info->VBIInfoHeader = m_Vbi;
        m_HeaderPending = FALSE;
    }
}

NTSTATUS CVbiOutPin::dispatchPinCreate(PKSPIN pin, PIRP) {
    return CreatePinObject(pin, [&](CDevice* device) { return new CVbiOutPin(pin, device); });
}

NTSTATUS CVbiOutPin::intersectRange(PVOID, PIRP, PKSP_PIN, PKSDATARANGE caller, PKSDATARANGE ours, ULONG bufferSize,
                                    PVOID data, PULONG dataSize) {
    if (!caller || !ours || !dataSize)
        return STATUS_INVALID_PARAMETER;
    if (!IsEqualGUID(caller->Specifier, KSDATAFORMAT_SPECIFIER_VBI) ||
        !IsEqualGUID(ours->Specifier, KSDATAFORMAT_SPECIFIER_VBI))
        return STATUS_NO_MATCH;
    if (caller->FormatSize < sizeof(KS_DATARANGE_VIDEO_VBI))
        return STATUS_INVALID_PARAMETER;
    auto* c = reinterpret_cast<const KS_DATARANGE_VIDEO_VBI*>(caller);
    auto* o = reinterpret_cast<const KS_DATARANGE_VIDEO_VBI*>(ours);
    if (c->bFixedSizeSamples != o->bFixedSizeSamples || c->bTemporalCompression != o->bTemporalCompression ||
        c->StreamDescriptionFlags != o->StreamDescriptionFlags ||
        c->MemoryAllocationFlags != o->MemoryAllocationFlags ||
        memcmp(&c->ConfigCaps, &o->ConfigCaps, sizeof c->ConfigCaps) != 0 ||
        memcmp(&c->VBIInfoHeader, &o->VBIInfoHeader, sizeof c->VBIInfoHeader) != 0)
        return STATUS_NO_MATCH;
    NTSTATUS status = SizeAnswer(sizeof(KS_DATAFORMAT_VBI), bufferSize, data, dataSize);
    if (status != STATUS_SUCCESS)
        return status;
    auto* out = static_cast<KS_DATAFORMAT_VBI*>(data);
    out->DataFormat = o->DataRange;
    out->DataFormat.FormatSize = sizeof(KS_DATAFORMAT_VBI);
    out->VBIInfoHeader = o->VBIInfoHeader;
    return STATUS_SUCCESS;
}

NTSTATUS CVbiOutPin::dispatchSetFormat(PKSPIN pin, PKSDATAFORMAT, PKSMULTIPLE_ITEM, const KSDATARANGE* range,
                                       const KSATTRIBUTE_LIST*) {
    const KSDATAFORMAT* f = pin ? pin->ConnectionFormat : nullptr;
    if (!f || !range || !IsEqualGUID(f->Specifier, KSDATAFORMAT_SPECIFIER_VBI) ||
        range->FormatSize < sizeof(KS_DATARANGE_VIDEO_VBI))
        return STATUS_NO_MATCH;
    if (f->FormatSize < sizeof(KS_DATAFORMAT_VBI))
        return STATUS_INVALID_PARAMETER;
    const KS_VBIINFOHEADER& v = reinterpret_cast<const KS_DATAFORMAT_VBI*>(f)->VBIInfoHeader;
    const KS_VBIINFOHEADER& r = reinterpret_cast<const KS_DATARANGE_VIDEO_VBI*>(range)->VBIInfoHeader;
    if (v.StartLine != r.StartLine || v.EndLine != r.EndLine || v.SamplesPerLine != r.SamplesPerLine ||
        v.BufferSize != r.BufferSize || v.BufferSize != f->SampleSize)
        return STATUS_NO_MATCH;
    return STATUS_SUCCESS;
}

// ---- tables -------------------------------------------------------------------------------------
namespace {
NTSTATUS propGetDroppedFrames(PIRP irp, PKSIDENTIFIER, PVOID data) {
    CCapturePin* p = CCapturePin::of(KsGetPinFromIrp(irp));
    if (!p || !data)
        return STATUS_UNSUCCESSFUL;
    auto* d = static_cast<KSPROPERTY_DROPPEDFRAMES_CURRENT_S*>(data);
    p->getDroppedFrames(d);
    irp->IoStatus.Information = sizeof *d;
    return STATUS_SUCCESS;
}
const KSPROPERTY_ITEM kDroppedFramesItems[] = {
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_DROPPEDFRAMES_CURRENT, propGetDroppedFrames,
                           sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S), sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S),
                           nullptr, nullptr, 0, nullptr, nullptr, 0),
};
const KSPROPERTY_SET kVideoPinPropertySets[] = {
    DEFINE_KSPROPERTY_SET(&PROPSETID_VIDCAP_DROPPEDFRAMES, SIZEOF_ARRAY(kDroppedFramesItems), kDroppedFramesItems, 0,
                          nullptr),
};
}  // namespace

DEFINE_KSAUTOMATION_TABLE(kVideoPinAutomation){DEFINE_KSAUTOMATION_PROPERTIES(kVideoPinPropertySets),
                                               DEFINE_KSAUTOMATION_METHODS_NULL, DEFINE_KSAUTOMATION_EVENTS_NULL};

const KSPIN_DISPATCH kVideoOutPinDispatch =
    StreamPinDispatch(CVideoOutPin::dispatchPinCreate, CVideoOutPin::dispatchSetFormat);
const KSPIN_DISPATCH kVbiOutPinDispatch =
    StreamPinDispatch(CVbiOutPin::dispatchPinCreate, CVbiOutPin::dispatchSetFormat);

// System memory; each pin sets its own frame count and sizes.
const KSALLOCATOR_FRAMING_EX kVideoPinFraming = {1,
                                                 0,
                                                 {1, 1, 0},
                                                 0,
                                                 {{KSMEMORY_TYPE_DONT_CARE,
                                                   GUID_NULL,
                                                   KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY,
                                                   0,
                                                   0,
                                                   2,
                                                   {0},
                                                   0,
                                                   {8192, 8192, 1},
                                                   {{8192, 8192, 1}, 0, 0}}}};
