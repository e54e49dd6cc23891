// The video copier: one DMA buffer per frame (progressive) or per field (interlaced) into the
// bound pin's frame buffer, woven or one field per sample, halved when the source repeats each
// pixel, or painted black. Reads stay inside the DMA buffer and writes inside FrameExtent,
// whatever geometry the input chips report.
#include <emmintrin.h>

#include <StreamedCopy.h>

#include "bridgeregs.h"
#include "businterface.h"
#include "parsebuffer.h"

namespace {
constexpr USHORT kBlackWord = 0x8014;     // Y 0x14, chroma 0x80
constexpr ULONG kMaxSourceStep = 0x1FF8;  // the bridge's line pitch: 13 bits in 8-byte units
constexpr ULONG kVideoCopierLine = 1440;
constexpr ULONG kVideoCopierLines = 480;
constexpr ULONG kAncillaryLines = 12;

// Black pixel pairs over the whole pairs of `bytes`, streamed as the copies are (the caller fences):
// the bytes up to a 16-byte boundary one at a time, whole registers of the pattern in the phase
// that boundary leaves, then the tail.
void FillBlack(PUCHAR dst, ULONG bytes) {
    bytes &= ~1u;
    auto put = [dst](ULONG i) { dst[i] = (UCHAR)(i & 1 ? kBlackWord >> 8 : kBlackWord & 0xFF); };
    ULONG i = (ULONG)(-(ULONG_PTR)dst & 15);
    if (i > bytes)
        i = bytes;
    for (ULONG k = 0; k < i; ++k)
        put(k);
    const USHORT phased = (i & 1) ? (USHORT)(kBlackWord << 8 | kBlackWord >> 8) : kBlackWord;
    const __m128i black = _mm_set1_epi16((short)phased);
    for (; i + 16 <= bytes; i += 16)
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), black);
    for (; i < bytes; ++i)
        put(i);
}

// Words 0 and 3, 4 and 7 of eight source words, as the low half of a register.
inline __m128i HalvedWords(const UCHAR* src) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i w = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(3, 3, 3, 0)), _MM_SHUFFLE(3, 3, 3, 0));
    return _mm_shuffle_epi32(w, _MM_SHUFFLE(3, 1, 2, 0));
}

// Words 0 and 3 of every four source words: one output pixel pair from two repeated pairs.
void CopyHalved(PUCHAR dst, const UCHAR* src, ULONG bytes) {
    const ULONG groups = bytes / 4;
    ULONG g = 0;
    for (; g + 4 <= groups; g += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + g * 4),
                         _mm_unpacklo_epi64(HalvedWords(src + g * 8), HalvedWords(src + g * 8 + 16)));
    for (; g < groups; ++g) {
        const UCHAR* s = src + g * 8;
        PUCHAR d = dst + g * 4;
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[6];
        d[3] = s[7];
    }
}

// A frame's bytes, whole or a line at a time (woven fields write every other line): the stores
// stream past the cache, as the copier never reads the frame back, so no destination line is first
// fetched into it; 16-byte stores, as kernel-mode code has no wider register state saved for it. The
// caller fences before it hands the frame on.
void CopyStreamed(PUCHAR dst, const UCHAR* src, ULONG bytes) {
    streamed::CopyWith(streamed::kStore16, dst, src, bytes);
}

LONG CountOf(const volatile LONG* count) { return InterlockedCompareExchange(const_cast<volatile LONG*>(count), 0, 0); }

// How far the bridge's count `now` is past `then` (0 when not past it).
ULONG CountsAhead(LONG now, LONG then) {
    const ULONG ahead = (ULONG)now - (ULONG)then;
    return ahead < 0x80000000u ? ahead : 0;
}
}  // namespace

IParseBuffer::IParseBuffer(ULONG lineBytes, ULONG lines)
    : m_SourceLineBytes(lineBytes),
      m_SourceStep(lineBytes),
      m_DestStride(lineBytes),
      m_LinesPerBuffer(lines),
      m_DestLineLimit(lines),
      m_SourceLimit(bridge::kVideoBufBytes) {
    m_CurLineSize = lineBytes;
    KeInitializeMutex(&m_Mutex, 0);
}

