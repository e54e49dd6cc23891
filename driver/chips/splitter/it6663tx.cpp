// The splitter's output ports: interrupt handler, power, reset, initial programming, output
// drive by video clock, video clock reset and the output switch-on.
#include "it6663ctrl.h"
#include "it6663tables.h"

namespace {
using S = It6663RegStep;

const It6663RegStep kTxIni[] = {
    {S::Set, 0x08, 0x1C, 0},    {S::Set, 0x02, 0x02, 0x02}, {S::Set, 0x41, 0x01, 0},    {S::Set, 0xC0, 0x01, 1},
    {S::Set, 0x34, 0xC0, 0x80}, {S::Set, 0x35, 0x03, 0x02}, {S::Set, 0x3A, 0xFC, 0x90}, {S::Set, 0x93, 0x1F, 0},
    {S::Set, 0x94, 0x3E, 0x26}, {S::Set, 0xC0, 0x10, 0x10}, {S::Set, 0xC1, 0x04, 0},    {S::Set, 0xC3, 0x0F, 0x01},
    {S::Set, 0x18, 0x03, 0x03}, {S::Write, 0x19, 0, 0x07},  {S::Write, 0x1A, 0, 0x03},  {S::Write, 0x1B, 0, 0xFF},
    {S::Write, 0x1C, 0, 0x03},  {S::Write, 0x88, 0, 0x14},  {S::Write, 0x8A, 0, 0x00},  {S::Write, 0x8B, 0, 0x07},
};

const It6663RegStep kTxPowerOn[] = {
    {S::Set, kTxDepth, 0xF0, 0x80}, {S::Set, 0x84, 0xE0, 0x80}, {S::Set, 0x86, 0x08, 0x08},
    {S::Set, 0x02, 0x01, 0},        {S::Set, 0x19, 0x07, 0x07},
};

const It6663RegStep kTxPowerDown[] = {
    {S::Set, 0x18, 0xDC, 0}, {S::Set, 0x19, 0x07, 0},    {S::Set, 0x1A, 0xFF, 0},
    {S::Set, 0x1B, 0xFF, 0}, {S::Set, 0x1C, 0xFF, 0},    {S::Set, 0x84, 0x60, 0x60},
    {S::Set, 0x86, 0x08, 0}, {S::Set, 0x88, 0x03, 0x03}, {S::Set, 0x01, 0x26, 0x26},
};
}  // namespace

void CCtrl_IT6663::h2tx_ini(ULONG port) {
    DbgPrint("CCtrl_IT6663::h2tx_ini() port(%d)\r\n", port);
    TxSteps(port, kTxIni, ARRAYSIZE(kTxIni));
}

void CCtrl_IT6663::TxVideoClockReset(ULONG port) {
    DbgPrint("    [ Tx %d ] Video clock reset\r\n", port);
    TxRegWrite(port, kTxReset01, 0x06);
    TxPulse(port, 0x94, 0x01);
    TxRegWrite(port, kTxReset01, 0x04);
    TxRegWrite(port, kTxReset01, 0x00);
}

void CCtrl_IT6663::TxPortReset(ULONG port) {
    DbgPrint("    [ Tx %d ] port reset\r\n", port);
    TxVideoClockReset(port);
    TxPulse(port, kTxReset01, 0x20);
    SpRegWrite(kSpResetPulse, (UCHAR)(1u << (port + 4)));
    SpRegWrite(kSpResetPulse, 0);
    TxRegSet(port, kTxIntMask18, 0x80, 0);
    for (UCHAR reg = 0x19; reg <= 0x1C; ++reg)
        TxRegWrite(port, reg, 0);
    DbgPrint("    [ Tx %d ] DDC master reset\r\n", port);
    TxPulse(port, kTxDdcReset, 0x10);
    SetPortBit(gext_u8.TxSrcSet, port, FALSE);
}

