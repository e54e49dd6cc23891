// The output ports' source selection (pass-through, colour conversion, 4:2:0 conversion or
// down-scale), their colour depth, video clock and down-scaled VIC, and the TX video state machine.
#include "it6663ctrl.h"
#include "it6663tables.h"

namespace {
// Indexed by the two-bit colour code that SetTXSource reads from the AVI colour register, so the
// order must follow the kColor codes. Users mask with 3 to stay inside the array, and the text
// goes only to debug output.
const char* const kColorNames[4] = {"RGB444", "YUV422", "YUV444", "YUV420"};
}

// The first table row whose In equals the received VIC decides the result. A VIC with no row gets
// kDownScaleDefaultVic, so the caller always has a value to write.
UCHAR CCtrl_IT6663::DownscaleVic() {
    UCHAR vic = RxRegRead(kRxAviVic);
    DbgPrint(" Rx_h2_rd(0x218) vic(%d)\r\n", vic);
    for (const It6663DownScaleVic& v : kDownScaleVics)
        if (v.In == vic)
            return v.Out;
    return kDownScaleDefaultVic;
}

// Measures the port's pixel clock by counting against RCLK. A first rough count picks a scale k,
// ten scaled counts are averaged, and the result is stored in VCLK after allowing for colour
// depth. The debug lines divide by 1000 to print MHz, so the values are in kHz.
void CCtrl_IT6663::cal_pclk(ULONG port) {
    DbgPrint("    [ Tx %d ] cal_pclk()\r\n", port);
    TxPulse(port, kTxPclkCount, 0x80, 1);
    auto count = [&] {
        ULONG hi = TxRegRead(port, kTxPclkCount) & 0x0F;
        // The count is 12 bits wide, four in the high register and eight in the low one, and is
        // doubled before use.
        return (hi << 8 | TxRegRead(port, kTxPclkCountLow)) * 2;
    };
    ULONG c = count();
    // Short counts get a larger k, which reduces rounding error. For c = 100, k is 4 and each
    // scaled count is near 1600. Up to c = 1023 the scaled value stays below 2048, well inside the
    // doubled 12-bit range.
    ULONG k = c <= 15 ? 7 : c <= 31 ? 6 : c <= 63 ? 5 : c <= 127 ? 4 : c <= 255 ? 3 : c <= 511 ? 2 : c <= 1023 ? 1 : 0;
    ULONG sum = 0;
    for (int i = 0; i < 10; ++i) {
        // Bit 7 is raised together with k in bits 4 to 6, then dropped with k kept, before the
        // count is read. For k = 4 the writes are 0xC0 and 0x40. The 0xF0 mask leaves the count
        // bits in the low nibble alone.
        TxRegSet(port, kTxPclkCount, 0xF0, (UCHAR)((k + 8) << 4));
        TxRegSet(port, kTxPclkCount, 0xF0, (UCHAR)(k << 4));
        ULONG low = TxRegRead(port, kTxPclkCountLow);
        ULONG hi = TxRegRead(port, kTxPclkCount) & 0x0F;
        sum += (hi << 8 | low) * 2;
    }
    // Removes the scale and the ten-fold sum together: with k = 4, a sum of 16000 divided by 160
    // gives 100. The product below is widened to 64 bits because RCLK * 4096 would wrap in 32 bits
    // once RCLK reaches 1048576.
    ULONG per = sum / ((1u << k) * 10);
    // A port that counted no clock has none: VCLK 0, which the stable-video step takes as a
    // failed calibration.
    ULONG pclk = per ? (ULONG)((ULONGLONG)gext_long.RCLK * 4096 / per) : 0;
    if (!per)
        DbgPrint("    [ Tx %d ] cal_pclk() no clock counted\r\n", port);
    // Depth code 1 is 10-bit and 2 is 12-bit, which need 5/4 and 3/2 of the pixel clock. A pixel
    // clock of 148500 becomes 185625 or 222750; any other code leaves it unchanged.
    gext_u8.GCP_CD = RxRegRead(kRxInputDepth) >> 4;
    TxRegSet(port, kTxDepthConvert, 0xC0, 0);
    ULONG vclk = pclk;
    if (gext_u8.GCP_CD == 1)
        vclk = pclk * 5 / 4;
    else if (gext_u8.GCP_CD == 2)
        vclk = pclk * 3 / 2;
    // Integer division puts the cut at 621000: 620999 is kept, while 621000 and above are stored
    // as 0.
    if (vclk / 1000 > 620)
        vclk = 0;
    gext_long.VCLK[port] = vclk;
    DbgPrint("     PCLK= %d MHz \r\n", pclk / 1000);
    DbgPrint("     VCLK= %d MHz \r\n", vclk / 1000);
}

