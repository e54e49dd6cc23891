// The EDID the HDMI source reads: built from the card receiver's image (port 2), adapted to the
// display on port 1 (its name; no high-rate 1080p descriptors, VICs 90 and 63 or HDR block), and
// the per-port capability flags the output path chooses by. Sink EDIDs come from outside: every
// walk is bounded by its block, the timing offset and each data block's length.
#include "it6663ctrl.h"
#include "it6663tables.h"

namespace {
constexpr ULONG kBlock = 128;
constexpr ULONG kLastDataByte = 126;  // byte 127 is the checksum
// The fixed eight bytes that open every EDID base block; it6664_Edid_Parse takes a block 0 that
// lacks them as a failed read.
const UCHAR kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
// A descriptor slot that opens with two zero bytes is not a timing, and 0xFC as its fourth byte
// marks it as the display name. The text starts after these five bytes.
const UCHAR kNameTag[5] = {0x00, 0x00, 0x00, 0xFC, 0x00};

// Tag 2, revision 3. An extension of an earlier revision fails this test and is treated as not
// being a CEA block.
BOOLEAN IsCea(const UCHAR* block) { return block[0] == 0x02 && block[1] == 0x03; }

void DumpBlock(ULONG index, const UCHAR* block) {
    DbgPrint("    EDID Block(%d)\r\n", index);
    for (ULONG row = 0; row < 8; ++row) {
        DbgPrint("      ");
        for (ULONG i = 0; i < 16; ++i)
            DbgPrint("%02x ", block[16 * row + i]);
        DbgPrint("\r\n");
    }
}

// The VIC of a video data block byte (CTA-861): 129-192 are VICs 1-64 flagged native, every
// other code is its VIC.
UCHAR VicOf(UCHAR b) { return (b >= 129 && b <= 192) ? (UCHAR)(b & 0x7F) : b; }
}  // namespace

// The parsers mostly OR bits into these flags, so a new display would inherit the old one's rates
// unless they are cleared first. Zeroing m_PortName also makes Copy_ProductName's tag test fail,
// so a display without a name does not get its predecessor's.
void CCtrl_IT6663::it6664_Edid_DataInit(ULONG port) {
    if (port >= kIt6663Ports)
        return;
    It6663Port& p = gext_var[port];
    p.TXSupport420 = p.TXSupportOnly420 = p.TXSupport4K60 = p.TXSupport1080p60 = p.TXSupport4K30 = 0;
    p.DeepColor420 = 0;
    p.EDIDParseDone = 0;
    p.TXDVIMode = 0;
    m_Port_1080p_Hz[port] = m_Port_1440p_Hz[port] = 0;
    memset(m_PortName[port], 0, sizeof m_PortName[port]);
}

// Does nothing unless bit 0 of kRxStatus13 is set. Otherwise the receiver is powered down before
// the hot plug check, which may go on to rewrite the EDID RAM.
void CCtrl_IT6663::MakeEdidFromTxPort() {
    DbgPrint("CCtrl_IT6663::MakeEdidFromTxPort()\r\n");
    if (RxRegRead(kRxStatus13) & 0x01) {
        RxRegSet(kRxEdidControl, 0x01, 1);
        RxPowerDown();
        it6664_EdidMode_Switch();
    }
    DbgPrint("CCtrl_IT6663::MakeEdidFromTxPort()_RET\r\n");
}

// Compares each port's live hot plug level with the one remembered in m_HPD and passes on the
// rising edges only, as bit 1 for port 1 and bit 2 for port 2. A falling edge updates m_HPD and
// leaves its bit clear.
void CCtrl_IT6663::it6664_EdidMode_Switch() {
    DbgPrint("CCtrl_IT6663::it6664_EdidMode_Switch()\r\n");
    UCHAR changes = 0;
    for (ULONG port = 1; port <= 2; ++port) {
        UCHAR hpd = TxRegRead(port, kTxStatus) & 0x01;
        SetPortBit(gext_u8.TXHPDsts, port, hpd);
        DbgPrint(" ... m_HPD[%d](%02x) gext_u8->TXHPDsts(%02x)\r\n", port, m_HPD[port], gext_u8.TXHPDsts);
        if (hpd == m_HPD[port])
            continue;
        if (hpd) {
            DbgPrint("    Tx Port(%d) HPD on \r\n", port);
            changes |= (UCHAR)(1u << port);
        } else {
            DbgPrint("    Tx Port(%d) HPD off \r\n", port);
        }
        m_HPD[port] = hpd;
        // Both edges of port 1 clear its flags. Port 2 is left out, so its EDIDParseDone survives
        // a replug and it6664_Edid_Update does not parse its image again.
        if (port == 1)
            it6664_Edid_DataInit(1);
    }
    it6664_Edid_Update(changes);
    DbgPrint("CCtrl_IT6663::it6664_EdidMode_Switch()_RET\r\n");
}

