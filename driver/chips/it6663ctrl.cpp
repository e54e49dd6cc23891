#include "it6663ctrl.h"

CCtrl_IT6663::CCtrl_IT6663(CHdmiSplt_IT6663* chip, CI2cChannel* channel) : m_pChip(chip), m_pChannel(channel) {}

// ---- transport ---------------------------------------------------------------------------------
BOOLEAN CCtrl_IT6663::ChipI2cWrite(UCHAR device, UCHAR reg, ULONG count, const UCHAR* data) {
    // The outcome of each transfer goes to the bridge's result table; only the presence check reads it.
    for (ULONG done = 0; done < count;) {
        ULONG piece = count - done < kMaxPiece ? count - done : kMaxPiece;
        UCHAR bytes[1 + kMaxPiece];
        bytes[0] = (UCHAR)(reg + done);
        memcpy(bytes + 1, data + done, piece);
        if (m_pChannel)
            m_pChannel->Write((UCHAR)(device + m_AddrOffset), piece + 1, bytes, kIt6663Route);
        done += piece;
    }
    return TRUE;
}

BOOLEAN CCtrl_IT6663::ChipI2cRead(UCHAR device, UCHAR reg, ULONG count, PUCHAR out) {
    if (count > kMaxRead)
        count = kMaxRead;
    if (m_pChannel)
        m_pChannel->WriteRead((UCHAR)(device + m_AddrOffset), 1, &reg, count, out, kIt6663Route);
    return TRUE;
}

UCHAR CCtrl_IT6663::Read8(UCHAR device, UCHAR reg) {
    UCHAR v = 0;  // a device that does not answer reads as zero
    ChipI2cRead(device, reg, 1, &v);
    return v;
}

void CCtrl_IT6663::Write8(UCHAR device, UCHAR reg, UCHAR value) { ChipI2cWrite(device, reg, 1, &value); }

void CCtrl_IT6663::Modify(UCHAR device, UCHAR reg, UCHAR mask, UCHAR value) {
    if (!mask)
        return;
    UCHAR old = Read8(device, reg);
    Write8(device, reg, (UCHAR)((old & ~mask) | (value & mask)));
}

void CCtrl_IT6663::SelectBank(UCHAR device, PUCHAR cache, ULONG reg) {
    UCHAR bank = (UCHAR)(reg >> 8);
    if (*cache == bank)
        return;
    *cache = bank;
    Write8(device, 0x0F, bank);
}

// ---- SP, RX, TX and AUX registers --------------------------------------------------------------
UCHAR CCtrl_IT6663::SpRegRead(ULONG reg) {
    SelectBank(kIt6663Sp, &m_SpBank, reg);
    return Read8(kIt6663Sp, (UCHAR)reg);
}
void CCtrl_IT6663::SpRegWrite(ULONG reg, UCHAR value) {
    SelectBank(kIt6663Sp, &m_SpBank, reg);
    Write8(kIt6663Sp, (UCHAR)reg, value);
}
void CCtrl_IT6663::SpRegSet(ULONG reg, UCHAR mask, UCHAR value) {
    if (!mask)
        return;
    SelectBank(kIt6663Sp, &m_SpBank, reg);
    Modify(kIt6663Sp, (UCHAR)reg, mask, value);
}
void CCtrl_IT6663::SpRegReadBurst(ULONG reg, ULONG count, PUCHAR out) {
    SelectBank(kIt6663Sp, &m_SpBank, reg);
    ChipI2cRead(kIt6663Sp, (UCHAR)reg, count, out);
}
void CCtrl_IT6663::SpRegWriteBurst(ULONG reg, ULONG count, const UCHAR* data) {
    SelectBank(kIt6663Sp, &m_SpBank, reg);
    ChipI2cWrite(kIt6663Sp, (UCHAR)reg, count, data);
}
UCHAR CCtrl_IT6663::RxRegRead(ULONG reg) {
    SelectBank(kIt6663Rx, &m_RxBank, reg);
    return Read8(kIt6663Rx, (UCHAR)reg);
}
void CCtrl_IT6663::RxRegWrite(ULONG reg, UCHAR value) {
    SelectBank(kIt6663Rx, &m_RxBank, reg);
    Write8(kIt6663Rx, (UCHAR)reg, value);
}
void CCtrl_IT6663::RxRegSet(ULONG reg, UCHAR mask, UCHAR value) {
    if (!mask)
        return;
    SelectBank(kIt6663Rx, &m_RxBank, reg);
    Modify(kIt6663Rx, (UCHAR)reg, mask, value);
}
void CCtrl_IT6663::RxRegReadWord(ULONG reg, PUCHAR out) {
    SelectBank(kIt6663Rx, &m_RxBank, reg);
    ChipI2cRead(kIt6663Rx, (UCHAR)reg, 2, out);
}
UCHAR CCtrl_IT6663::TxRegRead(ULONG port, UCHAR reg) { return Read8((UCHAR)(kIt6663Tx0 + m_TxStride * port), reg); }
void CCtrl_IT6663::TxRegWrite(ULONG port, UCHAR reg, UCHAR value) {
    Write8((UCHAR)(kIt6663Tx0 + m_TxStride * port), reg, value);
}
void CCtrl_IT6663::TxRegSet(ULONG port, UCHAR reg, UCHAR mask, UCHAR value) {
    Modify((UCHAR)(kIt6663Tx0 + m_TxStride * port), reg, mask, value);
}
void CCtrl_IT6663::DevRegSet(UCHAR device, ULONG reg, UCHAR mask, UCHAR value) {
    Modify(device, (UCHAR)reg, mask, value);
}

