// The playback decoders' class ids and names, as a machine that has them registers them.
#pragma once

#include <windows.h>

// {212690FB-83E5-4526-8FD7-74478B7939CD}
DEFINE_GUID(CLSID_LavVideoDecoder, 0x212690FB, 0x83E5, 0x4526, 0x8F, 0xD7, 0x74, 0x47, 0x8B, 0x79, 0x39, 0xCD);
// {A753A1EC-973E-4718-AF8E-A3F554D45C44}
DEFINE_GUID(CLSID_LavAudioDecoder, 0xA753A1EC, 0x973E, 0x4718, 0xAF, 0x8E, 0xA3, 0xF5, 0x54, 0xD4, 0x5C, 0x44);

#define LAV_VIDEO_DECODER_NAME u"LAV Video Decoder"
#define LAV_AUDIO_DECODER_NAME u"LAV Audio Decoder"
