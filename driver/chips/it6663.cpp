#include "it6663.h"

#include "driverdata.h"

CHdmiSplt_IT6663::CHdmiSplt_IT6663(CDevice* device, CI2cChannel* channel1, CBusInterface* bridge, PDEVICE_OBJECT pdo)
    : m_pDevice(device), m_pChannel(channel1), m_pBridge(bridge), m_pPdo(pdo) {
    DbgPrint("CHdmiSplt_IT6663::CHdmiSplt_IT6663()\r\n");
    m_VdecParam.Word[kVdecFourcc] = kFourccYUY2;
    m_pOutputRecord = &m_VdecParam;
    m_ColorNames[kColorRgb444] = "RGB444";
    m_ColorNames[kColorYuv422] = "YUV422";
    m_ColorNames[kColorYuv444] = "YUV444";
    m_ColorNames[kColorYuv420] = "YUV420";
    m_pCtrl = new CCtrl_IT6663(this, channel1);
    if (m_pCtrl)
        m_pCtrl->CtrlInit();
    DbgPrint("CHdmiSplt_IT6663::DisableTMDSCore()\r\n");
    PowerChipSel(1, nullptr);
}

CHdmiSplt_IT6663::~CHdmiSplt_IT6663() {
    delete m_pCtrl;
    m_pCtrl = nullptr;
    DbgPrint("CHdmiSplt_IT6663::~CHdmiSplt_IT6663()\r\n");
    DbgPrint("IChipAudioDec::~IChipAudioDec()\r\n");
    DbgPrint("IChipVideoDec::~IChipVideoDec()\r\n");
    DbgPrint("IChipInterface::~IChipInterface()\r\n");
}

PVOID CHdmiSplt_IT6663::GetInterface(ULONG kind) {
    if (kind == kVideo)
        return static_cast<IChipVideoDec*>(this);
    if (kind == kAudio)
        return static_cast<IChipAudioDec*>(this);
    return nullptr;
}

ULONG CHdmiSplt_IT6663::PowerSet(ULONG) {
    DbgPrint("CHdmiSplt_IT6663::PowerSet()\r\n");
    return 0;
}

ULONG CHdmiSplt_IT6663::PowerChipSel(ULONG toState, PULONG out) {
    DbgPrint("CHdmiSplt_IT6663::PowerChipSel() ToState(%d)\r\n", toState);
    if (out)
        *out = 0;
    if (toState) {
        DbgPrint(" [ IT6663 ] Power On m_PowerState(%d)\r\n", m_PowerState);
        m_PowerState = 1;
    } else {
        DbgPrint(" [ IT6663 ] Power Off m_PowerState(%d)\r\n", m_PowerState);
        m_PowerState = 0;
    }
    return 0;
}

void CHdmiSplt_IT6663::Chip_HardwareInit() {
    DbgPrint("CHdmiSplt_IT6663::Chip_HardwareInit()\r\n");
    if (m_pCtrl) {
        m_pCtrl->CtrlInit();
        m_pCtrl->it6664_hdmi2sp_initial();
    }
    DbgPrint("CHdmiSplt_IT6663::Chip_HardwareInit()_RET\r\n");
}

void CHdmiSplt_IT6663::Chip_IsVideoLocked(PULONG status, VDEC_PARAM** record) {
    m_VdecParam.Word[kVdecFlags] = 0;
    m_VdecParam.Word[kVdecFrameDuration] = 0;
    if (record)
        *record = &m_VdecParam;
    if (m_pCtrl)
        m_pCtrl->CtrlPoll();
    *status = kChipStatusSignal | kChipStatusDecoded;
}

void CHdmiSplt_IT6663::Chip_DecVideoInfo(const UCHAR*, PULONG status, VDEC_PARAM** record, PULONG rate) {
    *status = 0;
    if (record)
        *record = nullptr;
    if (rate)
        *rate = 0;
}

void CHdmiSplt_IT6663::Chip_VideoMute(ULONG on) {
    DbgPrint("CHdmiSplt_IT6663::Chip_VideoMute() OnOff(%d)\r\n", on);
    DbgPrint("CHdmiSplt_IT6663::VideoMute() bMute(%d)\r\n", on);
}

void CHdmiSplt_IT6663::SetTmdsClock(ULONG clockKhz) {
    if (m_pCtrl && clockKhz)
        m_pCtrl->m_TmdsClockKhz = clockKhz;
}

// The record keeps "YUY2": the splitter passes the picture through.
ULONG CHdmiSplt_IT6663::SetOutputFormat(ULONG) { return 1; }

void CHdmiSplt_IT6663::Chip_EnableDataOut(ULONG on) {
    DbgPrint("CHdmiSplt_IT6663::Chip_EnableDataOut() OnOff(%d)\r\n", on);
    m_OutputEnabled = on;
}

void CHdmiSplt_IT6663::Chip_PowerOn(ULONG level) {
    DbgPrint("CHdmiSplt_IT6663::Chip_PowerOn() Level(%d)\r\n", level);
    PowerChipSel(level, nullptr);
}

