#pragma once
// The IT6663 HDMI 2.0 splitter's register-level controller: its state, shared by everything that
// runs the chip, and the access routines every register access goes through. The chip answers on
// the card's second I2C channel as several devices; SP and RX registers above 0xFF carry their
// bank in the high byte (RX 0x3E5 is bank 3, register 0xE5).
#include "commandbus.h"
#include "splitter/it6663regs.h"

class CHdmiSplt_IT6663;

enum : UCHAR {
    kIt6663Sp = 0x58,
    kIt6663Rx = 0x70,
    kIt6663Tx0 = 0x68,  // TX device n at 0x68 + 2n
    kIt6663Aux = 0x96,
    kIt6663EdidRam = 0xD8,
};
constexpr UCHAR kIt6663Route = 5;  // the route the bridge records splitter transfers under

// Input states (m_RxState).
enum : UCHAR { kRxNo5V = 1, kRx5V = 2, kRxClock = 3, kRxStable = 4 };
// Colour modes (InColorMode, m_TxOutColor).
enum : UCHAR { kColorRgb444 = 0, kColorYuv422 = 1, kColorYuv444 = 2, kColorYuv420 = 3 };
// Output sources (TxSrcSel).
enum : UCHAR { kTxSrcDirect = 0, kTxSrcCsc = 1, kTxSrcChroma = 2, kTxSrcDownScale = 3 };
// TX video states.
enum : UCHAR { kTxVideoIdle = 0, kTxVideoStable = 1, kTxVideoStableOff = 2, kTxVideoReset = 3, kTxVideoOk = 4 };

constexpr ULONG kIt6663Ports = 4;
constexpr ULONG kPlugTimers = 16;

struct It6663InputTiming {
    ULONG HActive, VActive, HTotal, VTotal;
    ULONG HFrontPorch, VFrontPorch, HSyncWidth, VSyncWidth, HBackPorch, VBackPorch;
    ULONG Interlaced, HPolarity, VPolarity;
    ULONG TmdsClockKhz, FrameRate, FrameRateX100;
};

// gext_u8: the controller's byte flags.
struct It6663Bytes {
    UCHAR GCP_CD;  // input colour depth code: 0 8, 1 10, 2 12 bits
    UCHAR InColorMode;
    // Colour conversion as the input's AVI InfoFrame asks: conversion mode A, chroma output mode,
    // CSC output mode and range.
    UCHAR CscModeA, ChromaMode, CscMode, CscRange;
    UCHAR BusMode;  // 2 MHL, 0 HDMI
    UCHAR VideoStable, SCDT;
    UCHAR EccErrors;
    UCHAR EqState;
    UCHAR Eq14Done, Auto20done, Eq14Busy, Eq20Busy;
    UCHAR Rx_4K30;
    UCHAR TimerIntFlag;
    // Per-port bit sets (bit n: port n).
    UCHAR TXHPDsts, TxSrcSet, TxOutEnabled, TxDriveSetUp, TxHdmi20, TxScdcSetUp;
};

// gext_var: one output port.
struct It6663Port {
    UCHAR TxSrcSel;
    UCHAR TXSupport420, TXSupportOnly420, TXSupport4K60, TXSupport1080p60, TXSupport4K30;
    UCHAR DeepColor420;
    UCHAR EDIDParseDone;
    UCHAR TXDVIMode;
    UCHAR TxVideoState;
};

struct It6663Clocks {
    ULONG RCLK;  // kHz
    ULONG VCLK[kIt6663Ports];
};

struct It6663PlugTimer {
    ULONG Active, Id, StartMs, IntervalMs;
};
constexpr ULONG kUnplugHoldOffId = 8810;
constexpr ULONG kUnplugHoldOffMs = 4000;

// The receiver equaliser's memory.
struct It6663Eq {
    UCHAR Attempts;   // of the 1.4 procedure
    UCHAR Countdown;  // of the monitor state
    UCHAR Rs[3];
    UCHAR Eq14Val[3], Eq20Val[3];
    UCHAR Eq20Saved[9];
    UCHAR Eq20Skew;
    USHORT TimeOut[3];
    UCHAR BitErr[3];
    UCHAR Step[3];
};

// What LinkCheck keeps between polls.
struct It6663Link {
    ULONG Polls;  // 0..257
    UCHAR Last1A;
    UCHAR Watch;
};

// Equaliser states.
enum : UCHAR {
    STAT_EQ_WaitInt = 0,
    STAT_EQ_rst = 1,
    STAT_EQ_Start = 2,
    STAT_EQ_WaitSarEQDone = 3,
    STAT_EQ_CheckBiterr = 4,
    STAT_EQ_Monitor = 5,
};
// Timer 1 purposes (TimerIntFlag).
enum : UCHAR { kTimerNone = 0, kTimerClockCheck = 3, kTimerUnplugged = 5 };

// Everything the controller knows of the chip; the initialisation starts it afresh.
struct It6663State {
    // Register access.
    UCHAR m_SpBank = 0xFF, m_RxBank = 0xFF;
    UCHAR m_TxStride = 2;
    UCHAR m_AddrOffset = 0;