ULONG IParseBuffer::sourceStepOf(const VDEC_PARAM& in) {
    ULONG line = in.Word[kVdecHActive] * in.Word[kVdecBitsPerPixel] / 8;
    if (in.Word[kVdecFlags] & kVdecFlagPixelRepeat)
        line *= 2;
    return (line + 7) & ~7u;
}

BOOLEAN IParseBuffer::fitsDmaBuffer(const VDEC_PARAM& in, ULONG limit) {
    const ULONG step = sourceStepOf(in);
    const ULONGLONG bytes = (ULONGLONG)step * in.Word[kVdecVActive];
    if (step > kMaxSourceStep || bytes > limit) {
        DbgPrint(" Video window ( %d x %d ) pitch(%d) of %I64u bytes exceeds the DMA buffer (pitch <= %d, %d bytes)",
                 in.Word[kVdecHActive], in.Word[kVdecVActive], step, bytes, kMaxSourceStep, limit);
        return FALSE;
    }
    return TRUE;
}

void IParseBuffer::setVideoFormat(const VDEC_PARAM& in, const VDEC_PARAM& out) {
    m_In = in;
    m_Out = out;
    m_HasVideoFormat = TRUE;
    m_CurField = 0;
    m_GeometryPending = 0;
    m_SourceLineBytes = in.Word[kVdecHActive] * in.Word[kVdecBitsPerPixel] / 8;
    m_SourceStep = sourceStepOf(in);
    m_LinesPerBuffer = in.Word[kVdecVActive];
    // A buffer never holds more whole lines than the DMA buffer does.
    if (m_SourceStep && (ULONGLONG)m_SourceStep * m_LinesPerBuffer > m_SourceLimit)
        m_LinesPerBuffer = m_SourceLimit / m_SourceStep;
    m_DestStride = (out.Word[kVdecHActive] * out.Word[kVdecBitsPerPixel] / 8 + 3) & ~3u;
    m_DestLineLimit = out.Word[kVdecVActive];
}

void IParseBuffer::setPinFormat() {
    if (!m_pPin)
        return;
    m_DestStride = m_pPin->stride();
    m_SourceLineBytes = m_pPin->lineSize();
    m_SourceStep = m_SourceLineBytes;
    m_LinesPerBuffer = m_pPin->linesPerFrame() / 2;
}

PUCHAR IParseBuffer::frameBuffer(ULONG* extent) const {
    PKSSTREAM_HEADER h = m_pStreamPointer ? m_pStreamPointer->StreamHeader : nullptr;
    if (!h || !h->Data) {
        *extent = 0;
        return nullptr;
    }
    *extent = h->FrameExtent;
    return static_cast<PUCHAR>(h->Data);
}

void IParseBuffer::takeClone() { m_pStreamPointer = m_pPin ? m_pPin->firstClone() : nullptr; }

void IParseBuffer::setPin(IStreamPin* pin) {
    KeWaitForSingleObject(&m_Mutex, Executive, KernelMode, FALSE, nullptr);
    m_pPin = pin;
    if (m_HasVideoFormat)
        setVideoFormat(m_In, m_Out);
    else
        setPinFormat();
    if (!m_pStreamPointer)
        takeClone();
    m_LineCounter = 0;
    m_FramePending = 0;
    m_ExpectedIndex = 0;
    m_HaveTaken = FALSE;
    m_CurLineSize = m_SourceLineBytes;
    m_DiscontinuityPending = 1;
    KeReleaseMutex(&m_Mutex, FALSE);
}

void IParseBuffer::releasePin() {
    KeWaitForSingleObject(&m_Mutex, Executive, KernelMode, FALSE, nullptr);
    m_pPin = nullptr;
    m_pStreamPointer = nullptr;
    KeReleaseMutex(&m_Mutex, FALSE);
}

void IParseBuffer::resetBuffer() {
    if (!m_pStreamPointer) {
        if (m_GeometryPending) {
            setPinFormat();
            m_GeometryPending = 0;
        }
        takeClone();
    }
    m_LineCounter = 0;
    m_CurLineSize = m_SourceLineBytes;
}

void IParseBuffer::doCopy(const void* data, ULONG length) {
    ULONG extent = 0;
    PUCHAR frame = frameBuffer(&extent);
    if (!frame || m_CurLineSize > m_SourceLineBytes)
        return;
    const ULONGLONG at = (ULONGLONG)m_DestStride * m_LineCounter + (m_SourceLineBytes - m_CurLineSize);
    if (at >= extent)
        return;
    if (length > extent - at)
        length = (ULONG)(extent - at);
    RtlCopyMemory(frame + at, data, length);
}