void CCtrl_IT6663::SpSteps(const It6663RegStep* steps, ULONG count) {
    for (ULONG i = 0; i < count; ++i) {
        if (steps[i].kind == It6663RegStep::Write)
            SpRegWrite(steps[i].reg, steps[i].value);
        else
            SpRegSet(steps[i].reg, steps[i].mask, steps[i].value);
    }
}
void CCtrl_IT6663::RxSteps(const It6663RegStep* steps, ULONG count) {
    for (ULONG i = 0; i < count; ++i) {
        if (steps[i].kind == It6663RegStep::Write)
            RxRegWrite(steps[i].reg, steps[i].value);
        else
            RxRegSet(steps[i].reg, steps[i].mask, steps[i].value);
    }
}
void CCtrl_IT6663::TxSteps(ULONG port, const It6663RegStep* steps, ULONG count) {
    for (ULONG i = 0; i < count; ++i) {
        if (steps[i].kind == It6663RegStep::Write)
            TxRegWrite(port, (UCHAR)steps[i].reg, steps[i].value);
        else
            TxRegSet(port, (UCHAR)steps[i].reg, steps[i].mask, steps[i].value);
    }
}
void CCtrl_IT6663::SpPulse(ULONG reg, UCHAR bit) {
    SpRegSet(reg, bit, bit);
    SpRegSet(reg, bit, 0);
}
void CCtrl_IT6663::RxPulse(ULONG reg, UCHAR bit, ULONG holdMs) {
    RxRegSet(reg, bit, bit);
    if (holdMs)
        DelayMs(holdMs);
    RxRegSet(reg, bit, 0);
}
void CCtrl_IT6663::TxPulse(ULONG port, UCHAR reg, UCHAR bit, ULONG holdMs) {
    TxRegSet(port, reg, bit, bit);
    if (holdMs)
        DelayMs(holdMs);
    TxRegSet(port, reg, bit, 0);
}
UCHAR CCtrl_IT6663::AuxRegRead(UCHAR reg) { return Read8(kIt6663Aux, reg); }
void CCtrl_IT6663::AuxRegWrite(UCHAR reg, UCHAR value) { Write8(kIt6663Aux, reg, value); }
void CCtrl_IT6663::RxHpdControlDirect(UCHAR ab, UCHAR ac) {
    Write8(kIt6663Rx, 0x0F, 3);
    Write8(kIt6663Rx, kRxHpdControl & 0xFF, ab);
    Write8(kIt6663Rx, kRxHpdControl2 & 0xFF, ac);
    Write8(kIt6663Rx, 0x0F, 0);
    m_RxBank = 0;
}

// ---- initialisation ----------------------------------------------------------------------------
void CCtrl_IT6663::CtrlInit() {
    static_cast<It6663State&>(*this) = It6663State();
    it6664_Edid_DataInit(1);
    it6664_Edid_DataInit(2);
    Splitter_ID();
}

void CCtrl_IT6663::Splitter_ID() {
    static const char kRule[] = "    ###############################################\r\n";
    DbgPrint("CCtrl_IT6663::Splitter_ID()\r\n");
    Write8(kIt6663Sp, 0x0F, 0);
    m_SpBank = 0;
    UCHAR ven[2], dev[2];
    for (int pass = 0; pass < 2; ++pass) {
        ven[0] = SpRegRead(0x00);
        ven[1] = SpRegRead(0x01);
        dev[0] = SpRegRead(0x02);
        dev[1] = SpRegRead(0x03);
    }
    UCHAR rev = SpRegRead(0x03);
    DbgPrint(kRule);
    DbgPrint("    #             HDMI2SP Initialization \t\t #\r\n");
    DbgPrint(kRule);
    if (rev != 0xA0) {
        DbgPrint("Current DevID=%02X%02X \r\n", dev[1], dev[0]);
        DbgPrint("Current VenID=%02X%02X \r\n", ven[1], ven[0]);
    }
    if (SpRegRead(0x15) & 0x01)
        DbgPrint("RevID is A1 \r\n");
}
