#include "caption_engine.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace ostrel;

namespace {

constexpr COLORREF kKeyColourRef = RGB(1, 1, 1);
constexpr UINT kLatinPage = 1252;
constexpr UINT kKoreanPage = 949;
constexpr WCHAR kNote = 0x266A;

void CopyFace(WCHAR (&face)[LF_FACESIZE], const char16_t* name) {
    int i = 0;
    for (; name[i] && i < LF_FACESIZE - 1; ++i)
        face[i] = name[i];
    face[i] = 0;
}

int Variant(uint32_t attr) { return ((attr & kAttrItalic) ? 2 : 0) | ((attr & kAttrUnderline) ? 1 : 0); }

COLORREF TextColour(uint32_t attr) {
    auto level = [](uint32_t l) { return BYTE(64 * l + 63); };
    return RGB(level((attr >> 4) & 3), level((attr >> 2) & 3), level(attr & 3));
}

bool RowHasDirtyCell(const CaptionGrid& g, int w, int r) {
    for (int c = 0; c < kCaptionColumns; ++c)
        if (g.Cell(w, r, c).attr & kAttrDirty)
            return true;
    return false;
}

void RowClassName(int id, char (&name)[32]) { std::snprintf(name, sizeof(name), "CcOsdWinClass(%d)", id); }

LRESULT CALLBACK RowWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg != WM_PAINT)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    PAINTSTRUCT ps;
    BeginPaint(hwnd, &ps);
    auto* row = reinterpret_cast<CCaptionRowWnd*>(GetClassLongPtrA(hwnd, GCLP_HMODULE));
    if (row && row->hwnd == hwnd && row->engine)
        row->engine->PaintRow(row->window, row->row);
    EndPaint(hwnd, &ps);
    return 0;
}

}  // namespace

CCaptionEngine::CCaptionEngine() : CJubQueue(kQueueRecords, kQueueRecordBytes), decoder_(this) {
    InitializeCriticalSection(&engineLock_);
    InitializeCriticalSection(&gridLock_);
    DeleteFonts();  // no fonts yet; the measured widths start unknown
}

CCaptionEngine::~CCaptionEngine() {
    for (int w = 0; w < kCaptionWindows; ++w) {
        DestroyRowWindows(w);
        // Rows of another thread outlive the engine: their procedure must no longer find it.
        for (CCaptionRowWnd& row : rows_[w])
            if (row.hwnd)
                SetClassLongPtrA(row.hwnd, GCLP_HMODULE, 0);
    }
    LeaveCanvasMode();
    DeleteCriticalSection(&gridLock_);
    DeleteCriticalSection(&engineLock_);
}

HRESULT CCaptionEngine::EnterCanvasMode(int width, int height, int bits, CanvasFormat format) {
    if ((bits != 16 && bits != 32) || (bits == 16) != (format == CanvasFormat::Argb4444))
        return E_INVALIDARG;
    const CaptionLayout layout = LayOut(width, height);
    if (!layout.usable())
        return E_INVALIDARG;
    LeaveCanvasMode();
    EnterCriticalSection(&engineLock_);
    EnterCriticalSection(&gridLock_);
    HRESULT hr = E_OUTOFMEMORY;
    layout_ = layout;
    format_ = format;
    canvasBitCount_ = bits;
    BITMAPINFO bmi = {};
    bmi.bmiHeader.biSize = sizeof(bmi.bmiHeader);
    bmi.bmiHeader.biWidth = width;
    bmi.bmiHeader.biHeight = -height;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = WORD(bits);
    bmi.bmiHeader.biCompression = BI_RGB;
    void* bitsPtr = nullptr;
    canvas_ = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &bitsPtr, nullptr, 0);
    canvasBits_ = static_cast<BYTE*>(bitsPtr);
    canvasStride_ = ((width * bits + 31) / 32) * 4;
    canvasWidth_ = width;
    canvasHeight_ = height;
    ++canvasId_;
    ForgetSampleCopies();

    black_ = CreateSolidBrush(RGB(0, 0, 0));
    key_ = CreateSolidBrush(kKeyColourRef);
    if (canvas_ && canvasBits_ && MakeStrip() && black_ && key_ && MakeFonts()) {
        mode_ = 1;
        hr = S_OK;
    }
    LeaveCriticalSection(&gridLock_);
    LeaveCriticalSection(&engineLock_);
    if (FAILED(hr)) {
        LeaveCanvasMode();
        return hr;
    }
    ClearAllNow();
    return S_OK;
}