// Port 2 goes first because its parse fills m_EdidSrc, which the port 1 changes are made to. If a
// requested parse fails, the function returns FALSE and leaves m_EdidOut and the chip's RAM as
// they were.
BOOLEAN CCtrl_IT6663::it6664_Edid_Update(UCHAR bits) {
    DbgPrint("CCtrl_IT6663::it6664_Edid_Update() hpdsts(%02x)\r\n", bits);
    BOOLEAN result = TRUE;
    if ((bits & 0x04) && !gext_var[2].EDIDParseDone) {
        it6664_Edid_Parse(0x04);
        if (!gext_var[2].EDIDParseDone)
            result = FALSE;
    }
    if (result && (bits & 0x02)) {
        it6664_Edid_Parse(0x02);
        if (!gext_var[1].EDIDParseDone)
            result = FALSE;
    }
    if (result && m_EdidSrcValid) {
        // Each update starts again from the untouched m_EdidSrc. The cuts below are destructive,
        // so repeating them on an already adapted image would remove further descriptors.
        memcpy(m_EdidOut, m_EdidSrc, sizeof m_EdidOut);
        if (bits & 0x02) {
            m_Port_1080p_Hz[1] |= m_Sp1080p;
            m_Port_1440p_Hz[1] |= m_Sp1440p;
            // The name must be replaced before the descriptors move. Copy_ProductName overwrites
            // the name slot in place, and the cuts below then shift it up with the rest.
            Copy_ProductName();
            Cut_ExtTag(6);
            Cut_VideoBlock(90);
            Cut_VideoBlock(63);
            // The higher slot has to go first. With slots A B C D, cutting 1 gives A C D and a
            // dummy, then cutting 0 gives C D and two dummies. In the other order C would be lost
            // and B kept.
            Cut_Descriptor(1);
            Cut_Descriptor(0);
        }
        // Loading an image drops the source's hot plug for two seconds, so an image equal to the
        // last one loaded is not written again.
        if (!memcmp(m_EdidOut, m_EdidLast, sizeof m_EdidOut)) {
            DbgPrint(" Same EDID data , so do not copy again !\r\n");
        } else {
            memcpy(m_EdidLast, m_EdidOut, sizeof m_EdidLast);
            // Hot plug is held low while the RAM is rewritten, so the source does not read a
            // half-written image, and its rise at the end makes the source read the EDID anew. Two
            // seconds is far above the 100 ms low pulse that HDMI asks for.
            SetRxHpd(0);
            DelayMs(2000);
            RxRegSet(kRxEdidControl, 0x01, 1);
            InternalEdidSet();
            RxPowerDown();
            RxRegSet(kRxEdidControl, 0x01, 0);
            RxRegSet(0x034, 0x01, 1);
            SetRxHpd(1);
        }
        m_EdidLoaded = 1;
    }
    DbgPrint("CCtrl_IT6663::it6664_Edid_Update()_RET(%d)\r\n", result);
    return result;
}

