// One open kernel-streaming object (a filter here) as the proxy talks to it: synchronous device
// I/O controls answered with an HRESULT. The object is shared by the proxy filter, its pins and
// every request in flight, and closes its handle only when the last of them lets go, so a filter
// released while another thread waits in a request never closes the handle under it.
#pragma once

#include <windows.h>
#include <ks.h>

class CKsObject {
public:
    CKsObject() = default;
    CKsObject(const CKsObject&) = delete;
    CKsObject& operator=(const CKsObject&) = delete;

    // A device I/O control on the object: S_OK, or HRESULT_FROM_WIN32 of the Win32 error the
    // driver's status maps to. `returned` is set on success and on ERROR_MORE_DATA, where it
    // holds the size the caller has to offer.
    virtual HRESULT Ioctl(ULONG code, void* in, ULONG inSize, void* out, ULONG outSize, ULONG* returned) = 0;

    // Creates a pin of this filter from `connect` (followed by its KSDATAFORMAT): the kernel's
    // refusal as an HRESULT. Objects that are no filter have no pins.
    virtual HRESULT CreatePin(const KSPIN_CONNECT* connect, class CKsStreamObject** pin) {
        (void)connect;
        *pin = nullptr;
        return E_NOTIMPL;
    }

    ULONG AddRef() { return (ULONG)InterlockedIncrement(&m_ref); }
    ULONG Release() {
        LONG r = InterlockedDecrement(&m_ref);
        if (r == 0)
            delete this;
        return (ULONG)r;
    }

protected:
    virtual ~CKsObject() = default;

private:
    LONG m_ref = 1;
};

// A pin: its requests, and stream requests left with the kernel until they end.
class CKsStreamObject : public CKsObject {
public:
    // Sends a read of `headers` (stream headers, `size` bytes): S_FALSE when it is pending, and
    // `ov`'s event is set when it ends; S_OK when it ended at once; else the refusal.
    virtual HRESULT BeginRead(void* headers, ULONG size, OVERLAPPED* ov) = 0;
    // The end of a read BeginRead left pending (its event set): the bytes or the failure.
    virtual HRESULT EndRead(OVERLAPPED* ov, ULONG* returned) = 0;
    // Cancels every read still with the kernel (CancelIoEx): each ends, as ERROR_OPERATION_ABORTED
    // when the kernel cancelled it, once the kernel gives it back.
    virtual void Cancel() = 0;
    // Closes the pin at once: the kernel gives back every request it holds.
    virtual void Close() = 0;
};

// Opens the device interface `path` (a "DevicePath" of the device enumerator) with CreateFileW.
HRESULT KsOpenDevicePath(LPCWSTR path, CKsObject** out);

// Holds one reference for a scope.
class CKsObjectRef {
public:
    CKsObjectRef() = default;
    explicit CKsObjectRef(CKsObject* p) : m_p(p) {
        if (m_p)
            m_p->AddRef();
    }
    ~CKsObjectRef() { Reset(); }
    CKsObjectRef(const CKsObjectRef&) = delete;
    CKsObjectRef& operator=(const CKsObjectRef&) = delete;
    void Reset() {
        if (m_p)
            m_p->Release();
        m_p = nullptr;
    }
    CKsObject* Get() const { return m_p; }

private:
    CKsObject* m_p = nullptr;
};
