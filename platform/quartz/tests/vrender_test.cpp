// The three video renderers (VMR-7, VMR-9, EVR) in windowless mode, through one table: frames
// drawn into the window with and without letterboxing, the current image, rectangles, native
// size and the refusals of bad calls; then the mixer (second stream with alpha, activation, z
// order), the pixel formats, the EVR's proc amp and the graph's IBasicVideo/IVideoWindow.
#include "quartz_test.h"
#include <filter_harness.h>
#include <sim/screenshot.h>
#include <dxva2api.h>
#include <evr.h>
#include <evr9.h>
#include <mferror.h>
#include <vmr9.h>
#include <functional>
#include <map>
#include <memory>
#include <thread>

namespace {

// The shared picture size, exactly half the 64x32 client area most tests open, so a picture
// filling that window is stretched by a whole factor of 2 and window pixel (x, y) is picture pixel
// (x/2, y/2). EvrFace::SetSourcePixels also divides by these values, so it is right only for
// pictures of this size.
const LONG kW = 32, kH = 16;

// A bottom-up RGB32 picture: the top four rows white, below them red on the left half and blue
// on the right.
std::vector<BYTE> TestPicture() {
    std::vector<BYTE> b(kW * kH * 4);
    DWORD* px = (DWORD*)b.data();
    for (LONG row = 0; row < kH; row++)
        for (LONG x = 0; x < kW; x++) {
            // Memory row 0 is the bottom of the picture: row 0 gives picture row 15 and row 12
            // gives picture row 3, so the white band fills memory rows 12 to 15.
            LONG pictureRow = kH - 1 - row;
            // DIB pixels are 0xRRGGBB here, while GetPixel returns a COLORREF with red in the low
            // byte. The tests therefore write 0xFF0000 for red in an image and RGB(255, 0, 0) for
            // red in a window.
            px[row * kW + x] = pictureRow < 4 ? 0xFFFFFF : (x < kW / 2 ? 0xFF0000 : 0x0000FF);
        }
    return b;
}

// Builds a w by h frame of 32-bit pixels from a function of position. The y passed to f is the row
// in memory: the bottom row comes first for a positive-height format, the top row for a
// negative-height one. The value is stored whole, so its top byte serves as alpha for ARGB32
// streams.
std::vector<BYTE> Fill(LONG w, LONG h, std::function<DWORD(LONG x, LONG y)> f) {
    std::vector<BYTE> b((size_t)w * h * 4);
    DWORD* px = (DWORD*)b.data();
    for (LONG y = 0; y < h; y++)
        for (LONG x = 0; x < w; x++)
            px[y * w + x] = f(x, y);
    return b;
}

// A pixel of a packed 32-bit bottom-up DIB, counted from the top.
DWORD DibPixel(const BITMAPINFOHEADER& h, const BYTE* bits, LONG x, LONG y) {
    // Flips y into the memory row: for a height of 16, y = 0 reads row 15. This needs a positive
    // biHeight. The top byte is masked off because the comparisons are about colour and that byte
    // may hold alpha or filler.
    return ((const DWORD*)bits)[(h.biHeight - 1 - y) * h.biWidth + x] & 0xFFFFFF;
}

// Opens a visible popup without a frame, so the client area is the full w by h and client
// coordinates can be compared with picture coordinates directly. The caller destroys the window.
HWND MakeWindow(int w, int h) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "VideoRendererTestWindow";
    // The result is ignored because each call registers the same class again. From the second call
    // in a process on, registration fails and the class already there is used.
    RegisterClassA(&wc);
    return CreateWindowExA(0, "VideoRendererTestWindow", "", WS_POPUP | WS_VISIBLE, 0, 0, w, h, NULL, NULL, NULL, NULL);
}

// Asks an object for an interface and returns NULL where it is not offered; the HRESULT is
// dropped. Tests use the NULL to check that an interface is absent. A non-null result carries a
// reference that the caller must release.
template <class T>
T* Query(IUnknown* u, REFIID iid) {
    T* p = NULL;
    u->QueryInterface(iid, (void**)&p);
    return p;
}

// One renderer's windowless controls, so the drawing cases run the same over all three.
struct Face {
    // Virtual because the fixture deletes the concrete face through a std::unique_ptr<Face>, and
    // the derived destructors release the COM interface they hold.
    virtual ~Face() {}
    virtual HRESULT SetWindow(HWND hwnd) = 0;
    // Changes the destination and leaves the source out of the call. A null dst makes both
    // rectangles null, which the renderers must refuse.
    virtual HRESULT SetDest(const RECT* dst) = 0;
    // Takes the source in picture pixels, the VMRs' own unit; the EVR face converts it to
    // fractions of the picture.
    virtual HRESULT SetSourcePixels(const RECT& src) = 0;
    virtual HRESULT SetLetterbox(bool on) = 0;
    virtual HRESULT SetBorder(COLORREF c) = 0;
    virtual HRESULT Repaint(HWND hwnd) = 0;
    virtual HRESULT NativeSize(LONG* w, LONG* h) = 0;
    // The picture as a header and 32-bit bottom-up bits.
    virtual HRESULT Image(BITMAPINFOHEADER* h, std::vector<BYTE>* bits) = 0;
    virtual HRESULT ImageNull() = 0;  // the image call with a null output
    // These two codes differ between the renderers. The defaults are what the VMRs return;
    // EvrFace's constructor replaces them, so the test of bad calls needs no branch by renderer.
    HRESULT repaintWithoutWindow = E_INVALIDARG;
    HRESULT sizeBeforeConnection = VFW_E_NOT_CONNECTED;
};

// One body serves the VMR-7 and the VMR-9, because the interface pairs have the same method names
// and argument shapes and differ in type, IID and mode constant. Those three are what the template
// and constructor arguments supply.
template <class Config, class Windowless>
struct VmrFace : Face {
    Windowless* wl = NULL;
    // The rendering mode is set before the windowless control is asked for, since a VMR offers
    // that interface in windowless mode only. The checks are EXPECT because the ASSERT macros
    // return from the function, which a constructor does not allow.
    VmrFace(IBaseFilter* f, REFIID cfgIid, REFIID wlIid, DWORD windowless) {
        Config* cfg = Query<Config>(f, cfgIid);
        EXPECT_EQ(S_OK, cfg->SetRenderingMode(windowless));
        cfg->Release();
        wl = Query<Windowless>(f, wlIid);
    }
    // Gives back the reference taken in the constructor, so a face has to be destroyed before the
    // test lets go of its filter.
    ~VmrFace() { wl->Release(); }
    HRESULT SetWindow(HWND hwnd) override { return wl->SetVideoClippingWindow(hwnd); }
    // The casts drop const because the interface takes plain LPRECT. With one rectangle NULL, the
    // call concerns the other one alone.
    HRESULT SetDest(const RECT* dst) override { return wl->SetVideoPosition(NULL, (LPRECT)dst); }
    HRESULT SetSourcePixels(const RECT& src) override { return wl->SetVideoPosition((LPRECT)&src, NULL); }
    // Both generations number these modes alike, 0 for none and 1 for letterbox, so plain integers
    // suit either enumeration.
    HRESULT SetLetterbox(bool on) override { return wl->SetAspectRatioMode(on ? 1 : 0); }
    HRESULT SetBorder(COLORREF c) override { return wl->SetBorderColor(c); }
    HRESULT Repaint(HWND hwnd) override {
        // The VMR repaints through a DC the caller supplies, so one is borrowed for just the
        // length of the call.
        HDC dc = GetDC(hwnd);
        HRESULT hr = wl->RepaintVideo(hwnd, dc);
        ReleaseDC(hwnd, dc);
        return hr;
    }
    HRESULT NativeSize(LONG* w, LONG* h) override { return wl->GetNativeVideoSize(w, h, NULL, NULL); }
    HRESULT Image(BITMAPINFOHEADER* h, std::vector<BYTE>* bits) override {
        BYTE* dib = NULL;
        // On success the renderer hands over a block allocated with CoTaskMemAlloc. On failure
        // there is nothing to free, so the code goes straight back to the caller.
        HRESULT hr = wl->GetCurrentImage(&dib);
        if (hr != S_OK)
            return hr;
        *h = *(BITMAPINFOHEADER*)dib;
        // The block is a packed DIB: 32-bit pixels follow the 40-byte header with no colour table
        // between. The length comes from biSizeImage, so the renderer has to fill that field in.
        bits->assign(dib + sizeof(BITMAPINFOHEADER), dib + sizeof(BITMAPINFOHEADER) + h->biSizeImage);
        CoTaskMemFree(dib);
        return S_OK;
    }
    HRESULT ImageNull() override { return wl->GetCurrentImage(NULL); }
};

// Adapts the EVR to Face. The EVR has no rendering mode to switch; its window, rectangles and
// image are all reached through the display control, which comes from the filter's render service
// and not from QueryInterface on the filter.
struct EvrFace : Face {
    IMFVideoDisplayControl* dc = NULL;
    explicit EvrFace(IBaseFilter* f) {
        IMFGetService* gs = Query<IMFGetService>(f, IID_IMFGetService);
        EXPECT_EQ(S_OK, gs->GetService(MR_VIDEO_RENDER_SERVICE, IID_IMFVideoDisplayControl, (void**)&dc));
        gs->Release();
        // With no window the EVR calls the repaint an invalid request, and it answers a size query
        // before connection with success, where the VMRs return errors.
        repaintWithoutWindow = MF_E_INVALIDREQUEST;
        sizeBeforeConnection = S_OK;
    }
    ~EvrFace() { dc->Release(); }
    HRESULT SetWindow(HWND hwnd) override { return dc->SetVideoWindow(hwnd); }
    HRESULT SetDest(const RECT* dst) override { return dc->SetVideoPosition(NULL, (LPRECT)dst); }
    HRESULT SetSourcePixels(const RECT& src) override {
        // The EVR takes its source as fractions of the picture: {16, 0, 32, 16} becomes {0.5, 0,
        // 1, 1}, the right half. An empty rectangle stays empty after the division, so the refusal
        // of bad rectangles can be tested through here as well.
        MFVideoNormalizedRect n = {(float)src.left / kW, (float)src.top / kH, (float)src.right / kW,
                                   (float)src.bottom / kH};
        return dc->SetVideoPosition(&n, NULL);
    }
    HRESULT SetLetterbox(bool on) override {
        return dc->SetAspectRatioMode(on ? MFVideoARMode_PreservePicture : MFVideoARMode_None);
    }
    HRESULT SetBorder(COLORREF c) override { return dc->SetBorderColor(c); }
    // The window argument is unused because the EVR paints into the window given to
    // SetVideoWindow.
    HRESULT Repaint(HWND) override { return dc->RepaintVideo(); }
    HRESULT NativeSize(LONG* w, LONG* h) override {
        // Starting from -1 makes an output that was not written show up as a wrong size instead of
        // a plausible zero.
        SIZE s = {-1, -1};
        HRESULT hr = dc->GetNativeVideoSize(&s, NULL);
        *w = s.cx;
        *h = s.cy;
        return hr;
    }
    HRESULT Image(BITMAPINFOHEADER* h, std::vector<BYTE>* bits) override {
        // The caller must set biSize before the call; the EVR refuses a header without it, as a
        // later test checks.
        h->biSize = sizeof(BITMAPINFOHEADER);
        BYTE* dib = NULL;
        DWORD size = 0;
        LONGLONG time = -1;
        HRESULT hr = dc->GetCurrentImage(h, &dib, &size, &time);
        if (hr != S_OK)
            return hr;
        // Unlike the VMRs, the EVR returns header and pixels separately, so the block starts with
        // the pixels and its length arrives in size. The two statements of the length have to
        // agree.
        EXPECT_EQ(h->biSizeImage, size);
        bits->assign(dib, dib + size);
        CoTaskMemFree(dib);
        return S_OK;
    }
    HRESULT ImageNull() override {
        // The header is valid here, so the null bits pointer is the reason for the refusal. The
        // null time is allowed; other tests pass it in calls that succeed.
        BITMAPINFOHEADER h = {};
        h.biSize = sizeof h;
        DWORD size = 0;
        return dc->GetCurrentImage(&h, NULL, &size, NULL);
    }
};

// One row of the renderer table: how to create the filter, what its first input is called and how
// to wrap it. The name becomes both the test's suffix and the screenshot's file name, so it must
// be unique and made of characters gtest accepts.
struct RendererCase {
    const char* name;
    const CLSID* clsid;
    const char16_t* pinName;
    // Returns a new Face that the caller owns; the fixture puts it into its unique_ptr.
    std::function<Face*(IBaseFilter*)> face;
};

// Adding a renderer here runs every VideoRendererTest case over it. The class ids are held by
// address, and the drawing test tells the EVR from the VMRs by comparing that address.
const RendererCase kRenderers[] = {
    {"Vmr7", &CLSID_VideoMixingRenderer, u"VMR Input0",
     [](IBaseFilter* f) -> Face* {
         return new VmrFace<IVMRFilterConfig, IVMRWindowlessControl>(f, IID_IVMRFilterConfig, IID_IVMRWindowlessControl,
                                                                     VMRMode_Windowless);
     }},
    {"Vmr9", &CLSID_VideoMixingRenderer9, u"VMR Input0",
     [](IBaseFilter* f) -> Face* {
         return new VmrFace<IVMRFilterConfig9, IVMRWindowlessControl9>(f, IID_IVMRFilterConfig9,
                                                                       IID_IVMRWindowlessControl9, VMR9Mode_Windowless);
     }},
    {"Evr", &CLSID_EnhancedVideoRenderer, u"EVR Input0", [](IBaseFilter* f) -> Face* { return new EvrFace(f); }},
};

