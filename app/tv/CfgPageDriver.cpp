// The Driver page.
#include "CfgPages.h"

#include <CCapApi.h>
#include <CfgRecords.h>

#include <stdio.h>
#include <string.h>

namespace {

// Shows the capture settings of the card on a dialog page and carries edits back into the host's
// driver record. OnInit fills the controls from the record and the capability bits, then keeps a
// page copy that Cancel restores. Picture, frame rate and EDID edits go to the library as they are
// made, and a colour depth click restarts the source at once. Input, resolution, sample rate and
// standard edits raise flags, which Apply turns into a single source restart. The newly chosen
// video input waits in m_ShownInput until then.
const int kStandard = 1027, kVideoInput = 1090, kResolution = 1088;
const int kDepth16 = 1250, kDepth24 = 1251;
const int kRateEnable = 1280, kSourceRate = 1277, kOutputRate = 1279;
const int kAudioInput = 1105, kSampleRate = 1103;
const int kResolutions = 15, kSampleRates = 4;
// The picture properties: brightness, contrast, hue, saturation.
const int kPictureBars[4] = {1091, 1092, 1093, 1094};
const int kPictureTexts[4] = {1099, 1100, 1101, 1102};
const int kPictureResets[4] = {1108, 1109, 1110, 1111};
// The forced EDID modes: the box, its mask (0 1080p, 1 1440p) and bit.
const struct {
    int box, mask;
    DWORD bit;
} kEdidBoxes[] = {{1271, 0, 1u << 1}, {1272, 0, 1u << 2}, {1273, 0, 1u << 3}, {1274, 1, 1u << 1}, {1275, 1, 1u << 2}};
// OnInit greys this box, and no row of kEdidBoxes names it, so the loop that enables the others
// passes it by.
const int kEdidUnused = 1276;
// The splitter status block marks a splitter that takes forced modes.
const BYTE kSplitterMarker = 0xEA;

const struct {
    DWORD value;
    const char* text;
} kStandards[] = {{1, "NTSC"}, {4, "PAL"}, {12, "SECAM"}};
// An input is listed when its caps bit is set in HwCaps. The input number, not the list position,
// is the item data and selects the slot in m_SrcParam.
const struct {
    DWORD input;
    DWORD caps;
    const char* text;
} kVideoInputs[] = {{0, kCapsTuner, "Tuner"},
                    {1, kCapsComposite, "Video"},
                    {2, kCapsSVideo, "S-Video"},
                    {3, kCapsComponent, "Component"},
                    {4, kCapsHdmiVideo, "HDMI Video"}},
  kAudioInputs[] = {{1, kCapsLineIn, "Line In"}, {2, kCapsSpdif, "SPDIF"}, {3, kCapsHdmiAudio, "HDMI Audio"}};

}  // namespace

// The item data holds the format index because formats without a text are skipped. If index 2 has
// none, index 3 sits at list position 2 but still yields 3.
void CDriverPage::FillResolutions() {
    CCfgDriver* driver = m_Host->Driver();
    SendDlgItemMessageA(m_Wnd, kResolution, CB_RESETCONTENT, 0, 0);
    for (int i = 0; i < kResolutions; ++i) {
        char text[128] = "";
        if (m_Host->Api()->GetVideoFormatText(int(m_ShownInput), i, text))
            AddItem(kResolution, text, i);
    }
    // m_SrcParam remembers one choice per input: slots 0 to 7 hold the resolution of a video
    // input, slots 8 to 15 the sample rate of an audio input.
    SelectByData(kResolution, LPARAM(m_ShownInput < 8 ? driver->m_SrcParam[m_ShownInput] : 0), FALSE);
}

// Reads the input from the record, not from the list, so a caller must store a new audioInput
// before calling.
void CDriverPage::FillSampleRates() {
    CCfgDriver* driver = m_Host->Driver();
    DWORD input = driver->m_DrvParam.audioInput;
    SendDlgItemMessageA(m_Wnd, kSampleRate, CB_RESETCONTENT, 0, 0);
    for (int i = 0; i < kSampleRates; ++i) {
        char text[128] = "";
        if (m_Host->Api()->GetAudioFormatText(int(input), i, text))
            AddItem(kSampleRate, text, i);
    }
    // Audio input 3 therefore reads slot 11. An input of 8 or more has no slot and selects index
    // 0.
    SelectByData(kSampleRate, LPARAM(input < 8 ? driver->m_SrcParam[8 + input] : 0), FALSE);
}

// Changes the display only; callers pass the value to the library and the record themselves.
void CDriverPage::ShowPicture(int property, int value) {
    SetScrollPos(Item(kPictureBars[property]), SB_CTL, value, TRUE);
    SetNumber(kPictureTexts[property], value);
}

