#include "tuner.h"

#include "systhread.h"

namespace {
constexpr ULONG NTSC_M = 0x1, NTSC_M_J = 0x2, PAL_B = 0x10, PAL_D = 0x20, PAL_G = 0x40, PAL_I = 0x100, PAL_M = 0x200,
                PAL_N = 0x400, SECAM_B = 0x1000, SECAM_D = 0x2000, SECAM_L = 0x40000;
}

const TunerCountry kTunerCountries[103] = {
    {1, NTSC_M},    {501, NTSC_M},  {591, NTSC_M},  {2, NTSC_M},    {56, NTSC_M},   {57, NTSC_M},   {506, NTSC_M},
    {593, NTSC_M},  {503, NTSC_M},  {502, NTSC_M},  {504, NTSC_M},  {52, NTSC_M},   {505, NTSC_M},  {507, NTSC_M},
    {51, NTSC_M},   {63, NTSC_M},   {82, NTSC_M},   {886, NTSC_M},  {58, NTSC_M},   {81, NTSC_M_J}, {49, PAL_B},
    {34, PAL_B},    {355, PAL_B},   {213, PAL_B},   {61, PAL_B},    {43, PAL_B},    {973, PAL_B},   {32, PAL_B},
    {673, PAL_B},   {385, PAL_B},   {45, PAL_B},    {372, PAL_B},   {298, PAL_B},   {358, PAL_B},   {30, PAL_B},
    {36, PAL_B},    {354, PAL_B},   {91, PAL_B},    {62, PAL_B},    {972, PAL_B},   {39, PAL_B},    {962, PAL_B},
    {254, PAL_B},   {965, PAL_B},   {371, PAL_B},   {961, PAL_B},   {218, PAL_B},   {41, PAL_B},    {41, PAL_B},
    {370, PAL_B},   {352, PAL_B},   {389, PAL_B},   {60, PAL_B},    {31, PAL_B},    {64, PAL_B},    {47, PAL_B},
    {968, PAL_B},   {92, PAL_B},    {351, PAL_B},   {974, PAL_B},   {966, PAL_B},   {381, PAL_B},   {65, PAL_B},
    {421, PAL_B},   {386, PAL_B},   {46, PAL_B},    {66, PAL_B},    {90, PAL_B},    {971, PAL_B},   {967, PAL_B},
    {263, PAL_B},   {420, PAL_D},   {48, PAL_D},    {86, PAL_D},    {40, PAL_D},    {44, PAL_I},    {852, PAL_I},
    {353, PAL_I},   {853, PAL_I},   {27, PAL_I},    {55, PAL_M},    {54, PAL_N},    {595, PAL_N},   {598, PAL_N},
    {20, SECAM_B},  {981, SECAM_B}, {964, SECAM_B}, {212, SECAM_B}, {963, SECAM_B}, {216, SECAM_B}, {374, SECAM_D},
    {994, SECAM_D}, {375, SECAM_D}, {359, SECAM_D}, {995, SECAM_D}, {7, SECAM_D},   {7, SECAM_D},   {7, SECAM_D},
    {7, SECAM_D},   {380, SECAM_D}, {84, SECAM_D},  {33, SECAM_L},  {33, SECAM_L},
};

const TunerAudioStandard kTunerAudioStandards[11] = {
    {NTSC_M, 1}, {NTSC_M_J, 2}, {PAL_B, 3},   {PAL_D, 4},   {PAL_G, 3},   {PAL_I, 6},
    {PAL_M, 1},  {PAL_N, 1},    {SECAM_B, 3}, {SECAM_D, 4}, {SECAM_L, 5},
};

BOOLEAN StandardsForCountry(ULONG code, PULONG video, PULONG audio) {
    DbgPrint("getVideoAndAudioStandardsForCountry()\r\n");
    *video = *audio = 0;
    for (const TunerCountry& c : kTunerCountries)
        if (c.Code == code) {
            *video = c.VideoStandard;
            break;
        }
    if (!*video)
        return FALSE;
    for (const TunerAudioStandard& a : kTunerAudioStandards)
        if (a.VideoStandard == *video)
            *audio = a.AudioStandard;
    if (code == 82)
        *audio = 7;
    return TRUE;
}

