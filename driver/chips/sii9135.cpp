#include "sii9135.h"

namespace {
const char* const kColorSpaceNames[4] = {"RGB444", "YUV422", "YUV444", "YUV420"};
const char* const kColorimetryNames[5] = {" No colorimetry data", " ITU-R BT.601 ", " ITU-R BT.709 ", " xyYCC601 ",
                                          " xyYCC709 "};
constexpr UCHAR kSysState = 0x06, kIntrState = 0x70;
}  // namespace

CHdmiCtrl_SII9135::CHdmiCtrl_SII9135(CDevice* device, CMakoRegIo* regIo)
    : m_pDevice(device), m_pRegIo(regIo), m_Regs(regIo, 1) {
    m_pOutputRecord = &m_Decode.Param;
    m_Decode.TextState = kChipTextNotConnected;
    // I2C test over every value of a plain register, which is put back afterwards.
    UCHAR saved = R0(0x0A);
    DbgPrint(" I2C_Test(start)");
    for (ULONG v = 0; v < 256; ++v) {
        W0(0x0A, (UCHAR)v);
        UCHAR r = R0(0x0A);
        if (r != v)
            DbgPrint(" Wdata(%02X) Rdata(%02X)", v, r);
    }
    DbgPrint(" I2C_Test(end)");
    W0(0x0A, saved);
    // The TMDS core stays off until the initialisation.
    DbgPrint(" SYS_SW_ADDR(%02x)", R0(0x09));
    W0(0x09, 0);
    PowerChipSel(1, nullptr);
    DbgPrint(" ECC_PKT_THRESH_LOW(%02X)", R0(0xBF));
    DbgPrint(" ECC_PKT_THRESH_HIGH(%02X)", R0(0xC0));
}

PVOID CHdmiCtrl_SII9135::GetInterface(ULONG kind) {
    if (kind == kVideo)
        return static_cast<IChipVideoDec*>(this);
    if (kind == kAudio)
        return static_cast<IChipAudioDec*>(this);
    return nullptr;
}

ULONG CHdmiCtrl_SII9135::PowerSet(ULONG state) {
    DbgPrint(" [ Sii9135 ] PowerSet(%d)", state);
    return 0;
}

ULONG CHdmiCtrl_SII9135::PowerChipSel(ULONG toState, PULONG out) {
    if (out)
        *out = 0;
    if (toState) {
        DbgPrint(" [ Sii9135 ] Power On m_PowerState(%d)", m_PowerState);
        W1(0x3E, 0xC7);
        if (m_PowerState)
            return 0;
        m_Regs.WriteBit(m_Page0, 0x08, 0, TRUE);
        DelayMs(20);
        m_PowerState = 1;
    } else {
        DbgPrint(" [ Sii9135 ] Power Off m_PowerState(%d)", m_PowerState);
        if (m_PowerState) {
            W1(0x3E, 0xC0);
            m_Regs.WriteBit(m_Page0, 0x08, 0, FALSE);
            m_PowerState = 0;
        }
    }
    return 0;
}

void CHdmiCtrl_SII9135::Chip_HardwareInit() {
    m_TMDS_clk = 0;
    m_PrevTmdsClk = 0;
    m_FrameRateX100 = 0;
    // The software reset forgets the decoded format with the record: the next poll decodes the
    // input again, also when the same source stayed plugged across a power-down.
    RtlZeroMemory(&m_Decode.Param, sizeof m_Decode.Param);
    m_Decode.FormatValid = 0;
    RegisterInit();
    DbgPrint(" [ HDP High ]");
    if (m_pRegIo)
        m_pRegIo->WriteBit(4, 0);
}