void CHdmiSplt_IT6663::TimingText(UCHAR colour, UCHAR depth, BOOLEAN halved, char* text, ULONG size) {
    const CCtrl_IT6663& c = *m_pCtrl;
    ULONG width = c.m_In.HActive, height = c.m_In.VActive;
    if (c.gext_u8.InColorMode == kColorYuv420)
        width *= 2;  // the chip reports 4:2:0 lines at half width
    if (c.m_In.Interlaced)
        height *= 2;
    if (halved) {
        width /= 2;
        height /= 2;
    }
    const char* name = m_ColorNames[colour & 3];
    ULONG bits = 2 * depth + 8;
    char scan = c.m_In.Interlaced ? 'i' : 'p';
    if (c.m_StatusRate)
        ChipFormatText(text, size, "%s-%d  %d x %d %c %dHz ", name, bits, width, height, scan, c.m_StatusRate / 100);
    else
        ChipFormatText(text, size, "%s-%d  %d x %d %c", name, bits, width, height, scan);
}

void CHdmiSplt_IT6663::GetStatusText(ULONG index, char* text, ULONG size) {
    if (!text || !size)
        return;
    text[0] = 0;
    if (!m_pCtrl)
        return;
    const CCtrl_IT6663& c = *m_pCtrl;
    if (index == 1) {
        switch (c.m_RxState) {
        case kRxNo5V: ChipFormatText(text, size, "Not connected"); break;
        case kRx5V: ChipFormatText(text, size, "Cable connected"); break;
        case kRxClock: ChipFormatText(text, size, "Wait for the stable stream"); break;
        case kRxStable: TimingText(c.gext_u8.InColorMode, c.gext_u8.GCP_CD, FALSE, text, size); break;
        default: break;
        }
        return;
    }
    if (index == 4 || index == 5) {
        ULONG port = index - 3;
        if (!(c.gext_u8.TXHPDsts & (1u << port)))
            ChipFormatText(text, size, "Not connected");
        else if (!c.gext_var[port].EDIDParseDone)
            ChipFormatText(text, size, "Try EDID parsing");
        else if (c.gext_var[port].TxVideoState == kTxVideoIdle)
            TimingText(c.m_TxOutColor[port], c.m_TxOutDepth[port], c.gext_var[port].TxSrcSel == kTxSrcDownScale, text,
                       size);
    }
}

ULONG CHdmiSplt_IT6663::Chip_IsDevError() {
    ULONG error = 0;
    if (m_pBridge) {
        // An absent chip fails the register-pointer write at the write address, and the bridge
        // then skips the read: either address with a failure means no chip.
        const ULONG addresses[2] = {kIt6663Sp | 1, kIt6663Sp};
        for (ULONG a : addresses) {
            ULONG status = I2C_STATUS_OK;
            if (m_pBridge->GetI2cResult(kIt6663Route, a, &status) && status != I2C_STATUS_OK)
                error = 1;
        }
    }
    DbgPrint("CHdmiSplt_IT6663::Chip_IsDevError()_RET(%d)\r\n", error);
    return error;
}

// A forced mode as a REG_DWORD; absent or of another type it reads 0 (the latter logged).
ULONG CHdmiSplt_IT6663::ReadForcedMode(const char* name) {
    ULONG value = 0, type = REG_DWORD;
    DriverDataKey key(m_pPdo);
    if (!NT_SUCCESS(key.readDword(name, &value, &type)))
        return 0;
    if (type != REG_DWORD) {
        DbgPrint("CHdmiSplt_IT6663::Chip_SP_Init_EDID() %s has type %d, not REG_DWORD (%d): read as 0\r\n", name, type,
                 REG_DWORD);
        return 0;
    }
    return value;
}

void CHdmiSplt_IT6663::Chip_SP_Init_EDID() {
    DbgPrint("CHdmiSplt_IT6663::Chip_SP_Init_EDID()\r\n");
    if (m_pCtrl) {
        m_pCtrl->m_Sp1080p = ReadForcedMode("SP_1080P");
        m_pCtrl->m_Sp1440p = ReadForcedMode("SP_1440P");
        m_pCtrl->MakeEdidFromTxPort();
    }
    DbgPrint("CHdmiSplt_IT6663::Chip_SP_Init_EDID()_RET\r\n");
}

void CHdmiSplt_IT6663::SetFrameRate(ULONG rateX100) {
    if (m_pCtrl)
        m_pCtrl->m_StatusRate = rateX100;
}

void CHdmiSplt_IT6663::Chip_Audio_HardwareInit() { DbgPrint("CHdmiSplt_IT6663::Chip_Audio_HardwareInit()\r\n"); }

void CHdmiSplt_IT6663::Chip_Audio_EnableDataOut(ULONG on) {
    DbgPrint("CHdmiSplt_IT6663::Chip_Audio_EnableDataOut()\r\n");
    DbgPrint("CHdmiSplt_IT6663::SetActiveAudio() OnOff(%d)\r\n", on);
    m_AudioActive = on;
}

void CHdmiSplt_IT6663::Chip_Audio_PowerOn(ULONG) { DbgPrint("CHdmiSplt_IT6663::Chip_Audio_PowerOn()\r\n"); }

ULONG CHdmiSplt_IT6663::Chip_Audio_PowerSel(ULONG toState, PULONG out) { return PowerChipSel(toState, out); }