// Makes up to kEdidAttempts tries for each port named in bits (0x02 for port 1, 0x04 for port 2).
// The return value is bits without the ports that failed. EDIDParseDone carries the same outcome
// per port, and it6664_Edid_Update goes by that.
UCHAR CCtrl_IT6663::it6664_Edid_Parse(UCHAR bits) {
    DbgPrint("CCtrl_IT6663::it6664_Edid_Parse() HPDsts(%02x)\r\n", bits);
    UCHAR result = bits;
    for (ULONG port = 1; port <= 2; ++port) {
        UCHAR bit = (UCHAR)(1u << port);
        if (!(bits & bit))
            continue;
        It6663Port& p = gext_var[port];
        BOOLEAN done = FALSE;
        for (ULONG attempt = 0; attempt < kEdidAttempts && !done; ++attempt) {
            // Cleared for each attempt, so bytes of an earlier try cannot pass the header test,
            // and an extension that was not read is copied to m_EdidSrc as zeros.
            UCHAR blocks[4][kBlock] = {};
            DbgPrint("    **** Tx Port(%d) read EDID ******************************** \r\n", port);
            BOOLEAN read0 = it6664_read_one_block_edid(port, 0, blocks[0]);
            if (!read0)
                DbgPrint("   Tx Port(%d) read EDID is failed\r\n", port);
            DumpBlock(0, blocks[0]);
            BOOLEAN valid = read0 && !memcmp(blocks[0], kHeader, sizeof kHeader);
            if (!valid)
                DbgPrint("   Tx Port(%d) EDID0 Header fail ... \r\n", port);
            // Byte 126 is the number of extension blocks. Counts 0, 1 and 3 have a branch below;
            // any other count leaves handled FALSE and the attempt fails.
            UCHAR count = blocks[0][126];
            const UCHAR* cea = nullptr;
            BOOLEAN handled = count == 0;
            // HDMI support is declared in the CEA extension, so a display with no extension is
            // driven as DVI. A single extension that is not CEA gets the same treatment below.
            if (valid && count == 0)
                p.TXDVIMode = 1;
            if (valid && count == 1) {
                if (it6664_read_one_block_edid(port, 1, blocks[1])) {
                    DumpBlock(1, blocks[1]);
                    if (IsCea(blocks[1]))
                        cea = blocks[1];
                    else
                        p.TXDVIMode = 1;
                    handled = TRUE;
                } else {
                    DbgPrint("    Tx Port(%d) Read EDID block(1) fail ... \r\n", port);
                }
            } else if (valid && count == 3) {
                // With three extensions, block 1 is commonly a block map, so the CEA data is
                // looked for in block 2. All three must read correctly, though blocks 1 and 3 are
                // just dumped.
                BOOLEAN all = TRUE;
                for (ULONG b = 1; b <= 3 && all; ++b) {
                    all = it6664_read_one_block_edid(port, b, blocks[b]);
                    if (all)
                        DumpBlock(b, blocks[b]);
                    else
                        DbgPrint("    Tx Port(%d) Read EDID block(%d) fail ... \r\n", port, b);
                }
                if (all && IsCea(blocks[2])) {
                    cea = blocks[2];
                    handled = TRUE;
                }
            }
            BOOLEAN ok = valid && handled;
            // Port 2's blocks become the template for the image shown to the source: the base
            // block, then the CEA block. A failed attempt clears m_EdidSrcValid, which stops
            // it6664_Edid_Update from building on an old template.
            if (port == 2) {
                if (ok) {
                    memcpy(m_EdidSrc, blocks[0], kBlock);
                    memcpy(m_EdidSrc + kBlock, cea ? cea : blocks[1], kBlock);
                    m_EdidSrcValid = 1;
                } else {
                    m_EdidSrcValid = 0;
                }
            }
            if (read0)
                ParseEdidBlock0(port, blocks[0]);
            if (cea)
                ParseEdidCeaBlock(port, cea);
            if (ok) {
                p.EDIDParseDone = 1;
                m_HPD[port] = 1;
                DbgPrint("    **** gext_var->EDIDParseDone[%d](%d)\r\n", port, p.EDIDParseDone);
                done = TRUE;
            } else {
                // A zero here makes a port whose hot plug is still high look like a new rising
                // edge on the next it6664_EdidMode_Switch, which therefore tries the EDID again.
                m_HPD[port] = 0;
                DbgPrint("    **** Tx Port(%d) Read EDID fail \r\n", port);
                p.EDIDParseDone = 0;
                TxPulse(port, kTxDdcReset, 0x10);
                TxPulse(port, kTxDdcRequest, 0x01);
            }
        }
        if (!done) {
            // After the last failed attempt the port is reported as unplugged even if its line is
            // high. The next it6664_EdidMode_Switch sets the bit again from the chip's status.
            SetPortBit(gext_u8.TXHPDsts, port, FALSE);
            result &= (UCHAR)~bit;
        }
        static const char kStars[] = "    ******************************************************* \r\n";
        DbgPrint(kStars);
        DbgPrint("    P%d TXSupport420 = %02x  \t \r\n", port, p.TXSupport420);
        DbgPrint("    P%d TXSupportOnly420 = %02x   \r\n", port, p.TXSupportOnly420);
        DbgPrint("    P%d TXSupport4K60 = %02x  \t \r\n", port, p.TXSupport4K60);
        DbgPrint("    P%d TXSupport1080p60 = %02x  \r\n", port, p.TXSupport1080p60);
        DbgPrint("    P%d TXSupport4K30 = %02x  \t \r\n", port, p.TXSupport4K30);
        DbgPrint("    P%d m_Port_1080p_Hz = %02x  \t \r\n", port, m_Port_1080p_Hz[port]);
        DbgPrint("    P%d m_Port_1440p_Hz = %02x  \t \r\n", port, m_Port_1440p_Hz[port]);
        DbgPrint("    P%d TXDVIMode = %02x  \t \r\n", port, p.TXDVIMode);
        DbgPrint(kStars);
    }
    return result;
}

