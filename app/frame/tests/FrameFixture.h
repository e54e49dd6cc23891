// A main window object over the recording capture API, its windows created, and a resident
// window that records what the main window posts to it.
#pragma once

#include <gtest/gtest.h>

#include <sim/clock.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CaptureFrame.h"
#include "FakeCapApi.h"
#include "GrpFrameWnd.h"

// The recording API, with the answers the main window's decisions depend on.
class FrameApi : public FakeCapApi {
public:
    bool room = true;
    std::deque<std::pair<DWORD, std::string>> log;  // message-log entries GetNextMessage hands out
    std::vector<CapCaptureConfig> configs;          // every record SetCaptureConfigAsync was given

    int HasCommandRoom(int n) override {
        Note("HasCommandRoom", n);
        return room ? 1 : 0;
    }
    int GetNextMessage(DWORD* code, char* text) override {
        Note("GetNextMessage");
        if (log.empty())
            return 0;
        *code = log.front().first;
        lstrcpynA(text, log.front().second.c_str(), kCapMessageCallerText);
        log.pop_front();
        return 1;
    }
    int SetCaptureConfigAsync(const CapCaptureConfig* config) override {
        configs.push_back(*config);
        return FakeCapApi::SetCaptureConfigAsync(config);
    }
    int RequestUiCallAsync(int step) override {
        Note("RequestUiCallAsync", step);
        return 1;
    }
    // The stored format GetVideoFormatSync hands out.
    CapVideoFormat videoFormat = {};
    int videoBits = 0, videoExtra = 0;
    int GetVideoFormatSync(CapVideoFormat* format, int* bits, int* extra) override {
        Note("GetVideoFormatSync");
        *format = videoFormat;
        *bits = videoBits;
        *extra = videoExtra;
        return 1;
    }
    int RequestNotifyAsync(int code) override {
        Note("RequestNotifyAsync", code);
        return 1;
    }
    int audioFormat[4] = {};  // what GetAudioFormatSync answers: type, channels, rate, current value
    int GetAudioFormatSync(int* a, int* b, int* c, int* d) override {
        FakeCapApi::GetAudioFormatSync(a, b, c, d);
        *a = audioFormat[0], *b = audioFormat[1], *c = audioFormat[2], *d = audioFormat[3];
        return 1;
    }
    // Record starts and stops with their format and path ("" for none).
    struct RecordCall {
        int start, format;
        std::string path;
    };
    std::vector<RecordCall> records;
    ULONGLONG recordSize = 0;
    std::vector<BYTE> image;  // the renderer's picture GetCurrentImage hands out; empty: none
    std::vector<BYTE> frame;  // the stream's frame GetFrame fills a block with and posts
    HWND notifyWindow = nullptr;
    UINT notifyMessage = 0;
    std::vector<double> rates;
    int RecordAsync(int start, int format, const char* fileName, int value, int splitMb) override {
        records.push_back({start, format, fileName ? fileName : ""});
        return FakeCapApi::RecordAsync(start, format, fileName, value, splitMb) + 1;
    }
    int GetRecordFileSize(ULONGLONG* size) override {
        *size = recordSize;
        return 1;
    }
    int GetCurrentImage(BYTE** dib) override {
        Note("GetCurrentImage");
        if (image.empty())
            return 0;
        *dib = static_cast<BYTE*>(CoTaskMemAlloc(image.size()));
        memcpy(*dib, image.data(), image.size());
        return 1;
    }
    int SetCaptureNotify(HWND window, UINT message) override {
        notifyWindow = window;
        notifyMessage = message;
        return FakeCapApi::SetCaptureNotify(window, message);
    }
    int GetFrameSize(int* size, int kind) override {
        Note("GetFrameSize", kind);
        *size = int(frame.size());
        return frame.empty() ? 0 : 1;
    }
    // As the stream manager does: the block is filled when the next frame passes and posted.
    int GetFrame(void* buffer, int kind) override {
        Note("GetFrame", kind);
        memcpy(buffer, frame.data(), frame.size());
        PostMessageA(notifyWindow, notifyMessage, 0, reinterpret_cast<LPARAM>(buffer));
        return 1;
    }
    int SetPlayRateAsync(double rate) override {
        rates.push_back(rate);
        return FakeCapApi::SetPlayRateAsync(rate);
    }
    // The calls made since the last Clear, without the queue-room questions.
    std::vector<std::string> Made() const {
        std::vector<std::string> out;
        for (const std::string& c : calls)
            if (c.rfind("HasCommandRoom", 0) != 0)
                out.push_back(c);
        return out;
    }
    int Count(const std::string& name) const { return int(std::count(calls.begin(), calls.end(), name)); }
    void Clear() { calls.clear(); }
};