void CCtrl_IT6663::TxPowerOn(ULONG port) {
    DbgPrint("    [ Tx %d ] power On\r\n", port);
    UCHAR bit = (UCHAR)(1u << port);
    SpRegSet(kSpTxPowerGate, bit, bit);
    TxSteps(port, kTxPowerOn, ARRAYSIZE(kTxPowerOn));
    if (gext_u8.SCDT || gext_u8.VideoStable) {
        TxRegWrite(port, kTxIntStatus10, 0xC0);
        for (UCHAR reg = 0x11; reg <= 0x15; ++reg)
            TxRegWrite(port, reg, 0xFF);
        if (!(gext_u8.TxDriveSetUp & bit)) {
            TxRegWrite(port, kTxReset01, 0x24);
            TxRegWrite(port, kTxReset01, 0x00);
            cal_pclk(port);
            TxSetupAfe(port);
            DelayMs(100);
            TxVideoClockReset(port);
            TxRegSet(port, kTxIntMask18, 0x80, 0x80);
            gext_u8.TxDriveSetUp |= bit;
        }
    }
    SetPortBit(gext_u8.TxSrcSet, port, FALSE);
    gext_var[port].TxVideoState = kTxVideoIdle;
}

void CCtrl_IT6663::TxPowerDown(ULONG port) {
    DbgPrint("    [ Tx %d ] power Down \r\n", port);
    SpRegSet(kSpTxPowerGate, (UCHAR)(1u << port), 0);
    TxSteps(port, kTxPowerDown, ARRAYSIZE(kTxPowerDown));
    SetPortBit(gext_u8.TxSrcSet, port, FALSE);
    SetPortBit(gext_u8.TxOutEnabled, port, FALSE);
    SetPortBit(gext_u8.TxDriveSetUp, port, FALSE);
    gext_var[port].TxVideoState = kTxVideoIdle;
    // Shared converters are released when no other used port needs them.
    ULONG chroma = 0, scaled = 0;
    for (ULONG p = 1; p <= 2; ++p) {
        chroma += gext_var[p].TxSrcSel == kTxSrcChroma;
        scaled += gext_var[p].TxSrcSel == kTxSrcDownScale;
    }
    UCHAR src = port < kIt6663Ports ? gext_var[port].TxSrcSel : 0;
    if (src == kTxSrcChroma && chroma < 2) {
        SpPulse(kSpPathReset, 0x1C);
        SpRegWrite(kSpDepthConvert, 0);
    } else if (src == kTxSrcDownScale && scaled < 2) {
        if (gext_u8.InColorMode == kColorYuv420 && chroma < 2) {
            SpPulse(kSpPathReset, 0x1C);
            SpPulse(kSpPathReset, 0xE0);
            SpRegWrite(kSpDepthConvert, 0);
        } else {
            SpPulse(kSpPathReset, 0xE0);
        }
    }
    SpRegSet(kSpTxSource, (UCHAR)(3u << (2 * port)), 0);
    gext_var[port].TxSrcSel = kTxSrcDirect;
    if (!(TxRegRead(1, kTxStatus) & 0x01) && !(TxRegRead(2, kTxStatus) & 0x01))
        Timer1Arm(0xAF, kTimerUnplugged);
    TxPortReset(port);
}

