#pragma once
// The audio pins: AudioPin is the "Capture" filter's audio capture pin (mode 0, 20-ms samples,
// no gain) and the "Audio Capture" filter's sound pin (mode 1, 10-ms samples scaled by the
// device's volume level, with a play position); AudioInPin the analog input that never streams.
// Both audio pins negotiate 48 kHz, 2-channel, 16-bit PCM.
#include "capturepin.h"
#include "volume.h"

class AudioPin : public CCapturePin {
public:
    AudioPin(PKSPIN pin, CDevice* device, ULONG mode);
    NTSTATUS init();

    ULONG getPinType() override { return PIN_TYPE_AUDIO; }
    void start() override;
    NTSTATUS setState(KSSTATE to, KSSTATE from) override;
    // Counts the bytes of every completed sample for the position.
    void fillExtendedHeader(PKSSTREAM_HEADER header, ULONG field) override;
    void getPosition(KSAUDIO_POSITION* position);
    ULONG SampleRate() const { return m_SampleRate; }

    static NTSTATUS dispatchPinCreate(PKSPIN pin, PIRP irp);
    static NTSTATUS dispatchSoundPinCreate(PKSPIN pin, PIRP irp);
    static NTSTATUS pinIntersectFormat(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE callerRange,
                                       PKSDATARANGE descriptorRange, ULONG bufferSize, PVOID data, PULONG dataSize);

private:
    static NTSTATUS Create(PKSPIN pin, ULONG mode);
    ULONG m_Mode;
    ULONG m_SampleRate = 0;
};

// The "Audio Capture" filter's context: only the filter.
class CAudioCaptureFilter : public CPoolObject {
public:
    explicit CAudioCaptureFilter(PKSFILTER filter);
    static NTSTATUS dispatchFilterCreate(PKSFILTER filter, PIRP irp);
    static NTSTATUS dispatchClose(PKSFILTER filter, PIRP irp);
    PKSFILTER m_pFilter;
};

extern const KSPIN_DISPATCH kAudioPinDispatch;
extern const KSPIN_DISPATCH kSoundPinDispatch;
extern const KSPIN_DISPATCH kAudioInPinDispatch;
extern const KSFILTER_DISPATCH kAudioCaptureFilterDispatch;
extern const KSAUTOMATION_TABLE kSoundPinAutomation;
extern const KSAUTOMATION_TABLE kAudioInAutomation;
extern const KSAUTOMATION_TABLE kVolumeNodeAutomation;
