// The output ports' DDC masters: SCDC writes and reads, the wait with its error report and
// recovery, the sink's HDMI 2.0 set-up and the status reads the port's interrupt asks for.
#include "it6663ctrl.h"

BOOLEAN CCtrl_IT6663::DdcWait(ULONG port) {
    for (int i = 0; i < 20; ++i) {
        if (TxRegRead(port, kTxDdcStatus) & 0x80)
            return TRUE;
        DelayMs(1);
    }
    UCHAR status = TxRegRead(port, kTxDdcStatus) & 0xFE;
    DbgPrint("    [ Tx %d ] [DDC] DDC Bus Status = %02X \r\n", port, status);
    DbgPrint("    [ Tx %d ] [DDC] ERROR: DDC Bus Wait TimeOut => ", port);
    UCHAR hang = TxRegRead(port, kTxIntStatus12);
    if (hang & 0x08)
        DbgPrint("    [DDC]\tDDC Bus Hang !!! \r\n");
    else if (status & 0x20)
        DbgPrint("    [DDC]\tDDC NoACK !!! \r\n");
    else if (status & 0x10)
        DbgPrint("    [DDC]\tDDC WaitBus !!! \r\n");
    else if (status & 0x08)
        DbgPrint("    [DDC]\tDDC ArbiLose !!! \r\n");
    else
        DbgPrint("    [DDC]\tUnKnown Issue !!! \r\n");
    DbgPrint("    DDC master reset()\r\n");
    TxPulse(port, kTxDdcReset, 0x10);
    DbgPrint("    DDC access 0x28 bit0 (1 -> 0)\r\n");
    TxPulse(port, kTxDdcRequest, 0x01);
    for (int pass = 0; pass < 2; ++pass) {
        TxRegWrite(port, kTxDdcCommand, kDdcAbort);
        for (int i = 0; i < 200; ++i) {
            if (TxRegRead(port, kTxDdcStatus) & 0xB8)
                break;
            DelayMs(1);
        }
    }
    return FALSE;
}

// An SCDC transfer of `count` bytes at `offset`, the FIFO cleared.
void CCtrl_IT6663::ScdcSetUp(ULONG port, UCHAR offset, UCHAR count) {
    TxRegSet(port, kTxDdcRequest, 0x01, 0);
    TxRegWrite(port, kTxDdcCommand, kDdcClearFifo);
    TxRegWrite(port, kTxDdcAddress, kDdcScdcAddress);
    TxRegWrite(port, kTxDdcOffset, offset);
    TxRegWrite(port, kTxDdcCount, count);
    TxRegSet(port, kTxDdcCount2, 0x03, 0);
}

BOOLEAN CCtrl_IT6663::scdcwr(ULONG port, UCHAR offset, UCHAR value) {
    DbgPrint("    [ Tx %d ] scdcwr() offset(%02x) data(%02x)\r\n", port, offset, value);
    if (!(TxRegRead(port, kTxStatus) & 0x01)) {
        DbgPrint("    [ Tx %d ] Abort SCDC write becasue of detecting unplug !!! \r\n", port);
        return FALSE;
    }
    ScdcSetUp(port, offset, 1);
    TxRegWrite(port, kTxDdcFifo, value);
    TxRegWrite(port, kTxDdcCommand, kDdcWrite);
    BOOLEAN r = DdcWait(port);
    TxRegSet(port, kTxDdcRequest, 0x01, 0);
    return r;
}

BOOLEAN CCtrl_IT6663::scdcrd(ULONG port, UCHAR offset, UCHAR count) {
    DbgPrint("    [ Tx %d ] scdcrd() offset(%02X) bytenum(%d)\r\n", port, offset, count);
    if (!(TxRegRead(port, kTxStatus) & 0x01)) {
        DbgPrint("    [ Tx %d ] Abort SCDC read becasue of detecting unplug !!! \r\n", port);
        return FALSE;
    }
    ScdcSetUp(port, offset, count);
    TxRegWrite(port, kTxDdcCommand, kDdcRead);
    TxRegSet(port, kTxDdcRequest, 0x01, 0);
    BOOLEAN r = DdcWait(port);
    TxRegSet(port, kTxDdcRequest, 0x01, 0);
    return r;
}

