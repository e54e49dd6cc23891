#include "test_mft.h"

#include <codecapi.h>
#include <com_object.h>
#include <mferror.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

namespace wp::test {
namespace {

std::mutex g_lock;
std::atomic<LONG> g_live{0};
std::vector<TestMftInput> g_inputs;
std::vector<MFT_MESSAGE_TYPE> g_messages;
std::vector<const BYTE*> g_written;
IMFMediaType* g_lastType = nullptr;

UINT32 Align16(UINT32 v) { return (v + 15) & ~15u; }

class Transform final : public ComObject<Transform, IMFTransform, ICodecAPI> {
public:
    explicit Transform(const TestMftOptions& o) : o_(o) {
        ++g_live;
        MFCreateAttributes(&attrs_, 2);
    }
    ~Transform() {
        if (attrs_)
            attrs_->Release();
        if (in_)
            in_->Release();
        if (pending_)
            pending_->Release();
        --g_live;
    }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv && riid == IID_ICodecAPI && !o_.codecApi) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        return ComObject::QueryInterface(riid, ppv);
    }

    // ICodecAPI: only the maximum coded size.
    STDMETHODIMP IsSupported(const GUID* api) override { return Known(api) ? S_OK : E_NOTIMPL; }
    STDMETHODIMP IsModifiable(const GUID* api) override { return Known(api) ? S_OK : E_NOTIMPL; }
    STDMETHODIMP GetParameterRange(const GUID*, VARIANT*, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetParameterValues(const GUID*, VARIANT**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetDefaultValue(const GUID*, VARIANT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetValue(const GUID*, VARIANT*) override { return E_NOTIMPL; }
    STDMETHODIMP SetValue(const GUID* api, VARIANT*) override { return Known(api) ? S_OK : E_NOTIMPL; }
    STDMETHODIMP RegisterForEvent(const GUID*, LONG_PTR) override { return E_NOTIMPL; }
    STDMETHODIMP UnregisterForEvent(const GUID*) override { return E_NOTIMPL; }
    STDMETHODIMP SetAllDefaults() override { return E_NOTIMPL; }
    STDMETHODIMP SetValueWithNotify(const GUID*, VARIANT*, GUID**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP SetAllDefaultsWithNotify(GUID**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetAllSettings(IStream*) override { return E_NOTIMPL; }
    STDMETHODIMP SetAllSettings(IStream*) override { return E_NOTIMPL; }
    STDMETHODIMP SetAllSettingsWithNotify(IStream*, GUID**, ULONG*) override { return E_NOTIMPL; }

    STDMETHODIMP GetStreamLimits(DWORD* a, DWORD* b, DWORD* c, DWORD* d) override {
        *a = *b = *c = *d = 1;
        return S_OK;
    }
    STDMETHODIMP GetStreamCount(DWORD* in, DWORD* out) override {
        *in = *out = 1;
        return S_OK;
    }
    STDMETHODIMP GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP GetInputStreamInfo(DWORD id, MFT_INPUT_STREAM_INFO* info) override {
        if (id != 0)
            return MF_E_INVALIDSTREAMNUMBER;
        std::memset(info, 0, sizeof *info);
        return S_OK;
    }
    STDMETHODIMP GetOutputStreamInfo(DWORD id, MFT_OUTPUT_STREAM_INFO* info) override {
        if (id != 0)
            return MF_E_INVALIDSTREAMNUMBER;
        std::memset(info, 0, sizeof *info);
        info->dwFlags = o_.providesSamples ? MFT_OUTPUT_STREAM_PROVIDES_SAMPLES : 0;
        info->cbSize = Size();
        return S_OK;
    }
    STDMETHODIMP GetAttributes(IMFAttributes** a) override {
        *a = attrs_;
        attrs_->AddRef();
        return S_OK;
    }
    STDMETHODIMP GetInputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
    STDMETHODIMP GetOutputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
    STDMETHODIMP DeleteInputStream(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP AddInputStreams(DWORD, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP GetInputAvailableType(DWORD, DWORD, IMFMediaType**) override { return MF_E_NO_MORE_TYPES; }
    STDMETHODIMP GetOutputAvailableType(DWORD id, DWORD index, IMFMediaType** type) override {
        if (id != 0)
            return MF_E_INVALIDSTREAMNUMBER;
        if (!in_)
            return MF_E_TRANSFORM_TYPE_NOT_SET;
        if (index > 0)
            return MF_E_NO_MORE_TYPES;
        IMFMediaType* t = nullptr;
        MFCreateMediaType(&t);
        t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
        MFSetAttributeSize(t, MF_MT_FRAME_SIZE, w_, Align16(h_));
        t->SetUINT32(MF_MT_DEFAULT_STRIDE, Stride() + o_.declaredExtra);
        *type = t;
        return S_OK;
    }
    STDMETHODIMP SetInputType(DWORD, IMFMediaType* type, DWORD flags) override {
        if (FAILED(o_.inputTypeResult))
            return o_.inputTypeResult;
        if (!type || (flags & MFT_SET_TYPE_TEST_ONLY))
            return S_OK;
        UINT32 w = 0, h = 0;
        if (FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &w, &h)) || !w || !h)
            return MF_E_INVALIDMEDIATYPE;
        if (in_)
            in_->Release();
        in_ = type;
        in_->AddRef();
        w_ = w;
        h_ = h;
        std::lock_guard<std::mutex> lk(g_lock);
        if (g_lastType)
            g_lastType->Release();
        g_lastType = type;
        type->AddRef();
        return S_OK;
    }
    STDMETHODIMP SetOutputType(DWORD, IMFMediaType*, DWORD) override {
        return in_ ? S_OK : MF_E_TRANSFORM_TYPE_NOT_SET;
    }
    STDMETHODIMP GetInputCurrentType(DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    STDMETHODIMP GetOutputCurrentType(DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    STDMETHODIMP GetInputStatus(DWORD, DWORD* flags) override {
        *flags = pending_ ? 0 : MFT_INPUT_STATUS_ACCEPT_DATA;
        return S_OK;
    }
    STDMETHODIMP GetOutputStatus(DWORD* flags) override {
        *flags = pending_ ? MFT_OUTPUT_STATUS_SAMPLE_READY : 0;
        return S_OK;
    }
    STDMETHODIMP SetOutputBounds(LONGLONG, LONGLONG) override { return E_NOTIMPL; }
    STDMETHODIMP ProcessEvent(DWORD, IMFMediaEvent*) override { return E_NOTIMPL; }
    STDMETHODIMP ProcessMessage(MFT_MESSAGE_TYPE m, ULONG_PTR) override {
        {
            std::lock_guard<std::mutex> lk(g_lock);
            g_messages.push_back(m);
        }
        if (m == MFT_MESSAGE_COMMAND_FLUSH && pending_) {
            pending_->Release();
            pending_ = nullptr;
        }
        return S_OK;
    }
    STDMETHODIMP ProcessInput(DWORD, IMFSample* sample, DWORD) override {
        if (!in_)
            return MF_E_TRANSFORM_TYPE_NOT_SET;
        if (pending_)
            return MF_E_NOTACCEPTING;
        TestMftInput rec;
        IMFMediaBuffer* b = nullptr;
        if (SUCCEEDED(sample->ConvertToContiguousBuffer(&b))) {
            BYTE* p = nullptr;
            DWORD n = 0;
            if (SUCCEEDED(b->Lock(&p, nullptr, &n))) {
                rec.bytes.assign(p, p + n);
                b->Unlock();
            }
            b->Release();
        }
        sample->GetSampleTime(&rec.time);
        sample->GetSampleDuration(&rec.duration);
        rec.discontinuity = MFGetAttributeUINT32(sample, MFSampleExtension_Discontinuity, FALSE) != 0;
        rec.cleanPoint = MFGetAttributeUINT32(sample, MFSampleExtension_CleanPoint, FALSE) != 0;
        {
            std::lock_guard<std::mutex> lk(g_lock);
            g_inputs.push_back(rec);
        }
        pending_ = sample;
        sample->AddRef();
        return S_OK;
    }
    STDMETHODIMP ProcessOutput(DWORD, DWORD count, MFT_OUTPUT_DATA_BUFFER* out, DWORD* status) override {
        if (count != 1 || !out || !status)
            return E_INVALIDARG;
        *status = 0;
        out->dwStatus = 0;
        out->pEvents = nullptr;
        if (!pending_)
            return MF_E_TRANSFORM_NEED_MORE_INPUT;
        if (o_.streamChangeFirst && !changed_) {
            changed_ = true;
            out->dwStatus = MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE;
            return MF_E_TRANSFORM_STREAM_CHANGE;
        }
        IMFSample* s = out->pSample;
        if (o_.providesSamples) {
            IMFMediaBuffer* b = nullptr;
            MFCreateSample(&s);
            MFCreateMemoryBuffer(Size(), &b);
            s->AddBuffer(b);
            b->Release();
            out->pSample = s;
        }
        if (!s)
            return E_INVALIDARG;
        IMFMediaBuffer* b = nullptr;
        HRESULT hr = s->ConvertToContiguousBuffer(&b);
        BYTE* p = nullptr;
        DWORD max = 0;
        if (SUCCEEDED(hr))
            hr = b->Lock(&p, &max, nullptr);
        if (SUCCEEDED(hr)) {
            if (max < Size()) {
                hr = MF_E_BUFFERTOOSMALL;
            } else {
                Fill(p);
                b->SetCurrentLength(Size());
                std::lock_guard<std::mutex> lk(g_lock);
                g_written.push_back(p);
            }
            b->Unlock();
        }
        if (b)
            b->Release();
        if (FAILED(hr))
            return hr;
        LONGLONG t = 0, d = 0;
        if (SUCCEEDED(pending_->GetSampleTime(&t)))
            s->SetSampleTime(t);
        if (SUCCEEDED(pending_->GetSampleDuration(&d)))
            s->SetSampleDuration(d);
        pending_->Release();
        pending_ = nullptr;
        ++pictures_;
        return S_OK;
    }

private:
    static bool Known(const GUID* api) {
        return api && (*api == CODECAPI_AVDecVideoMaxCodedWidth || *api == CODECAPI_AVDecVideoMaxCodedHeight);
    }
    UINT32 Stride() const { return w_ + o_.strideExtra; }
    DWORD Size() const { return Stride() * Align16(h_) * 3 / 2; }
    void Fill(BYTE* p) const {
        const UINT32 stride = Stride(), rows = Align16(h_);
        for (UINT32 y = 0; y < rows; ++y)
            std::memset(p + y * stride, y < h_ ? static_cast<int>((pictures_ + y) & 0xFF) : 0xEE, stride);
        BYTE* uv = p + stride * rows;
        for (UINT32 y = 0; y < rows / 2; ++y)
            std::memset(uv + y * stride, y < h_ / 2 ? static_cast<int>((0x80 + pictures_) & 0xFF) : 0xDD, stride);
    }

    TestMftOptions o_;
    IMFAttributes* attrs_ = nullptr;
    IMFMediaType* in_ = nullptr;
    IMFSample* pending_ = nullptr;
    UINT32 w_ = 0, h_ = 0;
    UINT32 pictures_ = 0;
    bool changed_ = false;
};

class Factory final : public ClassFactory<ComObject<Factory, IClassFactory>> {
public:
    explicit Factory(const TestMftOptions& o) : o_(o) {}
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (ppv && !outer && o_.failCreate) {
            *ppv = nullptr;
            return E_FAIL;
        }
        return ClassFactory::CreateInstance(outer, riid, ppv);
    }

private:
    IUnknown* Make() override { return static_cast<IMFTransform*>(new (std::nothrow) Transform(o_)); }
    TestMftOptions o_;
};

struct Registered {
    int index;
    DWORD cookie;
};
std::vector<Registered> g_registered;

}  // namespace

CLSID TestMft::Clsid(int index) {
    // {7A3C1E20-5B4D-4C8E-9F21-6D0B8E4A1C00} + index
    CLSID c = {
        0x7A3C1E20u + static_cast<unsigned>(index), 0x5B4D, 0x4C8E, {0x9F, 0x21, 0x6D, 0x0B, 0x8E, 0x4A, 0x1C, 0x00}};
    return c;
}

std::u16string TestMft::Name(int index) {
    std::u16string n = u"Test HEVC Decoder ";
    n += static_cast<char16_t>(u'0' + index);
    return n;
}

HRESULT TestMft::Register(int index, const TestMftOptions& options) {
    auto* f = new (std::nothrow) Factory(options);
    if (!f)
        return E_OUTOFMEMORY;
    DWORD cookie = 0;
    HRESULT hr = CoRegisterClassObject(Clsid(index), f, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    f->Release();
    if (FAILED(hr))
        return hr;
    g_registered.push_back({index, cookie});
    MFT_REGISTER_TYPE_INFO in = {MFMediaType_Video, MFVideoFormat_HEVC};
    MFT_REGISTER_TYPE_INFO out = {MFMediaType_Video, MFVideoFormat_NV12};
    std::u16string name = Name(index);
    return MFTRegister(Clsid(index), MFT_CATEGORY_VIDEO_DECODER, const_cast<LPWSTR>(name.c_str()),
                       MFT_ENUM_FLAG_SYNCMFT, 1, &in, 1, &out, nullptr);
}

void TestMft::UnregisterAll() {
    for (const Registered& r : g_registered) {
        CoRevokeClassObject(r.cookie);
        MFTUnregister(Clsid(r.index));
    }
    g_registered.clear();
    Clear();
}

LONG TestMft::LiveObjects() { return g_live; }

std::vector<TestMftInput> TestMft::Inputs() {
    std::lock_guard<std::mutex> lk(g_lock);
    return g_inputs;
}

IMFMediaType* TestMft::LastInputType() {
    std::lock_guard<std::mutex> lk(g_lock);
    if (g_lastType)
        g_lastType->AddRef();
    return g_lastType;
}

std::vector<MFT_MESSAGE_TYPE> TestMft::Messages() {
    std::lock_guard<std::mutex> lk(g_lock);
    return g_messages;
}

std::vector<const BYTE*> TestMft::Written() {
    std::lock_guard<std::mutex> lk(g_lock);
    return g_written;
}

void TestMft::Clear() {
    std::lock_guard<std::mutex> lk(g_lock);
    g_inputs.clear();
    g_written.clear();
    g_messages.clear();
    if (g_lastType)
        g_lastType->Release();
    g_lastType = nullptr;
}

}  // namespace wp::test
