/*
 * Keeps groups of settings in memory and in an engine's file store, one folder for a record and
 * one file for a key. A record's constructor lists its keys with their defaults. Load then reads
 * them in that order, creates those that are absent, puts unacceptable values back to their
 * defaults, and lets AfterLoad repair values that depend on one another. Save writes the fields
 * back to files that already exist, so it relies on an earlier Load. Filter choices are merged
 * rather than copied, because the list of offered filters comes from the capture library and
 * storage supplies just the user's part. A second, separate copy of some fields lets a settings
 * page undo its edits.
 */
#include "CfgRecords.h"

#include <CCapApi.h>

#include <cstdio>
#include <cstring>
#include <string>

// Row i describes m_Dec[i], so the order of rows and the count of seven must match that array. The
// ids are not consecutive: 4 is absent.
const CfgDecoderKey kDecoderKeys[7] = {
    {"m_DecMp2Video", 1}, {"m_DecH264Video", 2}, {"m_DecH265Video", 3}, {"m_DecAc3Audio", 5},
    {"m_DecDtsAudio", 6}, {"m_DecAacAudio", 7},  {"m_DecMp3Audio", 8},
};
// Row f and column r describe m_Enc[f][r]. The ids of the last row break the pattern of hundreds
// (410, not 500), so an id has to be looked up here and cannot be computed.
const CfgEncoderKey kEncoderKeys[5] = {
    {"m_EncAviParam", {100, 101, 102}}, {"m_EncMp2Param", {200, 201, 202}}, {"m_EncTsParam", {300, 301, 302}},
    {"m_EncMp4Param", {400, 401, 402}}, {"m_EncMkvParam", {410, 411, 412}},
};

