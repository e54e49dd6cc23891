// Filter-choice records: the built-in candidate lists, the renderer defaults and the records the
// instance keeps, one per role.
#include <string.h>
#include <uuids.h>

#include <initializer_list>

#include "FilterLookup.h"
#include "TvModule.h"

namespace {

// {33D9A760-90C8-11D0-BD43-00A0C911CE86}, {33D9A761-...}, {E0F158E1-CB04-11D0-BD4E-00A0C911CE86}
const GUID kVideoCompressors = {0x33D9A760, 0x90C8, 0x11D0, {0xBD, 0x43, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
const GUID kAudioCompressors = {0x33D9A761, 0x90C8, 0x11D0, {0xBD, 0x43, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
const GUID kAudioRenderers = {0xE0F158E1, 0xCB04, 0x11D0, {0xBD, 0x4E, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};

struct Candidate {
    const GUID* category;  // null: the legacy filter category
    GUID clsid;
};

struct ChoiceList {
    DWORD id;
    // Entry 0 is the first registered of its alternatives, its CLSID written only when one is found.
    bool firstOfAlternatives;
    const char* byName;  // looked up by this friendly name alone
    Candidate entries[3];
    int count;
};

#define G(a, b, c, d0, d1, d2, d3, d4, d5, d6, d7)  \
    {                                               \
        a, b, c, { d0, d1, d2, d3, d4, d5, d6, d7 } \
    }
const GUID kMpeg2Decoders[3] = {
    G(0x37991D68, 0x42A3, 0x40E3, 0x8C, 0x05, 0x03, 0x71, 0x70, 0xE1, 0xA4, 0x2A),
    G(0x8ACD52ED, 0x9C2D, 0x4008, 0x91, 0x29, 0xDC, 0xE9, 0x55, 0xD8, 0x60, 0x65),
    G(0x9BC1B781, 0x85E3, 0x11D2, 0x98, 0xD0, 0x00, 0x80, 0xC8, 0x4E, 0x9C, 0x39),
};
const GUID kH264A = G(0x212690FB, 0x83E5, 0x4526, 0x8F, 0xD7, 0x74, 0x47, 0x8B, 0x79, 0x39, 0xCD);
const GUID kH264B = G(0x04FE9017, 0xF873, 0x410E, 0x87, 0x1E, 0xAB, 0x91, 0x66, 0x1A, 0x4E, 0xF7);
const GUID kLavVideo = G(0xEE30215D, 0x164F, 0x4A92, 0xA4, 0xEB, 0x9D, 0x4C, 0x13, 0x39, 0x0F, 0x9F);
const GUID kAc3A = G(0x9BC1B780, 0x85E3, 0x11D2, 0x98, 0xD0, 0x00, 0x80, 0xC8, 0x4E, 0x9C, 0x39);
const GUID kLavAudio = G(0xA753A1EC, 0x973E, 0x4718, 0xAF, 0x8E, 0xA3, 0xF5, 0x54, 0xD4, 0x5C, 0x44);
const GUID kMp3 = G(0xBBEEA841, 0x0A63, 0x4F52, 0xA7, 0xAB, 0xA9, 0xB3, 0xA8, 0x4E, 0xD3, 0x8A);
const GUID kAviMux = G(0xE2510970, 0xF137, 0x11CE, 0x8B, 0x67, 0x00, 0xAA, 0x00, 0xA3, 0xF1, 0xA6);
const GUID kX264Vfw = G(0x00098205, 0x76CC, 0x497E, 0x98, 0xA1, 0x6E, 0xF1, 0x0D, 0x0B, 0xF2, 0x6C);
const GUID kAacEncA = G(0xBCF21CE5, 0x542D, 0x4102, 0x8D, 0x84, 0xAD, 0x07, 0x84, 0x05, 0x9B, 0x6E);
const GUID kAacEncB = G(0xB8D27088, 0xFF5F, 0x4B7C, 0x98, 0xDC, 0x0E, 0x91, 0xA1, 0x69, 0x62, 0x86);
const GUID kTsMux = G(0xCFD28198, 0x115C, 0x4606, 0xBD, 0x64, 0x27, 0xA7, 0xE0, 0x05, 0x1D, 0x2A);
const GUID kTsAudio = G(0x15BEBB32, 0x5BB5, 0x42B6, 0xB4, 0x5A, 0xBA, 0x49, 0xF7, 0x8B, 0xA1, 0x9F);
const GUID kMp4MuxA = G(0xEBA0A777, 0x129A, 0x44BE, 0xBB, 0x5F, 0x2B, 0x0C, 0x51, 0xA1, 0x0D, 0x99);
const GUID kMp4MuxB = G(0x5FD85181, 0xE542, 0x4E52, 0x8D, 0x9D, 0x5D, 0x61, 0x3C, 0x30, 0x13, 0x1B);
const GUID kMp4MuxC = G(0x0755FD77, 0xC79A, 0x4ED3, 0x9E, 0x2B, 0x8F, 0x90, 0xB1, 0x49, 0x65, 0x10);
const GUID kMp4VideoC = G(0xF9D05B58, 0xA2D6, 0x431A, 0x92, 0x52, 0x1F, 0x05, 0xEA, 0x2F, 0x33, 0x64);
const GUID kMp4AudioA = G(0x8BC7AC4E, 0x45B5, 0x4774, 0x82, 0x40, 0x94, 0xE4, 0x82, 0x12, 0x12, 0xB3);
const GUID kMp4AudioB = G(0x34C7AD29, 0xA6FD, 0x48E1, 0x9A, 0xEF, 0xE7, 0xA7, 0x39, 0x79, 0x12, 0xB7);
const GUID kDeftEncH264 = G(0x256D99A5, 0xEE7A, 0x4F7F, 0xA7, 0xC0, 0xC7, 0x8A, 0xAD, 0xB2, 0xC6, 0x09);
const GUID kDeftEncH265 = G(0xF72C3600, 0x5480, 0x483B, 0xB1, 0x30, 0xDF, 0x9B, 0xCF, 0x21, 0x0A, 0x82);
const GUID kDeftMuxer = G(0x45151006, 0x02EB, 0x40DC, 0xB8, 0xF8, 0x92, 0xFF, 0x4C, 0x4D, 0x04, 0x47);
#undef G

const ChoiceList kLists[] = {
    {1, true, nullptr, {{nullptr, {}}, {nullptr, kH264A}}, 2},
    {2, false, nullptr, {{nullptr, kH264A}, {nullptr, kH264B}}, 2},
    {3, false, "LAV Video Decoder", {{nullptr, kLavVideo}}, 1},
    {5, true, nullptr, {{nullptr, {}}, {nullptr, kLavAudio}}, 2},
    {6, false, nullptr, {{nullptr, kLavAudio}}, 1},
    {7, false, nullptr, {{nullptr, kLavAudio}}, 1},
    {8, false, nullptr, {{nullptr, kLavAudio}, {nullptr, kMp3}}, 2},
    {100, false, nullptr, {{nullptr, kAviMux}}, 1},
    {101, false, nullptr, {{nullptr, kDeftEncH264}, {&kVideoCompressors, kX264Vfw}}, 2},
    {102, false, nullptr, {{nullptr, kAacEncA}, {nullptr, kAacEncB}}, 2},
    {200, false, nullptr, {}, 0},
    {201, false, nullptr, {}, 0},
    {202, false, nullptr, {}, 0},
    {300, false, nullptr, {{nullptr, kTsMux}}, 1},
    {301, false, nullptr, {{nullptr, kDeftEncH264}, {&kVideoCompressors, kX264Vfw}}, 2},
    {302, false, nullptr, {{&kAudioCompressors, kTsAudio}}, 1},
    {400, false, nullptr, {{nullptr, kMp4MuxA}, {nullptr, kMp4MuxB}, {nullptr, kMp4MuxC}}, 3},
    {401, false, nullptr, {{nullptr, kDeftEncH264}, {nullptr, kDeftEncH265}, {&kVideoCompressors, kMp4VideoC}}, 3},
    {402, false, nullptr, {{nullptr, kMp4AudioA}, {nullptr, kMp4AudioB}}, 2},
    {410, false, nullptr, {{nullptr, kDeftMuxer}}, 1},
    {411, false, nullptr, {{nullptr, kDeftEncH264}, {nullptr, kDeftEncH265}, {&kVideoCompressors, kX264Vfw}}, 3},
    {412, false, nullptr, {{nullptr, kAacEncA}, {nullptr, kAacEncB}}, 2},
};

// The alternatives of entry 0 where the list takes the first registered of several.
const GUID* Alternatives(DWORD id, int* count) {
    static const GUID ac3[1] = {kAc3A};
    *count = id == 1 ? 3 : 1;
    return id == 1 ? kMpeg2Decoders : ac3;
}

void SetName(CapFilterEntry& e, const char* name) {
    size_t n = strnlen(name, sizeof(e.name) - 1);
    memcpy(e.name, name, n);
    e.name[n] = 0;
}

}  // namespace

// Record slots, one per role: the decoders and encoders of the lists, the two renderers, volume.
CapFilterChoice* CTvModule::ChoiceRecord(int id) {
    int slot = 0;
    for (const ChoiceList& l : kLists) {
        if (l.id == DWORD(id))
            return &m_Choices[slot];
        ++slot;
    }
    for (DWORD other : {DWORD(CapChoiceVideoRenderer), DWORD(CapChoiceAudioRenderer), DWORD(600)}) {
        if (other == DWORD(id))
            return &m_Choices[slot];
        ++slot;
    }
    return nullptr;
}

int CTvModule::GetFilterChoiceDefaults(int id, CapFilterChoice* record) {
    if (!record)
        return 0;
    record->count = 0;
    record->selected = kCapNoFilterSelected;
    const ChoiceList* list = nullptr;
    for (const ChoiceList& l : kLists)
        if (l.id == DWORD(id))
            list = &l;
    if (!list)
        return 0;
    for (int i = 0; i < list->count; ++i) {
        CapFilterEntry& e = record->entry[i];
        const Candidate& c = list->entries[i];
        const GUID& category = c.category ? *c.category : CLSID_LegacyAmFilterCategory;
        e.name[0] = 0;
        e.category = category;
        char name[256] = "";
        bool found = false;
        if (i == 0 && list->firstOfAlternatives) {
            int n = 0;
            const GUID* alternatives = Alternatives(list->id, &n);
            for (int k = 0; k < n && !found; ++k) {
                if (HasDeviceClsid(category, alternatives[k], name) == S_OK) {
                    e.clsid = alternatives[k];
                    found = true;
                }
            }
        } else if (list->byName) {
            e.clsid = c.clsid;
            IBaseFilter* f = nullptr;
            if (FindDevice(category, nullptr, list->byName, &f, name) == S_OK) {
                found = true;
                f->Release();
            }
        } else {
            e.clsid = c.clsid;
            found = HasDeviceClsid(category, c.clsid, name) == S_OK;
        }
        if (!found)
            continue;
        SetName(e, name);
        ++record->count;
        if (record->selected == kCapNoFilterSelected)
            record->selected = DWORD(i);
    }
    if (list->count < 5)
        record->entry[list->count].name[0] = 0;
    return 1;
}

int CTvModule::GetRendererChoiceDefaults(int id, CapFilterChoice* record) {
    if (!record)
        return 0;
    struct Entry {
        const char* name;
        const GUID* clsid;
    };
    const bool evr = m_OsMajor >= 6;
    if (id == int(CapChoiceVideoRenderer)) {
        const Entry entries[] = {{"Video Mixing Renderer 7", &CLSID_VideoRendererDefault},
                                 {"Video Mixing Renderer 9", &CLSID_VideoMixingRenderer9},
                                 {"Enhanced Video Renderer", &CLSID_EnhancedVideoRenderer}};
        const int n = evr ? 3 : 2;
        record->category = CLSID_LegacyAmFilterCategory;
        record->count = 0;
        for (int i = 0; i < n; ++i) {
            SetName(record->entry[i], entries[i].name);
            record->entry[i].category = record->category;
            record->entry[i].clsid = *entries[i].clsid;
            ++record->count;
        }
        record->entry[n].name[0] = 0;
        record->selected = evr ? 2 : 0;
        return 1;
    }
    if (id == int(CapChoiceAudioRenderer)) {
        const Entry entries[] = {{"Default DirectSound Device", &CLSID_DSoundRender},
                                 {"Default WaveOut Device", &CLSID_AudioRender}};
        record->category = kAudioRenderers;
        record->count = 0;
        for (int i = 0; i < 2; ++i) {
            SetName(record->entry[i], entries[i].name);
            record->entry[i].category = record->category;
            record->entry[i].clsid = *entries[i].clsid;
            ++record->count;
        }
        record->entry[2].name[0] = 0;
        record->selected = 0;
        return 0;
    }
    return 0;
}

int CTvModule::SetFilterChoice(int id, const CapFilterChoice* record) {
    CapFilterChoice* stored = ChoiceRecord(id);
    if (!record || !stored || id == int(CapChoiceVideoRenderer) || id == int(CapChoiceAudioRenderer))
        return 0;
    const bool changed =
        record->selected != stored->selected ||
        (record->selected == kCapUserFilterEntry &&
         !IsEqualGUID(record->entry[kCapUserFilterEntry].clsid, stored->entry[kCapUserFilterEntry].clsid));
    memcpy(stored, record, sizeof(*stored));
    if (changed)
        OnRecordChoiceChanged(id);
    return 1;
}

void CTvModule::StoreRendererChoice(int id, const CapFilterChoice* choice) {
    if (choice && (id == int(CapChoiceVideoRenderer) || id == int(CapChoiceAudioRenderer)))
        memcpy(ChoiceRecord(id), choice, sizeof(*choice));
}
