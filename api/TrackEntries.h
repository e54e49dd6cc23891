// Track-table entries made from media types, and the pin test the file recipes pick pins by.
#pragma once

#include <strmif.h>

#include "CapRecords.h"

// True when one of the pin's preferred media types has the major type.
bool PinOffersMajorType(IPin* pin, REFGUID major);

// The four-character code, size, interlace flag and frame time of a video connection. A code the
// subtype does not give, and the fields of a format block of another kind, stay as they are.
void VideoTrackFromMediaType(const AM_MEDIA_TYPE& type, CapVideoTrack* track);
// The code, channels and sample rate of an audio connection, with the same rule.
void AudioTrackFromMediaType(const AM_MEDIA_TYPE& type, CapAudioTrack* track);