BOOLEAN IParseBuffer::isBufferDone() { return m_LineCounter == m_LinesPerBuffer; }

void IParseBuffer::copyFrame(const void* buffer, ULONG bufferIndex, ULONG black) {
    if (m_State == 0)
        return;
    m_LineCounter = 0;
    const BOOLEAN interlaced = m_In.Word[kVdecInterlaced] != 0;
    const BOOLEAN single = m_Out.Word[kVdecSourceInterlaced] != 0;
    // A woven frame is counted once, at its first field.
    const BOOLEAN woven = interlaced && !single;
    const LONG taken = m_pSourceCount ? CountOf(&m_pSourceCount->Taken) : 0;
    if (m_pSourceCount && (!woven || bufferIndex == 0)) {
        // Frames the card completed since the last one begun here that never reached the copier.
        const ULONG ahead = CountsAhead(taken, m_LastTaken);
        if (m_HaveTaken && m_pPin)
            for (ULONG lost = ahead / (woven ? 2 : 1); lost > 1; --lost)
                m_pPin->frameDropped();
        // A buffer handed over again (the pipe woke for a completion whose index a later one had
        // already replaced) is no new frame of the card.
        if (m_HaveTaken && !ahead && !black && !woven)
            return;
        if (!m_HaveTaken || ahead) {
            m_LastTaken = taken;
            m_HaveTaken = TRUE;
        }
    }
    // The frame being filled is the pin's first queued one: asked for at every buffer, so a frame
    // the pin no longer holds is never written.
    takeClone();
    if (!m_pStreamPointer) {
        if (m_pPin && (!woven || bufferIndex == 0))
            m_pPin->frameDropped();
        return;
    }
    if (bufferIndex != m_ExpectedIndex)
        m_DiscontinuityPending = 1;
    m_CurField = bufferIndex;
    m_ExpectedIndex = 1 - bufferIndex;

    const BOOLEAN halve = (m_In.Word[kVdecFlags] & kVdecFlagPixelRepeat) != 0;
    const ULONG odd = interlaced && m_CurField == 1 ? 1 : 0;
    ULONG n = m_DestStride < m_SourceLineBytes ? m_DestStride : m_SourceLineBytes;
    // A halved line reads twice its output from its source line.
    const ULONG readPerLine = halve ? 2 * n : n;
    if (readPerLine > m_SourceStep && m_SourceStep)
        n = halve ? m_SourceStep / 2 : m_SourceStep;
    ULONG extent = 0;
    PUCHAR frame = frameBuffer(&extent);
    const UCHAR* src = static_cast<const UCHAR*>(buffer);

    // Whole lines in place, source and frame with the same pitch: one copy of the buffer.
    const ULONGLONG whole = (ULONGLONG)m_LinesPerBuffer * n;
    if (!black && !halve && src && frame && (!interlaced || single) && n == m_DestStride && n == m_SourceStep &&
        m_LinesPerBuffer <= m_DestLineLimit && whole <= extent && whole <= m_SourceLimit) {
        CopyStreamed(frame, src, (ULONG)whole);
        m_LineCounter = m_LinesPerBuffer;
    }
    for (; m_LineCounter < m_LinesPerBuffer; ++m_LineCounter) {
        const ULONG line = !interlaced || single ? m_LineCounter : 2 * m_LineCounter + odd;
        if (line >= m_DestLineLimit || !frame)
            continue;
        const ULONGLONG at = (ULONGLONG)line * m_DestStride;
        if (at + n > extent)
            continue;
        const ULONGLONG from = (ULONGLONG)m_LineCounter * m_SourceStep;
        if (black) {
            FillBlack(frame + at, n);
        } else if (!src || from + (halve ? 2 * n : n) > m_SourceLimit) {
            continue;
        } else if (halve) {
            CopyHalved(frame + at, src + from, n);
        } else {
            CopyStreamed(frame + at, src + from, n);
        }
    }
    _mm_sfence();
    // The card moved on while the buffer was copied: it may have written this buffer again, so
    // the frame is not the card's, and the one that held it goes on to the next buffer.
    const BOOLEAN overrun = m_pSourceCount && !black && CountOf(&m_pSourceCount->Done) != taken;

    PKSSTREAM_HEADER h = m_pStreamPointer->StreamHeader;
    if (!interlaced) {
        if (overrun) {
            m_pPin->frameDropped();
            m_CurField = 0;
            return;
        }
        h->DataUsed = h->FrameExtent;
        m_pPin->completeFrame(m_CurField, 0);
        takeClone();
        m_CurField = 0;
    } else if (!single) {
        if (m_CurField == 0) {
            // A first field whose second never came is a frame lost.
            if (m_pSourceCount && m_FramePending)
                m_pPin->frameDropped();
            if (overrun) {
                m_pPin->frameDropped();
                m_FramePending = 0;
                m_CurField = 0;
                return;
            }
            m_FramePending = 1;
            m_PendingTaken = taken;
            m_CurField = 1;
            return;
        }
        // The second field must be the one the card completed right after the first.
        if (m_FramePending && m_pSourceCount && !black && (overrun || CountsAhead(taken, m_PendingTaken) != 1)) {
            m_pPin->frameDropped();
            m_FramePending = 0;
            m_CurField = 0;
            return;
        }
        if (m_FramePending) {
            h->DataUsed = h->FrameExtent;
            m_pPin->completeFrame(kFieldFrame, 0);
            takeClone();
        }
        m_FramePending = 0;
        m_CurField = 0;
    } else if (overrun) {
        // One field lost; the next keeps its place in the pair.
        if (m_CurField == 0 || m_FramePending)
            m_pPin->frameDropped();
        m_FramePending = m_CurField == 0 ? 1 : 0;
        m_CurField = 1 - m_CurField;
    } else if (m_CurField == 0) {
        h->DataUsed = h->FrameExtent;
        ULONG flags = 0;
        if (m_DiscontinuityPending) {
            DbgPrint(" KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY\r\n");
            flags = KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY;
            m_DiscontinuityPending = 0;
        }
        m_pPin->completeFrame(kFieldFirst, flags);
        takeClone();
        m_FramePending = 1;
        m_CurField = 1;
    } else {
        if (m_FramePending) {
            h->DataUsed = h->FrameExtent;
            m_pPin->completeFrame(kFieldSecond, 0);
            takeClone();
        } else if (m_pSourceCount && !black) {
            // A second field whose first was missed is not delivered alone.
            m_pPin->frameDropped();
        }
        m_FramePending = 0;
        m_CurField = 0;
    }
}