    // Input.
    UCHAR m_RxState = kRxNo5V;
    It6663InputTiming m_In = {};
    It6663Bytes gext_u8 = {};
    It6663Port gext_var[kIt6663Ports] = {};
    It6663Clocks gext_long = {};
    ULONG m_TmdsClockKhz = 0;  // as the input monitor measured it

    // Outputs.
    UCHAR m_TxOutColor[kIt6663Ports] = {};
    UCHAR m_TxOutDepth[kIt6663Ports] = {};

    // Hot-plug.
    UCHAR m_HpdStatus = 0, m_HpdPending = 0;
    UCHAR m_HPD[kIt6663Ports] = {};
    It6663PlugTimer m_PlugTimers[kPlugTimers] = {};

    // EDID.
    UCHAR m_EdidOut[256] = {}, m_EdidLast[256] = {}, m_EdidSrc[256] = {};
    UCHAR m_EdidSrcValid = 0, m_EdidLoaded = 0;
    ULONG m_Sp1080p = 0, m_Sp1440p = 0;
    ULONG m_Port_1080p_Hz[kIt6663Ports] = {}, m_Port_1440p_Hz[kIt6663Ports] = {};
    char m_PortName[kIt6663Ports][18] = {};

    // Status text.
    ULONG m_StatusRate = 0;  // frame rate x 100; 0: none given

    // Kept per controller, so two cards do not share them.
    It6663Eq m_Eq = {};
    It6663Link m_Link = {};
};

// One step of a fixed register sequence: a direct write, or a read-modify-write under a mask.
struct It6663RegStep {
    enum Kind : UCHAR { Write, Set } kind;
    USHORT reg;
    UCHAR mask, value;
};

class CCtrl_IT6663 : public CPoolObject, public It6663State {
public:
    static constexpr ULONG kMaxPiece = 15;  // data bytes per write transfer
    static constexpr ULONG kMaxRead = 16;

    CCtrl_IT6663(CHdmiSplt_IT6663* chip, CI2cChannel* channel);
    virtual ~CCtrl_IT6663() {}

    // State initialisation and chip identification.
    void CtrlInit();
    void Splitter_ID();
    void it6664_Edid_DataInit(ULONG port);

    // Transport: every transfer on the channel under the splitter's route.
    BOOLEAN ChipI2cWrite(UCHAR device, UCHAR reg, ULONG count, const UCHAR* data);
    BOOLEAN ChipI2cRead(UCHAR device, UCHAR reg, ULONG count, PUCHAR out);

    UCHAR SpRegRead(ULONG reg);
    void SpRegWrite(ULONG reg, UCHAR value);
    void SpRegSet(ULONG reg, UCHAR mask, UCHAR value);
    void SpRegReadBurst(ULONG reg, ULONG count, PUCHAR out);
    void SpRegWriteBurst(ULONG reg, ULONG count, const UCHAR* data);
    UCHAR RxRegRead(ULONG reg);
    void RxRegWrite(ULONG reg, UCHAR value);
    void RxRegSet(ULONG reg, UCHAR mask, UCHAR value);
    void RxRegReadWord(ULONG reg, PUCHAR out);
    UCHAR TxRegRead(ULONG port, UCHAR reg);
    void TxRegWrite(ULONG port, UCHAR reg, UCHAR value);
    void TxRegSet(ULONG port, UCHAR reg, UCHAR mask, UCHAR value);
    // Acknowledges `bits` of a write-1-to-clear latch register by writing those bits alone: a
    // read-modify-write would write back, and so clear, every latch raised since the last read.
    void RxLatchClear(ULONG reg, UCHAR bits) { RxRegWrite(reg, bits); }
    void TxLatchClear(ULONG port, UCHAR reg, UCHAR bits) { TxRegWrite(port, reg, bits); }
    // Any device by its base address, register's low byte, no bank switch.
    void DevRegSet(UCHAR device, ULONG reg, UCHAR mask, UCHAR value);
    void SpSteps(const It6663RegStep* steps, ULONG count);
    void RxSteps(const It6663RegStep* steps, ULONG count);
    void TxSteps(ULONG port, const It6663RegStep* steps, ULONG count);
    void SpPulse(ULONG reg, UCHAR bit);
    void RxPulse(ULONG reg, UCHAR bit, ULONG holdMs = 0);
    void TxPulse(ULONG port, UCHAR reg, UCHAR bit, ULONG holdMs = 0);
    UCHAR AuxRegRead(UCHAR reg);
    void AuxRegWrite(UCHAR reg, UCHAR value);
    // RX 0x3AB and 0x3AC (input hot-plug control) written by selecting bank 3 directly and
    // returning to bank 0, which leaves the cache at 0.
    void RxHpdControlDirect(UCHAR ab, UCHAR ac);