void CCtrl_IT6663::TxSetupAfe(ULONG port) {
    ULONG vclk = gext_long.VCLK[port];
    DbgPrint("    [ Tx %d ] Setup AFE TXVCLK(%d)\r\n", port, vclk);
    if (vclk > 100000) {
        TxRegSet(port, kTxDrive84, 0x07, 4);
        DbgPrint("     Tx Reg84h = 0x04\r\n");
    } else {
        TxRegSet(port, kTxDrive84, 0x07, 3);
        DbgPrint("     Tx Reg84h = 0x03\r\n");
    }
    if (vclk > 162000) {
        TxRegSet(port, kTxOutput88, 0x04, 4);
        DbgPrint("     Tx Reg88h = 0x04\r\n");
    } else {
        TxRegSet(port, kTxOutput88, 0x04, 0);
        DbgPrint("     Tx Reg88h = 0x00\r\n");
    }
    DbgPrint("     Reg88h(%02X)\r\n", TxRegRead(port, kTxOutput88));
    const It6663DriveRow* row = &kTxDrive[ARRAYSIZE(kTxDrive) - 1];
    for (const It6663DriveRow& r : kTxDrive)
        if (vclk > r.AboveKhz) {
            row = &r;
            break;
        }
    SetPortBit(gext_u8.TxHdmi20, port, row->Hdmi20);
    TxRegSet(port, kTxDrive87, 0x1F, row->Data);
    TxRegSet(port, kTxDrive8B, 0x0F, row->Clock);
    TxRegSet(port, kTxDrive89, 0xBF, row->Reg89);
    DbgPrint("     DRV_TERMON(%02x) DRV_RTERM(%02x) DRV_Data(%02x) DRV_Clk(%02x) DRV_NOPE(%02x)\r\n", row->TermOn,
             row->Term, row->Data, row->Clock, row->NoPe);
    TxRegSet(port, kTxDrive8A, 0x0F, 0);
    DbgPrint("    [ Tx %d ] Setup AFE return \r\n", port);
}

void CCtrl_IT6663::h2tx_enout(ULONG port) {
    DbgPrint("    [ Tx %d ] h2tx_enout()\r\n", port);
    const It6663Port& p = gext_var[port];
    TxRegSet(port, kTxIntMask18, 0x0C, 0x0C);
    TxRegWrite(port, 0x85, 0x19);
    TxRegSet(port, 0x1A, 0x0B, 0x0B);
    BOOLEAN ok;
    BOOLEAN sink20 = (p.TXSupport4K60 & 1) && !p.TXSupportOnly420;
    if (sink20 || p.TXSupport420 || (p.TXSupportOnly420 && (p.DeepColor420 & 3))) {
        ok = setup_h2scdc(port);
        DelayMs(100);
        if (ok)
            gext_u8.TxScdcSetUp |= (UCHAR)(1u << port);
    } else {
        if (TxRegRead(port, kTxHdmiMode) & 0x02)
            TxRegSet(port, kTxHdmiMode, 0x02, 0);
        ok = TRUE;
    }
    TxRegSet(port, kTxDepth, 0x08, 0);
    TxRegSet(port, kTxDepth, 0x08, 0x08);
    TxRegSet(port, 0xC2, 0x80, 0x80);
    TxRegSet(port, 0xC3, 0x30, 0x30);
    TxRegSet(port, kTxOutput88, 0x03, 0);
    DelayMs(150);
    UCHAR st = TxRegRead(port, kTxStatus);
    if (!(st & 0x08)) {
        TxVideoClockReset(port);
        TxRegSet(port, kTxDepth, 0xF0, 0x80);
        DbgPrint("    [ Tx %d ] rddata(%2x) VCLK not stable yet, reset \r\n", port, st);
        DelayMs(100);
        st = TxRegRead(port, kTxStatus);
    }
    if ((st & 0x0F) == 0x0F) {
        gext_var[port].TxVideoState = kTxVideoOk;
        if (!ok) {
            if (gext_u8.InColorMode == kColorYuv420 && gext_u8.GCP_CD == 0 && (TxRegRead(port, kTxHdmiMode) & 0x02))
                TxRegSet(port, kTxHdmiMode, 0x02, 0);
            if (gext_long.VCLK[port] > 339999 && IsHdmi20Bit(port)) {
                gext_var[port].TxVideoState = kTxVideoStable;
                DbgPrint("    [ TX ] HDMI 2.0 Set SCDC fail ,goto Tx_Video_Stable \r\n");
            } else if (gext_long.VCLK[port] <= 339999 && (TxRegRead(port, kTxHdmiMode) & 0x02)) {
                TxRegSet(port, kTxHdmiMode, 0x02, 0);
            }
        }
    } else if ((st & 0x03) == 0x03) {
        DbgPrint("    [ Tx %d ] VCLK still unstable ... \r\n", port);
    } else {
        gext_var[port].TxVideoState = kTxVideoIdle;
    }
    DbgPrint("    [ Tx %d ] h2tx_enout() return\r\n", port);
}

