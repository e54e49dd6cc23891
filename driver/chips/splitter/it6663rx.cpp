// The splitter's receiver: its interrupt handler, bus mode, reset, calibration and power-down,
// the input hot-plug line, the input timing and the input colour conversion.
#include "it6663ctrl.h"
#include "it6663tables.h"

namespace {
using S = It6663RegStep;

// RxInitRegs applies this after a reset and when the bus goes from MHL back to HDMI. Some
// registers appear twice with different masks, so 0x028 ends up with both the 0x59 and the 0x88
// bits set.
const It6663RegStep kRxInit[] = {
    {S::Write, 0x056, 0, 0xFF},  {S::Write, 0x057, 0, 0xFF},  {S::Set, 0x3A8, 0x08, 0x08}, {S::Set, 0x3A7, 0x40, 0x40},
    {S::Set, 0x326, 0x20, 0},    {S::Set, 0x327, 0xFF, 0x9F}, {S::Set, 0x328, 0xFF, 0x9F}, {S::Set, 0x329, 0xFF, 0x9F},
    {S::Set, 0x028, 0x59, 0x59}, {S::Set, 0x02A, 0x01, 0x01}, {S::Set, 0x043, 0x02, 0},    {S::Set, 0x044, 0x3F, 0x19},
    {S::Set, 0x03C, 0x01, 0},    {S::Write, 0x045, 0, 0xDF},  {S::Set, 0x046, 0x3F, 0x15}, {S::Set, 0x047, 0xFF, 0x88},
    {S::Write, 0x049, 0, 0xE1},  {S::Write, 0x023, 0, 0xA0},  {S::Write, 0x053, 0, 0x0F},  {S::Write, 0x0E3, 0, 0x04},
    {S::Set, 0x0CE, 0x80, 0},    {S::Set, 0x03C, 0x20, 0},    {S::Set, 0x3E3, 0x01, 0x01}, {S::Set, 0x3E3, 0x06, 0x02},
    {S::Write, 0x3F0, 0, 0xA0},  {S::Set, 0x028, 0x88, 0x88}, {S::Set, 0x03B, 0x20, 0x20}, {S::Write, 0x026, 0, 0xFF},
};

// Bit 6 of 0x02A is set and later cleared, which makes the pulse that RxCaofCal repeats while it
// waits. Bit 7 of 0x33A is cleared early and set again as the last step.
const It6663RegStep kCaofStart[] = {
    {S::Set, 0x029, 0x01, 0x01}, {S::Set, 0x02A, 0x41, 0x41}, {S::Set, 0x33A, 0x80, 0},    {S::Set, 0x33B, 0xC0, 0},
    {S::Set, 0x3A0, 0x80, 0x80}, {S::Set, 0x3A1, 0x80, 0x80}, {S::Set, 0x3A2, 0x80, 0x80}, {S::Set, 0x3A7, 0x10, 0x10},
    {S::Set, 0x348, 0x80, 0x80}, {S::Set, 0x02A, 0x40, 0},    {S::Set, 0x024, 0x04, 0x04}, {S::Write, 0x025, 0, 0},
    {S::Write, 0x026, 0, 0},     {S::Write, 0x027, 0, 0},     {S::Write, 0x028, 0, 0},     {S::Set, 0x03C, 0x10, 0},
    {S::Set, 0x33A, 0x80, 0x80},
};

// Takes back the bits held during calibration: 0x33A, 0x3A0 to 0x3A2, 0x029 and 0x024 are cleared
// and 0x03C bit 4 is set again. Writing 0x30 to 0x008 acknowledges the two latched bits that
// RxCaofCal polls.
const It6663RegStep kCaofEnd[] = {
    {S::Set, 0x33A, 0x80, 0}, {S::Set, 0x3A0, 0x80, 0},    {S::Set, 0x3A1, 0x80, 0},
    {S::Set, 0x3A2, 0x80, 0}, {S::Set, 0x008, 0x30, 0x30}, {S::Set, 0x029, 0x01, 0},
    {S::Set, 0x024, 0x04, 0}, {S::Set, 0x03C, 0x10, 0x10}, {S::Set, 0x0CE, 0x20, 0},
};

// The equaliser-related bits a symbol lock sets and its loss clears.
const It6663RegStep kSymbolLockBits[] = {
    {S::Set, 0x053, 0xE0, 0xE0}, {S::Set, 0x055, 0x07, 0x07}, {S::Set, 0x057, 0x0F, 0x0F},
    {S::Set, 0x05D, 0x06, 0x06}, {S::Set, 0x05E, 0x08, 0x08}, {S::Set, 0x05F, 0x01, 0x01},
};
// Register 0x057, which the lock list sets, has no entry here; RxPowerDown clears its low bits.
const It6663RegStep kSymbolLostBits[] = {
    {S::Set, 0x053, 0xE0, 0}, {S::Set, 0x055, 0x07, 0}, {S::Set, 0x05D, 0x06, 0},
    {S::Set, 0x05E, 0x08, 0}, {S::Set, 0x05F, 0x01, 0},
};

// reg is an index into RxInterrupt's register snapshot, and bit is a mask, not a bit number.
struct LogBit {
    UCHAR reg, bit;
    const char* line;
};
// Interrupt bits that are only reported.
const LogBit kReportOnly[] = {
    {0x05, 0x08, "    ## Rx Irq(5.3) Clock Change Detect \r\n"},
    {0x05, 0x40, "    ## Rx Irq(5.6) DeSkew Error \r\n"},
    {0x05, 0x80, "    ## Rx Irq(5.7) H2V FIFO Skew Fail Interrupt !!! ####\r\n"},
    {0x06, 0x80, "    ## Rx Irq(6.7) HDMI FSM Fail\r\n"},
    {0x07, 0x01, "    ## Rx Irq(7.0) CH0 DeSkew Lag Err #### \r\n"},
    {0x07, 0x02, "    ## Rx Irq(7.1) CH1 DeSkew Lag Err #### \r\n"},
    {0x07, 0x04, "    ## Rx Irq(7.2) CH2 DeSkew Lag Err #### \r\n"},
};
}  // namespace