// Gives each test a window, an unconnected renderer wrapped in its Face, and a harness whose
// source offers one RGB32 type. Connecting, running and giving the renderer the window are left to
// the tests, because several of them check what happens before those steps.
class VideoRendererTest : public QuartzTest, public ::testing::WithParamInterface<RendererCase> {
protected:
    void SetUp() override {
        hwnd = MakeWindow(64, 32);
        ASSERT_NE(nullptr, hwnd);
        filter = Create<IBaseFilter>(*GetParam().clsid, IID_IBaseFilter);
        ASSERT_NE(nullptr, filter);
        // The face is made while the filter is still unconnected, since its constructor is what
        // puts a VMR into windowless mode.
        face.reset(GetParam().face(filter));
        h.reset(new fh::FilterHarness(filter));
        h->source().OfferTypes({VideoType(MEDIASUBTYPE_RGB32, kW, kH, 32)});
        // Two buffers of one whole frame each: 32 * 16 * 4 = 2048 bytes.
        h->source().SetAllocator(2, kW * kH * 4);
    }
    // gtest runs this even when an ASSERT in SetUp failed, hence the null checks. The order
    // matters: streaming stops first, then the harness and the face give up their references, then
    // the test's own reference to the filter goes, and the window is destroyed once nothing draws
    // into it.
    void TearDown() override {
        if (h)
            h->Stop();
        h.reset();
        face.reset();
        if (filter)
            filter->Release();
        DestroyWindow(hwnd);
    }
    // Reads one client pixel as a COLORREF. It takes a fresh DC each time, which suits single
    // probes; the loops over a whole window hold one DC instead.
    COLORREF At(int x, int y) {
        HDC dc = GetDC(hwnd);
        COLORREF c = GetPixel(dc, x, y);
        ReleaseDC(hwnd, dc);
        return c;
    }

    HWND hwnd = NULL;
    IBaseFilter* filter = NULL;
    std::unique_ptr<Face> face;
    std::unique_ptr<fh::FilterHarness> h;
};

// Walks one frame through everything done with it: drawn to fill the window, read back as an
// image, letterboxed, cropped and repainted. A single Push feeds all of it, so the later steps
// also prove that the renderer kept the frame.
TEST_P(VideoRendererTest, DrawsFramesIntoTheWindowAndKeepsThePicture) {
    IPin* in = NULL;
    ASSERT_EQ(S_OK, filter->FindPin((LPCWSTR)GetParam().pinName, &in));
    // Finding the pin by its name is the whole check; the harness makes the connection.
    in->Release();
    ASSERT_EQ(S_OK, face->SetWindow(hwnd));
    ASSERT_EQ(S_OK, face->SetLetterbox(false));
    ASSERT_EQ(S_OK, h->ConnectInput());
    // The VMRs name their render device once connected; the EVR sends no such event.
    EXPECT_EQ(GetParam().clsid == &CLSID_EnhancedVideoRenderer ? 0u : 1u, h->graph().CountOf(EC_VMR_RENDERDEVICE_SET));
    LONG w = 0, hh = 0;
    ASSERT_EQ(S_OK, face->NativeSize(&w, &hh));
    EXPECT_EQ(kW, w);
    EXPECT_EQ(kH, hh);
    ASSERT_EQ(S_OK, h->Run());
    // The pixels are read right after this with no wait, so a running renderer must have the frame
    // on the window by the time Push returns.
    ASSERT_EQ(S_OK, h->Push(fh::Sample().Bytes(TestPicture())));

    // Stretched 2x into the 64x32 client area, top of the picture at the top: every pixel of the
    // window is the picture's pixel at half its coordinates.
    HDC dc = GetDC(hwnd);
    // Mismatches are counted and checked once, so a wrong picture gives one failure and not up to
    // 2048.
    int wrong = 0;
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 64; x++) {
            // Window rows 0 to 7 come from the four white picture rows; below them columns 0 to 31
            // are red and 32 to 63 blue.
            COLORREF want = y / 2 < 4 ? RGB(255, 255, 255) : x / 2 < kW / 2 ? RGB(255, 0, 0) : RGB(0, 0, 255);
            wrong += GetPixel(dc, x, y) != want;
        }
    EXPECT_EQ(0, wrong);
    std::string shot = std::string(getenv("WP_MACHINE")) + "/" + GetParam().name + ".png";
    EXPECT_TRUE(WpSaveSurfacePng(dc, shot.c_str()));
    ReleaseDC(hwnd, dc);

    // The image has the picture's own 32x16 size, not the 64x32 size it was drawn at.
    BITMAPINFOHEADER bih = {};
    std::vector<BYTE> bits;
    ASSERT_EQ(S_OK, face->Image(&bih, &bits));
    EXPECT_EQ(kW, bih.biWidth);
    EXPECT_EQ(kH, bih.biHeight);
    EXPECT_EQ(32, bih.biBitCount);
    // ASSERT, because the DibPixel calls below index the buffer by the header's size and would
    // read past a shorter one.
    ASSERT_EQ((size_t)(kW * kH * 4), bits.size());
    // Top left white, bottom left red and bottom right blue together rule out a picture that is
    // flipped or mirrored.
    EXPECT_EQ(0xFFFFFFu, DibPixel(bih, bits.data(), 0, 0));
    EXPECT_EQ(0xFF0000u, DibPixel(bih, bits.data(), 0, kH - 1));
    EXPECT_EQ(0x0000FFu, DibPixel(bih, bits.data(), kW - 1, kH - 1));

    // Letterboxed into a square: the picture keeps its shape, the bars take the border colour.
    ASSERT_EQ(S_OK, face->SetLetterbox(true));
    ASSERT_EQ(S_OK, face->SetBorder(RGB(0, 255, 0)));
    RECT square = {0, 0, 32, 32};
    // A 2:1 picture in a 32x32 square is 32x16, with 16 rows left over and 8 on each side: bars in
    // rows 0 to 7 and 24 to 31, picture in rows 8 to 23. So (16, 9) is picture row 1, white, and
    // (4, 20) is picture row 12, red. No frame is pushed, so the setter itself has to redraw.
    ASSERT_EQ(S_OK, face->SetDest(&square));
    EXPECT_EQ(RGB(0, 255, 0), At(16, 2));      // bar above
    EXPECT_EQ(RGB(255, 255, 255), At(16, 9));  // picture top rows from y = 8
    EXPECT_EQ(RGB(255, 0, 0), At(4, 20));
    EXPECT_EQ(RGB(0, 255, 0), At(16, 28));  // bar below

    // The right half of the source fills the whole window: blue below the white rows.
    ASSERT_EQ(S_OK, face->SetLetterbox(false));
    RECT whole = {0, 0, 64, 32};
    ASSERT_EQ(S_OK, face->SetDest(&whole));
    // The 16x16 half is stretched 4x across and 2x down. Window (4, 20) now shows picture pixel
    // (17, 10), blue where it was red with the whole source, and (60, 3) shows (31, 1), in the
    // white rows.
    ASSERT_EQ(S_OK, face->SetSourcePixels(RECT{16, 0, 32, 16}));
    EXPECT_EQ(RGB(0, 0, 255), At(4, 20));
    EXPECT_EQ(RGB(255, 255, 255), At(60, 3));

    // A repaint draws the kept frame again.
    HDC wdc = GetDC(hwnd);
    // The window is blackened behind the renderer's back and the black is confirmed, so the blue
    // found after Repaint can only have come from the repaint.
    RECT all = {0, 0, 64, 32};
    HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
    FillRect(wdc, &all, black);
    DeleteObject(black);
    ReleaseDC(hwnd, wdc);
    EXPECT_EQ(RGB(0, 0, 0), At(4, 20));
    ASSERT_EQ(S_OK, face->Repaint(hwnd));
    EXPECT_EQ(RGB(0, 0, 255), At(4, 20));
}

// A paused renderer shows the first picture it holds (the picture after a seek in a paused
// graph) while the sample waits for the graph to run.
TEST_P(VideoRendererTest, APausedRendererShowsThePictureItHolds) {
    ASSERT_EQ(S_OK, face->SetWindow(hwnd));
    ASSERT_EQ(S_OK, face->SetLetterbox(false));
    ASSERT_EQ(S_OK, h->ConnectInput());
    ASSERT_EQ(S_OK, h->Pause());
    // A code that Push is not expected to return, so the final check shows that the call completed
    // and stored its result.
    HRESULT pushed = E_PENDING;
    // A paused renderer holds on to the sample, so Push does not return until the graph moves on.
    // It runs on its own thread while this one watches the window.
    std::thread push([&] { pushed = h->Push(fh::Sample().Bytes(TestPicture())); });
    // The wait has a limit of 20 seconds, so a renderer that does not draw while paused fails the
    // checks below instead of hanging the run.
    ULONGLONG end = GetTickCount64() + 20000;
    while (At(4, 20) != RGB(255, 0, 0) && GetTickCount64() < end)
        Sleep(10);
    // These stay EXPECT: returning early with an ASSERT would destroy a thread that has not been
    // joined, which ends the process. The points are picture pixels (2, 10), (30, 10) and (15, 1).
    EXPECT_EQ(RGB(255, 0, 0), At(4, 20));
    EXPECT_EQ(RGB(0, 0, 255), At(60, 20));
    EXPECT_EQ(RGB(255, 255, 255), At(30, 2));
    // Stopping is what lets the waiting Push return, so it has to come before join. The result is
    // read only after join, when the other thread has finished writing it.
    h->Stop();
    push.join();
    EXPECT_EQ(S_OK, pushed);
}

// The order of the calls is part of the test. The first group needs a renderer with no connection,
// window or picture; the later ones connect it, then push frames that change its type while
// running, and finally reconnect it with a type it must refuse.
TEST_P(VideoRendererTest, BadCallsGetTheirCodes) {
    LONG w = 0, hh = 0;
    EXPECT_EQ(face->sizeBeforeConnection, face->NativeSize(&w, &hh));
    BITMAPINFOHEADER bih = {};
    std::vector<BYTE> bits;
    EXPECT_EQ(E_FAIL, face->Image(&bih, &bits));  // nothing presented yet
    EXPECT_EQ(E_POINTER, face->ImageNull());
    EXPECT_EQ(face->repaintWithoutWindow, face->Repaint(hwnd));  // no window given yet
    EXPECT_EQ(E_INVALIDARG, face->SetWindow((HWND)(UINT_PTR)0x7FFF0));
    // Right and bottom lie before left and top.
    RECT inverted = {10, 10, 0, 0};
    EXPECT_EQ(E_INVALIDARG, face->SetDest(&inverted));
    EXPECT_EQ(E_POINTER, face->SetDest(NULL));  // neither rectangle
    ASSERT_EQ(S_OK, h->ConnectInput());
    EXPECT_EQ(E_INVALIDARG, face->SetSourcePixels(RECT{8, 0, 8, 16}));  // empty
    // Frames shorter than the format are not shown.
    ASSERT_EQ(S_OK, h->Run());
    // One byte short of the 2048 the format needs. Push still succeeds, because the frame is
    // dropped without an error to upstream, and the image call goes on failing since nothing has
    // been shown.
    ASSERT_EQ(S_OK, h->Push(fh::Sample().Size(kW * kH * 4 - 1, 0x80)));
    EXPECT_EQ(E_FAIL, face->Image(&bih, &bits));
    // A sample that carries a new type is read in that type.
    std::vector<BYTE> rgb24(kW * kH * 3);
    // RGB24 stores blue, green, red, so offset 2 is red. A row is 32 * 3 = 96 bytes, already a
    // multiple of four, so no row padding is needed.
    for (size_t i = 0; i < rgb24.size(); i += 3)
        rgb24[i + 2] = 0xFF;  // red
    ASSERT_EQ(S_OK, h->Push(fh::Sample().Type(VideoType(MEDIASUBTYPE_RGB24, kW, kH, 24)).Bytes(rgb24)));
    ASSERT_EQ(S_OK, face->Image(&bih, &bits));
    EXPECT_EQ(0xFF0000u, DibPixel(bih, bits.data(), 3, 3));
    // A smaller picture after a source rectangle for the larger one: drawn from what exists.
    ASSERT_EQ(S_OK, face->SetWindow(hwnd));
    ASSERT_EQ(S_OK, face->SetLetterbox(false));
    // Set while the picture is still 32x16. The frame that follows is 8x4, so this rectangle then
    // reaches past its edges on a VMR and has to be fitted to the smaller picture.
    ASSERT_EQ(S_OK, face->SetSourcePixels(RECT{0, 0, kW, kH}));
    std::vector<BYTE> small(8 * 4 * 4, 0);
    for (size_t i = 1; i < small.size(); i += 4)
        small[i] = 0xFF;  // green
    ASSERT_EQ(S_OK, h->Push(fh::Sample().Type(VideoType(MEDIASUBTYPE_RGB32, 8, 4, 32)).Bytes(small)));
    ASSERT_EQ(S_OK, face->Image(&bih, &bits));
    EXPECT_EQ(8, bih.biWidth);
    EXPECT_EQ(RGB(0, 255, 0), At(2, 2));
    // A type the mixer cannot show is refused at connection.
    h->Stop();
    // Pins can be disconnected only while the filter is stopped.
    h->DisconnectAll();
    // The subtype says 32 bits while the header says 24, a contradiction the renderer must not
    // accept.
    h->source().OfferTypes({VideoType(MEDIASUBTYPE_RGB32, kW, kH, 24)});
    EXPECT_NE(S_OK, h->ConnectInput());
}

