// CAudioMixer: the system's audio mixers as the external-device settings use them. It lists the
// mixer devices that have a destination of a given kind (the recording destination), reads that
// destination's line and the first active source line of each recordable kind with their
// controls, and makes one source the recording input through the destination's input-select
// control.
#pragma once

#include <windows.h>

#include <mmsystem.h>

const int kMixerDevices = 32;
const int kMixerQualifying = 16;  // only the first devices can qualify
const int kMixerLines = 16;
const int kMixerControls = 16;

struct MixerDeviceEntry {
    UINT mixerId;
    DWORD destinations;
    DWORD destination;  // index of the destination found
    DWORD connections;  // its source lines
    char name[MAXPNAMELEN];
};

struct MixerControlEntry {
    DWORD id;
    DWORD type;
    DWORD items;
    LONG minimum, maximum;
    char name[MIXER_LONG_NAME_CHARS];
};
static_assert(sizeof(MixerControlEntry) == 84, "a stored control is 84 bytes");

struct MixerLineEntry {
    DWORD lineId;
    DWORD source;  // source index on the destination
    DWORD channels;
    DWORD componentType;
    char name[MIXER_LONG_NAME_CHARS];
    DWORD controlCount;  // the line's controls
    DWORD stored;        // the controls kept below
    MixerControlEntry controls[kMixerControls];
};
static_assert(sizeof(MixerLineEntry) == 1432, "a line entry is 1432 bytes");

struct MixerLineTable {
    DWORD count;
    MixerLineEntry lines[kMixerLines];
};

class CAudioMixer {
public:
    CAudioMixer();
    virtual ~CAudioMixer();

    // Lists the devices with a destination of the component type (7: the recording one).
    int EnumDevices(DWORD componentType);
    int DeviceCount() const { return m_DeviceCount; }
    int GetDeviceName(int index, char* name) const;
    // Opens the listed device and reads its line table; 0 for an index beyond the list or a
    // device that does not open.
    int Open(int index);
    void Close();
    const MixerLineTable& GetLineTable() const { return m_Lines; }
    // The first stored control of the type, with its line.
    BOOL FindControl(DWORD controlType, const MixerLineEntry** line, const MixerControlEntry** control) const;
    // Makes the first active source line of the component type the recording input; 0 without an
    // input-select control or such a line.
    int SelectLine(DWORD componentType);

private:
    void FillLines();
    BOOL AddLine(const MIXERLINEA& line, const DWORD* controlTypes, int typeCount);

    HMIXER m_Mixer = nullptr;
    int m_Open = -1;
    int m_DeviceCount = 0;
    MixerDeviceEntry m_Devices[kMixerDevices];
    MixerLineTable m_Lines;
};