// Brings the receiver from reset to calibrated, initialised and powered down, with the hot-plug
// line low.
void CCtrl_IT6663::h2rx_rst() {
    DbgPrint("CCtrl_IT6663::h2rx_rst() port(%d)\r\n", 0);
    RxRegWrite(kRxReset22, 0x08);
    RxRegWrite(kRxReset23, 0x01);
    RxRegWrite(kRxReset22, 0x17);
    RxRegWrite(kRxReset24, 0xF8);
    DelayMs(10);
    RxRegWrite(kRxReset23, 0xA0);
    RxRegWrite(kRxReset22, 0x00);
    RxRegWrite(kRxReset24, 0x00);
    // Calibration must come before RxInitRegs. Its start table writes 0 to 0x026 and 0x028, and
    // the initial table then gives them their working values; in the other order those would be
    // lost.
    RxCaofCal();
    RxInitRegs();
    RxHpdControlDirect(0x4A, 0x40);
    RxPowerDown();
    gext_u8.VideoStable = 0;
    DbgPrint("CCtrl_IT6663::h2rx_rst()_RET\r\n");
}

// Clearing SCDT makes the next stable video count as a first arrival, not as an off-and-on that
// RxInterrupt missed.
void CCtrl_IT6663::RxInitRegs() {
    gext_u8.SCDT = 0;
    RxSteps(kRxInit, ARRAYSIZE(kRxInit));
}

// Starts the calibration, polls bits 4 and 5 of status 0x08 for its end, and then restores the
// registers whether or not the wait succeeded.
void CCtrl_IT6663::RxCaofCal() {
    RxSteps(kCaofStart, ARRAYSIZE(kCaofStart));
    if (!(RxRegRead(kRxIntStatus08) & 0x30)) {
        // The first three passes only read the status; from the fourth on, each pass also pulses
        // 0x02A bit 6. The thirty-first pass gives up without testing its reading, so the loop
        // always ends.
        for (ULONG n = 0;;) {
            UCHAR v = RxRegRead(kRxIntStatus08);
            if (n >= 3)
                RxPulse(0x02A, 0x40);
            if (++n > 30) {
                DbgPrint("Wait for CAOF Fail ............... \r\n");
                // The bank register is written directly here, at the same offset as in the SP
                // device. m_RxBank has to be updated with it, or later banked accesses would work
                // from an outdated bank number.
                RxRegSet(kSpBankSelect, 0x03, 3);
                m_RxBank = 3;
                RxRegSet(0x33A, 0x80, 0);
                RxRegSet(kSpBankSelect, 0x03, 0);
                m_RxBank = 0;
                RxPulse(0x02A, 0x40);
                break;
            }
            if (v & 0x30)
                break;
        }
    }
    for (int pass = 0; pass < 2; ++pass) {
        RxRegRead(0x35A);
        RxRegRead(0x359);
    }
    RxSteps(kCaofEnd, ARRAYSIZE(kCaofEnd));
}

// Returns the receiver and the equaliser state to what they are with no source attached. It is
// used at the end of the reset and when the input loses 5 V.
void CCtrl_IT6663::RxPowerDown() {
    DbgPrint("    [ Rx 0 ] power Down \r\n");
    RxRegSet(0x053, 0xE0, 0);
    RxRegSet(0x054, 0xFF, 0);
    RxRegSet(0x055, 0x07, 0);
    RxRegSet(0x057, 0x0F, 0);
    RxPulse(kRxEdidControl, 0x10);
    // Bit 2 resets the receiver part of the chip and is held for 1 ms before its release.
    SpRegSet(kSpChipReset, 0x04, 0x04);
    DelayMs(1);
    SpRegSet(kSpChipReset, 0x04, 0);
    // The bus mode decides how the hot-plug line is dropped, so it has to be tested before it is
    // cleared below.
    if (gext_u8.BusMode == 2) {
        RxRegWrite(kRxHpdControl, 0);
        RxRegWrite(kRxHpdControl2, 0);
    } else {
        SetRxHpd(0);
    }
    gext_u8.BusMode = 0;
    // Both the done and the busy flags go, so the next symbol lock starts the equaliser afresh and
    // does not restore an old result.
    gext_u8.Eq14Done = gext_u8.Auto20done = gext_u8.Eq14Busy = gext_u8.Eq20Busy = 0;
    gext_u8.EqState = STAT_EQ_WaitInt;
    gext_u8.EccErrors = 0;
    RxSetEqCode(0x9F);
    RxRegWrite(kRxEqControl20, 0x1B);
    RxRegWrite(kRxEqControl21, 0x03);
}

// The video reset bits are held while the video pulse is given and released only afterwards.
// RxInterrupt calls this when video becomes stable.
void CCtrl_IT6663::RxVideoReset() {
    SpRegWrite(kSpPathReset, 0xFF);
    SpRegWrite(kSpPathReset, 0);
    SpRegSet(kSpVideoReset, 0x0F, 0x0F);
    SpPulse(kSpResetPulse, 0x08);
    SpRegSet(kSpVideoReset, 0x0F, 0);
}

// Writes the same code to 0x327, 0x328 and 0x329. The callers here use 0x9F at power-down and on a
// clock ratio change, 0x87 when the clock becomes valid and 0x81 when symbol lock is lost.
void CCtrl_IT6663::RxSetEqCode(UCHAR code) {
    for (ULONG i = 0; i < 3; ++i)
        RxRegWrite(kRxEqCode3 + i, code);
}