void CDriverPage::OnInit() {
    // Setting the text of the rate fields sends EN_CHANGE. Without this flag OnCommand would parse
    // the text back into the record and call SetFrameRateControl while the page is still being
    // filled.
    m_Filling = TRUE;
    CCfgDriver* driver = m_Host->Driver();
    CapDrvParam& drv = driver->m_DrvParam;
    CCapApi* api = m_Host->Api();
    DWORD caps = m_Host->HwCaps();
    m_ShownInput = drv.videoInput;
    m_StandardChanged = m_VideoChanged = m_AudioChanged = FALSE;

    for (const auto& s : kStandards)
        AddItem(kStandard, s.text, LPARAM(s.value));
    SelectByData(kStandard, LPARAM(drv.videoStandard), TRUE);
    for (const auto& v : kVideoInputs)
        if (caps & v.caps)
            AddItem(kVideoInput, v.text, LPARAM(v.input));
    SelectByData(kVideoInput, LPARAM(drv.videoInput), FALSE);
    FillResolutions();

    ShowItem(kDepth24, (caps & kCapsRgb24) != 0);
    // Any depth other than 24 is shown as the 16-bit choice.
    Check(kDepth24, drv.colourBits == 24);
    Check(kDepth16, drv.colourBits != 24);

    EnableItem(kRateEnable, (caps & kCapsRateControl) != 0);
    Check(kRateEnable, driver->m_FrameCtrl_Enable);
    char rate[32];
    FormatRate(driver->m_FrameCtrl_SrcRate, rate, sizeof(rate));
    SetDlgItemTextA(m_Wnd, kSourceRate, rate);
    FormatRate(driver->m_FrameCtrl_DstRate, rate, sizeof(rate));
    SetDlgItemTextA(m_Wnd, kOutputRate, rate);

    // Digital TV has no picture controls of the card.
    BOOL pictures = m_Host->Main()->m_CapConfig.graphMode != CapGraphDigitalTv;
    // The loop index is both the property number for the library and the place in the control
    // tables and drv.picture, so these must keep the same order.
    for (int p = 0; p < 4; ++p) {
        EnableItem(kPictureBars[p], pictures);
        EnableItem(kPictureResets[p], pictures);
        int minimum = 0, maximum = 0, def = 0, step = 0;
        if (!pictures || !api->GetProcAmpRange(p, &minimum, &maximum, &def, &step))
            continue;
        // A property that was never set takes the library's default, so the bar starts at a real
        // position and the record holds a usable number.
        if (drv.picture[p] == kCapPictureNotSet)
            drv.picture[p] = DWORD(def);
        SetScrollRange(Item(kPictureBars[p]), SB_CTL, minimum, maximum, FALSE);
        ShowPicture(p, int(drv.picture[p]));
    }

    for (const auto& a : kAudioInputs)
        if (caps & a.caps)
            AddItem(kAudioInput, a.text, LPARAM(a.input));
    SelectByData(kAudioInput, LPARAM(drv.audioInput), FALSE);
    FillSampleRates();

    // The boxes start greyed and stay so unless the status block below shows a splitter that takes
    // forced modes.
    for (const auto& b : kEdidBoxes)
        EnableItem(b.box, FALSE);
    EnableItem(kEdidUnused, FALSE);
    char status[80] = {};
    // The BYTE cast matters where char is signed: 0xEA would be read as -22 and never equal 234.
    if (api->GetHwStatus(status, 6, 0) && BYTE(status[40]) == kSplitterMarker && status[41] != 0) {
        BYTE modes = BYTE(status[42]);
        // Bit 0 of modes opens the boxes of mask 0 and bit 1 those of mask 1, so a value of 2
        // enables just boxes 1274 and 1275.
        for (const auto& b : kEdidBoxes)
            EnableItem(b.box, (modes & (b.mask == 0 ? 1 : 2)) != 0);
        DWORD masks[2] = {0, 0};
        if (api->GetSpForcedEdid(masks)) {
            m_Edid[0] = masks[0];
            m_Edid[1] = masks[1];
        }
        for (const auto& b : kEdidBoxes)
            Check(b.box, (m_Edid[b.mask] & b.bit) != 0);
    }
    // Taken after unset picture values have been replaced, so the copy is made from the record
    // with the defaults in it.
    driver->KeepPageCopy();
    m_Filling = FALSE;
}

// Both masks go out together, whichever one was edited.
void CDriverPage::SendEdid() { m_Host->Api()->SetSpForcedEdid(m_Edid); }