void CCaptionEngine::LeaveCanvasMode() {
    EnterCriticalSection(&engineLock_);
    EnterCriticalSection(&gridLock_);
    if (mode_ == 1)
        mode_ = 0;
    DeleteFonts();
    DeleteStrip();
    for (HGDIOBJ o : {static_cast<HGDIOBJ>(canvas_), static_cast<HGDIOBJ>(black_), static_cast<HGDIOBJ>(key_)})
        if (o)
            DeleteObject(o);
    canvas_ = nullptr;
    black_ = key_ = nullptr;
    canvasBits_ = nullptr;
    canvasWidth_ = canvasHeight_ = 0;
    LeaveCriticalSection(&gridLock_);
    LeaveCriticalSection(&engineLock_);
}

bool CCaptionEngine::MakeStrip() {
    DeleteStrip();
    stripWidth_ = 2 * layout_.cellWidth + 10;
    stripHeight_ = layout_.rowHeight + 4;
    BITMAPINFO bmi = {};
    bmi.bmiHeader.biSize = sizeof(bmi.bmiHeader);
    bmi.bmiHeader.biWidth = stripWidth_;
    bmi.bmiHeader.biHeight = -stripHeight_;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    void* bitsPtr = nullptr;
    strip_ = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &bitsPtr, nullptr, 0);
    stripBits_ = static_cast<DWORD*>(bitsPtr);
    stripDc_ = CreateCompatibleDC(nullptr);
    if (!strip_ || !stripBits_ || !stripDc_) {
        DeleteStrip();
        return false;
    }
    stripOld_ = SelectObject(stripDc_, strip_);
    SetBkMode(stripDc_, TRANSPARENT);
    stripColour_ = CLR_INVALID;
    return true;
}

void CCaptionEngine::DeleteStrip() {
    if (stripDc_) {
        if (stripOld_)
            SelectObject(stripDc_, stripOld_);
        DeleteDC(stripDc_);
    }
    if (strip_)
        DeleteObject(strip_);
    stripDc_ = nullptr;
    stripOld_ = nullptr;
    strip_ = nullptr;
    stripBits_ = nullptr;
}

bool CCaptionEngine::MakeFonts() {
    DeleteFonts();
    const CaptionFontSize latin = LatinFontSize(layout_);
    for (int v = 0; v < 4; ++v) {
        LOGFONTW lf = {};
        lf.lfHeight = latin.height;
        lf.lfWidth = latin.width;
        lf.lfWeight = (v & 2) ? 300 : 400;
        lf.lfItalic = (v & 2) ? TRUE : FALSE;
        lf.lfUnderline = (v & 1) ? TRUE : FALSE;
        lf.lfCharSet = DEFAULT_CHARSET;
        lf.lfOutPrecision = OUT_OUTLINE_PRECIS;
        lf.lfQuality = PROOF_QUALITY;
        lf.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
        CopyFace(lf.lfFaceName, u"Lucida Console");
        fonts_[0][v] = CreateFontIndirectW(&lf);
    }
    const CaptionFontSize korean = KoreanFontSize(layout_);
    for (int v = 0; v < 4; ++v) {
        LOGFONTW lf = {};
        lf.lfHeight = korean.height;
        lf.lfWidth = korean.width;
        lf.lfWeight = 600;
        lf.lfItalic = (v & 2) ? TRUE : FALSE;
        lf.lfUnderline = (v & 1) ? TRUE : FALSE;
        lf.lfCharSet = DEFAULT_CHARSET;
        lf.lfQuality = PROOF_QUALITY;
        CopyFace(lf.lfFaceName, u"\uBA85\uC870");  // 명조
        fonts_[1][v] = CreateFontIndirectW(&lf);
    }
    for (auto& set : fonts_)
        for (HFONT f : set)
            if (!f)
                return false;
    return true;
}

void CCaptionEngine::DeleteFonts() {
    for (auto& variant : latinExtent_)
        std::fill_n(variant, 256, -1);
    for (auto& set : fonts_)
        for (HFONT& f : set) {
            if (f)
                DeleteObject(f);
            f = nullptr;
        }
}

void CCaptionEngine::ClearCanvas() {
    if (canvasBits_) {
        MarkChanged(0, canvasHeight_);
        std::memset(canvasBits_, 0, size_t(canvasStride_) * canvasHeight_);
    }
}

bool CCaptionEngine::Feed(const BYTE* data, ULONG length) {
    if (!data)
        return false;
    EnterCriticalSection(&engineLock_);
    const int mode = mode_;
    if (mode == 1)
        DecodeRecord(data, length);
    LeaveCriticalSection(&engineLock_);
    if (mode != 2)
        return true;
    // Whole constructs only, so that no construct is split between two records.
    const ULONG whole = length - length % 3;
    const ULONG perRecord = kQueueRecordBytes - kQueueRecordBytes % 3;
    if (GetFreeCount() < (whole + perRecord - 1) / perRecord)
        return false;
    for (ULONG at = 0; at < whole; at += perRecord)
        if (!Put(std::min(perRecord, whole - at), data + at))
            return false;
    return true;
}

