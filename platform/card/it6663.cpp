// The IT6663 HDMI splitter's model: its I2C devices as register files, banked where the chip
// banks them. Quiet, it gives the few answers an idle chip gives; scripted, its input follows the
// HDMI source and its outputs their sinks (see <sim/card.h>).
#include <sim/card.h>

#include <algorithm>
#include <cstring>

namespace wpcard {

namespace {
constexpr uint8_t kSp = 0x58, kRx = 0x70, kTx0 = 0x68, kAux = 0x96, kEdidRam = 0xD8;
constexpr uint8_t kBankSelect = 0x0F;
enum { kDevSp = 0, kDevRx = 1, kDevTx0 = 2, kDevAux = 6, kDevEdid = 7 };
constexpr unsigned long long kMs = 10000;  // 100 ns units

bool Banked(int device) { return device <= kDevRx; }
bool IsTx(int device) { return device >= kDevTx0 && device < kDevTx0 + 4; }

// The VIC a source's AVI InfoFrame carries for its timing (CTA-861).
int VicOf(const VideoTiming& t) {
    struct Row {
        int w, h;
        bool i;
        int fps, vic;
    } rows[] = {
        {1920, 1080, false, 60, 16}, {1920, 1080, false, 50, 31},  {1920, 1080, false, 24, 32},
        {1920, 540, true, 30, 5},    {1920, 540, true, 25, 20},    {1280, 720, false, 60, 4},
        {1280, 720, false, 50, 19},  {720, 480, false, 60, 2},     {720, 576, false, 50, 17},
        {1440, 240, true, 30, 6},    {1440, 288, true, 25, 21},    {3840, 2160, false, 30, 95},
        {3840, 2160, false, 25, 94}, {3840, 2160, false, 24, 93},  {3840, 2160, false, 50, 96},
        {3840, 2160, false, 60, 97}, {4096, 2160, false, 60, 102},
    };
    int fps = (int)(t.fps + 0.5);
    for (const Row& r : rows)
        if (r.w == t.h_active && r.h == t.v_active && r.i == t.interlaced && r.fps == fps)
            return r.vic;
    return 0;
}

// What the input's TMDS link carries per pixel: deep colour adds, 4:2:0 halves.
unsigned LinkKhz(const HdmiSignal& s) {
    unsigned khz = s.timing.pixel_clock_khz;
    if (s.depth == 1)
        khz = khz * 5 / 4;
    else if (s.depth == 2)
        khz = khz * 3 / 2;
    if (s.color_space == 3)
        khz /= 2;
    return khz;
}
}  // namespace

const uint8_t It6663::kAddresses[It6663::kDevices] = {kSp, kRx, kTx0, kTx0 + 2, kTx0 + 4, kTx0 + 6, kAux, kEdidRam};

class It6663::DeviceSlave : public I2cSlave {
public:
    DeviceSlave(It6663* chip, int device) : chip_(chip), device_(device) {}
    int Write(const uint8_t* data, int count) override {
        std::lock_guard<std::mutex> lk(chip_->m_);
        if (count <= 0)
            return 0;
        uint8_t& p = chip_->pointer_[device_];
        p = data[0];
        for (int i = 1; i < count; ++i)
            chip_->WriteLocked(device_, p++, data[i]);
        return count;
    }
    int Read(uint8_t* data, int count) override {
        std::lock_guard<std::mutex> lk(chip_->m_);
        uint8_t& p = chip_->pointer_[device_];
        for (int i = 0; i < count; ++i)
            data[i] = chip_->ReadLocked(device_, p++);
        return count;
    }

private:
    It6663* chip_;
    int device_;
};

It6663::It6663(bool scripted) : scripted_(scripted) {
    for (int d = 0; d < kDevices; ++d)
        slaves_[d] = std::make_shared<DeviceSlave>(this, d);
    // Identity: vendor "IT" (0x4954) and device 0x6663 revision A0, low byte first.
    regs_[0][0][0x00] = 0x54;
    regs_[0][0][0x01] = 0x49;
    regs_[0][0][0x02] = 0x63;
    regs_[0][0][0x03] = 0xA0;
    if (scripted_) {
        input_.cable = false;
        // Port 2: the card's own receiver, whose EDID the driver keeps itself.
        ports_[2].plugged = true;
    }
}

int It6663::DeviceOf(uint8_t address) {
    for (int d = 0; d < kDevices; ++d)
        if (kAddresses[d] == (address & 0xFE))
            return d;
    return -1;
}

std::shared_ptr<I2cSlave> It6663::Device(uint8_t address) {
    int d = DeviceOf(address);
    return d < 0 ? nullptr : slaves_[d];
}

// Words of the factory (SIP) memory: in the newer layout the first two words mark it and the
// reference-clock words sit at 0x4B0.
uint16_t It6663::SipWordLocked(unsigned address) const {
    if (!sip_present_)
        return 0xFFFF;
    switch (address) {
    case 0x000: return 0xFFFF;
    case 0x001: return 0x0000;
    case 0x4B0: return (uint16_t)sip_value_;
    case 0x4B1: return (uint16_t)(sip_value_ >> 16);
    default: return 0;
    }
}

uint8_t It6663::ReadLocked(int device, uint8_t reg) {
    int bank = Banked(device) ? bank_[device] : 0;
    if (Banked(device) && reg == kBankSelect)
        return (uint8_t)bank;
    uint8_t v = regs_[device][bank][reg];
    if (device == kDevRx && bank == 0 && reg == 0x08)
        v |= 0x30;  // the receiver's calibration done
    if (scripted_) {
        RefreshLocked();
        return ScriptReadLocked(device, bank, reg, v);
    }
    // An idle chip: no interrupt pending, no 5 V at the input, nothing plugged at an output.
    if (device == kDevSp && bank == 0 && reg == 0x05)
        return 0;
    if (device == kDevRx && bank == 0 && reg == 0x13)
        return 0;
    if (IsTx(device) && reg == 0x03)
        return 0;
    return v;
}

void It6663::WriteLocked(int device, uint8_t reg, uint8_t value) {
    writes_.push_back(
        RegWrite{(uint8_t)kAddresses[device], (uint16_t)((Banked(device) ? bank_[device] : 0) << 8 | reg), value});
    if (Banked(device) && reg == kBankSelect) {
        bank_[device] = value & 3;
        return;
    }
    int bank = Banked(device) ? bank_[device] : 0;
    if (device == kDevSp && bank == 0 && reg <= 0x03)
        return;  // identity
    if (scripted_) {
        // Latches that rise at this instant are in place before a write-1-to-clear meets them.
        RefreshLocked();
        if (ScriptWriteLocked(device, bank, reg, value, regs_[device][bank][reg]))
            return;
    }
    uint8_t old = regs_[device][bank][reg];
    regs_[device][bank][reg] = value;
    if (device != kDevSp || bank != 0)
        return;
    if (reg == 0x54 && value == 0x04) {
        // A factory word read: the address in SP 0x50 (bits 3-0) and 0x51, the word in 0x61-0x62.
        uint16_t w = SipWordLocked((regs_[0][0][0x50] & 0x0F) << 8 | regs_[0][0][0x51]);
        regs_[0][0][0x61] = (uint8_t)w;
        regs_[0][0][0x62] = (uint8_t)(w >> 8);
    } else if (reg == 0x11 && (old & 0x80) && !(value & 0x80)) {
        // The end of a reference-clock count over 99 ms: 22 MHz as counts of 100 per kHz.
        const uint32_t count = 22000u * 100;
        regs_[0][0][0x12] = (uint8_t)count;
        regs_[0][0][0x13] = (uint8_t)(count >> 8);
        regs_[0][0][0x14] = (uint8_t)(count >> 16);
    }
}

// ---- scripted: the input ----------------------------------------------------------------------
bool It6663::InputHpdLocked() const { return (regs_[kDevRx][3][0xAB] & 0x80) != 0; }

void It6663::RefreshLocked() {
    unsigned long long now = KeQueryInterruptTime();
    bool hpd = InputHpdLocked();
    if (hpd != hpd_) {
        hpd_ = hpd;
        hpd_since_ = now;
        hpd_edges_.push_back(HotPlugEdge{now, hpd});
        if (hpd)
            source_reads_.push_back(EdidRamLocked());
    }
    Levels n;
    n.v5 = input_.cable;
    input_clock_ = n.v5 && input_.clock && hpd_ && now >= hpd_since_ + kSourceStartMs * kMs;
    if (input_clock_ || !levels_.clock)
        clock_lost_since_ = 0;
    else if (!clock_lost_since_)
        clock_lost_since_ = now;
    n.clock = input_clock_ || (n.v5 && clock_lost_since_ && now < clock_lost_since_ + kRxClockLossMs * kMs);
    if (n.clock && !levels_.clock)
        clock_since_ = now;
    n.stable = n.clock && now >= clock_since_ + kClockStableMs * kMs;
    n.lock = n.stable && now >= clock_since_ + kLockMs * kMs;
    n.scdt = n.lock && input_.sync && now >= clock_since_ + kScdtMs * kMs;
    uint8_t* rx = regs_[kDevRx][0];
    if (n.v5 != levels_.v5)
        rx[0x05] |= 0x01;
    if (n.clock && !levels_.clock) {
        rx[0x05] |= 0x02;
        if (LinkKhz(input_) > 340000)
            rx[0x08] |= 0x01;  // the clock ratio changes to 1:40
    }
    if (n.stable != levels_.stable)
        rx[0x05] |= 0x04;
    if (n.lock != levels_.lock)
        rx[0x06] |= 0x01;
    if (n.scdt != levels_.scdt) {
        rx[0x10] |= 0x02;
        if (n.scdt)
            rx[0x12] |= 0x81;  // AVI InfoFrame and video parameters
    }
    levels_ = n;
    // Output ports: hot plug, RxSense and video stable changes. A port's video-stable detector runs
    // on its clock: when the clock goes under a stable picture the port reports the clock lost and
    // the change, but keeps its last "video stable" until its video path is reset.
    for (int p = 0; p < 4; ++p) {
        bool clocked = levels_.scdt && input_clock_;
        if (!clocked && (ports_[p].last03 & 0x04) && ports_[p].plugged && ((regs_[kDevSp][0][0x08] >> p) & 1))
            ports_[p].video_held = true;
        if (clocked)
            ports_[p].video_held = false;
        uint8_t now03 = TxStatusLocked(p);
        uint8_t changed = now03 ^ ports_[p].last03;
        uint8_t* tx = regs_[kDevTx0 + p][0];
        if (changed & 0x01)
            tx[0x10] |= 0x01;
        if (changed & 0x02)
            tx[0x10] |= 0x02;
        if (changed & 0x0C)
            tx[0x10] |= 0x80;
        if (ports_[p].hang)
            tx[0x12] |= 0x08;
        ports_[p].last03 = now03;
    }
    if (timer_due_ && now >= timer_due_) {
        timer_due_ = 0;
        regs_[kDevSp][0][0x07] |= 0x20;
    }
}

uint8_t It6663::TxStatusLocked(int p) const {
    const Port& port = ports_[p];
    if (!port.plugged)
        return 0;
    uint8_t v = 0x01;
    if (port.sink.rx_sense)
        v |= 0x02;
    bool powered = (regs_[kDevSp][0][0x08] >> p) & 1;
    // The port's video path settles a while after its power-up or reset.
    if (powered && levels_.scdt && input_clock_ && KeQueryInterruptTime() >= port.powered_since + kTxSettleMs * kMs)
        v |= 0x8C;  // video stable, clock stable, video ready
    else if (powered && port.video_held)
        v |= 0x04;
    return v;
}

uint8_t It6663::ScriptReadLocked(int device, int bank, uint8_t reg, uint8_t stored) {
    if (device == kDevEdid && (reg == 127 || reg == 255))
        return regs_[kDevRx][0][reg == 127 ? 0xC9 : 0xCA];
    const HdmiSignal& s = input_;
    const VideoTiming& t = s.timing;
    if (device == kDevSp && bank == 0 && reg == 0x05) {
        uint8_t sum = 0;
        const uint8_t* rx = regs_[kDevRx][0];
        if (rx[0x05] | rx[0x06] | rx[0x07] | rx[0x08] | rx[0x10] | rx[0x11] | rx[0x12])
            sum |= 0x10;
        if (regs_[kDevSp][0][0x06])
            sum |= 0x20;
        if (regs_[kDevSp][0][0x07])
            sum |= 0x40;
        for (int p = 0; p < 4; ++p) {
            const uint8_t* tx = regs_[kDevTx0 + p][0];
            if (tx[0x10] | tx[0x11] | tx[0x12])
                sum |= (uint8_t)(1u << p);
        }
        return sum;
    }
    if (device == kDevRx && bank == 0) {
        bool ratio40 = levels_.clock && LinkKhz(s) > 340000;
        unsigned ha = (unsigned)t.h_active / (s.color_space == 3 ? 2 : 1);
        unsigned ht = (unsigned)t.h_total / (s.color_space == 3 ? 2 : 1);
        unsigned vs = t.v_active >= 2160 ? 10 : 5;
        switch (reg) {
        case 0x13: {
            uint8_t v = levels_.v5 ? 0x01 : 0;
            if (levels_.clock) {
                v |= s.dvi ? 0 : 0x02;
                v |= 0x08;
            }
            if (levels_.stable)
                v |= 0x10;
            if (levels_.lock)
                v |= 0x80;
            return v;
        }
        case 0x14: return (uint8_t)((levels_.lock ? 0x38 : 0) | (ratio40 ? 0xC0 : 0));
        case 0x15: return ratio40 ? 0x02 : 0;
        case 0x19: return levels_.scdt ? 0x80 : 0;
        case 0x98: return (uint8_t)(s.depth << 4 | (t.interlaced ? 2 : 0));
        case 0x99:
        case 0x9A: {
            // The reference clock's count over 512 link clocks: RCLK x 512 / TMDS.
            unsigned khz = LinkKhz(s);
            unsigned count = levels_.clock && khz ? (unsigned)(22000ull * 512 / khz) : 0;
            return reg == 0x99 ? (uint8_t)count : (uint8_t)((stored & 0x80) | ((count >> 8) & 0x07));
        }
        case 0x9B: return (uint8_t)ht;
        case 0x9C: return (uint8_t)(ht >> 8);
        case 0x9D: return (uint8_t)ha;
        case 0x9E: return (uint8_t)(ha >> 8);
        case 0x9F: return (uint8_t)t.h_sync;
        case 0xA0: return (uint8_t)t.h_front;
        case 0xA1: return (uint8_t)(((t.h_front >> 8) & 0x0F) << 4 | ((t.h_sync >> 8) & 1));
        case 0xA2: return (uint8_t)t.v_total;
        case 0xA3: return (uint8_t)(t.v_total >> 8);
        case 0xA4: return (uint8_t)t.v_active;
        case 0xA5: return (uint8_t)(t.v_active >> 8);
        case 0xA6: return (uint8_t)vs;
        case 0xA7: return (uint8_t)t.v_front;
        case 0xA8: return (uint8_t)(((t.v_front >> 8) & 0x0F) << 4);
        case 0xAA: return 0x41;
        case 0x27:
        case 0x28:
        case 0x29: return regs_[kDevRx][3][reg];  // the equaliser codes in use, read back
        default: break;
        }
    }
    if (device == kDevRx && bank == 2) {
        switch (reg) {
        case 0x15: return (uint8_t)(s.color_space << 5);
        case 0x16: return (uint8_t)(s.colorimetry << 6);
        case 0x17: return (uint8_t)(s.ext_colorimetry << 4 | (s.quant_range & 3) << 2);
        case 0x18: return (uint8_t)VicOf(t);
        default: break;
        }
    }
    if (device == kDevRx && bank == 3) {
        int ch = regs_[kDevRx][3][0x37] >> 6;
        switch (reg) {
        case 0xD0: return eq_ == It6663EqScenario::Hdmi14AllFail ? 0x00 : 0x3F;
        case 0xD5:
        case 0xD6:
        case 0xD7: return 0x20;
        case 0x63: return eq_ == It6663EqScenario::Hdmi20AllTimeOut ? 0xFF : 0x00;
        case 0x64: return eq_ == It6663EqScenario::Hdmi20AllTimeOut ? 0x3F : 0x00;
        case 0x6D: return (uint8_t)(0x10 + ch);
        case 0xEA: return 0x00;                                                  // errors of the selected channel
        case 0xEB: return eq_ == It6663EqScenario::SkewNeverDone ? 0x00 : 0x80;  // valid
        default: break;
        }
    }
    if (IsTx(device)) {
        int p = device - kDevTx0;
        Port& port = ports_[p];
        switch (reg) {
        case 0x03: return TxStatusLocked(p);
        case 0x06:
        case 0x07: {
            // The reference clock counted over the port's pixel clock, scaled by 2^k (bits 6-4).
            unsigned pclk = 0;
            if (levels_.scdt) {
                int src = (regs_[kDevSp][0][0x0D] >> (2 * p)) & 3;
                pclk = src == 3 ? 148500 : s.timing.pixel_clock_khz;
            }
            unsigned k = (stored >> 4) & 7;
            unsigned w =
                pclk ? (unsigned)std::min<unsigned long long>(0xFFF, 22000ull * 4096 * (1u << k) / pclk / 2) : 0;
            return reg == 0x06 ? (uint8_t)w : (uint8_t)((stored & 0xF0) | ((w >> 8) & 0x0F));
        }
        case 0x2F: return stored;
        case 0x30:
            if (port.fifo_at < port.fifo.size())
                return port.fifo[port.fifo_at++];
            return 0;
        case 0xC1: {
            int depth = 0;
            if ((stored & 0x04) && !(regs_[device][0][0xAF] & 0xC0))
                depth = s.depth;
            return (uint8_t)((stored & 0xCF) | depth << 4);
        }
        default: break;
        }
    }
    return stored;
}

bool It6663::ScriptWriteLocked(int device, int bank, uint8_t reg, uint8_t value, uint8_t old) {
    // Latched interrupt registers: writing ones clears them.
    bool rxLatch = device == kDevRx && bank == 0 && ((reg >= 0x05 && reg <= 0x09) || (reg >= 0x10 && reg <= 0x12));
    bool spLatch =
        device == kDevSp && ((bank == 0 && (reg == 0x06 || reg == 0x07)) || (bank == 1 && reg >= 0x21 && reg <= 0x23));
    bool txLatch = IsTx(device) && reg >= 0x10 && reg <= 0x14;
    if (rxLatch || spLatch || txLatch) {
        regs_[device][bank][reg] = (uint8_t)(old & ~value);
        return true;
    }
    if (device == kDevEdid) {
        if (regs_[kDevRx][0][0x4B] == (kEdidRam | 1) && reg != 127 && reg != 255)
            regs_[kDevEdid][0][reg] = value;
        return true;
    }
    if (device == kDevSp && bank == 0 && reg == 0x08) {
        for (int p = 0; p < 4; ++p)
            if ((value >> p) & 1 & ~(old >> p))
                ports_[p].powered_since = KeQueryInterruptTime();
        return false;
    }
    if (device == kDevSp && bank == 0 && reg == 0x1A) {
        if ((value & 0x02) && !(old & 0x02))
            timer_due_ = KeQueryInterruptTime() + (unsigned long long)regs_[kDevSp][0][0x1D] * kTimerTickMs * kMs;
        else if (!(value & 0x02))
            timer_due_ = 0;
        return false;
    }
    if (device == kDevRx && bank == 3 && reg == 0x22 && (value & 0x04) && !(old & 0x04)) {
        // An equaliser search or, with RX 0x337 bit 4, the skew pass starts; both end at once.
        bool skew = regs_[kDevRx][3][0x37] & 0x10;
        if (!skew || eq_ != It6663EqScenario::SkewNeverDone)
            regs_[kDevRx][0][0x07] |= 0x10;
        return false;
    }
    if (IsTx(device)) {
        int p = device - kDevTx0;
        if (reg == 0x2E) {
            regs_[device][0][reg] = value;
            DdcCommandLocked(p, value);
            return true;
        }
        if (reg == 0x30) {
            ports_[p].fifo.push_back(value);
            return true;
        }
        if (reg == 0x01) {
            ports_[p].powered_since = KeQueryInterruptTime();  // the port's video path restarts
            ports_[p].video_held = false;
        }
        return false;
    }
    return false;
}

void It6663::DdcCommandLocked(int p, uint8_t command) {
    Port& port = ports_[p];
    uint8_t* tx = regs_[kDevTx0 + p][0];
    auto fault = port.sink.fault;
    auto fail = [&](uint8_t status) { tx[0x2F] = status; };
    switch (command) {
    case 0x09:
        port.fifo.clear();
        port.fifo_at = 0;
        return;
    case 0x0F:
        if (fault != It6663Sink::DdcFault::NeverDone)
            tx[0x2F] = (uint8_t)((tx[0x2F] & 0x38) | 0x80);
        return;
    case 0x0A:
        port.hang = false;
        tx[0x12] &= (uint8_t)~0x08;
        return;
    default: break;
    }
    if (command != 0x00 && command != 0x01 && command != 0x03)
        return;
    tx[0x2F] = 0;
    if (!port.plugged)
        return fail(0x20);
    switch (fault) {
    case It6663Sink::DdcFault::NoAck: return fail(0x20);
    case It6663Sink::DdcFault::WaitBus: return fail(0x10);
    case It6663Sink::DdcFault::ArbitrationLost: return fail(0x08);
    case It6663Sink::DdcFault::BusHang: port.hang = true; return fail(0x00);
    case It6663Sink::DdcFault::NeverDone: return fail(0x00);
    default: break;
    }
    uint8_t address = tx[0x29], offset = tx[0x2A], count = tx[0x2B];
    if (command == 0x03 && address == 0xA0) {
        size_t at = (size_t)tx[0x2D] * 256 + offset;
        if (at + count > port.sink.edid.size())
            return fail(0x20);
        port.fifo.assign(port.sink.edid.begin() + at, port.sink.edid.begin() + at + count);
        port.fifo_at = 0;
        port.edid_bytes += count;
        tx[0x2F] = 0x80;
        if (port.sink.unplug_after_edid_bytes >= 0 && port.edid_bytes >= (unsigned)port.sink.unplug_after_edid_bytes)
            port.plugged = false;
        return;
    }
    if (address != 0xA8 || !port.sink.scdc)
        return fail(0x20);
    if (command == 0x00) {
        port.fifo.clear();
        for (unsigned i = 0; i < count; ++i)
            port.fifo.push_back(port.scdc[(uint8_t)(offset + i)]);
        port.fifo_at = 0;
    } else {
        uint8_t v = port.fifo.empty() ? 0 : port.fifo.back();
        if (offset == 0x20 && !port.sink.scdc_confirms)
            v = 0;
        port.scdc[offset] = v;
        if (offset == 0x20)
            port.scdc[0x21] = v & 1;  // scrambling status follows the enable
        port.fifo.clear();
        port.fifo_at = 0;
    }
    tx[0x2F] = 0x80;
}

It6663Output It6663::OutputLocked(int p) const {
    It6663Output o;
    const uint8_t* tx = regs_[kDevTx0 + p][0];
    bool powered = (regs_[kDevSp][0][0x08] >> p) & 1;
    o.on = ports_[p].plugged && powered && levels_.scdt && (tx[0x88] & 3) == 0;
    if (!o.on)
        return o;
    const VideoTiming& t = input_.timing;
    o.source = (regs_[kDevSp][0][0x0D] >> (2 * p)) & 3;
    o.colour = input_.color_space;
    o.width = t.h_active;
    o.height = t.interlaced ? 2 * t.v_active : t.v_active;
    o.interlaced = t.interlaced;
    o.fps = t.fps;
    if (o.source == 1)
        o.colour = tx[0xAE] & 7;
    if (o.source == 2)
        o.colour = tx[0xAE] & 7;
    if (o.source == 3) {
        o.vic = tx[0xB0];
        o.width = 1920;
        o.height = 1080;
        o.interlaced = false;
        if (input_.color_space == 3)
            o.colour = tx[0xAE] & 7;
    }
    if ((tx[0xC1] & 0x04) && !(tx[0xAF] & 0xC0))
        o.depth = input_.depth;
    o.scrambled = (tx[0xC0] & 0x02) != 0;
    o.hdmi = (tx[0xC0] & 0x01) != 0;
    return o;
}

// ---- public ------------------------------------------------------------------------------------
uint8_t It6663::Reg(uint8_t address, unsigned reg) const {
    std::lock_guard<std::mutex> lk(m_);
    int d = DeviceOf(address);
    if (d < 0)
        return 0;
    return regs_[d][Banked(d) ? (reg >> 8) & 3 : 0][reg & 0xFF];
}

void It6663::SetReg(uint8_t address, unsigned reg, uint8_t value) {
    std::lock_guard<std::mutex> lk(m_);
    int d = DeviceOf(address);
    if (d >= 0)
        regs_[d][Banked(d) ? (reg >> 8) & 3 : 0][reg & 0xFF] = value;
}

std::vector<It6663::RegWrite> It6663::Writes() const {
    std::lock_guard<std::mutex> lk(m_);
    return writes_;
}

void It6663::ClearWrites() {
    std::lock_guard<std::mutex> lk(m_);
    writes_.clear();
}

void It6663::SetInput(const HdmiSignal& signal) {
    std::lock_guard<std::mutex> lk(m_);
    RefreshLocked();
    input_ = signal;
    input_set_ = true;
    RefreshLocked();
}

void It6663::Plug(int port, const It6663Sink& sink) {
    if (port < 0 || port > 3)
        return;
    std::lock_guard<std::mutex> lk(m_);
    RefreshLocked();
    Port& p = ports_[port];
    p.sink = sink;
    p.plugged = true;
    p.video_held = false;
    p.edid_bytes = 0;
    memset(p.scdc, 0, sizeof p.scdc);
    p.scdc[0x01] = 1;  // sink version
    RefreshLocked();
}

void It6663::Unplug(int port) {
    if (port < 0 || port > 3)
        return;
    std::lock_guard<std::mutex> lk(m_);
    RefreshLocked();
    ports_[port].plugged = false;
    RefreshLocked();
}

bool It6663::Plugged(int port) const {
    std::lock_guard<std::mutex> lk(m_);
    return port >= 0 && port < 4 && ports_[port].plugged;
}

void It6663::SetEqScenario(It6663EqScenario scenario) {
    std::lock_guard<std::mutex> lk(m_);
    eq_ = scenario;
}

void It6663::SetSip(bool present, uint32_t value) {
    std::lock_guard<std::mutex> lk(m_);
    sip_present_ = present;
    sip_value_ = value & 0xFFFFFF;
}

// What the source reads: the RAM, with each block's checksum from RX 0xC9 and 0xCA.
std::vector<uint8_t> It6663::EdidRamLocked() const {
    std::vector<uint8_t> e(regs_[kDevEdid][0], regs_[kDevEdid][0] + 256);
    e[127] = regs_[kDevRx][0][0xC9];
    e[255] = regs_[kDevRx][0][0xCA];
    return e;
}

std::vector<uint8_t> It6663::EdidRam() const {
    std::lock_guard<std::mutex> lk(m_);
    return EdidRamLocked();
}

bool It6663::InputHotPlug() const {
    std::lock_guard<std::mutex> lk(m_);
    return InputHpdLocked();
}

std::vector<It6663::HotPlugEdge> It6663::InputHotPlugEdges() const {
    std::lock_guard<std::mutex> lk(m_);
    return hpd_edges_;
}

std::vector<std::vector<uint8_t>> It6663::SourceReads() const {
    std::lock_guard<std::mutex> lk(m_);
    return source_reads_;
}

It6663Output It6663::Output(int port) const {
    std::lock_guard<std::mutex> lk(m_);
    return port >= 0 && port < 4 ? OutputLocked(port) : It6663Output();
}

HdmiSignal It6663::OutputSignal(int port) const {
    std::lock_guard<std::mutex> lk(m_);
    HdmiSignal s = input_;
    It6663Output o = port >= 0 && port < 4 ? OutputLocked(port) : It6663Output();
    if (!o.on) {
        s.clock = s.sync = false;  // 5 V passes; no TMDS while the port is off
        return s;
    }
    s.color_space = o.colour;
    s.depth = o.depth;
    s.dvi = !o.hdmi;
    if (o.source == 3) {
        // The down-scaled picture in the output VIC's 1080p timing.
        const char* name = o.vic == 31 ? "1080p50" : o.vic == 32 ? "1080p24" : "1080p60";
        VideoTiming t = *FindTiming(name);
        if (o.vic == 33 || o.vic == 34) {
            t.fps = o.vic == 33 ? 25.0 : 30.0;
            t.h_total = o.vic == 33 ? 2640 : 2200;
            t.h_front = o.vic == 33 ? 528 : 88;
            t.pixel_clock_khz = 74250;
        }
        s.timing = t;
    }
    return s;
}

uint8_t It6663::SinkScdc(int port, uint8_t offset) const {
    std::lock_guard<std::mutex> lk(m_);
    return port >= 0 && port < 4 ? ports_[port].scdc[offset] : 0;
}

unsigned It6663::EdidBytesRead(int port) const {
    std::lock_guard<std::mutex> lk(m_);
    return port >= 0 && port < 4 ? ports_[port].edid_bytes : 0;
}

void Card::AttachSplitter(std::shared_ptr<It6663> splitter) {
    for (uint8_t a : It6663::kAddresses)
        AttachSlave(2, a, splitter->Device(a));
    std::lock_guard<std::mutex> lk(m_);
    splitter_ = std::move(splitter);
    if (splitter_->Scripted())
        FollowSplitterLocked();
}

}  // namespace wpcard
