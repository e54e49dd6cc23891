// The splitter receiver's equaliser: the automatic search for HDMI 1.4 and 2.0 rates, its result,
// the skew pass, the bit-error check and the manual steps, one state per poll.
#include "it6663ctrl.h"
#include "it6663tables.h"

namespace {
using S = It6663RegStep;

// A Set row holds register, mask and value; a Write row leaves the mask at 0 and writes the whole
// byte. Order matters: 0x322 is cleared near the start, and its bit 0x04, which starts the search,
// is set by the last row once everything else is in place.
const It6663RegStep kEq20Start[] = {
    {S::Set, 0x320, 0x80, 0},    {S::Write, 0x322, 0, 0},     {S::Write, 0x007, 0, 0xFF},  {S::Write, 0x023, 0, 0xB0},
    {S::Write, 0x023, 0, 0xA0},  {S::Set, 0x03B, 0x07, 0x03}, {S::Write, 0x326, 0, 0},     {S::Write, 0x327, 0, 0x1F},
    {S::Write, 0x328, 0, 0x1F},  {S::Write, 0x329, 0, 0x1F},  {S::Set, 0x32D, 0x07, 0},    {S::Write, 0x330, 0, 0x80},
    {S::Write, 0x331, 0, 0xB0},  {S::Write, 0x332, 0, 0x43},  {S::Write, 0x333, 0, 0x47},  {S::Write, 0x334, 0, 0x4B},
    {S::Write, 0x335, 0, 0x53},  {S::Set, 0x336, 0xC0, 0},    {S::Write, 0x337, 0, 0x0B},  {S::Write, 0x338, 0, 0xF2},
    {S::Write, 0x339, 0, 0x0D},  {S::Set, 0x34A, 0x80, 0},    {S::Set, 0x34B, 0x80, 0},    {S::Set, 0x354, 0x80, 0x80},
    {S::Set, 0x354, 0x38, 0x38}, {S::Write, 0x355, 0, 0x40},  {S::Set, 0x322, 0x04, 0x04},
};

// Widths of the nine 2.0 adjustment values at RX 0x34B-0x353.
const UCHAR kEq20Masks[9] = {0x7F, 0x3F, 0x1F, 0x7F, 0x3F, 0x1F, 0x7F, 0x3F, 0x1F};
}  // namespace

// Puts the equaliser back to its idle settings and drops a search in progress by clearing both
// busy flags. It ends in STAT_EQ_WaitInt, which EqStateMachine does not leave by itself.
void CCtrl_IT6663::EqReset() {
    RxLatchClear(kRxIntStatus07, 0xF0);
    RxPulse(kRxReset23, 0x10, 1);
    RxRegWrite(kRxEqControl20, 0x1B);
    RxRegWrite(kRxEqControl21, 0x03);
    RxRegSet(kRxEqControl22, 0xFF, 0);
    RxRegSet(kRxEqAdjust0, 0x80, 0);
    RxRegWrite(0x32D, 0);
    gext_u8.Eq14Busy = gext_u8.Eq20Busy = 0;
    gext_u8.EqState = STAT_EQ_WaitInt;
    RxRegSet(0x053, 0x20, 0x20);
    RxLatchClear(kRxIntStatus05, 0x20);
}

// Exactly one busy flag is set, because STAT_EQ_WaitSarEQDone uses them to tell which search has
// ended. 0x36 and 0x0E are the 1.4 control pair that EqRestore also writes. Pulsing bit 0x04 comes
// last and starts the search; the state then waits in STAT_EQ_WaitInt.
void CCtrl_IT6663::Eq14Start() {
    DbgPrint("    [EQ] HDMI 1.4 EQ Start !! !! \r\n");
    gext_u8.Eq14Done = 0;
    gext_u8.Eq14Busy = 1;
    gext_u8.Eq20Busy = 0;
    RxRegWrite(kRxIntStatus07, 0xFF);
    RxRegWrite(kRxReset23, 0xB0);
    RxRegWrite(kRxReset23, 0xA0);
    RxRegWrite(kRxEqControl20, 0x36);
    RxRegWrite(kRxEqControl21, 0x0E);
    RxRegWrite(0x326, 0);
    RxSetEqCode(0x1F);
    RxRegSet(kRxEqControl22, 0x38, 0x38);
    RxPulse(kRxEqControl22, 0x04, 1);
    gext_u8.EqState = STAT_EQ_WaitInt;
}

