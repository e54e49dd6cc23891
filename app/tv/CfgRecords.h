// The settings records: each owns one folder of the settings store and keeps one named key per
// field. Load creates a missing key with the field's default; Save writes the keys that exist.
// Values read back that the application uses as indices, counts or texts are checked first: a
// value out of its range, or a text without its terminating zero, is replaced by the default.
//
// A record's constructor lists its keys as rows, in their stored order: the name, the field (whose
// type gives the stored size), the default (set into the field) and the checks.
#pragma once

#include <windows.h>

#include <string.h>

#include <type_traits>
#include <vector>

#include "AREngine.h"
#include <CapRecords.h>

class CCaptureFrame;
class CCapApi;

// One key of a record: its name, the field it is read into and written from, and its checks.
struct CfgKey {
    enum Kind : BYTE {
        plain,          // read straight into the field; the bytes not read keep their values
        renewShort,     // read into a scratch buffer; a short read writes the default back
        nonEmptyText,   // taken only when its first character is not zero
        filterChoice,   // selected index and the user's entry taken, the rest keeps the defaults
        rendererChoice  // selected index and the user's entry's name and CLSID taken
    };
    const char* name;
    void* field;
    DWORD size;
    int area;
    Kind kind;
    LONG min, max;  // for a 4-byte key with ranged set
    bool ranged;
    DWORD textSlot;  // non-zero: the field is texts of this many characters each
    bool saved;      // false: read (and created) by Load, never written by Save
};

class CCfgRecord {
public:
    CCfgRecord(CAREngine* engine, CCaptureFrame* frame, CCapApi* api, const char* folder);
    virtual ~CCfgRecord();

    int Load();
    int Save();

    // The settings page's copy of the fields it edits: kept when the page opens, put back when
    // it is cancelled.
    void KeepPageCopy();
    void RestorePageCopy();

    const char* Folder() const { return m_Folder; }
    size_t KeyCount() const { return m_Keys.size(); }
    const CfgKey& Key(size_t i) const { return m_Keys[i]; }

protected:
    template <typename T>
    struct Given {
        using type = T;
    };
    // A key of any fixed-size field: a number, a rectangle, a record or an array of them.
    template <typename T>
    void Key(const char* name, T& field, const typename Given<T>::type& def, int area = 0,
             CfgKey::Kind kind = CfgKey::plain) {
        static_assert(std::is_trivially_copyable_v<T>, "a key is stored byte for byte");
        memcpy(&field, &def, sizeof(T));
        Add(CfgKey{name, &field, DWORD(sizeof(T)), area, kind, 0, 0, false, 0, true});
    }
    // An array key whose words all default to one value.
    template <typename T, size_t N>
    void KeyFilled(const char* name, T (&field)[N], const typename Given<T>::type& value, int area = 0) {
        T def[N];
        for (T& v : def)
            v = value;
        Key(name, field, def, area);
    }
    // A 4-byte number the application uses as an index or count: outside [min, max] it is the default.
    template <typename T>
    void KeyRanged(const char* name, T& field, const typename Given<T>::type& def, LONG min, LONG max, int area = 0) {
        static_assert(std::is_integral_v<T> && sizeof(T) == 4, "a ranged key is one 4-byte number");
        field = def;
        Add(CfgKey{name, &field, 4, area, CfgKey::plain, min, max, true, 0, true});
    }
    // A text key, one text of N characters or S of them, each with its terminating zero; the default
    // is the first text, the others empty.
    template <size_t N>
    void KeyText(const char* name, char (&field)[N], const char* def, int area = 0, CfgKey::Kind kind = CfgKey::plain) {
        SetText(field, sizeof(field), N, def);
        Add(CfgKey{name, field, DWORD(N), area, kind, 0, 0, false, kind == CfgKey::plain ? DWORD(N) : 0, true});
    }
    template <size_t S, size_t N>
    void KeyTexts(const char* name, char (&field)[S][N], const char* def, int area = 0) {
        SetText(field[0], sizeof(field), N, def);
        Add(CfgKey{name, field, DWORD(S * N), area, CfgKey::plain, 0, 0, false, DWORD(N), true});
    }
    // Takes the defaults of every key again from the current field values.
    void KeepDefaults();
    void NotSaved(const char* name);
    void PageEditable(void* field, DWORD size);
    void RestoreDefault(size_t key);
    // The default of the key whose field this is.
    const BYTE* DefaultOf(const void* field) const;
    // What a record does after its keys are read (conversions, checks across keys).
    virtual void AfterLoad() {}

