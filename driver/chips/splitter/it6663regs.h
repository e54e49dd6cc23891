#pragma once
// Register map of the IT6663 splitter. SP and RX registers above 0xFF carry their bank in the
// high byte (RX 0x3E5: bank 3, register 0xE5); TX registers are those of one port's device; AUX
// has no banks.

// ---- SP device (0x58) --------------------------------------------------------------------------
enum : unsigned {
    kSpVendorId = 0x000,      // 0x00-0x01, low byte first
    kSpDeviceId = 0x002,      // 0x02-0x03
    kSpSysIntStatus = 0x005,  // summary: bit 1 TX1, bit 2 TX2, bit 4 RX, bits 5-6 SP
    kSpIntStatus6 = 0x006,
    kSpIntStatus7 = 0x007,   // FIFO errors in bits 0-3, timer 1 in bit 5
    kSpTxPowerGate = 0x008,  // bit n: TX port n on
    kSpChipReset = 0x00A,    // bit 0 chip, bit 2 receiver
    kSpPathReset = 0x00B,
    kSpResetPulse = 0x00C,  // bit 2 RX, bit 3 video, bits 4-7 TX ports
    kSpTxSource = 0x00D,    // bits 2n+1:2n, the port's source
    kSpBankSelect = 0x00F,
    kSpClockControl = 0x010,
    kSpRclkCount = 0x011,  // bit 7 counts; 0x12-0x14 the count
    kSpRclkCountLow = 0x012,
    kSpRevision = 0x015,
    kSpTimer1Control = 0x019,
    kSpTimer1Enable = 0x01A,  // bit 1
    kSpTimer1Count = 0x01D,
    kSpRclkMhz = 0x01E,
    kSpRclkFraction = 0x01F,
    kSpDownScale = 0x021,  // 0x21-0x41, the down-scaler's target timing
    kSpDownScaleOn = 0x031,
    kSpDownScaleVFront = 0x03A,
    kSpVideoReset = 0x04E,
    kSpSipAddressHigh = 0x050,
    kSpSipAddressLow = 0x051,
    kSpSipRead = 0x054,
    kSpSipEnable = 0x057,
    kSpSipControl = 0x058,
    kSpSipMode = 0x05F,
    kSpSipWordLow = 0x061,
    kSpSipWordHigh = 0x062,
    kSpDepthConvert = 0x067,
    kSpCscOffsets = 0x070,  // 0x70-0x72
    kSpCscMatrix = 0x073,   // 0x73-0x84
    kSpCscMode = 0x06B,
    kSpCscFlags = 0x06C,
    kSpEccClear = 0x111,
    kSpIntStatus121 = 0x121,  // 0x121-0x123
    kSpUnlock = 0x0FF,
};