BOOL CDriverPage::OnCommand(int id, int code, HWND control) {
    CCfgDriver* driver = m_Host->Driver();
    CapDrvParam& drv = driver->m_DrvParam;
    CCapApi* api = m_Host->Api();
    if (m_Filling)
        return FALSE;
    if (code == CBN_SELCHANGE) {
        // A negative result means no usable selection, and the record is left alone.
        LPARAM data = SelectedData(id);
        if (data < 0)
            return FALSE;
        switch (id) {
        case kStandard: {
            drv.videoStandard = DWORD(data);
            m_StandardChanged = TRUE;
            // The library takes a new standard with the whole driver block at once.
            CapCaptureConfig config;
            // Cleared first so that fields GetCaptureConfig might leave unwritten are zero.
            // Reading the current block and replacing only drv sends the other settings back as
            // they were read.
            memset(&config, 0, sizeof(config));
            api->GetCaptureConfig(&config);
            config.drv = drv;
            api->SetCaptureConfig(&config);
            // Must follow SetCaptureConfig, so the format texts are asked for with the new
            // standard already handed over.
            FillResolutions();
            return TRUE;
        }
        case kVideoInput:
            // drv.videoInput keeps the old input until Apply, so a restart caused by a colour
            // depth click does not pick up a choice that is still pending.
            m_ShownInput = DWORD(data);
            FillResolutions();
            m_VideoChanged = TRUE;
            return TRUE;
        case kResolution:
            if (m_ShownInput < 8)
                driver->m_SrcParam[m_ShownInput] = DWORD(data);
            m_VideoChanged = TRUE;
            return TRUE;
        case kAudioInput:
            drv.audioInput = DWORD(data);
            // Brings back the sample rate last chosen for this input; audioInput has to be stored
            // first because it picks the slot.
            if (drv.audioInput < 8)
                drv.audioFormatIndex = driver->m_SrcParam[8 + drv.audioInput];
            FillSampleRates();
            m_AudioChanged = TRUE;
            return TRUE;
        case kSampleRate:
            if (drv.audioInput < 8)
                driver->m_SrcParam[8 + drv.audioInput] = DWORD(data);
            m_AudioChanged = TRUE;
            return TRUE;
        }
        return FALSE;
    }
    if ((id == kDepth16 || id == kDepth24) && code == BN_CLICKED) {
        drv.colourBits = id == kDepth24 ? 24 : 16;
        m_Host->RestartSource();
        return TRUE;
    }
    // Runs on each change of the text, so the library also gets the values of half-typed numbers.
    // Its call takes the switch and both rates together.
    if ((id == kSourceRate || id == kOutputRate) && code == EN_CHANGE) {
        char text[32] = "";
        GetDlgItemTextA(m_Wnd, id, text, sizeof(text));
        (id == kSourceRate ? driver->m_FrameCtrl_SrcRate : driver->m_FrameCtrl_DstRate) = ParseRate(text);
        api->SetFrameRateControl(int(driver->m_FrameCtrl_Enable), int(driver->m_FrameCtrl_SrcRate),
                                 int(driver->m_FrameCtrl_DstRate));
        return TRUE;
    }
    if (id == kRateEnable && code == BN_CLICKED) {
        driver->m_FrameCtrl_Enable = IsChecked(kRateEnable);
        api->SetFrameRateControl(int(driver->m_FrameCtrl_Enable), int(driver->m_FrameCtrl_SrcRate),
                                 int(driver->m_FrameCtrl_DstRate));
        return TRUE;
    }
    for (int p = 0; p < 4; ++p) {
        if (id != kPictureResets[p] || code != BN_CLICKED)
            continue;
        int minimum = 0, maximum = 0, def = 0, step = 0;
        // Without a range there is no default to return to; the click counts as handled and
        // nothing changes.
        if (!api->GetProcAmpRange(p, &minimum, &maximum, &def, &step))
            return TRUE;
        ShowPicture(p, def);
        api->SetProcAmp(p, &def);
        drv.picture[p] = DWORD(def);
        return TRUE;
    }
    for (const auto& b : kEdidBoxes) {
        if (id != b.box || code != BN_CLICKED)
            continue;
        // Ticking box 1274 sets bit 1 of m_Edid[1], which adds 2 to that mask; the other mask is
        // not touched.
        if (IsChecked(b.box))
            m_Edid[b.mask] |= b.bit;
        else
            m_Edid[b.mask] &= ~b.bit;
        SendEdid();
        return TRUE;
    }
    return FALSE;
}

void CDriverPage::OnScroll(HWND bar, int code, int position) {
    CapDrvParam& drv = m_Host->Driver()->m_DrvParam;
    for (int p = 0; p < 4; ++p) {
        if (bar != Item(kPictureBars[p]))
            continue;
        int minimum = 0, maximum = 0;
        // The limits are those OnInit gave the bar. If ScrollValue reports no new value, nothing
        // is shown, sent or stored.
        GetScrollRange(bar, SB_CTL, &minimum, &maximum);
        int value = GetScrollPos(bar, SB_CTL);
        if (!ScrollValue(code, position, minimum, maximum, &value))
            return;
        ShowPicture(p, value);
        m_Host->Api()->SetProcAmp(p, &value);
        drv.picture[p] = DWORD(value);
    }
}

void CDriverPage::Apply() {
    // Picture, rate, EDID and depth edits raise no flag, as they have already been acted on.
    if (!m_StandardChanged && !m_VideoChanged && !m_AudioChanged)
        return;
    // Has to come before RestartSource, so the source starts with the chosen input. Clearing the
    // flags keeps a second Apply from restarting it again.
    m_Host->Driver()->m_DrvParam.videoInput = m_ShownInput;
    m_StandardChanged = m_VideoChanged = m_AudioChanged = FALSE;
    m_Host->RestartSource();
}

void CDriverPage::Cancel() { m_Host->Driver()->RestorePageCopy(); }