// CscMode is shared by the ports, so a change must reach each one already routed through the
// converter. It goes by the stored TxSrcSel; a port still being decided in SetTXSource gets its
// mode later, in that method's CSC case.
void CCtrl_IT6663::CscPortsUpdate() {
    for (ULONG p = 0; p < kIt6663Ports; ++p)
        if (gext_var[p].TxSrcSel == kTxSrcCsc)
            TxRegSet(p, kTxColorMode, 0x07, gext_u8.CscMode);
}

// The decision uses the stored TxSrcSel, while the source argument is only logged. The caller must
// therefore store the new selection before calling.
void CCtrl_IT6663::SetDeepColor(ULONG port, UCHAR source) {
    DbgPrint("    [ Tx %d ] SetDeepColor() TxSrcSel(%d) gext_u8->GCP_CD(%d)\r\n", port, source, gext_u8.GCP_CD);
    // One connected port without either 0x30 bit is enough to force 8-bit output from the
    // down-scaler, even when the port being set up could take deep colour itself.
    BOOLEAN force8 = FALSE;
    for (ULONG p = 0; p < kIt6663Ports; ++p)
        if ((gext_u8.TXHPDsts & (1u << p)) && !(gext_var[p].TXSupport1080p60 & 0x30))
            force8 = TRUE;
    if (force8)
        DbgPrint("    Force8b(%d)\r\n", 1);
    UCHAR depth = gext_u8.GCP_CD;
    if (gext_var[port].TxSrcSel == kTxSrcDownScale) {
        if (force8) {
            DbgPrint("    [ Tx %d ] Force 8b out \r\n", port);
            if (depth == 2) {
                DbgPrint("    [ Tx %d ] 12 b to 8 b \r\n", port);
                // The down-scaler's depth conversion sits in a shared register, so the matching
                // input depth code, 0x80 for 12-bit or 0x40 for 10-bit, is written to every port
                // and not just this one.
                SpRegSet(kSpDepthConvert, 0x08, 0x08);
                for (ULONG p = 0; p < kIt6663Ports; ++p)
                    TxRegSet(p, kTxDepthConvert, 0xC0, 0x80);
            } else if (depth == 1) {
                SpRegSet(kSpDepthConvert, 0x08, 0x08);
                DbgPrint("    [ Tx %d ] 10 b to 8 b \r\n", port);
                for (ULONG p = 0; p < kIt6663Ports; ++p)
                    TxRegSet(p, kTxDepthConvert, 0xC0, 0x40);
            } else {
                DbgPrint("    [ Tx %d ] 8 b to 8 b \r\n", port);
                TxRegSet(port, kTxDepthConvert, 0xC0, 0);
            }
        } else {
            DbgPrint("    [ Tx %d ] Org Color Depth out \r\n", port);
            // With no 8-bit port connected, the shared conversion and the per-port codes are
            // cleared together, so the original depth goes through.
            SpRegSet(kSpDepthConvert, 0x08, 0);
            for (ULONG p = 0; p < kIt6663Ports; ++p)
                TxRegSet(p, kTxDepthConvert, 0xC0, 0);
        }
        // This is the last word on the flag for a down-scaled port: it overrides the TRUE that
        // some SetTXSource branches set before choosing the down-scaler.
        SetPortBit(gext_u8.TxHdmi20, port, FALSE);
    } else {
        if (depth == 0) {
            DbgPrint("    [ Tx %d ] 8b to 8b\r\n", port);
            TxRegSet(port, kTxDepth, 0xF0, 0);
        }
        // The colour converter's output is fixed at 8 bits, so deep input also needs the shared
        // reduction bit and the code for its input depth. SetTXSource relies on this when it sends
        // deep colour to a sink that cannot take it.
        if (gext_var[port].TxSrcSel == kTxSrcCsc) {
            UCHAR v = 0;
            if (depth == 2 || depth == 1) {
                SpRegSet(kSpDepthConvert, 0x02, 0x02);
                v = depth == 2 ? 0x80 : 0x40;
            }
            TxRegSet(port, kTxDepthConvert, 0xC0, v);
            DbgPrint("    [ Tx %d ] Froce CSC out 8b \r\n", port);
            SetPortBit(gext_u8.TxHdmi20, port, FALSE);
            TxRegSet(port, kTxDepth, 0xF0, 0);
        }
    }
    DbgPrint("    [ Tx %d ] SetDeepColor()_RET\r\n", port);
}