void CHdmiCtrl_SII9135::RegisterInit() {
    W0(0x05, 0x10);  // software reset
    static const struct {
        UCHAR page, reg, value;
    } setup[] = {
        // main set-up
        {1, 0x18, 0x54},
        {1, 0x13, 0x0F},
        {1, 0x14, 0x20},
        {1, 0x15, 0x00},
        {1, 0x16, 0x00},
        {1, 0x38, 0x0C},
        {0, 0x79, 0x06},
        {1, 0x37, 0x03},
        {0, 0x81, 0x20},
        {0, 0x88, 0x9A},
        {0, 0x89, 0x36},
        // equaliser
        {0, 0xB6, 0xC1},
        {0, 0xB7, 0x87},
        {0, 0xB8, 0x01},
        // interrupt masks
        {0, 0xBB, 0x01},
        {0, 0x75, 0x42},
        {0, 0x76, 0x88},
        {0, 0x77, 0x45},
        {0, 0x78, 0x43},
        {0, 0x7D, 0x18},
        {0, 0x7E, 0x00},
        {0, 0x7A, 0x20},
        {0, 0xBC, 0x03},
    };
    for (const auto& s : setup)
        m_Regs.Write(s.page ? m_Page1 : m_Page0, s.reg, s.value);
    CheckLinkMode();
    m_Decode.ColorSpace = 0;
    m_Decode.Colorimetry = 0;
    W0(0x5F, 0xC0);
    m_Regs.WriteBit(m_Page0, 0xB5, 2, FALSE);
    // audio format
    m_Regs.WriteBit(m_Page0, 0xB5, 0, FALSE);
    W1(0x27, 0xFC);
    W1(0x29, 0x16);
    W1(0x26, 0x40);
    W1(0x02, 0x52);
    m_Regs.WriteBit(m_Page0, 0xB5, 0, TRUE);
    VideoMute(1);
    AudioMute(1);
    // audio clock regeneration reset
    W1(0x00, 0x81);
    m_Regs.WriteBit(m_Page0, 0x05, 6, TRUE);
    W0(0x07, 0x00);
    Chip_EnableDataOut(m_OutputEnable);
    Chip_Audio_EnableDataOut(m_AudioOutput);
    W0(0x09, 0x11);  // TMDS core on
    m_Decode.NeedCheckVideo = 0;
    m_Decode.FifoReset = 0;
}

void CHdmiCtrl_SII9135::CheckLinkMode() {
    if (R1(0x34) & 0x02) {
        m_LinkMode = 1;
        DbgPrint(" Link mode [ HDMI ]");
    } else {
        m_LinkMode = 0;
        DbgPrint(" Link mode [ DVI ]");
    }
}

void CHdmiCtrl_SII9135::VideoMute(ULONG on) {
    UCHAR v = R1(0x37);
    DbgPrint(" HDMI_MUTE_ADDR(%02x) value(%02x)", 0x37, v);
    v = on ? (UCHAR)(v | 0x01) : (UCHAR)(v & ~0x01);
    W1(0x37, v);
    DbgPrint(" HDMI_MUTE_ADDR(%02x) value(%02x)", 0x37, R1(0x37));
    m_VideoMuteHeld = on;
}

void CHdmiCtrl_SII9135::AudioMute(ULONG on) {
    UCHAR v = R1(0x37);
    DbgPrint(" HDMI_MUTE_ADDR(%02x) value(%02x)", 0x37, v);
    v = on ? (UCHAR)(v | 0x02) : (UCHAR)(v & ~0x02);
    W1(0x37, v);
    m_Regs.WriteBit(m_Page1, 0x29, 2, on ? FALSE : TRUE);
    UCHAR back = R1(0x37);
    DbgPrint(" HDMI_MUTE_ADDR(%02x) value(%02x)", 0x37, back);
    m_AudioMuted = (back >> 1) & 1;
}

void CHdmiCtrl_SII9135::Chip_SetVideoFormat(ULONG, ULONG, ULONG, ULONG) {
    if (m_VideoMuteHeld)
        VideoMute(0);
    if (m_AudioMuted)
        AudioMute(0);
}

void CHdmiCtrl_SII9135::Chip_VideoMute(ULONG on) {
    if (m_VideoMuteHeld)
        return;
    m_Regs.WriteBit(m_Page1, 0x37, 0, on ? TRUE : FALSE);
}