// Port 2 is served from the built-in 256-byte image and uses no DDC. Asking it for block 2 or 3
// returns TRUE and leaves the buffer alone, so the caller's zeros stay and fail the CEA test. The
// buffer must hold 128 bytes.
BOOLEAN CCtrl_IT6663::it6664_read_one_block_edid(ULONG port, ULONG block, PUCHAR buffer) {
    DbgPrint("CCtrl_IT6663::it6664_read_one_block_edid() port(%d)\r\n", port);
    BOOLEAN ok = TRUE;
    if (port == 2) {
        if (block < 2) {
            UCHAR image[256];
            It6663BuiltInEdid(image);
            memcpy(buffer, image + kBlock * block, kBlock);
        }
    } else {
        // A block takes 64 two-byte transfers. The first failure ends the loop, with the words
        // read so far left in the buffer.
        for (ULONG offset = 0; offset < kBlock; offset += 2) {
            if (!DdcReadEdidWord(port, block, offset, buffer + offset)) {
                DbgPrint("    [ Tx %d ] ERROR: read edid block(%d) offset(%d) length(%d)\r\n", port, block, offset, 2);
                ok = FALSE;
                break;
            }
        }
    }
    DbgPrint("CCtrl_IT6663::it6664_read_one_block_edid()_RET\r\n");
    return ok;
}

// Hot plug is checked before each word, so pulling the cable ends a block read at the next word
// instead of running into a timeout for each remaining one.
BOOLEAN CCtrl_IT6663::DdcReadEdidWord(ULONG port, ULONG block, ULONG offset, PUCHAR out) {
    if (!(TxRegRead(port, kTxStatus) & 0x01)) {
        DbgPrint("Abort EDID read becasue of detecting unplug !!!\r\n");
        return FALSE;
    }
    TxRegSet(port, kTxDdcRequest, 0x01, 1);
    TxRegSet(port, 0x19, 0x04, 4);
    TxRegSet(port, 0x1D, 0x08, 8);
    TxRegWrite(port, kTxDdcCommand, kDdcClearFifo);
    TxRegWrite(port, kTxDdcAddress, kDdcEdidAddress);
    // DDC addresses EDID in segments of 256 bytes, two blocks each: the low bit of block picks the
    // half and the rest picks the segment. Block 3, offset 10 becomes offset 138 in segment 1.
    TxRegWrite(port, kTxDdcOffset, (UCHAR)((128 * (block & 1) + offset) & 0xFF));
    TxRegWrite(port, kTxDdcCount, 2);
    TxRegWrite(port, kTxDdcCount2, 0);
    TxRegWrite(port, kTxDdcSegment, (UCHAR)(block >> 1));
    // The read command follows the address, offset, count and segment, which must be in place when
    // the transfer starts.
    TxRegWrite(port, kTxDdcCommand, kDdcEdidRead);
    BOOLEAN ok = DdcWait(port);
    if (ok) {
        // Both bytes come from the same FIFO register, in order; two reads match the count of 2
        // set above.
        out[0] = TxRegRead(port, kTxDdcFifo);
        out[1] = TxRegRead(port, kTxDdcFifo);
    } else {
        DbgPrint("ERROR: DDC EDID Read Fail !!!\r\n");
    }
    // The request bit is dropped after success and failure alike, so a failed word does not leave
    // it set.
    TxRegSet(port, kTxDdcRequest, 0x01, 0);
    return ok;
}

