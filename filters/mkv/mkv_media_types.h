// Media types of the Matroska writer: which input types the muxer's pins take, and the
// TrackEntry each of them becomes.
#pragma once

#include <strmif.h>

#include "mkv_writer.h"

// A subtype of the FOURCC family {xxxxxxxx-0000-0010-8000-00AA00389B71}; *fourcc gets Data1.
bool MkvIsFourCCSubtype(const GUID& subtype, DWORD* fourcc);
GUID MkvFourCCSubtype(DWORD fourcc);

// The input rules of the muxer's pins (kind 1 video, 2 audio, 3 subtitle).
bool MkvCheckInputType(int kind, const AM_MEDIA_TYPE* mt);

// Builds the kind's TrackEntry from a media type. False when the type has no Matroska mapping,
// its format block is shorter than the type needs, or the entry does not fit the header.
bool MkvSetTrackFormat(CMkvWriter& writer, int kind, const AM_MEDIA_TYPE* mt);
