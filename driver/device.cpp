#include "device.h"

#include "capturefilter.h"

#include "driverdata.h"
#include "pciinterface.h"

volatile LONG g_medium_instance_id = 0;

namespace {
// Instance numbers in use, one bit each: a re-added card takes the lowest free number, so two
// live cards never share mediums or reference GUIDs.
volatile LONG g_InstancesInUse = 0;

CBusInterface* MakePciBridge(PKSDEVICE ksDevice, PCM_RESOURCE_LIST resources) {
    return new CPciInterface(ksDevice, resources);
}

template <class T>
void DeleteAndClear(T*& p) {
    delete p;
    p = nullptr;
}
}  // namespace

PFN_MAKE_BRIDGE CDevice::s_MakeBridge = MakePciBridge;

ULONG CDevice::TakeInstance() {
    for (;;) {
        LONG used = g_InstancesInUse;
        ULONG bit = 0;
        while (bit < kMaxInstances && (used & (1L << bit)))
            ++bit;
        if (bit == kMaxInstances)
            return 0;
        if (InterlockedCompareExchange(&g_InstancesInUse, used | (1L << bit), used) == used)
            return bit + 1;
    }
}

void CDevice::GiveInstance(ULONG instance) {
    if (instance == 0 || instance > kMaxInstances)
        return;
    for (;;) {
        LONG used = g_InstancesInUse;
        if (InterlockedCompareExchange(&g_InstancesInUse, used & ~(1L << (instance - 1)), used) == used)
            return;
    }
}

CDevice::CDevice(PKSDEVICE ksDevice) : m_pKsDevice(ksDevice) {
    DbgPrint("[CLASS]IDevice::IDevice()");
    KeInitializeMutex(&m_DeviceMutex, 0);
    InterlockedIncrement(&g_medium_instance_id);
    m_medium_instance_id = TakeInstance();
    DriverDataKey key(ksDevice ? ksDevice->PhysicalDeviceObject : nullptr);
    ULONG level = m_VolumeLevel;
    key.readDword("VolumeLevel", &level);
    m_VolumeLevel = level;
    key.readDword("VolumeDecibel", &m_VolumeDecibel);
    DbgPrint(" m_medium_instance_id(%d)", m_medium_instance_id);
}

CDevice::~CDevice() {
    DbgPrint("[CLASS]CDevice::~CDevice()");
    if (m_Created)
        Sys_DeviceDestroy();
    FreeDescriptors();
    GiveInstance(m_medium_instance_id);
    InterlockedDecrement(&g_medium_instance_id);
    DbgPrint("[CLASS]IDevice::~IDevice()");
}

ULONG CDevice::toDecoderStandard(ULONG standard) {
    if (standard == 0x200)
        return 8;
    if (standard == 0x400)
        return 16;
    if (standard == 0x100000)
        return 32;
    if (standard & 0x203)
        return 4;
    if (standard & 0xFF000)
        return 2;
    return 1;
}

