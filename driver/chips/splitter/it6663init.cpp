// The splitter's reset and initial programming, the reference clock, the poll with its system
// interrupt dispatch, timer 1, the output hot-plug hold-off and the link statistics.
#include "it6663ctrl.h"

namespace {
using S = It6663RegStep;

// A Set step gives a mask and then the value for the masked bits, while a Write step leaves the
// mask at 0 and replaces the whole register. The timer 1 control value 0x0F is the one Timer1Stop
// also writes, so the timer starts out idle.
const It6663RegStep kInitialSp[] = {
    {S::Set, kSpTxPowerGate, 0x0F, 0x0F}, {S::Set, kSpTxSource, 0xFF, 0}, {S::Set, kSpCscMode, 0x3C, 0},
    {S::Set, kSpCscFlags, 0x38, 0x20},    {S::Set, 0x018, 0x10, 0x10},    {S::Set, 0x110, 0x49, 0x41},
    {S::Set, 0x11D, 0x80, 0x80},          {S::Set, 0x120, 0x78, 0x78},    {S::Set, kSpTimer1Control, 0x3F, 0x0F},
    {S::Write, 0x02B, 0, 0xFF},           {S::Write, 0x02D, 0, 0x0F},     {S::Write, 0x02E, 0, 0xFF},
    {S::Write, 0x030, 0, 0x0F},           {S::Set, 0x06D, 0x30, 0},
};

// Ports 0 and 3 carry nothing: hot-plug state cleared and drive off.
const It6663RegStep kUnusedPortOff[] = {
    {S::Write, 0x84, 0, 0x60},
    {S::Write, 0x86, 0, 0x00},
    {S::Write, kTxOutput88, 0, 0x0B},
};
}  // namespace

// KeQueryInterruptTime counts in 100 ns units, so 10,000,000 units become 1000 ms. The cast keeps
// the low 32 bits, so compare two results by unsigned subtraction, as HoldOffElapsed does, and not
// with a plain less-than.
ULONG CCtrl_IT6663::NowMs() { return (ULONG)(KeQueryInterruptTime() / 10000); }

// Resets the chip and leaves the receiver and all four TX ports powered down. A port comes up
// later, when RxInterrupt sees stable video and a display on it.
void CCtrl_IT6663::it6664_hdmi2sp_rst() {
    DbgPrint("CCtrl_IT6663::it6664_hdmi2sp_rst()\r\n");
    SpRegWrite(kSpChipReset, 1);
    SpRegWrite(kSpChipReset, 0);
    // The SIP registers are written between the C3, A5 pair and the closing 0xFF on the unlock
    // register. The clock and power-gate steps come after that 0xFF.
    static const It6663RegStep kUnlocked[] = {
        {S::Write, kSpUnlock, 0, 0xC3},     {S::Write, kSpUnlock, 0, 0xA5},       {S::Write, kSpSipMode, 0, 0x04},
        {S::Write, kSpSipControl, 0, 0x12}, {S::Write, kSpSipControl, 0, 0x02},   {S::Write, kSpSipMode, 0, 0x00},
        {S::Write, kSpUnlock, 0, 0xFF},     {S::Write, kSpClockControl, 0, 0x6E}, {S::Write, 0x0F0, 0, 0x71},
        {S::Set, 0x00E, 0x07, 0},           {S::Set, kSpTxPowerGate, 0x0F, 0x0F}, {S::Write, 0x0F1, 0, 0x97},
    };
    SpSteps(kUnlocked, ARRAYSIZE(kUnlocked));
    cal_rclk();
    DevRegSet(kIt6663Aux, 0x50, 0x04, 0);
    // Each AUX register gets the I2C read address of one TX device. With the devices at 0x68 + 2n,
    // port 1 puts 0x6B (0x6A plus the read bit) into register 0x2D.
    for (UCHAR n = 0; n < kIt6663Ports; ++n)
        AuxRegWrite((UCHAR)(kAuxTxReadAddress + n), (UCHAR)(kIt6663Tx0 + 2 * n + 1));
    h2rx_rst();
    AuxRegWrite(0x20, 0x02);
    AuxRegWrite(0x20, 0x00);
    TxPowerDown(0);
    TxPowerDown(3);
    for (ULONG port = 1; port <= 2; ++port) {
        TxRegSet(port, kTxDepth, 0x01, 0x01);
        TxPulse(port, kTxReset01, 0x01);
        h2tx_ini(port);
        TxPortReset(port);
        TxPowerDown(port);
    }
    DevRegSet(kIt6663Aux, 0x15, 0x08, 0x08);
    DbgPrint("CCtrl_IT6663::it6664_hdmi2sp_rst()_RET\r\n");
}

