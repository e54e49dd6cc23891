// The audio mixer wrapper over the mixer interface of winmm.
#include "AudioMixer.h"

#include <string.h>

#include <vector>

namespace {

const DWORD kDestinationControls[] = {MIXERCONTROL_CONTROLTYPE_MUTE, MIXERCONTROL_CONTROLTYPE_VOLUME,
                                      MIXERCONTROL_CONTROLTYPE_MUX};
const DWORD kSourceControls[] = {MIXERCONTROL_CONTROLTYPE_MUTE, MIXERCONTROL_CONTROLTYPE_VOLUME};
// The recordable sources, in the order they are looked for.
const DWORD kSourceKinds[] = {MIXERLINE_COMPONENTTYPE_SRC_LINE, MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC,
                              MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, MIXERLINE_COMPONENTTYPE_SRC_ANALOG};
// The input-select control lists the sources in reverse order; it has at most this many items
// the mixer can name.
const DWORD kMuxSources = 8;

}  // namespace

CAudioMixer::CAudioMixer() {
    memset(m_Devices, 0, sizeof(m_Devices));
    memset(&m_Lines, 0, sizeof(m_Lines));
}

CAudioMixer::~CAudioMixer() { Close(); }

int CAudioMixer::EnumDevices(DWORD componentType) {
    m_DeviceCount = 0;
    memset(m_Devices, 0, sizeof(m_Devices));
    UINT devices = mixerGetNumDevs();
    for (UINT id = 0; id < devices && m_DeviceCount < kMixerDevices; ++id) {
        MIXERCAPSA caps = {};
        if (mixerGetDevCapsA(id, &caps, sizeof(caps)) != MMSYSERR_NOERROR)
            break;
        if (id >= UINT(kMixerQualifying))
            continue;
        for (DWORD d = 0; d < caps.cDestinations; ++d) {
            MIXERLINEA line = {};
            line.cbStruct = sizeof(line);
            line.dwDestination = d;
            if (mixerGetLineInfoA(reinterpret_cast<HMIXEROBJ>(UINT_PTR(id)), &line,
                                  MIXER_OBJECTF_MIXER | MIXER_GETLINEINFOF_DESTINATION) != MMSYSERR_NOERROR)
                break;
            if (line.dwComponentType != componentType)
                continue;
            MixerDeviceEntry& e = m_Devices[m_DeviceCount++];
            e.mixerId = id;
            e.destinations = caps.cDestinations;
            e.destination = d;
            e.connections = line.cConnections;
            lstrcpynA(e.name, caps.szPname, sizeof(e.name));
            break;
        }
    }
    return m_DeviceCount;
}

int CAudioMixer::GetDeviceName(int index, char* name) const {
    if (index < 0 || index >= m_DeviceCount)
        return 0;
    lstrcpynA(name, m_Devices[index].name, sizeof(m_Devices[index].name));
    return 1;
}

int CAudioMixer::Open(int index) {
    if (index < 0 || index >= m_DeviceCount)
        return 0;
    Close();
    HMIXER mixer = nullptr;
    if (mixerOpen(&mixer, m_Devices[index].mixerId, 0, 0, MIXER_OBJECTF_MIXER) != MMSYSERR_NOERROR)
        return 0;
    m_Mixer = mixer;
    m_Open = index;
    FillLines();
    return 1;
}

void CAudioMixer::Close() {
    if (m_Mixer)
        mixerClose(m_Mixer);
    m_Mixer = nullptr;
    m_Open = -1;
    memset(&m_Lines, 0, sizeof(m_Lines));
}