// IQualProp's figures on a manual clock standing at 1 s: ten frames due at 0, 40, ... 360 ms are
// drawn at once, each late by 1000 ms less its time (on average 820 ms, spread 115 ms); a frame
// shorter than the format is dropped; a new run starts the figures again.
TEST_P(VideoRendererTest, QualityFiguresCountFramesDrawnAndDroppedAndTheirLateness) {
    // The harness and the test share the filter, so this reference is released by hand at the end.
    // The lambdas below hold the bare pointer and must not be called after that.
    IQualProp* q = Query<IQualProp>(filter, IID_IQualProp);
    ASSERT_NE(nullptr, q);
    // Called by name: a pointer to a member of another calling convention would not call it so.
    struct Figure {
        const char* name;
        std::function<HRESULT(int*)> get;
    };
    // The order is relied on below, where figures are read by index: 0 dropped, 1 drawn, 2 rate, 3
    // jitter, 4 average offset, 5 offset deviation.
    const Figure figures[] = {{"dropped", [q](int* v) { return q->get_FramesDroppedInRenderer(v); }},
                              {"drawn", [q](int* v) { return q->get_FramesDrawn(v); }},
                              {"rate", [q](int* v) { return q->get_AvgFrameRate(v); }},
                              {"jitter", [q](int* v) { return q->get_Jitter(v); }},
                              {"average offset", [q](int* v) { return q->get_AvgSyncOffset(v); }},
                              {"offset deviation", [q](int* v) { return q->get_DevSyncOffset(v); }}};
    auto figure = [&](int i) {
        // An unlikely starting value, so a getter that returns S_OK without writing its output is
        // caught.
        int v = -12345;
        EXPECT_EQ(S_OK, figures[i].get(&v)) << figures[i].name;
        return v;
    };
    for (const Figure& f : figures)
        EXPECT_EQ(E_POINTER, f.get(nullptr)) << f.name;
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(0, figure(i)) << figures[i].name << " before any frame";

    ASSERT_EQ(S_OK, h->ConnectInput());
    // Reference time counts units of 100 ns, so this is 1 s. The clock does not advance by itself,
    // which makes the lateness figures exact. With a start time of 0, the stream time is 1 s for
    // the whole run.
    h->clock().SetManual(10000000);
    ASSERT_EQ(S_OK, h->Run(0));
    const REFERENCE_TIME frame = 400000;
    // Frame k is due at 40k ms and so is 1000 - 40k ms late: 1000, 960, down to 640. The average
    // is 820. The deviation divides by the full count of ten: 40 * sqrt(8.25) = 114.9, reported as
    // 115; dividing by nine would give 121.
    for (int k = 0; k < 10; ++k)
        ASSERT_EQ(S_OK, h->Push(fh::Sample().Bytes(TestPicture()).Times(k * frame, (k + 1) * frame)));
    // Due at 400 ms, this short frame would be 600 ms late. Counting it would pull the average
    // down to 800, so the 820 below also shows that dropped frames stay out of the lateness.
    ASSERT_EQ(S_OK, h->Push(fh::Sample().Size(kW * kH * 4 - 1, 0x80).Times(10 * frame, 11 * frame)));
    EXPECT_EQ(1, figure(0));
    EXPECT_EQ(10, figure(1));
    // Rate and jitter are checked against a bound and not an exact value.
    EXPECT_GT(figure(2), 0) << "ten frames drawn one after the other";
    EXPECT_GE(figure(3), 0);
    EXPECT_EQ(820, figure(4));
    EXPECT_EQ(115, figure(5));

    h->Stop();
    ASSERT_EQ(S_OK, h->Run(0));
    EXPECT_EQ(0, figure(0)) << "a new run counts again";
    EXPECT_EQ(0, figure(1));
    // A single frame due at 0 is 1000 ms late. Had the ten earlier frames still counted, the
    // average would be lower.
    ASSERT_EQ(S_OK, h->Push(fh::Sample().Bytes(TestPicture()).Times(0, frame)));
    EXPECT_EQ(1, figure(1));
    EXPECT_EQ(1000, figure(4));
    q->Release();
}

// The suffix comes from the row's name, so a failure reads as Vmr7, Vmr9 or Evr and not as an
// index.
INSTANTIATE_TEST_SUITE_P(All, VideoRendererTest, ::testing::ValuesIn(kRenderers),
                         [](const ::testing::TestParamInfo<RendererCase>& i) { return std::string(i.param.name); });

// ---- the mixer ----------------------------------------------------------------------------------

// A second upstream filter for input 1, started and stopped with the harness.
struct SecondSource {
    // Holds the reference taken in the constructor and given back in the destructor. The harness
    // does not know this source, so a test runs, feeds and stops it through this pointer.
    fh::ScriptSource* src;
    explicit SecondSource(const CMediaType& mt, long bytes) {
        src = new fh::ScriptSource();
        src->AddRef();
        src->OfferTypes({mt});
        src->SetAllocator(2, bytes);
    }
    // Stops before breaking the connection, as connected pins require, then disconnects both ends,
    // since each pin keeps its own record of the other. ConnectedTo returned a reference to the
    // peer, which is released here. Tests declare this object after the harness, so it is
    // destroyed first.
    ~SecondSource() {
        src->Stop();
        IPin* p = src->GetPin(0);
        IPin* peer = NULL;
        if (p->ConnectedTo(&peer) == S_OK) {
            peer->Disconnect();
            peer->Release();
            p->Disconnect();
        }
        src->Release();
    }
    // The null type leaves the choice to the pins, which settle on the one type this source
    // offers.
    HRESULT Connect(IPin* to) { return src->GetPin(0)->Connect(to, NULL); }
};

// The type of a second stream whose pixels carry their own alpha in the top byte.
CMediaType Argb(LONG w, LONG h) {
    CMediaType mt = VideoType(MEDIASUBTYPE_ARGB32, w, h, 32);
    return mt;
}

class Vmr9MixerTest : public QuartzTest {};

// Follows two streams through one mixer and changes alpha, activation, depth and placement in
// turn. Each change is checked without a new frame, so the setters have to compose the kept frames
// again and redraw the window.
TEST_F(Vmr9MixerTest, SecondStreamBlendsOverTheFirstWithItsAlphaWhileActive) {
    HWND hwnd = MakeWindow(64, 32);
    IBaseFilter* vmr = Create<IBaseFilter>(CLSID_VideoMixingRenderer9, IID_IBaseFilter);
    IVMRFilterConfig9* cfg = Query<IVMRFilterConfig9>(vmr, IID_IVMRFilterConfig9);
    // A refused count does not use up the single chance to configure the filter: the call with 2
    // that follows still works.
    EXPECT_EQ(E_INVALIDARG, cfg->SetNumberOfStreams(MAX_MIXER_STREAMS + 1));
    ASSERT_EQ(S_OK, cfg->SetNumberOfStreams(2));
    EXPECT_EQ(E_FAIL, cfg->SetNumberOfStreams(3));  // configured once
    DWORD n = 0;
    EXPECT_EQ(S_OK, cfg->GetNumberOfStreams(&n));
    EXPECT_EQ(2u, n);
    ASSERT_EQ(S_OK, cfg->SetRenderingMode(VMR9Mode_Windowless));
    IVMRWindowlessControl9* wl = Query<IVMRWindowlessControl9>(vmr, IID_IVMRWindowlessControl9);
    ASSERT_EQ(S_OK, wl->SetVideoClippingWindow(hwnd));
    IVMRMixerControl9* mix = Query<IVMRMixerControl9>(vmr, IID_IVMRMixerControl9);
    ASSERT_NE(nullptr, mix);
    // Stream 1 exists by now but nothing is connected to it, which is a different error from a
    // stream number that does not exist.
    EXPECT_EQ(VFW_E_NOT_CONNECTED, mix->SetAlpha(1, 0.5f));

    {
        // The block makes the harness and the second source go away before the filter's interfaces
        // are released below.
        fh::FilterHarness h(vmr);
        h.source().OfferTypes({VideoType(MEDIASUBTYPE_RGB32, kW, kH, 32)});
        h.source().SetAllocator(2, kW * kH * 4);
        ASSERT_EQ(S_OK, h.ConnectInput());
        IPin* in1 = NULL;
        ASSERT_EQ(S_OK, vmr->FindPin(u"VMR Input1", &in1));
        SecondSource osd(Argb(kW, kH), kW * kH * 4);
        ASSERT_EQ(S_OK, osd.Connect(in1));
        IVMRVideoStreamControl9* sc = Query<IVMRVideoStreamControl9>(in1, IID_IVMRVideoStreamControl9);
        ASSERT_NE(nullptr, sc);
        // The pin speaks the version 9 interface only. A null result holds no reference, so there
        // is nothing to release.
        EXPECT_EQ(nullptr, Query<IVMRVideoStreamControl>(in1, IID_IVMRVideoStreamControl));

        // Alpha runs from 0 to 1, and with two streams the valid numbers are 0 and 1.
        EXPECT_EQ(E_INVALIDARG, mix->SetAlpha(1, 1.5f));
        EXPECT_EQ(E_INVALIDARG, mix->SetAlpha(2, 0.5f));  // no such stream
        ASSERT_EQ(S_OK, mix->SetAlpha(1, 0.5f));
        float a = 0;
        EXPECT_EQ(S_OK, mix->GetAlpha(1, &a));
        // 0.5 has an exact float representation, so plain equality is enough.
        EXPECT_EQ(0.5f, a);

        ASSERT_EQ(S_OK, h.Run());
        // The harness runs its own source and the filter; the second source has to be started
        // separately.
        ASSERT_EQ(S_OK, osd.src->Run(0));
        ASSERT_EQ(S_OK, h.Push(fh::Sample().Bytes(Fill(kW, kH, [](LONG, LONG) { return 0xFF0000u; }))));
        // A stream that has sent nothing covers nothing.
        BYTE* dib = NULL;
        ASSERT_EQ(S_OK, wl->GetCurrentImage(&dib));
        BITMAPINFOHEADER* bih = (BITMAPINFOHEADER*)dib;
        EXPECT_EQ(0xFF0000u, DibPixel(*bih, dib + sizeof *bih, 4, 4));
        CoTaskMemFree(dib);

        // Opaque white on the left half, transparent on the right, at stream alpha 0.5.
        ASSERT_EQ(S_OK, osd.src->Push(fh::Sample().Bytes(
                            Fill(kW, kH, [](LONG x, LONG) { return x < kW / 2 ? 0xFFFFFFFFu : 0x00FFFFFFu; }))));
        ASSERT_EQ(S_OK, wl->GetCurrentImage(&dib));
        bih = (BITMAPINFOHEADER*)dib;
        // Column 4 lies in the opaque half of the overlay and column 28 in the transparent half.
        DWORD left = DibPixel(*bih, dib + sizeof *bih, 4, 4), right = DibPixel(*bih, dib + sizeof *bih, 28, 4);
        CoTaskMemFree(dib);
        // White over red at 0.5 leaves red at 255, while green and blue become 255 * 0.5 = 127.5.
        // That may round either way, hence the tolerance of 1. On the right, pixel alpha 0 cancels
        // the overlay whatever the stream alpha is.
        EXPECT_EQ(0xFFu, left >> 16);
        EXPECT_NEAR(128, (int)((left >> 8) & 0xFF), 1);
        EXPECT_NEAR(128, (int)(left & 0xFF), 1);
        EXPECT_EQ(0xFF0000u, right);
        HDC dc = GetDC(hwnd);
        // The window is twice the picture's size, so x = 8 and x = 56 are picture columns 4 and
        // 28, the same two probes as above.
        EXPECT_NEAR(128, (int)GetGValue(GetPixel(dc, 8, 16)), 1);  // the window shows the blend
        EXPECT_EQ(RGB(255, 0, 0), GetPixel(dc, 56, 16));

        // Inactive: not drawn at all.
        ASSERT_EQ(S_OK, sc->SetStreamActiveState(FALSE));
        EXPECT_EQ(RGB(255, 0, 0), GetPixel(dc, 8, 16));
        ASSERT_EQ(S_OK, sc->SetStreamActiveState(TRUE));
        EXPECT_NEAR(128, (int)GetGValue(GetPixel(dc, 8, 16)), 1);

        // Further back than the opaque first stream: hidden behind it.
        ASSERT_EQ(S_OK, mix->SetZOrder(1, 5));
        EXPECT_EQ(RGB(255, 0, 0), GetPixel(dc, 8, 16));
        // Back at 0 the second stream lies over the first again, which the placement checks below
        // depend on.
        ASSERT_EQ(S_OK, mix->SetZOrder(1, 0));

        // Squeezed into the right half of the picture, opaque.
        ASSERT_EQ(S_OK, mix->SetAlpha(1, 1.0f));
        // The overlay's 32 columns are squeezed into picture columns 16 to 31, its opaque half
        // into 16 to 23 and its transparent half into 24 to 31. Window x = 8 is therefore
        // uncovered red, x = 40 (column 20) is white and x = 56 (column 28) shows red through the
        // transparent part.
        VMR9NormalizedRect half = {0.5f, 0, 1, 1};
        ASSERT_EQ(S_OK, mix->SetOutputRect(1, &half));
        EXPECT_EQ(RGB(255, 0, 0), GetPixel(dc, 8, 16));
        EXPECT_EQ(RGB(255, 255, 255), GetPixel(dc, 40, 16));
        EXPECT_EQ(RGB(255, 0, 0), GetPixel(dc, 56, 16));
        // The right edge lies before the left one.
        VMR9NormalizedRect bad = {0.5f, 0, 0.25f, 1};
        EXPECT_EQ(E_INVALIDARG, mix->SetOutputRect(1, &bad));
        ReleaseDC(hwnd, dc);

        // Both sources stop before the pin references go and before the block's end disconnects
        // them.
        osd.src->Stop();
        h.Stop();
        sc->Release();
        in1->Release();
    }
    mix->Release();
    wl->Release();
    cfg->Release();
    vmr->Release();
    DestroyWindow(hwnd);
}

