// Property requests on filters. The request's set is looked up in the filter's automation table
// (a node's with KSPROPERTY_TYPE_TOPOLOGY), then among the sets the class driver answers from the
// descriptors (pins, topology, general); its id in the set's items. Sizes are checked before a
// handler runs: the request against MinProperty, the data against MinData (a data buffer of
// size 0 asks for the size: STATUS_BUFFER_OVERFLOW with Information = MinData; a shorter one is
// STATUS_BUFFER_TOO_SMALL). BASICSUPPORT is answered from the item's values unless the item has
// a support handler. Lists (data ranges, mediums, categories, ...) follow the sized-list rules:
// size 0 asks the size, a ULONG gets the size, a KSMULTIPLE_ITEM gets the header, else the list.
#include "ks_internal.h"

#include <ksmedia.h>

#include <cstring>

namespace wpks {
namespace {

// One property call unpacked from its IRP. It owns nothing: property and data point at the
// request's own buffers. Once ReadRequest has succeeded, property covers at least a KSPROPERTY,
// and data can be null only when data_size is 0, which is why the helpers below test the size and
// not the pointer.
struct Request {
    PIRP irp;
    PKSPROPERTY property;
    ULONG property_size;
    PVOID data;
    ULONG data_size;
};

// Fixed-size reply. A size of 0 is a question, not an error: Information carries the size needed.
// A buffer larger than the value is accepted, and Information then reports only the bytes written.
// On STATUS_BUFFER_TOO_SMALL Information is left untouched.
NTSTATUS Answer(Request& r, const void* bytes, ULONG size) {
    if (r.data_size == 0) {
        r.irp->IoStatus.Information = size;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (r.data_size < size)
        return STATUS_BUFFER_TOO_SMALL;
    memcpy(r.data, bytes, size);
    r.irp->IoStatus.Information = size;
    return STATUS_SUCCESS;
}

NTSTATUS AnswerUlong(Request& r, ULONG v) { return Answer(r, &v, sizeof v); }

// A list of `count` items of `item_size` bytes (each padded to 8 when `align8`), behind a
// KSMULTIPLE_ITEM.
NTSTATUS AnswerList(Request& r, const std::vector<std::vector<uint8_t>>& items) {
    std::vector<uint8_t> body;
    // Each item is padded after it is appended, the last one included, so the total size counts
    // the padding too. An item of 20 bytes takes 24. The header is 8 bytes, so item offsets stay
    // multiples of 8 from the start of the reply as well.
    for (const auto& i : items) {
        body.insert(body.end(), i.begin(), i.end());
        while (body.size() % 8)
            body.push_back(0);
    }
    // Size covers header and body: two 24-byte identifiers give 8 + 48 = 56 with Count 2. An empty
    // list is still a valid reply of 8 bytes with Count 0.
    KSMULTIPLE_ITEM head{(ULONG)(sizeof(KSMULTIPLE_ITEM) + body.size()), (ULONG)items.size()};
    if (r.data_size == 0) {
        r.irp->IoStatus.Information = head.Size;
        return STATUS_BUFFER_OVERFLOW;
    }
    // This must come before the general size test, which would refuse a 4-byte buffer as too
    // small.
    if (r.data_size == sizeof(ULONG)) {
        memcpy(r.data, &head.Size, sizeof(ULONG));
        r.irp->IoStatus.Information = sizeof(ULONG);
        return STATUS_SUCCESS;
    }
    // Only an exact header-sized buffer is taken as a request for the header alone. An empty list
    // skips this branch because its header is the whole reply, and the full copy below gives the
    // same bytes.
    if (r.data_size == sizeof(KSMULTIPLE_ITEM) && head.Size > sizeof(KSMULTIPLE_ITEM)) {
        memcpy(r.data, &head, sizeof head);
        r.irp->IoStatus.Information = sizeof head;
        return STATUS_SUCCESS;
    }
    if (r.data_size < head.Size)
        return STATUS_BUFFER_TOO_SMALL;
    memcpy(r.data, &head, sizeof head);
    if (!body.empty())
        memcpy(static_cast<uint8_t*>(r.data) + sizeof head, body.data(), body.size());
    r.irp->IoStatus.Information = head.Size;
    return STATUS_SUCCESS;
}

// Copies the raw bytes of a value, so T has to be a plain structure whose memory image is what the
// caller expects; pointers inside it would be copied as addresses.
template <class T>
std::vector<uint8_t> Bytes(const T& v) {
    return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&v), reinterpret_cast<const uint8_t*>(&v) + sizeof v);
}

// Bounds-checked lookup of a pin. Null means no descriptor, no pin array or an index past the
// count. The result points into the filter's descriptor and is not a copy.
const KSPIN_DESCRIPTOR_EX* PinAt(const KSFILTER_DESCRIPTOR* d, ULONG i) {
    if (!d || i >= d->PinDescriptorsCount || !d->PinDescriptors)
        return nullptr;
    // The step is the size stated in the descriptor, not sizeof, because the array elements may be
    // larger than KSPIN_DESCRIPTOR_EX. Plain array indexing would land inside the wrong element.
    return reinterpret_cast<const KSPIN_DESCRIPTOR_EX*>(reinterpret_cast<const char*>(d->PinDescriptors) +
                                                        i * d->PinDescriptorSize);
}

// The name of a pin or node category from the media-category registry.
NTSTATUS AnswerName(Request& r, const GUID* name) {
    if (!name)
        return STATUS_NOT_FOUND;
    // The GUID in text form is the key name under MediaCategories; the display text is that key's
    // Name value.
    std::u16string path = u"SYSTEM\\CurrentControlSet\\Control\\MediaCategories\\" + GuidString(*name);
    HKEY k;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return STATUS_NOT_FOUND;
    DWORD type = 0, size = 0;
    std::u16string v;
    // The first query fetches only type and size in bytes, so a missing value or one that is not a
    // REG_SZ leaves v empty and ends as STATUS_NOT_FOUND.
    if (RegQueryValueExW(k, u"Name", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ) {
        // The size is in bytes and characters take two. For "Line" stored with its terminator the
        // size is 10: the buffer gets 6 characters, is cut to 5, and the loop strips the
        // terminator to leave 4. Registry strings may be stored with or without a terminator, so
        // stripping them all gives one known form.
        v.resize(size / 2 + 1);
        RegQueryValueExW(k, u"Name", nullptr, &type, (BYTE*)&v[0], &size);
        v.resize(size / 2);
        while (!v.empty() && v.back() == 0)
            v.pop_back();
    }
    RegCloseKey(k);
    if (v.empty())
        return STATUS_NOT_FOUND;
    // Exactly one terminator is sent back, taken from c_str: 4 characters make a reply of 10
    // bytes.
    return Answer(r, v.c_str(), (ULONG)(v.size() + 1) * 2);
}

// Serves the pin set from the filter's descriptor. Apart from the pin count, each id names one
// pin, so the pin is resolved once before the switch and the cases can rely on it being valid.
NTSTATUS PinProperty(Filter* f, Request& r) {
    const KSFILTER_DESCRIPTOR* d = f->pub.Descriptor;
    ULONG id = r.property->Id;
    // The number of pin types concerns the whole filter, so this is answered before a KSP_PIN is
    // demanded; a caller needs this count before it can name a pin.
    if (id == KSPROPERTY_PIN_CTYPES)
        return AnswerUlong(r, d->PinDescriptorsCount);
    if (r.property_size < sizeof(KSP_PIN))
        return STATUS_INVALID_BUFFER_SIZE;
    auto* p = reinterpret_cast<PKSP_PIN>(r.property);
    const KSPIN_DESCRIPTOR_EX* pin = PinAt(d, p->PinId);
    if (!pin)
        return STATUS_INVALID_PARAMETER;
    const KSPIN_DESCRIPTOR& pd = pin->PinDescriptor;
    switch (id) {
    case KSPROPERTY_PIN_CINSTANCES:
    case KSPROPERTY_PIN_GLOBALCINSTANCES: {
        KSPIN_CINSTANCES c{pin->InstancesPossible, FilterPinCount(f, p->PinId)};
        return Answer(r, &c, sizeof c);
    }
    case KSPROPERTY_PIN_NECESSARYINSTANCES: return AnswerUlong(r, pin->InstancesNecessary);
    case KSPROPERTY_PIN_DATAFLOW: return AnswerUlong(r, (ULONG)pd.DataFlow);
    case KSPROPERTY_PIN_COMMUNICATION: return AnswerUlong(r, (ULONG)pd.Communication);
    case KSPROPERTY_PIN_CATEGORY:
        if (!pd.Category)
            return STATUS_NOT_FOUND;
        return Answer(r, pd.Category, sizeof(GUID));
    // A pin without a name of its own takes the name of its category. If both are null, AnswerName
    // returns STATUS_NOT_FOUND.
    case KSPROPERTY_PIN_NAME: return AnswerName(r, pd.Name ? pd.Name : pd.Category);
    case KSPROPERTY_PIN_DATARANGES:
    case KSPROPERTY_PIN_CONSTRAINEDDATARANGES: {
        std::vector<std::vector<uint8_t>> items;
        // A pin with no constrained ranges answers the constrained request with its ordinary
        // ranges, not with an empty list.
        bool constrained = id == KSPROPERTY_PIN_CONSTRAINEDDATARANGES && pd.ConstrainedDataRangesCount;
        ULONG n = constrained ? pd.ConstrainedDataRangesCount : pd.DataRangesCount;
        for (ULONG i = 0; i < n; ++i) {
            const KSDATARANGE* range = constrained ? pd.ConstrainedDataRanges[i] : pd.DataRanges[i];
            // Null or undersized entries are dropped, so the Count in the reply can be lower than
            // the count in the descriptor.
            if (!range || range->FormatSize < sizeof(KSDATARANGE))
                continue;
            auto* b = reinterpret_cast<const uint8_t*>(range);
            // KSDATARANGE is only the common head of longer, format-specific structures.
            // FormatSize gives the real length, and copying sizeof(KSDATARANGE) would cut off the
            // part that follows.
            items.emplace_back(b, b + range->FormatSize);
        }
        return AnswerList(r, items);
    }
    case KSPROPERTY_PIN_INTERFACES: {
        std::vector<std::vector<uint8_t>> items;
        for (ULONG i = 0; i < pd.InterfacesCount && pd.Interfaces; ++i)
            items.push_back(Bytes(pd.Interfaces[i]));
        // A pin that declares no interface still reports one: the standard set with Id and Flags
        // zero. A null array with a nonzero count ends here too, since the loop condition tests
        // the pointer.
        if (items.empty()) {
            KSPIN_INTERFACE standard{};
            standard.Set = KSINTERFACESETID_Standard;  // KSINTERFACE_STANDARD_STREAMING
            items.push_back(Bytes(standard));
        }
        return AnswerList(r, items);
    }
    case KSPROPERTY_PIN_MEDIUMS: {
        std::vector<std::vector<uint8_t>> items;
        for (ULONG i = 0; i < pd.MediumsCount && pd.Mediums; ++i)
            items.push_back(Bytes(pd.Mediums[i]));
        // Same default as for interfaces: the caller gets one standard medium rather than an empty
        // list.
        if (items.empty()) {
            KSPIN_MEDIUM standard{};
            standard.Set = KSMEDIUMSETID_Standard;  // KSMEDIUM_TYPE_ANYINSTANCE
            items.push_back(Bytes(standard));
        }
        return AnswerList(r, items);
    }
    case KSPROPERTY_PIN_DATAINTERSECTION: {
        // Without a driver handler there is nothing to compute a common format, so the pin reports
        // that no range matches.
        if (!pin->IntersectHandler)
            return STATUS_NO_MATCH;
        // This check also keeps the subtraction in the next size test from wrapping below zero.
        if (r.property_size < sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM))
            return STATUS_INVALID_BUFFER_SIZE;
        // The caller's ranges follow the KSP_PIN directly as a KSMULTIPLE_ITEM. Its Size includes
        // its own header and may not claim more than the request holds.
        auto* list = reinterpret_cast<const KSMULTIPLE_ITEM*>(p + 1);
        if (list->Size < sizeof(KSMULTIPLE_ITEM) || list->Size > r.property_size - sizeof(KSP_PIN))
            return STATUS_INVALID_BUFFER_SIZE;
        const uint8_t* at = reinterpret_cast<const uint8_t*>(list + 1);
        const uint8_t* end = reinterpret_cast<const uint8_t*>(list) + list->Size;
        for (ULONG i = 0; i < list->Count; ++i) {
            if ((size_t)(end - at) < sizeof(KSDATARANGE))
                return STATUS_INVALID_BUFFER_SIZE;
            auto* want = reinterpret_cast<const KSDATARANGE*>(at);
            if (want->FormatSize < sizeof(KSDATARANGE) || want->FormatSize > (size_t)(end - at))
                return STATUS_INVALID_BUFFER_SIZE;
            // The caller's ranges form the outer loop, so their order decides first and the pin's
            // order second. The first pair the handler accepts wins.
            for (ULONG k = 0; k < pd.DataRangesCount; ++k) {
                const KSDATARANGE* mine = pd.DataRanges[k];
                // A wildcard on either side matches anything. Major format, subformat and
                // specifier must all match before the driver is asked, so the handler sees only
                // plausible pairs.
                auto matches = [](const GUID& a, const GUID& b, const GUID& wild) {
                    return IsEqualGUID(a, b) || IsEqualGUID(a, wild) || IsEqualGUID(b, wild);
                };
                if (!mine || !matches(want->MajorFormat, mine->MajorFormat, KSDATAFORMAT_TYPE_WILDCARD) ||
                    !matches(want->SubFormat, mine->SubFormat, KSDATAFORMAT_SUBTYPE_WILDCARD) ||
                    !matches(want->Specifier, mine->Specifier, KSDATAFORMAT_SPECIFIER_WILDCARD))
                    continue;
                ULONG size = 0;
                NTSTATUS st = pin->IntersectHandler(&f->pub, r.irp, p, const_cast<PKSDATARANGE>(want),
                                                    const_cast<PKSDATARANGE>(mine), r.data_size, r.data, &size);
                // Only STATUS_NO_MATCH moves on to the next pair. Any other status ends the
                // search, including errors and the STATUS_BUFFER_OVERFLOW a handler may use to
                // report the size it needs.
                if (st != STATUS_NO_MATCH) {
                    r.irp->IoStatus.Information = size;
                    return st;
                }
            }
            at += (want->FormatSize + 7) & ~7u;
        }
        return STATUS_NO_MATCH;
    }
    default: return STATUS_NOT_FOUND;
    }
}

// Serves the filter's topology as lists copied from the descriptor. Positions matter: a node's
// index in the list is the id by which other requests name it.
NTSTATUS TopologyProperty(Filter* f, Request& r) {
    const KSFILTER_DESCRIPTOR* d = f->pub.Descriptor;
    std::vector<std::vector<uint8_t>> items;
    switch (r.property->Id) {
    case KSPROPERTY_TOPOLOGY_CATEGORIES:
        for (ULONG i = 0; i < d->CategoriesCount; ++i)
            items.push_back(Bytes(d->Categories[i]));
        return AnswerList(r, items);
    case KSPROPERTY_TOPOLOGY_NODES:
        for (ULONG i = 0; i < d->NodeDescriptorsCount; ++i) {
            auto* n = reinterpret_cast<const KSNODE_DESCRIPTOR*>(reinterpret_cast<const char*>(d->NodeDescriptors) +
                                                                 i * d->NodeDescriptorSize);
            // A node without a type is listed as a zero GUID instead of being skipped; leaving it
            // out would shift the index of each node after it.
            items.push_back(Bytes(n->Type ? *n->Type : GUID{}));
        }
        return AnswerList(r, items);
    case KSPROPERTY_TOPOLOGY_CONNECTIONS:
        for (ULONG i = 0; i < d->ConnectionsCount; ++i)
            items.push_back(Bytes(d->Connections[i]));
        return AnswerList(r, items);
    case KSPROPERTY_TOPOLOGY_NAME: {
        if (r.property_size < sizeof(KSP_NODE))
            return STATUS_INVALID_BUFFER_SIZE;
        // The node id is read here without the topology flag. With that flag set, FilterProperty
        // returns the node table's answer and does not get this far.
        ULONG node = reinterpret_cast<PKSP_NODE>(r.property)->NodeId;
        if (node >= d->NodeDescriptorsCount)
            return STATUS_INVALID_PARAMETER;
        auto* n = reinterpret_cast<const KSNODE_DESCRIPTOR*>(reinterpret_cast<const char*>(d->NodeDescriptors) +
                                                             node * d->NodeDescriptorSize);
        return AnswerName(r, n->Name ? n->Name : n->Type);
    }
    default: return STATUS_NOT_FOUND;
    }
}

// Serves one id, the component id, and reports STATUS_NOT_FOUND when the descriptor has none.
NTSTATUS GeneralProperty(Filter* f, Request& r) {
    if (r.property->Id != KSPROPERTY_GENERAL_COMPONENTID)
        return STATUS_NOT_FOUND;
    if (!f->pub.Descriptor->ComponentId)
        return STATUS_NOT_FOUND;
    return Answer(r, f->pub.Descriptor->ComponentId, sizeof(KSCOMPONENTID));
}

// BASICSUPPORT from the item's values: the access flags, the description header, then each
// members list.
NTSTATUS BasicSupport(const KSPROPERTY_ITEM& item, Request& r) {
    ULONG access = KSPROPERTY_TYPE_BASICSUPPORT;
    // A built-in item has no handler, but GetItem sets GetSupported, which shares storage with
    // this pointer, so the test is true for those items as well.
    if (item.GetPropertyHandler)
        access |= KSPROPERTY_TYPE_GET;
    if (item.SetPropertyHandler)
        access |= KSPROPERTY_TYPE_SET;
    const KSPROPERTY_VALUES* values = item.Values;
    // Size of the full answer: a 40-byte description plus, for each list, a 16-byte header and its
    // members. One list with a single 16-byte member makes 40 + 16 + 16 = 72.
    ULONG total = sizeof(KSPROPERTY_DESCRIPTION);
    ULONG lists = values ? values->MembersListCount : 0;
    for (ULONG i = 0; i < lists; ++i) {
        const KSPROPERTY_MEMBERSHEADER& h = values->MembersList[i].MembersHeader;
        total += sizeof(KSPROPERTY_MEMBERSHEADER) + h.MembersSize * h.MembersCount;
    }
    if (r.data_size == 0) {
        r.irp->IoStatus.Information = total;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (r.data_size < sizeof(ULONG))
        return STATUS_BUFFER_TOO_SMALL;
    // From 4 to 39 bytes the caller gets only the access flags. From 40 bytes up it gets the
    // description, and the lists follow once the whole answer fits.
    if (r.data_size < sizeof(KSPROPERTY_DESCRIPTION)) {
        memcpy(r.data, &access, sizeof access);
        r.irp->IoStatus.Information = sizeof(ULONG);
        return STATUS_SUCCESS;
    }
    KSPROPERTY_DESCRIPTION desc{};
    desc.AccessFlags = access;
    // Holds the full size even when only the header fits, so a caller can retry with a buffer of
    // that size.
    desc.DescriptionSize = total;
    if (values)
        desc.PropTypeSet = values->PropTypeSet;
    desc.MembersListCount = lists;
    memcpy(r.data, &desc, sizeof desc);
    if (r.data_size < total) {
        r.irp->IoStatus.Information = sizeof desc;
        return STATUS_SUCCESS;  // the header tells the caller the size of the whole answer
    }
    auto* out = static_cast<uint8_t*>(r.data) + sizeof desc;
    for (ULONG i = 0; i < lists; ++i) {
        const KSPROPERTY_MEMBERSLIST& l = values->MembersList[i];
        memcpy(out, &l.MembersHeader, sizeof l.MembersHeader);
        out += sizeof l.MembersHeader;
        ULONG bytes = l.MembersHeader.MembersSize * l.MembersHeader.MembersCount;
        // Null Members with a nonzero size is written as zeros. The space is still used up, so
        // later lists stay at their places and the bytes written agree with the total.
        if (bytes && l.Members)
            memcpy(out, l.Members, bytes);
        else if (bytes)
            memset(out, 0, bytes);
        out += bytes;
    }
    r.irp->IoStatus.Information = total;
    return STATUS_SUCCESS;
}

// The items of the sets the class driver serves itself, by id: (id, min property, min data).
struct BuiltIn {
    const GUID* set;
    // One function serves the whole set and switches on the property id.
    NTSTATUS (*handler)(Filter*, Request&);
    // Decides which ids exist and how long a request must be. A new id needs an entry here and a
    // case in the handler, since an id without an entry is refused before the handler is called.
    std::vector<KSPROPERTY_ITEM> items;
};

// Builds a read-only item. GetSupported is in a union with GetPropertyHandler, so the TRUE is a
// mark and not an address: it must not be called, which is why FilterProperty sends GET straight
// to the set's handler.
KSPROPERTY_ITEM GetItem(ULONG id, ULONG min_property, ULONG min_data) {
    KSPROPERTY_ITEM i{};
    i.PropertyId = id;
    i.GetSupported = TRUE;
    i.MinProperty = min_property;
    i.MinData = min_data;
    return i;
}

// Built on the first call and then shared, unchanged, by later requests.
const std::vector<BuiltIn>& BuiltIns() {
    static const std::vector<BuiltIn> sets = {
        {&KSPROPSETID_Pin,
         PinProperty,
         {GetItem(KSPROPERTY_PIN_CINSTANCES, sizeof(KSP_PIN), sizeof(KSPIN_CINSTANCES)),
          GetItem(KSPROPERTY_PIN_CTYPES, sizeof(KSPROPERTY), sizeof(ULONG)),
          GetItem(KSPROPERTY_PIN_DATAFLOW, sizeof(KSP_PIN), sizeof(KSPIN_DATAFLOW)),
          GetItem(KSPROPERTY_PIN_DATARANGES, sizeof(KSP_PIN), 0),
          GetItem(KSPROPERTY_PIN_DATAINTERSECTION, sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM), 0),
          GetItem(KSPROPERTY_PIN_INTERFACES, sizeof(KSP_PIN), 0), GetItem(KSPROPERTY_PIN_MEDIUMS, sizeof(KSP_PIN), 0),
          GetItem(KSPROPERTY_PIN_COMMUNICATION, sizeof(KSP_PIN), sizeof(KSPIN_COMMUNICATION)),
          GetItem(KSPROPERTY_PIN_GLOBALCINSTANCES, sizeof(KSP_PIN), sizeof(KSPIN_CINSTANCES)),
          GetItem(KSPROPERTY_PIN_NECESSARYINSTANCES, sizeof(KSP_PIN), sizeof(ULONG)),
          GetItem(KSPROPERTY_PIN_CATEGORY, sizeof(KSP_PIN), sizeof(GUID)),
          GetItem(KSPROPERTY_PIN_NAME, sizeof(KSP_PIN), 0),
          GetItem(KSPROPERTY_PIN_CONSTRAINEDDATARANGES, sizeof(KSP_PIN), 0)}},
        {&KSPROPSETID_Topology,
         TopologyProperty,
         {GetItem(KSPROPERTY_TOPOLOGY_CATEGORIES, sizeof(KSPROPERTY), 0),
          GetItem(KSPROPERTY_TOPOLOGY_NODES, sizeof(KSPROPERTY), 0),
          GetItem(KSPROPERTY_TOPOLOGY_CONNECTIONS, sizeof(KSPROPERTY), 0),
          GetItem(KSPROPERTY_TOPOLOGY_NAME, sizeof(KSP_NODE), 0)}},
        {&KSPROPSETID_General,
         GeneralProperty,
         {GetItem(KSPROPERTY_GENERAL_COMPONENTID, sizeof(KSPROPERTY), sizeof(KSCOMPONENTID))}},
    };
    return sets;
}

// A null table is treated as one without sets. This lets filters and nodes that have no automation
// table report the set as missing. Entries with a null Set are passed over, and the first match
// wins.
const KSPROPERTY_SET* FindSet(const KSAUTOMATION_TABLE* table, const GUID& set) {
    if (!table)
        return nullptr;
    for (ULONG i = 0; i < table->PropertySetsCount; ++i)
        if (table->PropertySets[i].Set && IsEqualGUID(*table->PropertySets[i].Set, set))
            return &table->PropertySets[i];
    return nullptr;
}

// Needs a non-null table, which a hit from FindSet guarantees. PropertyItemSize is the step
// between items, as they may be larger than KSPROPERTY_ITEM; 0 means the plain structure size.
const KSPROPERTY_ITEM* FindItem(const KSAUTOMATION_TABLE* table, const KSPROPERTY_SET& set, ULONG id) {
    ULONG stride = table->PropertyItemSize ? table->PropertyItemSize : sizeof(KSPROPERTY_ITEM);
    for (ULONG i = 0; i < set.PropertiesCount; ++i) {
        auto* item =
            reinterpret_cast<const KSPROPERTY_ITEM*>(reinterpret_cast<const char*>(set.PropertyItem) + i * stride);
        if (item->PropertyId == id)
            return item;
    }
    return nullptr;
}

// Size checks, then the handler (GET or SET) or BASICSUPPORT; `serve` answers an item the class
// driver serves itself.
NTSTATUS Dispatch(const KSPROPERTY_ITEM& item, Request& r, ULONG type, Filter* f,
                  NTSTATUS (*serve)(Filter*, Request&)) {
    // What an item supports is asked with the property alone (IKsPropertySet::QuerySupported has
    // no instance data): only GET and SET need the item's whole request.
    if ((type == KSPROPERTY_TYPE_GET || type == KSPROPERTY_TYPE_SET) && r.property_size < item.MinProperty)
        return STATUS_INVALID_BUFFER_SIZE;
    if (type == KSPROPERTY_TYPE_BASICSUPPORT) {
        // A support handler replaces the built answer completely: its status is returned as it is,
        // and Information is its own to set.
        if (item.SupportHandler)
            return item.SupportHandler(r.irp, r.property, r.data);
        return BasicSupport(item, r);
    }
    if (type == KSPROPERTY_TYPE_RELATIONS) {
        // Relations are an array of KSPROPERTY, 24 bytes each, so two relations need 48. An item
        // without any succeeds with 0 bytes, whatever the buffer size.
        ULONG bytes = item.RelationsCount * sizeof(KSPROPERTY);
        if (r.data_size == 0) {
            r.irp->IoStatus.Information = bytes;
            return bytes ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
        }
        if (r.data_size < bytes)
            return STATUS_BUFFER_TOO_SMALL;
        if (bytes)
            memcpy(r.data, item.Relations, bytes);
        r.irp->IoStatus.Information = bytes;
        return STATUS_SUCCESS;
    }
    // Only GET and SET are left at this point: ReadRequest refuses other types, and InTable has
    // already answered SETSUPPORT.
    PFNKSHANDLER handler = type == KSPROPERTY_TYPE_GET ? item.GetPropertyHandler : item.SetPropertyHandler;
    if (!handler)
        return STATUS_INVALID_DEVICE_REQUEST;  // the item does not take this direction
    // Applies to SET as well as GET. Items of varying length have MinData 0 and skip this, leaving
    // the size check to their handler.
    if (item.MinData) {
        if (r.data_size == 0) {
            r.irp->IoStatus.Information = item.MinData;
            return STATUS_BUFFER_OVERFLOW;
        }
        if (r.data_size < item.MinData)
            return STATUS_BUFFER_TOO_SMALL;
    }
    if (serve)
        return serve(f, r);
    // Set before the call so that a handler can overwrite it. A GET handler that writes more or
    // less than MinData has to do so.
    r.irp->IoStatus.Information = type == KSPROPERTY_TYPE_GET ? item.MinData : 0;
    return handler(r.irp, r.property, r.data);
}

}  // namespace

