// The BDA support library. What a filter is given lives with the filter: its record goes into the
// filter's object bag, so it is freed with the filter, and is found again through the request's
// filter (or the filter of the request's pin).
#include "ks_internal.h"

#include <bdasup.h>

#include <map>
#include <new>
#include <set>
#include <utility>

namespace wpks {
namespace {

struct BdaFilter {
    PKSFILTER filter;
    const BDA_FILTER_TEMPLATE* tmpl;
    std::set<std::pair<ULONG, ULONG>> topology;  // pin pairs joined, committed or not
    bool pending = false;                        // topology changed since the last commit
};

std::mutex g_bda_lock;
std::map<PKSFILTER, BdaFilter*> g_bda;  // under g_bda_lock

void FreeBdaFilter(PVOID item) {
    auto* b = static_cast<BdaFilter*>(item);
    {
        std::lock_guard<std::mutex> lk(g_bda_lock);
        auto it = g_bda.find(b->filter);
        if (it != g_bda.end() && it->second == b)
            g_bda.erase(it);
    }
    delete b;
}

PKSFILTER FilterOfRequest(PIRP irp) {
    if (!irp)
        return nullptr;
    if (PKSFILTER f = KsGetFilterFromIrp(irp))
        return f;
    PKSPIN pin = KsGetPinFromIrp(irp);
    return pin ? KsPinGetParentFilter(pin) : nullptr;
}

// Runs `work` on the request's filter record under the lock; STATUS_INVALID_DEVICE_STATE when the
// filter was never given a template.
template <class Work>
NTSTATUS WithFilter(PIRP irp, Work work) {
    PKSFILTER f = FilterOfRequest(irp);
    if (!f)
        return STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lk(g_bda_lock);
    auto it = g_bda.find(f);
    if (it == g_bda.end())
        return STATUS_INVALID_DEVICE_STATE;
    return work(*it->second);
}

}  // namespace
}  // namespace wpks

using namespace wpks;

extern "C" NTSTATUS NTAPI BdaInitFilter(PKSFILTER pKSFilter, const BDA_FILTER_TEMPLATE* pBdaFilterTemplate) {
    if (!pKSFilter || !pKSFilter->Bag || !pBdaFilterTemplate || !pBdaFilterTemplate->pFilterDescriptor ||
        (pBdaFilterTemplate->ulcPinPairs && !pBdaFilterTemplate->pPinPairs))
        return STATUS_INVALID_PARAMETER;
    {
        // A second template replaces the first, and what was joined under it.
        std::lock_guard<std::mutex> lk(g_bda_lock);
        auto it = g_bda.find(pKSFilter);
        if (it != g_bda.end()) {
            it->second->tmpl = pBdaFilterTemplate;
            it->second->topology.clear();
            it->second->pending = false;
            return STATUS_SUCCESS;
        }
    }
    auto* b = new (std::nothrow) BdaFilter{pKSFilter, pBdaFilterTemplate, {}, false};
    if (!b)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS st = KsAddItemToObjectBag(pKSFilter->Bag, b, FreeBdaFilter);
    if (!NT_SUCCESS(st)) {
        delete b;
        return st;
    }
    std::lock_guard<std::mutex> lk(g_bda_lock);
    g_bda[pKSFilter] = b;
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS NTAPI BdaStartChanges(PIRP pIrp) {
    return WithFilter(pIrp, [](BdaFilter& b) {
        b.pending = false;
        return STATUS_SUCCESS;
    });
}

// The joins kept are those of the template's pin pairs, so a set of changes is always valid.
extern "C" NTSTATUS NTAPI BdaCheckChanges(PIRP pIrp) {
    return WithFilter(pIrp, [](BdaFilter&) { return STATUS_SUCCESS; });
}

extern "C" NTSTATUS NTAPI BdaCommitChanges(PIRP pIrp) {
    return WithFilter(pIrp, [](BdaFilter& b) {
        b.pending = false;
        return STATUS_SUCCESS;
    });
}

extern "C" NTSTATUS NTAPI BdaGetChangeState(PIRP pIrp, PBDA_CHANGE_STATE pChangeState) {
    if (!pChangeState)
        return STATUS_INVALID_PARAMETER;
    return WithFilter(pIrp, [pChangeState](BdaFilter& b) {
        *pChangeState = b.pending ? BDA_CHANGES_PENDING : BDA_CHANGES_COMPLETE;
        return STATUS_SUCCESS;
    });
}

// Joins an input and an output pin that the template pairs; any other pair is refused.
extern "C" NTSTATUS NTAPI BdaMethodCreateTopology(PIRP pIrp, PKSMETHOD pKSMethod, PVOID) {
    if (!pIrp || !pKSMethod ||
        IoGetCurrentIrpStackLocation(pIrp)->Parameters.DeviceIoControl.InputBufferLength < sizeof(KSM_BDA_PIN_PAIR))
        return STATUS_INVALID_PARAMETER;
    auto* pair = reinterpret_cast<const KSM_BDA_PIN_PAIR*>(pKSMethod);
    return WithFilter(pIrp, [pair](BdaFilter& b) {
        for (ULONG i = 0; i < b.tmpl->ulcPinPairs; ++i) {
            const BDA_PIN_PAIRING& p = b.tmpl->pPinPairs[i];
            if (p.ulInputPin == pair->InputPinId && p.ulOutputPin == pair->OutputPinId) {
                if (b.topology.insert({pair->InputPinId, pair->OutputPinId}).second)
                    b.pending = true;
                return STATUS_SUCCESS;
            }
        }
        return STATUS_NOT_FOUND;
    });
}

// A node property names its node in a KSP_NODE; -1 names the pin itself. A named node must be one
// of the template's.
extern "C" NTSTATUS NTAPI BdaValidateNodeProperty(PIRP pIrp, PKSPROPERTY pKSProperty) {
    if (!pIrp || !pKSProperty ||
        IoGetCurrentIrpStackLocation(pIrp)->Parameters.DeviceIoControl.InputBufferLength < sizeof(KSP_NODE))
        return STATUS_INVALID_PARAMETER;
    ULONG node = reinterpret_cast<const KSP_NODE*>(pKSProperty)->NodeId;
    if (node == (ULONG)-1)
        return STATUS_SUCCESS;
    NTSTATUS st = WithFilter(pIrp, [node](BdaFilter& b) {
        return node < b.tmpl->pFilterDescriptor->NodeDescriptorsCount ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
    });
    return st == STATUS_INVALID_DEVICE_STATE ? STATUS_INVALID_PARAMETER : st;
}