// The background colour shows wherever the picture leaves the mixed picture uncovered, in the
// window and in the current image alike, also where an earlier placement had covered it.
TEST_F(Vmr9MixerTest, TheBackgroundShowsWhereThePictureLeavesItUncovered) {
    HWND hwnd = MakeWindow(64, 32);  // twice the picture's size
    IBaseFilter* vmr = Create<IBaseFilter>(CLSID_VideoMixingRenderer9, IID_IBaseFilter);
    IVMRFilterConfig9* cfg = Query<IVMRFilterConfig9>(vmr, IID_IVMRFilterConfig9);
    ASSERT_EQ(S_OK, cfg->SetNumberOfStreams(1));
    ASSERT_EQ(S_OK, cfg->SetRenderingMode(VMR9Mode_Windowless));
    IVMRWindowlessControl9* wl = Query<IVMRWindowlessControl9>(vmr, IID_IVMRWindowlessControl9);
    ASSERT_EQ(S_OK, wl->SetVideoClippingWindow(hwnd));
    IVMRMixerControl9* mix = Query<IVMRMixerControl9>(vmr, IID_IVMRMixerControl9);
    ASSERT_NE(nullptr, mix);
    // This is a COLORREF, so blue is in its high byte; the same blue reads as 0x0000FF in the
    // image below.
    ASSERT_EQ(S_OK, mix->SetBackgroundClr(RGB(0, 0, 255)));
    {
        fh::FilterHarness h(vmr);
        h.source().OfferTypes({VideoType(MEDIASUBTYPE_RGB32, kW, kH, 32)});
        h.source().SetAllocator(2, kW * kH * 4);
        ASSERT_EQ(S_OK, h.ConnectInput());
        ASSERT_EQ(S_OK, h.Run());
        // Left, top, right, bottom in picture pixels.
        const RECT placements[] = {{0, 0, 32, 16}, {0, 0, 16, 16}, {8, 4, 24, 12},
                                   {0, 0, 32, 16}, {0, 8, 32, 16}, {16, 0, 32, 8}};
        // One DC serves the whole loop, so each pass reads the window as the previous placement
        // left it and the new one changed it.
        HDC dc = GetDC(hwnd);
        // Full coverage comes both first and fourth, directly before a smaller placement, so red
        // left behind by the larger one would be found in the area that should have turned blue.
        for (const RECT& at : placements) {
            SCOPED_TRACE(testing::Message() << at.left << "," << at.top << " - " << at.right << "," << at.bottom);
            // For example {8, 4, 24, 12} becomes {0.25, 0.25, 0.75, 0.75}. The picture's sides are
            // powers of two, so these fractions are exact and the edges fall on whole pixels.
            VMR9NormalizedRect n = {(float)at.left / kW, (float)at.top / kH, (float)at.right / kW,
                                    (float)at.bottom / kH};
            ASSERT_EQ(S_OK, mix->SetOutputRect(0, &n));
            ASSERT_EQ(S_OK, h.Push(fh::Sample().Bytes(Fill(kW, kH, [](LONG, LONG) { return 0xFF0000u; }))));
            BYTE* dib = NULL;
            ASSERT_EQ(S_OK, wl->GetCurrentImage(&dib));
            const BITMAPINFOHEADER* bih = (const BITMAPINFOHEADER*)dib;
            int wrong = 0;
            for (LONG y = 0; y < kH; y++)
                for (LONG x = 0; x < kW; x++) {
                    POINT p = {x, y};
                    // PtInRect leaves out the right and bottom edges, which matches how a
                    // placement covers pixels: {0, 0, 16, 16} covers columns 0 to 15.
                    const bool inside = PtInRect(&at, p);
                    const DWORD image = DibPixel(*bih, dib + sizeof *bih, x, y);
                    // Samples one of the four window pixels that picture pixel (x, y) is enlarged
                    // to, the lower right one.
                    const COLORREF shown = GetPixel(dc, 2 * x + 1, 2 * y + 1);
                    // The counter goes up for each wrong pixel but only the first four are
                    // described, so a badly wrong picture does not flood the log. The count is
                    // still checked after the loops.
                    if ((image != (inside ? 0xFF0000u : 0x0000FFu) ||
                         shown != (inside ? RGB(255, 0, 0) : RGB(0, 0, 255))) &&
                        wrong++ < 4)
                        ADD_FAILURE() << "pixel " << x << "," << y << ": image " << std::hex << image << ", window "
                                      << shown;
                }
            EXPECT_EQ(0, wrong);
            CoTaskMemFree(dib);
        }
        ReleaseDC(hwnd, dc);
        h.Stop();
    }
    mix->Release();
    wl->Release();
    cfg->Release();
    vmr->Release();
    DestroyWindow(hwnd);
}

// First the control's bookkeeping without any connection, then its effect on a real frame, with
// the brightness of 40 that survived the refused call.
TEST_F(Vmr9MixerTest, ProcAmpRoundTripsAndChangesThePicture) {
    IBaseFilter* vmr = Create<IBaseFilter>(CLSID_VideoMixingRenderer9, IID_IBaseFilter);
    IVMRFilterConfig9* cfg = Query<IVMRFilterConfig9>(vmr, IID_IVMRFilterConfig9);
    ASSERT_EQ(S_OK, cfg->SetRenderingMode(VMR9Mode_Windowless));
    IVMRMixerControl9* mix = Query<IVMRMixerControl9>(vmr, IID_IVMRMixerControl9);
    // The caller fills in the structure's size and the one property it asks about; the call fills
    // in the rest.
    VMR9ProcAmpControlRange r = {sizeof r, ProcAmpControl9_Brightness};
    ASSERT_EQ(S_OK, mix->GetProcAmpControlRange(0, &r));
    EXPECT_EQ(-100.0f, r.MinValue);
    EXPECT_EQ(100.0f, r.MaxValue);
    EXPECT_EQ(0.0f, r.DefaultValue);
    // A size that does not match the structure is refused.
    r.dwSize = 4;
    EXPECT_EQ(E_INVALIDARG, mix->GetProcAmpControlRange(0, &r));
    VMR9ProcAmpControl c = {sizeof c, ProcAmpControl9_Brightness, 40.0f, 0, 0, 0};
    ASSERT_EQ(S_OK, mix->SetProcAmpControl(0, &c));
    // One step above the reported maximum. The value read back afterwards is still 40, so a
    // refused call leaves the setting alone.
    c.Brightness = 101;
    EXPECT_EQ(E_INVALIDARG, mix->SetProcAmpControl(0, &c));
    VMR9ProcAmpControl back = {sizeof back};
    ASSERT_EQ(S_OK, mix->GetProcAmpControl(0, &back));
    EXPECT_EQ(40.0f, back.Brightness);
    EXPECT_EQ(1.0f, back.Contrast);  // untouched: flags named only brightness

    {
        fh::FilterHarness h(vmr);
        h.source().OfferTypes({VideoType(MEDIASUBTYPE_RGB32, 4, 2, 32)});
        h.source().SetAllocator(2, 32);
        ASSERT_EQ(S_OK, h.ConnectInput());
        ASSERT_EQ(S_OK, h.Run());
        ASSERT_EQ(S_OK, h.Push(fh::Sample().Bytes(Fill(4, 2, [](LONG, LONG) { return 0x606060u; }))));
        // No window was ever given to this renderer; the picture is judged from the current image
        // alone.
        IVMRWindowlessControl9* wl = Query<IVMRWindowlessControl9>(vmr, IID_IVMRWindowlessControl9);
        BYTE* dib = NULL;
        ASSERT_EQ(S_OK, wl->GetCurrentImage(&dib));
        DWORD px = DibPixel(*(BITMAPINFOHEADER*)dib, dib + sizeof(BITMAPINFOHEADER), 1, 1);
        CoTaskMemFree(dib);
        // 40 luma steps brighter: about 0x60 + 40 * 1.164 in every channel.
        EXPECT_NEAR(0x60 + 47, (int)(px & 0xFF), 2);
        // Brightness shifts luma and leaves chroma alone, so grey has to stay grey and red must
        // rise as much as blue. The factor 1.164 is 255 / 219, the stretch from studio luma to
        // full range: 40 * 1.164 is about 47.
        EXPECT_NEAR(0x60 + 47, (int)((px >> 16) & 0xFF), 2);
        wl->Release();
        h.Stop();
    }
    mix->Release();
    cfg->Release();
    vmr->Release();
}

// Checks that the size reported, the image's size and the pixels taken all follow rcSource and not
// the bitmap's dimensions.
TEST_F(Vmr9MixerTest, TheFormatsSourceRectangleIsThePicture) {
    // An 8x4 top-down bitmap whose picture is its middle 4x2: the rest is stride and padding.
    IBaseFilter* vmr = Create<IBaseFilter>(CLSID_VideoMixingRenderer9, IID_IBaseFilter);
    IVMRFilterConfig9* cfg = Query<IVMRFilterConfig9>(vmr, IID_IVMRFilterConfig9);
    ASSERT_EQ(S_OK, cfg->SetRenderingMode(VMR9Mode_Windowless));
    // The negative height makes row 0 in memory the top row, so the y that Fill passes on is
    // counted from the top in this test.
    CMediaType mt = VideoType(MEDIASUBTYPE_RGB32, 8, -4, 32);
    // Left 2, top 1, right 6, bottom 3: a picture of 4 columns and 2 rows.
    SetRect(&((VIDEOINFOHEADER*)mt.Format())->rcSource, 2, 1, 6, 3);
    {
        fh::FilterHarness h(vmr);
        h.source().OfferTypes({mt});
        // The buffers hold the whole 8x4 bitmap, since frames arrive with their margins.
        h.source().SetAllocator(2, 8 * 4 * 4);
        ASSERT_EQ(S_OK, h.ConnectInput());
        IVMRWindowlessControl9* wl = Query<IVMRWindowlessControl9>(vmr, IID_IVMRWindowlessControl9);
        LONG w = 0, hh = 0;
        ASSERT_EQ(S_OK, wl->GetNativeVideoSize(&w, &hh, NULL, NULL));
        EXPECT_EQ(4, w);
        EXPECT_EQ(2, hh);
        ASSERT_EQ(S_OK, h.Run());
        // Each pixel holds its own coordinates; outside the picture everything is white.
        ASSERT_EQ(S_OK, h.Push(fh::Sample().Bytes(Fill(8, 4, [](LONG x, LONG y) {
            return x >= 2 && x < 6 && y >= 1 && y < 3 ? (DWORD)(x << 16 | y << 8) : 0xFFFFFFu;
        }))));
        BYTE* dib = NULL;
        ASSERT_EQ(S_OK, wl->GetCurrentImage(&dib));
        const BITMAPINFOHEADER* bih = (const BITMAPINFOHEADER*)dib;
        EXPECT_EQ(4, bih->biWidth);
        EXPECT_EQ(2, bih->biHeight);
        // Picture pixel (x, y) must hold the coordinates of bitmap pixel (x + 2, y + 1); at (0, 0)
        // that is 0x020100. The image comes back bottom-up although the source was top-down, which
        // is why DibPixel can read it.
        for (LONG y = 0; y < 2; y++)
            for (LONG x = 0; x < 4; x++)
                EXPECT_EQ((DWORD)((x + 2) << 16 | (y + 1) << 8), DibPixel(*bih, dib + sizeof *bih, x, y));
        CoTaskMemFree(dib);
        wl->Release();
        h.Stop();
    }
    cfg->Release();
    vmr->Release();
}

// ---- the VMR-7's mixer and pins -----------------------------------------------------------------

class Vmr7Test : public QuartzTest {};