    CAREngine* m_Engine;
    CCaptureFrame* m_Frame;
    CCapApi* m_Api;

private:
    void Add(const CfgKey& key);
    static void SetText(char* field, size_t size, size_t slot, const char* def);
    int LoadKeys();
    bool ReadKey(size_t index, int h);
    bool Acceptable(const CfgKey& key) const;

    const char* m_Folder;
    std::vector<CfgKey> m_Keys;
    std::vector<std::vector<BYTE>> m_Defaults;
    struct PageField {
        void* field;
        std::vector<BYTE> copy;
    };
    std::vector<PageField> m_PageFields;
};

const int kPathSlots = 4;

class CCfgMain : public CCfgRecord {
public:
    CCfgMain(CAREngine* engine, CCaptureFrame* frame, CCapApi* api, const char* dataFolder);

    DWORD m_RefVerticalAxis;
    RECT m_MainWinPos;
    DWORD m_ScrRatioMode, m_ScrRatioX, m_ScrRatioY, m_UserScrRatioX, m_UserScrRatioY;
    DWORD m_ImageFormat;
    char m_RecPathName[kPathSlots][MAX_PATH];
    char m_TimeshiftPathName[kPathSlots][MAX_PATH];
    char m_ImagePathName[kPathSlots][MAX_PATH];
    DWORD m_MainStatus;
    DWORD m_BarView[4];
    DWORD m_CtrlAlign, m_BarSize;
    RECT m_ConfigWinPos;
    DWORD m_DispRecSize, m_YearMonthFolder;
    POINT m_SchWinPos;
    DWORD m_ClickFrame, m_FrameSec, m_ChManShow;
    POINT m_ChManWinPos;
    DWORD m_TimeshiftTime, m_TimeshiftMode;
    DWORD m_DtvCcOnOff, m_DtvCcMode;
    LONG m_CcAdjRow, m_CcAdjCol;
    RECT m_ScrWinPos;
    DWORD m_AlwaysOnTop;
    POINT m_HotKeyWinPos;
    DWORD m_PcmAmp[8];
    DWORD m_GrpColor[5];
    DWORD m_MouseWheelOpt, m_DisableAtv, m_MainWinStatus;
    // Holds m_PlayMode, m_DeinterlaceMode, m_Volume, m_AvSynch, RecordPlay, RecDeinterlace and
    // VideoHalfFrame in its words 0, 1, 2, 3, 7, 8 and 9.
    CapCaptureConfig m_CapConfig;
};

class CCfgDriver : public CCfgRecord {
public:
    // hwCaps: the capability bits of the card (GetHWCapability), which choose the inputs.
    CCfgDriver(CAREngine* engine, CCaptureFrame* frame, CCapApi* api, DWORD hwCaps);

    CapDrvParam m_DrvParam;
    DWORD m_SrcParam[16];
    DWORD m_FrameCtrl_Enable, m_FrameCtrl_SrcRate, m_FrameCtrl_DstRate;

    void AfterLoad() override;
};

struct CfgExtAudio {
    char name[64];
    DWORD mixerIndex;
    DWORD line[16];
};
static_assert(sizeof(CfgExtAudio) == 132, "external audio fields");

class CCfgExtDevice : public CCfgRecord {
public:
    CCfgExtDevice(CAREngine* engine, CCaptureFrame* frame, CCapApi* api);

    // The defaults that come from the machine's devices: the audio capture device named like
    // mixer device 0, and the first capture device whose name starts "스테레오 믹스" (CP949),
    // else "Stereo Mix". Called before Load.
    void SetDeviceDefaults(const char* mixer0Name, const char* const* captureNames, int count);

    DWORD m_UseExtVideo;
    BYTE m_ExtVideo[136];
    DWORD m_UseExtAudio, m_RenExtAudio;
    union {
        CfgExtAudio m_ExtAudioFields;
        BYTE m_ExtAudio[136];
    };
    char m_ScrAudio[64];

    void AfterLoad() override;
};

class CCfgChManager : public CCfgRecord {
public:
    CCfgChManager(CAREngine* engine, CCaptureFrame* frame, CCapApi* api);

    DWORD m_ChmRecSize[2];
    DWORD m_EpgView, m_PayTvView, m_FavoriteView;
    DWORD m_DTVCableScan, m_ATVCableScan, m_DTVAirScan, m_ATVAirScan;
    DWORD m_ChMinMax[8];
    DWORD m_CurTvMode;
    DWORD m_ChIndex[4];
    DWORD m_Qchmax;
    RECT m_EpgRect;
    DWORD m_EpgCol[4];