// ---- parsers -----------------------------------------------------------------------------------
ULONG CCtrl_IT6663::ParseDtdRate(ULONG port, const UCHAR* d) {
    // Decodes an 18-byte detailed timing. The clock is stored low byte first; sizes keep their low
    // eight bits in one byte and their high four in a nibble shared with the blanking. For 1920
    // active and 280 blanking, d[2] is 0x80, d[3] is 0x18 and d[4] is 0x71.
    ULONG clock = (ULONG)d[1] << 8 | d[0];  // 10 kHz
    ULONG ha = d[2] | (ULONG)(d[4] >> 4) << 8, hb = d[3] | (ULONG)(d[4] & 0x0F) << 8;
    ULONG va = d[5] | (ULONG)(d[7] >> 4) << 8, vb = d[6] | (ULONG)(d[7] & 0x0F) << 8;
    ULONG hfp = d[8] | (ULONG)((d[11] >> 6) & 3) << 8, hpw = d[9] | (ULONG)((d[11] >> 4) & 3) << 8;
    ULONG vfp = (d[10] >> 4) | (ULONG)((d[11] >> 2) & 3) << 4, vpw = (d[10] & 0x0F) | (ULONG)(d[11] & 3) << 4;
    ULONG ht = ha + hb, vt = va + vb;
    // A 1080p timing with clock 14850 and totals of 2200 by 1125 gives 148500000 / 2475000 = 60. A
    // display descriptor has a zero clock and yields rate 0, which sets no bit below; the test
    // guards against zero totals.
    ULONG rate = (ht && vt) ? (ULONG)((ULONGLONG)clock * 10000 / ((ULONGLONG)ht * vt)) : 0;
    DbgPrint(" PxlClock( %d Khz) ( %d x %d ) %d Hz H_TT(%d) BLK(%d) FP(%d) PW(%d) V_TT(%d) BLK(%d) FP(%d) PW(%d)\r\n",
             clock * 10, ha, va, rate, ht, hb, hfp, hpw, vt, vb, vfp, vpw);
    // The division truncates, so 59.94 Hz arrives as 59; each window reaches one below the nominal
    // rate to catch it. The resulting mask is 1 for 60 Hz, 2 for 120, 4 for 144 and 8 for 240.
    ULONG bit = (rate >= 59 && rate <= 61)     ? 1
                : (rate >= 119 && rate <= 121) ? 2
                : (rate >= 143 && rate <= 145) ? 4
                : (rate >= 239 && rate <= 241) ? 8
                                               : 0;
    if (port < kIt6663Ports) {
        if (ha == 1920 && va == 1080)
            m_Port_1080p_Hz[port] |= bit;
        else if (ha == 2560 && va == 1440)
            m_Port_1440p_Hz[port] |= bit;
    }
    return rate;
}

// Compares only the first kTimingCompareBytes of the timing, so differences in later bytes do not
// matter. Returns 0 if nothing matches; if several entries match, the last one wins.
UCHAR CCtrl_IT6663::MatchDtdCode(const UCHAR* dtd) {
    UCHAR code = 0;
    for (const It6663TimingRef& r : kTimingRefs)
        if (!memcmp(dtd, r.Dtd, kTimingCompareBytes))
            code = r.Code;
    return code;
}

// The codes have the same meaning as the VICs in ParseEdidCeaBlock: 16 is 1080p60, 95 is 2160p30,
// 96 and 97 are 2160p50 and 2160p60. In TXSupport4K60, 0x10 means such a mode is listed, while
// 0x01 is set by ParseHfVsdb.
void CCtrl_IT6663::ApplyDtdCode(ULONG port, UCHAR code) {
    It6663Port& p = gext_var[port];
    if (code == 16)
        p.TXSupport1080p60 |= 0x01;
    else if (code == 95)
        p.TXSupport4K30 = 1;
    else if (code == 97 || code == 96)
        p.TXSupport4K60 |= 0x10;
}

void CCtrl_IT6663::ParseEdidBlock0(ULONG port, const UCHAR* block) {
    It6663Port& p = gext_var[port];
    // Bytes 38-53 are eight two-byte standard timings. 0xD1 stands for a width of (209 + 31) * 8 =
    // 1920, and 0xC0 for a 16:9 shape at 60 Hz.
    for (ULONG i = 38; i < 54; i += 2)
        if (block[i] == 0xD1 && block[i + 1] == 0xC0) {
            p.TXSupport1080p60 |= 0x01;
            m_Port_1080p_Hz[port] |= 0x01;
        }
    // The first two descriptor slots, at 54 and 72, are taken as timings.
    for (ULONG at = 54; at <= 72; at += 18) {
        ParseDtdRate(port, block + at);
        ApplyDtdCode(port, MatchDtdCode(block + at));
    }
    // The name is searched byte by byte, not slot by slot. The first bound stops at 110, so the
    // 18-byte copy stays inside the block. The whole descriptor is kept, tag included, because
    // Copy_ProductName checks the tag and copies it as a unit.
    for (ULONG at = 54; at + 18 <= kBlock && at <= 125; ++at)
        if (!memcmp(block + at, kNameTag, sizeof kNameTag)) {
            memcpy(m_PortName[port], block + at, 18);
            break;
        }
}