// Chooses the port's source from the input format and the sink's abilities, stores it, applies the
// depth, then programs the route and the port's colour path. Later checks may replace an earlier
// choice, so their order matters.
void CCtrl_IT6663::SetTXSource(ULONG port) {
    DbgPrint("    [ Tx %d ] SetTXSource()\r\n", port);
    It6663Port& p = gext_var[port];
    It6663Bytes& g = gext_u8;
    UCHAR w2[2] = {RxRegRead(kRxHActive), RxRegRead(kRxHActive + 1)};
    g.InColorMode = (RxRegRead(kRxAviColor) >> 5) & 3;
    // The low byte comes first and the high byte gives six more bits: 0x00 and 0x10 make 4096. A
    // 4:2:0 input reports half its width, so 1920 is doubled to 3840 before the wide test.
    ULONG width = ((ULONG)(w2[1] & 0x3F) << 8) | w2[0];
    if (g.InColorMode == kColorYuv420)
        width *= 2;
    BOOLEAN wide = width == 2560 || width == 3840 || width == 4096;
    g.GCP_CD = RxRegRead(kRxInputDepth) >> 4;
    DbgPrint(" HActive(%d) InColorMode(%d) gext_u8->GCP_CD(%d)\r\n", width, g.InColorMode, g.GCP_CD);
    // These resets act on the shared path, so they are held back while port 1 or 2 is in
    // kTxVideoOk or any source selection is non-zero. The input clock is measured again once the
    // resets are released.
    if (gext_var[1].TxVideoState != kTxVideoOk && gext_var[2].TxVideoState != kTxVideoOk && !SpRegRead(kSpTxSource)) {
        SpRegSet(kSpPathReset, 0xFC, 0xFC);
        SpRegSet(kSpPathReset, 0xFC, 0);
        SpRegSet(kSpVideoReset, 0x0F, 0x0C);
        DelayMs(10);
        SpRegSet(kSpVideoReset, 0x0F, 0);
        Get_PCLK();
    }
    // HDMI output needs both the receiver's status bit and a port that is not in DVI mode;
    // otherwise the port is set to DVI.
    if ((RxRegRead(kRxStatus13) & 0x02) && p.TXDVIMode != 1) {
        DbgPrint("    [ Tx %d ] set HDMI out \r\n", port);
        TxRegSet(port, kTxHdmiMode, 0x01, 1);
    } else {
        DbgPrint("    [ Tx %d ] set DVI out \r\n", port);
        TxRegSet(port, kTxHdmiMode, 0x01, 0);
    }
    BOOLEAN in420 = g.InColorMode == kColorYuv420;
    BOOLEAN in422 = g.InColorMode == kColorYuv422;
    BOOLEAN rgb = g.InColorMode == kColorRgb444;
    BOOLEAN deep = (g.GCP_CD & 3) != 0;
    BOOLEAN sinkDc = (p.TXSupport1080p60 & 0x30) != 0;
    BOOLEAN pass = p.TXSupport420 && (p.TXSupport4K60 & 1);
    // Starts from the previous choice, so a port without hot-plug keeps it unless the port 2 rule
    // further down applies.
    UCHAR sel = p.TxSrcSel;
    auto hdmi20 = [&](BOOLEAN on) { SetPortBit(g.TxHdmi20, port, on); };
    auto rgbCscBypass = [&] {
        g.CscMode = 0;
        SpRegSet(kSpCscMode, 0x42, 0);
        CscPortsUpdate();
    };
    if (g.TXHPDsts & (1u << port)) {
        DbgPrint("     TXSupportOnly420(%d) TXSupport420(%02x) TXSupport4K60(%02x)\r\n", p.TXSupportOnly420,
                 p.TXSupport420, p.TXSupport4K60);
        if (in420) {
            if (pass || p.TXSupportOnly420) {
                sel = kTxSrcDirect;
            } else if (p.TXSupport4K60 & 1) {
                // Bit 0x10 of TXSupport4K60 selects chroma conversion at full size; without it the
                // picture is scaled down. The HDMI 2.0 flag set here lasts only for the chroma
                // case, as SetDeepColor clears it for the down-scaler.
                sel = (p.TXSupport4K60 & 0x10) ? kTxSrcChroma : kTxSrcDownScale;
                hdmi20(TRUE);
            } else {
                sel = kTxSrcDownScale;
                hdmi20(FALSE);
            }
        } else if (RxRegRead(kRxStatus14) & 0x40) {
            DbgPrint("    [ Tx %d ] SCDC Clock Ratio bit 2.0 1:40\r\n", port);
            if (g.InColorMode == kColorYuv444) {
                sel = pass ? kTxSrcDirect : p.TXSupportOnly420 ? kTxSrcChroma : kTxSrcDownScale;
                if (!pass)
                    hdmi20(FALSE);
            } else if (in422) {
                if (!pass)
                    DbgPrint("     This chip does not support YUV4422 down scale...............\r\n");
                // 4:2:2 cannot be down-scaled, so it passes straight through whatever the sink
                // supports.
                sel = kTxSrcDirect;
            } else if (pass) {
                sel = kTxSrcDirect;
            } else if (p.TXSupportOnly420) {
                sel = kTxSrcChroma;
                hdmi20(FALSE);
            } else if (!(p.TXSupport4K60 & 1)) {
                sel = kTxSrcDownScale;
                hdmi20(FALSE);
            } else if (!wide || (p.TXSupport4K60 & 0x10)) {
                // Example: RGB at width 3840 with TXSupport4K60 equal to 0x01 and no 4:2:0 support
                // fails this test and is scaled down, while 0x11 passes directly.
                sel = kTxSrcDirect;
            } else {
                sel = kTxSrcDownScale;
                hdmi20(TRUE);
            }
            DbgPrint("     GCP_CD(%02x) Rx_4K30(%02x) TXSupport1080p(%02x)\r\n", g.GCP_CD, g.Rx_4K30,
                     p.TXSupport1080p60);
            if (g.Rx_4K30 && deep && !sinkDc) {
                if (p.TXSupport4K30) {
                    sel = kTxSrcCsc;
                    if (rgb) {
                        SpRegSet(kSpCscMode, 0x42, 0);
                        DbgPrint("    [ Tx %d ] RGB444 bypass 8b \r\n", port);
                        CscPortsUpdate();
                    }
                } else {
                    sel = kTxSrcDownScale;
                    hdmi20(FALSE);
                }
            }
        } else {
            DbgPrint("    [ Tx %d ] SCDC Clock Ratio bit 1.4 1:10\r\n", port);
            // DVI mode sends any non-RGB or deep-colour input through the converter. Only 8-bit
            // RGB can go direct, and then only if it is not 4K30 or the sink supports 4K30.
            if (p.TXDVIMode) {
                if (!rgb) {
                    sel = kTxSrcCsc;
                } else if (deep) {
                    rgbCscBypass();
                    sel = kTxSrcCsc;
                } else if (!g.Rx_4K30 || p.TXSupport4K30) {
                    sel = kTxSrcDirect;
                } else {
                    DbgPrint("    [ Tx %d ] set 4k30 -> [ds]\r\n", port);
                    sel = kTxSrcDownScale;
                }
            } else {
                // VCLK is in kHz, so the limit is 270 MHz: a 297000 clock at width 3840 counts as
                // 4K30 here even if Rx_4K30 is not set.
                if (wide && !in422 && gext_long.VCLK[port] > 270000) {
                    if (p.TXSupport4K30) {
                        sel = kTxSrcDirect;
                    } else {
                        DbgPrint("    [ Tx %d ] Set 4k30 -> [ds]\r\n", port);
                        sel = kTxSrcDownScale;
                        hdmi20(FALSE);
                    }
                } else if (!g.Rx_4K30 || p.TXSupport4K30) {
                    sel = kTxSrcDirect;
                } else {
                    DbgPrint("    [ Tx %d ] Set 4k30 -> [ds]\r\n", port);
                    sel = kTxSrcDownScale;
                }
                if (!sinkDc && deep) {
                    if (!rgb) {
                        sel = kTxSrcCsc;
                    } else {
                        rgbCscBypass();
                        sel = kTxSrcCsc;
                    }
                }
            }
        }
    }
    // Port 2 is scaled down for every wide input except 4:2:2, whatever was chosen above and
    // whether or not hot-plug is present.
    if (port == 2 && wide) {
        DbgPrint("    [ Tx %d ] Fix down scale \r\n", port);
        if (in422) {
            DbgPrint("    [ Tx %d ]  but YCbCr422 can not down scale \r\n", port);
        } else {
            sel = kTxSrcDownScale;
            hdmi20(FALSE);
        }
    }
    // Must be stored before SetDeepColor, which reads this field to choose its branch.
    p.TxSrcSel = sel;
    SetDeepColor(port, sel);
    TxRegSet(port, kTxDepth, 0x04, deep ? 4 : 0);
    if (in420 && deep && sel == kTxSrcChroma)
        SpRegSet(kSpDepthConvert, 0x04, 0x04);
    // Each port owns two bits of the shared register. For port 2 the mask is 0x30, and the other
    // ports' selections stay untouched.
    SpRegSet(kSpTxSource, (UCHAR)(3u << (2 * port)), (UCHAR)(sel << (2 * port)));
    UCHAR c1 = TxRegRead(port, kTxDepth);
    DbgPrint("    [ Tx %d ] Color Depth RegC1h(%02x)\r\n", port, c1);
    // Read back after SetDeepColor, so the recorded depth is what the register really holds.
    m_TxOutDepth[port] = (c1 >> 4) & 3;
    const char* in = kColorNames[g.InColorMode & 3];
    switch (sel) {
    case kTxSrcDirect:
        TxRegSet(port, kTxColorPath, 0x81, 0);
        DbgPrint("    [ Tx %d ] ORG --> ORG, %s --> %s\r\n", port, in, in);
        TxRegSet(port, 0xA0, 0x30, 0);
        m_TxOutColor[port] = g.InColorMode;
        break;
    case kTxSrcCsc:
        TxRegSet(port, kTxColorPath, 0x85, 0x85);
        TxRegSet(port, kTxColorMode, 0x07, g.CscMode);
        TxRegSet(port, kTxColorMode, 0xC0, (UCHAR)(g.CscRange << 6));
        DbgPrint("    [ Tx %d ] ORG --> CSC, %s --> %s\r\n", port, in, kColorNames[g.CscMode & 3]);
        TxRegSet(port, 0xA0, 0x30, 0);
        m_TxOutColor[port] = g.CscMode;
        break;
    case kTxSrcChroma:
        TxRegSet(port, kTxColorPath, 0x81, 0x81);
        TxRegSet(port, kTxColorMode, 0x07, g.ChromaMode);
        // The conversion direction depends on the input: 0x10 when coming from 4:2:0, 0x20 for
        // other formats.
        TxRegSet(port, 0xA0, 0x30, in420 ? 0x10 : 0x20);
        DbgPrint("    [ Tx %d ] ORG --> Chroma conv, %s --> %s\r\n", port, in, kColorNames[g.ChromaMode & 3]);
        m_TxOutColor[port] = g.ChromaMode;
        break;
    default: {
        UCHAR vic = DownscaleVic();
        // A 4:2:0 input also takes ChromaMode on its way through the down-scaler, so that becomes
        // the recorded output colour; other inputs keep their own.
        if (in420) {
            TxRegSet(port, 0xA0, 0x30, 0x20);
            TxRegSet(port, kTxColorPath, 0xA1, 0xA1);
            TxRegSet(port, kTxColorMode, 0x07, g.ChromaMode);
            TxRegWrite(port, kTxDownScaleVic, vic);
            m_TxOutColor[port] = g.ChromaMode;
        } else {
            TxRegSet(port, 0xA0, 0x30, 0x30);
            TxRegSet(port, kTxColorPath, 0xA1, 0xA0);
            TxRegWrite(port, kTxDownScaleVic, vic);
            m_TxOutColor[port] = g.InColorMode;
        }
        DbgPrint("    [ Tx %d ] ORG --> Down scale, %s --> %s\r\n", port, in, kColorNames[m_TxOutColor[port] & 3]);
        if ((RxRegRead(kRxAviExtended) & 0x60) == 0x60)
            TxRegSet(port, kTxColorPath, 0x02, 2);
        break;
    }
    }
    DbgPrint("    [ Tx %d ] SetTXSource() return\r\n", port);
}

