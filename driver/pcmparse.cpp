// The PCM copier: 16-bit stereo blocks into the audio pin's frame buffers, scaled by the sound
// pin's volume and converted to the pin's rate by repeating or dropping 4-byte frames. A block
// that converts to more than the frame buffer has room for continues in the next one, so a
// 32 kHz input (1920-byte blocks that become 2880 bytes) loses nothing.
#include "parsebuffer.h"

namespace {
constexpr ULONG kFrameBytes = 4;  // 16-bit stereo

SHORT Scaled(SHORT sample, ULONG level, ULONG reference) {
    LONGLONG v = (LONGLONG)sample * level / reference;
    if (v > 32767)
        v = 32767;
    if (v < -32768)
        v = -32768;
    return (SHORT)v;
}
}  // namespace

CAudioParseBuffer::CAudioParseBuffer() { KeInitializeMutex(&m_Mutex, 0); }

void CAudioParseBuffer::setPin(IStreamPin* pin) {
    KeWaitForSingleObject(&m_Mutex, Executive, KernelMode, FALSE, nullptr);
    m_pPin = pin;
    m_pStreamPointer = nullptr;
    m_WriteOffset = 0;
    m_Remainder = 0;
    m_Measuring = FALSE;
    m_ByteCount = 0;
    m_MeasuredRate = 0;
    KeReleaseMutex(&m_Mutex, FALSE);
}

void CAudioParseBuffer::releasePin(IStreamPin*) { setPin(nullptr); }

void CAudioParseBuffer::setPinFormat(const ADEC_PARAM& in, const ADEC_PARAM& out) {
    m_In = in;
    m_Out = out;
}

ULONG CAudioParseBuffer::readAndRestart() {
    const ULONG rate = m_MeasuredRate;
    m_Measuring = FALSE;
    m_ByteCount = 0;
    return rate;
}

void CAudioParseBuffer::measure(ULONG length) {
    LONGLONG now = 0;
    if (!m_pPin || !m_pPin->correlatedTime(&now))
        return;
    if (!m_Measuring) {
        m_Measuring = TRUE;
        m_StartTime = now;
        m_ByteCount = 0;
        return;
    }
    m_ByteCount += length;
    // Two blocks can carry the same clock time; the rate waits for time to pass.
    if (now <= m_StartTime)
        return;
    const ULONGLONG rate = m_ByteCount * 10000000ull / (ULONGLONG)(now - m_StartTime) / kFrameBytes;
    m_MeasuredRate = (ULONG)(rate & 0x3FFFFFFF);
}

BOOLEAN CAudioParseBuffer::takeClone() {
    m_pStreamPointer = m_pPin ? m_pPin->firstClone() : nullptr;
    m_WriteOffset = 0;
    return m_pStreamPointer != nullptr;
}

void CAudioParseBuffer::parseBlock(const void* block, LONG length, ULONG) {
    measure(length > 0 ? (ULONG)length : 0);
    if (!m_pStreamPointer) {
        if (!takeClone()) {
            DbgPrint(" No available Audio buffer !");
            if (m_pPin && length > 0)
                m_pPin->frameDropped();
            return;
        }
        m_Remainder = 0;
    }
    if (length <= 0 || !block)
        return;

    const ULONG inUnit = m_In.SampleRate / 100, outUnit = m_Out.SampleRate / 100;
    const volatile ULONG* volume = m_pPin->volumeLevel();
    const ULONG reference = m_pPin->referenceLevel();
    const BOOLEAN gain = volume && reference;
    const UCHAR* src = static_cast<const UCHAR*>(block);
    const ULONG frames = (ULONG)length / kFrameBytes;

    for (ULONG f = 0; f < frames; ++f) {
        ULONG k = 1;
        // Rates below 100 Hz are no rates; such frames go across one for one.
        if (inUnit && outUnit) {
            m_Remainder += outUnit;
            k = m_Remainder / inUnit;
            m_Remainder %= inUnit;
        }
        if (!k)
            continue;
        SHORT sample[2];
        RtlCopyMemory(sample, src + f * kFrameBytes, kFrameBytes);
        if (gain) {
            const ULONG level = *volume;
            sample[0] = Scaled(sample[0], level, reference);
            sample[1] = Scaled(sample[1], level, reference);
        }
        for (ULONG r = 0; r < k; ++r) {
            if (!m_pStreamPointer && !takeClone()) {
                DbgPrint(" No available Audio buffer !");
                m_pPin->frameDropped();
                return;
            }
            PKSSTREAM_HEADER h = m_pStreamPointer->StreamHeader;
            if (!h || !h->Data || h->FrameExtent < kFrameBytes) {
                m_pStreamPointer = nullptr;
                return;
            }
            RtlCopyMemory(static_cast<PUCHAR>(h->Data) + m_WriteOffset, sample, kFrameBytes);
            m_WriteOffset += kFrameBytes;
            if (m_WriteOffset + kFrameBytes > h->FrameExtent) {
                h->DataUsed = m_WriteOffset;
                m_pPin->completeFrame(kFieldFirst, 0);
                m_pStreamPointer = nullptr;
                m_WriteOffset = 0;
            }
        }
    }
}