// Runs without a connection or a frame, following how the filter's interfaces change as it is
// configured: no mixer control at first, then windowless mode, then two streams with their pins
// and controls. The order of the calls is what is being tested.
TEST_F(Vmr7Test, MixerExistsOnceStreamsAreSetAndPinsCarryTheirControls) {
    IBaseFilter* vmr = Create<IBaseFilter>(CLSID_VideoMixingRenderer, IID_IBaseFilter);
    IVMRFilterConfig* cfg = Query<IVMRFilterConfig>(vmr, IID_IVMRFilterConfig);
    EXPECT_EQ(nullptr, Query<IVMRMixerControl>(vmr, IID_IVMRMixerControl));
    DWORD n = 0;
    // Until streams are set the VMR-7 has no mixer, so it has no count to report.
    EXPECT_EQ(VFW_E_VMR_NOT_IN_MIXER_MODE, cfg->GetNumberOfStreams(&n));
    EXPECT_EQ(E_NOTIMPL, cfg->SetRenderingMode(VMRMode_Renderless));
    ASSERT_EQ(S_OK, cfg->SetRenderingMode(VMRMode_Windowed));  // the default: no change
    ASSERT_EQ(S_OK, cfg->SetRenderingMode(VMRMode_Windowless));
    EXPECT_EQ(VFW_E_WRONG_STATE, cfg->SetRenderingMode(VMRMode_Windowed));  // never back
    // This call brings both the mixer and the second input pin into being; the queries below rely
    // on it.
    ASSERT_EQ(S_OK, cfg->SetNumberOfStreams(2));
    EXPECT_EQ(S_OK, cfg->GetNumberOfStreams(&n));
    EXPECT_EQ(2u, n);
    IVMRMixerControl* mix = Query<IVMRMixerControl>(vmr, IID_IVMRMixerControl);
    ASSERT_NE(nullptr, mix);
    EXPECT_EQ(VFW_E_NOT_CONNECTED, mix->SetAlpha(1, 1.0f));
    IVMRAspectRatioControl* ar = Query<IVMRAspectRatioControl>(vmr, IID_IVMRAspectRatioControl);
    ASSERT_EQ(S_OK, ar->SetAspectRatioMode(VMR_ARMODE_LETTER_BOX));
    DWORD mode = 0;
    EXPECT_EQ(S_OK, ar->GetAspectRatioMode(&mode));
    EXPECT_EQ((DWORD)VMR_ARMODE_LETTER_BOX, mode);
    // A value outside the aspect ratio modes.
    EXPECT_EQ(E_INVALIDARG, ar->SetAspectRatioMode(7));

    // Input 0 reports the colour key through IOverlay; every input has the VMR-7 stream control.
    IVMRWindowlessControl* wl = Query<IVMRWindowlessControl>(vmr, IID_IVMRWindowlessControl);
    // The key is set on the filter's windowless control and read back through the input pin, so
    // both must look at the same state.
    ASSERT_EQ(S_OK, wl->SetColorKey(RGB(1, 2, 3)));
    IPin* in0 = PinOf(vmr, PINDIR_INPUT, 0);
    IPin* in1 = PinOf(vmr, PINDIR_INPUT, 1);
    ASSERT_NE(nullptr, in1);
    IOverlay* ov = Query<IOverlay>(in0, IID_IOverlay);
    ASSERT_NE(nullptr, ov);
    COLORKEY key = {};
    EXPECT_EQ(S_OK, ov->GetColorKey(&key));
    EXPECT_EQ((DWORD)CK_RGB, key.KeyType);
    // A single colour is reported as a range whose two ends are equal.
    EXPECT_EQ(RGB(1, 2, 3), key.LowColorValue);
    EXPECT_EQ(RGB(1, 2, 3), key.HighColorValue);
    IVMRVideoStreamControl* sc = Query<IVMRVideoStreamControl>(in1, IID_IVMRVideoStreamControl);
    ASSERT_NE(nullptr, sc);
    EXPECT_EQ(VFW_E_NOT_CONNECTED, sc->SetStreamActiveState(FALSE));
    // The counterpart of the VMR-9 check: a pin offers the stream control of its own generation
    // and not the other's.
    EXPECT_EQ(nullptr, Query<IVMRVideoStreamControl9>(in1, IID_IVMRVideoStreamControl9));

    sc->Release();
    ov->Release();
    in0->Release();
    in1->Release();
    wl->Release();
    ar->Release();
    mix->Release();
    cfg->Release();
    vmr->Release();
}

// ---- pixel formats ------------------------------------------------------------------------------

struct FormatCase {
    const char* name;
    const GUID* subtype;
    WORD bits;
    // Written over the biCompression of the type built by VideoType; for the YUV rows it is the
    // format's four-character code.
    DWORD compression;
    std::vector<BYTE> frame;  // 4x2 pixels of one colour
    DWORD expect;             // 0xRRGGBB
    // Has the test rewrite the type as a VIDEOINFOHEADER2 with a 16:9 picture, so that format
    // block is covered too.
    bool vih2;
};

// Builds a one-colour frame from the smallest unit of a packed format. Three bytes repeated 8
// times are the 24 bytes of 4x2 RGB24 pixels; a four-byte YUY2 unit holds two pixels, so 4 repeats
// are enough.
std::vector<BYTE> Repeat(std::vector<BYTE> unit, size_t times) {
    std::vector<BYTE> out;
    for (size_t i = 0; i < times; i++)
        out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

// BT.601 studio-range red: Y 81, Cb 90, Cr 240.
const FormatCase kFormatCases[] = {
    {"Rgb24", &MEDIASUBTYPE_RGB24, 24, BI_RGB, Repeat({0x00, 0x80, 0xFF}, 8), 0xFF8000, false},
    {"Argb4444", &MEDIASUBTYPE_ARGB4444, 16, BI_BITFIELDS, Repeat({0x0F, 0xF0}, 8), 0x0000FF, true},
    {"Rgb565", &MEDIASUBTYPE_RGB565, 16, BI_BITFIELDS, Repeat({0xE0, 0x07}, 8), 0x00FF00, false},  // green
    {"Rgb555", &MEDIASUBTYPE_RGB555, 16, BI_RGB, Repeat({0x1F, 0x7C}, 8), 0xFF00FF, false},        // magenta
    {"Yuy2", &MEDIASUBTYPE_YUY2, 16, 0x32595559, Repeat({81, 90, 81, 240}, 4), 0xFE0000, false},
    {"Uyvy", &MEDIASUBTYPE_UYVY, 16, 0x59565955, Repeat({90, 81, 240, 81}, 4), 0xFE0000, false},
    {"Ayuv", &MEDIASUBTYPE_AYUV, 32, 0x56555941, Repeat({240, 90, 81, 255}, 8), 0xFE0000, false},
    {"Nv12", &MEDIASUBTYPE_NV12, 12, 0x3231564E, {81, 81, 81, 81, 81, 81, 81, 81, 90, 240, 90, 240}, 0xFE0000, false},
    {"Yv12", &MEDIASUBTYPE_YV12, 12, 0x32315659, {81, 81, 81, 81, 81, 81, 81, 81, 240, 240, 90, 90}, 0xFE0000, false},
};

class PixelFormatTest : public QuartzTest, public ::testing::WithParamInterface<FormatCase> {};

// Sends one frame of a single colour through the mixer and compares all eight pixels of the
// current image. The YUV rows expect 0xFE for red: 1.164 * (81 - 16) + 1.596 * (240 - 128) is
// about 254.4, while green and blue come out just below 0 and are clamped.
TEST_P(PixelFormatTest, FramesShowInTheirColour) {
    const FormatCase& c = GetParam();
    IBaseFilter* vmr = Create<IBaseFilter>(CLSID_VideoMixingRenderer9, IID_IBaseFilter);
    IVMRFilterConfig9* cfg = Query<IVMRFilterConfig9>(vmr, IID_IVMRFilterConfig9);
    ASSERT_EQ(S_OK, cfg->SetRenderingMode(VMR9Mode_Windowless));
    CMediaType mt = VideoType(*c.subtype, 4, 2, c.bits);
    ((VIDEOINFOHEADER*)mt.Format())->bmiHeader.biCompression = c.compression;
    if (c.vih2) {
        // A copy by value, because allocating the new format block replaces the one this header
        // lives in. The compression code was stored before this, so it is carried over with
        // bmiHeader.
        VIDEOINFOHEADER old = *(VIDEOINFOHEADER*)mt.Format();
        mt.SetFormatType(&FORMAT_VideoInfo2);
        VIDEOINFOHEADER2* v2 = (VIDEOINFOHEADER2*)mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2));
        // Clears the new block, which leaves the source and target rectangles empty, meaning the
        // whole picture.
        memset(v2, 0, sizeof *v2);
        v2->bmiHeader = old.bmiHeader;
        // The 4x2 picture is 2:1, so a ratio of 16:9 read back later can only have come from these
        // fields.
        v2->dwPictAspectRatioX = 16;
        v2->dwPictAspectRatioY = 9;
    }
    {
        fh::FilterHarness h(vmr);
        h.source().OfferTypes({mt});
        // More than any frame in the table needs; the largest, at 32 bits a pixel, takes 32 bytes.
        h.source().SetAllocator(2, 64);
        ASSERT_EQ(S_OK, h.ConnectInput());
        ASSERT_EQ(S_OK, h.Run());
        ASSERT_EQ(S_OK, h.Push(fh::Sample().Bytes(c.frame)));
        IVMRWindowlessControl9* wl = Query<IVMRWindowlessControl9>(vmr, IID_IVMRWindowlessControl9);
        BYTE* dib = NULL;
        ASSERT_EQ(S_OK, wl->GetCurrentImage(&dib));
        const BITMAPINFOHEADER* bih = (const BITMAPINFOHEADER*)dib;
        for (LONG y = 0; y < 2; y++)
            for (LONG x = 0; x < 4; x++) {
                DWORD px = DibPixel(*bih, dib + sizeof *bih, x, y);
                // Compares blue, green and red in turn. The tolerance of 2 leaves room for
                // rounding in the colour conversion.
                for (int shift = 0; shift <= 16; shift += 8)
                    EXPECT_NEAR((int)((c.expect >> shift) & 0xFF), (int)((px >> shift) & 0xFF), 2)
                        << "pixel " << x << "," << y;
            }
        CoTaskMemFree(dib);
        if (c.vih2) {
            LONG arw = 0, arh = 0;
            EXPECT_EQ(S_OK, wl->GetNativeVideoSize(NULL, NULL, &arw, &arh));
            EXPECT_EQ(16, arw);
            EXPECT_EQ(9, arh);
        }
        wl->Release();
        h.Stop();
    }
    cfg->Release();
    vmr->Release();
}

INSTANTIATE_TEST_SUITE_P(All, PixelFormatTest, ::testing::ValuesIn(kFormatCases),
                         [](const ::testing::TestParamInfo<FormatCase>& i) { return std::string(i.param.name); });

// ---- YUV frames drawn from their rows ------------------------------------------------------------

// A YUV frame reaches the window straight from its rows: the window shows what the current
// image, the frame made whole, gives through StretchDIBits at the same place, whether it is
// drawn at its own size, scaled, letterboxed, from a part of it or cut by the format's source
// rectangle.
struct RowsCase {
    const char* name;
    const GUID* subtype;
    // Decides the frame size in the test: 12 means planar or semi-planar 4:2:0 with 3/2 bytes a
    // pixel, and otherwise 2 bytes a pixel are assumed.
    WORD bits;
    DWORD compression;
};

const RowsCase kRowsCases[] = {
    {"Nv12", &MEDIASUBTYPE_NV12, 12, 0x3231564E},
    {"Yv12", &MEDIASUBTYPE_YV12, 12, 0x32315659},
    {"Yuy2", &MEDIASUBTYPE_YUY2, 16, 0x32595559},
    {"Uyvy", &MEDIASUBTYPE_UYVY, 16, 0x59565955},
};

class RowsDrawTest : public QuartzTest, public ::testing::WithParamInterface<RowsCase> {};

