#pragma once
// Test and simulation hooks of the machine's wave-in devices and their mixers (not part of any
// Windows interface).
//
// The devices are described by $WP_MACHINE/settings/audio, read at first use: one "key=value" per
// line, a blank line starts the next device. Keys:
//   name=   the device's product name (at most 31 characters), also its mixer's name
//   line=, cd=, mic=, analog=   what the LINE, COMPACTDISC, MICROPHONE and ANALOG sources carry:
//           "tone F" or "tone FL FR" (sine tones in Hz, half full scale, left and right),
//           "ramp" (every channel of frame k holds k & 0xFFFF as a signed 16-bit value, where k
//           counts frames of the platform time base: sample time * rate / 10^7),
//           "wav C:\path.wav" (a 16-bit PCM file of the machine, looped, frame for frame),
//           "silence", or "none" (the source is not connected: not active)
//   mux=    line, cd, mic or analog: the source the MUX records at start (default line)
// Without the file the machine has one device "Sim Audio Input" with line=silence, cd=ramp,
// mic=silence, analog="tone 997 1499", mux=line. A bad value is reported on standard error with
// its line and the key keeps its default.
//
// Mixer i belongs to wave-in device i. Its one destination (DST_WAVEIN, "Recording Control")
// has a MUX and a VOLUME control; its sources, in the order line, cd, mic, analog, each have a
// MUTE and a VOLUME. MUX item i is source (count - 1 - i). What a device records is the MUX's
// source scaled by its volume and the destination's volume, silence when the source is muted.
#include <mmsystem.h>

#ifdef __cplusplus
extern "C" {
#endif

// Replaces the machine's devices by a description in the file's form (NULL: read the file
// again). FALSE, with nothing changed, while a device is open or when the text has no device.
BOOL WINAPI WpWaveInSetDevices(LPCSTR description);

// Faults a device shows from now on.
#define WP_WAVEIN_FAULT_NONE 0
// waveInOpen answers MMSYSERR_ALLOCATED.
#define WP_WAVEIN_FAULT_REFUSE_OPEN 1
// Recording stands: no buffer completes and the frames of the stall are lost; clearing the fault
// resumes at the current time.
#define WP_WAVEIN_FAULT_STALL 2
// The device vanishes: its queued buffers come back done with what they hold, every later call
// on its open handle but waveInReset, waveInUnprepareHeader and waveInClose answers
// MMSYSERR_NODRIVER, and the device and its mixer leave the lists until the fault is cleared.
#define WP_WAVEIN_FAULT_UNPLUG 3
// FALSE for a device index beyond the description or an unknown fault.
BOOL WINAPI WpWaveInSetFault(UINT device, DWORD fault);

// Frames a device recorded that were lost because its own buffer (250 ms) ran over while no
// header was queued, since its description was set. FALSE for a device index beyond it.
BOOL WINAPI WpWaveInOverrunFrames(UINT device, ULONGLONG* frames);

#ifdef __cplusplus
}
#endif
