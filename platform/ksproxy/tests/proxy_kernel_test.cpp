// The proxy over the kernel-streaming class driver: a test AVStream driver (testdrv/) plugged on
// the simulated bus, its filters bound through the property bags of their device interfaces, and every interface of the
// proxy answered by the driver's automation tables, the crossbar's pins from its registration, and a device unplugged
// under a bound proxy.
#include <com_object.h>
#include <gtest/gtest.h>

#include <dshow.h>
#include <ks.h>
#include <ksmedia.h>
#include <ksproxy.h>
#include <oleauto.h>
#include <process.h>
#include <sim/kernel.h>
#include <string.h>

#include <graph_testing.h>
#include "ks_enum_testing.h"
#include <string>

namespace {

// Asks for each interface and calls it as a client would, then compares the answers with the
// values expected of the test driver. For each test the fixture stages the driver, registers the
// modules, plugs a device and only then binds one capture and one crossbar proxy, because
// `BindFilter` needs an enabled interface to hand to `Load` through a `CInterfaceBag`. The tests
// share `capture_`, `crossbar_` and `id_`. A test that releases a filter or unplugs the device
// itself has to reset that member, since `TearDown` acts on each one that is still set.
const GUID kVendorSet = {0xC49FA6A2, 0x390A, 0x4977, {0xA9, 0x2D, 0x49, 0xBA, 0xAC, 0x2E, 0x7E, 0xC8}};
const GUID kUnknownSet = {0x12345678, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

// The hardware ids run from the most specific, with its revision, to the more general one, the
// order in which Plug and Play lists them.
wpk::BusDevice TestDevice() {
    wpk::BusDevice d;
    d.hardware_ids = {u"PCI\\VEN_1172&DEV_9998&SUBSYS_00011172&REV_01", u"PCI\\VEN_1172&DEV_9998&SUBSYS_00011172"};
    d.instance_id = u"3&11583659&0&28";
    return d;
}

// The interface's values as installation and the class driver left them ("CLSID",
// "FriendlyName", "FilterData" under its "Device Parameters" key) and its path: the property bag
// the device enumerator hands a filter it binds.
class CInterfaceBag : public wp::test::StaticComObject<IPropertyBag> {
public:
    // The path has to end in a reference string, because its last backslash is taken as the one
    // before `{ref}`. `substr(4, ref - 4)` drops the leading `\\?\` and stops short of that
    // backslash, so `\\?\pci#x#{cat}\{r}` gives `...\{cat}\##?#pci#x#{cat}\#{r}\Device
    // Parameters`.
    CInterfaceBag(const GUID& category, const std::u16string& path) : m_path(path) {
        // "\\?\<device>#{category}\{ref}" keeps its key at "##?#<device>#{category}\#{ref}".
        size_t ref = path.rfind(u'\\');
        // A GUID in braces takes 38 characters and a terminator, so 40 is enough.
        WCHAR cls[40] = {};
        StringFromGUID2(category, cls, 40);
        m_key = u"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\" + std::u16string((const char16_t*)cls) +
                u"\\##?#" + path.substr(4, ref - 4) + u"\\#" + path.substr(ref + 1) + u"\\Device Parameters";
    }
    // `DevicePath` is answered from memory and every other name from the registry key. On success
    // the caller owns the string or array placed in the variant and has to clear it.
    STDMETHODIMP Read(LPCOLESTR name, VARIANT* v, IErrorLog*) override {
        std::u16string n((const char16_t*)name);
        if (n == u"DevicePath") {
            v->vt = VT_BSTR;
            v->bstrVal = SysAllocString((const OLECHAR*)m_path.c_str());
            return S_OK;
        }
        HKEY h = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (LPCWSTR)m_key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
            return E_FAIL;
        // A value larger than this buffer makes the query fail, and the caller then sees
        // `E_INVALIDARG`, the same as for a missing value.
        BYTE data[4096];
        DWORD size = sizeof data, type = 0;
        LONG e = RegQueryValueExW(h, (LPCWSTR)name, nullptr, &type, data, &size);
        RegCloseKey(h);
        // Only binary values are passed on. A string value under the key is refused here even
        // though it exists.
        if (e != ERROR_SUCCESS || type != REG_BINARY)
            return E_INVALIDARG;
        // The array gets the size the query returned, not the size of the buffer, so the reader
        // can take its bounds as the length of the value.
        SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, size);
        void* p = nullptr;
        SafeArrayAccessData(a, &p);
        memcpy(p, data, size);
        SafeArrayUnaccessData(a);
        v->vt = VT_ARRAY | VT_UI1;
        v->parray = a;
        return S_OK;
    }
    STDMETHODIMP Write(LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }

private:
    std::u16string m_path;
    std::u16string m_key;
};

const CLSID kProxy = {0x17CCA71B, 0xECD7, 0x11D0, {0xB9, 0x08, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

// A proxy bound to the one enabled interface of `category` (null when there is none).
IBaseFilter* BindFilter(const GUID& category) {
    std::vector<std::u16string> paths = wpk::EnabledInterfaces(category);
    // More than one enabled interface also gives null, so a test can't end up bound to an
    // arbitrary one of several.
    if (paths.size() != 1)
        return nullptr;
    IBaseFilter* f = nullptr;
    if (FAILED(CoCreateInstance(kProxy, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&f)))
        return nullptr;
    IPersistPropertyBag* persist = nullptr;
    // The bag lives on this function's stack, so it can serve the proxy only while `Load` runs.
    CInterfaceBag bag(category, paths[0]);
    HRESULT hr = f->QueryInterface(IID_IPersistPropertyBag, (void**)&persist);
    if (SUCCEEDED(hr)) {
        hr = persist->Load(&bag, nullptr);
        persist->Release();
    }
    // A proxy whose `Load` failed is released here. The caller gets either a bound filter with one
    // reference to release, or null.
    if (FAILED(hr)) {
        f->Release();
        return nullptr;
    }
    return f;
}

using kstest::As;
using kstest::FindFilter;

// Asks for pins 0, 1, 2 and so on until `PinOf` returns null, releasing each one so that counting
// leaves no reference on the filter.
int CountPins(IBaseFilter* f, PIN_DIRECTION dir) {
    int n = 0;
    while (IPin* p = wp::test::PinOf(f, dir, n)) {
        p->Release();
        n++;
    }
    return n;
}

class KsProxyKernel : public ::testing::Test {
protected:
    // Googletest skips the test body after a fatal failure here but still runs `TearDown`, which
    // is why the members start out null or zero and are checked there.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(wpk::StageDriver(WP_PROXY_TEST_INF, WP_PROXY_TEST_DRIVER, &error)) << error;
        ASSERT_EQ(S_OK, wp::test::RegisterModule("quartz.dll"));
        ASSERT_EQ(S_OK, wp::test::RegisterModule("ksproxy.ax"));
        // Starts as a failure code, so a plug that never writes the status can't pass the check
        // below.
        NTSTATUS st = -1;
        id_ = wpk::PlugDevice(TestDevice(), &st);
        ASSERT_NE(0u, id_) << wpk::Log();
        ASSERT_EQ(STATUS_SUCCESS, st);
        capture_ = BindFilter(KSCATEGORY_CAPTURE);
        crossbar_ = BindFilter(KSCATEGORY_CROSSBAR);
        ASSERT_NE(capture_, nullptr);
        ASSERT_NE(crossbar_, nullptr);
    }
    void TearDown() override {
        // Both filters are let go before the device is unplugged, so the unplug in an ordinary
        // test finds no proxy of the fixture still bound.
        if (capture_)
            capture_->Release();
        if (crossbar_)
            crossbar_->Release();
        // Zero means that no device was plugged or that the test has already unplugged it.
        if (id_) {
            EXPECT_EQ(STATUS_SUCCESS, wpk::UnplugDevice(id_));
        }
    }
    wpk::DeviceNodeId id_ = 0;
    IBaseFilter* capture_ = nullptr;
    IBaseFilter* crossbar_ = nullptr;
};

// Each interface is asked of both filters, so one that the proxy exposed regardless of the
// driver's property sets would fail on the filter that lacks the set.
TEST_F(KsProxyKernel, InterfacesFollowTheSetsEachFilterServes) {
    struct Case {
        IBaseFilter* filter;
        const IID* iid;
        bool exposed;
    } cases[] = {
        {capture_, &IID_IAMVideoProcAmp, true},   {capture_, &IID_IAMAnalogVideoDecoder, true},
        {capture_, &IID_IAMCrossbar, false},      {crossbar_, &IID_IAMCrossbar, true},
        {crossbar_, &IID_IAMVideoProcAmp, false}, {crossbar_, &IID_IAMAnalogVideoDecoder, false},
    };
    for (const Case& c : cases) {
        IUnknown* p = nullptr;
        EXPECT_EQ(c.exposed ? S_OK : E_NOINTERFACE, c.filter->QueryInterface(*c.iid, (void**)&p));
        if (p)
            p->Release();
    }
    // The capture filter's placeholder pin factory stays hidden; the crossbar shows its
    // registered pins.
    EXPECT_EQ(2, CountPins(capture_, PINDIR_INPUT));
    EXPECT_EQ(2, CountPins(capture_, PINDIR_OUTPUT));
    EXPECT_EQ(5, CountPins(crossbar_, PINDIR_INPUT));
    EXPECT_EQ(2, CountPins(crossbar_, PINDIR_OUTPUT));
}

TEST_F(KsProxyKernel, ProcAmpAndDecoderThroughTheClassDriver) {
    IAMVideoProcAmp* amp = As<IAMVideoProcAmp>(capture_, IID_IAMVideoProcAmp);
    ASSERT_NE(amp, nullptr);
    struct Range {
        long property, minimum, maximum, step, def;
    } ranges[] = {{VideoProcAmp_Brightness, 0, 255, 1, 128},
                  {VideoProcAmp_Saturation, 0, 255, 1, 128},
                  {VideoProcAmp_Sharpness, 0, 100, 10, 128}};
    for (const Range& r : ranges) {
        // The outputs start at -1, a value no row expects, so one that `GetRange` leaves unwritten
        // is caught.
        long minimum = -1, maximum = -1, step = -1, def = -1, caps = -1;
        ASSERT_EQ(S_OK, amp->GetRange(r.property, &minimum, &maximum, &step, &def, &caps)) << r.property;
        EXPECT_EQ(minimum, r.minimum);
        EXPECT_EQ(maximum, r.maximum);
        EXPECT_EQ(step, r.step);
        EXPECT_EQ(def, r.def);
        EXPECT_EQ(caps, VideoProcAmp_Flags_Manual);
    }
    ASSERT_EQ(S_OK, amp->Set(VideoProcAmp_Hue, 40, VideoProcAmp_Flags_Manual));
    long value = 0, flags = 0;
    ASSERT_EQ(S_OK, amp->Get(VideoProcAmp_Hue, &value, &flags));
    EXPECT_EQ(value, 40);
    // Hue 40 was accepted above, while 300 is refused as an invalid parameter. The refusal has to
    // come back to the caller as this exact code, not as a general failure.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER), amp->Set(VideoProcAmp_Hue, 300, VideoProcAmp_Flags_Manual));
    EXPECT_TRUE(FAILED(amp->Get(VideoProcAmp_Gamma, &value, &flags)));
    amp->Release();

    IAMAnalogVideoDecoder* dec = As<IAMAnalogVideoDecoder>(capture_, IID_IAMAnalogVideoDecoder);
    ASSERT_NE(dec, nullptr);
    ASSERT_EQ(S_OK, dec->get_AvailableTVFormats(&value));
    EXPECT_EQ(value, 0x1FF7F3);
    // The line count follows the TV format: 525 before any format is set here, and 625 once PAL B
    // is selected below.
    ASSERT_EQ(S_OK, dec->get_NumberOfLines(&value));
    EXPECT_EQ(value, 525);
    ASSERT_EQ(S_OK, dec->put_TVFormat(AnalogVideo_PAL_B));
    ASSERT_EQ(S_OK, dec->get_TVFormat(&value));
    EXPECT_EQ(value, AnalogVideo_PAL_B);
    ASSERT_EQ(S_OK, dec->get_NumberOfLines(&value));
    EXPECT_EQ(value, 625);
    EXPECT_TRUE(FAILED(dec->get_OutputEnable(&value))) << "an item the driver does not serve";
    dec->Release();
}

TEST_F(KsProxyKernel, PropertySetRequestsAndRefusals) {
    IKsPropertySet* props = As<IKsPropertySet>(capture_, IID_IKsPropertySet);
    ASSERT_NE(props, nullptr);
    DWORD support = 0;
    ASSERT_EQ(S_OK, props->QuerySupported(kVendorSet, 0, &support)) << "asked with the header alone";
    EXPECT_EQ(support, (DWORD)KSPROPERTY_SUPPORT_GET);
    EXPECT_EQ(E_PROP_SET_UNSUPPORTED, props->QuerySupported(kUnknownSet, 0, &support));
    EXPECT_EQ(E_PROP_ID_UNSUPPORTED, props->QuerySupported(kVendorSet, 5, &support));

    // The proxy puts the 24-byte `KSPROPERTY` header before these bytes: 24 + 88 = 112, the size
    // of the whole request. The command in `instance[0]` therefore lies at offset 24 of what the
    // driver receives.
    BYTE instance[88] = {};
    instance[0] = 4;  // Command
    BYTE answer[112] = {};
    DWORD got = 0;
    ASSERT_EQ(S_OK, props->Get(kVendorSet, 0, instance, sizeof instance, answer, sizeof answer, &got));
    // The result lies at offset 28 of the answer, copied out because a byte array has no
    // guaranteed alignment for a `DWORD`. Command 4 gives 0x104, and command 7 in the held request
    // further down gives 0x107.
    DWORD result0;
    memcpy(&result0, answer + 28, sizeof result0);
    EXPECT_EQ(result0, 0x104u);
    // Refusals of the class driver's size checks and lookups, as HRESULTs.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_MORE_DATA),
              props->Get(kVendorSet, 0, instance, sizeof instance, nullptr, 0, &got));
    // A null buffer of length 0 is a size query: it fails with `ERROR_MORE_DATA` but still reports
    // the length. A real buffer that is too short, 100 bytes against 112, gets
    // `ERROR_INSUFFICIENT_BUFFER` instead.
    EXPECT_EQ(got, 112u) << "the size the item needs";
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER),
              props->Get(kVendorSet, 0, instance, sizeof instance, answer, 100, &got));
    // 40 bytes after the 24-byte header make a request of 64, less than the 112 the item requires.
    EXPECT_TRUE(FAILED(props->Get(kVendorSet, 0, instance, 40, answer, sizeof answer, &got))) << "short request";
    EXPECT_EQ(E_PROP_SET_UNSUPPORTED, props->Get(kUnknownSet, 0, instance, sizeof instance, answer, 112, &got));
    EXPECT_EQ(E_PROP_ID_UNSUPPORTED, props->Get(kVendorSet, 9, instance, sizeof instance, answer, 112, &got));
    props->Release();
}