    void AfterLoad() override;
};

// The decoder keys in their stored order: each key's name and the library's choice id it holds.
struct CfgDecoderKey {
    const char* name;
    DWORD choiceId;
};
extern const CfgDecoderKey kDecoderKeys[7];
// The encoder keys, one per recording format: the choice ids of its multiplexer, video encoder
// and audio encoder.
struct CfgEncoderKey {
    const char* name;
    DWORD choiceId[3];
};
extern const CfgEncoderKey kEncoderKeys[5];

class CCfgDecoder30 : public CCfgRecord {
public:
    CCfgDecoder30(CAREngine* engine, CCaptureFrame* frame, CCapApi* api);
    CapFilterChoice* Choice(DWORD id);
    // Hands every decoder choice to the library.
    int ApplyToApi();

    DWORD m_HwDxva, m_DualMon;
    CapFilterChoice m_Dec[7];  // in the order of kDecoderKeys
};

class CCfgEncoder30 : public CCfgRecord {
public:
    CCfgEncoder30(CAREngine* engine, CCaptureFrame* frame, CCapApi* api);
    CapFilterChoice* Choice(DWORD id);
    // Hands every encoder choice to the library during a mode change of the main window; 0 when
    // the main window refuses the mode change.
    int ApplyToApi();

    DWORD m_AnlEncFormat, m_DgtEncFormat;
    CapFilterChoice m_Enc[5][3];  // in the order of kEncoderKeys

    void AfterLoad() override;
};
static_assert(sizeof(CapFilterChoice[3]) == 2484, "an encoder block is 2484 bytes");

class CCfgRenderer30 : public CCfgRecord {
public:
    CCfgRenderer30(CAREngine* engine, CCaptureFrame* frame, CCapApi* api);
    // Hands the renderer and volume choices to the library during a mode change of the main
    // window; 0 when the main window refuses the mode change.
    int ApplyToApi();

    CapFilterChoice m_RenerVideo, m_RenerAudio, m_VolumeAudio;
};

// Layout stores of the key-command and reservation windows (0 = not stored).
class CCfgHotKey : public CCfgRecord {
public:
    CCfgHotKey(CAREngine* engine, CCaptureFrame* frame, CCapApi* api);
    DWORD m_HotKeyRecSize[2];
    DWORD m_HotKeyColWd[2];
};

class CCfgSchedule : public CCfgRecord {
public:
    CCfgSchedule(CAREngine* engine, CCaptureFrame* frame, CCapApi* api);
    DWORD m_SchRecSize[2];
    DWORD m_SchColWd[10];
};

// Sizes of the stored keys.
static_assert(sizeof(CCfgMain::m_MainWinPos) == 16 && sizeof(CCfgMain::m_ScrWinPos) == 16, "rectangles");
static_assert(sizeof(CCfgMain::m_RecPathName) == 1040 && sizeof(CCfgMain::m_TimeshiftPathName) == 1040 &&
                  sizeof(CCfgMain::m_ImagePathName) == 1040,
              "four folders of 260 characters");
static_assert(sizeof(CCfgMain::m_BarView) == 16 && sizeof(CCfgMain::m_SchWinPos) == 8 &&
                  sizeof(CCfgMain::m_PcmAmp) == 32 && sizeof(CCfgMain::m_GrpColor) == 20,
              "main keys");
static_assert(sizeof(CCfgDriver::m_SrcParam) == 64, "m_SrcParam is 64 bytes");
static_assert(sizeof(CCfgExtDevice::m_ExtVideo) == 136 && sizeof(CCfgExtDevice::m_ExtAudio) == 136 &&
                  sizeof(CCfgExtDevice::m_ScrAudio) == 64,
              "external device keys");
static_assert(sizeof(CCfgChManager::m_ChMinMax) == 32 && sizeof(CCfgChManager::m_ChIndex) == 16 &&
                  sizeof(CCfgChManager::m_EpgRect) == 16 && sizeof(CCfgChManager::m_EpgCol) == 16,
              "channel manager keys");
static_assert(sizeof(CCfgEncoder30::m_Enc[0]) == 2484, "encoder blocks");
static_assert(sizeof(CCfgHotKey::m_HotKeyRecSize) == 8 && sizeof(CCfgHotKey::m_HotKeyColWd) == 8, "hot-key layout");
static_assert(sizeof(CCfgSchedule::m_SchRecSize) == 8 && sizeof(CCfgSchedule::m_SchColWd) == 40, "schedule layout");