CTuner::CTuner(INimModule* nim, ITunerHost* host, BOOLEAN digitalFrontEnd)
    : m_pNim(nim), m_pHost(host), m_Digital(digitalFrontEnd) {
    KeInitializeSpinLock(&m_Lock);
}

CTuner::~CTuner() { JoinChannelThread(); }

INimModule* CTuner::getNimModule(ULONG mode) {
    DbgPrint("CTunerFilter::getNimModule()\r\n");
    if (!mode)
        mode = Mode;
    return m_pNim && (m_pNim->SupportedModes() & mode) ? m_pNim : nullptr;
}

void CTuner::setCountry(ULONG code) {
    DbgPrint("CTunerFilter::setCountry() country(%d)\r\n", code);
    if (code == (ULONG)-1)
        return;
    ULONG video = 0, audio = 0;
    if (!StandardsForCountry(code, &video, &audio))
        return;
    INimModule* nim = getNimModule(kTunerModeTv);
    if (!nim || !(nim->SupportedStandards(kTunerModeTv) & video))
        return;
    if (audio && m_pHost)
        m_pHost->SetAudioStandard(audio);
    if (m_pHost)
        m_pHost->StoreCountryCode(code);
    DbgPrint(" Country(%d) video_standard(%d) audio_standard(%x)\r\n", code, video, audio);
    Country = code;
}

NTSTATUS CTuner::setFrequency(ULONG frequency, ULONG country, ULONG flags) {
    DbgPrint("CTunerFilter::setFrequency()\r\n");
    if (country != Country && country != (ULONG)-1)
        setCountry(country);
    if (frequency == (ULONG)-1)
        return STATUS_SUCCESS;
    ULONG standard = m_pHost ? m_pHost->VideoStandard() : 0;
    DbgPrint(" _video_standard(%x)\r\n", standard);
    INimModule* nim = getNimModule(0);
    if (!nim)
        return STATUS_UNSUCCESSFUL;
    // A channel-change thread still waiting covers this tune too; one that has ended is joined
    // first, so its notice comes before this tune's.
    BOOLEAN covered = MarkChanging();
    if (!covered)
        JoinChannelThread();
    BOOLEAN atsc = Mode == kTunerModeAtsc;
    if (!atsc && (!m_Digital || !covered) && m_pHost)
        m_pHost->PreChannelChange();
    if (m_Digital) {
        nim->TuneDigital(frequency, Standard);
    } else {
        ULONG f = frequency;
        nim->TuneAnalog(&f, Standard, flags);
    }
    TuningFlags = flags;
    Frequency = frequency;
    if (!atsc) {
        if (!m_Digital) {
            if (m_pHost)
                m_pHost->PostChannelChange();
        } else if (!covered) {
            startChannelChangeThread();
        }
    }
    return STATUS_SUCCESS;
}

void CTuner::JoinChannelThread() { JoinReferencedThread(&m_ChannelThread); }

BOOLEAN CTuner::MarkChanging() {
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    m_Changing = 1;
    BOOLEAN running = m_ChannelThread && !m_ChannelDone;
    KeReleaseSpinLock(&m_Lock, irql);
    return running;
}

void CTuner::startChannelChangeThread() {
    DbgPrint("CTunerFilter::startChannelChangeThread()\r\n");
    m_ChannelDone = 0;
    PVOID thread = nullptr;
    if (NT_SUCCESS(StartReferencedThread(ChannelThreadEntry, this, &thread)))
        m_ChannelThread = thread;
}

// Waits until tuning has been quiet for the settle time, then tells the device once.
void NTAPI CTuner::ChannelThreadEntry(PVOID context) {
    auto* t = static_cast<CTuner*>(context);
    for (;;) {
        KIRQL irql;
        KeAcquireSpinLock(&t->m_Lock, &irql);
        BOOLEAN again = t->m_Changing != 0;
        t->m_Changing = 0;
        if (!again)
            t->m_ChannelDone = 1;  // from here a new tune sends its own notices
        KeReleaseSpinLock(&t->m_Lock, irql);
        if (!again)
            break;
        LARGE_INTEGER d;
        d.QuadPart = -(LONGLONG)kChannelSettleMs * 10000;
        KeDelayExecutionThread(KernelMode, FALSE, &d);
    }
    if (t->m_pHost)
        t->m_pHost->PostChannelChange();
}