BOOL CAudioMixer::AddLine(const MIXERLINEA& line, const DWORD* controlTypes, int typeCount) {
    if (m_Lines.count >= DWORD(kMixerLines))
        return FALSE;
    MixerLineEntry& e = m_Lines.lines[m_Lines.count];
    memset(&e, 0, sizeof(e));
    e.lineId = line.dwLineID;
    e.source = line.dwSource;
    e.channels = line.cChannels;
    e.componentType = line.dwComponentType;
    lstrcpynA(e.name, line.szName, sizeof(e.name));
    e.controlCount = line.cControls;
    ++m_Lines.count;
    if (line.cControls == 0)
        return TRUE;
    std::vector<MIXERCONTROLA> controls(line.cControls);
    MIXERLINECONTROLSA request = {};
    request.cbStruct = sizeof(request);
    request.dwLineID = line.dwLineID;
    request.cControls = line.cControls;
    request.cbmxctrl = sizeof(MIXERCONTROLA);
    request.pamxctrl = controls.data();
    if (mixerGetLineControlsA(reinterpret_cast<HMIXEROBJ>(m_Mixer), &request,
                              MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ALL) != MMSYSERR_NOERROR)
        return FALSE;
    for (const MIXERCONTROLA& c : controls) {
        bool wanted = false;
        for (int t = 0; t < typeCount; ++t)
            wanted = wanted || c.dwControlType == controlTypes[t];
        if (!wanted || e.stored >= DWORD(kMixerControls))
            continue;
        MixerControlEntry& s = e.controls[e.stored++];
        s.id = c.dwControlID;
        s.type = c.dwControlType;
        s.items = c.cMultipleItems;
        s.minimum = c.Bounds.lMinimum;
        s.maximum = c.Bounds.lMaximum;
        lstrcpynA(s.name, c.szName, sizeof(s.name));
    }
    return TRUE;
}

void CAudioMixer::FillLines() {
    const MixerDeviceEntry& device = m_Devices[m_Open];
    MIXERLINEA destination = {};
    destination.cbStruct = sizeof(destination);
    destination.dwDestination = device.destination;
    if (mixerGetLineInfoA(reinterpret_cast<HMIXEROBJ>(m_Mixer), &destination,
                          MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_DESTINATION) != MMSYSERR_NOERROR)
        return;
    if (!AddLine(destination, kDestinationControls, 3))
        return;
    for (DWORD kind : kSourceKinds) {
        for (DWORD s = 0; s < destination.cConnections; ++s) {
            MIXERLINEA source = {};
            source.cbStruct = sizeof(source);
            source.dwDestination = device.destination;
            source.dwSource = s;
            if (mixerGetLineInfoA(reinterpret_cast<HMIXEROBJ>(m_Mixer), &source,
                                  MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE) != MMSYSERR_NOERROR)
                return;
            if (source.dwComponentType != kind || !(source.fdwLine & MIXERLINE_LINEF_ACTIVE))
                continue;
            if (!AddLine(source, kSourceControls, 2))
                return;
            break;
        }
    }
}

BOOL CAudioMixer::FindControl(DWORD controlType, const MixerLineEntry** line, const MixerControlEntry** control) const {
    for (DWORD l = 0; l < m_Lines.count; ++l)
        for (DWORD c = 0; c < m_Lines.lines[l].stored; ++c)
            if (m_Lines.lines[l].controls[c].type == controlType) {
                if (line)
                    *line = &m_Lines.lines[l];
                if (control)
                    *control = &m_Lines.lines[l].controls[c];
                return TRUE;
            }
    return FALSE;
}

int CAudioMixer::SelectLine(DWORD componentType) {
    const MixerControlEntry* mux = nullptr;
    if (!m_Mixer || !FindControl(MIXERCONTROL_CONTROLTYPE_MUX, nullptr, &mux))
        return 0;
    const MixerLineEntry* source = nullptr;
    for (DWORD l = 1; l < m_Lines.count && !source; ++l)
        if (m_Lines.lines[l].componentType == componentType)
            source = &m_Lines.lines[l];
    // A source the control cannot name (its index beyond the items) selects nothing.
    if (!source || source->source >= kMuxSources || source->source >= mux->items)
        return 0;
    std::vector<MIXERCONTROLDETAILS_BOOLEAN> items(mux->items);
    items[mux->items - 1 - source->source].fValue = 1;
    MIXERCONTROLDETAILS details = {};
    details.cbStruct = sizeof(details);
    details.dwControlID = mux->id;
    details.cChannels = 1;
    details.cMultipleItems = mux->items;
    details.cbDetails = sizeof(MIXERCONTROLDETAILS_BOOLEAN);
    details.paDetails = items.data();
    return mixerSetControlDetails(reinterpret_cast<HMIXEROBJ>(m_Mixer), &details,
                                  MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE) == MMSYSERR_NOERROR
               ? 1
               : 0;
}
