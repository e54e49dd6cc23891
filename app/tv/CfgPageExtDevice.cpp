// The external device page and the mixer line operations the main window uses when it switches
// to a source with external audio.
#include "CfgPages.h"

#include <CfgRecords.h>
#include <FilterDlg.h>

#include <string.h>
#include <uuids.h>

namespace {

// Picks the recording device and mixer line for external audio, and the device for screen audio.
// OnInit pairs mixers with capture devices by name, and ShowLines lists the lines of the chosen
// mixer and switches to one. OnCommand posts list choices back to the window, and OnMessage then
// updates the record. The mixer is enumerated before it is opened by index, and each successful
// Open is matched by a Close. Apply restarts the source only in the modes that use these settings.
const int kUseExtAudio = 1239, kSpeakerOut = 1241, kDevices = 1237, kLines = 1238, kScreenAudio = 1246;
const int kExtVideo[] = {1090, 1088};
// Posted by OnCommand to the page's own window and handled in OnMessage.
const UINT kDeviceChosen = WM_USER + 1, kLineChosen = WM_USER + 2, kScreenAudioChosen = WM_USER + 3;
const int kCaptureDevices = 16;
// Both ends are included when ShowLines tests a line's component type.
const DWORD kSourceFirst = 0x1000, kSourceLast = 0x100A;

// Fills at most kCaptureDevices entries, so the caller's array must have that many. The count
// starts at 0 for an enumeration that finds nothing.
int CaptureDevices(FilterEntry* entries) {
    int count = 0;
    CFilterDlg::EnumCategory(CLSID_AudioInputDeviceCategory, entries, kCaptureDevices, &count);
    return count;
}

}  // namespace

int ListScreenAudio(char (*names)[64], int capacity) {
    static const char* const kPrefixes[2] = {
        "\xBD\xBA\xC5\xD7\xB7\xB9\xBF\xC0 \xB9\xCD\xBD\xBA",  // "스테레오 믹스" in CP949
        "Stereo Mix"};
    FilterEntry entries[kCaptureDevices] = {};
    int count = CaptureDevices(entries), listed = 0;
    // The prefix is the outer loop, so devices with the Korean name are listed ahead of those with
    // the English one. Comparing only the prefix lets "Stereo Mix (2)" match as well.
    for (const char* prefix : kPrefixes)
        for (int i = 0; i < count && listed < capacity; ++i)
            if (strncmp(entries[i].name, prefix, strlen(prefix)) == 0)
                lstrcpynA(names[listed++], entries[i].name, 64);
    return listed;
}

// Returns nonzero when the line exists. Otherwise name is not written, so the caller should check
// the result before using it. The buffer must be as large as a name in the line table.
int CExtDevicePage::GetAudioLineName(int mixerIndex, int lineIndex, char* name) {
    m_Mixer.EnumDevices(MIXERLINE_COMPONENTTYPE_DST_WAVEIN);
    if (!m_Mixer.Open(mixerIndex))
        return 0;
    const MixerLineTable& table = m_Mixer.GetLineTable();
    int found = lineIndex >= 0 && DWORD(lineIndex) < table.count;
    if (found)
        lstrcpynA(name, table.lines[lineIndex].name, sizeof(table.lines[lineIndex].name));
    // The table is a reference into m_Mixer, so the name is copied out before closing.
    m_Mixer.Close();
    return found;
}

// A device name that matches wins over mixerIndex, since positions can shift when devices come and
// go. With no name or no match the given index is used.
int CExtDevicePage::SelectAudioLine(int mixerIndex, int lineIndex, const char* deviceName) {
    int devices = m_Mixer.EnumDevices(MIXERLINE_COMPONENTTYPE_DST_WAVEIN);
    if (deviceName && deviceName[0])
        for (int i = 0; i < devices && i < kMixerQualifying; ++i) {
            char name[64] = "";
            if (m_Mixer.GetDeviceName(i, name) && strcmp(name, deviceName) == 0) {
                mixerIndex = i;
                break;
            }
        }
    if (!m_Mixer.Open(mixerIndex))
        return 0;
    const MixerLineTable& table = m_Mixer.GetLineTable();
    // The index is checked against the table first; the line is then selected by its component
    // type, not by its index.
    int selected =
        lineIndex >= 0 && DWORD(lineIndex) < table.count && m_Mixer.SelectLine(table.lines[lineIndex].componentType);
    m_Mixer.Close();
    return selected;
}

// Refills the line list, then stores and switches to the line that ends up selected. If the mixer
// can't be opened, the list stays empty and the record keeps its line.
void CExtDevicePage::ShowLines(DWORD lineIndex) {
    CCfgExtDevice* ext = m_Host->ExtDevice();
    CfgExtAudio& audio = ext->m_ExtAudioFields;
    SendDlgItemMessageA(m_Wnd, kLines, CB_RESETCONTENT, 0, 0);
    if (!m_Mixer.Open(int(audio.mixerIndex)))
        return;
    const MixerLineTable& table = m_Mixer.GetLineTable();
    for (DWORD l = 0; l < table.count; ++l)
        if (table.lines[l].componentType >= kSourceFirst && table.lines[l].componentType <= kSourceLast)
            AddItem(kLines, table.lines[l].name, LPARAM(l));
    SelectByData(kLines, LPARAM(lineIndex), TRUE);
    // Read back because the selected entry may not be the requested one. The data is an index into
    // the line table, not a list position, as lines of other types were skipped.
    LPARAM shown = SelectedData(kLines);
    Check(kSpeakerOut, ext->m_RenExtAudio);
    if (shown >= 0) {
        const MixerLineEntry& line = table.lines[shown];
        // Analog input is played by the card itself, never through the speakers' path.
        EnableItem(kSpeakerOut, line.componentType != MIXERLINE_COMPONENTTYPE_SRC_ANALOG);
        // Each of the first 16 mixers remembers its own line, so going back to a device brings
        // back its line.
        if (audio.mixerIndex < 16)
            audio.line[audio.mixerIndex] = DWORD(shown);
        m_Mixer.SelectLine(line.componentType);
    }
    m_Mixer.Close();
}