void CCtrl_IT6663::Eq20Start() { RxSteps(kEq20Start, ARRAYSIZE(kEq20Start)); }

// Collects the outcome of a finished search into m_Eq. The return value matters for 1.4 only,
// where TRUE means at least one channel succeeded; the 2.0 path returns FALSE whatever it finds,
// and its caller ignores it.
BOOLEAN CCtrl_IT6663::EqResult(ULONG mode20) {
    It6663Eq& q = m_Eq;
    for (ULONG i = 0; i < 3; ++i)
        q.Rs[i] = RxRegRead(kRxEqRs + i) & 0x7F;
    BOOLEAN result = FALSE;
    BOOLEAN skipLock;
    if (mode20) {
        for (ULONG i = 0; i < 3; ++i) {
            q.Eq20Val[i] = (UCHAR)(q.Rs[i] | 0x80);
            DbgPrint("    CH %d, EQ %02x \r\n", i, q.Eq20Val[i]);
        }
        // Bit 0x80 is held set while the nine adjustment values are read and is cleared
        // afterwards.
        RxRegSet(kRxEqAdjust, 0x80, 0x80);
        UCHAR values[9];
        for (ULONG i = 0; i < 9; ++i)
            values[i] = RxRegRead(kRxEqAdjust0 + i) & kEq20Masks[i];
        RxRegSet(kRxEqAdjust, 0x80, 0);
        BOOLEAN allTimedOut = FALSE, anyZero = FALSE;
        for (ULONG ch = 0; ch < 3; ++ch) {
            // The top two bits of 0x337 select the channel that the registers read below refer to.
            // All three TimeOut words must be in before RsAdjust runs, since it uses them to skip
            // entries.
            RxRegSet(0x337, 0xC0, (UCHAR)(ch << 6));
            q.TimeOut[ch] = (USHORT)(RxRegRead(0x364) << 8 | RxRegRead(0x363));
            if (!RxRegRead(0x36D))
                anyZero = TRUE;
            RxRegRead(0x36E);
            // A single channel reading 0x3FFF is enough to set the flag. In that case no
            // adjustment values are written and the lock step at the end is skipped.
            if (q.TimeOut[ch] == 0x3FFF)
                allTimedOut = TRUE;
        }
        if (allTimedOut) {
            DbgPrint("     All Time Out!! \r\n");
        } else if (anyZero) {
            // If a channel reads zero at 0x36D, the values for all three are computed anew by
            // RsAdjust, which also replaces Eq20Val. Otherwise the chip's own nine values are
            // written back under their masks.
            for (ULONG ch = 0; ch < 3; ++ch)
                RsAdjust(ch);
            DbgPrint("    After Adjustment, TargetRS are :\r\n");
        } else {
            for (ULONG i = 0; i < 9; ++i)
                RxRegSet(kRxEqAdjust0 + i, kEq20Masks[i], values[i]);
            RxRegSet(kRxEqAdjust0, 0x80, 0x80);
        }
        DbgPrint("    [EQ]\tEQ B use %02x \r\n", q.Eq20Val[0]);
        DbgPrint("    [EQ]\tEQ G use %02x \r\n", q.Eq20Val[1]);
        DbgPrint("    [EQ]\tEQ R use %02x \r\n", q.Eq20Val[2]);
        skipLock = allTimedOut;
    } else {
        UCHAR good = RxRegRead(kRxEq14Good);
        int first = -1;
        BOOLEAN ok[3];
        for (ULONG i = 0; i < 3; ++i) {
            // Each channel has two bits and needs both. A reading of 0x33 means channels 0 and 2
            // are good and channel 1 failed.
            ok[i] = ((good >> (2 * i)) & 3) == 3;
            if (!ok[i])
                DbgPrint("    CH %d, EQ fail \r\n", i);
            else if (first < 0)
                first = (int)i;
        }
        // A failed channel borrows the value of the first good one, so with 0x33 channel 1 gets
        // Rs[0]. If none is good, all three get 0x9F, which is the starting code 0x1F with bit
        // 0x80 set.
        for (ULONG i = 0; i < 3; ++i)
            q.Eq14Val[i] = first < 0 ? 0x9F : (UCHAR)((ok[i] ? q.Rs[i] : q.Rs[first]) | 0x80);
        result = first >= 0;
        DbgPrint("    [EQ] Rec_B_RS =%02x, EQ use %02x \r\n", q.Rs[0], q.Eq14Val[0]);
        DbgPrint("    [EQ] Rec_G_RS =%02x, EQ use %02x \r\n", q.Rs[1], q.Eq14Val[1]);
        DbgPrint("    [EQ] Rec_R_RS =%02x, EQ use %02x \r\n", q.Rs[2], q.Eq14Val[2]);
        skipLock = mode20 != 0;
    }
    if (!skipLock)
        RxRegSet(kRxEqControl22, 0x44, 0x40);
    RxLatchClear(kRxIntStatus07, 0x30);
    return result;
}