void CHdmiCtrl_SII9135::Chip_IsVideoLocked(PULONG status, VDEC_PARAM** record) {
    const DecodeState before = m_Decode;
    m_Regs.Clear();
    DecodeState& d = m_Decode;
    if (record)
        *record = &d.Param;
    *status = 0;
    d.Param.Word[kVdecFrameDuration] = 0;
    // The repetition flag belongs to the decoded format: it stands until the next decode, as the
    // halved width does.
    d.Param.Word[kVdecFlags] = kVdecFlagHdmi | (d.Param.Word[kVdecFlags] & kVdecFlagPixelRepeat);

    UCHAR state = R0(kSysState);
    BOOLEAN redecode = FALSE;
    ULONG b = 0, c = 0;
    if (m_Regs.Failed()) {
    } else if ((state & 0x03) != 0x03) {
        DbgPrint(" SYS_STATE_ADDR(06) (%02x)", state);
        d.ColorSpace = 0;
        d.FormatValid = 0;
        d.TextState = (state & 0x08)   ? kChipTextCableConnected
                      : (state & 0x10) ? kChipTextWaitStable
                                       : kChipTextNotConnected;
        m_Hdr = 0;
        return;
    } else if (R0(kIntrState) & 0x01) {
        d.TextState = kChipTextWaitStable;
        ProcessInterrupts();
        if (d.NeedCheckVideo) {
            d.FormatValid = 0;
            c = ReadAviInfoFrame() ? kChipStatusAviFound : 0;
            SetVideoFormat();
            d.NeedCheckVideo = 0;
            redecode = TRUE;
        } else {
            c = kChipStatusSignal;
            redecode = !d.FormatValid;
        }
        b = d.FifoReset ? kChipStatusFifoReset : kChipStatusDecoded;
        d.FifoReset = 0;
    } else {
        if (m_AudioMuted)
            AudioMute(0);
        d.TextState = kChipTextFormat;
        b = kChipStatusDecoded;
        c = kChipStatusSignal;
        redecode = !d.FormatValid;
    }
    m_TimingImpossible = FALSE;
    if (!m_Regs.Failed() && redecode)
        DecodeTiming();
    if (m_TimingImpossible)
        c &= ~kChipStatusSignal;  // no usable signal
    if (m_Regs.Failed()) {
        // The chip did not answer: nothing read in this poll is a format. The last decoded
        // format stands and the poll reports no signal; the output format stays as set.
        VDEC_PARAM param = d.Param;
        d = before;
        d.Param.Word[kVdecFourcc] = param.Word[kVdecFourcc];
        d.Param.Word[kVdecBitsPerPixel] = param.Word[kVdecBitsPerPixel];
        d.Param.Word[kVdecPixelMultiplier] = param.Word[kVdecPixelMultiplier];
        DbgPrint(" Sii9135 poll: the chip did not answer, status(0)");
        *status = 0;
        return;
    }
    *status = b | c;
}

void CHdmiCtrl_SII9135::ProcessInterrupts() {
    static const UCHAR regs[6] = {0x71, 0x72, 0x73, 0x74, 0x7B, 0x7C};
    for (int i = 0; i < 6; ++i) {
        m_Intr[i] = R0(regs[i]);
        W0(regs[i], m_Intr[i]);  // write one to clear
    }
    DbgPrint(" INTR1(%02X) INTR2(%02X) INTR3(%02X) INTR4(%02X) INTR5(%02X) INTR6(%02X) ", m_Intr[0], m_Intr[1],
             m_Intr[2], m_Intr[3], m_Intr[4], m_Intr[5]);
    DecodeState& d = m_Decode;
    if (m_Intr[1] & 0x80)
        CheckLinkMode();
    if (m_Intr[1] & 0x08) {
        DbgPrint(" NeedCheckVideo [ 1 ]");
        d.NeedCheckVideo = 1;
    }
    if (m_Intr[4] & 0x18) {
        DbgPrint(" NeedCheckVideo [ 2 ]");
        d.NeedCheckVideo = 1;
    }
    if ((m_Intr[2] & 0x0F) && (R1(0x34) & 0x01)) {
        DbgPrint(" NeedCheckVideo [ 3 ]");
        d.NeedCheckVideo = 1;
    }
    if (m_Intr[3] & 0x03) {
        DbgPrint(" [ Reset() FIFO logic ]");
        m_Regs.WriteBit(m_Page0, 0x05, 1, TRUE);
        DelayMs(50);
        m_Regs.WriteBit(m_Page0, 0x05, 1, FALSE);
        UCHAR mute = R1(0x37);
        DbgPrint(" HDMI_MUTE_ADDR(%02x) value(%02x)", 0x37, mute);
        d.FifoReset = 1;
        m_AudioMuted = (mute >> 1) & 1;
    }
}

