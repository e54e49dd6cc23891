#pragma once
// The analog tuner object behind the tuner and TV-audio filters: a tuner front end (NIM module),
// the tuning state, country standards and the channel-change notices. No filter factory or tuner
// object exists on this card; a card with a tuner offers them.
#include <wdm.h>

#include "pool.h"

// The tuner front end, in the slot order of its interface.
class INimModule {
public:
    virtual ~INimModule() {}                                                     // 0
    virtual void Reserved1() {}                                                  // 1
    virtual BOOLEAN SetInput(ULONG index) = 0;                                   // 2
    virtual void TuneAnalog(PULONG frequency, ULONG standard, ULONG flags) = 0;  // 3
    virtual void TuneDigital(ULONG frequency, ULONG standard) = 0;               // 4
    virtual LONG PllStatus() = 0;                                                // 5: 0 locked, else offset (Hz) or -1
    virtual ULONG SupportedModes() = 0;                                          // 6
    virtual ULONG SupportedStandards(ULONG mode) = 0;                            // 7
    virtual ULONG MinFrequency() = 0;                                            // 8
    virtual ULONG MaxFrequency() = 0;                                            // 9
    virtual ULONG Inputs() = 0;                                                  // 10
    virtual void Reserved11() {}                                                 // 11
    virtual void Reserved12() {}                                                 // 12
    virtual ULONG TunerId() = 0;                                                 // 13
    virtual void DemodMode(ULONG mode) = 0;                                      // 14
    virtual void Reserved15() {}                                                 // 15
    virtual void Reserved16() {}                                                 // 16
    virtual void Reserved17() {}                                                 // 17
    virtual void Reserved18() {}                                                 // 18
    virtual ULONG DemodSnr() = 0;                                                // 19
    virtual void DemodReset() = 0;                                               // 20
    virtual void QamInversion(ULONG on) = 0;                                     // 21
};

// What the tuner asks of its device.
class ITunerHost {
public:
    virtual ~ITunerHost() {}
    virtual ULONG VideoStandard() = 0;  // the video decoder's _video_standard
    virtual void PreChannelChange() = 0;
    virtual void PostChannelChange() = 0;
    virtual void SetAudioStandard(ULONG standard) = 0;
    virtual void StoreCountryCode(ULONG code) = 0;   // "TunerCountryCode" under "DriverData"
    virtual ULONG ChangeStreamMode(ULONG mode) = 0;  // 1 analog, 2 digital
};

// KS tuner modes and analog video standards used here.
constexpr ULONG kTunerModeTv = 0x1;
constexpr ULONG kTunerModeAtsc = 0x10;

struct TunerCountry {
    ULONG Code, VideoStandard;
};
extern const TunerCountry kTunerCountries[103];
struct TunerAudioStandard {
    ULONG VideoStandard, AudioStandard;
};
extern const TunerAudioStandard kTunerAudioStandards[11];
// The video and audio standard of a country code; FALSE when it is not in the table (or has
// standard 0). The audio standard is 0 when the video standard has no entry.
BOOLEAN StandardsForCountry(ULONG code, PULONG video, PULONG audio);

class CTuner : public CPoolObject {
public:
    static constexpr ULONG kChannelSettleMs = 200;

    CTuner(INimModule* nim, ITunerHost* host, BOOLEAN digitalFrontEnd);
    // Joins a channel-change thread still waiting, so it never outlives the tuner.
    ~CTuner();

    // The module for `mode` (the stored mode when 0), or null.
    INimModule* getNimModule(ULONG mode);
    INimModule* Nim() const { return m_pNim; }
    ITunerHost* Host() const { return m_pHost; }
    BOOLEAN DigitalFrontEnd() const { return m_Digital; }
    NTSTATUS setFrequency(ULONG frequency, ULONG country, ULONG flags);
    void setCountry(ULONG code);

    ULONG Mode = kTunerModeTv;
    ULONG Input = 0;
    ULONG Standard = 0;
    ULONG Frequency = 0;
    ULONG Country = (ULONG)-1;
    ULONG TuningFlags = 0;

private:
    static void NTAPI ChannelThreadEntry(PVOID context);
    void startChannelChangeThread();
    void JoinChannelThread();
    // Marks a tune in progress; TRUE when a waiting channel-change thread will cover it.
    BOOLEAN MarkChanging();

    INimModule* m_pNim;
    ITunerHost* m_pHost;
    BOOLEAN m_Digital;
    KSPIN_LOCK m_Lock;
    LONG m_Changing = 0;  // under m_Lock, as is m_ChannelDone
    PVOID m_ChannelThread = nullptr;
    LONG m_ChannelDone = 0;
};