// ---- CVideoParseBuffer ----------------------------------------------------------------------------
CVideoParseBuffer::CVideoParseBuffer()
    : m_Video(kVideoCopierLine, kVideoCopierLines), m_Ancillary(kVideoCopierLine, kAncillaryLines) {
    KeInitializeMutex(&m_OtherMutex, 0);
}

CVideoParseBuffer::~CVideoParseBuffer() {}

void CVideoParseBuffer::bind(IStreamPin* pin, BOOLEAN on) {
    if (!pin)
        return;
    switch (pin->getPinType()) {
    case 0: on ? m_Video.setPin(pin) : m_Video.releasePin(); break;
    case 1: on ? m_Pcm.setPin(pin) : m_Pcm.releasePin(pin); break;
    case 2: on ? m_Ancillary.setPin(pin) : m_Ancillary.releasePin(); break;
    case 6:
        KeWaitForSingleObject(&m_OtherMutex, Executive, KernelMode, FALSE, nullptr);
        m_pOtherPin = on ? pin : nullptr;
        KeReleaseMutex(&m_OtherMutex, FALSE);
        break;
    default: break;
    }
}

void CVideoParseBuffer::notice(IStreamPin* pin) {
    if (!pin)
        return;
    if (pin->getPinType() == 0)
        m_VideoPinBound = TRUE;
    else if (pin->getPinType() == 2)
        m_VbiPinBound = TRUE;
}

void CVideoParseBuffer::parse(const void* buffer, ULONG bufferIndex, ULONG black) {
    m_Video.copyFrame(buffer, bufferIndex, black);
}

void CVideoParseBuffer::setParameters(const void* in, const void* out) {
    m_Video.setVideoFormat(*static_cast<const VDEC_PARAM*>(in), *static_cast<const VDEC_PARAM*>(out));
}