// The reset has to come first because the tables below set registers that it also touches, such as
// the TX power gates.
void CCtrl_IT6663::it6664_hdmi2sp_initial() {
    DbgPrint("CCtrl_IT6663::it6664_hdmi2sp_initial()\r\n");
    it6664_hdmi2sp_rst();
    TxRegWrite(0, kTxStatus, 0x03);
    TxSteps(0, kUnusedPortOff, ARRAYSIZE(kUnusedPortOff));
    TxSteps(3, kUnusedPortOff, ARRAYSIZE(kUnusedPortOff));
    SpSteps(kInitialSp, ARRAYSIZE(kInitialSp));
    DelayMs(10);
    // Ports 0 and 3 are included. Their output register already holds 0x0B from the table above,
    // so setting bit 0 does not change it.
    for (ULONG port = 0; port < kIt6663Ports; ++port) {
        TxRegSet(port, 0x41, 0x01, 0);
        TxRegSet(port, kTxDepth, 0x01, 1);
        TxRegSet(port, kTxOutput88, 0x01, 1);
    }
    DbgPrint("CCtrl_IT6663::it6664_hdmi2sp_initial()_RET\r\n");
}

// Reads the stored reference clock, in kHz, through the SIP window. The result is not
// range-checked here; cal_rclk decides whether to use it.
ULONG CCtrl_IT6663::ReadSipRclk() {
    static const It6663RegStep kOpen[] = {
        {S::Write, kSpUnlock, 0, 0xC3},     {S::Write, kSpUnlock, 0, 0xA5},    {S::Write, kSpBankSelect, 0, 0x00},
        {S::Write, kSpSipMode, 0, 0x04},    {S::Write, kSpSipMode, 0, 0x05},   {S::Write, kSpSipControl, 0, 0x12},
        {S::Write, kSpSipControl, 0, 0x02}, {S::Write, kSpSipEnable, 0, 0x01},
    };
    SpSteps(kOpen, ARRAYSIZE(kOpen));
    m_SpBank = 0;  // the bank register written as a plain register above
    // The address goes out in two parts before the read command, so 0x4B0 is sent as 0x04 and
    // 0xB0. The word is then collected from two byte registers.
    auto word = [this](ULONG address) {
        SpRegWrite(kSpSipAddressHigh, (UCHAR)((address >> 8) & 0x0F));
        SpRegWrite(kSpSipAddressLow, (UCHAR)address);
        SpRegWrite(kSpSipRead, 0x04);
        return (ULONG)SpRegRead(kSpSipWordHigh) << 8 | SpRegRead(kSpSipWordLow);
    };
    // Words 0 and 1 select where the clock value lies: the pair 0xFFFF, 0x0000 means 0x4B0, and
    // anything else means 0xB0.
    ULONG p0 = word(0), p1 = word(1);
    ULONG base = (p0 == 0xFFFF && p1 == 0x0000) ? 0x4B0 : 0xB0;
    ULONG low = word(base), high = word(base + 1);
    SpRegWrite(kSpSipMode, 0);
    SpRegWrite(kSpBankSelect, 0);
    m_SpBank = 0;
    SpRegWrite(kSpUnlock, 0xFF);
    // Only the low byte of the high word enters the value; its top bits say that the value is
    // stored times 100. High 0xC021 with low 0x91C0 gives 0x2191C0 = 2,200,000, then 22,000 kHz.
    // High 0 with low 0x55F0 gives 22,000 directly.
    ULONG value = (high << 16 | low) & 0xFFFFFF;
    if (high >= 0xC000)
        value /= 100;
    return value;
}