// Drives the input's hot-plug line and its termination together. Going low is unconditional, while
// going high depends on the input's 5 V.
void CCtrl_IT6663::SetRxHpd(ULONG level) {
    DbgPrint("CCtrl_IT6663::SetRxHpd() Hpd(%d)\r\n", level);
    if (level) {
        // Without 5 V a request for high changes nothing, so the caller has to ask again once
        // power is present.
        if (RxRegRead(kRxStatus13) & 0x01) {
            if (RxRegRead(kRxHpdControl) != 0xCA) {
                DbgPrint("    Set RX HPD -> HIGH \r\n");
                RxRegWrite(kRxHpdControl, 0xCA);
            }
            // The termination depends on BusMode, which is why RxInterrupt runs detectbus before
            // raising the line.
            RxRegWrite(kRxHpdTerm, gext_u8.BusMode == 2 ? 0x0C : 0);
            RxRegWrite(0x055, 0xFF);
        }
    } else {
        DbgPrint("    Set RX HPD -> LOW\r\n");
        // The line is first driven low with 0x4A, and only then are the control registers cleared
        // and the termination switched off.
        RxRegWrite(kRxHpdControl, 0x4A);
        RxRegWrite(kRxHpdControl, 0);
        RxRegWrite(kRxHpdControl2, 0);
        RxRegWrite(kRxHpdTerm, 0xFF);
        RxRegWrite(0x055, 0);
    }
    DbgPrint("CCtrl_IT6663::SetRxHpd()_RET\r\n");
}

void CCtrl_IT6663::detectbus() {
    DbgPrint("    Rx detectbus()\r\n");
    UCHAR st = RxRegRead(kRxStatus13);
    // MHL is chosen when bit 6 is set and also when 5 V is missing, so mode 2 alone does not prove
    // that an MHL source is attached.
    if ((st & 0x40) || !(st & 0x01)) {
        gext_u8.BusMode = 2;
        DbgPrint("     Bus mode -> MHL\r\n");
        return;
    }
    // The initial register table is loaded again only when leaving MHL; an input that was already
    // HDMI keeps its settings.
    if (gext_u8.BusMode == 2) {
        DbgPrint("     Bus mode MHL -> HDMI\r\n");
        RxHpdControlDirect(0x4A, 0x40);
        DelayMs(50);
        RxInitRegs();
    }
    RxRegSet(0x33A, 0x06, 0x02);
    RxRegSet(0x029, 0x01, 0);
    RxRegSet(kRxHpdTerm, 0x0C, 0);
    SpRegSet(0x069, 0x2F, 0);
    gext_u8.BusMode = 0;
    DbgPrint("     Bus mode -> HDMI\r\n");
}

// Measures the input clock and reads the timing into m_In, from which the frame rate, colour depth
// and 4K30 flag follow. The five samples take at least 10 ms, during which the poll is held up.
void CCtrl_IT6663::Get_PCLK() {
    DbgPrint("CCtrl_IT6663::Get_PCLK() gext_long->RCLK(%d)\r\n", gext_long.RCLK);
    ULONG sum = 0;
    for (int i = 0; i < 5; ++i) {
        DelayMs(2);
        RxRegWrite(kRxClockCount + 1, 0);
        UCHAR w[2] = {};
        RxRegReadWord(kRxClockCount, w);
        RxRegWrite(kRxClockCount + 1, 0x80);
        // Adds up five 11-bit counts; the mask also removes the 0x80 that the previous round wrote
        // to the high byte. With RCLK 22,000 and counts of 76 the sum is 380, and 22,000 * 2560 /
        // 380 gives 148,210 kHz. The 2560 is 5 samples times 512.
        sum += ((ULONG)w[1] << 8 | w[0]) & 0x7FF;
    }
    // No counted clock gives no clock, and a frame rate of 0 follows.
    ULONG tmds = sum ? (ULONG)((ULONGLONG)gext_long.RCLK * 2560 / sum) : 0;
    if (!sum)
        DbgPrint("CCtrl_IT6663::Get_PCLK() no input clock counted\r\n");
    DbgPrint(" PCLK(%d) = RCLK(%d) * 512 * count(%d) / sump(%d)\r\n", tmds, gext_long.RCLK, 5, sum);
    UCHAR r[0x100] = {};
    // The array is indexed by register address, so the decoding below can use the addresses of the
    // register map directly.
    for (ULONG reg = 0x98; reg <= 0xAA; ++reg)
        r[reg] = RxRegRead(reg);
    It6663InputTiming& t = m_In;
    t.TmdsClockKhz = tmds;
    // Totals and active sizes are 14 bits wide, low byte first: 0x98 in 0x9B and 0x08 in 0x9C give
    // 2200.
    t.HTotal = ((ULONG)(r[0x9C] & 0x3F) << 8) | r[0x9B];
    t.HActive = ((ULONG)(r[0x9E] & 0x3F) << 8) | r[0x9D];
    // Register 0xA1 is shared: its upper four bits extend the front porch and its bit 0 extends
    // the sync width. Register 0xA8 does the same for the vertical values.
    t.HFrontPorch = ((ULONG)(r[0xA1] >> 4) << 8) | r[0xA0];
    t.HSyncWidth = ((ULONG)(r[0xA1] & 1) << 8) | r[0x9F];
    t.VTotal = ((ULONG)(r[0xA3] & 0x3F) << 8) | r[0xA2];
    t.VActive = ((ULONG)(r[0xA5] & 0x3F) << 8) | r[0xA4];
    t.VFrontPorch = ((ULONG)(r[0xA8] >> 4) << 8) | r[0xA7];
    t.VSyncWidth = ((ULONG)(r[0xA8] & 1) << 8) | r[0xA6];
    t.Interlaced = (r[0x98] >> 1) & 1;
    t.HPolarity = (r[0xAA] >> 6) & 1;
    t.VPolarity = r[0xAA] & 1;
    // Garbage timings can leave the back porch negative; it then reads 0.
    auto porch = [](ULONG total, ULONG sync, ULONG front, ULONG active) {
        // For a 1920-wide line this is 2200 - (44 + 88 + 1920) = 148.
        ULONG used = sync + front + active;
        return total > used ? total - used : 0;
    };
    t.HBackPorch = porch(t.HTotal, t.HSyncWidth, t.HFrontPorch, t.HActive);
    t.VBackPorch = porch(t.VTotal, t.VSyncWidth, t.VFrontPorch, t.VActive);
    // The arithmetic is 64-bit because 148,500 kHz * 100,000 does not fit in 32 bits. Divided by
    // 2200 * 1125 pixels it gives 6000, which is 60 Hz. A zero total yields a rate of 0 and avoids
    // the division.
    ULONGLONG pixels = (ULONGLONG)t.HTotal * t.VTotal;
    t.FrameRateX100 = pixels ? (ULONG)((ULONGLONG)tmds * 100000 / pixels) : 0;
    t.FrameRate = t.FrameRateX100 / 100;
    gext_u8.GCP_CD = r[0x98] >> 4;
    // YUV 4:2:0 arrives with half the horizontal count, so an active width of 1920 stands for
    // 3840. The colour mode is the one left by the last RxColorSetup.
    ULONG width = t.HActive;
    if (gext_u8.InColorMode == kColorYuv420)
        width *= 2;
    gext_u8.Rx_4K30 = (t.FrameRate <= 39 && width >= 3840) ? 1 : 0;
    // The depth scaling affects only the printed clock; TmdsClockKhz keeps the measured value.
    ULONG logged = tmds;
    switch (gext_u8.GCP_CD) {
    case 1:
        DbgPrint("     Rx color depth = 10 bit\r\n");
        logged = tmds * 5 / 4;
        break;
    case 2:
        DbgPrint("     Rx color depth = 12 bit\r\n");
        logged = tmds * 3 / 2;
        break;
    default: DbgPrint("     Rx color depth = 8 bit\r\n"); break;
    }
    // Width is already doubled for 4:2:0 here, so an active count of 2048 in that mode also sets
    // up the down-scaler.
    if (width == 4096)
        Set_DNScale();
    DbgPrint("     TMDSCLK = %d Hz \r\n", logged);
    DbgPrint("     Rx Video Resolution is %d x %d  %dHz   \r\n", width, t.VActive, t.FrameRate);
}