void CCaptionEngine::DecodeRecord(const BYTE* data, ULONG length) {
    if (resetPending_) {
        resetPending_ = false;
        ClearAllNow();
    }
    decoder_.FeedConstructs(data, length);
}

int CCaptionEngine::Drain() {
    EnterCriticalSection(&engineLock_);
    int decoded = 0;
    if (mode_ == 2) {
        if (resetPending_) {
            resetPending_ = false;
            ClearAllNow();
        }
        ULONG waiting = 0;
        GetCount(&waiting);
        BYTE record[kQueueRecordBytes];
        for (ULONG n = (waiting + 24) / 25; n > 0; --n) {
            ULONG length = 0;
            if (!GetRecord(&length, record, sizeof(record)))
                break;
            decoder_.FeedConstructs(record, std::min<ULONG>(length, sizeof(record)));
            ++decoded;
        }
    }
    LeaveCriticalSection(&engineLock_);
    return decoded;
}

void CCaptionEngine::EmptyQueue() {
    ULONG length = 0;
    while (GetRecord(&length, nullptr, 0)) {
    }
}

void CCaptionEngine::EnterWindowMode(HWND parent) {
    EnterCriticalSection(&engineLock_);
    mode_ = 2;
    if (parent != parent_) {
        // The rows move to the new parent.
        parent_ = parent;
        const CaptionGrid& g = decoder_.grid();
        for (int w = 0; w < kCaptionWindows; ++w) {
            DestroyRowWindows(w);
            if (parent_ && g.IsDefined(w)) {
                CreateRowWindows(w);
                if (g.Window(w).visible)
                    DrawPass(w, kDrawAllCells, -1);
            }
        }
    }
    LeaveCriticalSection(&engineLock_);
}

void CCaptionEngine::SetWindowSize(int width, int height) {
    EnterCriticalSection(&engineLock_);
    if (parent_) {
        const CaptionGrid& g = decoder_.grid();
        for (int w = 0; w < kCaptionWindows; ++w)
            if (g.IsDefined(w) && g.Window(w).visible)
                DrawWindow(w, kDrawErase);
        DeleteFonts();
        layout_ = LayOut(width, height);
        EnterCriticalSection(&gridLock_);
        if (strip_)
            MakeStrip();  // the strip holds one cell pair of the new layout
        LeaveCriticalSection(&gridLock_);
        if (layout_.usable() && MakeFonts()) {
            for (int w = 0; w < kCaptionWindows; ++w)
                if (g.IsDefined(w) && g.Window(w).visible)
                    DrawWindow(w, kDrawAllCells);
        } else {
            DeleteFonts();
        }
    }
    LeaveCriticalSection(&engineLock_);
}

void CCaptionEngine::ClearAllNow() {
    EnterCriticalSection(&engineLock_);
    decoder_.ClearAll();
    EnterCriticalSection(&gridLock_);
    ClearCanvas();
    rendered_ = true;
    LeaveCriticalSection(&gridLock_);
    LeaveCriticalSection(&engineLock_);
}

bool CCaptionEngine::TakeRendered() {
    EnterCriticalSection(&gridLock_);
    const bool r = rendered_;
    rendered_ = false;
    LeaveCriticalSection(&gridLock_);
    return r;
}

void CCaptionEngine::CopyRows(BYTE* dst, LONG stride, int copied, ULONG bytes, bool bottomUp, int top,
                              int bottom) const {
    for (int r = std::max(top, 0); r < std::min(bottom, copied); ++r) {
        const int to = bottomUp ? copied - 1 - r : r;
        std::memcpy(dst + LONG_PTR(to) * stride, canvasBits_ + size_t(r) * canvasStride_, bytes);
    }
}

int CCaptionEngine::CopyCanvas(BYTE* dst, LONG stride, int rows, ULONG rowBytes, bool bottomUp) {
    EnterCriticalSection(&gridLock_);
    int copied = 0;
    if (canvasBits_ && dst) {
        const ULONG canvasRow = ULONG(canvasWidth_) * ULONG(canvasBitCount_ / 8);
        copied = std::min(rows, canvasHeight_);
        CopyRows(dst, stride, copied, std::min(rowBytes, canvasRow), bottomUp, 0, copied);
    }
    LeaveCriticalSection(&gridLock_);
    return copied;
}