void CCtrl_IT6663::ParseHdmiVsdb(ULONG port, const UCHAR* b, ULONG length, const UCHAR* vdb, ULONG vdbLength) {
    // b[0] is the tag byte, b[1..length] the payload: OUI, physical address, flags, ...
    It6663Port& p = gext_var[port];
    // These two bits of the flags byte are the 30 and 36 bit deep colour flags. They share
    // TXSupport1080p60 with bit 0x01, which marks the mode itself.
    if (length > 5)
        p.TXSupport1080p60 |= b[6] & 0x30;
    if (length < 8 || !(b[8] & 0x20))
        return;
    // The latency fields are optional and push the rest along, two bytes for each flag. With
    // neither present the 3D flags are at 9 and the lengths at 10; with both they are at 13 and
    // 14.
    ULONG at = 9;
    if (b[8] & 0x80)
        at += 2;
    if (b[8] & 0x40)
        at += 2;
    ULONG flags3d = at, lengths = at + 1;
    if (lengths > length)
        return;
    // The top three bits count the HDMI VICs. Those codes name 4K modes of up to 30 Hz, so any
    // entry is enough for TXSupport4K30.
    ULONG vicCount = b[lengths] >> 5;
    if (vicCount)
        p.TXSupport4K30 = 1;
    // With a 3D mask (3D_Multi_present 2), each set bit names a VIC by its place in the video
    // data block.
    ULONG mask = lengths + 1 + vicCount + 2;
    // The mask lies behind the HDMI VICs and the two bytes of 3D structures: with lengths at 10
    // and one VIC it is at 10 + 1 + 1 + 2 = 14, so length must be at least 15. Bit 0 of the second
    // byte stands for the first VIC. The result is only logged.
    if ((b[flags3d] & 0x80) && ((b[flags3d] >> 5) & 3) == 2 && mask + 1 <= length) {
        ULONG bits = (ULONG)b[mask] << 8 | b[mask + 1];
        for (ULONG i = 0; i < 16 && i < vdbLength; ++i)
            if (bits & (1u << i))
                DbgPrint("3D SUPPORT VIC is %2x \r\n", VicOf(vdb[i]));
    }
}

// The presence of this block sets bit 0x01 of TXSupport4K60, which ParseEdidCeaBlock tests after
// its walk to decide whether TXSupport420 stands. The three bits of b[7] are the 4:2:0 deep colour
// depths.
void CCtrl_IT6663::ParseHfVsdb(ULONG port, const UCHAR* b, ULONG length) {
    It6663Port& p = gext_var[port];
    p.TXSupport4K60 |= 0x01;
    if (length >= 7)
        p.DeepColor420 = b[7] & 0x07;
}