namespace {

// The request's buffers, or a refusal of their sizes or its type.
NTSTATUS ReadRequest(PIRP irp, Request* r, ULONG* type) {
    // The pointers are taken directly from the request, with no system buffer between, so answers
    // are written straight to UserBuffer.
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    *r = Request{irp, static_cast<PKSPROPERTY>(sp->Parameters.DeviceIoControl.Type3InputBuffer),
                 sp->Parameters.DeviceIoControl.InputBufferLength, irp->UserBuffer,
                 sp->Parameters.DeviceIoControl.OutputBufferLength};
    if (!r->property || r->property_size < sizeof(KSPROPERTY))
        return STATUS_INVALID_BUFFER_SIZE;
    if (r->data_size && !r->data)
        return STATUS_INVALID_PARAMETER;
    *type = r->property->Flags & ~KSPROPERTY_TYPE_TOPOLOGY;
    // The topology flag is masked off first, and exactly one type must remain. GET with TOPOLOGY
    // passes as GET, while GET combined with SET equals none of these and is refused.
    if (*type != KSPROPERTY_TYPE_GET && *type != KSPROPERTY_TYPE_SET && *type != KSPROPERTY_TYPE_BASICSUPPORT &&
        *type != KSPROPERTY_TYPE_SETSUPPORT && *type != KSPROPERTY_TYPE_RELATIONS)
        return STATUS_INVALID_PARAMETER;
    return STATUS_SUCCESS;
}

// Looks the request up in one automation table. STATUS_PROPSET_NOT_FOUND means that the set is not
// there, and FilterProperty relies on that status to decide whether to try the built-in sets.
NTSTATUS InTable(const KSAUTOMATION_TABLE* table, const KSFILTER_DESCRIPTOR* d, Request& r, ULONG type) {
    if (r.property->Flags & KSPROPERTY_TYPE_TOPOLOGY) {
        if (r.property_size < sizeof(KSP_NODE))
            return STATUS_INVALID_BUFFER_SIZE;
        ULONG node = reinterpret_cast<PKSP_NODE>(r.property)->NodeId;
        if (!d || node >= d->NodeDescriptorsCount)
            return STATUS_INVALID_DEVICE_REQUEST;
        // For a node request the node's own table replaces the one passed in, even when it is
        // null; the filter's table is not used as a fallback.
        table = reinterpret_cast<const KSNODE_DESCRIPTOR*>(reinterpret_cast<const char*>(d->NodeDescriptors) +
                                                           node * d->NodeDescriptorSize)
                    ->AutomationTable;
    }
    const KSPROPERTY_SET* set = FindSet(table, r.property->Set);
    if (!set)
        return STATUS_PROPSET_NOT_FOUND;
    // Set support depends on the set alone, so the property id is not looked at.
    if (type == KSPROPERTY_TYPE_SETSUPPORT)
        return STATUS_SUCCESS;
    const KSPROPERTY_ITEM* item = FindItem(table, *set, r.property->Id);
    if (!item)
        return STATUS_NOT_FOUND;
    return Dispatch(*item, r, type, nullptr, nullptr);
}

}  // namespace