BOOLEAN CHdmiCtrl_SII9135::ReadAviInfoFrame() {
    DecodeState& d = m_Decode;
    UCHAR f[9] = {};
    m_Regs.Read(m_Page1, 0x40, f, sizeof f);
    DbgPrint(" AVI_TYPE(%02x)", f[0]);
    BOOLEAN found = f[0] == 0x82 && f[1] == 2;
    if (found) {
        DbgPrint(" AVI_VERSION(%02x)", f[1]);
        DbgPrint(" AVI_LENGTH(%02x) AVI_CHECKSUM(%02x)", f[2], f[3]);
        for (int i = 0; i < 5; ++i)
            DbgPrint(" AVI_DBYTE%d(%02x)", i + 1, f[4 + i]);
        UCHAR db1 = f[4], db2 = f[5], db3 = f[6];
        d.ColorSpace = (db1 >> 5) & 3;
        d.Colorimetry = db2 >> 6;
        if (d.Colorimetry == 3) {
            ULONG ext = (db3 >> 4) & 7;
            DbgPrint(" Ext_colorimetry(%x)", ext);
            d.Colorimetry = ext == 0 ? 3 : ext == 1 ? 4 : 1;
        }
        ULONG q = (db3 >> 2) & 3;
        d.RgbFullRange = q ? (q == 2 ? 1 : 0) : (db3 >> 7) & 1;
    } else {
        d.ColorSpace = 0;
        d.Colorimetry = 0;
        d.RgbFullRange = 0;
    }
    DbgPrint(" m_eInputColorSpace(%d) m_eInputColorimetry(%d) m_RGB_Q_range(%d)", d.ColorSpace, d.Colorimetry,
             d.RgbFullRange);
    if (d.ColorSpace == 3) {
        DbgPrint(" [ UNKNOWN_COLORSPACE ] (%d; 0 to 2 allowed)", d.ColorSpace);
    } else if (d.ColorSpace == 0) {
        DbgPrint(" [ RGB444 ]");
        DbgPrint(d.RgbFullRange ? " [ Full range(0~255) ]" : " [ Limited range(16~235) ]");
        W0(0x4B, 0x00);
        W0(0x4C, 0x00);
        W0(0x4D, 0x00);
    } else {
        DbgPrint(" [ %s ]", kColorSpaceNames[d.ColorSpace]);
        W0(0x4B, 0x80);
        W0(0x4C, 0x20);
        W0(0x4D, 0x80);
    }
    DbgPrint(kColorimetryNames[d.Colorimetry]);
    return found;
}

void CHdmiCtrl_SII9135::SetVideoFormat() {
    DecodeState& d = m_Decode;
    if (d.ColorSpace == 3) {
        DbgPrint(" [ SII9134_UNKNOWN_COLORSPACE ]");
        return;
    }
    ULONG depth = R0(0x61) & 3;
    ULONG repeat = R1(0x48) & 0x0F;
    DbgPrint(" PixelDepth (%d) Pxl_Repeat(%d)", depth, repeat);
    UCHAR e = 0;
    if (depth == 0)
        e = repeat == 1 ? 2 : 0;
    else if (depth == 1)
        e = repeat == 0 ? 4 : repeat == 1 ? 6 : 0;
    else if (depth == 2)
        e = repeat == 0 ? 5 : repeat == 1 ? 7 : 0;
    W0(0x81, e | 0x20);
    UCHAR stat = R0(0x55);
    DbgPrint(" VID_STAT_ADDR (%x)", stat);
    UCHAR v = (UCHAR)(((stat << 6) & 0xFF) ^ 0xC0);
    if (depth != 0 && d.ColorSpace == 1) {
        DbgPrint(" Set Extended bit mode(1)");
        v |= 0x02;
    } else {
        DbgPrint(" Set Extended bit mode(0)");
    }
    if (d.Colorimetry != 1) {
        DbgPrint(" set BT.709 color conversion mode !");
        v |= 0x05;
    }
    W0(0x48, v);
    DbgPrint(" VID_CTRL_ADDR(0x48) (0x%02x)", v);
    W0(0x49, 0x02);
    DbgPrint(" VID_CTRL_ADDR(0x49) (0x%02x)", 0x02);
    UCHAR mode;
    if (d.ColorSpace == 0)
        mode = depth ? 0xAA : 0x8A;
    else
        mode = (UCHAR)((depth ? 0xA0 : 0x80) | (d.ColorSpace == 2 ? 0x02 : 0));
    W0(0x4A, mode);
    DbgPrint(" VID_MODE_ADDR(0x4A) (0x%x)", mode);
    UCHAR ctrl = (UCHAR)((R0(0x08) & 0x09) | 0x04);
    W0(0x08, ctrl);
    DbgPrint(" SYS_CTRL1_ADDR(0x08) (%02x)", ctrl);
}