// For each buffer count and source rectangle, pushes a fresh noise frame for each placement,
// overwrites the buffers upstream can get back, repaints, and compares the window pixel by pixel
// with GDI's own drawing of the current image. Afterwards it stops the renderer and checks that
// its picture survives while its buffers do not stay with it.
TEST_P(RowsDrawTest, TheWindowShowsTheCurrentImageAtItsPlace) {
    const RowsCase& c = GetParam();
    const LONG bw = 38, bh = 22;  // the bitmap; the second pass cuts it to its source rectangle
    // Larger than the picture at its own size, so drawing outside the requested place is noticed
    // too.
    HWND hwnd = MakeWindow(80, 48);
    ASSERT_NE(nullptr, hwnd);
    // With one buffer the renderer keeps a copy of the frame; with four it may keep the sample.
    // Upstream fills every buffer it can get while a frame is shown, and the picture, repainted,
    // is still the one the copy gives.
    const struct {
        long buffers;
        bool cut;
    } runs[] = {{1, false}, {1, true}, {2, false}, {2, true}, {4, false}, {4, true}};
    // The one-buffer runs come first and fill this map. The later runs, with two and four buffers,
    // compare their images with those entries, which works because the same frames are generated
    // in each run.
    std::map<std::pair<bool, int>, std::vector<BYTE>> copied;  // (cut, place) -> current image
    for (const auto& run : runs) {
        const bool cut = run.cut;
        SCOPED_TRACE(testing::Message() << run.buffers << " buffers, "
                                        << (cut ? "cut by the source rectangle" : "the whole bitmap"));
        IBaseFilter* vmr = Create<IBaseFilter>(CLSID_VideoMixingRenderer9, IID_IBaseFilter);
        IVMRFilterConfig9* cfg = Query<IVMRFilterConfig9>(vmr, IID_IVMRFilterConfig9);
        ASSERT_EQ(S_OK, cfg->SetRenderingMode(VMR9Mode_Windowless));
        IVMRWindowlessControl9* wl = Query<IVMRWindowlessControl9>(vmr, IID_IVMRWindowlessControl9);
        ASSERT_EQ(S_OK, wl->SetVideoClippingWindow(hwnd));
        ASSERT_EQ(S_OK, wl->SetAspectRatioMode(VMR9ARMode_None));
        ASSERT_EQ(S_OK, wl->SetBorderColor(RGB(0, 255, 0)));
        CMediaType mt = VideoType(*c.subtype, bw, bh, c.bits);
        // Points into mt's format block, so the compression and the rectangle must be written
        // before the type is handed to the source.
        VIDEOINFOHEADER* vih = (VIDEOINFOHEADER*)mt.Format();
        vih->bmiHeader.biCompression = c.compression;
        if (cut)
            SetRect(&vih->rcSource, 4, 2, 36, 18);
        // With the cut, 36 - 4 = 32 by 18 - 2 = 16. The rectangle has even coordinates, so it
        // keeps to whole 2x2 chroma blocks.
        const LONG pw = cut ? 32 : bw, ph = cut ? 16 : bh;  // the picture
        // 38 * 22 pixels take 1254 bytes at 12 bits and 1672 at 16 bits.
        const size_t bytes = c.bits == 12 ? (size_t)bw * bh * 3 / 2 : (size_t)bw * bh * 2;
        fh::FilterHarness h(vmr);
        h.source().OfferTypes({mt});
        h.source().SetAllocator(run.buffers, (long)bytes);
        ASSERT_EQ(S_OK, h.ConnectInput());
        ASSERT_EQ(S_OK, h.Run());
        // Built inside the loop because the rectangles depend on the picture size. In the
        // letterboxed place the picture scales by 2 to 2pw by 2ph, and the 2ph rows left over are
        // split into ph above and ph below, hence shown = {0, ph, 2pw, 3ph}. What falls below the
        // 48-row window is simply not compared.
        const struct {
            const char* name;
            RECT dst, src;  // src empty: the whole picture
            bool letterbox;
            RECT shown;  // where the picture lands
        } places[] = {
            {"own size", {0, 0, pw, ph}, {}, false, {0, 0, pw, ph}},
            {"shrunk", {3, 1, 3 + pw - 5, 1 + ph - 3}, {}, false, {3, 1, 3 + pw - 5, 1 + ph - 3}},
            {"grown", {0, 0, 80, 48}, {}, false, {0, 0, 80, 48}},
            {"letterboxed", {0, 0, 2 * pw, 4 * ph}, {}, true, {0, ph, 2 * pw, 3 * ph}},
            {"a part", {10, 5, 40, 30}, {3, 2, 19, 14}, false, {10, 5, 40, 30}},
            // Shrunk by a column or two: only the columns shown are made, in runs, from odd and
            // even first pixels.
            {"shrunk a little", {1, 2, pw, 1 + ph}, {}, false, {1, 2, pw, 1 + ph}},
            {"a part shrunk a little", {11, 5, 34, 16}, {3, 2, 27, 14}, false, {11, 5, 34, 16}},
        };
        // Reset for each run, so place number n gets the same noise whatever the number of
        // buffers.
        uint32_t seed = 11;
        for (const auto& place : places) {
            SCOPED_TRACE(place.name);
            // The index is part of the map's key. It is found from the element's address, which is
            // why the loop variable has to stay a reference.
            const int placeIndex = int(&place - places);
            ASSERT_EQ(S_OK, wl->SetAspectRatioMode(place.letterbox ? VMR9ARMode_LetterBox : VMR9ARMode_None));
            // An empty src is turned into the full picture explicitly; otherwise the part chosen
            // for an earlier place would still be in force.
            RECT src = IsRectEmpty(&place.src) ? RECT{0, 0, pw, ph} : place.src;
            ASSERT_EQ(S_OK, wl->SetVideoPosition(&src, (LPRECT)&place.dst));
            // A fresh frame of noise each time, so the window shows the rows of this one.
            std::vector<BYTE> frame(bytes);
            // A linear congruential generator on unsigned arithmetic, which wraps by definition.
            // The byte is taken from bits 16 to 23 because the low bits of such a generator repeat
            // after short periods.
            for (BYTE& b : frame) {
                seed = seed * 1103515245u + 12345u;
                b = (BYTE)(seed >> 16);
            }
            HDC wdc = GetDC(hwnd);
            RECT all = {0, 0, 80, 48};
            // A colour for the area around the picture. The canvas below gets the same one, so any
            // pixel the renderer paints outside its place is a mismatch.
            HBRUSH grey = CreateSolidBrush(RGB(9, 9, 9));
            FillRect(wdc, &all, grey);
            ASSERT_EQ(S_OK, h.Push(fh::Sample().Bytes(frame)));
            std::vector<IMediaSample*> taken;
            IMediaSample* spare = NULL;
            // AM_GBF_NOWAIT makes the allocator answer at once when no buffer is free, which ends
            // the loop. Without it the call would block on a buffer the renderer keeps.
            while (h.source().allocator()->GetBuffer(&spare, NULL, NULL, AM_GBF_NOWAIT) == S_OK) {
                BYTE* p = NULL;
                spare->GetPointer(&p);
                // Spoils the buffers the way a decoder filling ahead would. A renderer still
                // reading a buffer it had given back would now draw this pattern.
                memset(p, 0x5A, (size_t)spare->GetSize());
                taken.push_back(spare);
            }
            // Holds even with a single buffer: the renderer must then have copied the frame and
            // returned the sample.
            EXPECT_FALSE(taken.empty()) << "upstream has no buffer to fill";
            // Wipes what Push drew, so the comparison below is about the repaint made after the
            // buffers were overwritten.
            FillRect(wdc, &all, grey);
            ASSERT_EQ(S_OK, wl->RepaintVideo(hwnd, wdc));
            BYTE* dib = NULL;
            ASSERT_EQ(S_OK, wl->GetCurrentImage(&dib));
            // Only after the image has been taken do the buffers go back, in time for the next
            // Push to get one.
            for (IMediaSample* t : taken)
                t->Release();
            BITMAPINFO bi = {};
            bi.bmiHeader = *(BITMAPINFOHEADER*)dib;
            ASSERT_EQ(pw, bi.bmiHeader.biWidth);
            ASSERT_EQ(ph, bi.bmiHeader.biHeight);
            const std::vector<BYTE> image(dib, dib + sizeof(BITMAPINFOHEADER) + (size_t)pw * ph * 4);
            // emplace stores the image only if the key is new and otherwise returns the stored
            // one. In the first run for a key the comparison is therefore with itself; in the
            // later ones it is with the copied frame's picture.
            auto first = copied.emplace(std::make_pair(cut, placeIndex), image);
            EXPECT_TRUE(first.first->second == image) << "the picture differs from the copied frame's";
            // The oracle: the same picture through StretchDIBits onto the same grey.
            BITMAPINFO ci = {};
            ci.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
            ci.bmiHeader.biWidth = 80;
            // Negative for a top-down canvas of the window's size. GetPixel counts from the top in
            // either case.
            ci.bmiHeader.biHeight = -48;
            ci.bmiHeader.biPlanes = 1;
            ci.bmiHeader.biBitCount = 32;
            void* cbits = NULL;
            HBITMAP canvas = CreateDIBSection(NULL, &ci, DIB_RGB_COLORS, &cbits, NULL, 0);
            HDC cdc = CreateCompatibleDC(NULL);
            HGDIOBJ old = SelectObject(cdc, canvas);
            FillRect(cdc, &all, grey);
            DeleteObject(grey);
            const RECT& d = place.shown;
            // StretchDIBits counts the source's y from the bottom of a bottom-up bitmap, so the
            // start is ph - src.bottom: for the part {3, 2, 19, 14} of a 22-row picture that is 8.
            StretchDIBits(cdc, d.left, d.top, d.right - d.left, d.bottom - d.top, src.left, ph - src.bottom,
                          src.right - src.left, src.bottom - src.top, dib + sizeof(BITMAPINFOHEADER), &bi,
                          DIB_RGB_COLORS, SRCCOPY);
            CoTaskMemFree(dib);
            int wrong = 0;
            for (int y = 0; y < 48; y++)
                for (int x = 0; x < 80; x++) {
                    COLORREF want = GetPixel(cdc, x, y), got = GetPixel(wdc, x, y);
                    // The bars are the rows inside the destination but above or below the picture.
                    // StretchDIBits leaves them grey on the canvas, so the expected colour is
                    // replaced by the border colour.
                    bool bar = place.letterbox && (y < d.top || y >= d.bottom) && x >= place.dst.left &&
                               x < place.dst.right && y >= place.dst.top && y < place.dst.bottom;
                    if (bar)
                        want = RGB(0, 255, 0);
                    if (got != want && wrong++ < 4)
                        ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got << " for " << want;
                }
            EXPECT_EQ(0, wrong);
            // A bitmap cannot be deleted while it is selected into a DC, so the old one is put
            // back first.
            SelectObject(cdc, old);
            DeleteDC(cdc);
            DeleteObject(canvas);
            ReleaseDC(hwnd, wdc);
        }
        // Stopped, the renderer keeps the picture but no buffer: all of them are upstream's again.
        BYTE* before = NULL;
        ASSERT_EQ(S_OK, wl->GetCurrentImage(&before));
        h.Stop();
        IMemAllocator* alloc = h.source().allocator();
        // The test commits the allocator itself, because a decommitted allocator hands out no
        // buffers.
        ASSERT_EQ(S_OK, alloc->Commit());
        std::vector<IMediaSample*> all;
        IMediaSample* one = NULL;
        while (alloc->GetBuffer(&one, NULL, NULL, AM_GBF_NOWAIT) == S_OK)
            all.push_back(one);
        // A buffer the stopped renderer still held would be missing from this count.
        EXPECT_EQ((size_t)run.buffers, all.size());
        for (IMediaSample* t : all) {
            BYTE* p = NULL;
            t->GetPointer(&p);
            // Overwrites the buffers once more. The image taken after this must equal the one
            // taken before Stop, so the renderer has to have its own copy of the picture.
            memset(p, 0x5A, (size_t)t->GetSize());
            t->Release();
        }
        alloc->Decommit();
        BYTE* after = NULL;
        ASSERT_EQ(S_OK, wl->GetCurrentImage(&after));
        EXPECT_EQ(0, memcmp(before, after, sizeof(BITMAPINFOHEADER) + (size_t)pw * ph * 4))
            << "the stopped renderer's picture";
        CoTaskMemFree(before);
        CoTaskMemFree(after);
        wl->Release();
        cfg->Release();
        vmr->Release();
    }
    DestroyWindow(hwnd);
}

INSTANTIATE_TEST_SUITE_P(All, RowsDrawTest, ::testing::ValuesIn(kRowsCases),
                         [](const ::testing::TestParamInfo<RowsCase>& i) { return std::string(i.param.name); });

// ---- types the mixer takes and refuses -----------------------------------------------------------

struct TypeCase {
    // Describes one media type and whether the mixer's inputs should take it.
    const char* name;
    const GUID* subtype;
    // A negative height means a top-down bitmap, as in BITMAPINFOHEADER.
    LONG width, height;
    WORD bits;
    DWORD compression;
    bool accepted;
    // An optional last change, for faults that size, depth and compression cannot express. Empty
    // where the row needs none.
    std::function<void(CMediaType*)> tweak;
};

// One byte less than the header the format type promises, so the block cannot be read as a whole
// VIDEOINFOHEADER.
void ShortFormat(CMediaType* mt) { mt->ReallocFormatBuffer(sizeof(VIDEOINFOHEADER) - 1); }
void AudioMajor(CMediaType* mt) { mt->SetType(&MEDIATYPE_Audio); }
// The right edge is one column beyond the 32-pixel bitmap.
void SourceOutside(CMediaType* mt) { SetRect(&((VIDEOINFOHEADER*)mt->Format())->rcSource, 0, 0, 33, 16); }
void SourceInside(CMediaType* mt) { SetRect(&((VIDEOINFOHEADER*)mt->Format())->rcSource, 4, 2, 20, 10); }