// Settles gext_long.RCLK, which Get_PCLK needs to turn counts into clock rates, and loads it into
// the AUX and SP devices.
void CCtrl_IT6663::cal_rclk() {
    DbgPrint("CCtrl_IT6663::cal_rclk()\r\n");
    ULONG sip = ReadSipRclk();
    DbgPrint(" Sipdata = %d\r\n", sip);
    ULONG v;
    ULONG useSip = 1;
    // Stored values from 10,000 to 34,000 kHz are accepted, both ends included. An erased store
    // reads as 0xFFFFFF / 100 = 167,772 and so falls through to the measurement.
    if (sip < 22000 - 12000 || sip > 22000 + 12000) {
        // Counting runs for about a tenth of a second and is stopped before the three count bytes
        // are read, so they belong to one number. A count of 2,200,000 gives RCLK 22,000 and v
        // 220,000.
        SpRegSet(kSpRclkCount, 0x80, 0x80);
        DelayMs(99);
        SpRegSet(kSpRclkCount, 0x80, 0);
        ULONG c = (ULONG)SpRegRead(0x14) << 16 | (ULONG)SpRegRead(0x13) << 8 | SpRegRead(0x12);
        gext_long.RCLK = c / 100;
        v = c / 10;
        useSip = 0;
        DbgPrint("No SIP rom data or over mean value  \r\n");
    } else {
        gext_long.RCLK = sip;
        v = 10 * sip;
    }
    DbgPrint(" UseSip(%d) RCLK(%d)\r\n", useSip, gext_long.RCLK);
    // v is ten times RCLK, split low byte first: 220,000 = 0x35B60 goes out as 0x60, 0x5B and
    // 0x03.
    AuxRegWrite(kAuxRclk, (UCHAR)v);
    AuxRegWrite(kAuxRclk + 1, (UCHAR)(v >> 8));
    DevRegSet(kIt6663Aux, kAuxRclk + 2, 0x03, (UCHAR)((v >> 16) & 3));
    // Whole MHz go in one register and the remainder in 1/256 MHz in the next: 22,500 kHz gives 22
    // and 128.
    SpRegSet(kSpRclkMhz, 0x3F, (UCHAR)((gext_long.RCLK / 1000) & 0x3F));
    SpRegWrite(kSpRclkFraction, (UCHAR)((gext_long.RCLK % 1000) * 256 / 1000));
}

// ---- hold-off timers ---------------------------------------------------------------------------
It6663PlugTimer* CCtrl_IT6663::FindPlugTimer(ULONG id) {
    // A released timer keeps its Id, so the Active test is what stops an old entry from being
    // found.
    for (It6663PlugTimer& t : m_PlugTimers)
        if (t.Active && t.Id == id)
            return &t;
    return nullptr;
}

// Elapsed time in 32-bit milliseconds, so that the counter's wrap after 49.7 days is harmless.
BOOLEAN CCtrl_IT6663::HoldOffElapsed(const It6663PlugTimer& t, ULONG nowMs) {
    // With a start of 0xFFFFFF00 and a current time of 0x00000100, the subtraction gives 0x200,
    // which is 512 ms.
    return nowMs - t.StartMs >= t.IntervalMs;
}

// Starting an id that is already running restarts its entry in place, so an id never holds two
// slots. Otherwise the first inactive slot is taken, and if there is none the request is dropped
// without a report.
void CCtrl_IT6663::StartPlugTimer(ULONG id, ULONG intervalMs) {
    It6663PlugTimer* t = FindPlugTimer(id);
    for (ULONG i = 0; !t && i < kPlugTimers; ++i)
        if (!m_PlugTimers[i].Active)
            t = &m_PlugTimers[i];
    if (!t)
        return;
    t->Active = 1;
    t->Id = id;
    t->StartMs = NowMs();
    t->IntervalMs = intervalMs;
}