BOOLEAN CCtrl_IT6663::setup_h2scdc(ULONG port) {
    DbgPrint("    [ Tx %d ] setup_h2scdc() \r\n", port);
    BOOLEAN mode20 = IsHdmi20Bit(port);
    DbgPrint(mode20 ? "    [ Tx %d ] SCDC Set HDMI2.0   \r\n" : "    [ Tx %d ] SCDC Set HDMI1.4  \r\n", port);
    TxRegSet(port, 0x83, 0x08, mode20 ? 0x08 : 0);
    TxRegSet(port, kTxHdmiMode, 0x46, mode20 ? 0x46 : 0);
    DelayMs(50);
    TxRegSet(port, 0x3A, 0x03, 0);
    BOOLEAN result = FALSE;
    if (mode20) {
        scdcwr(port, 0x02, 1);
        if (scdcrd(port, 0x02, 1))
            DbgPrint("    [ Tx %d ] receiver SCDC Sink Version(%02X)\r\n", port, TxRegRead(port, kTxDdcFifo));
        DbgPrint("    Start SCDC DoWhile() Loop\r\n");
        ULONG passes = 0;
        UCHAR v = 0;
        do {
            ++passes;
            scdcwr(port, 0x20, 3);
            // Confirmed only when the sink reads back both bits; a failed read confirms nothing.
            if (scdcrd(port, 0x20, 1)) {
                v = TxRegRead(port, kTxDdcFifo);
                DbgPrint("    scdcrd(0x20) rddata(%02x)\r\n", v);
            } else {
                v = 0;
                DbgPrint("    [ Tx %d ] SCDC Reg 0x20 read fail \r\n", port);
            }
            result = (v & 3) == 3;
            if (!(TxRegRead(port, kTxStatus) & 0x01)) {
                result = FALSE;
                break;
            }
        } while ((v & 3) != 3 && passes < kScdcPasses);
        DbgPrint("    End SCDC DoWhile() Loop(%d)\r\n", passes);
    } else {
        scdcwr(port, 0x20, 0);
        scdcrd(port, 0x20, 1);
        TxRegRead(port, kTxDdcFifo);
    }
    DbgPrint("    [ Tx %d ] setup_h2scdc() return\r\n", port);
    return result;
}

void CCtrl_IT6663::ScdcStatusRead(ULONG port, UCHAR flags) {
    if (flags & 0x01) {
        scdcwr(port, 0x10, 1);
        if (scdcrd(port, 0x21, 1))
            DbgPrint("    [ Tx %d ] SCDC Scrambling_Status = %d \r\n", port, TxRegRead(port, kTxDdcFifo) & 1);
        if (scdcrd(port, 0x40, 1)) {
            UCHAR s = TxRegRead(port, kTxDdcFifo);
            DbgPrint("    [ Tx %d ] SCDC Clock_Detected = %d \r\n", port, s & 1);
            DbgPrint("    [ Tx %d ] SCDC Ch0_Locked = %d \r\n", port, (s >> 1) & 1);
            DbgPrint("    [ Tx %d ] SCDC Ch1_Locked = %d \r\n", port, (s >> 2) & 1);
            DbgPrint("    [ Tx %d ] SCDC Ch2_Locked = %d \r\n", port, (s >> 3) & 1);
        }
    }
    if (flags & 0x02)
        ScdcCedRead(port);
    if (flags & 0x04) {
        scdcwr(port, 0x10, 4);
        DbgPrint("    [ Tx %d ] SCDC RR_Test ... :::: \r\n", port);
    }
}

void CCtrl_IT6663::ScdcCedRead(ULONG port) {
    scdcwr(port, 0x10, 2);
    if (!scdcrd(port, 0x50, 7))
        return;
    UCHAR b[7];
    for (int i = 0; i < 7; ++i)
        b[i] = TxRegRead(port, kTxDdcFifo);
    static const char* const kLines[3] = {
        "    Ch0 Valid=%d, CED = 0x%04X \r\n",
        "    Ch1 Valid=%d, CED = 0x%04X \r\n",
        "    Ch2 Valid=%d, CED = 0x%04X \r\n",
    };
    for (int c = 0; c < 3; ++c) {
        UCHAR l = b[2 * c], h = b[2 * c + 1];
        DbgPrint(kLines[c], h >> 7, (h & 0x7F) * 256 + l);
    }
}