void CHdmiCtrl_SII9135::DecodeTiming() {
    DecodeState& d = m_Decode;
    ULONG* w = d.Param.Word;
    ULONG interlaced = (R0(0x55) >> 2) & 1;
    ULONG ht = m_Regs.Read16(m_Page0, 0x3A), ha = m_Regs.Read16(m_Page0, 0x4E);
    ULONG hfp = m_Regs.Read16(m_Page0, 0x59), hspw = m_Regs.Read16(m_Page0, 0x5B);
    ULONG vt = m_Regs.Read16(m_Page0, 0x3C), va = m_Regs.Read16(m_Page0, 0x50), vfp = R0(0x53);
    UCHAR rep = R1(0x48);
    if (m_Regs.Failed())
        return;
    // The blanking must hold the front porch and sync: a total below that is no timing.
    if (ht < ha + hfp + hspw || vt < vfp + va) {
        DbgPrint(" Timing rejected: HT(%d) must be at least HA+HFP+HSPW(%d), VT(%d) at least VA+VFP(%d)", ht,
                 ha + hfp + hspw, vt, va + vfp);
        d.FormatValid = 0;
        d.TextState = kChipTextWaitStable;
        m_TimingImpossible = TRUE;
        return;
    }
    d.Interlaced = interlaced;
    d.HT = ht, d.HA = ha, d.HFP = hfp, d.HSPW = hspw, d.HBP = ht - ha - hspw - hfp;
    d.VT = vt, d.VA = va, d.VFP = vfp, d.VSyncBack = vt - vfp - va;
    DbgPrint(" HT( %d ) = Blanking( HFP(%d) + HSPW(%d) + HBP(%d) ) + HA( %d )", d.HT, d.HFP, d.HSPW, d.HBP, d.HA);
    DbgPrint(" VT( %d ) = Blanking( VFP(%d) + VSPW+VBP(%d) ) + VA( %d )", d.VT, d.VFP, d.VSyncBack, d.VA);
    w[kVdecVStart] = d.VSyncBack;
    w[kVdecSourceInterlaced] = interlaced ? 1 : 0;
    ULONG width = ha;
    w[kVdecFlags] &= ~kVdecFlagPixelRepeat;
    if (rep & 3) {
        DbgPrint(" AVI_DBYTE5_RepPixel(%02x)", rep);
        w[kVdecFlags] |= kVdecFlagPixelRepeat;
        width /= 2;
    }
    ULONG height = va & ~1u;
    DbgPrint(" video_ActiveWidth(%d) video_ActiveHeight(%d) Vinterlaced(%d)", width, height, interlaced);
    ULONG cls = 0;
    switch (height) {
    case 480: cls = (width == 640 || width == 720) ? kVdecClassFrame : 0; break;
    case 576: cls = width == 720 ? kVdecClassFrame : 0; break;
    case 720: cls = width == 1280 ? kVdecClassFrame : 0; break;
    case 540: cls = width == 1920 ? kVdecClassField : 0; break;
    default: cls = height > 200 ? kVdecClassField : 0; break;
    }
    if (cls) {
        w[kVdecHActive] = width;
        w[kVdecVActive] = height;
        w[kVdecFormatClass] = cls;
        w[kVdecHStart] = 0;
        w[kVdecInterlaced] = interlaced;
        d.FormatValid = 1;
    } else {
        DbgPrint(" Format rejected: %d x %d (480 lines need width 640 or 720, 576 width 720, 720 width 1280, "
                 "540 width 1920, other heights more than 200)",
                 width, height);
    }
    UpdateAudioRate();
}

void CHdmiCtrl_SII9135::UpdateAudioRate() {
    DecodeState& d = m_Decode;
    if (!(R1(0x34) & 0x01))
        return;
    ULONG fs = 0;
    if (m_TMDS_clk) {
        ULONGLONG n = m_Regs.Read24(m_Page1, 0x06) & 0xFFFFF, cts = m_Regs.Read24(m_Page1, 0x0C) & 0xFFFFF;
        if (cts == 0 || n == 0)
            DbgPrint(" N(%I64d) CTS(%I64d): both must be non-zero, no audio rate", n, cts);
        else
            fs = (ULONG)((ULONGLONG)m_TMDS_clk * 1000 * n / (128 * cts));
        DbgPrint(" N(%I64d) CTS(%I64d) m_TMDS_clk(%I64d) fs(%d)", n, cts, (ULONGLONG)m_TMDS_clk, fs);
        if (fs >= 47990 && fs <= 48010)
            fs = 48000;
        else if (fs >= 44090 && fs <= 44110)
            fs = 44100;
        else if (fs >= 31990 && fs <= 32010)
            fs = 32000;
    }
    d.AudioRate = fs;
    d.Param.Word[kVdecAudioRate] = fs;
}