// ---- RX device (0x70) --------------------------------------------------------------------------
enum : unsigned {
    kRxIntStatus05 = 0x005,  // 0x05-0x09 latched, write 1 to clear
    kRxIntStatus06 = 0x006,
    kRxIntStatus07 = 0x007,
    kRxIntStatus08 = 0x008,
    kRxIntStatus10 = 0x010,
    kRxIntStatus11 = 0x011,
    kRxIntStatus12 = 0x012,
    kRxStatus13 = 0x013,  // bit 0 5 V, 1 HDMI, 3 clock valid, 4 clock stable, 6 MHL, 7 symbol lock
    kRxStatus14 = 0x014,  // bit 0 ..., 3-5 channel locks, 6 clock ratio 1:40, 7 scrambled
    kRxStatus15 = 0x015,
    kRxStatus19 = 0x019,  // bit 7 SCDT
    kRxVidParaChange = 0x01A,
    kRxVidParaChangeHigh = 0x01B,
    kRxReset22 = 0x022,
    kRxReset23 = 0x023,
    kRxReset24 = 0x024,
    kRxHpdTerm = 0x026,
    kRxEqCode = 0x027,          // 0x27-0x29 bank 0
    kRxEdidRamAddress = 0x04B,  // 0xD9 enables the EDID RAM at 0xD8
    kRxInputDepth = 0x098,      // bits 7-4 depth code, bit 1 interlaced
    kRxClockCount = 0x099,      // 0x99-0x9A
    kRxHTotal = 0x09B,
    kRxHActive = 0x09D,
    kRxHSync = 0x09F,
    kRxHFront = 0x0A0,
    kRxVTotal = 0x0A2,
    kRxVActive = 0x0A4,
    kRxVSync = 0x0A6,
    kRxVFront = 0x0A7,
    kRxPolarity = 0x0AA,
    kRxErr0 = 0x0B9,
    kRxErr1 = 0x0BE,
    kRxErr2 = 0x0BF,
    kRxEdidControl = 0x0C5,  // bit 0 EDID RAM written by the host
    kRxEdidC6 = 0x0C6,
    kRxEdidC7 = 0x0C7,
    kRxEdidC8 = 0x0C8,
    kRxEdidChecksum0 = 0x0C9,
    kRxEdidChecksum1 = 0x0CA,
    kRxAviColor = 0x215,        // bits 6-5 colour mode
    kRxAviColorimetry = 0x216,  // bits 7-6
    kRxAviExtended = 0x217,     // bits 6-4 extended colorimetry, 3-2 range
    kRxAviVic = 0x218,
    kRxPacketId = 0x228,  // 0x228-0x22A
    kRxPacket3d = 0x22C,
    kRxEqControl20 = 0x320,
    kRxEqControl21 = 0x321,
    kRxEqControl22 = 0x322,
    kRxEqCode3 = 0x327,   // 0x327-0x329
    kRxEqAdjust = 0x34A,  // 0x34B-0x353 the nine values
    kRxEqAdjust0 = 0x34B,
    kRxEqRs = 0x3D5,  // 0x3D5-0x3D7
    kRxEq14Good = 0x3D0,
    kRxHpdControl = 0x3AB,
    kRxHpdControl2 = 0x3AC,
    kRxErrorSelect = 0x3E9,
    kRxErrorCount = 0x3EA,  // 0x3EA-0x3EB
    kRxHpdDrive = 0x3E5,
};

// ---- TX device n (0x68 + 2n) -------------------------------------------------------------------
enum : UCHAR {
    kTxReset01 = 0x01,
    kTxStatus = 0x03,  // bit 0 hot plug, 1 RxSense, 2 video stable, 3 clock stable, 7 video ready
    kTxPclkCountLow = 0x06,
    kTxPclkCount = 0x07,
    kTxIntStatus10 = 0x10,  // 0x10-0x14 latched
    kTxIntStatus11 = 0x11,
    kTxIntStatus12 = 0x12,
    kTxIntMask18 = 0x18,
    kTxDdcRequest = 0x28,  // bit 0
    kTxDdcAddress = 0x29,
    kTxDdcOffset = 0x2A,
    kTxDdcCount = 0x2B,
    kTxDdcCount2 = 0x2C,
    kTxDdcSegment = 0x2D,
    kTxDdcCommand = 0x2E,
    kTxDdcStatus = 0x2F,  // bit 7 done; 3 arbitration lost, 4 wait bus, 5 no acknowledge
    kTxDdcFifo = 0x30,
    kTxDdcReset = 0x35,  // bit 4
    kTxScdcFlags = 0x3E,
    kTxDrive84 = 0x84,
    kTxDrive87 = 0x87,
    kTxOutput88 = 0x88,  // bits 1-0: 3 off
    kTxDrive89 = 0x89,
    kTxDrive8A = 0x8A,
    kTxDrive8B = 0x8B,
    kTxColorPath = 0xAD,
    kTxColorMode = 0xAE,
    kTxDepthConvert = 0xAF,
    kTxDownScaleVic = 0xB0,
    kTxHdmiMode = 0xC0,  // bit 0 HDMI, bits 1, 2, 6 scrambling and clock ratio
    kTxDepth = 0xC1,     // bits 5-4 depth
};

// DDC master commands (TXn 0x2E).
enum : UCHAR {
    kDdcRead = 0x00,
    kDdcWrite = 0x01,
    kDdcEdidRead = 0x03,
    kDdcClearFifo = 0x09,
    kDdcBusHangRecover = 0x0A,
    kDdcAbort = 0x0F,
};
constexpr UCHAR kDdcEdidAddress = 0xA0;
constexpr UCHAR kDdcScdcAddress = 0xA8;

// ---- AUX device (0x96) -------------------------------------------------------------------------
enum : UCHAR {
    kAuxRclk = 0x11,           // 0x11-0x13
    kAuxTxReadAddress = 0x2C,  // 0x2C-0x2F
};