void CCtrl_IT6663::ParseEdidCeaBlock(ULONG port, const UCHAR* block) {
    It6663Port& p = gext_var[port];
    // Byte 2 is where the detailed timings start and so where the data blocks end. An offset past
    // the block is taken as 0, which leaves neither data blocks nor timings to read.
    ULONG offset = block[2];
    if (offset > kLastDataByte + 1) {
        DbgPrint("CCtrl_IT6663::ParseEdidCeaBlock() timing offset %d past the block (4-127)\r\n", offset);
        offset = 0;
    }
    ULONG dataEnd = offset >= 4 ? offset : 4;
    const UCHAR* vdb = nullptr;
    ULONG vdbLength = 0;
    // Run twice over the same blocks. The first pass finds the video data block, because the 3D
    // mask and the 4:2:0 map refer to VICs by their place in it and may come before it. The second
    // pass sets the flags.
    auto walk = [&](BOOLEAN locate) {
        // A byte of 0x1F or less has tag 0, as zero padding does, and ends the walk. A data block
        // that would cross dataEnd also ends it; the blocks before it still count.
        for (ULONG at = 4; at < dataEnd && block[at] > 0x1F;) {
            ULONG tag = block[at] >> 5, length = block[at] & 0x1F;
            if (at + 1 + length > dataEnd) {
                if (!locate)
                    DbgPrint("CCtrl_IT6663::ParseEdidCeaBlock() data block at %d of length %d passes %d\r\n", at,
                             length, dataEnd);
                return;
            }
            const UCHAR* b = block + at;
            if (locate) {
                // Places are counted in the first video data block alone, whereas the second pass
                // collects modes from every one it reaches.
                if (tag == 2 && !vdb)
                    vdb = b + 1, vdbLength = length;
            } else if (tag == 2) {
                for (ULONG i = 1; i <= length; ++i) {
                    // VICs above 64 count too: the 4K codes 93-97 are among them.
                    UCHAR vic = VicOf(b[i]);
                    if (vic == 16) {
                        p.TXSupport1080p60 |= 0x01;
                        m_Port_1080p_Hz[port] |= 0x01;
                    }
                    // VICs 63 and 78 are both 1080p at 120 Hz, in two picture shapes; hence the
                    // 120 Hz bit of the mask.
                    if (vic == 63 || vic == 78)
                        m_Port_1080p_Hz[port] |= 0x02;
                    if (vic == 94 || vic == 95)
                        p.TXSupport4K30 = 1;
                    if (vic == 96 || vic == 97)
                        p.TXSupport4K60 |= 0x10;
                }
            } else if (tag == 3 && length >= 3) {
                // The vendor identifier is stored low byte first: 03 0C 00 is HDMI's 00-0C-03, and
                // D8 5D C4 is the HDMI Forum's C4-5D-D8.
                if (b[1] == 0x03 && b[2] == 0x0C && b[3] == 0x00)
                    ParseHdmiVsdb(port, b, length, vdb, vdbLength);
                else if (b[1] == 0xD8 && b[2] == 0x5D && b[3] == 0xC4)
                    ParseHfVsdb(port, b, length);
            } else if (tag == 7 && length >= 1) {
                if (b[1] == 14) {
                    // Extended tag 14 lists modes the display takes in 4:2:0 alone. Bit 0x01
                    // stands for 3840 wide and 0x10 for 4096 wide at 50 or 60 Hz; TXSupport420
                    // uses the same two bits.
                    for (ULONG i = 2; i <= length; ++i) {
                        UCHAR vic = VicOf(b[i]);
                        if (vic == 96 || vic == 97)
                            p.TXSupportOnly420 |= 0x01;
                        if (vic == 101 || vic == 102)
                            p.TXSupportOnly420 |= 0x10;
                    }
                } else if (b[1] == 15) {
                    // Extended tag 15 is a bitmap over the video data block for modes that can
                    // also be sent in 4:2:0. Bit 2 of b[3] gives place 8 * 1 + 2 = 10, the
                    // eleventh VIC. Places beyond the list are skipped.
                    for (ULONG i = 2; i <= length; ++i)
                        for (ULONG k = 0; k < 8; ++k) {
                            ULONG place = 8 * (i - 2) + k;
                            if (!(b[i] & (1u << k)) || !vdb || place >= vdbLength)
                                continue;
                            UCHAR vic = VicOf(vdb[place]);
                            if (vic == 96 || vic == 97)
                                p.TXSupport420 |= 0x01;
                            if (vic == 101 || vic == 102)
                                p.TXSupport420 |= 0x10;
                        }
                }
            }
            at += 1 + length;
        }
    };
    walk(TRUE);
    walk(FALSE);
    // Must follow the second walk, since the HDMI Forum block may come after the map. Without that
    // block, modes marked as also possible in 4:2:0 are counted as 4:2:0 only.
    if (p.TXSupport420 && !(p.TXSupport4K60 & 0x01)) {
        p.TXSupport420 = 0;
        p.TXSupportOnly420 = 1;
    }
    if (offset < 4)
        return;
    // The bound of 127 keeps a timing from taking in the checksum byte.
    for (ULONG at = offset; at + 18 <= kLastDataByte + 1; at += 18) {
        ParseDtdRate(port, block + at);
        ApplyDtdCode(port, MatchDtdCode(block + at));
    }
}

// ---- adapting the built-in image to the display ------------------------------------------------
void CCtrl_IT6663::Copy_ProductName() {
    DbgPrint("Copy_ProductName()\r\n");
    UCHAR* found = nullptr;
    // The four descriptor slots of the base block start at 54, 72, 90 and 108. An image without a
    // name slot is left unchanged.
    for (ULONG at = 54; at < 126 && !found; at += 18)
        if (!memcmp(m_EdidOut + at, kNameTag, sizeof kNameTag))
            found = m_EdidOut + at;
    if (!found)
        return;
    DbgPrint(" Found Name Descriptor\r\n");
    DbgPrint(" Src Name[");
    for (ULONG i = 0; i < 16; ++i)
        DbgPrint(" %02x", (UCHAR)m_PortName[1][i]);
    DbgPrint(" ]\r\n");
    // Holds only if ParseEdidBlock0 saved a name for port 1; otherwise the built-in name stays.
    if (!memcmp(m_PortName[1], kNameTag, sizeof kNameTag))
        memcpy(found, m_PortName[1], 18);
    // An EDID block must sum to zero modulo 256, so each edit of m_EdidOut ends by recomputing the
    // checksum of the block it touched.
    m_EdidOut[127] = EdidBlockChecksum(m_EdidOut);
}

