#pragma once
// The registered filters the graph tests build with: YUY2 -> UYVY converters at three merits
// and a UYVY renderer, served by WpQuartzTestFilters.dll.
#include <streams.h>

// {5A1C7E20-9B3D-4C21-8E55-0B6A2F41D7A1} ... A4
DEFINE_GUID(CLSID_QtPreferredConverter, 0x5A1C7E20, 0x9B3D, 0x4C21, 0x8E, 0x55, 0x0B, 0x6A, 0x2F, 0x41, 0xD7, 0xA1);
DEFINE_GUID(CLSID_QtFallbackConverter, 0x5A1C7E20, 0x9B3D, 0x4C21, 0x8E, 0x55, 0x0B, 0x6A, 0x2F, 0x41, 0xD7, 0xA2);
DEFINE_GUID(CLSID_QtUnwantedConverter, 0x5A1C7E20, 0x9B3D, 0x4C21, 0x8E, 0x55, 0x0B, 0x6A, 0x2F, 0x41, 0xD7, 0xA3);
DEFINE_GUID(CLSID_QtUyvyRenderer, 0x5A1C7E20, 0x9B3D, 0x4C21, 0x8E, 0x55, 0x0B, 0x6A, 0x2F, 0x41, 0xD7, 0xA4);

#define QT_PREFERRED_NAME u"Preferred converter"
#define QT_FALLBACK_NAME u"Fallback converter"
#define QT_UNWANTED_NAME u"Unwanted converter"
#define QT_RENDERER_NAME u"UYVY renderer"