TEST_F(KsProxyKernel, CrossbarRoutesAndConnectsByMedium) {
    IAMCrossbar* x = As<IAMCrossbar>(crossbar_, IID_IAMCrossbar);
    ASSERT_NE(x, nullptr);
    long outputs = 0, inputs = 0;
    ASSERT_EQ(S_OK, x->get_PinCounts(&outputs, &inputs));
    EXPECT_EQ(outputs, 2);
    EXPECT_EQ(inputs, 5);
    // `CanRoute` takes the output first and then the input. It says no with `S_FALSE`, which is a
    // success code, so `SUCCEEDED` could not tell the two answers apart; `Route` on the same pair
    // really fails.
    EXPECT_EQ(S_FALSE, x->CanRoute(0, 2)) << "line audio to the video output";
    EXPECT_EQ(S_OK, x->CanRoute(1, 2));
    EXPECT_TRUE(FAILED(x->Route(0, 2)));
    long routed = 0;
    ASSERT_EQ(S_OK, x->get_IsRoutedTo(1, &routed));
    // -1 means that no input is routed to this output yet.
    EXPECT_EQ(routed, -1);
    ASSERT_EQ(S_OK, x->Route(1, 4));
    ASSERT_EQ(S_OK, x->get_IsRoutedTo(1, &routed));
    EXPECT_EQ(routed, 4);
    long related = 0, type = 0;
    ASSERT_EQ(S_OK, x->get_CrossbarPinInfo(FALSE, 0, &related, &type));
    EXPECT_EQ(type, PhysConn_Video_VideoDecoder);
    // The related pin is an index among the outputs too: video output 0 belongs with audio output
    // 1.
    EXPECT_EQ(related, 1);
    // With five inputs the valid indices are 0 to 4, and with two outputs 0 and 1, so 5 and 2 are
    // the first ones past each end.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER), x->get_CrossbarPinInfo(TRUE, 5, &related, &type));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER), x->get_CrossbarPinInfo(FALSE, 2, &related, &type));
    x->Release();

    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(S_OK,
              CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, (void**)&graph));
    ASSERT_EQ(S_OK, graph->AddFilter(crossbar_, u"Xbar"));
    ASSERT_EQ(S_OK, graph->AddFilter(capture_, u"Capture"));
    IPin* videoOut = wp::test::PinOf(crossbar_, PINDIR_OUTPUT, 0);
    IPin* audioOut = wp::test::PinOf(crossbar_, PINDIR_OUTPUT, 1);
    IPin* videoIn = wp::test::PinOf(capture_, PINDIR_INPUT, 0);
    IPin* audioIn = wp::test::PinOf(capture_, PINDIR_INPUT, 1);
    ASSERT_TRUE(videoOut && audioOut && videoIn && audioIn);
    // This refusal has to leave both pins unconnected, because the two connections that follow use
    // them again.
    EXPECT_TRUE(FAILED(graph->ConnectDirect(videoOut, audioIn, nullptr))) << "another medium";
    EXPECT_EQ(S_OK, graph->ConnectDirect(videoOut, videoIn, nullptr));
    EXPECT_EQ(S_OK, graph->ConnectDirect(audioOut, audioIn, nullptr));
    for (IPin* p : {videoOut, audioOut, videoIn, audioIn})
        p->Release();
    // Taking the filters out breaks their connections and drops the graph's references. The
    // fixture's own references keep both alive until `TearDown`.
    EXPECT_EQ(S_OK, graph->RemoveFilter(crossbar_));
    EXPECT_EQ(S_OK, graph->RemoveFilter(capture_));
    graph->Release();
}