// Programs the down-scaler to output half the input timing in both directions, taken from the m_In
// that Get_PCLK has just filled.
void CCtrl_IT6663::Set_DNScale() {
    DbgPrint("CCtrl_IT6663::Set_DNScale()\r\n");
    const It6663InputTiming& t = m_In;
    // The shift doubles horizontal values for 4:2:0, as Get_PCLK does for the width.
    ULONG s = gext_u8.InColorMode == kColorYuv420 ? 1 : 0;
    ULONG a = t.HActive << s;
    ULONG h = (t.HActive / 2) << s;
    ULONG front, sync, back, target, last, polarity;
    // A 4096-wide input is brought to 1920 and not to 2048. Sync, back porch and active width are
    // fixed at 44 + 148 + 1920 = 2112, and the front porch takes the rest of the halved line: a
    // total of 4400 leaves 2200 - 2112 = 88. A shorter line gives 0 and does not wrap.
    if (h == 2048) {
        ULONG half = (t.HTotal / 2) << s;
        front = half > 2112 ? half - 2112 : 0;
        target = 1920;
        last = 1919;
        sync = 44;
        back = 148;
        polarity = 1;
    } else {
        // Other widths simply halve: 3840 becomes 1920, with 1919 as the last pixel. Each value is
        // halved before the shift, so an odd one loses its last unit.
        front = (t.HFrontPorch / 2) << s;
        sync = (t.HSyncWidth / 2) << s;
        back = (t.HBackPorch / 2) << s;
        target = h;
        last = a / 2 - 1;
        polarity = t.HPolarity;
    }
    ULONG vf = t.VFrontPorch / 2, vs = t.VSyncWidth / 2, vb = t.VBackPorch / 2, va = t.VActive / 2;
    DbgPrint("    Target HActive= %d , HFrontPorch=%d, HSync Width=%d, HBackPorch=%d \r\n", target, front, sync, back);
    DbgPrint("    Target VActive= %d , VFrontPorch=%d, VSync Width=%d, VBackPorch=%d \r\n", va, vf, vs, vb);
    auto word = [this](ULONG reg, ULONG v) {
        SpRegWrite(reg, (UCHAR)v);
        SpRegWrite(reg + 1, (UCHAR)(v >> 8));
    };
    // Only the low six bits of the second register are replaced. Its top two bits can therefore
    // hold something else, as they do in 0x33.
    auto word14 = [this](ULONG reg, ULONG v) {
        SpRegWrite(reg, (UCHAR)v);
        SpRegSet(reg + 1, 0x3F, (UCHAR)((v >> 8) & 0x3F));
    };
    word(0x21, a);
    word(0x23, t.VActive);
    word(0x25, a - 2);
    word(0x27, last);
    word(0x29, last);
    // The value 0x08 leaves bits 0 and 1 of the switch register clear, so the scaler stays off
    // while the target timing is written.
    static const It6663RegStep kFixed[] = {
        {S::Write, 0x2B, 0, 0xFF},           {S::Write, 0x2C, 0, 0x00}, {S::Write, 0x2D, 0, 0x0F},
        {S::Write, 0x2E, 0, 0xFF},           {S::Write, 0x2F, 0, 0x00}, {S::Write, 0x30, 0, 0x0F},
        {S::Write, kSpDownScaleOn, 0, 0x08},
    };
    SpSteps(kFixed, ARRAYSIZE(kFixed));
    // The polarity shares register 0x33 with the front porch; the word14 call that follows keeps
    // these two bits.
    SpRegSet(0x33, 0xC0, polarity ? 0xC0 : 0);
    word14(0x32, front);
    word14(0x34, sync);
    word14(0x36, back);
    word14(0x38, target);
    word14(0x3A, vf);
    word14(0x3C, vs);
    word14(0x3E, vb);
    word14(0x40, va);
    // Switched on last, when the whole timing is in place. RxInterrupt clears these bits again
    // when stable video is lost.
    SpRegSet(kSpDownScaleOn, 0x03, 0x03);
    DbgPrint("CCtrl_IT6663::Set_DNScale()_RET\r\n");
}

