#pragma once
// The IT6663 HDMI 2.0 splitter as the driver's other chips present themselves: the three chip
// interfaces over the register-level controller. Port 1 feeds an external display, port 2 the
// card's own receiver; ports 0 and 3 are unused.
#include "businterface.h"
#include "chipinterface.h"
#include "it6663ctrl.h"

class CDevice;

class CHdmiSplt_IT6663 : public CPoolObject, public IChipInterface, public IChipVideoDec, public IChipAudioDec {
public:
    // bridge: for the I2C results the presence check reads; pdo: the device whose "DriverData"
    // holds the forced EDID modes.
    CHdmiSplt_IT6663(CDevice* device, CI2cChannel* channel1, CBusInterface* bridge, PDEVICE_OBJECT pdo);
    ~CHdmiSplt_IT6663() override;

    // IChipInterface
    PVOID GetInterface(ULONG kind) override;
    ULONG PowerSet(ULONG state) override;
    ULONG PowerChipSel(ULONG toState, PULONG out) override;

    // IChipVideoDec
    void Chip_HardwareInit() override;
    void Chip_SetVideoFormat(ULONG, ULONG, ULONG, ULONG) override {}
    void Chip_IsVideoLocked(PULONG status, VDEC_PARAM** record) override;
    ULONG Chip_IsReady() override { return 0; }
    void Chip_DecVideoInfo(const UCHAR*, PULONG status, VDEC_PARAM** record, PULONG rate) override;
    void Chip_VideoMute(ULONG on) override;
    void SetTmdsClock(ULONG clockKhz) override;
    ULONG SetOutputFormat(ULONG fourcc) override;
    void Chip_EnableDataOut(ULONG on) override;
    void Chip_PowerOn(ULONG level) override;
    void GetStatusText(ULONG index, char* text, ULONG size) override;
    ULONG Chip_IsDevError() override;
    void Chip_SP_Init_EDID() override;
    void SetFrameRate(ULONG rateX100) override;

    // IChipAudioDec
    void Chip_Audio_HardwareInit() override;
    void Chip_Audio_EnableDataOut(ULONG on) override;
    void Chip_Audio_PowerOn(ULONG level) override;
    ULONG Chip_Audio_PowerSel(ULONG toState, PULONG out) override;

    CCtrl_IT6663* Controller() const { return m_pCtrl; }
    ULONG PowerState() const { return m_PowerState; }
    ULONG OutputEnabled() const { return m_OutputEnabled; }

    using CPoolObject::operator new;
    using CPoolObject::operator delete;

private:
    void TimingText(UCHAR colour, UCHAR depth, BOOLEAN halved, char* text, ULONG size);
    ULONG ReadForcedMode(const char* name);

    VDEC_PARAM m_VdecParam = {};
    ULONG m_OutputEnabled = 0;
    ULONG m_AudioActive = 0;
    ULONG m_PowerState = 0;
    CDevice* m_pDevice;
    CI2cChannel* m_pChannel;
    CBusInterface* m_pBridge;
    PDEVICE_OBJECT m_pPdo;
    CCtrl_IT6663* m_pCtrl = nullptr;
    const char* m_ColorNames[4] = {};
};