// ---- start-up and tear-down --------------------------------------------------------------------
NTSTATUS CDevice::Sys_DeviceCreate(PCM_RESOURCE_LIST resources) {
    DbgPrint("CDevice::Sys_DeviceCreate()");
    PDEVICE_OBJECT pdo = m_pKsDevice ? m_pKsDevice->PhysicalDeviceObject : nullptr;
    WCHAR keyName[100] = {};
    ULONG got = 0;
    if (pdo && NT_SUCCESS(IoGetDeviceProperty(pdo, DevicePropertyDriverKeyName, sizeof keyName - sizeof(WCHAR), keyName,
                                              &got)))
        DbgPrint(" Driver key[ %S ]", keyName);
    for (auto& e : m_AcquiredPins)
        e.Pin = nullptr;
    if (m_Created)
        Sys_DeviceDestroy();

    NTSTATUS status = STATUS_SUCCESS;
    {
        DriverDataKey key(pdo);
        ULONG standard = 1;
        if (NT_SUCCESS(key.readDword("VideoStandard", &standard)))
            m_InitialVideoStandard = standard;
        m_VideoStandard = m_InitialVideoStandard;
    }
    DbgPrint(" Start Create classes [] ");
    ULONG deviceId = 0, vendorId = 0, xlane = 0;
    m_pCBusInterface = s_MakeBridge(m_pKsDevice, resources);
    if (!m_pCBusInterface) {
        status = STATUS_INSUFFICIENT_RESOURCES;
        goto fail;
    }
    if (m_pCBusInterface->ConfigFailed()) {
        status = STATUS_UNSUCCESSFUL;
        goto fail;
    }
    m_pCBusInterface->GetDeviceIds(&deviceId, &vendorId, &xlane);
    DbgPrint(" ----------------------------- Xlane(%d)", xlane);
    m_DescriptorSet = DescriptorSetOf(xlane, m_medium_instance_id);
    if (m_DescriptorSet >= kDescriptorSets) {
        status = STATUS_DEVICE_DATA_ERROR;
        goto fail;
    }
    status = CopyDescriptors(m_DescriptorSet);
    if (!NT_SUCCESS(status))
        goto fail;
    status = m_pCBusInterface->InitDevice();
    if (!NT_SUCCESS(status))
        goto fail;

    status = STATUS_INSUFFICIENT_RESOURCES;
    if (!(m_pCHwDetect = new CHwDetect(m_pCBusInterface)))
        goto fail;
    if (!(m_pCCommandBus = new CCommandBus(m_pCBusInterface)))
        goto fail;
    m_pCCommandBus->InitBus();
    if (!(m_pI2cChannel[0] = new CI2cChannel(m_pCCommandBus, 0)) ||
        !(m_pI2cChannel[1] = new CI2cChannel(m_pCCommandBus, 1)))
        goto fail;
    if (!(m_pCMakoRegIo = new CMakoRegIo(m_pI2cChannel[0], m_pCCommandBus)))
        goto fail;
    if (!(m_pAD9983A = new CVDecoderAD9983A(this, m_pCMakoRegIo)))
        goto fail;
    if (!(m_pIT6663 = new CHdmiSplt_IT6663(this, m_pI2cChannel[1], m_pCBusInterface, pdo)))
        goto fail;
    if (!(m_pSII9135 = new CHdmiCtrl_SII9135(this, m_pCMakoRegIo)))
        goto fail;
    if (!(m_pCS8416 = new CADecoderCS8416(this, m_pCMakoRegIo)))
        goto fail;
    if (!(m_pCHdmiSplitter =
              new CHdmiSplitter(this, static_cast<IChipVideoDec*>(m_pIT6663->GetInterface(IChipInterface::kVideo)))))
        goto fail;
    if (!(m_pIVideoDecoder = new IVideoDecoder(this, m_pAD9983A, m_pSII9135, m_InitialVideoStandard, m_pCMakoRegIo)))
        goto fail;
    if (!(m_pIAudioDecoder = new CMakoAudio(m_pCS8416, m_pSII9135, m_pCMakoRegIo)))
        goto fail;
    if (!(m_pVideoStreamManager = new CStreamManager(0x25)) || !(m_VideoPipe = m_pVideoStreamManager->PipeHandle()))
        goto fail;
    if (!(m_pAudioStreamManager = new CStreamManager(0x02)) || !(m_AudioPipe = m_pAudioStreamManager->PipeHandle()))
        goto fail;
    if (!(m_pInputMonitor =
              new CInputMonitor(this, m_pIVideoDecoder, m_pCHdmiSplitter, m_pCCommandBus, m_pCBusInterface)))
        goto fail;
    {
        StreamManagerParts parts;
        parts.bridge = m_pCBusInterface;
        parts.bus = m_pCCommandBus;
        parts.video = m_pIVideoDecoder;
        parts.audio = m_pIAudioDecoder;
        parts.monitor = m_pInputMonitor;
        parts.powerState = &m_PowerState;
        m_pVideoStreamManager->attach(parts);
        m_pAudioStreamManager->attach(parts);
    }

    status = CreateFactories();
    if (!NT_SUCCESS(status))
        goto fail;

    m_Created = 1;
    {
        const UCHAR query[1] = {0x0B};
        UCHAR reply[1] = {};
        m_pCCommandBus->SendCommand(query, sizeof query, reply, sizeof reply);
        m_LinkGeneration = reply[0];
        if (reply[0] == 0)
            DbgPrint(" USB 1.X Detected !...");
        else if (reply[0] == 2)
            DbgPrint(" USB 2.X Detected !...");
        else if (reply[0] == 3)
            DbgPrint(" USB 3.X Detected !...");
    }
    m_pInputMonitor->run(1, 0);
    m_pCHdmiSplitter->HW_setThreadRun(1, 0);
    DbgPrint("CDevice::Sys_DeviceCreate()_RET status(%x)\r\n", STATUS_SUCCESS);
    return STATUS_SUCCESS;

fail:
    Sys_DeviceDestroy();
    DbgPrint("CDevice::Sys_DeviceCreate()_RET status(%x)\r\n", status);
    return status;
}

