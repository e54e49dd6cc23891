// Media types and kernel-streaming formats: the media type a pin's data range offers, the range
// a media type becomes when the proxy asks the kernel filter to intersect it with one of its
// own, and the media type of the format the intersection answers. Video ranges are
// KS_DATARANGE_VIDEO (VIDEOINFOHEADER) and KS_DATARANGE_VIDEO2 (VIDEOINFOHEADER2), VBI ranges
// KS_DATARANGE_VIDEO_VBI (KS_VBIINFOHEADER), audio ranges KSDATARANGE_AUDIO (PCM).
#pragma once

#include <streams.h>
#include <ks.h>
#include <ksmedia.h>

#include "ks_request.h"

// The media type a range offers (its largest format), and for video its stream caps.
HRESULT KsRangeMediaType(const BYTE* range, ULONG size, CMediaType* mt, VIDEO_STREAM_CONFIG_CAPS* caps);

// The range of the caller's side of an intersection: the media type's format in the layout of
// `range` (the pin's own range of the same specifier, whose flags and stream caps it takes).
HRESULT KsIntersectionRange(const CMediaType& mt, const BYTE* range, ULONG rangeSize, KsBytes* out);

// The media type of a connection format (KSDATAFORMAT and its format block).
HRESULT KsFormatMediaType(const BYTE* format, ULONG size, CMediaType* mt);

// The stream header size a pin of this media type takes: the video and VBI extended headers.
ULONG KsStreamHeaderSize(const CMediaType& mt);
