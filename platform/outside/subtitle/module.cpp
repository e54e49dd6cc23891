// Module table of the subtitle filter: one class per name the file recipe looks for.
#include <amfilter.h>
#include <dllsetup.h>
#include <uuids.h>

#include "subtitle_filter.h"

namespace {

const AMOVIESETUP_MEDIATYPE kVideo = {&MEDIATYPE_Video, &GUID_NULL};
const AMOVIESETUP_MEDIATYPE kText[] = {{&MEDIATYPE_Subtitle, &GUID_NULL}, {&MEDIATYPE_Text, &GUID_NULL}};
WCHAR kVideoIn[] = u"Input";
WCHAR kTextIn[] = u"Subtitle";
WCHAR kOutput[] = u"Output";
const AMOVIESETUP_PIN kPins[] = {
    {kVideoIn, FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kVideo},
    {kTextIn, FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 2, kText},
    {kOutput, FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kVideo},
};
// Never picked by the graph on its own: the recipe adds it by name.
const AMOVIESETUP_FILTER kSetup = {&CLSID_SubtitleFilter, u"" SUBTITLE_FILTER_NAME, MERIT_DO_NOT_USE, 3, kPins};
const AMOVIESETUP_FILTER kAutoSetup = {&CLSID_SubtitleFilterAuto, u"" SUBTITLE_FILTER_AUTO_NAME, MERIT_DO_NOT_USE, 3,
                                       kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"" SUBTITLE_FILTER_NAME, &CLSID_SubtitleFilter, CSubtitleFilter::CreateInstance, nullptr, &kSetup},
    {u"" SUBTITLE_FILTER_AUTO_NAME, &CLSID_SubtitleFilterAuto, CSubtitleFilter::CreateAutoInstance, nullptr,
     &kAutoSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
