#pragma once
// The record filters a recording from the card takes, as the user chooses them: each row a
// choice slot with its selected entry, and for the user's own entry the filter put there. The
// MPEG-2 program stream has no defaults: its multiplexer and encoders are the user's.
#include <uuids.h>

#include <cstring>
#include <vector>

#include "CCapApi.h"

struct RecordChoice {
    int id;
    DWORD selected;
    // The user's own filter, put in the user's entry when selected names it.
    const char* name = nullptr;
    GUID clsid = GUID_NULL;
    const GUID* category = &CLSID_LegacyAmFilterCategory;
};

// {4B5C6BC0-D60E-11D2-8F3F-0080C84E9806}, {3677BF2F-E86A-49A5-AE34-3C94D3072019} and
// {15BEBB32-5BB5-42B6-B45A-BA49F78BA19F}: the program-stream multiplexer, MPEG-2 video and Layer II
// encoders.
const GUID kPsMuxer = {0x4B5C6BC0, 0xD60E, 0x11D2, {0x8F, 0x3F, 0x00, 0x80, 0xC8, 0x4E, 0x98, 0x06}};
const GUID kMpeg2Encoder = {0x3677BF2F, 0xE86A, 0x49A5, {0xAE, 0x34, 0x3C, 0x94, 0xD3, 0x07, 0x20, 0x19}};
const GUID kLayer2Encoder = {0x15BEBB32, 0x5BB5, 0x42B6, {0xB4, 0x5A, 0xBA, 0x49, 0xF7, 0x8B, 0xA1, 0x9F}};

// Slots 200-202 on the user's entries: MPEG-2 + Layer II in a program stream.
inline std::vector<RecordChoice> ProgramStreamChoices() {
    return {{200, kCapUserFilterEntry, "MPEG-2 PS Multiplexer", kPsMuxer},
            {201, kCapUserFilterEntry, "MPEG-2 Video Encoder", kMpeg2Encoder},
            {202, kCapUserFilterEntry, "MPEG Layer-2 Audio Encoder", kLayer2Encoder, &CLSID_AudioCompressorCategory}};
}

inline void ChooseRecordFilters(CCapApi* api, const std::vector<RecordChoice>& choices) {
    for (const RecordChoice& ch : choices) {
        CapFilterChoice record;
        api->GetFilterChoiceDefaults(ch.id, &record);
        record.selected = ch.selected;
        if (ch.name) {
            CapFilterEntry& user = record.entry[ch.selected];
            strcpy(user.name, ch.name);
            user.category = *ch.category;
            user.clsid = ch.clsid;
        }
        api->SetFilterChoice(ch.id, &record);
    }
}