// ---- the poll ----------------------------------------------------------------------------------
void CCtrl_IT6663::CtrlPoll() {
    if (m_HpdPending) {
        DbgPrint(" m_HpdStatus(%x)\r\n", m_HpdStatus);
        BOOLEAN ready = TRUE;
        if (m_HpdStatus & 0x80) {
            // A hold-off without a timer entry counts as not yet elapsed.
            It6663PlugTimer* t = FindPlugTimer(kUnplugHoldOffId);
            ULONG now = NowMs();
            if (!t || !HoldOffElapsed(*t, now)) {
                DbgPrint(" Time is not ready !\r\n");
                ready = FALSE;
            } else {
                DbgPrint(" StartTime(%d) Interval(%d) CurTime(%d)\r\n", t->StartMs, t->IntervalMs, now);
                // Clearing bit 7 and releasing the timer ends the hold-off for good, so a failed
                // EDID update is retried on the next poll without another wait.
                m_HpdStatus &= 0x7F;
                t->Active = 0;
            }
        }
        // The update also waits for 5 V on the input. Until then the pending flag stays set and
        // the rest of the poll runs as usual.
        if (ready && (RxRegRead(kRxStatus13) & 0x01)) {
            if (it6664_Edid_Update(m_HpdStatus)) {
                m_HpdPending = 0;
                m_HpdStatus = 0;
                return;
            }
            // A display that could not be read (unplugged mid-read) is tried again next poll;
            // the interrupts are served meanwhile so its return is seen.
        }
    }
    // The summary is read once and each source is then served from that copy, the receiver first.
    UCHAR sys = SpRegRead(kSpSysIntStatus);
    if (sys) {
        DbgPrint(" [ SYS ] SysIntSts(%02x)\r\n", sys);
        if (sys & 0x10)
            RxInterrupt();
        if (sys & 0x60)
            SpInterrupt();
        if (sys & 0x04)
            TxInterrupt(2);
        if (sys & 0x02)
            TxInterrupt(1);
        DbgPrint(" [ SYS ] return\r\n");
    }
    // The state machines run after the interrupt handlers, so a state set there, such as
    // STAT_EQ_Start, is acted on in the same poll.
    EqStateMachine();
    TxVideoStateMachine(1);
    TxVideoStateMachine(2);
    LinkCheck();
}

// Each status register is acknowledged by writing back the value just read, so a bit raised after
// the read stays pending. Of these registers only status 7 is decoded.
void CCtrl_IT6663::SpInterrupt() {
    DbgPrint("  [ SP ]\r\n");
    UCHAR s6 = SpRegRead(kSpIntStatus6);
    SpRegWrite(kSpIntStatus6, s6);
    UCHAR s7 = SpRegRead(kSpIntStatus7);
    SpRegWrite(kSpIntStatus7, s7);
    for (ULONG r = kSpIntStatus121; r < kSpIntStatus121 + 3; ++r)
        SpRegWrite(r, SpRegRead(r));
    static const char* const kFifo[4] = {
        "    #### ORIFIFO Err Int #### \r\n",
        "    #### CSCFIFO Err Int #### \r\n",
        "    #### Chroma FIFO Err Int #### \r\n",
        "    #### Down scale FIFO Err Int #### \r\n",
    };
    for (ULONG b = 0; b < 4; ++b)
        if (s7 & (1u << b))
            DbgPrint(kFifo[b]);
    if (s7 & 0x20) {
        DbgPrint("    #### Timer 1 timeup Int #### \r\n");
        TimerInt();
    }
    DbgPrint("  [ SP ] RET\r\n");
}

// Loads and starts timer 1 while its enable bit is off. TimerInt later uses the purpose to decide
// what the expiry means, so one purpose can be outstanding at a time.
void CCtrl_IT6663::Timer1Arm(UCHAR count, UCHAR purpose) {
    SpRegSet(kSpTimer1Enable, 0x02, 0);
    SpRegWrite(kSpTimer1Control, 0x0F);
    SpRegWrite(kSpTimer1Count, count);
    SpRegWrite(kSpTimer1Control, 0x3F);
    // Drops an expiry left from an earlier run before the enable bit goes on. The write of 0xFF
    // also clears pending FIFO error bits.
    SpRegWrite(kSpIntStatus7, 0xFF);
    SpRegSet(kSpTimer1Enable, 0x02, 0x02);
    gext_u8.TimerIntFlag = purpose;
}

// Disables the timer and leaves the given value in its count register. TimerIntFlag is left alone,
// so the caller must update it.
void CCtrl_IT6663::Timer1Stop(UCHAR value) {
    SpRegSet(kSpTimer1Enable, 0x02, 0);
    SpRegWrite(kSpTimer1Control, 0x0F);
    SpRegWrite(kSpTimer1Count, value);
}