// Puts back the stored result of an earlier search instead of running a new one, then goes
// straight to STAT_EQ_Monitor. If no finished result is on record for the mode, it changes only
// EqState, to STAT_EQ_WaitInt.
void CCtrl_IT6663::EqRestore(ULONG mode20) {
    It6663Eq& q = m_Eq;
    if (mode20) {
        if (!gext_u8.Auto20done) {
            gext_u8.EqState = STAT_EQ_WaitInt;
            return;
        }
        RxRegWrite(kRxEqControl20, 0x1B);
        RxRegWrite(kRxEqControl21, 0x03);
        for (ULONG i = 0; i < 3; ++i)
            RxRegWrite(kRxEqCode3 + i, q.Eq20Val[i]);
        // Eq20Saved was read back from these registers in STAT_EQ_WaitSarEQDone, so it holds
        // whichever values EqResult settled on.
        for (ULONG i = 0; i < 9; ++i)
            RxRegWrite(kRxEqAdjust0 + i, q.Eq20Saved[i]);
        RxRegSet(kRxEqAdjust0, 0x80, 0x80);
        RxRegSet(kRxEqControl22, 0x40, 0x40);
        RxRegWrite(0x32C, q.Eq20Skew);
        RxRegSet(0x32D, 0x07, 7);
        DbgPrint("    [EQ] Use backup 2.0 EQ  \r\n");
    } else {
        if (!gext_u8.Eq14Done) {
            gext_u8.EqState = STAT_EQ_WaitInt;
            return;
        }
        RxRegWrite(kRxEqControl20, 0x36);
        RxRegWrite(kRxEqControl21, 0x0E);
        RxRegSet(kRxEqControl22, 0x40, 0);
        for (ULONG i = 0; i < 3; ++i)
            RxRegWrite(kRxEqCode3 + i, q.Eq14Val[i]);
        DbgPrint("    [EQ] Use backup 1.4 EQ  \r\n");
    }
    gext_u8.EqState = STAT_EQ_Monitor;
}

