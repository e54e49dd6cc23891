// The instance's tuning state and the tuner's range and signal, through CTunerDevice.
#include "DeviceFilters.h"
#include "TvModule.h"
#include "Tuner.h"

int CTvModule::SetCountryCode(int code) {
    m_CountryCode = code;
    return m_Tuner ? m_Tuner->PutCountryCode(code) : 0;
}

int CTvModule::GetCountryCode(int* code) {
    if (code)
        *code = m_CountryCode;
    return m_CountryCode;
}

int CTvModule::GetTunerChannelRange(int, int* low, int* high) {
    long a = 0, b = 0;
    if (!m_Tuner || !low || !high || !m_Tuner->ChannelMinMax(&a, &b))
        return 0;
    *low = int(a);
    *high = int(b);
    return 1;
}

int CTvModule::GetSignalStatus(int* strength, int* locked) {
    if (!m_Tuner)
        return 0;
    // While a channel is being tuned the status reads as a strong, locked signal.
    if (m_TuneInProgress) {
        if (strength)
            *strength = 2000;
        if (locked)
            *locked = 1;
        return 1;
    }
    return m_Tuner->GetStatus(strength, locked);
}

int CTvModule::GetValueRange(double* low, double* high) {
    if (low)
        *low = 0.0;
    if (high)
        *high = 36.0;
    return 1;
}