void CCtrl_IT6663::TimerInt() {
    DbgPrint("CCtrl_IT6663::TimerInt() gext_u8->TimerIntFlag(%d)\r\n", gext_u8.TimerIntFlag);
    if (gext_u8.TimerIntFlag == kTimerClockCheck) {
        Timer1Stop(0);
        UCHAR locks = RxRegRead(kRxStatus14) & 0x38;
        // Timer1Stop(0x81) serves here to load the next count, and the writes after it start the
        // timer as Timer1Arm does.
        if (!locks && (RxRegRead(kRxStatus13) & 0x10)) {
            // Clock stable but no channel locked: check again, nudging the input's drive.
            Timer1Stop(0x81);
            SpRegWrite(kSpTimer1Control, 0x3F);
            SpRegWrite(kSpIntStatus7, 0xFF);
            SpRegSet(kSpTimer1Enable, 0x02, 0x02);
            gext_u8.TimerIntFlag = kTimerClockCheck;
            // Bits 2 and 3 are flipped together on each retry: if either is set both are cleared,
            // otherwise both are set.
            UCHAR drive = RxRegRead(kRxHpdDrive) & 0x0C;
            RxRegSet(kRxHpdDrive, 0x0C, drive ? 0 : 0x0C);
            RxRegSet(kRxHpdDrive, 0x10, 0x10);
            return;
        }
        // With no lock and no stable clock the timer stays stopped. RxInterrupt arms it again when
        // the clock returns, since the flag left here does not block that.
        if (!locks)
            return;
        gext_u8.TimerIntFlag = kTimerNone;
    } else if (gext_u8.TimerIntFlag == kTimerUnplugged) {
        Timer1Stop(0);
        TxRegRead(1, kTxStatus);
        TxRegRead(2, kTxStatus);
        gext_u8.TimerIntFlag = kTimerNone;
    }
}

void CCtrl_IT6663::LinkCheck() {
    It6663Link& l = m_Link;
    // The counter runs up to 256 and returns to 0 on the next call, so the error report comes once
    // in 257 polls.
    if (++l.Polls > 256) {
        l.Polls = 0;
        if (RxRegRead(kRxStatus14) & 0x38) {
            RxRegSet(0x3B, 0x08, 0x08);
            RxRegSet(0x355, 0x80, 0);
            RxRegWrite(kRxErrorSelect, 0);
            for (ULONG ch = 0; ch < 3; ++ch) {
                RxRegWrite(kRxErrorSelect, (UCHAR)(32 * ch));
                UCHAR w[2] = {};
                RxRegReadWord(kRxErrorCount, w);
                // Selectors 0x00, 0x20 and 0x40 pick the three channels. The count is 15 bits
                // wide, so the top bit is masked off.
                ULONG count = ((ULONG)w[1] << 8 | w[0]) & 0x7FFF;
                if (count)
                    DbgPrint("Ch%d total error = 0x%04x \r\n", ch, count);
            }
            RxRegWrite(kRxErrorSelect, 0x80);
            DbgPrint("--------------------------------------- \r\n");
        }
    }
    // Passes at counts 0, 30 and so on up to 240, so the video check runs nine times in a full
    // cycle, and then only with a stable input clock.
    if (l.Polls % 30 || !(RxRegRead(kRxStatus13) & 0x10))
        return;
    if (RxRegRead(kRxVidParaChange)) {
        // The reset repeats until the change register reads the same twice. With Last1A at 0, a
        // first reading of 4 resets, then clears Watch because 4 differs from 0. The second 4
        // resets again and leaves Watch set. A third resets only if status 12 bit 7 is up.
        if (!l.Watch || (RxRegRead(kRxIntStatus12) & 0x80)) {
            SpRegWrite(kSpPathReset, 0xFF);
            SpRegWrite(kSpPathReset, 0x00);
            SpRegSet(kSpVideoReset, 0x0F, 0x0F);
            SpPulse(kSpResetPulse, 0x08);
            SpRegSet(kSpVideoReset, 0x0F, 0);
            RxRegWrite(kRxIntStatus12, 0xFF);
        }
        l.Watch = 1;
    } else {
        l.Watch = 0;
    }
    if (RxRegRead(kRxVidParaChange) != l.Last1A)
        l.Watch = 0;
    l.Last1A = RxRegRead(kRxVidParaChange);
}
