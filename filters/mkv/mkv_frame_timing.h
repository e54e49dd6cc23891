// How long an audio frame lasts when its track gives no DefaultDuration (ffmpeg writes none for
// audio): the samples the codec's frame holds, at its rate, read from the frame's own header or
// the track's codec set-up. The frame bytes are outside input: every field is read within them.
#pragma once

#include <windows.h>

#include "mkv_reader.h"

// Whether the track's frames are timed by their codec: audio without DefaultDuration, of a codec
// whose frame length is known here (AC-3, MPEG audio, AAC, FLAC).
bool MkvCodecTimesFrames(const MkvTrackRecord& t);

// The duration of the frame in `n` bytes at `p` (its whole header; any stripped header bytes in
// front), 0 when it cannot be told.
LONGLONG MkvFrameDuration_100ns(const MkvTrackRecord& t, const BYTE* p, ULONG n);

// The frame header bytes MkvFrameDuration_100ns reads at the most.
const ULONG kMkvFrameHeaderBytes = 16;