// Reruns the 2.0 search hardware for skew, starting from the codes in Eq20Val. Bit 0x04 is cleared
// before the setup and set after it, so the pass starts with the new settings.
void CCtrl_IT6663::SkewEq() {
    It6663Eq& q = m_Eq;
    RxRegSet(kRxEqControl22, 0x04, 0);
    for (ULONG i = 0; i < 3; ++i)
        RxRegWrite(kRxEqCode3 + i, q.Eq20Val[i]);
    RxRegWrite(0x32D, 0);
    RxRegWrite(0x330, 0x94);
    RxRegWrite(0x331, 0xB0);
    RxRegSet(0x337, 0x10, 0x10);
    RxRegSet(0x354, 0x80, 0);
    RxRegSet(kRxEqControl22, 0x04, 4);
    // The chip's done bit is waited for a bounded time: a skew pass that never ends must not
    // stop the poll.
    ULONG waited = 0;
    while (!(RxRegRead(kRxIntStatus07) & 0x10)) {
        // Polls about once a millisecond. On a timeout the same cleanup follows, so the start bit
        // and 0x337 are restored either way.
        if (++waited > kSkewWaitMs) {
            DbgPrint("CCtrl_IT6663::SkewEq() not done after %d ms\r\n", kSkewWaitMs);
            break;
        }
        DelayMs(1);
    }
    RxLatchClear(kRxIntStatus07, 0x10);
    RxRegSet(0x337, 0x10, 0);
    RxRegSet(kRxEqControl22, 0x04, 0);
}

void CCtrl_IT6663::SkewRead() {
    // This byte is the part of the skew result that is kept; EqRestore writes it to 0x32C.
    m_Eq.Eq20Skew = RxRegRead(0x374);
    for (ULONG ch = 0; ch < 3; ++ch) {
        RxRegSet(0x337, 0xC0, (UCHAR)(ch << 6));
        for (ULONG reg = 0x375; reg <= 0x37A; ++reg)
            RxRegRead(reg);
    }
}

// Returns TRUE if all three channels pass, and leaves the per-channel verdict in BitErr for
// ManualEqStep. It also writes 0xFF to kRxErr0-2, so a caller that needs their values must read
// them beforehand.
BOOLEAN CCtrl_IT6663::BitErrCheck() {
    It6663Eq& q = m_Eq;
    UCHAR e0 = RxRegRead(kRxErr0), e1 = RxRegRead(kRxErr1), e2 = RxRegRead(kRxErr2);
    BOOLEAN mode20 = (RxRegRead(kRxStatus14) & 0x40) != 0;
    RxRegSet(0x03B, 0x08, 0x08);
    RxRegSet(0x355, 0x80, 0);
    RxRegWrite(kRxErrorSelect, 0);
    BOOLEAN clean = TRUE;
    for (ULONG ch = 0; ch < 3; ++ch) {
        RxRegWrite(kRxErrorSelect, (UCHAR)(ch << 5));
        UCHAR e = RxRegRead(kRxErrorCount), f = RxRegRead(kRxErrorCount + 1);
        // A channel passes if bit 7 of the second byte is set and the first is at most 128: f =
        // 0x80 with e = 5 passes, while e = 144 or a clear bit 7 fails. The code in use on a
        // passing channel is stored in Eq14Val.
        if ((f & 0x80) && e <= 128) {
            q.Eq14Val[ch] = RxRegRead(kRxEqCode + ch);
            q.BitErr[ch] = 0;
        } else {
            q.BitErr[ch] = 1;
            clean = FALSE;
            if (e0 || e1 || e2 || mode20)
                DbgPrint("    BitErr of Ch%d = 0x%02x 0x%02x \r\n", ch, f, e);
        }
    }
    RxRegWrite(kRxErrorSelect, 0x80);
    RxRegWrite(kRxErr0, 0xFF);
    RxRegWrite(kRxErr1, 0xFF);
    RxRegWrite(kRxErr2, 0xFF);
    return clean;
}