int CCaptionEngine::CopyCanvasToSample(BYTE* dst, LONG stride, int rows, ULONG rowBytes, bool bottomUp) {
    EnterCriticalSection(&gridLock_);
    int copied = 0;
    if (canvasBits_ && dst) {
        const ULONG canvasRow = ULONG(canvasWidth_) * ULONG(canvasBitCount_ / 8);
        const ULONG bytes = std::min(rowBytes, canvasRow);
        copied = std::min(rows, canvasHeight_);
        // What changed since the last copy becomes a version of its own.
        if (pendingTop_ < pendingBottom_) {
            ++version_;
            changes_[version_ % kChangeHistory] = {version_, pendingTop_, pendingBottom_};
            pendingTop_ = INT_MAX;
            pendingBottom_ = 0;
        }
        SampleCopy* known = nullptr;
        for (SampleCopy& c : copies_)
            if (c.dst == dst && c.stride == stride && c.rows == copied && c.bytes == bytes && c.bottomUp == bottomUp &&
                c.canvas == canvasId_) {
                known = &c;
                break;
            }
        int top = 0, bottom = copied;
        if (known && version_ - known->version < uint32_t(kChangeHistory)) {
            top = INT_MAX;
            bottom = 0;
            for (uint32_t v = known->version + 1; v <= version_; ++v) {
                top = std::min(top, changes_[v % kChangeHistory].top);
                bottom = std::max(bottom, changes_[v % kChangeHistory].bottom);
            }
        }
        CopyRows(dst, stride, copied, bytes, bottomUp, top, bottom);
        if (!known) {
            known = &copies_[nextCopy_];
            nextCopy_ = (nextCopy_ + 1) % kSampleCopies;
        }
        *known = {dst, stride, copied, bytes, bottomUp, canvasId_, version_};
    }
    LeaveCriticalSection(&gridLock_);
    return copied;
}

void CCaptionEngine::ForgetSampleCopies() {
    EnterCriticalSection(&gridLock_);
    for (SampleCopy& c : copies_)
        c = SampleCopy();
    LeaveCriticalSection(&gridLock_);
}

void CCaptionEngine::SetNotify(HWND hwnd, UINT msg) {
    EnterCriticalSection(&engineLock_);
    notifyWnd_ = hwnd;
    notifyMsg_ = msg;
    LeaveCriticalSection(&engineLock_);
}

void CCaptionEngine::SetPosition(int rows, int columns) {
    EnterCriticalSection(&engineLock_);
    const CaptionGrid& g = decoder_.grid();
    for (int w = 0; w < kCaptionWindows; ++w)
        if (g.IsDefined(w) && g.Window(w).visible)
            DrawWindow(w, kDrawErase);
    rowShift_ = rows;
    columnShift_ = columns;
    for (int w = 0; w < kCaptionWindows; ++w)
        if (g.IsDefined(w) && g.Window(w).visible)
            DrawWindow(w, kDrawAllCells);
    LeaveCriticalSection(&engineLock_);
}

void CCaptionEngine::Post(uint32_t wParam, uint32_t lParam) {
    if (notifyWnd_)
        PostMessageA(notifyWnd_, notifyMsg_, WPARAM(wParam), LPARAM(lParam));
}

void CCaptionEngine::FillStrip(int from, int to, COLORREF colour, int rows) {
    const DWORD px = (DWORD(GetRValue(colour)) << 16) | (DWORD(GetGValue(colour)) << 8) | GetBValue(colour);
    from = std::max(from, 0);
    to = std::min(to, stripWidth_);
    rows = rows < 0 ? stripHeight_ : std::min(rows, stripHeight_);
    if (from >= to)
        return;
    const __m128i four = _mm_set1_epi32(int(px));
    for (int y = 0; y < rows; ++y) {
        DWORD* d = stripBits_ + y * stripWidth_;
        int x = from;
        for (; x + 4 <= to; x += 4)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), four);
        for (; x < to; ++x)
            d[x] = px;
    }
}

