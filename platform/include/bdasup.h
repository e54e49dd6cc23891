#pragma once
// The BDA support library a digital-TV minidriver calls: it keeps a filter's template (its pin
// pairs and topology joints), the topology requested between pin pairs, and whether the filter's
// changes since the last commit are pending.
#include <wdm.h>

#include <ks.h>
#include <bdamedia.h>

typedef struct _BDA_PIN_PAIRING {
    ULONG ulInputPin;
    ULONG ulOutputPin;
    ULONG ulcMaxInputsPerOutput;
    ULONG ulcMinInputsPerOutput;
    ULONG ulcMaxOutputsPerInput;
    ULONG ulcMinOutputsPerInput;
    ULONG ulcTopologyJoints;
    const ULONG* pTopologyJoints;
} BDA_PIN_PAIRING, *PBDA_PIN_PAIRING;

typedef struct _BDA_FILTER_TEMPLATE {
    const KSFILTER_DESCRIPTOR* pFilterDescriptor;
    ULONG ulcPinPairs;
    const BDA_PIN_PAIRING* pPinPairs;
} BDA_FILTER_TEMPLATE, *PBDA_FILTER_TEMPLATE;

#ifdef __cplusplus
extern "C" {
#endif
NTSYSAPI NTSTATUS NTAPI BdaInitFilter(PKSFILTER pKSFilter, const BDA_FILTER_TEMPLATE* pBdaFilterTemplate);
NTSYSAPI NTSTATUS NTAPI BdaStartChanges(PIRP pIrp);
NTSYSAPI NTSTATUS NTAPI BdaCheckChanges(PIRP pIrp);
NTSYSAPI NTSTATUS NTAPI BdaCommitChanges(PIRP pIrp);
NTSYSAPI NTSTATUS NTAPI BdaGetChangeState(PIRP pIrp, PBDA_CHANGE_STATE pChangeState);
NTSYSAPI NTSTATUS NTAPI BdaMethodCreateTopology(PIRP pIrp, PKSMETHOD pKSMethod, PVOID pvIgnored);
NTSYSAPI NTSTATUS NTAPI BdaValidateNodeProperty(PIRP pIrp, PKSPROPERTY pKSProperty);
#ifdef __cplusplus
}
#endif