// Works in bank 3, where the rest of the 2.0 procedure keeps the same registers: bank 0's 0x4B
// is the EDID RAM's enable and must not be touched.
void CCtrl_IT6663::RsAdjust(ULONG channel) {
    It6663Eq& q = m_Eq;
    if (channel > 2)
        return;
    RxRegSet(0x337, 0xC0, (UCHAR)(channel << 6));
    RxRegRead(kRxEqRs + channel);
    // Tries each table entry and keeps the one with the smallest c, using the smaller s to settle
    // ties; on a full tie the later entry wins. Starting at 255 lets the first entry that is not
    // skipped be taken.
    UCHAR best = 255, bestSpread = 255;
    UCHAR code = 0, dv = 0, av = 0, ev = 0;
    BOOLEAN tLess = FALSE, oLess = FALSE, rLess = FALSE;
    for (ULONG i = 0; i < ARRAYSIZE(EQ_RS_CODES); ++i) {
        RxRegSet(0x336, 0x0F, (UCHAR)i);
        UCHAR m = RxRegRead(0x35D), o = RxRegRead(0x35E), r = RxRegRead(0x35F), t = RxRegRead(0x360);
        static const USHORT kAfter[] = {0x361, 0x362, 0x36B, 0x36C};
        for (USHORT reg : kAfter)
            RxRegRead(reg);
        // A set bit i in TimeOut means entry i timed out for this channel, so its readings are not
        // considered.
        if (i < 8 && (q.TimeOut[channel] & (1u << i)))
            continue;
        auto absDiff = [](UCHAR a, UCHAR b) { return (UCHAR)(a > b ? a - b : b - a); };
        UCHAR a = (UCHAR)(absDiff(r, m) / 2), b = (UCHAR)(absDiff(o, m) / 2), d = (UCHAR)(absDiff(t, m) / 2);
        UCHAR sumOr = (UCHAR)(o + r), twoM = (UCHAR)(2 * m);
        // Half the difference between o + r and 2m, in 8-bit arithmetic. With m = 40, o = 50 and r
        // = 36 it is 86 / 2 - 40 = 3; with o = 30 it is (80 - 66) / 2 = 7. The mask 0x7F makes m
        // equal to half of the wrapped 2m, so both branches measure against the same sum.
        UCHAR c = sumOr < twoM ? (UCHAR)((UCHAR)(twoM - sumOr) / 2) : (UCHAR)(sumOr / 2 - (m & 0x7F));
        UCHAR three = (UCHAR)(r + t + o), threeM = (UCHAR)(3 * m);
        UCHAR s = (UCHAR)(absDiff(three, threeM) / 2);
        UCHAR e = d >= 8 ? 7 : a >= 16 ? 15 : (b < 31 ? b : 31);
        if (c < best || (c == best && bestSpread >= s)) {
            best = c;
            bestSpread = s;
            code = EQ_RS_CODES[i];
            q.Eq20Val[channel] = (UCHAR)(code | 0x80);
            dv = d, av = a, ev = e;
            tLess = t < m, oLess = o < m, rLess = r < m;
        }
    }
    RxRegWrite(kRxEqCode3 + channel, (UCHAR)(code | 0x80));
    // Each value is a magnitude, a fixed bit above it and a sign bit that is set when the reading
    // was below m. For an ev of 5 the byte is 5 + 64 = 0x45 if o was at or above m, and 0x65 if it
    // was below.
    RxRegWrite(kRxEqAdjust0 + 3 * channel, (UCHAR)(ev + 64 + 32 * oLess));
    RxRegWrite(kRxEqAdjust0 + 3 * channel + 1, (UCHAR)(av + 32 + 16 * rLess));
    RxRegWrite(kRxEqAdjust0 + 3 * channel + 2, (UCHAR)(dv + 16 + 8 * tLess));
    // For channel 0 the plain write above left bit 0x80 of this register clear, so it has to be
    // set again.
    RxRegSet(kRxEqAdjust0, 0x80, 0x80);
    RxPulse(kRxEqAdjust, 0x80);
}