namespace {

// One canvas row of strip pixels. Only two strip values take their alpha from the call: black
// (the box's alpha) and, in a keyed strip, the key colour (transparent); every other value is
// opaque, so its conversion is kept across calls: greys (the antialiased edges of light text) in
// a table, other colours in a small cache.
template <typename Pixel, typename Convert>
void BlendRow(const DWORD* src, Pixel* dst, int n, CCaptionEngine::PixelCache<Pixel>& cache, bool keyed, Pixel boxValue,
              Pixel keyValue, Convert convert) {
    // Most pixels continue a run of one value (the box, the text's body): those skip the lookup,
    // four at a time where four do.
    DWORD last = 0xFFFFFFFFu;
    Pixel value = 0;
    const __m128i low = _mm_set1_epi32(0xFFFFFF);
    for (int i = 0; i < n; ++i) {
        if (i + 4 <= n && last != 0xFFFFFFFFu) {
            const __m128i p4 = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), low);
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(p4, _mm_set1_epi32(int(last)))) == 0xFFFF) {
                if constexpr (sizeof(Pixel) == 4)
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_set1_epi32(int(value)));
                else
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_set1_epi16(short(value)));
                i += 3;
                continue;
            }
        }
        const DWORD p = src[i] & 0xFFFFFF;
        if (p != last) {
            last = p;
            if (p == 0) {
                value = boxValue;
            } else if (keyed && p == kKeyColour) {
                value = keyValue;
            } else if (p == (p & 0xFF) * 0x010101u) {
                const unsigned g = p & 0xFF;
                if (!cache.greyKnown[g]) {
                    cache.grey[g] = convert(p);
                    cache.greyKnown[g] = true;
                }
                value = cache.grey[g];
            } else {
                const unsigned slot = (p ^ (p >> 8) ^ (p >> 16)) & 0xFF;
                if (cache.key[slot] != p) {
                    cache.key[slot] = p;
                    cache.value[slot] = convert(p);
                }
                value = cache.value[slot];
            }
        }
        dst[i] = value;
    }
}

}  // namespace

void CCaptionEngine::BlendStrip(int from, int to, int height, int x, int y, uint8_t box, const CaptionRect& clip,
                                bool keyed) {
    from = std::max(from, 0);
    to = std::min(to, stripWidth_);
    height = std::min(height, stripHeight_);
    // The strip columns whose canvas column lies inside the clip and the canvas.
    const int left = std::max({clip.left, 0, x}), right = std::min({clip.right, canvasWidth_, x + (to - from)});
    if (left >= right)
        return;
    const int sx = from + (left - x), n = right - left;
    MarkChanged(std::max({y, clip.top, 0}), std::min({y + height, clip.bottom, canvasHeight_}));
    // The cached conversions hold for one canvas layout.
    const uint32_t tag = uint32_t(format_) | (uint32_t(canvasBitCount_) << 8);
    if (tag != cacheTag_) {
        cacheTag_ = tag;
        cache16_.Clear();
        cache32_.Clear();
    }
    const bool wide = canvasBitCount_ == 32;
    const uint16_t key16 = wide ? 0 : CanvasPixel16(kKeyColour, box, keyed);
    const uint16_t box16 = wide ? 0 : CanvasPixel16(0, box, keyed);
    const uint32_t key32 = wide ? CanvasPixel32(kKeyColour, box, format_, keyed) : 0;
    const uint32_t box32 = wide ? CanvasPixel32(0, box, format_, keyed) : 0;
    for (int sy = 0; sy < height; ++sy) {
        const int cy = y + sy;
        if (cy < clip.top || cy >= clip.bottom || cy < 0 || cy >= canvasHeight_)
            continue;
        const DWORD* src = stripBits_ + sy * stripWidth_ + sx;
        BYTE* row = canvasBits_ + size_t(cy) * canvasStride_;
        if (canvasBitCount_ == 16) {
            BlendRow(src, reinterpret_cast<uint16_t*>(row) + left, n, cache16_, keyed, box16, key16,
                     [&](DWORD p) { return CanvasPixel16(p, box, keyed); });
        } else if (format_ == CanvasFormat::Ayuv) {
            BlendRow(src, reinterpret_cast<uint32_t*>(row) + left, n, cache32_, keyed, box32, key32,
                     [&](DWORD p) { return CanvasPixel32(p, box, format_, keyed); });
        } else {
            // ARGB32 is the strip's colour under its alpha: cheaper computed than looked up.
            uint32_t* d = reinterpret_cast<uint32_t*>(row) + left;
            const uint32_t boxPixel = uint32_t(box) << 24;
            const __m128i low = _mm_set1_epi32(0xFFFFFF), key = _mm_set1_epi32(int(kKeyColour));
            const __m128i opaque = _mm_set1_epi32(int(0xFF000000u)), boxed = _mm_set1_epi32(int(boxPixel));
            const __m128i keying = _mm_set1_epi32(keyed ? -1 : 0), zero = _mm_setzero_si128();
            int i = 0;
            for (; i + 4 <= n; i += 4) {
                const __m128i p = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), low);
                const __m128i isBox = _mm_cmpeq_epi32(p, zero);
                const __m128i isKey = _mm_and_si128(_mm_cmpeq_epi32(p, key), keying);
                const __m128i v = _mm_or_si128(p, _mm_andnot_si128(isKey, opaque));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i),
                                 _mm_or_si128(_mm_and_si128(isBox, boxed), _mm_andnot_si128(isBox, v)));
            }
            for (; i < n; ++i) {
                const uint32_t p = src[i] & 0xFFFFFF;
                d[i] = p == 0 ? boxPixel : keyed && p == kKeyColour ? p : 0xFF000000u | p;
            }
        }
    }
}