namespace {

const DWORD kRecFormatTs = 3;
const DWORD kRecFormatMpg = 2;
const DWORD kColourBitsYuy2 = 16;

// Checks that a field made of fixed-size texts has a zero byte inside each whole slot. With size
// 12 and slot 4 it looks at offsets 0, 4 and 8; a remainder shorter than a slot is not looked at.
bool TextsTerminated(const char* p, DWORD size, DWORD slot) {
    for (DWORD at = 0; at + slot <= size; at += slot) {
        if (memchr(p + at, 0, slot) == nullptr)
            return false;
    }
    return true;
}

// The user's own entry is the highest index accepted; above it just the "no filter" marker passes.
bool SelectionValid(DWORD selected) { return selected <= kCapUserFilterEntry || selected == kCapNoFilterSelected; }

// The user's own entry is part of the array too, so a record holding nothing but that entry still
// counts as offering something.
bool OffersAnyEntry(const CapFilterChoice& c) {
    for (const CapFilterEntry& e : c.entry)
        if (e.name[0])
            return true;
    return false;
}

// Takes the selected index and the user's own entry of a stored choice; the offered entries,
// their count and the record's category stay as the library gave them. "Not used" stored while
// the record named no filter was no choice of the user's: the library's default stays.
void TakeUserChoice(CapFilterChoice* field, const CapFilterChoice& stored, bool withCategory) {
    bool noChoiceMade = stored.selected == kCapNoFilterSelected && !OffersAnyEntry(stored);
    if (SelectionValid(stored.selected) && !noChoiceMade)
        field->selected = stored.selected;
    // The selection above is already taken at this point. An unterminated name therefore rejects
    // just the user entry, not the stored selection.
    CapFilterEntry& user = field->entry[kCapUserFilterEntry];
    const CapFilterEntry& saved = stored.entry[kCapUserFilterEntry];
    if (memchr(saved.name, 0, sizeof(saved.name)) == nullptr)
        return;
    memcpy(user.name, saved.name, sizeof(user.name));
    user.clsid = saved.clsid;
    // Renderer choices pass false here and keep the category they were built with.
    if (withCategory)
        user.category = saved.category;
}

void FillWords(DWORD* words, int count, DWORD value) {
    for (int i = 0; i < count; ++i)
        words[i] = value;
}

// A choice the library offers for this id, none of it selected.
CapFilterChoice OfferedChoice(CCapApi* api, DWORD id, bool renderer) {
    CapFilterChoice c = {};
    // Set before the library is asked, so without a library the result is an empty list with
    // nothing selected.
    c.selected = kCapNoFilterSelected;
    if (api && renderer)
        api->GetRendererChoiceDefaults(int(id), &c);
    else if (api)
        api->GetFilterChoiceDefaults(int(id), &c);
    return c;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

CCfgRecord::CCfgRecord(CAREngine* engine, CCaptureFrame* frame, CCapApi* api, const char* folder)
    : m_Engine(engine), m_Frame(frame), m_Api(api), m_Folder(folder) {}

CCfgRecord::~CCfgRecord() {}

// Takes the field's present bytes as its default, so the field must hold that default before the
// key is added. m_Keys and m_Defaults run in parallel: index i in one belongs to index i in the
// other.
void CCfgRecord::Add(const CfgKey& key) {
    m_Keys.push_back(key);
    const BYTE* p = static_cast<const BYTE*>(key.field);
    m_Defaults.emplace_back(p, p + key.size);
}

// Clears the whole field but writes the text into its first slot only, cut to slot - 1 characters.
// Further slots stay empty, and a null text leaves the entire field empty.
void CCfgRecord::SetText(char* field, size_t size, size_t slot, const char* def) {
    memset(field, 0, size);
    if (def)
        snprintf(field, slot, "%s", def);
}

// Finds a key by the address of its field, so pass exactly the address that was registered. A
// field without a key gives null, which the AfterLoad callers do not expect.
const BYTE* CCfgRecord::DefaultOf(const void* field) const {
    for (size_t i = 0; i < m_Keys.size(); ++i) {
        if (m_Keys[i].field == field)
            return m_Defaults[i].data();
    }
    return nullptr;
}

// Replaces the defaults of all keys in the record with the fields' present values. Called after
// Load it would turn stored settings into defaults, so it belongs between construction and Load.
void CCfgRecord::KeepDefaults() {
    m_Defaults.clear();
    for (const CfgKey& k : m_Keys) {
        const BYTE* p = static_cast<const BYTE*>(k.field);
        m_Defaults.emplace_back(p, p + k.size);
    }
}

// Registers a field for the page's undo. The copy starts as zeros, so KeepPageCopy must run before
// RestorePageCopy, or the field would be zeroed.
void CCfgRecord::PageEditable(void* field, DWORD size) {
    m_PageFields.push_back(PageField{field, std::vector<BYTE>(size)});
}

// Takes in just the fields registered with PageEditable; edits to other fields of the record are
// not undone by RestorePageCopy.
void CCfgRecord::KeepPageCopy() {
    for (PageField& f : m_PageFields)
        memcpy(f.copy.data(), f.field, f.copy.size());
}

void CCfgRecord::RestorePageCopy() {
    for (PageField& f : m_PageFields)
        memcpy(f.field, f.copy.data(), f.copy.size());
}

// Affects Save alone: the key is still created and read by Load. It marks keys that have already
// been added, so it has to follow the matching Key call.
void CCfgRecord::NotSaved(const char* name) {
    for (CfgKey& k : m_Keys) {
        if (strcmp(k.name, name) == 0)
            k.saved = false;
    }
}

void CCfgRecord::RestoreDefault(size_t key) { memcpy(m_Keys[key].field, m_Defaults[key].data(), m_Keys[key].size); }

bool CCfgRecord::Acceptable(const CfgKey& key) const {
    const char* p = static_cast<const char*>(key.field);
    if (key.textSlot && !TextsTerminated(p, key.size, key.textSlot))
        return false;
    // The value is compared as a signed 32-bit number, which lets ranges such as -15 to 15 work.
    // An unsigned field holding 0xFFFFFFFF reads as -1 and fails a minimum of 0. Both limits are
    // allowed values.
    if (key.ranged) {
        LONG v;
        memcpy(&v, p, 4);
        if (v < key.min || v > key.max)
            return false;
    }
    return true;
}

// Reads one opened key into its field; false when the key had to be renewed and could not be.
bool CCfgRecord::ReadKey(size_t index, int h) {
    const CfgKey& key = m_Keys[index];
    // Zero-filled, so whatever a short read does not deliver is zero. The kinds that read into it
    // can judge the data before the field is touched.
    std::vector<BYTE> scratch(key.size, 0);
    switch (key.kind) {
    // Reads straight over the field; a bad value is noticed only by the check after the switch.
    case CfgKey::plain: m_Engine->AR_ReadFile(h, key.field, int(key.size), key.area); break;
    case CfgKey::renewShort: {
        int got = m_Engine->AR_ReadFile(h, scratch.data(), int(key.size), key.area);
        // Fewer bytes than the structure needs means the stored block cannot fill it. The file is
        // created anew from the field, which still holds its default on a first Load, and no part
        // of the short block is used.
        if (got < int(key.size)) {
            m_Engine->AR_CloseFile(h);
            h = m_Engine->AR_CreateFile(key.name, AR_MODE_CREATE);
            if (h < 0)
                return false;
            m_Engine->AR_WriteFile(h, key.field, int(key.size), key.area);
        } else {
            memcpy(key.field, scratch.data(), key.size);
        }
        break;
    }
    case CfgKey::nonEmptyText:
        m_Engine->AR_ReadFile(h, scratch.data(), int(key.size), key.area);
        // An empty or unterminated stored text leaves the field alone, so a device name found by
        // SetDeviceDefaults survives an empty value in storage.
        if (scratch[0] != 0 && memchr(scratch.data(), 0, key.size)) {
            memcpy(key.field, scratch.data(), key.size);
        }
        break;
    case CfgKey::filterChoice:
    case CfgKey::rendererChoice: {
        // A key holds one choice record or, for an encoder family, three of them.
        m_Engine->AR_ReadFile(h, scratch.data(), int(key.size), key.area);
        // The count follows from the key's size: one record for a decoder, three for an encoder
        // family. The field must therefore be a plain array of CapFilterChoice.
        CapFilterChoice* fields = static_cast<CapFilterChoice*>(key.field);
        for (DWORD c = 0; c < key.size / sizeof(CapFilterChoice); ++c) {
            CapFilterChoice stored;
            memcpy(&stored, scratch.data() + c * sizeof(stored), sizeof(stored));
            TakeUserChoice(&fields[c], stored, key.kind == CfgKey::filterChoice);
        }
        break;
    }
    }
    m_Engine->AR_CloseFile(h);
    // Restoring changes memory only. The rejected value stays in the file until the next Save
    // overwrites it, so the message appears again on each Load before that.
    if (!Acceptable(key)) {
        fprintf(stderr, "%s: stored %s out of range, default used\n", m_Folder, key.name);
        RestoreDefault(index);
    }
    return true;
}

// AfterLoad runs even when reading stopped early, because it also works out values from fields
// that kept their defaults. The result reports the keys alone.
int CCfgRecord::Load() {
    int result = LoadKeys();
    AfterLoad();
    return result;
}

// Reads every key in order; the first key that can neither be opened nor created ends the
// series and the rest keep their defaults.
int CCfgRecord::LoadKeys() {
    // Keys are opened by bare name, so the folder has to be set first.
    m_Engine->AR_SetCurrentPath(m_Folder);
    m_Engine->AR_CacheControl(1);
    int result = 1;
    for (size_t i = 0; i < m_Keys.size() && result; ++i) {
        const CfgKey& key = m_Keys[i];
        int h = m_Engine->AR_CreateFile(key.name, AR_MODE_OPEN);
        // A key that cannot be opened is created and given the field's value, normally the
        // default. It is then rewound and read back through ReadKey like an existing one.
        if (h < 0) {
            h = m_Engine->AR_CreateFile(key.name, AR_MODE_CREATE);
            if (h < 0) {
                result = 0;
                // Leaves the loop rather than the method, so that AR_CacheControl(0) below still
                // balances the call above.
                break;
            }
            m_Engine->AR_WriteFile(h, key.field, int(key.size), key.area);
            m_Engine->AR_SetFilePoniter(h, 0, 0);
        }
        if (!ReadKey(i, h))
            result = 0;
    }
    m_Engine->AR_CacheControl(0);
    return result;
}

// Opens keys but does not create them. The first one that fails to open ends the series with 0:
// keys before it are already written, those after it keep their old stored values.
int CCfgRecord::Save() {
    m_Engine->AR_SetCurrentPath(m_Folder);
    m_Engine->AR_CacheControl(1);
    int result = 1;
    for (const CfgKey& key : m_Keys) {
        if (!key.saved)
            continue;
        int h = m_Engine->AR_CreateFile(key.name, AR_MODE_OPEN);
        if (h < 0) {
            result = 0;
            break;
        }
        m_Engine->AR_SetFilePoniter(h, 0, 0);
        m_Engine->AR_WriteFile(h, key.field, int(key.size), key.area);
        m_Engine->AR_CloseFile(h);
    }
    m_Engine->AR_CacheControl(0);
    return result;
}

// ---------------------------------------------------------------------------------------------

CCfgMain::CCfgMain(CAREngine* engine, CCaptureFrame* frame, CCapApi* api, const char* dataFolder)
    : CCfgRecord(engine, frame, api, "\\Config\\Main") {
    // Must come before the Key calls, since several of them put their defaults into members of
    // this structure. The gain set next has no key here, so it is neither loaded nor saved by this
    // record.
    memset(&m_CapConfig, 0, sizeof(m_CapConfig));
    m_CapConfig.audioGain = 100;
    const std::string data(dataFolder);

    Key("m_RefVerticalAxis", m_RefVerticalAxis, 1);
    Key("m_MainWinPos", m_MainWinPos, {300, 200, 1020, 727});
    Key("m_ScrRatioMode", m_ScrRatioMode, 0);
    Key("m_ScrRatioX", m_ScrRatioX, 100);
    Key("m_ScrRatioY", m_ScrRatioY, 100);
    Key("m_UserScrRatioX", m_UserScrRatioX, 100);
    Key("m_UserScrRatioY", m_UserScrRatioY, 100);
    KeyRanged("m_ImageFormat", m_ImageFormat, 0, 0, 2);
    KeyTexts("m_RecPathName", m_RecPathName, (data + "\\Record").c_str());
    KeyTexts("m_TimeshiftPathName", m_TimeshiftPathName, (data + "\\Timeshift").c_str());
    KeyTexts("m_ImagePathName", m_ImagePathName, (data + "\\Image").c_str());
    KeyRanged("m_MainStatus", m_MainStatus, 0, 0, 6);
    KeyRanged("m_Volume", m_CapConfig.volume, 80, 0, 100);
    Key("m_BarView", m_BarView, {2, 1, 1, 0});
    KeyRanged("m_CtrlAlign", m_CtrlAlign, 2, 0, 2);
    KeyRanged("m_BarSize", m_BarSize, 0, 0, 2);
    Key("m_ConfigWinPos", m_ConfigWinPos, {0, 0, 0, 0});
    Key("m_DeinterlaceMode", m_CapConfig.deinterlace, 1);
    Key("m_PlayMode", m_CapConfig.graphMode, CapGraphCard);
    Key("m_DispRecSize", m_DispRecSize, 1);
    Key("m_YearMonthFolder", m_YearMonthFolder, 1);
    Key("m_SchWinPos", m_SchWinPos, {10, 10});
    Key("m_ClickFrame", m_ClickFrame, 1);
    Key("m_FrameSec", m_FrameSec, 3);
    Key("m_ChManShow", m_ChManShow, 0);
    Key("m_ChManWinPos", m_ChManWinPos, {10, 10});
    // The numbers after the field are the default, the minimum and the maximum. A stored 200 is
    // above 180, so Load puts back 30.
    KeyRanged("m_TimeshiftTime", m_TimeshiftTime, 30, 5, 180);
    Key("m_TimeshiftMode", m_TimeshiftMode, 0);
    Key("m_DtvCcOnOff", m_DtvCcOnOff, 0, 1);
    KeyRanged("m_DtvCcMode", m_DtvCcMode, 1, 1, 2, 1);
    KeyRanged("m_CcAdjRow", m_CcAdjRow, 0, -15, 15, 1);
    KeyRanged("m_CcAdjCol", m_CcAdjCol, 0, -40, 40, 1);
    Key("m_ScrWinPos", m_ScrWinPos, {40, 40, 680, 400}, 1);
    Key("m_AlwaysOnTop", m_AlwaysOnTop, 0, 1);
    Key("m_HotKeyWinPos", m_HotKeyWinPos, {10, 10}, 1);
    Key("m_AvSynch", m_CapConfig.clockChoice, 0, 1);
    KeyFilled("m_PcmAmp", m_PcmAmp, 100, 1);
    KeyFilled("m_GrpColor", m_GrpColor, kCapPictureNotSet, 1);
    Key("RecordPlay", m_CapConfig.recordFlag, 1, 1);
    Key("RecDeinterlace", m_CapConfig.recordDeinterlace, 0, 1);
    Key("VideoHalfFrame", m_CapConfig.halfFrameRate, 0, 1);
    Key("m_MouseWheelOpt", m_MouseWheelOpt, 0, 1);
    Key("m_DisableAtv", m_DisableAtv, 0, 1);
    KeyRanged("m_MainWinStatus", m_MainWinStatus, 0, 0, 2, 1);
}

// ---------------------------------------------------------------------------------------------

namespace {

// The driver block of a first start: the card's first input, picture values left as the driver has
// them, and a format the library can use until the input's real one is detected (1280 x 720
// progressive at 60 Hz).
CapDrvParam FirstDriverParam(DWORD hwCaps) {
    CapDrvParam d;
    memset(&d, 0, sizeof(d));
    d.countryCode = 82;
    // The first matching capability decides. A card with both an analog tuner and HDMI starts on
    // video input 0 and audio input 1; one with HDMI but no tuner starts on 4 and 3.
    if (hwCaps & CapHwAnalogTuner) {
        d.videoInput = 0;
        d.audioInput = 1;
    } else if (hwCaps & CapHwHdmiVideo) {
        d.videoInput = 4;
        d.audioInput = 3;
    } else {
        d.videoInput = (hwCaps & CapHwComponent) ? 3 : 1;
        d.audioInput = 1;
    }
    d.reserved1 = 1;
    d.videoStandard = 1;
    FillWords(d.picture, 4, kCapPictureNotSet);
    d.sharpness = kCapPictureNotSet;
    d.colourBits = kColourBitsYuy2;
    // Only the chosen input gets a format; the others stay zero. The two timings must agree: 6000
    // is 60.00 Hz in hundredths, and 10,000,000 / 60 gives 166667 units of 100 ns.
    CapVideoFormat& f = d.inputFormat[d.videoInput];
    f.flags = 0;
    f.frameRate_x100 = 6000;
    f.width = 1280;
    f.height = 720;
    f.frameTime_100ns = 166667;
    FillWords(&d.sampleRate[2], 3, 48000);
    return d;
}

}  // namespace

CCfgDriver::CCfgDriver(CAREngine* engine, CCaptureFrame* frame, CCapApi* api, DWORD hwCaps)
    : CCfgRecord(engine, frame, api, "\\Config\\Driver") {
    // Both fields are kept for undo together because the block's format indices are copies of
    // words in m_SrcParam; restoring one alone could leave them disagreeing.
    PageEditable(&m_DrvParam, sizeof(m_DrvParam));
    PageEditable(m_SrcParam, sizeof(m_SrcParam));
    Key("m_DrvParam", m_DrvParam, FirstDriverParam(hwCaps), 0, CfgKey::renewShort);
    // Format choices: words 0 to 5 per video input, 8 to 13 per audio input.
    Key("m_SrcParam", m_SrcParam, {1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1}, 0, CfgKey::renewShort);
    Key("m_FrameCtrl_Enable", m_FrameCtrl_Enable, 0);
    Key("m_FrameCtrl_SrcRate", m_FrameCtrl_SrcRate, 14400);
    Key("m_FrameCtrl_DstRate", m_FrameCtrl_DstRate, 5994);
}

void CCfgDriver::AfterLoad() {
    // Zero is treated as "not set" and replaced by the 16-bit format; other depths are left as
    // stored.
    if (m_DrvParam.colourBits == 0)
        m_DrvParam.colourBits = kColourBitsYuy2;
    // The inputs index the per-input words: a block naming inputs the card has not got is
    // damaged and replaced by the default.
    if (m_DrvParam.videoInput >= DWORD(kCapVideoInputCount) || m_DrvParam.audioInput >= DWORD(kCapAudioInputCount)) {
        fprintf(stderr, "\\Config\\Driver: stored inputs %lu/%lu out of range [0, %d), default used\n",
                m_DrvParam.videoInput, m_DrvParam.audioInput, kCapVideoInputCount);
        memcpy(&m_DrvParam, DefaultOf(&m_DrvParam), sizeof(m_DrvParam));
    }
    // The per-input words win over the indices stored in the block. With video input 1 and audio
    // input 2, words 1 and 10 are used, both 1 by default. The input check above must come first,
    // as these inputs index the array.
    m_DrvParam.videoFormatIndex = m_SrcParam[m_DrvParam.videoInput];
    m_DrvParam.audioFormatIndex = m_SrcParam[8 + m_DrvParam.audioInput];
    if (m_Api) {
        m_Api->SetFrameRateControl(int(m_FrameCtrl_Enable), int(m_FrameCtrl_SrcRate), int(m_FrameCtrl_DstRate));
    }
}

// ---------------------------------------------------------------------------------------------

CCfgExtDevice::CCfgExtDevice(CAREngine* engine, CCaptureFrame* frame, CCapApi* api)
    : CCfgRecord(engine, frame, api, "\\Config\\ExtDevice") {
    memset(m_ExtAudio, 0, sizeof(m_ExtAudio));
    PageEditable(m_ExtVideo, sizeof(m_ExtVideo));
    PageEditable(m_ExtAudio, sizeof(m_ExtAudio));
    Key("m_UseExtVideo", m_UseExtVideo, 0);
    Key("m_ExtVideo", m_ExtVideo, {});
    Key("m_UseExtAudio", m_UseExtAudio, 0);
    Key("m_RenExtAudio", m_RenExtAudio, 0);
    // The device's name, its mixer device and the recording line chosen per mixer device.
    Key("m_ExtAudio", m_ExtAudio, {});
    KeyText("m_ScrAudio", m_ScrAudio, "", 0, CfgKey::nonEmptyText);
}

void CCfgExtDevice::AfterLoad() {
    // The name is a text of its field; the mixer device and the lines index the first 16.
    if (!memchr(m_ExtAudioFields.name, 0, sizeof(m_ExtAudioFields.name)))
        memcpy(m_ExtAudioFields.name, DefaultOf(m_ExtAudio), sizeof(m_ExtAudioFields.name));
    // An index out of range falls back to 0, the first device or line, and the rest of the field
    // is kept.
    if (m_ExtAudioFields.mixerIndex >= 16)
        m_ExtAudioFields.mixerIndex = 0;
    for (DWORD& line : m_ExtAudioFields.line)
        if (line >= 16)
            line = 0;
}

// Finds defaults among the first 16 capture devices and skips null names. The external audio
// device must match the first mixer's name exactly; the screen audio device needs only a matching
// beginning. Without a match the text stays empty.
void CCfgExtDevice::SetDeviceDefaults(const char* mixer0Name, const char* const* captureNames, int count) {
    static const char* const kScreenAudioPrefixes[2] = {
        "\xBD\xBA\xC5\xD7\xB7\xB9\xBF\xC0 \xB9\xCD\xBD\xBA",  // "스테레오 믹스" in CP949
        "Stereo Mix"};
    memset(m_ExtAudioFields.name, 0, sizeof(m_ExtAudioFields.name));
    memset(m_ScrAudio, 0, sizeof(m_ScrAudio));
    for (int i = 0; i < count && i < 16; ++i) {
        if (mixer0Name && captureNames[i] && strcmp(captureNames[i], mixer0Name) == 0) {
            snprintf(m_ExtAudioFields.name, sizeof(m_ExtAudioFields.name), "%s", captureNames[i]);
            break;
        }
    }
    // The prefix is the outer loop, so prefix order beats device order. If device 0 is "Stereo
    // Mix" and device 3 begins with the Korean name, device 3 is taken. The test for an empty
    // m_ScrAudio stops the search at the first hit.
    for (const char* prefix : kScreenAudioPrefixes) {
        for (int i = 0; i < count && i < 16 && m_ScrAudio[0] == 0; ++i) {
            if (captureNames[i] && strncmp(captureNames[i], prefix, strlen(prefix)) == 0) {
                snprintf(m_ScrAudio, sizeof(m_ScrAudio), "%s", captureNames[i]);
            }
        }
    }
    // Makes the names just found the record's defaults. This must happen before Load, which would
    // otherwise have its stored values captured as defaults.
    KeepDefaults();
}

// ---------------------------------------------------------------------------------------------

CCfgChManager::CCfgChManager(CAREngine* engine, CCaptureFrame* frame, CCapApi* api)
    : CCfgRecord(engine, frame, api, "\\ChManager") {
    Key("m_ChmRecSize", m_ChmRecSize, {});
    Key("m_EpgView", m_EpgView, 0);
    Key("m_PayTvView", m_PayTvView, 0);
    Key("m_FavoriteView", m_FavoriteView, 0);
    Key("m_DTVCableScan", m_DTVCableScan, 1);
    Key("m_ATVCableScan", m_ATVCableScan, 1);
    Key("m_DTVAirScan", m_DTVAirScan, 1);
    Key("m_ATVAirScan", m_ATVAirScan, 1);
    // First and last RF channel of the digital and analog cable and air scans.
    Key("m_ChMinMax", m_ChMinMax, {2, 135, 2, 135, 2, 69, 2, 69});
    KeyRanged("m_CurTvMode", m_CurTvMode, 0, 0, 3);
    Key("m_ChIndex", m_ChIndex, {});
    KeyRanged("m_Qchmax", m_Qchmax, 3, 2, 8);
    Key("m_EpgRect", m_EpgRect, {512, 384, 1132, 650});
    Key("m_EpgCol", m_EpgCol, {});
}

void CCfgChManager::AfterLoad() {
    // The scan ranges bound loops over RF channels: keep each pair ordered and inside the plans.
    for (int band = 0; band < 4; ++band) {
        // Bands 0 and 1 are cable, 2 and 3 are air. A bad pair is replaced as a whole, so the two
        // ends always fit together: a cable pair of 140 and 200 becomes 2 and 135, not 140 and
        // 135.
        DWORD top = (band < 2) ? 158 : 69;
        DWORD* pair = &m_ChMinMax[2 * band];
        if (pair[0] < 1 || pair[0] > pair[1] || pair[1] > top) {
            const DWORD* def = reinterpret_cast<const DWORD*>(DefaultOf(m_ChMinMax));
            pair[0] = def[2 * band];
            pair[1] = def[2 * band + 1];
        }
    }
}

// ---------------------------------------------------------------------------------------------

CCfgDecoder30::CCfgDecoder30(CAREngine* engine, CCaptureFrame* frame, CCapApi* api)
    : CCfgRecord(engine, frame, api, "\\Config\\Decoder30") {
    PageEditable(m_Dec, sizeof(m_Dec));
    Key("m_HwDxva", m_HwDxva, 0);
    Key("m_DualMon", m_DualMon, 0);
    NotSaved("m_DualMon");
    // The list of offered filters is built from the library at construction, before storage is
    // read. Load then adds only the user's selection and own entry, so a changed library offer
    // takes effect despite older stored records.
    for (int i = 0; i < 7; ++i)
        Key(kDecoderKeys[i].name, m_Dec[i], OfferedChoice(m_Api, kDecoderKeys[i].choiceId, false), 0,
            CfgKey::filterChoice);
}

// Hands the seven choices to the library and returns 0 when there is none. The 1 says that the
// calls were made, not what came of them.
int CCfgDecoder30::ApplyToApi() {
    if (m_Api == nullptr)
        return 0;
    for (int i = 0; i < 7; ++i)
        m_Api->SetFilterChoiceAsync(int(kDecoderKeys[i].choiceId), &m_Dec[i]);
    return 1;
}

// Returns a pointer into the record itself, so a change made through it is what Save later writes.
// An id outside the table, such as 4, gives null, which callers must check.
CapFilterChoice* CCfgDecoder30::Choice(DWORD id) {
    for (int i = 0; i < 7; ++i) {
        if (kDecoderKeys[i].choiceId == id)
            return &m_Dec[i];
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------

CCfgEncoder30::CCfgEncoder30(CAREngine* engine, CCaptureFrame* frame, CCapApi* api)
    : CCfgRecord(engine, frame, api, "\\Config\\Encoder30") {
    PageEditable(&m_AnlEncFormat, sizeof(m_AnlEncFormat));
    PageEditable(m_Enc, sizeof(m_Enc));
    KeyRanged("m_AnlEncFormat", m_AnlEncFormat, 6, 0, 6);
    KeyRanged("m_DgtEncFormat", m_DgtEncFormat, 3, 0, 6);
    for (int f = 0; f < 5; ++f) {
        // The three choices of a family form a single key, so they are stored and loaded together,
        // in the column order of the table.
        CapFilterChoice offered[3];
        for (int r = 0; r < 3; ++r)
            offered[r] = OfferedChoice(m_Api, kEncoderKeys[f].choiceId[r], false);
        Key(kEncoderKeys[f].name, m_Enc[f], offered, 0, CfgKey::filterChoice);
    }
}

// Searches the table by row and column: id 302 is found at f = 2, r = 2 and gives m_Enc[2][2]. As
// with the decoders, the pointer leads into the record and an unknown id gives null.
CapFilterChoice* CCfgEncoder30::Choice(DWORD id) {
    for (int f = 0; f < 5; ++f) {
        for (int r = 0; r < 3; ++r) {
            if (kEncoderKeys[f].choiceId[r] == id)
                return &m_Enc[f][r];
        }
    }
    return nullptr;
}

void CCfgEncoder30::AfterLoad() {
    // The range check lets 2 through, so a stored analog format of 2 is turned into 3 here, and
    // the next Save writes the 3. The digital format is left as it is.
    if (m_AnlEncFormat == kRecFormatMpg)
        m_AnlEncFormat = kRecFormatTs;
}

// ---------------------------------------------------------------------------------------------

CCfgRenderer30::CCfgRenderer30(CAREngine* engine, CCaptureFrame* frame, CCapApi* api)
    : CCfgRecord(engine, frame, api, "\\Config\\Renderer30") {
    // The renderer kind makes Load keep the category from this default instead of the stored one.
    Key("m_RenerVideo", m_RenerVideo, OfferedChoice(m_Api, CapChoiceVideoRenderer, true), 0, CfgKey::rendererChoice);
    Key("m_RenerAudio", m_RenerAudio, OfferedChoice(m_Api, CapChoiceAudioRenderer, true), 0, CfgKey::rendererChoice);
    // No offered list is requested for the volume filter. Its default is a zeroed record, and as a
    // filter choice it also takes the user entry's category from storage.
    Key("m_VolumeAudio", m_VolumeAudio, {}, 0, CfgKey::filterChoice);
}

// ---------------------------------------------------------------------------------------------

CCfgHotKey::CCfgHotKey(CAREngine* engine, CCaptureFrame* frame, CCapApi* api)
    : CCfgRecord(engine, frame, api, "\\HotKey") {
    Key("m_HotKeyRecSize", m_HotKeyRecSize, {}, 1);
    Key("m_HotKeyColWd", m_HotKeyColWd, {}, 1);
}

CCfgSchedule::CCfgSchedule(CAREngine* engine, CCaptureFrame* frame, CCapApi* api)
    : CCfgRecord(engine, frame, api, "\\Schedule") {
    // The empty braces give a default of zeros, which is also what Load writes when it has to
    // create the key.
    Key("m_SchRecSize", m_SchRecSize, {});
    Key("m_SchColWd", m_SchColWd, {});
}