// Removes the first data block with this extended tag from the CEA extension. If there is none, or
// a data block runs past the timing offset, nothing is changed.
void CCtrl_IT6663::Cut_ExtTag(UCHAR extTag) {
    DbgPrint("Cut_ExtTag() ExtTag(%d)\r\n", extTag);
    UCHAR* b = m_EdidOut + kBlock;
    ULONG offset = b[2] <= kBlock ? b[2] : 0;
    for (ULONG at = 4; at < offset && b[at] > 0x1F;) {
        ULONG length = 1 + (b[at] & 0x1F);
        if (at + length > offset)
            return;
        if ((b[at] >> 5) == 7 && length > 1 && b[at + 1] == extTag) {
            // The timings behind the data blocks move down too, which is why b[2] shrinks by the
            // same amount. A four-byte block at 20 moves bytes 24-126 to 20-122, zeroes 123-126
            // and lowers the offset by 4.
            memmove(b + at, b + at + length, kLastDataByte + 1 - (at + length));
            memset(b + kLastDataByte + 1 - length, 0, length);
            b[2] = (UCHAR)(offset - length);
            b[127] = EdidBlockChecksum(b);
            return;
        }
        at += length;
    }
}

void CCtrl_IT6663::Cut_VideoBlock(UCHAR vic) {
    DbgPrint("Cut_VideoBlock() Vic(%d)\r\n", vic);
    UCHAR* b = m_EdidOut + kBlock;
    ULONG offset = b[2] <= kBlock ? b[2] : 0;
    for (ULONG at = 4; at < offset && b[at] > 0x1F;) {
        ULONG length = b[at] & 0x1F;
        if (at + 1 + length > offset)
            return;
        if ((b[at] >> 5) == 2) {
            for (ULONG i = at + 1; i <= at + length; ++i)
                if (b[i] == vic) {
                    // The payload length is in the low five bits and is at least 1 here, so
                    // subtracting 1 cannot reach the tag: 0x4A becomes 0x49. The bytes behind the
                    // VIC, timings included, then close up by one, and b[2] follows.
                    b[at] = (UCHAR)(b[at] - 1);
                    memmove(b + i, b + i + 1, kLastDataByte - i);
                    b[kLastDataByte] = 0;
                    b[2] = (UCHAR)(offset - 1);
                    b[127] = EdidBlockChecksum(b);
                    return;
                }
            // The search ends with the first video data block, whether or not it held the VIC.
            return;
        }
        at += 1 + length;
    }
}

void CCtrl_IT6663::Cut_Descriptor(ULONG n) {
    DbgPrint("Cut_Descriptor()\r\n");
    DbgPrint(" DescNum(%d)\r\n", n);
    if (n > 3)
        return;
    UCHAR* d = m_EdidOut + 54;
    // Slots are moved up in ascending order, so each is copied before it is overwritten. For n = 3
    // there is nothing to move and the last slot is just blanked.
    for (ULONG slot = n; slot < 3; ++slot)
        memcpy(d + 18 * slot, d + 18 * (slot + 1), 18);
    memset(d + 18 * 3, 0, 18);
    // Tag 0x10 marks a dummy descriptor, the standard filler for an unused slot.
    d[18 * 3 + 3] = 0x10;
    m_EdidOut[127] = EdidBlockChecksum(m_EdidOut);
}

// Loads m_EdidOut into the receiver. The RAM takes 127 bytes of each block and the two checksums
// go to registers of their own, so bytes 127 and 255 must already be correct when this is called.
void CCtrl_IT6663::InternalEdidSet() {
    DbgPrint("CCtrl_IT6663::InternalEdidSet()\r\n");
    RxRegWrite(kRxEdidC6, 0);
    RxRegWrite(kRxEdidC7, 0);
    RxRegWrite(kRxEdidC8, 0xFF);
    // The RAM is written through an I2C address of its own, which is set here, with the low bit
    // on, before the first ChipI2cWrite.
    RxRegWrite(kRxEdidRamAddress, kIt6663EdidRam | 1);
    for (ULONG i = 0; i < 127; ++i)
        ChipI2cWrite(kIt6663EdidRam, (UCHAR)i, 1, m_EdidOut + i);
    RxRegWrite(kRxEdidChecksum0, m_EdidOut[127]);
    for (ULONG i = 0; i < 127; ++i)
        ChipI2cWrite(kIt6663EdidRam, (UCHAR)(128 + i), 1, m_EdidOut + 128 + i);
    RxRegWrite(kRxEdidChecksum1, m_EdidOut[255]);
}
