#pragma once
// Recording from the simulated card in mode 1 (HDMI at 480p59.94 unless told, with its PCM tone):
// the machine described once per process with every record module registered and the driver
// staged, and an API instance set up for one record format, the live view in a VMR-9 and no
// audio renderer.
#include <graph_testing.h>
#include <sim/kernel.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "record_choices.h"
#include "record_files.h"
#include "test_module.h"

class CCardRecordModule : public CTestModule {
public:
    // The VMR-9 unless `renderer` says another entry (7: none); the card's 720 x 480 progressive
    // unless `formatIndex` names another standard format.
    void Prepare(HWND owner, int format, const std::vector<RecordChoice>& choices, DWORD recordFlag, DWORD renderer = 1,
                 DWORD formatIndex = 2) {
        ChooseRenderers(owner, renderer);
        CapCaptureConfig& cfg = m_Config;
        cfg.graphMode = CapGraphCard;
        cfg.drv.videoInput = 4;
        cfg.drv.audioInput = 3;
        cfg.audioGain = 100;  // the input's level: the tone reaches the file
        cfg.drv.videoFormatIndex = formatIndex;
        for (DWORD& p : cfg.drv.picture)
            p = kCapPictureNotSet;
        cfg.analogRecordFormat = DWORD(format);
        cfg.recordFlag = recordFlag;
        strcpy(cfg.recordFolder, "C:\\Rec");
        ChooseRecordFilters(this, choices);
    }
    // The worker's audio-absent flag, read while it runs.
    bool AudioAbsent() const { return __atomic_load_n(&m_AudioAbsent, __ATOMIC_RELAXED) != 0; }
    // The audio rate the monitor last took for the input, read while the worker runs.
    DWORD InputAudioRate() const { return __atomic_load_n(&m_AudioRate, __ATOMIC_RELAXED); }
    // Whether a record family's audio encoder is built, read while the worker may rebuild it.
    bool HoldsAudioEncoder(int family) const {
        return __atomic_load_n(&m_Record[family][2], __ATOMIC_RELAXED) != nullptr;
    }
};

// Before the process's first device enumeration; false with `error` said when a step fails.
inline bool SetUpCardRecordMachine(const char* inf, const char* sys, std::string* error, const char* hdmi = "480p") {
    std::string machine = std::getenv("WP_MACHINE");
    mkdir((machine + "/settings").c_str(), 0755);
    std::ofstream(machine + "/settings/card") << "device=1236\nhdmi=" << hdmi << "\n";
    CoInitialize(nullptr);
    for (const char* module : {"quartz.dll", "ksproxy.ax", "Calyx.dll", "Ambrel.dll", "SpdifAudio.ax", "Ferrow.dll",
                               "DeftX264.ax", "DeftX265.ax", "DeftWriter.ax", "DeftTsMux.ax", "DeftMp4Mux.ax",
                               "DeftPsMux.ax", "DeftMp3.ax", "DeftMp2.ax", "DeftAc3.ax", "DeftAac.ax", "DeftMpeg2.ax"})
        if (wp::test::RegisterModule(module) != S_OK) {
            *error = std::string(module) + " does not register";
            return false;
        }
    if (!wpk::StageDriver(inf, sys, error))
        return false;
    CreateDirectoryA("C:\\Rec", nullptr);
    return true;
}

// A test name from a row's `what`: its letters and digits.
template <class Row>
std::string RecordRowName(const ::testing::TestParamInfo<Row>& info) {
    std::string name;
    for (const char* p = info.param.what; *p; ++p)
        if (isalnum(BYTE(*p)))
            name += *p;
    return name;
}