// Moves the channels that failed the last BitErrCheck to the next of eight preset settings;
// passing channels keep theirs.
void CCtrl_IT6663::ManualEqStep(ULONG mode20) {
    It6663Eq& q = m_Eq;
    UCHAR rows[3] = {};
    for (ULONG ch = 0; ch < 3; ++ch) {
        if (q.BitErr[ch]) {
            RxRegWrite(kRxEqCode3 + ch, kManualEqCodes[q.Step[ch]]);
            DbgPrint("    EQ Ch%2x sel %2x \r\n", ch, RxRegRead(kRxEqCode3 + ch));
            // The row is taken before Step advances, so the 2.0 adjustment values below belong to
            // the same step as the code just written.
            rows[ch] = kManualEqRows[q.Step[ch]];
        }
    }
    // All three counters advance, failing or not, and wrap from 7 to 0. STAT_EQ_CheckBiterr sets
    // them back to 0.
    for (ULONG ch = 0; ch < 3; ++ch)
        q.Step[ch] = (UCHAR)((q.Step[ch] + 1) % 8);
    if (mode20) {
        for (ULONG ch = 0; ch < 3; ++ch) {
            if (!q.BitErr[ch])
                continue;
            for (ULONG k = 0; k < 3; ++k) {
                UCHAR v = kEq20Manual[rows[ch]][ch][k];
                // The first register of channel 0 also holds the bit 0x80 that the other paths set
                // after loading values; a plain write without it would clear the bit.
                if (ch == 0 && k == 0)
                    v |= 0x80;
                RxRegWrite(kRxEqAdjust0 + 3 * ch + k, v);
            }
        }
    }
    RxRegWrite(kRxErrorSelect, 0x80);
}

