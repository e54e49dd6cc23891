#pragma once
// A stream manager of the device: one for video, one for audio. Each has one pipe (a data path
// with stream slots, three parsers and one system thread); the first stream of a mode on a pipe
// starts its thread, the last one stops it. The video pipe waits for the input to lock, programs
// the video path and hands every DMA buffer to the video parser, painting black frames while the
// input is lost or has just changed; the audio pipe hands every 10-ms block to the PCM parser and
// follows the measured sample rate. The video stream manager also holds the message mailbox the
// application reads after the named driver event.
#include "pool.h"  // wdm.h first: the kernel-mode declarations of ks.h

#include <CardAccess.h>

#include "audiodecoder.h"
#include "businterface.h"
#include "commandbus.h"
#include "inputmonitor.h"
#include "parsebuffer.h"
#include "pinformat.h"
#include "videodecoder.h"

enum : ULONG { STREAM_MODE_IDLE = 0, STREAM_MODE_ANALOG = 1, STREAM_MODE_DIGITAL = 2 };
enum : ULONG { STREAM_TYPE_VIDEO = 1, STREAM_TYPE_AUDIO = 2 };
enum : ULONG { kPipeCapVideo = 0x01, kPipeCapAudio = 0x02, kPipeCapVbi = 0x04, kPipeCapTransport = 0x20 };

// What the pipe threads reach; the device fills it once its objects exist.
struct StreamManagerParts {
    CBusInterface* bridge = nullptr;
    CCommandBus* bus = nullptr;
    IVideoDecoder* video = nullptr;
    IAudioDecoder* audio = nullptr;
    CInputMonitor* monitor = nullptr;
    // The device's power state; the threads touch the hardware only at 1 (D0).
    const volatile ULONG* powerState = nullptr;
};

class CStreamManager : public CPoolObject {
public:
    static constexpr ULONG kMaxPipes = 4;
    static constexpr ULONG kSlots = 32;
    static constexpr ULONG kStartWaitMs = 500;
    static constexpr ULONG kPipePriority = 17;

    // capabilities: the stream bits its one pipe carries (0x25 video, VBI, transport; 0x02 audio).
    explicit CStreamManager(ULONG capabilities);
    virtual ~CStreamManager();

    // Configures the next pipe and its parsers; answers the pipe count (its handle), or 0 when
    // its parsers cannot be made.
    virtual ULONG addPipe(ULONG endpoint, ULONG reserved, ULONG capabilities);
    virtual void HW_Prepare(ULONG handle, ULONG slot, ULONG sameMode);
    virtual ULONG HW_StartStream(ULONG mode, ULONG type, ULONG sameMode, UCHAR b1, UCHAR b2, UCHAR b3);
    virtual ULONG HW_StopStreamSlot(ULONG pipe, ULONG slot, ULONG sameMode);
    virtual ULONG HW_StopStream(ULONG mode, ULONG type, ULONG sameMode);
    virtual ULONG HW_ControlStream(ULONG mode, ULONG type, ULONG flag);
    virtual void notifyPinFormatChange(const VIDEO_PIN_FORMAT* format);
    virtual void SetOutResolution(const VIDEO_PIN_FORMAT* format);
    virtual void SetOutAudioParam(ULONG hz, ULONG channels, ULONG bits);
    virtual void HW_EnableStream(ULONG on);
    virtual void HW_DisableVdetect();
    virtual void HW_StartVideoDma();
    virtual void HW_DumpVideoData();

    void attach(const StreamManagerParts& parts) { m_Parts = parts; }
    NTSTATUS start(ULONG handle, IStreamPin* pin, ULONG mode, ULONG type);
    NTSTATUS stop(ULONG handle, IStreamPin* pin, ULONG mode, ULONG type);