// The device enumerator lists the filters in their categories and binds each through the proxy
// its interface names; what it binds answers as the proxy bound by hand does.
TEST_F(KsProxyKernel, FoundAndBoundByTheDeviceEnumerator) {
    // This is a second proxy beside the fixture's `crossbar_`, over the same device, with a
    // reference of its own to release.
    IBaseFilter* xbar = FindFilter(AM_KSCATEGORY_CROSSBAR, u"KS Proxy Test Xbar");
    ASSERT_NE(xbar, nullptr);
    CLSID clsid = {};
    EXPECT_EQ(S_OK, xbar->GetClassID(&clsid));
    EXPECT_EQ(clsid, kProxy);
    EXPECT_EQ(5, CountPins(xbar, PINDIR_INPUT));
    EXPECT_EQ(2, CountPins(xbar, PINDIR_OUTPUT));
    IAMCrossbar* x = As<IAMCrossbar>(xbar, IID_IAMCrossbar);
    ASSERT_NE(x, nullptr);
    long routed = 0;
    EXPECT_EQ(S_OK, x->get_IsRoutedTo(0, &routed));
    // Video output 0 starts out routed to input 1, unlike the audio output, which starts unrouted.
    EXPECT_EQ(routed, 1);
    x->Release();
    xbar->Release();
    IBaseFilter* capture = FindFilter(CLSID_VideoInputDeviceCategory, u"KS Proxy Test Capture");
    ASSERT_NE(capture, nullptr) << "a capture interface that is a video one";
    IAMVideoProcAmp* amp = As<IAMVideoProcAmp>(capture, IID_IAMVideoProcAmp);
    EXPECT_NE(amp, nullptr);
    if (amp)
        amp->Release();
    capture->Release();
    EXPECT_EQ(nullptr, FindFilter(AM_KSCATEGORY_CAPTURE, u"KS Proxy Test Xbar"));
}