// Chooses the colour conversion from the received AVI InfoFrame and from whether the input is
// scrambled, then loads offsets, matrix and mode bits into the SP device.
void CCtrl_IT6663::RxColorSetup() {
    static const char* const kModeLines[4] = {
        "    ## Rx InColorMode RGB444\r\n",
        "    ## Rx InColorMode YUV422\r\n",
        "    ## Rx InColorMode YUV444\r\n",
        "    ## Rx InColorMode YUV420\r\n",
    };
    gext_u8.InColorMode = (RxRegRead(kRxAviColor) >> 5) & 3;
    DbgPrint(kModeLines[gext_u8.InColorMode]);
    UCHAR c = RxRegRead(kRxAviColorimetry), e = RxRegRead(kRxAviExtended);
    // Colorimetry 2 is BT.709. Value 3 points to the extended field, of which 5 and 6 are taken as
    // BT.2020; other combinations fall back to the BT.601 tables.
    ULONG bt709 = (c >> 6) == 2;
    ULONG ext = (e >> 4) & 7;
    ULONG bt2020 = (c >> 6) == 3 && (ext == 5 || ext == 6);
    if (bt2020)
        DbgPrint("    [RX] BT2020 = %x   \r\n", bt2020);
    ULONG limited = ((e >> 2) & 3) == 1;
    DbgPrint("    [RX] Use_ITE709 = %x  limitRange = %x\r\n", bt709, limited);
    const It6663CscRow* y2r = bt2020 ? &kYuv2Rgb2020 : bt709 ? &kYuv2Rgb709 : &kYuv2Rgb601;
    const It6663Offsets* ofsY = bt2020 ? &kOfsD : &kOfsC;
    const It6663CscRow* r2yA = bt709 ? &kRgb2Yuv709A : &kRgb2Yuv601A;
    const It6663CscRow* r2yB = bt709 ? &kRgb2Yuv709B : &kRgb2Yuv601B;
    BOOLEAN scrambled = (RxRegRead(kRxStatus14) & 0x80) != 0;
    const It6663Offsets* ofs;
    const It6663CscRow* row;
    UCHAR b, f4 = 0, f = 0, f2 = 0;
    // CscModeA and ChromaMode live in gext_u8 and are not assigned on every path below, so they
    // can carry over from an earlier call.
    It6663Bytes& g = gext_u8;
    switch (g.InColorMode) {
    case kColorYuv420:
        ofs = ofsY, row = y2r;
        g.CscModeA = 2, g.ChromaMode = 2, g.CscMode = 2, g.CscRange = 2;
        b = 0, f4 = 1, f2 = 1;
        break;
    case kColorRgb444:
        // For RGB the order matters: scrambled BT.2020 comes first, whatever the range, and the
        // limited-range test is reached only for the rest.
        if (scrambled && bt2020)
            ofs = &kOfsE, row = &kRgb2Yuv2020;
        else if (limited)
            ofs = &kOfsA, row = r2yA;
        else
            ofs = &kOfsB, row = r2yB;
        if (scrambled)
            g.CscModeA = 3, g.ChromaMode = 3, f = 1;
        g.CscMode = 2, g.CscRange = 1;
        b = 2;
        break;
    default:  // YCbCr 4:2:2 or 4:4:4
        if (scrambled) {
            ofs = ofsY, row = y2r;
            if (g.InColorMode == kColorYuv444)
                g.CscModeA = 3, g.ChromaMode = 3, f = 1, f2 = 1;
        } else {
            // Unscrambled YCbCr chooses between the BT.709 and BT.601 tables alone, whatever the
            // BT.2020 flag says.
            ofs = &kOfsC, row = bt709 ? &kYuv2Rgb709 : &kYuv2Rgb601;
        }
        g.CscMode = 0, g.CscRange = 2;
        b = 3;
        break;
    }
    SpRegWriteBurst(kSpCscOffsets, 3, ofs->Bytes);
    SpRegWriteBurst(kSpCscMatrix, 18, row->Bytes);
    // The fields are packed as bit 6 for the inverse of f4, bits 5-4 CscModeA, bits 3-2 CscMode
    // and bits 1-0 b. Scrambled RGB gives 1, 3, 2, 2, which is 0x7A; 4:2:0 gives 0, 2, 2, 0, which
    // is 0x28.
    SpRegWrite(kSpCscMode, (UCHAR)(((((1 - f4) * 4 + g.CscModeA) * 4 + g.CscMode) * 4) + b));
    // f4, f and f2 land in bits 5, 4 and 3, so 4:2:0 with 1, 0, 1 writes 0x28.
    SpRegWrite(kSpCscFlags, (UCHAR)(((f4 * 2 + f) * 2 + f2) * 8));
}

