// The seven pages of the settings sheet, each over its settings record.
#pragma once

#include <AudioMixer.h>

#include "CfgPage.h"

// Decoder (templates 121 / 188 Korean): the seven decoder choices and "DxVA".
class CDecoderPage : public CCfgChoicePage {
public:
    CDecoderPage() : CCfgChoicePage(121, 188) {}
    void Apply() override;
    void Cancel() override;

protected:
    void OnInit() override;
    BOOL OnCommand(int id, int code, HWND control) override;
    int ChoiceCount() const override { return 7; }
    Choice ChoiceAt(int i) override;
    void ApplyChoice(int i) override;
    void OnProbeClosed(int i) override;
};

// Encoder (119 / 189): the record formats and the analog format's multiplexer and encoders.
class CEncoderPage : public CCfgChoicePage {
public:
    CEncoderPage() : CCfgChoicePage(119, 189) {}
    void Apply() override;
    void Cancel() override;

protected:
    void OnInit() override;
    BOOL OnCommand(int id, int code, HWND control) override;
    int ChoiceCount() const override { return 3; }
    Choice ChoiceAt(int i) override;
    void ApplyChoice(int i) override;

private:
    int Block() const;
    void FillRoles();
    void RestartCapture();
};

// Renderer (122 / 171): the video and audio renderers and the volume filter.
class CRendererPage : public CCfgChoicePage {
public:
    CRendererPage() : CCfgChoicePage(122, 171) {}

protected:
    void OnInit() override;
    BOOL OnCommand(int id, int code, HWND control) override;
    int ChoiceCount() const override { return 3; }
    Choice ChoiceAt(int i) override;
    void ApplyChoice(int i) override;
};

// Driver (601 / 187): standard, input, resolution, colour depth, rate control, picture, audio
// input and rate, and the splitter's forced EDID modes.
class CDriverPage : public CCfgPage {
public:
    CDriverPage() : CCfgPage(601, 187) {}
    void Apply() override;
    void Cancel() override;

protected:
    void OnInit() override;
    BOOL OnCommand(int id, int code, HWND control) override;
    void OnScroll(HWND bar, int code, int position) override;

private:
    void FillResolutions();
    void FillSampleRates();
    void ShowPicture(int property, int value);
    void SendEdid();

    DWORD m_ShownInput = 0;
    BOOL m_StandardChanged = FALSE, m_VideoChanged = FALSE, m_AudioChanged = FALSE;
    DWORD m_Edid[2] = {0, 0};  // forced modes: the 1080p mask, the 1440p mask
    BOOL m_Filling = FALSE;
};

// Main (173 / 186): bars, captions, PCM amplification, channel history, mouse wheel, analog TV.
class CMainPage : public CCfgPage {
public:
    CMainPage() : CCfgPage(173, 186) {}
    void Apply() override;

protected:
    void OnInit() override;
    BOOL OnCommand(int id, int code, HWND control) override;
    void OnScroll(HWND bar, int code, int position) override;

private:
    void ShowAmplification();
    DWORD m_CurrentInput = 0;  // the audio input current when the page opened
    BOOL m_Filling = FALSE;
};

// Recorder (125 / 190): record options, folders, timeshift length and snapshots.
class CRecorderPage : public CCfgPage {
public:
    CRecorderPage() : CCfgPage(125, 190) {}
    void Apply() override;

protected:
    void OnInit() override;
    BOOL OnCommand(int id, int code, HWND control) override;

private:
    BOOL TakeFolder(int list, char (*folders)[MAX_PATH]);
    BOOL m_OptionsChanged = FALSE;
    BOOL m_FolderChanged[3] = {FALSE, FALSE, FALSE};  // record, timeshift, snapshot
    BOOL m_Filling = FALSE;
};

// External device (252 / 255): the audio device and line recorded with an external source and
// the audio device recorded with screen capture.
class CExtDevicePage : public CCfgPage {
public:
    CExtDevicePage() : CCfgPage(252, 255) {}
    void Apply() override;
    void Cancel() override;

    // The name of a line of a mixer device's line table; 0 when there is none.
    int GetAudioLineName(int mixerIndex, int lineIndex, char* name);
    // Makes a line of the named mixer device (the given index when the name is empty or not
    // among the first devices) its recording input.
    int SelectAudioLine(int mixerIndex, int lineIndex, const char* deviceName);
    CAudioMixer& Mixer() { return m_Mixer; }

protected:
    void OnInit() override;
    BOOL OnCommand(int id, int code, HWND control) override;
    BOOL OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    void ShowLines(DWORD lineIndex);
    CAudioMixer m_Mixer;
    BOOL m_Changed = FALSE;
};

// The capture devices whose names begin with "스테레오 믹스" (CP949), then those beginning with
// "Stereo Mix": the devices screen capture can record the computer's own sound from.
int ListScreenAudio(char (*names)[64], int capacity);