void CDevice::Sys_DeviceDestroy() {
    DbgPrint("CDevice::Sys_DeviceDestroy()");
    if (m_pInputMonitor)
        m_pInputMonitor->run(0, 0);
    DeleteAndClear(m_pRemote);
    DeleteAndClear(m_pTuner);
    DeleteAndClear(m_pCCrossbarFilter);
    DeleteAndClear(m_pVideoStreamManager);
    DeleteAndClear(m_pAudioStreamManager);
    DeleteAndClear(m_pInputMonitor);
    DeleteAndClear(m_pCHdmiSplitter);
    DeleteAndClear(m_pIVideoDecoder);
    DeleteAndClear(m_pIAudioDecoder);
    DeleteAndClear(m_pAD9983A);
    DeleteAndClear(m_pSII9135);
    DeleteAndClear(m_pCS8416);
    DeleteAndClear(m_pIT6663);
    DeleteAndClear(m_pCMakoRegIo);
    DeleteAndClear(m_pI2cChannel[0]);
    DeleteAndClear(m_pI2cChannel[1]);
    if (m_pCCommandBus) {
        DbgPrint(" m_pCCommandBus->release() refCnt(%d)", 0);
        DeleteAndClear(m_pCCommandBus);
    }
    DeleteAndClear(m_pCHwDetect);
    if (m_pCBusInterface) {
        ULONG refs = m_pCBusInterface->Release();
        DbgPrint(" m_pCBusInterface->release() refCnt(%d)", refs);
        DeleteAndClear(m_pCBusInterface);
    }
    FreeDescriptors();
    for (auto& f : m_Factories)
        f = nullptr;
    m_Created = 0;
}

NTSTATUS CDevice::Sys_DeviceInit() {
    if (m_pIAudioDecoder)
        m_pIAudioDecoder->initialize();
    if (!m_pCCommandBus || !Sys_changeStreamMode(STREAM_MODE_DIGITAL))
        return STATUS_DEVICE_NOT_READY;
    return STATUS_SUCCESS;
}

void CDevice::Sys_DeviceStop() {
    if (m_pInputMonitor)
        m_pInputMonitor->run(0, 0);
}

void CDevice::Sys_HaltHardware() {
    if (m_pInputMonitor)
        m_pInputMonitor->run(0, 0);
    if (m_pCHdmiSplitter)
        m_pCHdmiSplitter->HW_setThreadRun(0, 0);
    if (m_pCBusInterface)
        m_pCBusInterface->Release();
}

NTSTATUS CDevice::Sys_QueryPowerDown() {
    DbgPrint("CDevice::Sys_QueryPowerDown()");
    return STATUS_SUCCESS;
}

void CDevice::Sys_PowerDown() {
    DbgPrint("CDevice::Sys_PowerDown()");
    if (!m_Created)
        return;  // a failed start left nothing to power down
    m_pInputMonitor->run(0, 0);
    m_pCHdmiSplitter->HW_setThreadRun(0, 0);
    m_pCHdmiSplitter->HW_powerDown();
    m_pIVideoDecoder->powerDown();
    m_pCCommandBus->ShutdownBus();
    m_pCBusInterface->Release();
}

void CDevice::Sys_PowerUp() {
    DbgPrint("CDevice::Sys_PowerUp()");
    if (!m_Created)
        return;
    m_pCBusInterface->InitDevice();
    m_pCCommandBus->InitBus();
    m_pCHdmiSplitter->HW_powerUp();
    m_pCHdmiSplitter->HW_setThreadRun(1, 0);
    m_pIVideoDecoder->powerUp();
    m_pIAudioDecoder->initialize();
    m_pInputMonitor->run(1, 0);
}

// ---- operations --------------------------------------------------------------------------------
NTSTATUS CDevice::Sys_ConnectCrossbarPin(ULONG input, ULONG videoArg, ULONG, ULONG audioArg1, ULONG audioArg2) {
    (void)audioArg1, (void)audioArg2;
    switch (input) {
    case VIDEO_INPUT_COMPONENT:
    case VIDEO_INPUT_HDMI:
        DbgPrint(input == VIDEO_INPUT_HDMI ? "[ VIDEO_INPUT_HDMI ]\r\n" : "[ VIDEO_INPUT_COMPONENT ]\r\n");
        if (!m_pIVideoDecoder)
            return STATUS_UNSUCCESSFUL;
        m_pIVideoDecoder->setInput(input, videoArg);
        m_pIVideoDecoder->applyInput();
        return STATUS_SUCCESS;
    case AUDIO_INPUT_TUNER: DbgPrint("[ AUDIO_INPUT_TUNER ]\r\n"); return STATUS_SUCCESS;
    case AUDIO_INPUT_LINE:
    case AUDIO_INPUT_SPDIF:
    case AUDIO_INPUT_HDMI:
    case AUDIO_INPUT_MUTE:
        DbgPrint(input == AUDIO_INPUT_LINE    ? "[ AUDIO_INPUT_LINE ]\r\n"
                 : input == AUDIO_INPUT_SPDIF ? "[ AUDIO_INPUT_SPDIF ]\r\n"
                 : input == AUDIO_INPUT_HDMI  ? "[ AUDIO_INPUT_HDMI ]\r\n"
                                              : "[ AUDIO_INPUT_MUTE ]\r\n");
        return m_pIAudioDecoder ? m_pIAudioDecoder->HW_setAudioInput(input) : STATUS_UNSUCCESSFUL;
    default: return STATUS_SUCCESS;
    }
}

ULONG CDevice::Sys_getTunerType() {
    return m_pCHwDetect && m_pCHwDetect->TunerType() == CHwDetect::kTunerType ? CHwDetect::kTunerType : 0;
}

