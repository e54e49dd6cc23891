#pragma once
// Broadcast Driver Architecture: the property and method sets of digital-TV tuner filters, their
// pins and nodes, and the records they carry.
#include <ksmedia.h>

// Signal statistics of a node or pin (a pin's request names node -1 in its KSP_NODE).
DEFINE_GUID(KSPROPSETID_BdaSignalStats, 0x1347D106, 0xCF3A, 0x428A, 0xA5, 0xCB, 0xAC, 0x0D, 0x9A, 0x2A, 0x43, 0x38);
typedef enum {
    KSPROPERTY_BDA_SIGNAL_STRENGTH,  // mDb
    KSPROPERTY_BDA_SIGNAL_QUALITY,   // percent
    KSPROPERTY_BDA_SIGNAL_PRESENT,
    KSPROPERTY_BDA_SIGNAL_LOCKED,
    KSPROPERTY_BDA_SAMPLE_TIME,
    KSPROPERTY_BDA_SIGNAL_LOCK_CAPS,
    KSPROPERTY_BDA_SIGNAL_LOCK_TYPE
} KSPROPERTY_BDA_SIGNAL_STATS;

// The RF tuner node's frequency filter.
DEFINE_GUID(KSPROPSETID_BdaFrequencyFilter, 0x71985F47, 0x1CA1, 0x11D3, 0x9C, 0xC8, 0x00, 0xC0, 0x4F, 0x79, 0x71, 0xE0);
typedef enum {
    KSPROPERTY_BDA_RF_TUNER_FREQUENCY,
    KSPROPERTY_BDA_RF_TUNER_POLARITY,
    KSPROPERTY_BDA_RF_TUNER_RANGE,
    KSPROPERTY_BDA_RF_TUNER_TRANSPONDER,
    KSPROPERTY_BDA_RF_TUNER_BANDWIDTH,
    KSPROPERTY_BDA_RF_TUNER_FREQUENCY_MULTIPLIER,
    KSPROPERTY_BDA_RF_TUNER_CAPS,
    KSPROPERTY_BDA_RF_TUNER_SCAN_STATUS,
    KSPROPERTY_BDA_RF_TUNER_STANDARD,
    KSPROPERTY_BDA_RF_TUNER_STANDARD_MODE
} KSPROPERTY_BDA_FREQUENCY_FILTER;

// Changes to a filter's pins and nodes, made as one set and committed together.
DEFINE_GUID(KSMETHODSETID_BdaChangeSync, 0xFD0A5AF3, 0xB41D, 0x11D2, 0x9C, 0x95, 0x00, 0xC0, 0x4F, 0x79, 0x71, 0xE0);
typedef enum {
    KSMETHOD_BDA_START_CHANGES,
    KSMETHOD_BDA_CHECK_CHANGES,
    KSMETHOD_BDA_COMMIT_CHANGES,
    KSMETHOD_BDA_GET_CHANGE_STATE
} KSMETHOD_BDA_CHANGE_SYNC;

// Pin factories and the topology between an input and an output pin.
DEFINE_GUID(KSMETHODSETID_BdaDeviceConfiguration, 0x71985F45, 0x1CA1, 0x11D3, 0x9C, 0xC8, 0x00, 0xC0, 0x4F, 0x79, 0x71,
            0xE0);
typedef enum {
    KSMETHOD_BDA_CREATE_PIN_FACTORY,
    KSMETHOD_BDA_DELETE_PIN_FACTORY,
    KSMETHOD_BDA_CREATE_TOPOLOGY
} KSMETHOD_BDA_DEVICE_CONFIGURATION;

typedef enum { BDA_CHANGES_COMPLETE = 0, BDA_CHANGES_PENDING } BDA_CHANGE_STATE, *PBDA_CHANGE_STATE;

// KSMETHOD_BDA_CREATE_TOPOLOGY's request: the pin pair to join.
typedef struct {
    KSMETHOD Method;
    ULONG InputPinId;
    ULONG OutputPinId;
} KSM_BDA_PIN_PAIR, *PKSM_BDA_PIN_PAIR;
static_assert(sizeof(KSM_BDA_PIN_PAIR) == 32, "KSM_BDA_PIN_PAIR is 32 bytes");

// Modulation types of the demodulator node (the tuning templates use two of them).
typedef enum {
    BDA_MOD_NOT_SET = -1,
    BDA_MOD_NOT_DEFINED = 0,
    BDA_MOD_16QAM,
    BDA_MOD_32QAM,
    BDA_MOD_64QAM,
    BDA_MOD_8VSB = 23,
} ModulationType;