    // ---- initialisation, poll, system interrupts and timers ----
    void it6664_hdmi2sp_rst();
    void it6664_hdmi2sp_initial();
    ULONG ReadSipRclk();
    void cal_rclk();
    void CtrlPoll();
    void SpInterrupt();
    void TimerInt();
    void LinkCheck();
    void Timer1Arm(UCHAR count, UCHAR purpose);
    void Timer1Stop(UCHAR value);
    static ULONG NowMs();
    // The hold-off entry with `id`, or null.
    It6663PlugTimer* FindPlugTimer(ULONG id);
    void StartPlugTimer(ULONG id, ULONG intervalMs);
    static BOOLEAN HoldOffElapsed(const It6663PlugTimer& t, ULONG nowMs);

    // ---- EDID ----
    void MakeEdidFromTxPort();
    void it6664_EdidMode_Switch();
    BOOLEAN it6664_Edid_Update(UCHAR bits);
    UCHAR it6664_Edid_Parse(UCHAR bits);
    BOOLEAN it6664_read_one_block_edid(ULONG port, ULONG block, PUCHAR buffer);
    BOOLEAN DdcReadEdidWord(ULONG port, ULONG block, ULONG offset, PUCHAR out);
    void ParseEdidBlock0(ULONG port, const UCHAR* block);
    void ParseEdidCeaBlock(ULONG port, const UCHAR* block);
    ULONG ParseDtdRate(ULONG port, const UCHAR* dtd);
    static UCHAR MatchDtdCode(const UCHAR* dtd);
    void ApplyDtdCode(ULONG port, UCHAR code);
    // `vdb`: the video data block's VICs the 3D mask refers to (null when there is none).
    void ParseHdmiVsdb(ULONG port, const UCHAR* data, ULONG length, const UCHAR* vdb, ULONG vdbLength);
    void ParseHfVsdb(ULONG port, const UCHAR* data, ULONG length);
    void Copy_ProductName();
    void Cut_ExtTag(UCHAR extTag);
    void Cut_VideoBlock(UCHAR vic);
    void Cut_Descriptor(ULONG n);
    void InternalEdidSet();

    // ---- receive side ----
    void RxInterrupt();
    void detectbus();
    void RxInitRegs();
    void RxCaofCal();
    void RxPowerDown();
    void RxVideoReset();
    void RxSetEqCode(UCHAR code);
    void SetRxHpd(ULONG level);
    void Get_PCLK();
    void Set_DNScale();
    void RxColorSetup();
    void h2rx_rst();

    // ---- equaliser ----
    void EqStateMachine();
    void EqRestore(ULONG mode20);
    void EqReset();
    void Eq14Start();
    void Eq20Start();
    BOOLEAN EqResult(ULONG mode20);
    void SkewRead();
    void SkewEq();
    BOOLEAN BitErrCheck();
    void RsAdjust(ULONG channel);
    void ManualEqStep(ULONG mode20);

    // ---- transmit side ----
    void TxInterrupt(ULONG port);
    void TxPowerOn(ULONG port);
    void TxPowerDown(ULONG port);
    void TxPortReset(ULONG port);
    void h2tx_ini(ULONG port);
    void TxSetupAfe(ULONG port);
    void TxVideoClockReset(ULONG port);
    void h2tx_enout(ULONG port);
    void TxVideoStable(ULONG port);

    // ---- SCDC and DDC master ----
    BOOLEAN scdcwr(ULONG port, UCHAR offset, UCHAR value);
    BOOLEAN scdcrd(ULONG port, UCHAR offset, UCHAR count);
    BOOLEAN DdcWait(ULONG port);
    BOOLEAN setup_h2scdc(ULONG port);
    void ScdcStatusRead(ULONG port, UCHAR flags);
    void ScdcCedRead(ULONG port);

    // ---- output source and video state ----
    void TxVideoStateMachine(ULONG port);
    void SetTXSource(ULONG port);
    void SetDeepColor(ULONG port, UCHAR source);
    void cal_pclk(ULONG port);
    UCHAR DownscaleVic();

    static constexpr ULONG kSkewWaitMs = 200;  // SkewEq's bound on the chip's done bit
    static constexpr ULONG kEdidAttempts = 3;
    static constexpr ULONG kScdcPasses = 11;

private:
    void SelectBank(UCHAR device, PUCHAR cache, ULONG reg);
    UCHAR Read8(UCHAR device, UCHAR reg);
    void Write8(UCHAR device, UCHAR reg, UCHAR value);
    void Modify(UCHAR device, UCHAR reg, UCHAR mask, UCHAR value);

    void CscPortsUpdate();
    void ScdcSetUp(ULONG port, UCHAR offset, UCHAR count);
    BOOLEAN IsHdmi20Bit(ULONG port) const { return (gext_u8.TxHdmi20 >> port) & 1; }
    void SetPortBit(UCHAR& set, ULONG port, BOOLEAN on) {
        set = on ? (UCHAR)(set | (1u << port)) : (UCHAR)(set & ~(1u << port));
    }

    CHdmiSplt_IT6663* m_pChip;
    CI2cChannel* m_pChannel;
};