void CCtrl_IT6663::TxVideoStable(ULONG port) {
    It6663Port& p = gext_var[port];
    UCHAR bit = (UCHAR)(1u << port);
    UCHAR st = TxRegRead(port, kTxStatus);
    if (!(st & 0x01)) {
        p.TxVideoState = kTxVideoStable;
        return;
    }
    BOOLEAN stable = (st & 0x04) != 0;
    DbgPrint(stable ? "     H2TX Video is stable\r\n" : "     H2TX Video is not stable\r\n");
    BOOLEAN srcSet = (gext_u8.TxSrcSet & bit) != 0;
    if (stable && !srcSet && gext_u8.SCDT) {
        gext_u8.TXHPDsts |= bit;
        if (RxRegRead(kRxStatus13) & 0x10) {
            if (p.TxVideoState != kTxVideoOk) {
                if (st & 0x80) {
                    p.TxVideoState = kTxVideoStable;
                } else if (gext_long.VCLK[port] <= 30000) {
                    DbgPrint("    [ Tx %d ] 480P VCLK cal fail, ignore\r\n", port);
                    p.TxVideoState = kTxVideoStable;
                }
            }
        } else {
            p.TxVideoState = kTxVideoIdle;
        }
    } else if (stable || (!srcSet && gext_u8.SCDT)) {
        BOOLEAN clock = (st & 0x08) != 0, enabled = (gext_u8.TxOutEnabled & bit) != 0;
        if (!clock && enabled)
            p.TxVideoState = kTxVideoReset;
        else if (clock && !enabled && srcSet)
            p.TxVideoState = kTxVideoStable;
    } else {
        p.TxVideoState = kTxVideoStableOff;
    }
}