// Runs one step for the port's current state. The stable-off, reset and OK steps end in idle, and
// idle itself falls to the default case and does nothing.
void CCtrl_IT6663::TxVideoStateMachine(ULONG port) {
    It6663Port& p = gext_var[port];
    UCHAR bit = (UCHAR)(1u << port);
    switch (p.TxVideoState) {
    case kTxVideoStable:
        DbgPrint(" [ Tx_Video_Stable ] port(%d)\r\n", port);
        // Stability is checked again here because the video may have dropped since the state was
        // set; in that case nothing is programmed and the port goes idle.
        if (!(TxRegRead(port, kTxStatus) & 0x01)) {
            p.TxVideoState = kTxVideoIdle;
            break;
        }
        SetTXSource(port);
        gext_u8.TxSrcSet |= bit;
        // Clock measurement and drive setup run once per port, until TxDriveSetUp is cleared. The
        // stable-off and reset steps leave that bit set, so a returning signal only repeats the
        // source selection and output enable.
        if (!(gext_u8.TxDriveSetUp & bit)) {
            cal_pclk(port);
            TxSetupAfe(port);
            DelayMs(50);
            TxVideoClockReset(port);
            gext_u8.TxDriveSetUp |= bit;
        }
        gext_u8.TxOutEnabled |= bit;
        h2tx_enout(port);
        TxRegWrite(port, kTxIntStatus12, 0xFF);
        break;
    case kTxVideoStableOff:
        DbgPrint(" [ Tx_Video_Stable_off ] port(%d)\r\n", port);
        DbgPrint("    [ Tx %d ] H2TX Video Stable Off Interrupt ... \r\n", port);
        TxRegSet(port, 0x1A, 0x4F, 0);
        TxRegSet(port, kTxOutput88, 0x03, 3);
        // Clearing both bits records that the port has neither a source nor an enabled output
        // until the stable step runs again.
        SetPortBit(gext_u8.TxSrcSet, port, FALSE);
        SetPortBit(gext_u8.TxOutEnabled, port, FALSE);
        TxVideoClockReset(port);
        p.TxVideoState = kTxVideoIdle;
        break;
    case kTxVideoReset:
        DbgPrint(" [ Tx_Video_Reset ] port(%d)\r\n", port);
        DbgPrint("    [ Tx %d ] Video Reset ... \r\n", port);
        SetPortBit(gext_u8.TxOutEnabled, port, FALSE);
        SetPortBit(gext_u8.TxSrcSet, port, FALSE);
        TxRegSet(port, kTxOutput88, 0x03, 3);
        TxVideoClockReset(port);
        TxLatchClear(port, kTxIntStatus12, 0x04);
        DelayMs(100);
        p.TxVideoState = kTxVideoIdle;
        break;
    case kTxVideoOk: {
        DbgPrint(" [ Tx_Video_OK ] port(%d)\r\n", port);
        TxRegSet(port, 0x91, 0x10, 0);
        TxRegSet(port, kTxDepth, 0x01, 0);
        p.TxVideoState = kTxVideoIdle;
        UCHAR c0 = TxRegRead(port, kTxHdmiMode), c1 = TxRegRead(port, kTxDepth);
        DbgPrint("    [ Tx %d ] RegC0h(%02x) RegC1h(%02x)\r\n", port, c0, c1);
        break;
    }
    default: break;
    }
}
