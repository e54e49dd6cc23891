#pragma once
// The card access property set: the request record's commands, the EDID EEPROM block and the
// stream options. The handlers here work on the device's objects; the property-set glue finds
// them from the request's filter and checks the caller's right to raw access first.
#include "pool.h"  // wdm.h first: the kernel-mode declarations of ks.h

#include <CardAccess.h>

#include "businterface.h"
#include "commandbus.h"
#include "hdmisplitter.h"
#include "inputmonitor.h"
#include "streammanager.h"
#include "videodecoder.h"

const ULONG KSPROPERTY_CARD_ACCESS_FIRMWARE = 1;
const ULONG KSPROPERTY_CARD_ACCESS_EDID = 2;
const ULONG KSPROPERTY_CARD_ACCESS_STREAM_OPTION = 0x1234;

#pragma pack(push, 4)
// Property and data buffer of the firmware, EDID and stream-option properties.
struct KSPROPERTY_CARD_ACCESS_BLOCK_S {
    KSPROPERTY Property;
    ULONG Selector;  // EDID: the EEPROM offset the block starts at; stream option: the sub-command
    union {
        UCHAR Edid[256];
        struct {
            ULONG Length;
            UCHAR Payload[252];
        } Option;
    };
    ULONG unused;
};
#pragma pack(pop)
static_assert(sizeof(KSPROPERTY_CARD_ACCESS_BLOCK_S) == 288, "KSPROPERTY_CARD_ACCESS_BLOCK_S is 288 bytes");
static_assert(offsetof(KSPROPERTY_CARD_ACCESS_BLOCK_S, Edid) == 28, "block at 28");

constexpr ULONG kCardEepromBytes = 256;
constexpr ULONG kEepromMessageBytes = 128;  // what one bridge EEPROM message moves

// The device's objects the handlers use (none owned).
struct CardAccessParts {
    CInputMonitor* monitor = nullptr;
    const ULONG* customFormat1 = nullptr;  // {width, height, interlace, duration, rate}
    CStreamManager* video = nullptr;
    CStreamManager* audio = nullptr;
    CBusInterface* bridge = nullptr;
    CCommandBus* bus = nullptr;
    IVideoDecoder* videoDecoder = nullptr;
    IHdmiSplitter* splitter = nullptr;
    PDEVICE_OBJECT pdo = nullptr;
};

// Commands of the request record; every command answers STATUS_SUCCESS but SET_SP_FORCED_EDID,
// which fails when a value could not be stored. Unknown commands leave the answer untouched.
NTSTATUS CardAccessRequest(const CardAccessParts& parts, const KSPROPERTY_CARD_ACCESS_S* request,
                           KSPROPERTY_CARD_ACCESS_S* answer);
// The 256-byte EDID at the request's selector, as two 128-byte bridge messages; a selector that
// would run past the EEPROM answers STATUS_INVALID_PARAMETER and sends nothing.
NTSTATUS CardAccessReadEdid(const CardAccessParts& parts, const KSPROPERTY_CARD_ACCESS_BLOCK_S* request,
                            KSPROPERTY_CARD_ACCESS_BLOCK_S* data);
NTSTATUS CardAccessWriteEdid(const CardAccessParts& parts, const KSPROPERTY_CARD_ACCESS_BLOCK_S* request);
NTSTATUS CardAccessStreamOption(const CardAccessParts& parts, const KSPROPERTY_CARD_ACCESS_BLOCK_S* request,
                                KSPROPERTY_CARD_ACCESS_BLOCK_S* data);
