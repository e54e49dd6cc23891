#pragma once
// The device object: one per card. It owns every other object of the card, builds them at
// start in a fixed order and tears them down in reverse, chooses the filter descriptors by the
// board variant, creates the five filter factories and answers plug-and-play and power.
#include "ad9983a.h"
#include "audiodecoder.h"
#include "cardaccess.h"
#include "commandbus.h"
#include "crossbar.h"
#include "cs8416.h"
#include "dataranges.h"
#include "diagprop.h"
#include "hdmisplitter.h"
#include "hwdetect.h"
#include "inputmonitor.h"
#include "it6663.h"
#include "sii9135.h"
#include "streammanager.h"
#include "remote.h"
#include "tunerfilter.h"
#include "videodecoder.h"

enum : ULONG {
    PIN_TYPE_VIDEO = 0,
    PIN_TYPE_AUDIO = 1,
    PIN_TYPE_VBI = 2,
    PIN_TYPE_MPEG_TRANSPORT = 4,
    PIN_TYPE_MPEG_PROGRAM = 5,
    kPinTypes = 7,
};
enum : ULONG { kPnpNotStarted = 0, kPnpStarted = 2 };
enum : ULONG { kPowerD0 = 1, kPowerD3 = 4 };

constexpr ULONG kDescriptorEditTag = 0x415A495A;  // "ZIZA" in memory order
constexpr ULONG kCapturePins = 5;
constexpr ULONG kMaxInstances = 32;

// How the device gets its bridge; tests put a stand-in in its place.
typedef CBusInterface* (*PFN_MAKE_BRIDGE)(PKSDEVICE ksDevice, PCM_RESOURCE_LIST translatedResources);

class CDevice : public CPoolObject, public IDevice, public ICrossbarHost, public ITunerHost {
public:
    explicit CDevice(PKSDEVICE ksDevice);
    ~CDevice() override;

    virtual NTSTATUS Sys_DeviceCreate(PCM_RESOURCE_LIST resources);
    virtual void Sys_DeviceDestroy();
    virtual NTSTATUS Sys_DeviceInit();
    virtual void Sys_DeviceStop();
    virtual void Sys_HaltHardware();
    virtual NTSTATUS Sys_QueryPowerDown();
    virtual void Sys_PowerDown();
    virtual void Sys_PowerUp();
    NTSTATUS Sys_ConnectCrossbarPin(ULONG input, ULONG videoArg, ULONG ignored, ULONG audioArg1,
                                    ULONG audioArg2) override;
    virtual ULONG Sys_getTunerType();
    virtual ULONG Sys_changeStreamMode(ULONG mode);
    virtual void Sys_setVideoStandard(ULONG standard);
    virtual void Sys_setVideoResolution(const VIDEO_PIN_FORMAT* format);
    virtual void Sys_notifyPinFormatChange(const VIDEO_PIN_FORMAT* format);
    virtual void setTvAudioMode(ULONG mode);
    virtual void Sys_setAudioFrequency(ULONG hz);
    virtual ULONG Sys_getAudioFrequency() { return m_AudioFrequency; }
    virtual ULONG Sys_getFrameSize(ULONG streamBit) { return streamBit == 0x20 ? 262260 : 0; }
    virtual NTSTATUS Sys_acquireResources(IStreamPin* pin);
    virtual NTSTATUS releaseResources(IStreamPin* pin);
    virtual NTSTATUS Sys_startStream(IStreamPin* pin);
    virtual NTSTATUS Sys_stopStream(IStreamPin* pin);
    virtual void Sys_notifyPreChannelChange();
    virtual void Sys_notifyPostChannelChange();
    virtual ULONG Sys_isStreamRunning(ULONG mask) { return mask & m_RunningStreams; }
    virtual ULONG getCurStreamMode() { return m_pVideoStreamManager ? m_pVideoStreamManager->getGlobalPipeMode() : 0; }

    // IDevice
    void updateCustomDataRange(ULONG index, ULONG width, ULONG height, ULONG interlace, ULONG rateX100,
                               ULONG duration) override;
    void auxInfoChanged() override;

    // ITunerHost: what a tuner object asks of its device.
    ULONG VideoStandard() override;
    void PreChannelChange() override { Sys_notifyPreChannelChange(); }
    void PostChannelChange() override { Sys_notifyPostChannelChange(); }
    void SetAudioStandard(ULONG standard) override;
    void StoreCountryCode(ULONG code) override;
    ULONG ChangeStreamMode(ULONG mode) override { return Sys_changeStreamMode(mode); }

    // The video mode of a KS analog video standard mask.
    static ULONG toDecoderStandard(ULONG standard);

    // Device dispatch.
    static NTSTATUS dispatchDeviceCreate(PKSDEVICE device);
    static NTSTATUS dispatchPnpStart(PKSDEVICE device, PIRP irp, PCM_RESOURCE_LIST translated,
                                     PCM_RESOURCE_LIST untranslated);
    static void dispatchPnpStop(PKSDEVICE device, PIRP irp);
    static void dispatchRemove(PKSDEVICE device, PIRP irp);
    static NTSTATUS dispatchQueryPower(PKSDEVICE device, PIRP irp, DEVICE_POWER_STATE to, DEVICE_POWER_STATE from,
                                       SYSTEM_POWER_STATE systemTo, SYSTEM_POWER_STATE systemFrom, POWER_ACTION action);
    static void dispatchSetPower(PKSDEVICE device, PIRP irp, DEVICE_POWER_STATE to, DEVICE_POWER_STATE from);
    static NTSTATUS dispatchQueryInterface(PKSDEVICE device, PIRP irp);

    static PFN_MAKE_BRIDGE s_MakeBridge;