// Shared by the test and its worker thread without a lock: the worker writes `hr` and `answer`,
// and the test reads them only after waiting for the thread to end. The reference in `props`
// passes to the worker, which releases it.
struct HeldRequest {
    IKsPropertySet* props;
    HRESULT hr = E_FAIL;
    BYTE answer[112] = {};
};

unsigned __stdcall HeldGet(void* arg) {
    HeldRequest* r = static_cast<HeldRequest*>(arg);
    BYTE instance[88] = {};
    instance[0] = 7;  // waits in the driver for the release event
    DWORD got = 0;
    r->hr = r->props->Get(kVendorSet, 0, instance, sizeof instance, r->answer, sizeof r->answer, &got);
    r->props->Release();  // the last reference: the filter closes now
    return 0;
}

// Everything but a request in the driver lets go of the capture filter; the request completes and
// the filter closes after it.
TEST_F(KsProxyKernel, FilterReleasedWhileARequestIsInTheDriver) {
    // Both events are manual-reset and start unsignalled, so a signal set before the other side
    // begins to wait isn't lost. They exist before the thread starts because the request depends
    // on them.
    HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, "Global\\KsProxyTestEntered");
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, "Global\\KsProxyTestRelease");
    ASSERT_TRUE(entered && release);
    HeldRequest r;
    r.props = As<IKsPropertySet>(capture_, IID_IKsPropertySet);
    ASSERT_NE(r.props, nullptr);
    wpk::ClearLog();
    HANDLE t = (HANDLE)_beginthreadex(nullptr, 0, HeldGet, &r, 0, nullptr);
    ASSERT_NE(t, nullptr);
    // Without this wait the filter could be released before the request had reached the driver,
    // and the case under test would not occur.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(entered, 60000));
    capture_->Release();
    // Cleared so that `TearDown` doesn't release it again. From here the worker's `props` is the
    // only reference the test still has on the filter.
    capture_ = nullptr;
    // Signalled only after the release above, so the request is certain to be pending when the
    // filter loses its other reference.
    SetEvent(release);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t, 60000));
    CloseHandle(t);
    CloseHandle(release);
    CloseHandle(entered);
    EXPECT_EQ(S_OK, r.hr);
    DWORD result0;
    memcpy(&result0, r.answer + 28, sizeof result0);
    EXPECT_EQ(result0, 0x107u);
}

// A bound proxy outlives its device: every request then fails, and letting go of it is safe.
TEST_F(KsProxyKernel, UnpluggedDeviceUnderABoundProxy) {
    // Both interfaces are obtained while the device is still present, so the failures below come
    // from the requests and not from `QueryInterface`.
    IAMCrossbar* x = As<IAMCrossbar>(crossbar_, IID_IAMCrossbar);
    IKsPropertySet* props = As<IKsPropertySet>(capture_, IID_IKsPropertySet);
    ASSERT_TRUE(x && props);
    ASSERT_EQ(STATUS_SUCCESS, wpk::UnplugDevice(id_));
    // Keeps `TearDown` from unplugging the device a second time. It still releases both filters,
    // which then happens with their device gone.
    id_ = 0;
    long a = 0, b = 0;
    EXPECT_TRUE(FAILED(x->get_PinCounts(&a, &b)));
    EXPECT_TRUE(FAILED(x->Route(1, 2)));
    BYTE instance[88] = {}, answer[112] = {};
    EXPECT_TRUE(FAILED(props->Get(kVendorSet, 0, instance, sizeof instance, answer, sizeof answer, nullptr)));
    x->Release();
    props->Release();
}

}  // namespace