const KSPIN_DESCRIPTOR_EX* PinDescriptorAt(const KSFILTER_DESCRIPTOR* d, ULONG i) { return PinAt(d, i); }

// Answers from the given table only, without the built-in sets. The descriptor is needed just for
// node requests and may be null otherwise. On failure, type may be unset, so it is read only after
// the status test.
NTSTATUS TableProperty(const KSAUTOMATION_TABLE* table, const KSFILTER_DESCRIPTOR* d, PIRP irp) {
    Request r;
    ULONG type;
    NTSTATUS st = ReadRequest(irp, &r, &type);
    return NT_SUCCESS(st) ? InTable(table, d, r, type) : st;
}

// Entry point for a filter's properties: the driver's table goes first, the built-in sets second.
// The descriptor must not be null.
NTSTATUS FilterProperty(Filter* f, PIRP irp) {
    Request r;
    ULONG type;
    NTSTATUS st = ReadRequest(irp, &r, &type);
    if (!NT_SUCCESS(st))
        return st;
    ULONG flags = r.property->Flags;
    const KSFILTER_DESCRIPTOR* d = f->pub.Descriptor;
    st = InTable(d->AutomationTable, d, r, type);
    // Built-in sets are tried only when the table lacks the set. A driver that declares a set
    // itself takes it over whole: an id it leaves out gives STATUS_NOT_FOUND and is not filled in
    // from the built-in items.
    if (st != STATUS_PROPSET_NOT_FOUND || (flags & KSPROPERTY_TYPE_TOPOLOGY))
        return st;
    for (const BuiltIn& b : BuiltIns()) {
        if (!IsEqualGUID(*b.set, r.property->Set))
            continue;
        if (type == KSPROPERTY_TYPE_SETSUPPORT)
            return STATUS_SUCCESS;
        for (const KSPROPERTY_ITEM& item : b.items)
            if (item.PropertyId == r.property->Id) {
                if (type == KSPROPERTY_TYPE_SET)
                    return STATUS_INVALID_DEVICE_REQUEST;  // read-only
                if (type == KSPROPERTY_TYPE_GET) {
                    if (r.property_size < item.MinProperty)
                        return STATUS_INVALID_BUFFER_SIZE;
                    // The data size is judged inside the handler by Answer or AnswerList, or by
                    // the driver's intersect handler.
                    return b.handler(f, r);
                }
                // BASICSUPPORT and RELATIONS arrive here. Built-in items have no values and no
                // relations, so the first yields the access flags or a bare description and the
                // second succeeds with 0 bytes.
                return Dispatch(item, r, type, f, b.handler);
            }
        return STATUS_NOT_FOUND;
    }
    return STATUS_PROPSET_NOT_FOUND;
}

}  // namespace wpks