// Takes one snapshot of the status registers, acknowledges most of it and works through the bits
// in register order. Much of the work is only noted in shared state such as EqState and
// TxVideoState, which the state machines pick up later in the same poll.
void CCtrl_IT6663::RxInterrupt() {
    DbgPrint("  [ RX ]\r\n");
    UCHAR r[0x20] = {};
    static const UCHAR kRead[] = {0x05, 0x06, 0x07, 0x08, 0x09, 0x10, 0x11, 0x12,
                                  0x13, 0x14, 0x15, 0x19, 0x1A, 0x1B, 0x1D};
    for (UCHAR reg : kRead)
        r[reg] = RxRegRead(reg);
    DbgPrint("    RxReg05h[ %02x %02x %02x %02x %02x ]\r\n", r[5], r[6], r[7], r[8], r[9]);
    DbgPrint("    RxReg10h[ %02x %02x %02x %02x %02x ]\r\n", r[0x10], r[0x11], r[0x12], r[0x13], r[0x14]);
    // Status 0x12 is not in this list; it is acknowledged at the very end, after its bits have
    // been handled.
    static const UCHAR kWriteBack[] = {0x05, 0x06, 0x07, 0x08, 0x09, 0x10, 0x11};
    for (UCHAR reg : kWriteBack)
        RxRegWrite(reg, r[reg]);
    It6663Bytes& g = gext_u8;
    BOOLEAN hdmiBus = !(r[0x13] & 0x40);
    auto report = [&](UCHAR reg, UCHAR bit) {
        for (const LogBit& l : kReportOnly)
            if (l.reg == reg && l.bit == bit && (r[reg] & bit))
                DbgPrint(l.line);
    };
    // HDMI and MHL keep separate equaliser flags. The flags are read at the time of the call, so a
    // change earlier in this pass counts, while the bus type stays that of the snapshot.
    auto modeDone = [&] { return hdmiBus ? g.Eq14Done : g.Auto20done; };
    auto modeBusy = [&] { return hdmiBus ? g.Eq14Busy : g.Eq20Busy; };

    if (r[5] & 0x01) {
        if (r[0x13] & 0x01) {
            DbgPrint("    ## Rx Irq(5.0) Rx_Port(0) Power 5V On ##\r\n");
            m_RxState = kRx5V;
            // The receiver is held in reset while clock control bit 6 is switched off and on
            // again, and is released only afterwards.
            SpRegSet(kSpResetPulse, 0x04, 4);
            SpRegSet(kSpClockControl, 0x40, 0);
            SpRegSet(kSpClockControl, 0x40, 0x40);
            SpRegSet(kSpResetPulse, 0x04, 0);
            g.EccErrors = 0;
            detectbus();
            // The line goes high only if an EDID is loaded, so the source does not find an empty
            // one. Without one it is driven low.
            SetRxHpd(m_EdidLoaded ? 1 : 0);
            if (g.BusMode == 2) {
                RxRegWrite(kRxHpdControl, 0);
                RxRegWrite(kRxHpdControl2, 0);
            }
            g.TxDriveSetUp = 0;
        } else {
            DbgPrint("    ## Rx Irq(5.0) Rx_Port(0) Power 5V Off ##\r\n");
            m_RxState = kRxNo5V;
            m_TmdsClockKhz = 0;
            // Losing the input's 5 V takes down the receiver and then every TX port, including the
            // unused ones.
            RxPowerDown();
            for (ULONG port = 0; port < kIt6663Ports; ++port)
                TxPowerDown(port);
            RxRegSet(kRxHpdDrive, 0x1C, 0);
        }
    }
    if (r[5] & 0x02) {
        DbgPrint("    ## Rx Irq(5.1) Clock On detect ##\r\n");
        m_RxState = kRxClock;
        g.BusMode = (r[0x13] & 0x40) ? 2 : 0;
    }
    if (r[5] & 0x04) {
        DbgPrint("    ## Rx Irq(5.2) Clock stable change ##\r\n");
        if (m_RxState == kRxStable)
            m_RxState = kRxClock;
        RxRegSet(0x053, 0xE0, 0);
        RxRegSet(0x054, 0xFF, 0);
        RxRegSet(0x055, 0x07, 0);
        // Clears latched bits that the clock change may have raised. The masks 0xE8 and 0xFE spare
        // bits 0, 1, 2 and 4 of status 0x05 and bit 0 of 0x06, so new power, clock, mode or symbol
        // lock events are still reported.
        RxRegWrite(kRxIntStatus05, 0xE8);
        RxRegWrite(kRxIntStatus06, 0xFE);
        if (r[0x13] & 0x08) {
            DbgPrint("     Rx Clock is valid \r\n");
            RxRegSet(kRxReset23, 0x02, 0);
            for (ULONG port = 0; port < kIt6663Ports; ++port)
                TxRegRead(port, kTxStatus);
            RxRegSet(0x054, 0x01, 1);
            // The code is loaded only if no channel is locked and this bus has no finished
            // equalisation, so a working setting is not overwritten.
            if ((!g.Eq14Busy || !g.Eq20Busy) && !(RxRegRead(kRxStatus14) & 0x38) && !modeDone())
                RxSetEqCode(0x87);
            // Timer 1 makes TimerInt look for channel locks later. It is left alone while it is
            // timing an unplug, since arming it would replace that purpose.
            if (hdmiBus && g.TimerIntFlag != kTimerUnplugged)
                Timer1Arm(0x85, kTimerClockCheck);
        } else {
            DbgPrint("      Rx Clock is Not valid\r\n");
            RxRegSet(0x054, 0x01, 0);
            g.VideoStable = 0;
            // A finished equalisation that is still marked busy is restarted, unless a result is
            // already waiting to be collected.
            if (modeDone() && modeBusy() && g.EqState != STAT_EQ_WaitSarEQDone)
                g.EqState = STAT_EQ_rst;
            RxPulse(kRxReset23, 0x10, 1);
            g.TxDriveSetUp = 0;
            // The outputs of all ports are switched off, as there is no valid clock to send.
            for (ULONG port = 0; port < kIt6663Ports; ++port)
                TxRegSet(port, kTxOutput88, 0x03, 3);
            RxPulse(kRxReset23, 0x02);
        }
    }
    report(0x05, 0x08);
    if (r[5] & 0x10)
        DbgPrint("    ## Rx Irq(5.4) HDMIMode Change Interrupt => HDMIMode = %d\r\n", (r[0x13] >> 1) & 1);
    if (r[5] & 0x20) {
        DbgPrint("    ## Rx Irq(5.5) RX ECC Error Interrupt !!!\r\n");
        // Errors during equalisation are expected and not counted. Otherwise the fifty-first one
        // drops the hot-plug line for two seconds to make the source start over. This delay blocks
        // the whole poll.
        if (!modeBusy()) {
            SpRegSet(kSpEccClear, 0x02, 2);
            if (++g.EccErrors > 50) {
                SetRxHpd(0);
                DelayMs(2000);
                SetRxHpd(1);
                g.EccErrors = 0;
            }
        }
    }
    report(0x05, 0x40);
    report(0x05, 0x80);
    if (r[6] & 0x01) {
        DbgPrint("    ## Rx Irq(6.0) Symbol Lock State Change \r\n");
        if (r[0x13] & 0x80) {
            DbgPrint("     Symbol is Locked\r\n");
            RxSteps(kSymbolLockBits, ARRAYSIZE(kSymbolLockBits));
            // A finished equalisation is restored, one that is running is left to go on, and
            // otherwise a new one is requested.
            if (modeDone())
                EqRestore(hdmiBus ? 0 : 1);
            else if (!modeBusy())
                g.EqState = STAT_EQ_Start;
        } else {
            DbgPrint("     Symbol is NOT Locked\r\n");
            // On MHL the lock bits stay set when the lock is lost.
            if (g.BusMode != 2)
                RxSteps(kSymbolLostBits, ARRAYSIZE(kSymbolLostBits));
            if (!g.Eq14Busy || !g.Eq20Busy)
                RxSetEqCode(0x81);
        }
    }
    report(0x06, 0x80);
    report(0x07, 0x01);
    report(0x07, 0x02);
    report(0x07, 0x04);
    if (r[7] & 0x08) {
        DbgPrint("    ## Rx Irq(7.3) MHL/HDMI mode is changed\r\n");
        DbgPrint((r[0x13] & 0x40) ? "     Bus Mode : MHL \r\n" : "     Bus Mode : HDMI \r\n");
    }
    if (r[7] & 0x10) {
        DbgPrint("    ## Rx Irq(7.4) SarEQ Done\r\n");
        g.EqState = STAT_EQ_WaitSarEQDone;
    }
    if (r[7] & 0x20)
        DbgPrint("    ## Rx Irq(7.5) SarEQ Fail!!!!\r\n");
    if (r[7] & 0x40) {
        DbgPrint("    ## Rx Irq(7.6) SarEQ done\r\n");
        g.EqState = STAT_EQ_WaitSarEQDone;
    }
    // A failure leads to the same state as success, so EqStateMachine handles both endings. In
    // addition, the control bits in 0x322 are cleared.
    if (r[7] & 0x80) {
        DbgPrint("    ## Rx Irq(7.7) Auto EQ fail\r\n");
        g.EqState = STAT_EQ_WaitSarEQDone;
        RxRegSet(kRxEqControl22, 0x04, 0);
        RxRegSet(kRxEqControl22, 0x38, 0);
    }
    if (r[8] & 0x01) {
        DbgPrint("    ## Rx Irq(8.0) SCDC Clock Ratio bit change\r\n");
        RxRegWrite(kRxEqControl20, 0x1B);
        RxRegWrite(kRxEqControl21, 0x03);
        RxSetEqCode(0x9F);
        // An equalisation in progress belongs to the old clock ratio, so it is abandoned and
        // started again.
        if (g.EqState == STAT_EQ_WaitSarEQDone && g.Eq14Busy == 1) {
            g.Eq14Busy = 0;
            RxPulse(kRxReset23, 0x10, 1);
            RxRegWrite(kRxReset22, 0);
            g.EqState = STAT_EQ_Start;
        }
        DbgPrint((r[0x14] & 0x40) ? "     HDMI2 1:40 Clock Ratio mode\r\n" : "     HDMI2 1:10 Clock Ratio mode\r\n");
    }
    if (r[8] & 0x02) {
        DbgPrint("    ## Rx Irq(8.1) SCDC Scramble enable bit change\r\n");
        DbgPrint((r[0x14] & 0x80) ? "     HDMI2 Scramble Enable !!  \r\n" : "     HDMI2 Scramble Disable !!  \r\n");
    }
    if (r[8] & 0x04) {
        DbgPrint("    ## Rx Irq(8.2) SCDC Scrambe Status Change #### \r\n");
        DbgPrint((r[0x15] & 0x02) ? "     SCDC Scarmable Status:  ON\r\n" : "     SCDC Scarmable Status: OFF\r\n");
    }
    if (r[8] & 0x08)
        DbgPrint("    ## Rx Irq(8.3) EDID Bus Hange\r\n");
    if (r[8] & 0x80) {
        DbgPrint("    ## Rx Irq(8.7) HDMI2 Det State(%02x)\r\n", (r[0x15] >> 2) & 0x0F);
        RxRegSet(0x04C, 0x80, 0x80);
    }
    static const char* const k10[] = {
        "    ## Rx Irq(10.6) Audio Auto Mute #### \r\n",
        "    ## Rx Irq(10.5) Packet Left Mute #### \r\n",
        "    ## Rx Irq(10.4) Set Mute Packet Received #### \r\n",
        "    ## Rx Irq(10.3) Timer Counter Tntterrupt #### \r\n",
    };
    // The strings run from bit 6 down to bit 3, hence the index 6 - b. The lower three bits have
    // handlers of their own.
    for (int b = 6; b >= 3; --b)
        if (r[0x10] & (1u << b))
            DbgPrint(k10[6 - b]);
    if (r[0x10] & 0x04) {
        DbgPrint("    ## Rx Irq(10.2) Video Mode Changed #### \r\n");
        RxRegSet(0x040, 0x03, 0);
    }
    if (r[0x10] & 0x02) {
        DbgPrint("    ## Rx Irq(10.1) Video stable state change\r\n");
        if (r[0x19] & 0x80) {
            DbgPrint("     SCDT is ON\r\n");
            m_RxState = kRxStable;
            RxRegSet(0x040, 0x03, 0);
            RxVideoReset();
            // SCDT still being 1 means that video came back without its loss being seen. Clearing
            // VideoStable sends this case through the same port set-up as a fresh start.
            if (g.SCDT == 1) {
                g.VideoStable = 0;
                SpRegWrite(kSpTxSource, 0);
                DbgPrint("     SCDT off and on \r\n");
            }
            g.SCDT = 1;
            if (!g.VideoStable) {
                g.TxSrcSet = g.TxOutEnabled = g.TxDriveSetUp = 0;
                // Only ports whose hot-plug bit is set are powered on.
                for (ULONG port = 1; port <= 2; ++port)
                    if (TxRegRead(port, kTxStatus) & 0x01)
                        TxPowerOn(port);
            }
            SpRegSet(kSpDepthConvert, 0x0F, 0);
            SpRegSet(0x068, 0xFF, 0);
            RxRegSet(0x3A7, 0x40, (RxRegRead(kRxStatus14) & 0x01) ? 0x40 : 0);
            // Set last, because the test above must still see the old value.
            g.VideoStable = 1;
        } else {
            DbgPrint("     SCDT is OFF\r\n");
            if (m_RxState == kRxStable)
                m_RxState = kRxClock;
            g.SCDT = 0;
            RxRegSet(0x040, 0x03, 2);
            SpRegWrite(kSpTxSource, 0);
            SpRegSet(kSpDownScaleOn, 0x03, 0);
            // Ports without a display are skipped. For the others the port state and interrupt
            // masks are cleared, and the output is switched off before the port is reset.
            for (ULONG port = 1; port <= 2; ++port) {
                if (!(TxRegRead(port, kTxStatus) & 0x01))
                    continue;
                gext_var[port].TxVideoState = kTxVideoIdle;
                SetPortBit(g.TxOutEnabled, port, FALSE);
                SetPortBit(g.TxSrcSet, port, FALSE);
                SetPortBit(g.TxHdmi20, port, FALSE);
                TxRegSet(port, kTxIntMask18, 0x80, 0);
                for (UCHAR reg = 0x19; reg <= 0x1C; ++reg)
                    TxRegSet(port, reg, 0xFF, 0);
                TxRegSet(port, kTxOutput88, 0x03, 3);
                TxRegSet(port, kTxReset01, 0x03, 3);
                TxRegSet(port, kTxReset01, 0x03, 0);
                g.VideoStable = 0;
                g.TxDriveSetUp = 0;
                // TxHdmi20 is already cleared for the port at this point. The set-up flags must
                // survive until the loop ends, so they are cleared after it.
                if (g.TxScdcSetUp & (1u << port))
                    setup_h2scdc(port);
            }
            g.TxScdcSetUp = 0;
        }
    }
    if (r[0x10] & 0x01)
        DbgPrint("    ## Rx Irq(10.0) Video Abnormal\r\n");
    static const char* const k11[] = {
        "    ## Rx Irq(11.7) No AVI Packet is received \r\n",
        "    ## Rx Irq(11.6) No General Packet is received \r\n",
        "    ## Rx Irq(11.5) No Audio InfoFrame Received\r\n",
        "    ## Rx Irq(11.4) No AVI InfoFrame is Received\r\n",
    };
    for (int b = 7; b >= 4; --b)
        if (r[0x11] & (1u << b))
            DbgPrint(k11[7 - b]);
    if (r[0x11] & 0x08) {
        DbgPrint("    ## Rx Irq(11.3) Color Depth is chabged\r\n");
        g.GCP_CD = RxRegRead(kRxInputDepth) >> 4;
    }
    if (r[0x11] & 0x04) {
        DbgPrint("    ## Rx Irq(11.2) General packet is detected\r\n");
        // The identifier is stored low byte first: D8, 5D and C4 in 0x228 to 0x22A make 0xC45DD8.
        ULONG id =
            (ULONG)RxRegRead(kRxPacketId + 2) << 16 | (ULONG)RxRegRead(kRxPacketId + 1) << 8 | RxRegRead(kRxPacketId);
        if (id == 0xC45DD8) {
            DbgPrint("     Valid HDMI_VSIF !  \r\n");
            if (RxRegRead(kRxPacket3d) & 0x01)
                DbgPrint("     HDMI_VSIF with 3D_Valid !  \r\n");
            else
                DbgPrint("     NOT HDMI_VSIF with 3D  Valid ! XXXXX\t \r\n");
        } else {
            DbgPrint(id == 0x000C03 ? "     Valid HDMI1.4 VSIF ! \r\n" : "     NOT HDMI_VSIF !\tXXXXXXX  \r\n");
            DbgPrint("     NOT HDMI_VSIF with 3D  Valid ! XXXXX\t \r\n");
        }
    }
    if (r[0x11] & 0x02)
        DbgPrint("    ## Rx Irq(11.1) ISRC2 packet is detected\r\n");
    if (r[0x11] & 0x01)
        DbgPrint("    ## Rx Irq(11.0) ISRC1 packet is detected\r\n");
    // The change registers are cleared before the timing is measured, so a further change during
    // Get_PCLK shows up again, here or in LinkCheck.
    if (r[0x12] & 0x80) {
        DbgPrint("    ## Rx Irq(12.7) Video Parameters Change #### \r\n");
        DbgPrint("     VidParaChange_Sts=%02x%02x \r\n", r[0x1B] & 7, r[0x1A]);
        RxRegWrite(kRxVidParaChange, 0xFF);
        RxRegWrite(kRxVidParaChangeHigh, 0x07);
        SpPulse(kSpResetPulse, 0x08);
        Get_PCLK();
    }
    static const struct {
        UCHAR bit;
        const char* line;
    } k12[] = {
        {0x40, "    ## Rx Irq(12.6) 3D audio Valid Change #### \r\n"},
        {0x20, "    ## Rx Irq(12.5) New DMR(HDR) Packet Received #### \r\n"},
        {0x08, "    ## Rx Irq(12.3) New ACP Packet Received #### \r\n"},
        {0x04, "    ## Rx Irq(12.2) New SPD Packet Received #### \r\n"},
        {0x02, "    ## Rx Irq(12.1) New MPEG InfoFrame Received #### \r\n"},
    };
    for (auto& l : k12)
        if (r[0x12] & l.bit)
            DbgPrint(l.line);
    // New colour data sends every port's video state machine back to its reset state, so the
    // outputs are set up again with the new conversion.
    if (r[0x12] & 0x01) {
        DbgPrint("    ## Rx Irq(12.0) New AVI InfoFrame Received\r\n");
        RxColorSetup();
        for (ULONG port = 0; port < kIt6663Ports; ++port)
            gext_var[port].TxVideoState = kTxVideoReset;
    }
    // Writes back only the bits of the snapshot, and writes nothing when none were set.
    if (r[0x12])
        RxRegWrite(kRxIntStatus12, r[0x12]);
    DbgPrint("  [ RX ] RET\r\n");
}