ULONG CDevice::Sys_changeStreamMode(ULONG mode) {
    if (mode == m_StreamMode)
        return 1;
    if (!m_pCCommandBus || (mode != STREAM_MODE_ANALOG && mode != STREAM_MODE_DIGITAL))
        return 0;
    m_StreamMode = mode;
    const UCHAR message[1] = {(UCHAR)(mode == STREAM_MODE_ANALOG ? 0x50 : 0x51)};
    UCHAR reply[1] = {};
    m_pCCommandBus->SendCommand(message, sizeof message, reply, sizeof reply);
    if (!reply[0])
        DbgPrint(mode == STREAM_MODE_ANALOG ? " Error in Setting Analog Mode" : " Error in Setting Digital Mode");
    return 1;
}

void CDevice::Sys_setVideoResolution(const VIDEO_PIN_FORMAT* format) {
    KeWaitForSingleObject(&m_DeviceMutex, Executive, KernelMode, FALSE, nullptr);
    m_OutWidth = format->Width;
    m_OutHeight = (ULONG)(format->Height < 0 ? -format->Height : format->Height);
    if (m_pVideoStreamManager)
        m_pVideoStreamManager->SetOutResolution(format);
    KeReleaseMutex(&m_DeviceMutex, FALSE);
}

void CDevice::Sys_notifyPinFormatChange(const VIDEO_PIN_FORMAT* format) {
    KeWaitForSingleObject(&m_DeviceMutex, Executive, KernelMode, FALSE, nullptr);
    if (m_pVideoStreamManager)
        m_pVideoStreamManager->notifyPinFormatChange(format);
    KeReleaseMutex(&m_DeviceMutex, FALSE);
}

void CDevice::setTvAudioMode(ULONG mode) {
    ULONG input = m_pIAudioDecoder ? m_pIAudioDecoder->getAudioInput() : 0;
    DbgPrint(" mode(%d) current_input(%d)", mode, input);
    if (input != AUDIO_INPUT_TUNER)
        DbgPrint(" Do nothing if we are not on tuner audio input");
}

void CDevice::Sys_setAudioFrequency(ULONG hz) {
    KeWaitForSingleObject(&m_DeviceMutex, Executive, KernelMode, FALSE, nullptr);
    m_AudioFrequency = hz;
    if (m_pIAudioDecoder)
        m_pIAudioDecoder->HW_setSampleFrequency(hz);
    if (m_pAudioStreamManager)
        m_pAudioStreamManager->SetOutAudioParam(hz, 2, 16);
    KeReleaseMutex(&m_DeviceMutex, FALSE);
}

NTSTATUS CDevice::Sys_acquireResources(IStreamPin* pin) {
    const ULONG type = pin ? pin->getPinType() : kPinTypes;
    if (type >= kPinTypes)
        return STATUS_INVALID_PARAMETER;
    KeWaitForSingleObject(&m_DeviceMutex, Executive, KernelMode, FALSE, nullptr);
    NTSTATUS status = STATUS_SUCCESS;
    auto& entry = m_AcquiredPins[type];
    if (const ULONG mode = pin->webcamMode()) {
        // A single-input filter's pin takes the stream over and switches the card to its input.
        DbgPrint(" Webcam mode acquire !");
        if (entry.Pin && entry.Pin != pin)
            Sys_stopStream(entry.Pin);
        const ULONG audioInput = m_pIAudioDecoder ? m_pIAudioDecoder->getAudioInput() : 0;
        DbgPrint(" PrevAudioInput(%d)", audioInput);
        const ULONG wantAudio = mode == 1 ? AUDIO_INPUT_HDMI : AUDIO_INPUT_LINE;
        const ULONG wantVideo = mode == 1 ? VIDEO_INPUT_HDMI : VIDEO_INPUT_COMPONENT;
        if (audioInput != wantAudio) {
            auto& audio = m_AcquiredPins[PIN_TYPE_AUDIO];
            if (audio.Pin && audio.State == 2) {
                Sys_stopStream(audio.Pin);
                audio.State = 3;
            }
            if (NT_SUCCESS(Sys_ConnectCrossbarPin(wantAudio, 0, 0, 0, 0)) && m_pCCrossbarFilter)
                m_pCCrossbarFilter->followInput(wantAudio);
        }
        if (m_pVideoStreamManager)
            m_pVideoStreamManager->HW_DisableVdetect();
        if (NT_SUCCESS(Sys_ConnectCrossbarPin(wantVideo, 0, 0, 0, 0)) && m_pCCrossbarFilter)
            m_pCCrossbarFilter->followInput(wantVideo);
        entry.Pin = pin;
        entry.State = 0;
    } else if (!entry.Pin) {
        DbgPrint(" Newly acquired !");
        entry.Pin = pin;
        entry.State = 0;
    } else if (entry.Pin == pin) {
        DbgPrint(" Already acquired !");
    } else {
        status = STATUS_INSUFFICIENT_RESOURCES;
    }
    DbgPrint("IDevice::Sys_acquireResources() Ret(%x)", status);
    KeReleaseMutex(&m_DeviceMutex, FALSE);
    return status;
}