    // What the filters and property handlers reach.
    CardAccessParts AccessParts();
    DiagParts Diag();
    CCrossbarFilter* Crossbar() const { return m_pCCrossbarFilter; }
    IVideoDecoder* VideoDecoder() const { return m_pIVideoDecoder; }
    ULONG MediumInstance() const { return m_medium_instance_id; }
    BOOLEAN Created() const { return m_Created != 0; }
    ULONG PnpState() const { return m_PnpState; }
    ULONG PowerState() const { return m_PowerState; }
    ULONG DescriptorSet() const { return m_DescriptorSet; }
    ULONG CurrentVideoStandard() const { return m_VideoStandard; }
    PKSDEVICE KsDevice() const { return m_pKsDevice; }
    const KSFILTER_DESCRIPTOR* FilterDescriptor(ULONG filter) const {
        return filter < kFilters ? m_FilterDescriptors[filter] : nullptr;
    }
    CHdmiSplitter* Splitter() const { return m_pCHdmiSplitter; }
    CInputMonitor* Monitor() const { return m_pInputMonitor; }
    CStreamManager* VideoStreamManager() const { return m_pVideoStreamManager; }
    CStreamManager* AudioStreamManager() const { return m_pAudioStreamManager; }
    IAudioDecoder* AudioDecoder() const { return m_pIAudioDecoder; }
    // The remote-control reader and the tuner object: this card's device creates neither, so the
    // remote-control and tuner sets answer as a device without them.
    IRemoteControl* Remote() const { return m_pRemote; }
    TunerFilterParts TunerParts() const { return {m_pTuner, m_pIAudioDecoder, m_medium_instance_id}; }
    // The sound pin's gain level (0..100, 50 unity) and its KS volume value.
    const volatile ULONG* VolumeLevel() const { return &m_VolumeLevel; }
    LONG VolumeDecibel() const { return (LONG)m_VolumeDecibel; }
    // Keeps both values and stores them in "DriverData".
    void UpdateVolume(ULONG level, LONG decibel);
    const ULONG* CustomFormat(ULONG index) const { return m_CustomFormat[index & 1]; }

    using CPoolObject::operator new;
    using CPoolObject::operator delete;

private:
    NTSTATUS CopyDescriptors(ULONG set);
    void FreeDescriptors();
    NTSTATUS CreateFactories();
    static ULONG TakeInstance();
    static void GiveInstance(ULONG instance);

    // Descriptor copies.
    KS_DATARANGE_VIDEO* m_pCustomDataRangeYUY2 = nullptr;
    KS_DATARANGE_VIDEO2* m_pCustomDataRangeYUY2Info2 = nullptr;
    PKSDATARANGE* m_pCaptureVideoOutPinDataRanges = nullptr;
    KSPIN_DESCRIPTOR_EX* m_pCapturePins = nullptr;
    KSPIN_DESCRIPTOR_EX* m_pHdmiPin = nullptr;
    KSPIN_DESCRIPTOR_EX* m_pComponentPin = nullptr;
    KSFILTER_DESCRIPTOR* m_FilterDescriptors[kFilters] = {};

    CHwDetect* m_pCHwDetect = nullptr;
    CBusInterface* m_pCBusInterface = nullptr;
    CCommandBus* m_pCCommandBus = nullptr;
    CI2cChannel* m_pI2cChannel[2] = {};
    CMakoRegIo* m_pCMakoRegIo = nullptr;
    CHdmiSplitter* m_pCHdmiSplitter = nullptr;
    IVideoDecoder* m_pIVideoDecoder = nullptr;
    IAudioDecoder* m_pIAudioDecoder = nullptr;
    CStreamManager* m_pVideoStreamManager = nullptr;
    ULONG m_VideoPipe = 0;
    CStreamManager* m_pAudioStreamManager = nullptr;
    ULONG m_AudioPipe = 0;
    CInputMonitor* m_pInputMonitor = nullptr;
    CCrossbarFilter* m_pCCrossbarFilter = nullptr;
    IRemoteControl* m_pRemote = nullptr;
    CTuner* m_pTuner = nullptr;
    ULONG m_LastInputFormat[5] = {};
    ULONG m_CustomFormat[2][5] = {};
    PKSDEVICE m_pKsDevice;
    KMUTEX m_DeviceMutex;
    ULONG m_Created = 0;
    ULONG m_InitialVideoStandard = 1, m_VideoStandard = 1;
    ULONG m_OutWidth = 0, m_OutHeight = 0;
    ULONG m_AudioFrequency = 48000;
    ULONG m_medium_instance_id = 0;
    ULONG m_PowerState = kPowerD0;
    ULONG m_RunningStreams = 0;
    ULONG m_PnpState = kPnpNotStarted;
    PKSFILTERFACTORY m_Factories[3] = {};
    UCHAR m_InputDev[88] = {};
    CVDecoderAD9983A* m_pAD9983A = nullptr;
    CHdmiCtrl_SII9135* m_pSII9135 = nullptr;
    CADecoderCS8416* m_pCS8416 = nullptr;
    CHdmiSplt_IT6663* m_pIT6663 = nullptr;
    volatile ULONG m_VolumeLevel = 50;
    ULONG m_VolumeLevel2 = 50, m_VolumeDecibel = 0;
    struct {
        IStreamPin* Pin;
        ULONG State;
    } m_AcquiredPins[kPinTypes] = {};
    ULONG m_LinkGeneration = 0;
    ULONG m_StreamMode = 0;
    ULONG m_DescriptorSet = kDescriptorSets;
};

// The device of the filter a request reached; null when there is none.
CDevice* getDeviceFromIrp(PIRP irp);
extern const KSDEVICE_DESCRIPTOR g_DeviceDescriptor;
extern volatile LONG g_medium_instance_id;