void CCtrl_IT6663::TxInterrupt(ULONG port) {
    DbgPrint("  [ TX ] port(%d)\r\n", port);
    UCHAR r[5];
    for (UCHAR i = 0; i < 5; ++i) {
        r[i] = TxRegRead(port, (UCHAR)(kTxIntStatus10 + i));
        TxRegWrite(port, (UCHAR)(kTxIntStatus10 + i), r[i]);
    }
    It6663Port& p = gext_var[port];
    UCHAR bit = (UCHAR)(1u << port);
    if (r[0] & 0x01) {
        UCHAR st = TxRegRead(port, kTxStatus);
        DbgPrint("    [ Tx %d ] Irq(10.0) HPD Change rddata(%02x)\r\n", port, st);
        if (st & 0x01) {
            DbgPrint("     HPD On\r\n");
            DbgPrint("     gext_var->EDIDParseDone[%d](%d)\r\n", port, p.EDIDParseDone);
            m_HpdStatus |= bit;
            if (gext_u8.TXHPDsts & bit) {
                TxPowerDown(port);
                TxPowerOn(port);
            }
        } else {
            DbgPrint("     HPD Off\r\n");
            m_HpdStatus = (UCHAR)((m_HpdStatus & ~bit) | 0x80);
            StartPlugTimer(kUnplugHoldOffId, kUnplugHoldOffMs);
            if (port != 2) {
                p.EDIDParseDone = 0;
                p.TXDVIMode = 0;
            }
            DbgPrint("     gext_var->EDIDParseDone[%d](%d)\r\n", port, p.EDIDParseDone);
            TxPowerDown(port);
        }
        SetPortBit(gext_u8.TXHPDsts, port, st & 0x01);
        if (port != 2 && !p.EDIDParseDone)
            m_HpdPending = 1;
    }
    if (r[0] & 0x02) {
        DbgPrint("    [ Tx %d ] Irq(10.1) RxSense Change\r\n", port);
        UCHAR st = TxRegRead(port, kTxStatus);
        if (st & 0x02) {
            DbgPrint("     RxSense is detected\r\n");
            if ((gext_u8.TXHPDsts & bit) || !(st & 0x04))
                TxPowerDown(port);
            else
                p.TxVideoState = kTxVideoStable;
            TxPowerOn(port);
        } else {
            DbgPrint("     RxSense is not detected\r\n");
            TxPowerDown(port);
        }
        SetPortBit(gext_u8.TXHPDsts, port, TxRegRead(port, kTxStatus) & 0x01);
        DbgPrint("     gext_var->EDIDParseDone[%d](%d)\r\n", port, p.EDIDParseDone);
    }
    if (r[0] & 0x04) {
        DbgPrint("    [ Tx %d ] Irq(10.2) DDC Command Fail \r\n", port);
        TxRegRead(port, kTxDdcStatus);
        TxRegSet(port, kTxDdcRequest, 0x01, 0);
        TxRegWrite(port, kTxDdcCommand, kDdcAbort);
        TxRegSet(port, kTxDdcRequest, 0x01, 0);
    }
    if (r[0] & 0x08) {
        DbgPrint("    [ Tx %d ] Irq(10.3) DDC Fifo error\r\n", port);
        TxRegSet(port, kTxDdcRequest, 0x01, 0);
        TxRegWrite(port, kTxDdcCommand, kDdcClearFifo);
        TxRegSet(port, kTxDdcRequest, 0x01, 0);
    }
    if (r[0] & 0x80) {
        DbgPrint("    [ Tx %d ] Irq(10.7) Video stable change\r\n", port);
        TxVideoStable(port);
    }
    if (r[1] & 0x40) {
        DbgPrint("    [ Tx %d ] Packet Event Done Interrupt ... :::: \r\n", port);
        DbgPrint("    [ Tx %d ] Current Event is %02x \r\n", port, TxRegRead(port, 0x0C) & 0x0F);
    }
    if (r[2] & 0x01) {
        DbgPrint("    [ Tx %d ] HDMI2 SCDC update flag change Interrupt !!! :::: \r\n", port);
        UCHAR flags = TxRegRead(port, kTxScdcFlags);
        DbgPrint("    [ Tx %d ] SCDC Update Flags = 0x%02X \r\n", port, flags);
        ScdcStatusRead(port, flags);
        DbgPrint("\r\n");
    }
    if (r[2] & 0x02) {
        DbgPrint("    [ Tx %d ] HDMI2 SCDC detect read request Interrupt !!! :::: \r\n", port);
        UCHAR flags = 0;
        if (scdcrd(port, 0x10, 1)) {
            flags = TxRegRead(port, kTxDdcFifo);
            DbgPrint("    [ Tx %d ] SCDC Update Flag = 0x%02X \r\n", port, flags);
        } else {
            DbgPrint("    [ Tx %d ] ERROR: Read SCDC Update Flag Error !!! \r\n", port);
        }
        ScdcStatusRead(port, flags);
    }
    if (r[2] & 0x04)
        DbgPrint("    [ Tx %d ] Video FIFO Error Interrupt (AutoReset) ... :::: \r\n", port);
    if (r[2] & 0x08) {
        DbgPrint("    [ Tx %d ] DDC Bus Hang Interrupt ... :::: \r\n", port);
        BOOLEAN b0 = TxRegRead(port, 0x41) & 0x01;
        if (b0) {
            TxRegSet(port, 0x41, 0x01, 0);
            TxRegSet(port, kTxReset01, 0x20, 0x20);
        }
        TxRegSet(port, kTxDdcRequest, 0x01, 0);
        TxRegWrite(port, kTxDdcCommand, kDdcBusHangRecover);
        TxRegSet(port, kTxDdcRequest, 0x01, 0);
        if (b0) {
            TxRegSet(port, kTxReset01, 0x20, 0);
            TxRegSet(port, 0x41, 0x01, 1);
        }
    }
    if (r[2] & 0x40) {
        DbgPrint("    [ Tx %d ] Video Parameter Change Interrupt ... :::: \r\n", port);
        ULONG v = TxRegRead(port, 0x9E) + (TxRegRead(port, 0x9F) & 7);
        DbgPrint("    [ Tx %d ] Video Parameter Change Status = 0x%03X =>  \r\n", port, v);
    }
    DbgPrint("  [ TX ] RET\r\n");
}