NTSTATUS CDevice::releaseResources(IStreamPin* pin) {
    if (!pin)
        return STATUS_SUCCESS;
    KeWaitForSingleObject(&m_DeviceMutex, Executive, KernelMode, FALSE, nullptr);
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    for (ULONG t = 0; t < kPinTypes; ++t)
        if (m_AcquiredPins[t].Pin == pin) {
            DbgPrint(" Found PIN_TYPE(%d) for Releasing resource", t);
            m_AcquiredPins[t].Pin = nullptr;
            m_AcquiredPins[t].State = 0;
            status = STATUS_SUCCESS;
        }
    KeReleaseMutex(&m_DeviceMutex, FALSE);
    return status;
}

NTSTATUS CDevice::Sys_startStream(IStreamPin* pin) {
    const ULONG type = pin ? pin->getPinType() : kPinTypes;
    if (type >= kPinTypes)
        return STATUS_SUCCESS;
    KeWaitForSingleObject(&m_DeviceMutex, Executive, KernelMode, FALSE, nullptr);
    NTSTATUS status = STATUS_SUCCESS;
    auto& entry = m_AcquiredPins[type];
    if (entry.Pin == pin) {
        switch (type) {
        case PIN_TYPE_VIDEO: {
            DbgPrint(" [ PIN_TYPE_VIDEO ]");
            if (pin->webcamMode()) {
                DbgPrint(" Webcam mode play !");
                auto& audio = m_AcquiredPins[PIN_TYPE_AUDIO];
                if (audio.Pin && audio.State == 3) {
                    if (NT_SUCCESS(m_pAudioStreamManager->start(m_AudioPipe, audio.Pin, STREAM_MODE_ANALOG,
                                                                STREAM_TYPE_AUDIO)))
                        m_RunningStreams |= 0x02;
                    audio.State = 2;
                }
            }
            status = m_pVideoStreamManager->start(m_VideoPipe, pin, STREAM_MODE_ANALOG, STREAM_TYPE_VIDEO);
            entry.State = 2;
            if (NT_SUCCESS(status))
                m_RunningStreams |= 0x01;
            break;
        }
        case PIN_TYPE_AUDIO:
            DbgPrint(" [ PIN_TYPE_AUDIO ]");
            status = m_pAudioStreamManager->start(m_AudioPipe, pin, STREAM_MODE_ANALOG, STREAM_TYPE_AUDIO);
            entry.State = 2;
            if (NT_SUCCESS(status))
                m_RunningStreams |= 0x02;
            break;
        case PIN_TYPE_VBI: DbgPrint(" [ PIN_TYPE_VBI ]"); break;
        case PIN_TYPE_MPEG_TRANSPORT: DbgPrint(" [ PIN_TYPE_MPEG_TRANSPORT ]"); break;
        default: break;
        }
    }
    DbgPrint(" m_RunningStreams(0x%02x)", m_RunningStreams);
    KeReleaseMutex(&m_DeviceMutex, FALSE);
    return status;
}

NTSTATUS CDevice::Sys_stopStream(IStreamPin* pin) {
    const ULONG type = pin ? pin->getPinType() : kPinTypes;
    if (type >= kPinTypes)
        return STATUS_UNSUCCESSFUL;
    KeWaitForSingleObject(&m_DeviceMutex, Executive, KernelMode, FALSE, nullptr);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    auto& entry = m_AcquiredPins[type];
    if (entry.Pin == pin) {
        status = STATUS_SUCCESS;
        switch (type) {
        case PIN_TYPE_VIDEO:
            status = m_pVideoStreamManager->stop(m_VideoPipe, pin, STREAM_MODE_ANALOG, STREAM_TYPE_VIDEO);
            entry.State = 0;
            m_RunningStreams &= ~0x01u;
            break;
        case PIN_TYPE_AUDIO:
            status = m_pAudioStreamManager->stop(m_AudioPipe, pin, STREAM_MODE_ANALOG, STREAM_TYPE_AUDIO);
            entry.State = 0;
            m_RunningStreams &= ~0x02u;
            break;
        case PIN_TYPE_VBI: m_RunningStreams &= ~0x04u; break;
        case PIN_TYPE_MPEG_TRANSPORT: m_RunningStreams &= ~0x20u; break;
        case PIN_TYPE_MPEG_PROGRAM: m_RunningStreams &= ~0x08u; break;
        default: break;
        }
    }
    DbgPrint(" m_RunningStreams(0x%02x)", m_RunningStreams);
    DbgPrint("CDevice::Sys_stopStream() status(%x)", status);
    KeReleaseMutex(&m_DeviceMutex, FALSE);
    return status;
}

