// A described card: its identity and the models it carries.
#include <sim/card.h>
#include <sim/card_description.h>

#include <cstdio>

namespace wpcard {

Config ConfigOf(const CardDescription& d) {
    Config c;
    c.device_id = d.device_id;
    c.subsystem_id = d.subsystem_id;
    return c;
}

// The timing a source key names; `fallback` (reported) for a name no timing has.
static const VideoTiming* TimingOf(const char* key, const std::string& name, const char* fallback) {
    if (name == "none")
        return nullptr;
    if (const VideoTiming* t = FindTiming(name.c_str()))
        return t;
    std::fprintf(stderr, "settings/card: %s=\"%s\" is no known timing; %s kept\n", key, name.c_str(),
                 fallback ? fallback : "none");
    return fallback ? FindTiming(fallback) : nullptr;
}

FittedModels Fit(Card& card, const CardDescription& d) {
    FittedModels m;
    m.receiver = std::make_shared<Sii9135>();
    m.digitizer = std::make_shared<Ad9983a>();
    m.eeprom = std::make_shared<EepromSlave>();
    std::vector<uint8_t> edid = CardEdid();
    m.eeprom->Fill(edid.data(), (int)edid.size());
    card.AttachHdmiReceiver(m.receiver);
    card.AttachDigitizer(m.digitizer);
    card.AttachSlave(1, 0xA0, m.eeprom);
    if (d.splitter != CardDescription::Splitter::None) {
        m.splitter = std::make_shared<It6663>(d.splitter == CardDescription::Splitter::Scripted);
        card.AttachSplitter(m.splitter);
    }
    HdmiSignal s;
    if (const VideoTiming* t = TimingOf("hdmi", d.hdmi, "1080p59.94"))
        s.timing = *t;
    else
        s.cable = s.clock = s.sync = false;
    card.SetHdmiSignal(s);  // through a scripted splitter, its input
    card.SetComponentSignal(TimingOf("component", d.component, nullptr));
    return m;
}

}  // namespace wpcard