// Handles one state per call, on status read afresh each time. Eq20Busy and Eq14Busy carry the
// kind of search between states, while Auto20done and Eq14Done record that a result can be reused.
void CCtrl_IT6663::EqStateMachine() {
    It6663Bytes& g = gext_u8;
    It6663Eq& q = m_Eq;
    UCHAR s14 = RxRegRead(kRxStatus14), s13 = RxRegRead(kRxStatus13);
    BOOLEAN locked = (s14 & 0x38) == 0x38;
    BOOLEAN mode20 = (s14 & 0x40) != 0;
    switch (g.EqState) {
    case STAT_EQ_WaitInt:
        DbgPrint(" [ STAT_EQ_WaitInt ]\r\n");
        // Any poll in this state drops the finished results, so a later EqRestore finds none and
        // comes back here.
        g.Eq14Done = 0;
        g.Auto20done = 0;
        break;
    case STAT_EQ_rst:
        DbgPrint(" [ STAT_EQ_rst ]\r\n");
        EqReset();
        break;
    case STAT_EQ_Start:
        DbgPrint(" [ STAT_EQ_Start ] HDMI_Mode(%d) Auto20done(%d)\r\n", mode20 ? 1 : 0, g.Auto20done);
        if (!(s13 & 0x10))
            break;
        if (mode20) {
            RxRegSet(0x053, 0x20, 0);
            RxLatchClear(kRxIntStatus05, 0x20);
            if (g.Auto20done) {
                g.EqState = STAT_EQ_CheckBiterr;
            } else {
                DbgPrint("    [EQ] HDMI 2.0 EQ Start !! !! \r\n");
                g.Auto20done = 0;
                g.Eq20Busy = 1;
                g.Eq14Busy = 0;
                // If this bit is not set yet, EqState stays at STAT_EQ_Start and the next poll
                // tries again.
                if (s14 & 0x80) {
                    Eq20Start();
                    g.EqState = STAT_EQ_WaitInt;
                }
            }
        } else if (!g.Eq14Done) {
            // Counts 1.4 searches across restarts, so that STAT_EQ_WaitSarEQDone can stop
            // repeating them.
            ++q.Attempts;
            Eq14Start();
        }
        break;
    case STAT_EQ_WaitSarEQDone:
        DbgPrint(" [ STAT_EQ_WaitSarEQDone ]\r\n");
        if (g.Eq20Busy) {
            DbgPrint("    [EQ] 2.0 SarEQ Done !! !! \r\n");
            EqResult(1);
            // Eq20Busy stays set on purpose: STAT_EQ_CheckBiterr uses it to recognise a fresh 2.0
            // result that may need the skew pass.
            g.EqState = STAT_EQ_CheckBiterr;
            for (ULONG i = 0; i < 3; ++i)
                RxRegWrite(kRxEqCode3 + i, q.Eq20Val[i]);
            RxRegSet(kRxEqControl22, 0x40, 0x40);
            // Read back after EqResult has written them, as the copy EqRestore will use.
            for (ULONG i = 0; i < 9; ++i)
                q.Eq20Saved[i] = RxRegRead(kRxEqAdjust0 + i);
            RxRegWrite(kRxErrorSelect, 0x80);
            DelayMs(10);
            RxRegWrite(kRxErrorSelect, 0x80);
            DelayMs(10);
            RxVideoReset();
        }
        if (g.Eq14Busy) {
            DbgPrint("    [EQ] 1.4 SarEQ Done !! !! \r\n");
            g.Eq14Busy = 0;
            BOOLEAN r = EqResult(mode20 ? 1 : 0);
            RxRegSet(kRxEqControl22, 0x38, 0);
            for (ULONG i = 0; i < 3; ++i)
                RxRegWrite(kRxEqCode3 + i, q.Eq14Val[i]);
            RxRegWrite(kRxErrorSelect, 0x80);
            DelayMs(10);
            // A search with no good channel is repeated from STAT_EQ_Start. The third one is
            // accepted whatever its outcome, so a poor link ends up with the fallback codes
            // instead of searching forever.
            if (r || q.Attempts > 2) {
                q.Attempts = 0;
                g.EqState = STAT_EQ_CheckBiterr;
                g.Eq14Done = 1;
            } else {
                g.EqState = STAT_EQ_Start;
                g.Eq14Done = 0;
            }
        }
        RxRegSet(0x053, 0x20, 0x20);
        RxLatchClear(kRxIntStatus05, 0x20);
        break;
    case STAT_EQ_CheckBiterr:
        DbgPrint(" [ STAT_EQ_CheckBiterr ]\r\n");
        // Without all three lock bits an error count means nothing, so the state waits here for a
        // later poll.
        if (!locked)
            break;
        for (UCHAR& s : q.Step)
            s = 0;
        {
            BOOLEAN e = BitErrCheck();
            // The skew pass runs once, right after a new 2.0 search, and only if a channel shows
            // errors. Auto20done is set in either case, so the next start skips the search.
            if (mode20 && g.Eq20Busy) {
                if (!e) {
                    DbgPrint("    [EQ] Do Skew EQ  !! \r\n");
                    SkewEq();
                    SkewRead();
                }
                g.Auto20done = 1;
                g.Eq20Busy = 0;
            }
        }
        g.EqState = STAT_EQ_Monitor;
        q.Countdown = 2;
        break;
    case STAT_EQ_Monitor:
        // The first two polls after a check do nothing, which gives the new settings time to act
        // before errors are judged.
        if (q.Countdown) {
            --q.Countdown;
            break;
        }
        if (s13 & 0x10) {
            // Read before BitErrCheck, which overwrites these registers. At 1.4 rates a manual
            // step needs one of them to be nonzero as well as a failed channel; at 2.0 rates the
            // failed channel is enough.
            UCHAR e0 = RxRegRead(kRxErr0), e1 = RxRegRead(kRxErr1), e2 = RxRegRead(kRxErr2);
            if (locked && !BitErrCheck() && (e0 || e1 || e2 || mode20)) {
                DbgPrint("    [EQ] 1 manu EQ  !! \r\n");
                ManualEqStep(mode20 ? 1 : 0);
            }
            RxRegWrite(kRxErr0, 0xFF);
            RxRegWrite(kRxErr1, 0xFF);
            RxRegWrite(kRxErr2, 0xFF);
        }
        break;
    default: break;
    }
}