void CDevice::UpdateVolume(ULONG level, LONG decibel) {
    m_VolumeLevel = level;
    m_VolumeDecibel = (ULONG)decibel;
    DbgPrint("IDevice::UpdateVolume() Vol(%d) Decibel(%d)", level, decibel);
    DriverDataKey key(m_pKsDevice ? m_pKsDevice->PhysicalDeviceObject : nullptr);
    key.writeDword("VolumeLevel", level);
    key.writeDword("VolumeDecibel", (ULONG)decibel);
}

ULONG CDevice::VideoStandard() { return m_pIVideoDecoder ? m_pIVideoDecoder->_video_standard : 0; }

void CDevice::SetAudioStandard(ULONG standard) {
    if (m_pIAudioDecoder)
        m_pIAudioDecoder->HW_setAudioStandard(standard);
}

void CDevice::StoreCountryCode(ULONG code) {
    DriverDataKey key(m_pKsDevice ? m_pKsDevice->PhysicalDeviceObject : nullptr);
    key.writeDword("TunerCountryCode", code);
}

void CDevice::Sys_notifyPreChannelChange() {
    if (m_pIAudioDecoder)
        m_pIAudioDecoder->HW_notifyPreChannelChange();
}

void CDevice::Sys_notifyPostChannelChange() {
    if (m_pIVideoDecoder)
        m_pIVideoDecoder->sync();
    if (m_pIAudioDecoder)
        m_pIAudioDecoder->HW_notifyPostChannelChange();
}

void CDevice::updateCustomDataRange(ULONG index, ULONG width, ULONG height, ULONG interlace, ULONG rateX100,
                                    ULONG duration) {
    if (!m_pCustomDataRangeYUY2 || !m_pCustomDataRangeYUY2Info2)
        return;
    if (index == 0)
        UpdateCustomRange(m_pCustomDataRangeYUY2, width, height, interlace, rateX100, duration, m_CustomFormat[0]);
    else
        UpdateCustomRange2(m_pCustomDataRangeYUY2Info2, width, height, interlace, rateX100, duration,
                           m_CustomFormat[1]);
    m_LastInputFormat[0] = width;
    m_LastInputFormat[1] = height;
    m_LastInputFormat[2] = interlace;
    m_LastInputFormat[3] = rateX100;
    m_LastInputFormat[4] = duration;
}

void CDevice::auxInfoChanged() {
    ULONG value = 0;
    PUCHAR buffer = nullptr;
    if (m_pInputMonitor && m_pVideoStreamManager && m_pInputMonitor->takeAuxInfo(&value, &buffer))
        m_pVideoStreamManager->PostAppMsg(value);  // the HDR state: 0 off, 1 on
}

CardAccessParts CDevice::AccessParts() {
    CardAccessParts p;
    p.monitor = m_pInputMonitor;
    p.customFormat1 = m_CustomFormat[1];
    p.video = m_pVideoStreamManager;
    p.audio = m_pAudioStreamManager;
    p.bridge = m_pCBusInterface;
    p.bus = m_pCCommandBus;
    p.videoDecoder = m_pIVideoDecoder;
    p.splitter = m_pCHdmiSplitter;
    p.pdo = m_pKsDevice ? m_pKsDevice->PhysicalDeviceObject : nullptr;
    return p;
}

DiagParts CDevice::Diag() {
    DiagParts d;
    d.channel0 = m_pI2cChannel[0];
    d.regIo = m_pCMakoRegIo;
    d.bus = m_pCCommandBus;
    d.audio = m_pIAudioDecoder;
    return d;
}

// ---- device dispatch ---------------------------------------------------------------------------
NTSTATUS CDevice::dispatchDeviceCreate(PKSDEVICE device) {
    DbgPrint("CDevice::dispatchDeviceCreate()");
    if (!device)
        return STATUS_UNSUCCESSFUL;
    CDevice* d = new CDevice(device);
    if (!d)
        return STATUS_INSUFFICIENT_RESOURCES;
    d->m_StreamMode = 0;
    device->Context = d;
    return STATUS_SUCCESS;
}

NTSTATUS CDevice::dispatchPnpStart(PKSDEVICE device, PIRP irp, PCM_RESOURCE_LIST translated,
                                   PCM_RESOURCE_LIST untranslated) {
    DbgPrint("IDevice::dispatchPnpStart() BuildDate(%s/%s)", __DATE__, __TIME__);
    if (!device || !irp || !translated || !untranslated)
        return STATUS_UNSUCCESSFUL;
    auto* d = static_cast<CDevice*>(device->Context);
    if (!d)
        return STATUS_INSUFFICIENT_RESOURCES;
    d->m_pKsDevice = device;
    NTSTATUS status = d->Sys_DeviceCreate(translated);
    if (!NT_SUCCESS(status)) {
        DbgPrint(" Failed to Sys_DeviceCreate()");
    } else {
        status = d->Sys_DeviceInit();
        if (!NT_SUCCESS(status))
            DbgPrint(" Failed to Sys_DeviceInit()");
    }
    d->m_PnpState = kPnpStarted;
    return status;
}