void CExtDevicePage::OnInit() {
    CCfgExtDevice* ext = m_Host->ExtDevice();
    CfgExtAudio& audio = ext->m_ExtAudioFields;
    for (int id : kExtVideo)
        ShowItem(id, FALSE);
    Check(kUseExtAudio, ext->m_UseExtAudio);
    Check(kSpeakerOut, ext->m_RenExtAudio);

    FilterEntry devices[kCaptureDevices] = {};
    int count = CaptureDevices(devices);
    int mixers = m_Mixer.EnumDevices(MIXERLINE_COMPONENTTYPE_DST_WAVEIN);
    // The stored name may fill the whole field, and strcmp below needs a terminator.
    audio.name[sizeof(audio.name) - 1] = 0;
    for (int m = 0; m < mixers && m < kMixerQualifying; ++m) {
        char name[64] = "";
        if (!m_Mixer.GetDeviceName(m, name))
            break;
        int match = -1;
        for (int d = 0; d < count && match < 0; ++d)
            if (strcmp(devices[d].name, name) == 0)
                match = d;
        // The first mixer without a capture device of the same name ends the listing; later ones
        // are not tried.
        if (match < 0)
            break;
        AddItem(kDevices, devices[match].name, m);
        // The saved name corrects the saved index: if the device was at 0 and is now found at 2,
        // mixerIndex becomes 2.
        if (strcmp(name, audio.name) == 0)
            audio.mixerIndex = DWORD(m);
    }
    // Index and name are both taken from the entry actually selected, so they describe the same
    // device.
    if (SelectByData(kDevices, LPARAM(audio.mixerIndex), TRUE) >= 0) {
        audio.mixerIndex = DWORD(SelectedData(kDevices, 0));
        GetDlgItemTextA(m_Wnd, kDevices, audio.name, sizeof(audio.name));
    }
    ShowLines(audio.mixerIndex < 16 ? audio.line[audio.mixerIndex] : 0);

    char names[kCaptureDevices][64];
    int screen = ListScreenAudio(names, kCaptureDevices);
    for (int i = 0; i < screen; ++i)
        AddItem(kScreenAudio, names[i], i);
    int selected = -1;
    for (int i = 0; i < screen && selected < 0; ++i)
        if (strcmp(names[i], ext->m_ScrAudio) == 0)
            selected = i;
    // With no match selected stays -1, which clears the selection.
    SendDlgItemMessageA(m_Wnd, kScreenAudio, CB_SETCURSEL, selected, 0);
    ext->KeepPageCopy();
    m_Changed = FALSE;
}

BOOL CExtDevicePage::OnCommand(int id, int code, HWND) {
    CCfgExtDevice* ext = m_Host->ExtDevice();
    if ((id == kUseExtAudio || id == kSpeakerOut) && code == BN_CLICKED) {
        (id == kUseExtAudio ? ext->m_UseExtAudio : ext->m_RenExtAudio) = IsChecked(id);
        m_Changed = TRUE;
        return TRUE;
    }
    if (code == CBN_SELCHANGE && (id == kDevices || id == kLines || id == kScreenAudio)) {
        // While CBN_SELCHANGE is being sent, a combo box may still show its old text. Posting
        // delays the work until the new text can be read with GetDlgItemTextA.
        PostMessageA(m_Wnd, id == kDevices ? kDeviceChosen : id == kLines ? kLineChosen : kScreenAudioChosen, 0, 0);
        m_Changed = TRUE;
        return TRUE;
    }
    return FALSE;
}

BOOL CExtDevicePage::OnMessage(UINT msg, WPARAM, LPARAM) {
    CCfgExtDevice* ext = m_Host->ExtDevice();
    CfgExtAudio& audio = ext->m_ExtAudioFields;
    if (msg == kDeviceChosen) {
        LPARAM mixer = SelectedData(kDevices);
        if (mixer < 0)
            return TRUE;
        audio.mixerIndex = DWORD(mixer);
        GetDlgItemTextA(m_Wnd, kDevices, audio.name, sizeof(audio.name));
        ShowLines(audio.mixerIndex < 16 ? audio.line[audio.mixerIndex] : 0);
        return TRUE;
    }
    if (msg == kLineChosen) {
        LPARAM line = SelectedData(kLines);
        // Going through ShowLines again stores the line for this mixer, switches to it and updates
        // the speaker box.
        if (line >= 0)
            ShowLines(DWORD(line));
        return TRUE;
    }
    if (msg == kScreenAudioChosen) {
        char name[64] = "";
        GetDlgItemTextA(m_Wnd, kScreenAudio, name, sizeof(name));
        lstrcpynA(ext->m_ScrAudio, name, sizeof(ext->m_ScrAudio));
        return TRUE;
    }
    return FALSE;
}

void CExtDevicePage::Apply() {
    // In other modes the new settings just stay in the record; the flag is cleared either way.
    if (m_Changed && (m_Host->IsHwPlayMode1() || m_Host->IsScreenSource()))
        m_Host->RestartSource();
    m_Changed = FALSE;
}

void CExtDevicePage::Cancel() { m_Host->ExtDevice()->RestorePageCopy(); }