// The width limit is tested from both sides, 8192 accepted and 8193 refused. TooTall has a
// negative height, so the limit has to apply to its magnitude. The chroma rules appear as an odd
// width for YUY2 and an odd height for NV12.
const TypeCase kTypeCases[] = {
    {"Rgb32", &MEDIASUBTYPE_RGB32, 32, 16, 32, BI_RGB, true, nullptr},
    {"TopDown", &MEDIASUBTYPE_RGB32, 32, -16, 32, BI_RGB, true, nullptr},
    {"WidestAccepted", &MEDIASUBTYPE_RGB32, 8192, 2, 32, BI_RGB, true, nullptr},
    {"TooWide", &MEDIASUBTYPE_RGB32, 8193, 2, 32, BI_RGB, false, nullptr},
    {"TooTall", &MEDIASUBTYPE_RGB24, 2, -8193, 24, BI_RGB, false, nullptr},
    {"NoHeight", &MEDIASUBTYPE_RGB32, 32, 0, 32, BI_RGB, false, nullptr},
    {"NegativeWidth", &MEDIASUBTYPE_RGB32, -32, 16, 32, BI_RGB, false, nullptr},
    {"BitsDisagree", &MEDIASUBTYPE_RGB24, 32, 16, 32, BI_RGB, false, nullptr},
    {"Yuy2", &MEDIASUBTYPE_YUY2, 32, 16, 16, 0x32595559, true, nullptr},
    {"Yuy2OddWidth", &MEDIASUBTYPE_YUY2, 33, 16, 16, 0x32595559, false, nullptr},
    {"Yuy2WrongCompression", &MEDIASUBTYPE_YUY2, 32, 16, 16, BI_RGB, false, nullptr},
    {"Nv12OddHeight", &MEDIASUBTYPE_NV12, 32, 15, 12, 0x3231564E, false, nullptr},
    {"ShortFormatBlock", &MEDIASUBTYPE_RGB32, 32, 16, 32, BI_RGB, false, ShortFormat},
    {"SourceRectInside", &MEDIASUBTYPE_RGB32, 32, 16, 32, BI_RGB, true, SourceInside},
    {"SourceRectOutside", &MEDIASUBTYPE_RGB32, 32, 16, 32, BI_RGB, false, SourceOutside},
    {"NotVideo", &MEDIASUBTYPE_RGB32, 32, 16, 32, BI_RGB, false, AudioMajor},
    {"Mjpeg", &MEDIASUBTYPE_MJPG, 32, 16, 24, 0x47504A4D, false, nullptr},
};

class MixerTypeTest : public QuartzTest, public ::testing::WithParamInterface<TypeCase> {};

// Asks the pins directly through QueryAccept, with no source or connection. A refusal is S_FALSE,
// which is a success code, so the exact value is compared.
TEST_P(MixerTypeTest, InputsAcceptOnlyTypesTheMixerCanShow) {
    const TypeCase& c = GetParam();
    IBaseFilter* vmr = Create<IBaseFilter>(CLSID_VideoMixingRenderer9, IID_IBaseFilter);
    IVMRFilterConfig9* cfg = Query<IVMRFilterConfig9>(vmr, IID_IVMRFilterConfig9);
    // Gives the filter its second input, so both pins are asked and must judge the type alike.
    ASSERT_EQ(S_OK, cfg->SetNumberOfStreams(2));
    CMediaType mt = VideoType(*c.subtype, c.width, c.height, c.bits);
    ((VIDEOINFOHEADER*)mt.Format())->bmiHeader.biCompression = c.compression;
    // Runs last because ShortFormat cuts off the block that the compression was just written into.
    // A std::function made from nullptr is empty and tests false.
    if (c.tweak)
        c.tweak(&mt);
    for (int pin = 0; pin < 2; pin++) {
        IPin* in = PinOf(vmr, PINDIR_INPUT, pin);
        EXPECT_EQ(c.accepted ? S_OK : S_FALSE, in->QueryAccept(&mt)) << "input " << pin;
        in->Release();
    }
    cfg->Release();
    vmr->Release();
}

INSTANTIATE_TEST_SUITE_P(All, MixerTypeTest, ::testing::ValuesIn(kTypeCases),
                         [](const ::testing::TestParamInfo<TypeCase>& i) { return std::string(i.param.name); });

// ---- the EVR's services -------------------------------------------------------------------------

class EvrTest : public QuartzTest {};

// Checks the EVR's colour controls on an unconnected filter: how services are looked up, the range
// of a property, and that values return bit for bit in the 16.16 format.
TEST_F(EvrTest, ProcAmpRoundTripsInFixedPoint) {
    IBaseFilter* evr = Create<IBaseFilter>(CLSID_EnhancedVideoRenderer, IID_IBaseFilter);
    IMFGetService* gs = Query<IMFGetService>(evr, IID_IMFGetService);
    IMFVideoProcessor* vp = NULL;
    ASSERT_EQ(S_OK, gs->GetService(MR_VIDEO_MIXER_SERVICE, IID_IMFVideoProcessor, (void**)&vp));
    void* none = NULL;
    // Two different failures: first an id that names no service, then a known service asked for an
    // interface that belongs to the mixer.
    EXPECT_EQ(MF_E_UNSUPPORTED_SERVICE, gs->GetService(IID_IUnknown, IID_IMFVideoProcessor, &none));
    EXPECT_EQ(E_NOINTERFACE, gs->GetService(MR_VIDEO_RENDER_SERVICE, IID_IMFVideoProcessor, &none));

    DXVA2_ValueRange r = {};
    ASSERT_EQ(S_OK, vp->GetProcAmpRange(DXVA2_ProcAmp_Brightness, &r));
    // DXVA2_Fixed32 splits into a signed whole part and a fraction in 1/65536ths; ll is the two
    // together.
    EXPECT_EQ(-100, r.MinValue.Value);
    EXPECT_EQ(0, r.MinValue.Fraction);
    EXPECT_EQ(100, r.MaxValue.Value);
    EXPECT_EQ(0, r.DefaultValue.ll);
    // A range belongs to one property, so two flags at once are refused.
    EXPECT_EQ(E_INVALIDARG, vp->GetProcAmpRange(DXVA2_ProcAmp_Brightness | DXVA2_ProcAmp_Hue, &r));

    // 255 of the library's 0..255 scale over -100..100: 99.21875, exactly 99 + 0x3800/0x10000.
    DXVA2_ProcAmpValues v = {};
    v.Brightness = DXVA2FloatToFixed(99.21875f);
    EXPECT_EQ(99, v.Brightness.Value);
    EXPECT_EQ(0x3800, v.Brightness.Fraction);
    // A negative fraction: -12.5 is stored as whole part -13 plus 0x8000/0x10000. Comparing ll
    // further down covers both parts at once.
    v.Hue = DXVA2FloatToFixed(-12.5f);
    ASSERT_EQ(S_OK, vp->SetProcAmpValues(DXVA2_ProcAmp_Brightness | DXVA2_ProcAmp_Hue, &v));
    DXVA2_ProcAmpValues back = {};
    ASSERT_EQ(S_OK, vp->GetProcAmpValues(DXVA2_ProcAmp_Mask, &back));
    EXPECT_EQ(v.Brightness.ll, back.Brightness.ll);
    EXPECT_EQ(v.Hue.ll, back.Hue.ll);
    // 0x10000 is 1.0. Contrast and saturation were not named in the set call, so they keep their
    // neutral value although v holds zeros for them.
    EXPECT_EQ(0x10000, back.Contrast.ll);
    EXPECT_EQ(0x10000, back.Saturation.ll);
    v.Brightness = DXVA2FloatToFixed(100.5f);
    EXPECT_EQ(E_INVALIDARG, vp->SetProcAmpValues(DXVA2_ProcAmp_Brightness, &v));
    // 0x10 is outside DXVA2_ProcAmp_Mask, so it names no property.
    EXPECT_EQ(E_INVALIDARG, vp->SetProcAmpValues(0x10, &v));
    EXPECT_EQ(E_POINTER, vp->GetProcAmpValues(DXVA2_ProcAmp_Brightness, NULL));
    ASSERT_EQ(S_OK, vp->GetProcAmpValues(DXVA2_ProcAmp_Brightness, &back));
    EXPECT_EQ(DXVA2FloatToFixed(99.21875f).ll, back.Brightness.ll);  // a refused set changes nothing

    vp->Release();
    gs->Release();
    evr->Release();
}

// Checks the rules of the EVR's controls without connecting it: the number of streams, the depth
// order, output rectangles and the display's own rectangles.
TEST_F(EvrTest, StreamsAndPositionsFollowTheDisplayAndMixerControls) {
    IBaseFilter* evr = Create<IBaseFilter>(CLSID_EnhancedVideoRenderer, IID_IBaseFilter);
    IEVRFilterConfig* cfg = Query<IEVRFilterConfig>(evr, IID_IEVRFilterConfig);
    IMFVideoRenderer* vr = Query<IMFVideoRenderer>(evr, IID_IMFVideoRenderer);
    ASSERT_NE(nullptr, vr);
    EXPECT_EQ(S_OK, vr->InitializeRenderer(NULL, NULL));  // the built-in mixer and presenter
    vr->Release();
    DWORD n = 0;
    EXPECT_EQ(S_OK, cfg->GetNumberOfStreams(&n));
    EXPECT_EQ(1u, n);
    ASSERT_EQ(S_OK, cfg->SetNumberOfStreams(2));
    EXPECT_EQ(E_INVALIDARG, cfg->SetNumberOfStreams(1));  // pins are never removed
    EXPECT_EQ(E_INVALIDARG, cfg->SetNumberOfStreams(MAX_MIXER_STREAMS + 1));
    IPin* in1 = NULL;
    ASSERT_EQ(S_OK, evr->FindPin(u"EVR Input1", &in1));
    in1->Release();

    IMFGetService* gs = Query<IMFGetService>(evr, IID_IMFGetService);
    IMFVideoMixerControl* mc = NULL;
    ASSERT_EQ(S_OK, gs->GetService(MR_VIDEO_MIXER_SERVICE, IID_IMFVideoMixerControl, (void**)&mc));
    // Starts at a value other than the expected one, so an output left unwritten would be noticed.
    // By default the depth equals the stream's number.
    DWORD z = 9;
    EXPECT_EQ(S_OK, mc->GetStreamZOrder(1, &z));
    EXPECT_EQ(1u, z);
    // Depth 0 belongs to stream 0: it cannot leave it, and no other stream may take it. A stream
    // number that does not exist gets its own code.
    EXPECT_EQ(E_INVALIDARG, mc->SetStreamZOrder(0, 1));  // the reference stream stays at the bottom
    EXPECT_EQ(E_INVALIDARG, mc->SetStreamZOrder(1, 0));
    EXPECT_EQ(MF_E_INVALIDSTREAMNUMBER, mc->SetStreamZOrder(2, 1));
    MFVideoNormalizedRect out = {0.25f, 0.25f, 0.75f, 0.75f}, got = {};
    ASSERT_EQ(S_OK, mc->SetStreamOutputRect(1, &out));
    EXPECT_EQ(S_OK, mc->GetStreamOutputRect(1, &got));
    EXPECT_EQ(0.75f, got.right);
    // Normalized rectangles have to lie within 0 to 1.
    MFVideoNormalizedRect outside = {-0.5f, 0, 1, 1};
    EXPECT_EQ(E_INVALIDARG, mc->SetStreamOutputRect(1, &outside));

    IMFVideoDisplayControl* dc = NULL;
    ASSERT_EQ(S_OK, gs->GetService(MR_VIDEO_RENDER_SERVICE, IID_IMFVideoDisplayControl, (void**)&dc));
    DWORD mode = 0;
    EXPECT_EQ(S_OK, dc->GetAspectRatioMode(&mode));
    EXPECT_EQ((DWORD)MFVideoARMode_PreservePicture, mode);
    EXPECT_EQ(E_INVALIDARG, dc->SetVideoWindow(NULL));
    // The normalized source comes back as given; the destination is kept as a RECT.
    MFVideoNormalizedRect src = {0.1f, 0.2f, 0.6f, 0.9f}, src2 = {};
    RECT dst = {1, 2, 30, 40}, dst2 = {};
    ASSERT_EQ(S_OK, dc->SetVideoPosition(&src, &dst));
    ASSERT_EQ(S_OK, dc->GetVideoPosition(&src2, &dst2));
    // Exact equality on 0.1 and 0.9 holds only if the floats are stored as given and not rebuilt
    // from pixels.
    EXPECT_EQ(0.1f, src2.left);
    EXPECT_EQ(0.9f, src2.bottom);
    EXPECT_EQ(30, dst2.right);
    // Both outputs are required, even when only one is of interest.
    EXPECT_EQ(E_POINTER, dc->GetVideoPosition(&src2, NULL));
    // Zero width: left equals right.
    MFVideoNormalizedRect bad = {0.5f, 0, 0.5f, 1};
    EXPECT_EQ(E_INVALIDARG, dc->SetVideoPosition(&bad, NULL));
    MFVideoNormalizedRect beyond = {0, 0, 1.5f, 1};
    EXPECT_EQ(E_INVALIDARG, dc->SetVideoPosition(&beyond, NULL));
    BITMAPINFOHEADER bih = {};
    BYTE* dib = NULL;
    DWORD size = 0;
    EXPECT_EQ(E_INVALIDARG, dc->GetCurrentImage(&bih, &dib, &size, NULL));  // biSize not set

    dc->Release();
    mc->Release();
    gs->Release();
    cfg->Release();
    evr->Release();
}