void CDevice::dispatchPnpStop(PKSDEVICE device, PIRP) {
    DbgPrint("IDevice::dispatchPnpStop()");
    auto* d = device ? static_cast<CDevice*>(device->Context) : nullptr;
    if (!d)
        return;
    d->Sys_DeviceDestroy();
    d->m_PnpState = kPnpNotStarted;
}

void CDevice::dispatchRemove(PKSDEVICE device, PIRP) {
    DbgPrint("CDevice::dispatchRemove()");
    if (!device)
        return;
    delete static_cast<CDevice*>(device->Context);
    device->Context = nullptr;
}

NTSTATUS CDevice::dispatchQueryPower(PKSDEVICE device, PIRP, DEVICE_POWER_STATE to, DEVICE_POWER_STATE,
                                     SYSTEM_POWER_STATE, SYSTEM_POWER_STATE, POWER_ACTION) {
    if (to != PowerDeviceD0 && to != PowerDeviceD3)
        return STATUS_NOT_SUPPORTED;
    auto* d = device ? static_cast<CDevice*>(device->Context) : nullptr;
    if (!d)
        return STATUS_SUCCESS;
    if (d->m_PnpState == kPnpNotStarted || d->Sys_isStreamRunning(3))
        return STATUS_INVALID_DEVICE_STATE;
    if (to == PowerDeviceD3)
        d->Sys_QueryPowerDown();
    return STATUS_SUCCESS;
}

void CDevice::dispatchSetPower(PKSDEVICE device, PIRP, DEVICE_POWER_STATE to, DEVICE_POWER_STATE from) {
    auto* d = device ? static_cast<CDevice*>(device->Context) : nullptr;
    // After a failed start nothing exists to power: the created flag is clear.
    if (to == from || !d || d->m_PnpState == kPnpNotStarted || !d->m_Created)
        return;
    if (to == PowerDeviceD3) {
        d->m_PowerState = kPowerD3;
        d->Sys_PowerDown();
    } else if (to == PowerDeviceD0) {
        d->Sys_PowerUp();
        d->m_PowerState = kPowerD0;
    }
}

NTSTATUS CDevice::dispatchQueryInterface(PKSDEVICE device, PIRP irp) {
    if (!device || !irp)
        return STATUS_UNSUCCESSFUL;
    return STATUS_NOT_SUPPORTED;
}

CDevice* getDeviceFromIrp(PIRP irp) {
    if (!irp)
        return nullptr;
    PKSFILTER filter = KsGetFilterFromIrp(irp);
    PKSDEVICE device = filter ? KsFilterGetDevice(filter) : nullptr;
    return device ? static_cast<CDevice*>(device->Context) : nullptr;
}

// ---- descriptors and filter factories ------------------------------------------------------------
namespace {
template <class T>
T* PoolCopy(const T* source, ULONG count) {
    auto* p = static_cast<T*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(T) * count, kDriverPoolTag));
    if (p)
        memcpy(p, source, sizeof(T) * count);
    return p;
}
template <class T>
void PoolFree(T*& p) {
    if (p)
        ExFreePoolWithTag(p, kDriverPoolTag);
    p = nullptr;
}
}  // namespace

NTSTATUS CDevice::CopyDescriptors(ULONG set) {
    KS_DATARANGE_VIDEO range0;
    KS_DATARANGE_VIDEO2 range1;
    BuildCustomVideoRange(&range0);
    BuildCustomVideoRange2(&range1);
    m_pCapturePins = PoolCopy(kCapturePinTemplates, kCapturePins);
    m_pHdmiPin = PoolCopy(&kWebCamPinTemplate, 1);
    m_pComponentPin = PoolCopy(&kWebCamPinTemplate, 1);
    m_pCustomDataRangeYUY2 = PoolCopy(&range0, 1);
    m_pCustomDataRangeYUY2Info2 = PoolCopy(&range1, 1);
    m_pCaptureVideoOutPinDataRanges = static_cast<PKSDATARANGE*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(PKSDATARANGE) * kVideoRanges, kDriverPoolTag));
    for (ULONG f = 0; f < kFilters; ++f) {
        KSFILTER_DESCRIPTOR d;
        MakeFilterDescriptor(f, set, &d);
        m_FilterDescriptors[f] = PoolCopy(&d, 1);
    }
    if (!m_pCapturePins || !m_pHdmiPin || !m_pComponentPin || !m_pCustomDataRangeYUY2 || !m_pCustomDataRangeYUY2Info2 ||
        !m_pCaptureVideoOutPinDataRanges)
        return STATUS_INSUFFICIENT_RESOURCES;
    for (auto* d : m_FilterDescriptors)
        if (!d)
            return STATUS_INSUFFICIENT_RESOURCES;
    for (ULONG i = 0; i < kFixedVideoRanges; ++i)
        m_pCaptureVideoOutPinDataRanges[i] = FixedVideoRange(i);
    m_pCaptureVideoOutPinDataRanges[kCustomRange0] = reinterpret_cast<PKSDATARANGE>(m_pCustomDataRangeYUY2);
    m_pCaptureVideoOutPinDataRanges[kCustomRange1] = reinterpret_cast<PKSDATARANGE>(m_pCustomDataRangeYUY2Info2);
    DbgPrint(" DataRanges size(%d) YUY2(%x) YUY2Info2(%x)", (ULONG)(sizeof(PKSDATARANGE) * kVideoRanges),
             (ULONG)(ULONG_PTR)m_pCustomDataRangeYUY2, (ULONG)(ULONG_PTR)m_pCustomDataRangeYUY2Info2);
    KSPIN_DESCRIPTOR_EX* const videoPins[] = {&m_pCapturePins[2], m_pHdmiPin, m_pComponentPin};
    for (KSPIN_DESCRIPTOR_EX* pin : videoPins) {
        pin->PinDescriptor.DataRangesCount = kVideoRanges;
        pin->PinDescriptor.DataRanges = m_pCaptureVideoOutPinDataRanges;
    }
    m_FilterDescriptors[kFilterCapture]->PinDescriptors = m_pCapturePins;
    m_FilterDescriptors[kFilterWebCamHdmi]->PinDescriptors = m_pHdmiPin;
    m_FilterDescriptors[kFilterWebCamComponent]->PinDescriptors = m_pComponentPin;
    return STATUS_SUCCESS;
}

