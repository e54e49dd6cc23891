#pragma once
// COM's bookkeeping for the objects tests implement, so that a test class writes only the methods
// of its own interfaces:
//
//   class Probe final : public wp::test::ComObject<Probe, IMFShutdown> { ... };
//   auto* p = new Probe;   // one reference, its creator's; the last Release deletes it
//
//   class Factory final : public wp::test::ClassFactory<wp::test::StaticComObject<IClassFactory>> {
//       IUnknown* Make() override { return new Probe; }
//   } g_factory;         // lives as long as the test: AddRef and Release count nothing
//
// QueryInterface answers IUnknown (as the first interface) and each interface named, each with a
// reference; a class that answers one only on a condition overrides it and calls this one.
#include <objbase.h>

#include <atomic>

namespace wp::test {

namespace detail {

// The interface of `object` that `riid` names among Interfaces, or null.
template <class First, class... Rest, class Object>
void* InterfaceOf(Object* object, REFIID riid) {
    if (IsEqualGUID(riid, __uuidof(First)))
        return static_cast<First*>(object);
    if constexpr (sizeof...(Rest) > 0)
        return InterfaceOf<Rest...>(object, riid);
    else
        return nullptr;
}

template <class First, class... Rest, class Object>
HRESULT QueryInterfaceOf(Object* object, REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = IsEqualGUID(riid, IID_IUnknown) ? static_cast<First*>(object) : InterfaceOf<First, Rest...>(object, riid);
    if (!*ppv)
        return E_NOINTERFACE;
    object->AddRef();
    return S_OK;
}

}  // namespace detail

// An object on the heap, counted: Derived is the final class.
template <class Derived, class First, class... Rest>
class ComObject : public First, public Rest... {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        return detail::QueryInterfaceOf<First, Rest...>(this, riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG n = --refs_;
        if (!n)
            delete static_cast<Derived*>(this);
        return n;
    }

protected:
    ComObject() = default;
    ~ComObject() = default;

private:
    std::atomic<ULONG> refs_{1};
};

// An object the test keeps for its whole run (a static class object, a site on the stack).
template <class First, class... Rest>
class StaticComObject : public First, public Rest... {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        return detail::QueryInterfaceOf<First, Rest...>(this, riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
};

// A class object on `Unknown` (StaticComObject<IClassFactory> or ComObject<..., IClassFactory>)
// whose CreateInstance asks Make for a new object (its one reference handed over; null when out of
// memory), takes the interface asked for and lets go of the rest.
template <class Unknown>
class ClassFactory : public Unknown {
public:
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        IUnknown* made = Make();
        if (!made)
            return E_OUTOFMEMORY;
        const HRESULT hr = made->QueryInterface(riid, ppv);
        made->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

protected:
    virtual IUnknown* Make() = 0;
};

}  // namespace wp::test