// Mixes a green substream over a blue reference stream without a window and reads the result from
// the current image, once with the substream active and once with it switched off.
TEST_F(EvrTest, SubstreamIsMixedAboveTheReferenceStreamInItsOutputRectangle) {
    IBaseFilter* evr = Create<IBaseFilter>(CLSID_EnhancedVideoRenderer, IID_IBaseFilter);
    IEVRFilterConfig* cfg = Query<IEVRFilterConfig>(evr, IID_IEVRFilterConfig);
    ASSERT_EQ(S_OK, cfg->SetNumberOfStreams(2));
    IMFGetService* gs = Query<IMFGetService>(evr, IID_IMFGetService);
    IMFVideoDisplayControl* dc = NULL;
    ASSERT_EQ(S_OK, gs->GetService(MR_VIDEO_RENDER_SERVICE, IID_IMFVideoDisplayControl, (void**)&dc));
    IMFVideoMixerControl* mc = NULL;
    ASSERT_EQ(S_OK, gs->GetService(MR_VIDEO_MIXER_SERVICE, IID_IMFVideoMixerControl, (void**)&mc));
    {
        fh::FilterHarness h(evr);
        h.source().OfferTypes({VideoType(MEDIASUBTYPE_RGB32, kW, kH, 32)});
        h.source().SetAllocator(2, kW * kH * 4);
        ASSERT_EQ(S_OK, h.ConnectInput());
        IPin* in1 = NULL;
        ASSERT_EQ(S_OK, evr->FindPin(u"EVR Input1", &in1));
        // Declared after the harness so that it is destroyed, and thus disconnected, first.
        SecondSource sub(Argb(kW, kH), kW * kH * 4);
        ASSERT_EQ(S_OK, sub.Connect(in1));
        // The left half of the picture, columns 0 to 15. The probe at column 4 lies inside it and
        // the one at column 28 outside.
        MFVideoNormalizedRect left = {0, 0, 0.5f, 1};
        ASSERT_EQ(S_OK, mc->SetStreamOutputRect(1, &left));
        ASSERT_EQ(S_OK, h.Run());
        ASSERT_EQ(S_OK, sub.src->Run(0));
        ASSERT_EQ(S_OK, h.Push(fh::Sample().Bytes(Fill(kW, kH, [](LONG, LONG) { return 0x0000FFu; }))));
        // The top byte 0xFF makes the green opaque, so it replaces the blue completely where it
        // lies.
        ASSERT_EQ(S_OK, sub.src->Push(fh::Sample().Bytes(Fill(kW, kH, [](LONG, LONG) { return 0xFF00FF00u; }))));
        BITMAPINFOHEADER bih = {sizeof bih};
        BYTE* dib = NULL;
        DWORD size = 0;
        ASSERT_EQ(S_OK, dc->GetCurrentImage(&bih, &dib, &size, NULL));
        EXPECT_EQ(0x00FF00u, DibPixel(bih, dib, 4, 8));   // the green substream, squeezed to the left
        EXPECT_EQ(0x0000FFu, DibPixel(bih, dib, 28, 8));  // the blue reference stream
        CoTaskMemFree(dib);
        // Switched off through the stream control the OSD uses: the reference shows everywhere.
        IEVRVideoStreamControl* sc = Query<IEVRVideoStreamControl>(in1, IID_IEVRVideoStreamControl);
        ASSERT_NE(nullptr, sc);
        ASSERT_EQ(S_OK, sc->SetStreamActiveState(FALSE));
        // No frame is pushed in between, so the mixer has to compose the kept frames again for
        // this image. The earlier block was freed already, and the same header serves again.
        ASSERT_EQ(S_OK, dc->GetCurrentImage(&bih, &dib, &size, NULL));
        EXPECT_EQ(0x0000FFu, DibPixel(bih, dib, 4, 8));
        CoTaskMemFree(dib);
        sc->Release();
        sub.src->Stop();
        h.Stop();
        in1->Release();
    }
    mc->Release();
    dc->Release();
    gs->Release();
    cfg->Release();
    evr->Release();
}

// ---- the graph's video interfaces ---------------------------------------------------------------

class GraphVideoTest : public QuartzTest {};

// Uses a real filter graph and follows who answers its video interfaces: nobody at first, still
// nobody with a windowless renderer, then a windowed VMR-9. That one is connected, and its source
// rectangle, window and image are driven through the graph.
TEST_F(GraphVideoTest, BasicVideoAndVideoWindowGoToTheWindowedRenderer) {
    IGraphBuilder* graph = Create<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);
    // Offered before any renderer is in the graph; the calls then have nobody to go to.
    IBasicVideo* bv = Query<IBasicVideo>(graph, IID_IBasicVideo);
    IVideoWindow* vw = Query<IVideoWindow>(graph, IID_IVideoWindow);
    ASSERT_NE(nullptr, bv);
    ASSERT_NE(nullptr, vw);
    long v = 0;
    EXPECT_EQ(E_NOINTERFACE, bv->get_VideoWidth(&v));
    EXPECT_EQ(E_NOINTERFACE, vw->put_Visible(OATRUE));
    // COM requires that asking any interface of an object for IUnknown gives the same pointer, so
    // this comparison shows that IBasicVideo is part of the graph object itself.
    IUnknown* u1 = Query<IUnknown>(graph, IID_IUnknown);
    IUnknown* u2 = Query<IUnknown>(bv, IID_IUnknown);
    EXPECT_EQ(u1, u2);  // one COM identity
    u1->Release();
    u2->Release();

    // A windowless renderer has neither interface, so the graph still finds nobody.
    IBaseFilter* windowless = Create<IBaseFilter>(CLSID_VideoMixingRenderer9, IID_IBaseFilter);
    IVMRFilterConfig9* cfg = Query<IVMRFilterConfig9>(windowless, IID_IVMRFilterConfig9);
    ASSERT_EQ(S_OK, cfg->SetRenderingMode(VMR9Mode_Windowless));
    cfg->Release();
    EXPECT_EQ(nullptr, Query<IBasicVideo>(windowless, IID_IBasicVideo));
    EXPECT_EQ(nullptr, Query<IVideoWindow>(windowless, IID_IVideoWindow));
    // This renderer stays in the graph until the end, so the calls further down also show that the
    // graph passes over it to the windowed one.
    ASSERT_EQ(S_OK, graph->AddFilter(windowless, u"Windowless"));
    EXPECT_EQ(E_NOINTERFACE, bv->get_VideoWidth(&v));

    // The VMR-9 in its default windowed mode takes them; unconnected it has no window yet.
    IBaseFilter* vmr = Create<IBaseFilter>(CLSID_VideoMixingRenderer9, IID_IBaseFilter);
    ASSERT_EQ(S_OK, graph->AddFilter(vmr, u"VMR9"));
    // The code changes from E_NOINTERFACE to VFW_E_NOT_CONNECTED, which shows that the call now
    // reaches a renderer.
    EXPECT_EQ(VFW_E_NOT_CONNECTED, bv->get_VideoWidth(&v));
    EXPECT_EQ(VFW_E_NOT_CONNECTED, vw->put_Visible(OATRUE));
    fh::ScriptSource* src = new fh::ScriptSource();
    // The test's own reference, released at the end in addition to whatever the graph holds.
    src->AddRef();
    src->OfferTypes({VideoType(MEDIASUBTYPE_RGB32, kW, kH, 32)});
    src->SetAllocator(2, kW * kH * 4);
    ASSERT_EQ(S_OK, graph->AddFilter(src, u"Source"));
    IPin* in = PinOf(vmr, PINDIR_INPUT);
    ASSERT_EQ(S_OK, graph->ConnectDirect(src->GetPin(0), in, NULL));

    EXPECT_EQ(S_OK, bv->get_VideoWidth(&v));
    EXPECT_EQ(kW, v);
    // The arguments are left, top, width and height, not two corners: columns 8 to 23.
    ASSERT_EQ(S_OK, bv->SetSourcePosition(8, 0, 16, 16));
    long l = 0, t = 0, w = 0, h = 0;
    ASSERT_EQ(S_OK, bv->GetSourcePosition(&l, &t, &w, &h));
    EXPECT_EQ(8, l);
    EXPECT_EQ(16, w);
    EXPECT_EQ(16, h);
    // A predicate answered by success codes: S_FALSE is no and S_OK is yes, so SUCCEEDED would not
    // tell them apart.
    EXPECT_EQ(S_FALSE, bv->IsUsingDefaultSource());
    // Moves the rectangle to columns 16 to 31, just inside the 32-pixel picture.
    ASSERT_EQ(S_OK, bv->put_SourceLeft(16));  // keeps the width
    ASSERT_EQ(S_OK, bv->GetSourcePosition(&l, &t, &w, &h));
    EXPECT_EQ(16, l);
    EXPECT_EQ(16, w);
    EXPECT_EQ(E_INVALIDARG, bv->SetSourcePosition(-1, 0, 16, 16));
    // 20 + 16 = 36 is more than the 32 columns there are.
    EXPECT_EQ(E_INVALIDARG, bv->SetSourcePosition(20, 0, 16, 16));  // past the right edge
    EXPECT_EQ(E_POINTER, bv->GetSourcePosition(NULL, &t, &w, &h));
    ASSERT_EQ(S_OK, bv->SetDefaultSourcePosition());
    EXPECT_EQ(S_OK, bv->IsUsingDefaultSource());
    IBasicVideo2* bv2 = Query<IBasicVideo2>(graph, IID_IBasicVideo2);
    long ax = 0, ay = 0;
    // The format names no separate aspect ratio, so the picture's size is reported as it is, 32 to
    // 16 and not reduced to 2 to 1.
    EXPECT_EQ(S_OK, bv2->GetPreferredAspectRatio(&ax, &ay));
    EXPECT_EQ(kW, ax);
    EXPECT_EQ(kH, ay);

    // The video window: a child of its owner, placed and shown through the graph, drawing the
    // frames it is given.
    HWND owner = MakeWindow(200, 100);
    ASSERT_EQ(S_OK, vw->put_Owner((OAHWND)owner));
    OAHWND got = 0;
    EXPECT_EQ(S_OK, vw->get_Owner(&got));
    EXPECT_EQ((OAHWND)owner, got);
    long style = 0;
    EXPECT_EQ(S_OK, vw->get_WindowStyle(&style));
    // Setting the owner must have made the video window a child; the test has not set a style
    // itself yet.
    EXPECT_TRUE(style & WS_CHILD);
    ASSERT_EQ(S_OK, vw->put_MessageDrain((OAHWND)owner));
    // Left, top, width and height within the owner. The client area is made twice the picture's
    // size again, so the probes below use halved coordinates.
    ASSERT_EQ(S_OK, vw->SetWindowPosition(10, 20, 64, 32));
    ASSERT_EQ(S_OK, vw->GetWindowPosition(&l, &t, &w, &h));
    EXPECT_EQ(10, l);
    EXPECT_EQ(20, t);
    EXPECT_EQ(64, w);
    EXPECT_EQ(32, h);
    ASSERT_EQ(S_OK, vw->put_WindowStyle(WS_CHILD | WS_CLIPSIBLINGS));
    // Places the video inside the video window, in that window's client coordinates.
    ASSERT_EQ(S_OK, bv->SetDestinationPosition(0, 0, 64, 32));
    // A scroll bar is not among the styles a video window may be given.
    EXPECT_EQ(E_INVALIDARG, vw->put_WindowStyle(WS_CHILD | WS_VSCROLL));
    EXPECT_EQ(E_NOTIMPL, vw->put_FullScreenMode(OATRUE));
    IMediaControl* mc = Query<IMediaControl>(graph, IID_IMediaControl);
    // SUCCEEDED and not S_OK, because Run may return S_FALSE while the filters are still changing
    // state.
    ASSERT_TRUE(SUCCEEDED(mc->Run()));
    long visible = 0;
    EXPECT_EQ(S_OK, vw->get_Visible(&visible));
    EXPECT_EQ(OATRUE, visible);  // auto-shown when the graph started
    ASSERT_EQ(S_OK, src->Push(fh::Sample().Bytes(TestPicture())));
    // The video window is the owner's only child, so it is found without knowing its class or
    // title.
    HWND video = GetWindow(owner, GW_CHILD);
    ASSERT_NE(nullptr, video);
    HDC dc = GetDC(video);
    // The probes are picture pixels (15, 1), (5, 10) and (25, 10).
    EXPECT_EQ(RGB(255, 255, 255), GetPixel(dc, 30, 2));
    EXPECT_EQ(RGB(255, 0, 0), GetPixel(dc, 10, 20));
    EXPECT_EQ(RGB(0, 0, 255), GetPixel(dc, 50, 20));
    ReleaseDC(video, dc);
    long size = 0;
    // A null buffer asks for the size needed: 40 bytes of header and 2048 of pixels make 2088.
    ASSERT_EQ(S_OK, bv->GetCurrentImage(&size, NULL));
    EXPECT_EQ((long)(sizeof(BITMAPINFOHEADER) + kW * kH * 4), size);
    // The method takes a pointer to long, so the buffer is made of longs; the extra element covers
    // any remainder of the division.
    std::vector<long> image(size / sizeof(long) + 1);
    long small = 16;
    // A size smaller than the image is refused before the real call, which passes the size
    // reported above.
    EXPECT_EQ(E_OUTOFMEMORY, bv->GetCurrentImage(&small, image.data()));
    ASSERT_EQ(S_OK, bv->GetCurrentImage(&size, image.data()));
    const BITMAPINFOHEADER* bih = (const BITMAPINFOHEADER*)image.data();
    // The pixels follow the header directly. The bottom left pixel is red, so the image is the
    // right way up.
    EXPECT_EQ(0xFF0000u, DibPixel(*bih, (const BYTE*)(bih + 1), 0, kH - 1));
    mc->Stop();
    mc->Release();

    bv2->Release();
    in->Release();
    // The filters leave the graph once it has stopped and the pin reference is gone; the test's
    // own references go after that, and the owner window is destroyed last.
    graph->RemoveFilter(src);
    graph->RemoveFilter(vmr);
    graph->RemoveFilter(windowless);
    src->Release();
    vmr->Release();
    windowless->Release();
    vw->Release();
    bv->Release();
    graph->Release();
    DestroyWindow(owner);
}

}  // namespace