void CDevice::FreeDescriptors() {
    PoolFree(m_pCapturePins);
    PoolFree(m_pHdmiPin);
    PoolFree(m_pComponentPin);
    PoolFree(m_pCustomDataRangeYUY2);
    PoolFree(m_pCustomDataRangeYUY2Info2);
    PoolFree(m_pCaptureVideoOutPinDataRanges);
    for (auto*& d : m_FilterDescriptors)
        PoolFree(d);
}

NTSTATUS CDevice::CreateFactories() {
    static const char* const kLogs[kFilters] = {" Create Capture filter [] ", " Create WebCamHdmi filter [] ",
                                                " Create WebCamComponent filter [] ",
                                                " Create Audio Capture filter [] ", " Create CrossBar filter [] "};
    PDEVICE_OBJECT fdo = m_pKsDevice ? m_pKsDevice->FunctionalDeviceObject : nullptr;
    // Audio capture first, then the three capture filters, then the crossbar.
    static const ULONG kOrder[kFilters] = {kFilterAudioCapture, kFilterCapture, kFilterWebCamHdmi,
                                           kFilterWebCamComponent, kFilterCrossbar};
    for (ULONG f : kOrder) {
        DbgPrint(kLogs[f]);
        if (f == kFilterCrossbar) {
            m_pCCrossbarFilter = new CCrossbarFilter(m_pKsDevice ? m_pKsDevice->PhysicalDeviceObject : nullptr, this,
                                                     m_medium_instance_id);
            if (!m_pCCrossbarFilter || !m_pCCrossbarFilter->Ready()) {
                DbgPrint("Unable to allocate CCrossbarFilter object");
                return STATUS_INSUFFICIENT_RESOURCES;
            }
        }
        PKSFILTERFACTORY factory = nullptr;
        NTSTATUS status = KsCreateFilterFactory(fdo, m_FilterDescriptors[f], nullptr, nullptr, KSCREATE_ITEM_FREEONSTOP,
                                                nullptr, nullptr, &factory);
        if (!NT_SUCCESS(status))
            return status;
        KsFilterFactoryUpdateCacheData(factory, nullptr);
        if (f <= kFilterWebCamComponent)
            m_Factories[f] = factory;
    }
    return m_pCCrossbarFilter->registerFilter(m_pKsDevice->PhysicalDeviceObject, m_medium_instance_id);
}

void CDevice::Sys_setVideoStandard(ULONG standard) {
    KeWaitForSingleObject(&m_DeviceMutex, Executive, KernelMode, FALSE, nullptr);
    m_VideoStandard = standard;
    if (m_pIVideoDecoder) {
        m_pIVideoDecoder->_video_standard = standard;
        m_pIVideoDecoder->setVideoMode(toDecoderStandard(standard));
    }
    DbgPrint("IDevice::updatePinDataRanges()");
    if (m_pKsDevice) {
        KsAcquireDevice(m_pKsDevice);
        for (PKSFILTERFACTORY factory : m_Factories) {
            if (!factory)
                continue;
            for (PKSFILTER f = KsFilterFactoryGetFirstChildFilter(factory); f; f = KsFilterGetNextSiblingFilter(f))
                if (f->Context)
                    static_cast<CCaptureFilter*>(f->Context)->notifyVideoStandardChanges();
        }
        KsReleaseDevice(m_pKsDevice);
    }
    KeReleaseMutex(&m_DeviceMutex, FALSE);
}