void CCaptionEngine::ClearCanvasRect(int x, int y, int width, int height, const CaptionRect& clip) {
    const int left = std::max({clip.left, 0, x}), right = std::min({clip.right, canvasWidth_, x + width});
    const int top = std::max({clip.top, 0, y}), bottom = std::min({clip.bottom, canvasHeight_, y + height});
    if (left >= right || top >= bottom)
        return;
    MarkChanged(top, bottom);
    // The value a keyed strip's key colour blends to.
    if (canvasBitCount_ == 16) {
        const uint16_t value = CanvasPixel16(kKeyColour, 0, true);
        for (int cy = top; cy < bottom; ++cy)
            std::fill_n(reinterpret_cast<uint16_t*>(canvasBits_ + size_t(cy) * canvasStride_) + left, right - left,
                        value);
    } else {
        const uint32_t value = CanvasPixel32(kKeyColour, 0, format_, true);
        for (int cy = top; cy < bottom; ++cy)
            std::fill_n(reinterpret_cast<uint32_t*>(canvasBits_ + size_t(cy) * canvasStride_) + left, right - left,
                        value);
    }
}

void CCaptionEngine::DrawText(int x, int y, uint32_t c1, uint32_t c2, bool twoBytes, uint32_t attr, int* advance) {
    WCHAR text[2];
    int n = 0;
    const bool korean = decoder_.fontSet() == 1;
    if (!twoBytes && c1 == 14) {
        text[n++] = kNote;
    } else {
        char bytes[2] = {char(c1), char(c2)};
        n = MultiByteToWideChar(korean ? kKoreanPage : kLatinPage, 0, bytes, twoBytes ? 2 : 1, text, 2);
    }
    SIZE size = {};
    if (n > 0) {
        const COLORREF colour = TextColour(attr);
        if (colour != stripColour_) {
            SetTextColor(stripDc_, colour);
            stripColour_ = colour;
        }
        ExtTextOutW(stripDc_, x, y, 0, nullptr, text, UINT(n), nullptr);
        // A Latin byte's width in its font variant is measured once.
        int* known = !korean && !twoBytes ? &latinExtent_[Variant(attr)][c1 & 0xFF] : nullptr;
        if (known && *known >= 0) {
            size.cx = *known;
        } else {
            GetTextExtentPoint32W(stripDc_, text, n, &size);
            if (known)
                *known = size.cx;
        }
    }
    const int cells = twoBytes ? 2 : 1;
    *advance = (attr & kAttrItalic) ? layout_.cellWidth * cells : std::max<int>(size.cx, layout_.cellWidth * cells);
}