void CHdmiCtrl_SII9135::SetTmdsClock(ULONG clockKhz) {
    if (clockKhz == 0 || clockKhz == m_PrevTmdsClk)
        return;
    m_PrevTmdsClk = clockKhz;
    m_TMDS_clk = clockKhz;
    m_Regs.Clear();
    UpdateAudioRate();
}

void CHdmiCtrl_SII9135::SetFrameRate(ULONG rateX100) {
    if (rateX100)
        m_FrameRateX100 = rateX100;
}

ULONG CHdmiCtrl_SII9135::GetAuxInfo2(PULONG value, ULONG size, PUCHAR buffer) {
    UCHAR f[4 + kDrmInfoFrameLength] = {};
    m_Regs.Clear();
    if (m_Decode.TextState != kChipTextNotConnected && m_Decode.TextState != kChipTextCableConnected) {
        m_Regs.Read(m_Page1, kSii9135DrmBuffer, f, sizeof f);
        if (!m_Regs.Failed()) {
            UCHAR sum = 0;
            for (UCHAR b : f)
                sum = (UCHAR)(sum + b);
            if (f[0] == 0)
                m_Hdr = 0;  // no InfoFrame: the source sends SDR
            else if (f[0] != kDrmInfoFrameType || f[2] != kDrmInfoFrameLength || sum != 0)
                DbgPrint(" DRM InfoFrame rejected: type(%02x) length(%d) checksum sum(%02x); type 87, length 26, "
                         "sum 00 allowed",
                         f[0], f[2], sum);
            else
                m_Hdr = (f[4] & 7) >= 1 && (f[4] & 7) <= 3 ? 1 : 0;
        }
    } else {
        m_Hdr = 0;
    }
    if (buffer && size)
        memcpy(buffer, f, size < sizeof f ? size : sizeof f);
    ULONG v = m_Hdr;
    if (m_Hdr != m_HdrReported) {
        v |= 0x8000;
        m_HdrReported = m_Hdr;
        DbgPrint(" HDR state(%d)", m_Hdr);
    }
    *value = v;
    return 0;
}

void CHdmiCtrl_SII9135::Chip_EnableDataOut(ULONG on) {
    m_Regs.WriteBit(m_Page0, 0x3F, 6, on ? TRUE : FALSE);
    m_OutputEnable = on;
}

void CHdmiCtrl_SII9135::Chip_PowerOn(ULONG level) { PowerChipSel(level, nullptr); }

void CHdmiCtrl_SII9135::GetStatusText(ULONG, char* text, ULONG size) {
    const DecodeState& d = m_Decode;
    ChipStatusText(d.TextState, kColorSpaceNames[d.ColorSpace & 3], d.Param.Word[kVdecHActive],
                   d.Param.Word[kVdecVActive], d.Param.Word[kVdecInterlaced] != 0, m_FrameRateX100 / 100, TRUE, text,
                   size);
}

void CHdmiCtrl_SII9135::Chip_Audio_HardwareInit() { DbgPrint(" [ Sii9135 ] Chip_Audio_HardwareInit()"); }

void CHdmiCtrl_SII9135::Chip_Audio_EnableDataOut(ULONG on) {
    DbgPrint(" PD_SYS_ADDR value(%02x)", R0(0x3F));
    m_Regs.WriteBit(m_Page0, 0x3F, 7, on ? TRUE : FALSE);
    m_AudioOutput = on;
}

void CHdmiCtrl_SII9135::Chip_Audio_PowerOn(ULONG level) { DbgPrint(" [ Sii9135 ] Chip_Audio_PowerOn(%d)", level); }

ULONG CHdmiCtrl_SII9135::Chip_Audio_PowerSel(ULONG toState, PULONG out) { return PowerChipSel(toState, out); }
