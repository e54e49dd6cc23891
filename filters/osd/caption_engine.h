// CCaptionEngine: the caption decoders' grid drawn with GDI fonts into a 1280 x 720 canvas with an
// alpha channel (canvas mode), the picture that the OSD filter delivers to the renderer, or into
// child windows of the application's video window, one per caption row (window mode).
//
// Locks: the engine lock covers decoding, fonts, canvas and layout changes; the grid lock covers
// each drawing pass, the canvas copy and the rendered flag, so the delivery thread may copy while
// the streaming thread decodes. Cells are drawn in their own code page (Windows-1252 for the
// Latin set, 949 for the Korean set) through the W text calls, whatever the machine's ANSI page.
#pragma once

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "caption_decoder.h"
#include "caption_layout.h"
#include "jub_queue.h"

class CCaptionEngine;

// One caption row shown as a child window of the parent; its class is registered with this
// object as its instance handle, which the window procedure reads back.
struct CCaptionRowWnd {
    HWND parent = nullptr;
    HWND hwnd = nullptr;
    ATOM atom = 0;
    CCaptionEngine* engine = nullptr;
    int window = 0;
    int row = 0;
    RECT rect = {};  // where it stands in the parent's client area
};

class CCaptionEngine : public CJubQueue, private ostrel::CaptionOutput {
public:
    static constexpr ULONG kQueueRecords = 100;
    static constexpr ULONG kQueueRecordBytes = 90;

    CCaptionEngine();
    ~CCaptionEngine() override;

    // Canvas of width x height at 16 (ARGB4444) or 32 bits (ARGB32, RGB32, AYUV); clears all
    // captions. E_INVALIDARG for other bit counts or sizes that lay nothing out.
    HRESULT EnterCanvasMode(int width, int height, int bits, ostrel::CanvasFormat format);
    void LeaveCanvasMode();
    // Window mode with this parent of the caption rows (0 keeps window mode without a parent).
    void EnterWindowMode(HWND parent);
    int mode() const { return mode_; }
    // Window mode: caption window w's row window of `row` (0 when it has none).
    HWND rowWindow(int w, int row) const { return rows_[w][row].hwnd; }
    // A row window's paint: that row drawn again in full.
    void PaintRow(int w, int row);
    HWND parent() const { return parent_; }

    // A caption payload: decoded at once in canvas mode (after a pending reset), ignored in mode 0.
    // In window mode it is queued for the window's thread as records of whole constructs of at
    // most 90 bytes each; false when the queue could not take all of it.
    bool Feed(const BYTE* data, ULONG length);
    // Window mode, on the window's thread: after a pending reset, decodes (n + 24) / 25 of the n
    // waiting records. Returns the records decoded.
    int Drain();
    // With a parent window: lays the grid out for this size and makes new fonts; an area without
    // usable size keeps no fonts, so nothing is drawn until a usable size comes.
    void SetWindowSize(int width, int height);
    // Drops every waiting record undecoded.
    void EmptyQueue();
    void RequestReset() { resetPending_ = true; }
    void ClearAllNow();
    // The rendered flag, read and cleared.
    bool TakeRendered();
    // Copies the canvas rows into a sample: at most `rows` rows of at most `rowBytes` bytes, and
    // never more than a canvas row, with the destination stride. Returns the rows copied.
    // `bottomUp`: the destination's first row is the picture's last (an RGB type of positive
    // height), while the canvas is top-down.
    int CopyCanvas(BYTE* dst, LONG stride, int rows, ULONG rowBytes, bool bottomUp = false);
    // The same into a sample buffer that keeps its bytes between deliveries (the buffers of a
    // committed allocator): a buffer this engine filled before takes only the rows the canvas
    // changed in since, rows that differ neither in the canvas nor in the buffer stay as they are.
    // ForgetSampleCopies drops that knowledge, for buffers that may be new or written by others
    // (an allocator committed or decommitted, a pin connected or disconnected).
    int CopyCanvasToSample(BYTE* dst, LONG stride, int rows, ULONG rowBytes, bool bottomUp = false);
    void ForgetSampleCopies();
    void SetNotify(HWND hwnd, UINT msg);
    void SetPosition(int rows, int columns);

    // For tests and the filter's delivery: the canvas under the grid lock's protection of the
    // caller.
    const BYTE* canvasBits() const { return canvasBits_; }
    int canvasStride() const { return canvasStride_; }
    int canvasBitCount() const { return canvasBitCount_; }
    ostrel::CanvasFormat canvasFormat() const { return format_; }
    const ostrel::CaptionLayout& layout() const { return layout_; }
    ostrel::CaptionDecoder& decoder() { return decoder_; }
    HFONT font(int set, int variant) const { return fonts_[set][variant]; }

private:
    void DrawWindow(int w, unsigned flags) override { DrawPass(w, flags, -1); }
    void Post(uint32_t wParam, uint32_t lParam) override;
    void WindowCreated(int w) override;
    void WindowDeleted(int w) override { DestroyRowWindows(w); }