void CCaptionEngine::DrawPass(int w, unsigned flags, int onlyRow) {
    CaptionGrid& g = decoder_.grid();
    const bool windowMode = mode_ == 2 && parent_;
    if ((mode_ != 1 && !windowMode) || !fonts_[0][0] || !g.IsDefined(w))
        return;
    const CaptionWindow& win = g.Window(w);
    int ox, oy;
    CaptionRect clip;
    if (!PlaceWindow(layout_, win, rowShift_, columnShift_, &ox, &oy, &clip))
        return;
    // Window mode keeps no strip between passes: one serves this pass.
    const bool ownStrip = !stripBits_;
    if (ownStrip && !MakeStrip())
        return;
    const int set = decoder_.fontSet() == 1 ? 1 : 0;
    const int gap = set == 1 ? KoreanFontSize(layout_).gap : LatinFontSize(layout_).gap;
    const int textY = (gap + 1) / 2;
    const bool erase = (flags & kDrawErase) != 0;
    const bool all = (flags & kDrawAllCells) != 0;
    const int cw = layout_.cellWidth;
    const RECT area = {clip.left, clip.top, clip.right, clip.bottom};

    EnterCriticalSection(&gridLock_);
    int rowY = oy;
    int carry = 0;
    for (int r = 0; r < win.rowCount; ++r) {
        int rowH = layout_.rowHeight;
        carry += layout_.rowRemainder;
        if (carry > 14) {
            carry -= 15;
            ++rowH;
        }
        if ((flags & kDrawOneRow) && r != onlyRow) {
            rowY += rowH;
            continue;
        }
        // A canvas pass after each written character redraws dirty cells only: a row without
        // one has nothing to draw.
        if (!windowMode && !erase && !all && !RowHasDirtyCell(g, w, r)) {
            rowY += rowH;
            continue;
        }
        // Window mode: the row window stands over the row's characters (none in an erasing pass)
        // and takes the strip's pieces; canvas mode blends them.
        HDC rowDc = nullptr;
        int rowLeft = 0;
        CCaptionRowWnd& rowWnd = rows_[w][r];
        if (windowMode && rowWnd.hwnd) {
            RECT cells = {};
            int first = -1, end = 0;
            for (int c = 0; c < kCaptionColumns && !erase; ++c)
                if (g.Cell(w, r, c).ch != 0) {
                    if (first < 0)
                        first = c;
                    const bool two = (g.Cell(w, r, c).attr & kAttrLeadByte) && c + 1 < kCaptionColumns;
                    end = c + (two ? 2 : 1);
                    if (two)
                        ++c;
                }
            if (first >= 0) {
                const RECT want = {ox + first * cw, rowY, ox + end * cw, rowY + rowH};
                IntersectRect(&cells, &want, &area);
            }
            PlaceRow(rowWnd, cells);
            if (!IsRectEmpty(&cells)) {
                rowDc = GetDC(rowWnd.hwnd);
                rowLeft = cells.left;
            }
        }
        auto emit = [&](int from, int to, int x, uint8_t box, bool keyed) {
            if (!windowMode)
                BlendStrip(from, to, rowH, x, rowY, box, clip, keyed);
            else if (rowDc)
                BitBlt(rowDc, x - rowLeft, 0, to - from, rowH, stripDc_, from, 0, SRCCOPY);
        };
        int prevFont = -1;
        uint32_t prevC1 = 0, prevC2 = 0, prevAttr = 0;
        bool prevTwo = false, prevItalic = false;
        int prevAdvance = 0;
        // Canvas mode: a run of emptied cells [clearFrom, column) is made transparent at once.
        int clearFrom = -1;
        auto clearRun = [&](int column) {
            if (clearFrom >= 0)
                ClearCanvasRect(ox + clearFrom * cw, rowY, (column - clearFrom) * cw, rowH, clip);
            clearFrom = -1;
        };
        for (int c = 0; c < kCaptionColumns; ++c) {
            CaptionCell& cell = g.Cell(w, r, c);
            bool dirty = (cell.attr & kAttrDirty) != 0;
            cell.attr &= ~kAttrDirty;
            const int cellX = ox + c * cw;
            // A lead byte on the last column has no trail cell: it is drawn as a single byte.
            const bool lead = (cell.attr & kAttrLeadByte) && c + 1 < kCaptionColumns;
            const bool clears = cell.ch == 0 && !windowMode && dirty && !erase && !all;
            if (!clears)
                clearRun(c);
            if (cell.ch == 0) {
                // Canvas mode: transparent again. Window mode: a gap inside the row's box.
                if (clears) {
                    if (clearFrom < 0)
                        clearFrom = c;
                } else if (windowMode && (dirty || all) && !erase) {
                    FillStrip(0, cw, RGB(0, 0, 0), rowH);
                    emit(0, cw, cellX, 0, false);
                }
                prevItalic = false;
                continue;
            }
            const uint32_t c2 = lead ? g.Cell(w, r, c + 1).ch : 0;
            if (lead) {
                dirty = dirty || (g.Cell(w, r, c + 1).attr & kAttrDirty);
                g.Cell(w, r, c + 1).attr &= ~kAttrDirty;
            }
            const int variant = Variant(cell.attr);
            const bool italic = (cell.attr & kAttrItalic) != 0;
            if (variant != prevFont) {
                SelectObject(stripDc_, fonts_[set][variant]);
                prevFont = variant;
            }
            const int pad = italic ? 4 : 6;
            const int cells = lead ? 2 : 1;
            if (dirty || erase || all) {
                const int width = cw * cells;
                // Only the columns and rows emitted below are read back from the strip.
                FillStrip(pad, pad + width, erase ? kKeyColourRef : RGB(0, 0, 0), rowH);
                int advance = width;
                if (!erase) {
                    if (prevItalic) {
                        SelectObject(stripDc_, fonts_[set][Variant(prevAttr)]);
                        int ignored;
                        DrawText(pad - prevAdvance, textY, prevC1, prevC2, prevTwo, prevAttr, &ignored);
                        SelectObject(stripDc_, fonts_[set][variant]);
                    }
                    DrawText(pad, textY, cell.ch, c2, lead, cell.attr, &advance);
                }
                emit(pad, pad + width, cellX, BoxAlpha(cell.attr), erase);
                prevAdvance = std::min(advance, width);
            } else {
                prevAdvance = cw * cells;
            }
            prevC1 = cell.ch;
            prevC2 = c2;
            prevAttr = cell.attr;
            prevTwo = lead;
            prevItalic = italic;
            if (lead)
                ++c;
        }
        clearRun(kCaptionColumns);
        if (rowDc)
            ReleaseDC(rowWnd.hwnd, rowDc);
        rowY += rowH;
    }
    rendered_ = true;
    if (ownStrip)
        DeleteStrip();
    LeaveCriticalSection(&gridLock_);
}