// The bar bitmaps of the "Res" folder under the working folder C:\ of the tests.
inline void InstallBarBitmaps() {
#ifdef WP_BAR_RES_DIR
    CreateDirectoryA("C:\\Res", nullptr);
    for (const char* name : {"ImageBar_26.bmp", "ImageBar_33.bmp", "ImageBar_40.bmp", "SeekBar.bmp"}) {
        std::string from = std::string("Z:") + WP_BAR_RES_DIR + "/" + name;
        std::replace(from.begin(), from.end(), '/', '\\');
        CopyFileA(from.c_str(), (std::string("C:\\Res\\") + name).c_str(), FALSE);
    }
#endif
}

inline void PumpMessages() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
}

class FrameTest : public ::testing::Test {
protected:
    static LRESULT CALLBACK ResidentProc(HWND h, UINT m, WPARAM w, LPARAM l) {
        if (m == RegisterWindowMessageA("QV_CapAppCloseMsg"))
            s_closes.push_back(int(l));
        return DefWindowProcA(h, m, w, l);
    }

    void SetUp() override {
        for (const char* dir : {"C:\\Data", "C:\\Data\\Schedule", "C:\\Data\\HotKey", "C:\\Data\\Record"})
            CreateDirectoryA(dir, nullptr);
        InstallBarBitmaps();
        // Every case starts from the defaults: no store, no reservations.
        for (const char* file : {"C:\\Data\\ARspace.dtb", "C:\\Data\\DDAtable.dtb", "C:\\Data\\Schedule\\Schedule.sch"})
            DeleteFileA(file);
        WNDCLASSA wc = {};
        wc.lpfnWndProc = ResidentProc;
        wc.lpszClassName = "frame_test_resident";
        RegisterClassA(&wc);
        resident =
            CreateWindowExA(0, "frame_test_resident", "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        s_closes.clear();
        FrameLinks links;
        links.api = &api;
        frame.reset(new CCaptureFrame(GetModuleHandleA(nullptr), "C:\\", "C:\\Data", links));
    }
    void TearDown() override {
        frame.reset();
        DestroyWindow(resident);
    }
    // Create, link and Start as the resident object does.
    HWND Open(const char* commandLine = nullptr) {
        HWND outer = frame->Create(nullptr, 0x43, 4, RGB(150, 150, 150), CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                   CW_USEDEFAULT);
        frame->SetAppLink(resident, RegisterWindowMessageA("QV_CapAppCloseMsg"));
        ShowWindow(outer, SW_SHOW);
        frame->Start(commandLine);
        PumpMessages();
        return outer;
    }
    LRESULT Notify(DWORD code, LPARAM value) {
        return SendMessageA(frame->FrameWindow(), frame->m_CfgNotifyMsg, code, value);
    }
    static BOOL CALLBACK CollectWindow(HWND h, LPARAM l) {
        reinterpret_cast<std::vector<HWND>*>(l)->push_back(h);
        return TRUE;
    }
    static std::vector<HWND> TopWindows() {
        std::vector<HWND> v;
        EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&v));
        return v;
    }
    // The texts of the boxes the main window shows, in z-order.
    std::vector<std::string> BoxTexts() {
        std::vector<std::string> out;
        for (HWND h : TopWindows())
            if (const char* t = frame->MsgBoxes().TextOf(h))
                out.push_back(t);
        return out;
    }
    void CloseBoxes() {
        for (HWND h : TopWindows())
            if (frame->MsgBoxes().TextOf(h))
                DestroyWindow(h);
    }

    FrameApi api;
    std::unique_ptr<CCaptureFrame> frame;
    HWND resident = nullptr;
    static std::vector<int> s_closes;
};

inline std::vector<int> FrameTest::s_closes;