    ULONG Capabilities() const { return m_PipeCount ? m_Pipes[0].capabilities : 0; }
    // The first pipe's handle (its index plus 1); 0 when it could not be configured.
    ULONG PipeHandle() const { return m_PipeCount ? 1 : 0; }
    ULONG getGlobalPipeMode() const { return GlobalPipeMode; }
    ULONG GlobalStreamMode() const { return m_GlobalStreamMode; }
    // Whether the pipe of `handle` has a thread.
    BOOLEAN PipeHasThread(ULONG handle) const {
        return handle >= 1 && handle <= m_PipeCount && m_Pipes[handle - 1].thread != nullptr;
    }
    const VDEC_PARAM& InVdecParam() const { return m_InVdecPam; }
    const VDEC_PARAM& OutVdecParam() const { return m_OutVdecPam; }
    ULONG OutSampleRate() const { return m_OutAdecPam.SampleRate; }
    ULONG AudioBlockBytes() const { return m_AudioBlockBytes; }
    // The video pipe's parser, for the tests and the bench.
    CVideoParseBuffer* VideoParser(ULONG handle) const {
        return handle >= 1 && handle <= m_PipeCount ? m_Pipes[handle - 1].analog : nullptr;
    }

    // The mailbox: five words, and the event the application waits on (created on first use).
    const DRV_APP_MSG& AppMsg() const { return m_AppMsg; }
    // Creates or opens "\BaseNamedObjects\OrlaDrvEvent" unless it has it; FALSE when it cannot.
    BOOLEAN OpenAppEvent();
    BOOLEAN HasAppEvent() const { return m_pAppKEvent != nullptr; }
    // Stores a message: the value first, then the present flag; then sets the event when it exists.
    void PostAppMsg(ULONG value);

    // Hz the audio pipe measured at its input; 0 until it has run.
    ULONG InputSampleRate() const { return m_InAdecPam.SampleRate; }
    void SetInputSampleRate(ULONG hz) { m_InAdecPam.SampleRate = hz; }

private:
    struct Slot {
        ULONG state;  // 0 free or stopped, 2 running
        ULONG mode;
        ULONG type;
        IStreamPin* pin;
    };
    struct Pipe {
        ULONG flags;  // 0x8000 configured
        ULONG capabilities;
        ULONG state;  // 0 idle, 2 running
        ULONG mode;
        PVOID thread;
        volatile ULONG stopRequest;
        CTransportStream* digital;
        CVideoParseBuffer* analog;
        CParsePcmData* audio;
        Slot slots[kSlots];
    };
    struct SlotScan {
        BOOLEAN valid;
        ULONG freeSlot;  // kSlots when none
        BOOLEAN otherMode, sameType, sameMode;
    };
    struct StartBlock {
        ULONG pipe;
        CStreamManager* owner;
    };

    SlotScan checkStreamSlots(ULONG handle, ULONG mode, ULONG type) const;
    IPinStream* parserOf(Pipe& pipe, ULONG mode, ULONG type);
    NTSTATUS startThread(ULONG pipe);
    void endThread(Pipe& pipe);
    // Marks the pipe idle, and the stream manager too when no pipe runs.
    void idlePipe(Pipe& pipe);
    void stopSlot(ULONG pipe, ULONG slot);
    static void NTAPI static_VideoThread(PVOID context);
    static void NTAPI static_AudioThread(PVOID context);
    void VideoPipeThread(ULONG pipe);
    void AudioPipeThread(ULONG pipe);
    // Waits for D0, polling the stop event; FALSE when stopped meanwhile.
    BOOLEAN WaitForPower(Pipe& pipe);
    // Waits until the input is locked to a format the DMA buffers hold; FALSE when stopped.
    BOOLEAN WaitForLock(Pipe& pipe);
    ULONG SendMessage(const UCHAR* message, ULONG length, ULONG replyLength);
    void StartAudioPath(Pipe& pipe);

    HANDLE m_AppEvent = nullptr;
    PKEVENT m_pAppKEvent = nullptr;
    DRV_APP_MSG m_AppMsg = {};
    VDEC_PARAM m_InVdecPam = {};
    VDEC_PARAM m_OutVdecPam = {};
    ADEC_PARAM m_InAdecPam = {};
    ADEC_PARAM m_OutAdecPam = {2, 48000, 0};
    StreamManagerParts m_Parts;
    volatile ULONG GlobalPipeMode = 0;
    ULONG m_GlobalStreamMode = 0;
    KEVENT m_StartedEvent;
    KEVENT m_StopEvent;
    ULONG m_PipeCount = 0;
    Pipe m_Pipes[kMaxPipes] = {};
    ULONG m_AudioBlockBytes = 0;
};
