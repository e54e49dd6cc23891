// The tuner wrapper and the North American channel plans of CEA-542.
#include "Tuner.h"

#include <string.h>

#include <ksmedia.h>
#include <new>

#include "FilterLookup.h"

namespace {

struct PlanPair {
    int channel;
    ULONG hz;
};

// Runs of channels 6 MHz apart: first channel, last channel, the first one's carrier in Hz.
struct PlanRun {
    int first, last;
    ULONG hz;
};
constexpr PlanRun kAirRuns[] = {{2, 4, 55250000}, {5, 6, 77250000}, {7, 13, 175250000}, {14, 69, 471250000}};
constexpr PlanRun kCableRuns[] = {{1, 1, 73250000},    {2, 4, 55250000},    {5, 6, 77250000},   {7, 13, 175250000},
                                  {14, 22, 121250000}, {23, 94, 217250000}, {95, 99, 91250000}, {100, 158, 649250000}};

// A plan as the pairs it is kept in, ascending by channel and ended by a zero channel.
template <size_t N>
struct Plan {
    PlanPair pairs[N + 1];
};

template <size_t R>
constexpr size_t PairCount(const PlanRun (&runs)[R]) {
    size_t n = 0;
    for (const PlanRun& r : runs)
        n += size_t(r.last - r.first + 1);
    return n;
}

template <size_t N, size_t R>
Plan<N> MakePlan(const PlanRun (&runs)[R]) {
    Plan<N> plan = {};
    size_t at = 0;
    for (const PlanRun& r : runs)
        for (int c = r.first; c <= r.last; ++c)
            plan.pairs[at++] = {c, r.hz + ULONG(c - r.first) * 6000000};
    plan.pairs[at] = {0, 0};
    return plan;
}

const auto kAir = MakePlan<PairCount(kAirRuns)>(kAirRuns);
const auto kCable = MakePlan<PairCount(kCableRuns)>(kCableRuns);
static_assert(PairCount(kAirRuns) == 68, "air plan: channels 2 to 69");
static_assert(PairCount(kCableRuns) == 158, "cable plan: channels 1 to 158");

}  // namespace

int CTunerDevice::FindByName(const char* name, CTunerDevice** out) {
    if (!out)
        return 0;
    *out = nullptr;
    CapFailNote note;
    IBaseFilter* filter = nullptr;
    if (!FindFilterByName(KSCATEGORY_TVTUNER, IID_IBaseFilter, name, reinterpret_cast<void**>(&filter), &note))
        return 0;
    *out = new (std::nothrow) CTunerDevice(filter);
    if (!*out) {
        filter->Release();
        return 0;
    }
    return 1;
}

int CTunerDevice::LookupChannelFrequency(int channel, int, int air, ULONG* hz) {
    const PlanPair* pairs = air ? kAir.pairs : kCable.pairs;
    for (int i = 0; i < 160 && pairs[i].channel; ++i)
        if (pairs[i].channel == channel) {
            if (hz)
                *hz = pairs[i].hz;
            return 1;
        }
    return 0;
}

int CTunerDevice::PutCountryCode(long code) {
    return CallFilter<IAMTuner>(
        *this, [&](IAMTuner* t) { return t->put_CountryCode(code); }, IsSOk);
}

int CTunerDevice::PutInputType(long input, int air) {
    return CallFilter<IAMTVTuner>(
        *this, [&](IAMTVTuner* t) { return t->put_InputType(input, air ? TunerInputAntenna : TunerInputCable); });
}

int CTunerDevice::PutMode(long mode) {
    return CallFilter<IAMTuner>(*this, [&](IAMTuner* t) { return t->put_Mode(AMTunerModeType(mode)); });
}

int CTunerDevice::PutChannel(long channel, int* exact) {
    return CallFilter<IAMTuner>(*this, [&](IAMTuner* t) {
        HRESULT hr = t->put_Channel(channel, AMTUNER_SUBCHAN_DEFAULT, AMTUNER_SUBCHAN_DEFAULT);
        if (exact && SUCCEEDED(hr))
            *exact = hr == S_OK ? 1 : 0;
        return hr;
    });
}

int CTunerDevice::SignalPresent(long* strength) {
    return strength ? CallFilter<IAMTuner>(*this, [&](IAMTuner* t) { return t->SignalPresent(strength); }) : 0;
}

int CTunerDevice::ChannelMinMax(long* low, long* high) {
    return low && high ? CallFilter<IAMTuner>(*this, [&](IAMTuner* t) { return t->ChannelMinMax(low, high); }) : 0;
}

int CTunerDevice::TunerProperty(bool set, REFGUID propertySet, DWORD id, void* instance, DWORD instanceSize, void* data,
                                DWORD dataSize) {
    return CallFilter<IKsPropertySet>(
        *this,
        [&](IKsPropertySet* p) -> HRESULT {
            DWORD support = 0;
            HRESULT hr = p->QuerySupported(propertySet, id, &support);
            if (FAILED(hr))
                return hr;
            if (set)
                return (support & KSPROPERTY_SUPPORT_SET)
                           ? p->Set(propertySet, id, instance, instanceSize, data, dataSize)
                           : E_PROP_ID_UNSUPPORTED;
            DWORD returned = 0;
            return (support & KSPROPERTY_SUPPORT_GET)
                       ? p->Get(propertySet, id, instance, instanceSize, data, dataSize, &returned)
                       : E_PROP_ID_UNSUPPORTED;
        },
        IsSOk);
}

int CTunerDevice::SetInput(int input) {
    m_LastInput = input + 1;
    DWORD instance[2] = {DWORD(input), 0};
    BYTE data[32] = {};
    return TunerProperty(true, PROPSETID_TUNER, 5, instance, sizeof(instance), data, sizeof(data));
}

int CTunerDevice::SetFrequency(int channel, int country, int air) {
    ULONG hz = 0;
    if (!LookupChannelFrequency(channel, country, air, &hz))
        return 0;
    // Frequency, LastFrequency, TuningFlags (exact), video and audio sub-channels (default),
    // channel, country, a reserved word.
    const DWORD words[8] = {hz, hz, 1, DWORD(-2), DWORD(-2), DWORD(channel), DWORD(country), 0};
    BYTE data[56] = {};
    memcpy(data + 24, words, sizeof(words));
    DWORD instance[8];
    memcpy(instance, words, sizeof(words));
    return TunerProperty(true, PROPSETID_TUNER, 4, instance, sizeof(instance), data, sizeof(data));
}

int CTunerDevice::GetStatus(int* strength, int* locked) {
    BYTE buffer[40] = {};
    if (locked)
        *locked = 0;
    if (!TunerProperty(false, PROPSETID_TUNER, 6, buffer, sizeof(buffer), buffer, sizeof(buffer)))
        return 1;
    LONG pllOffset = 0, signal = 0;
    memcpy(&pllOffset, buffer + 28, 4);
    memcpy(&signal, buffer + 32, 4);
    if (strength)
        *strength = int(signal);
    if (locked)
        *locked = pllOffset == 0 && signal > 0 ? 1 : 0;
    return 1;
}
