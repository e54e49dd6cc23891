// The machine's bus: the cards settings/card describes, each fitted as described and plugged
// (installation, driver load, start) when the first device enumeration of a process asks; at the
// process's exit they are unplugged before they go.
#include <sim/card.h>
#include <sim/card_description.h>
#include <sim/kernel.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace wpcard {
namespace {

struct MachineCard {
    std::unique_ptr<Card> card;
    FittedModels models;
    wpk::DeviceNodeId id = 0;
};
std::vector<MachineCard*>& Cards() {
    static auto* v = new std::vector<MachineCard*>;
    return *v;
}

std::u16string Wide(const char* s) {
    std::u16string r;
    for (; *s; ++s)
        r.push_back((char16_t)(unsigned char)*s);
    return r;
}

// The hardware ids the bus reports for a card, most specific first.
std::vector<std::u16string> HardwareIds(const Config& c) {
    char b[4][96];
    unsigned subsys = ((unsigned)c.subsystem_id << 16) | kVendorId;
    snprintf(b[0], sizeof b[0], "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%08X&REV_%02X", kVendorId, c.device_id, subsys,
             kRevision);
    snprintf(b[1], sizeof b[1], "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%08X", kVendorId, c.device_id, subsys);
    snprintf(b[2], sizeof b[2], "PCI\\VEN_%04X&DEV_%04X&CC_%06X", kVendorId, c.device_id, kClassCode);
    snprintf(b[3], sizeof b[3], "PCI\\VEN_%04X&DEV_%04X&CC_%04X", kVendorId, c.device_id, kClassCode >> 8);
    return {Wide(b[0]), Wide(b[1]), Wide(b[2]), Wide(b[3])};
}

void UnplugMachineCards() {
    wpk::UnplugAll();
    for (MachineCard* m : Cards())
        delete m;
    Cards().clear();
}

void PlugMachineCards() {
    std::vector<CardDescription> described = ReadCardDescriptions();
    for (size_t i = 0; i < described.size(); ++i) {
        // Each card has its own windows and interrupt line, as the bus assigns them per slot: the
        // first slot whose windows no device of the process (a card a test plugged) holds.
        Config cfg;
        for (uint32_t slot = (uint32_t)i;; ++slot) {
            cfg = ConfigOf(described[i]);
            const uint64_t step = 0x00400000ull * slot;
            cfg.reg_base -= step;
            cfg.second_base -= step;
            cfg.cra_base -= step;
            cfg.vector += slot;
            if (slot >= 32) {
                fprintf(stderr, "machine: no free slot for card %zu\n", i + 1);
                return;
            }
            if (!wpk::IoRangeInUse(cfg.reg_base, cfg.reg_size) &&
                !wpk::IoRangeInUse(cfg.second_base, cfg.second_size) && !wpk::IoRangeInUse(cfg.cra_base, cfg.cra_size))
                break;
        }
        auto* m = new MachineCard;
        m->card.reset(new Card(cfg));
        m->models = Fit(*m->card, described[i]);
        wpk::BusDevice bus;
        bus.hardware_ids = HardwareIds(cfg);
        char instance[32];
        snprintf(instance, sizeof instance, "4&%08x&0&00E0", 0x1a2b3c4du + (unsigned)i * 0x01010101u);
        bus.instance_id = Wide(instance);
        bus.description = u"Multimedia Controller";
        bus.raw_resources = m->card->Resources(false);
        bus.translated_resources = m->card->Resources(true);
        Card* card = m->card.get();
        bus.bus_interface = [card](BUS_INTERFACE_STANDARD* b) { card->BusInterface(b); };
        NTSTATUS st = 0;
        m->id = wpk::PlugDevice(bus, &st);
        if (!m->id) {
            fprintf(stderr, "machine: card %zu (%04X) is not plugged: status %08lX\n", i + 1, cfg.device_id,
                    (unsigned long)st);
            delete m;
            continue;
        }
        Cards().push_back(m);
    }
    atexit(UnplugMachineCards);
}

struct InstallBus {
    InstallBus() { wpk::SetMachineBus(PlugMachineCards); }
} g_install_bus;

}  // namespace

Card* MachineCard(size_t index) { return index < Cards().size() ? Cards()[index]->card.get() : nullptr; }

}  // namespace wpcard
