// Named kernel events over the platform's object namespace, and event objects referenced by
// handle. A record pairs a KEVENT with the platform event it stands for.
#include "ntos_internal.h"

#include <map>
#include <mutex>
#include <set>

namespace wpk {
namespace {

struct EventRecord {
    KEVENT event;  // first, so a PKEVENT is the record
    LONG refs;
    HANDLE handle;  // the handle IoCreate*Event returned (closing it drops the record), or null
    wp::Ref<wp::Event> object;
};

std::mutex g_ev_lock;
std::set<EventRecord*>& Records() {
    static auto* s = new std::set<EventRecord*>;
    return *s;
}

EventRecord* NewRecord(wp::Ref<wp::Event> obj, HANDLE handle) {
    auto* r = new EventRecord{};
    r->event.Header.Type = WP_DISPATCHER_EVENT;
    r->event.Header.Object = obj.get();
    r->refs = 1;
    r->handle = handle;
    r->object = std::move(obj);
    std::lock_guard<std::mutex> lk(g_ev_lock);
    Records().insert(r);
    return r;
}

void DropRecordLocked(EventRecord* r, std::unique_lock<std::mutex>& lk) {
    if (--r->refs != 0)
        return;
    Records().erase(r);
    lk.unlock();
    delete r;
    lk.lock();
}

std::string NameOf(PCUNICODE_STRING name) {
    if (!name || !name->Buffer)
        return std::string();
    return wp::Utf16ToUtf8(name->Buffer, name->Length / 2);
}

PKEVENT CreateNamed(PUNICODE_STRING EventName, PHANDLE EventHandle, bool manual) {
    if (!EventHandle || CurrentIrql() != PASSIVE_LEVEL)
        return nullptr;
    std::string name = NameOf(EventName);
    if (name.empty())
        return nullptr;
    // A new event starts signalled; an existing one is only opened.
    wp::Ref<wp::Event> ev = wp::CreateEventObject(manual, true, name.c_str());
    if (!ev)
        return nullptr;  // the name belongs to an object of another type
    HANDLE h = wp::InsertHandle(ev.get());
    if (!h)
        return nullptr;
    *EventHandle = h;
    return &NewRecord(std::move(ev), h)->event;
}

}  // namespace

// Called by ZwClose: the record of an IoCreate*Event handle ends with it.
void ForgetEventHandle(HANDLE handle) {
    std::unique_lock<std::mutex> lk(g_ev_lock);
    for (EventRecord* r : Records())
        if (r->handle == handle) {
            r->handle = nullptr;
            DropRecordLocked(r, lk);
            return;
        }
}

// ObReferenceObjectByHandle for an event handle.
NTSTATUS ReferenceEventHandle(HANDLE handle, PVOID* object) {
    wp::Ref<wp::Event> ev = wp::ReferenceHandle<wp::Event>(handle, wp::KType::Event);
    if (!ev)
        return STATUS_INVALID_HANDLE;
    *object = &NewRecord(std::move(ev), nullptr)->event;
    return STATUS_SUCCESS;
}

// ObfDereferenceObject for an event record; false when `object` is not one.
bool DereferenceEvent(PVOID object) {
    std::unique_lock<std::mutex> lk(g_ev_lock);
    auto* r = static_cast<EventRecord*>(object);
    if (!Records().count(r))
        return false;
    DropRecordLocked(r, lk);
    return true;
}

bool ReferenceEvent(PVOID object) {
    std::lock_guard<std::mutex> lk(g_ev_lock);
    auto* r = static_cast<EventRecord*>(object);
    if (!Records().count(r))
        return false;
    ++r->refs;
    return true;
}

}  // namespace wpk

using namespace wpk;

extern "C" PKEVENT NTAPI IoCreateNotificationEvent(PUNICODE_STRING EventName, PHANDLE EventHandle) {
    return CreateNamed(EventName, EventHandle, true);
}

extern "C" PKEVENT NTAPI IoCreateSynchronizationEvent(PUNICODE_STRING EventName, PHANDLE EventHandle) {
    return CreateNamed(EventName, EventHandle, false);
}

extern "C" NTSTATUS NTAPI ZwOpenEvent(PHANDLE EventHandle, ACCESS_MASK, POBJECT_ATTRIBUTES ObjectAttributes) {
    if (!EventHandle || !ObjectAttributes || !ObjectAttributes->ObjectName)
        return STATUS_INVALID_PARAMETER;
    std::string name = wp::NormalizeObjectName(NameOf(ObjectAttributes->ObjectName));
    if (name.empty())
        return STATUS_OBJECT_NAME_INVALID;
    wp::Ref<wp::KObject> obj = wp::LookupNamed(name);
    if (!obj)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    if (obj->Type() != wp::KType::Event)
        return STATUS_OBJECT_TYPE_MISMATCH;
    HANDLE h = wp::InsertHandle(obj.get());
    if (!h)
        return STATUS_INSUFFICIENT_RESOURCES;
    *EventHandle = h;
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS NTAPI ZwCreateEvent(PHANDLE EventHandle, ACCESS_MASK, POBJECT_ATTRIBUTES ObjectAttributes,
                                        EVENT_TYPE EventType, BOOLEAN InitialState) {
    if (!EventHandle)
        return STATUS_INVALID_PARAMETER;
    std::string name = ObjectAttributes ? NameOf(ObjectAttributes->ObjectName) : std::string();
    bool existed = false;
    wp::Ref<wp::Event> ev = wp::CreateEventObject(EventType == NotificationEvent, InitialState != FALSE,
                                                  name.empty() ? nullptr : name.c_str(), &existed);
    if (!ev)
        return STATUS_OBJECT_TYPE_MISMATCH;
    if (existed && ObjectAttributes && !(ObjectAttributes->Attributes & OBJ_OPENIF))
        return STATUS_OBJECT_NAME_COLLISION;
    HANDLE h = wp::InsertHandle(ev.get());
    if (!h)
        return STATUS_INSUFFICIENT_RESOURCES;
    *EventHandle = h;
    return existed ? STATUS_OBJECT_NAME_EXISTS : STATUS_SUCCESS;
}