void CCaptionEngine::PlaceRow(CCaptionRowWnd& row, const RECT& cells) {
    const bool shown = (GetWindowLongA(row.hwnd, GWL_STYLE) & WS_VISIBLE) != 0;
    const RECT old = row.rect;
    if (IsRectEmpty(&cells)) {
        if (shown) {
            SetWindowPos(row.hwnd, nullptr, 0, 0, 0, 0,
                         SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            InvalidateRect(row.parent, &old, TRUE);
        }
        return;
    }
    if (shown && EqualRect(&old, &cells))
        return;
    SetWindowPos(row.hwnd, nullptr, cells.left, cells.top, cells.right - cells.left, cells.bottom - cells.top,
                 SWP_SHOWWINDOW | SWP_NOZORDER | SWP_NOACTIVATE);
    row.rect = cells;
    if (!shown)
        return;
    HRGN uncovered = CreateRectRgnIndirect(&old);
    HRGN now = CreateRectRgnIndirect(&cells);
    if (uncovered && now && CombineRgn(uncovered, uncovered, now, RGN_DIFF) > NULLREGION)
        InvalidateRgn(row.parent, uncovered, TRUE);
    for (HRGN h : {uncovered, now})
        if (h)
            DeleteObject(h);
}

void CCaptionEngine::PaintRow(int w, int row) {
    if (w < 0 || w >= kCaptionWindows || row < 0 || row >= kCaptionRows)
        return;
    EnterCriticalSection(&engineLock_);
    DrawPass(w, kDrawAllCells | kDrawOneRow, row);
    LeaveCriticalSection(&engineLock_);
}

void CCaptionEngine::WindowCreated(int w) {
    if (mode_ == 2 && parent_)
        CreateRowWindows(w);
}

void CCaptionEngine::CreateRowWindows(int w) {
    for (int r = 0; r < kCaptionRows; ++r) {
        CCaptionRowWnd& row = rows_[w][r];
        if (row.hwnd)
            continue;
        const int id = w * kCaptionRows + r;
        char name[32];
        RowClassName(id, name);
        const HINSTANCE instance = reinterpret_cast<HINSTANCE>(&row);
        WNDCLASSA wc = {};
        wc.lpfnWndProc = RowWndProc;
        wc.hInstance = instance;
        wc.lpszClassName = name;
        row.atom = RegisterClassA(&wc);
        if (!row.atom)
            continue;
        row.parent = parent_;
        row.engine = this;
        row.window = w;
        row.row = r;
        row.rect = {0, 0, 8, 8};
        row.hwnd = CreateWindowExA(WS_EX_NOACTIVATE | WS_EX_NOPARENTNOTIFY, name, "", WS_CHILD, 0, 0, 8, 8, parent_,
                                   reinterpret_cast<HMENU>(UINT_PTR(id)), instance, nullptr);
        if (!row.hwnd) {
            UnregisterClassA(name, instance);
            row = CCaptionRowWnd{};
            continue;
        }
        ValidateRect(row.hwnd, nullptr);
    }
}

void CCaptionEngine::DestroyRowWindows(int w) {
    for (int r = 0; r < kCaptionRows; ++r) {
        CCaptionRowWnd& row = rows_[w][r];
        if (!row.atom)
            continue;
        // A window of another thread stays until its own thread clears the captions.
        if (row.hwnd && IsWindow(row.hwnd)) {
            if (GetWindowThreadProcessId(row.hwnd, nullptr) != GetCurrentThreadId())
                continue;
            PlaceRow(row, RECT{});  // its place in the parent is painted again
            DestroyWindow(row.hwnd);
        }
        char name[32];
        RowClassName(w * kCaptionRows + r, name);
        UnregisterClassA(name, reinterpret_cast<HINSTANCE>(&row));
        row = CCaptionRowWnd{};
    }
}