    // One drawing pass; `onlyRow` >= 0 with kDrawOneRow limits it to that row.
    void DrawPass(int w, unsigned flags, int onlyRow);
    bool MakeStrip();
    void DeleteStrip();
    void CreateRowWindows(int w);
    void DestroyRowWindows(int w);
    // Window mode: the row window stands over `cells` (hidden when empty); what it no longer
    // covers of the parent is painted again.
    void PlaceRow(CCaptionRowWnd& row, const RECT& cells);

    bool MakeFonts();
    void DeleteFonts();
    void ClearCanvas();
    // Canvas rows [top, bottom) are about to change.
    void MarkChanged(int top, int bottom) {
        pendingTop_ = std::min(pendingTop_, top);
        pendingBottom_ = std::max(pendingBottom_, bottom);
    }
    void CopyRows(BYTE* dst, LONG stride, int copied, ULONG bytes, bool bottomUp, int top, int bottom) const;
    // Strip columns [from, to) of rows [0, height) onto the canvas at (x, y), clipped to `clip`.
    // `keyed`: the strip was filled with the key colour, whose pixels are transparent.
    void BlendStrip(int from, int to, int height, int x, int y, uint8_t box, const ostrel::CaptionRect& clip,
                    bool keyed = true);
    // Canvas columns [x, x + width) of rows [y, y + height), within the clip, made transparent.
    void ClearCanvasRect(int x, int y, int width, int height, const ostrel::CaptionRect& clip);
    // Strip columns [from, to) of its first `rows` rows (all with -1) in one colour.
    void FillStrip(int from, int to, COLORREF colour, int rows = -1);
    void DrawText(int x, int y, uint32_t c1, uint32_t c2, bool twoBytes, uint32_t attr, int* advance);

    CRITICAL_SECTION engineLock_;
    CRITICAL_SECTION gridLock_;
    ostrel::CaptionDecoder decoder_;
    void DecodeRecord(const BYTE* data, ULONG length);

    int mode_ = 0;
    HWND parent_ = nullptr;
    bool resetPending_ = false;
    bool rendered_ = false;
    HWND notifyWnd_ = nullptr;
    UINT notifyMsg_ = 0;
    int rowShift_ = 0;
    int columnShift_ = 0;

    ostrel::CaptionLayout layout_;
    ostrel::CanvasFormat format_ = ostrel::CanvasFormat::Argb32;
    int canvasBitCount_ = 32;
    HBITMAP canvas_ = nullptr;
    BYTE* canvasBits_ = nullptr;
    int canvasStride_ = 0;
    // The canvas keeps the size it was made with, whatever area the grid is laid out for later.
    int canvasWidth_ = 0;
    int canvasHeight_ = 0;

public:
    // Conversions of opaque strip values already made: a pass meets few of them (the text's
    // colour, its antialiased edges), so the AYUV and 16-bit equations run about once a value.
    template <typename Pixel>
    struct PixelCache {
        Pixel grey[256];  // values (g, g, g)
        bool greyKnown[256];
        uint32_t key[256];  // other values by the xor of their bytes
        Pixel value[256];
        PixelCache() { Clear(); }
        // A key lives in the slot its three bytes xor to: each slot starts with one that cannot.
        void Clear() {
            for (uint32_t s = 0; s < 256; ++s) {
                greyKnown[s] = false;
                key[s] = s ^ 1;
            }
        }
    };

private:
    COLORREF stripColour_ = CLR_INVALID;  // the strip DC's text colour
    int latinExtent_[4][256];             // widths of Latin bytes by font variant, -1 unmeasured
    PixelCache<uint16_t> cache16_;
    PixelCache<uint32_t> cache32_;
    uint32_t cacheTag_ = 0xFFFFFFFFu;
    // Row bands the canvas changed in, by version (a ring of the latest), and the version each
    // sample buffer was last filled with.
    struct CanvasChange {
        uint32_t version = 0;
        int top = 0, bottom = 0;
    };
    struct SampleCopy {
        const BYTE* dst = nullptr;
        LONG stride = 0;
        int rows = 0;
        ULONG bytes = 0;
        bool bottomUp = false;
        uint32_t canvas = 0;  // canvasId_ when filled
        uint32_t version = 0;
    };
    static constexpr int kChangeHistory = 64;
    static constexpr int kSampleCopies = 32;
    CanvasChange changes_[kChangeHistory];
    uint32_t version_ = 0;
    uint32_t canvasId_ = 0;  // a new canvas each EnterCanvasMode
    int pendingTop_ = INT_MAX, pendingBottom_ = 0;
    SampleCopy copies_[kSampleCopies];
    int nextCopy_ = 0;
    HDC stripDc_ = nullptr;
    HBITMAP strip_ = nullptr;
    HGDIOBJ stripOld_ = nullptr;
    DWORD* stripBits_ = nullptr;
    int stripWidth_ = 0;
    int stripHeight_ = 0;
    HFONT fonts_[2][4] = {};  // [Latin, Korean][plain, underlined, italic, italic underlined]
    HBRUSH black_ = nullptr;
    HBRUSH key_ = nullptr;
    CCaptionRowWnd rows_[ostrel::kCaptionWindows][ostrel::kCaptionRows];
};
