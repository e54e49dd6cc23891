// CTunerDevice: a TV tuner filter of KSCATEGORY_TVTUNER, tuned by input and frequency from the
// CEA-542 channel plans (digital) or by channel number (analog).
#pragma once

#include <windows.h>
#include <strmif.h>

#include "DsFilter.h"

// The tuner's property set of the demodulation that locked: id 0, a 4-byte index (1 VSB,
// 2 QAM64, 3 QAM256).
DEFINE_GUID(PROPSETID_TUNER_MODULATION, 0xADE784BE, 0xFD47, 0x42E7, 0x8C, 0xCC, 0x18, 0xBB, 0x34, 0x1D, 0xFD, 0xF4);

class CTunerDevice : public CDsFilter {
public:
    explicit CTunerDevice(IBaseFilter* filter) : CDsFilter(filter) {}
    ~CTunerDevice() override {}
    static int FindByName(const char* name, CTunerDevice** out);

    int PutCountryCode(long code);
    int PutInputType(long input, int air);
    int PutMode(long mode);
    int PutChannel(long channel, int* exact);
    int SignalPresent(long* strength);
    int ChannelMinMax(long* low, long* high);
    int SetInput(int input);
    int SetFrequency(int channel, int country, int air);
    // Always 1; strength is written only when the status request succeeded.
    int GetStatus(int* strength, int* locked);
    int TunerProperty(bool set, REFGUID propertySet, DWORD id, void* instance, DWORD instanceSize, void* data,
                      DWORD dataSize);
    // The visual-carrier frequency of an RF channel in the air (nonzero) or cable plan; the
    // country code selects no other plan.
    static int LookupChannelFrequency(int channel, int country, int air, ULONG* hz);
    int LastInput() const { return m_LastInput; }

private:
    int m_LastInput = 0;  // the last input selected, plus 1
};
