// The transport copier: bytes of the digital path packed into the transport pin's buffers, each
// completed once full.
#include "parsebuffer.h"

CTransportStream::CTransportStream() {
    KeInitializeMutex(&m_Mutex, 0);
    DbgPrint("[CLASS]CTransportStream::CTransportStream() TS_PACKET_SIZE(%d) MAX_USB_PACKETS(%d)", kPacketBytes,
             kMaxUsbPackets);
}

void CTransportStream::setPin(IStreamPin* pin) {
    KeWaitForSingleObject(&m_Mutex, Executive, KernelMode, FALSE, nullptr);
    m_pPin = pin;
    m_pStreamPointer = nullptr;
    m_Written = 0;
    KeReleaseMutex(&m_Mutex, FALSE);
}

void CTransportStream::releasePin(IStreamPin*) { setPin(nullptr); }

void CTransportStream::notice(IStreamPin*) {
    m_Flush = !m_Flush;
    if (m_Flush)
        parse(nullptr, 0, 0);
}

void CTransportStream::parse(const void* data, ULONG length, ULONG) {
    KeWaitForSingleObject(&m_Mutex, Executive, KernelMode, FALSE, nullptr);
    if (m_Flush) {
        m_pStreamPointer = nullptr;
        m_Written = 0;
        if (m_pPin)
            m_pPin->releaseClones();
        KeReleaseMutex(&m_Mutex, FALSE);
        return;
    }
    const UCHAR* src = static_cast<const UCHAR*>(data);
    while (src && length && m_pPin) {
        if (!m_pStreamPointer) {
            m_pStreamPointer = m_pPin->firstClone();
            m_Written = 0;
            if (!m_pStreamPointer)
                break;
        }
        PKSSTREAM_HEADER h = m_pStreamPointer->StreamHeader;
        if (!h || !h->Data || m_Written >= h->FrameExtent) {
            m_pStreamPointer = nullptr;
            break;
        }
        ULONG n = h->FrameExtent - m_Written;
        if (n > length)
            n = length;
        RtlCopyMemory(static_cast<PUCHAR>(h->Data) + m_Written, src, n);
        m_Written += n;
        src += n;
        length -= n;
        if (m_Written == h->FrameExtent) {
            h->DataUsed = m_Written;
            m_pPin->completeFrame(kFieldTransport, 0);
            m_pStreamPointer = nullptr;
            m_Written = 0;
        }
    }
    KeReleaseMutex(&m_Mutex, FALSE);
}
