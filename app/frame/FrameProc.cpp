// The frame child window's procedure: registered messages, timers, the capture API's
// notifications and the message log.
#include "CaptureFrame.h"
#include "HwMonitorDlg.h"

#include "ChManager.h"
#include "GrpFrameWnd.h"
#include "StatusMsgStack.h"

#include <CCapApi.h>
#include <KbdCommandDlg.h>
#include <shellapi.h>

#include <string.h>

#include <string>

namespace {

const char kErrorTitle[] = " Error Message ";

// Cause and remedy lines of a filter-load error, by the first matching code bit.
struct LoadCause {
    DWORD bit;  // 0: none of the others
    const char* english[2];
    const char* korean[2];
};
const LoadCause kLoadCauses[] = {
    {CapMsgDeviceDriver,
     {"  < Guessed > The sound or graphics card driver may be not properly installed.\r\n",
      "  < Recommend > Please version up or reinstall the related driver\r\n"},
     // < 원인 > 사운드/그래픽 카드 드라이버 설치 혹은 드라이버에 문제가 있습니다.
     {"  < \xBF\xF8\xC0\xCE > \xBB\xE7\xBF\xEE\xB5\xE5/\xB1\xD7\xB7\xA1\xC7\xC8 \xC4\xAB\xB5\xE5 "
      "\xB5\xE5\xB6\xF3\xC0\xCC\xB9\xF6 \xBC\xB3\xC4\xA1 \xC8\xA4\xC0\xBA \xB5\xE5\xB6\xF3\xC0\xCC\xB9\xF6\xBF\xA1 "
      "\xB9\xAE\xC1\xA6\xB0\xA1 \xC0\xD6\xBD\xC0\xB4\xCF\xB4\xD9.\r\n",
      "  < \xC7\xD8\xB0\xE1 > \xC7\xD8\xB4\xE7 \xB5\xE5\xB6\xF3\xC0\xCC\xB9\xF6 \xB9\xF6\xC0\xFC\xBE\xF7 "
      "\xC8\xA4\xC0\xBA \xC0\xE7\xBC\xB3\xC4\xA1  \xC7\xCF\xB1\xE2\xB8\xA6 \xB1\xC7\xC0\xE5 "
      "\xC7\xD5\xB4\xCF\xB4\xD9.\r\n"}},
    {CapMsgSystemCodec,
     {"  < Guessed > The windows system codec is removed or not installed.\r\n",
      "  < Recommend > Please reinstall the window system software.\r\n"},
     // < 원인 > 윈도우 기본 코덱이 제거 되었거나 설치 되어있지 않습니다.
     {"  < \xBF\xF8\xC0\xCE > \xC0\xA9\xB5\xB5\xBF\xEC \xB1\xE2\xBA\xBB \xC4\xDA\xB5\xA6\xC0\xCC \xC1\xA6\xB0\xC5 "
      "\xB5\xC7\xBE\xFA\xB0\xC5\xB3\xAA \xBC\xB3\xC4\xA1 \xB5\xC7\xBE\xEE\xC0\xD6\xC1\xF6 "
      "\xBE\xCA\xBD\xC0\xB4\xCF\xB4\xD9.\r\n",
      "  < \xC7\xD8\xB0\xE1 > \xC0\xA9\xB5\xB5\xBF\xEC \xC0\xE7\xBC\xB3\xC4\xA1 \xC7\xCF\xB1\xE2\xB8\xA6 "
      "\xB1\xC7\xC0\xE5 \xC7\xD5\xB4\xCF\xB4\xD9.\r\n"}},
    {CapMsgCardDriver,
     {"  < Guessed > The driver of our product may be not properly installed.\r\n",
      "  < Recommend > Please reinstall the driver\r\n"},
     // < 원인 > 본 제품의 드라이버가 설치되지 않았거나 설치에 문제가 있습니다.
     {"  < \xBF\xF8\xC0\xCE > \xBA\xBB \xC1\xA6\xC7\xB0\xC0\xC7 \xB5\xE5\xB6\xF3\xC0\xCC\xB9\xF6\xB0\xA1 "
      "\xBC\xB3\xC4\xA1\xB5\xC7\xC1\xF6 \xBE\xCA\xBE\xD2\xB0\xC5\xB3\xAA \xBC\xB3\xC4\xA1\xBF\xA1 "
      "\xB9\xAE\xC1\xA6\xB0\xA1 \xC0\xD6\xBD\xC0\xB4\xCF\xB4\xD9.\r\n",
      "  < \xC7\xD8\xB0\xE1 > \xB5\xE5\xB6\xF3\xC0\xCC\xB9\xF6\xB8\xA6 \xC0\xE7\xBC\xB3\xC4\xA1 "
      "\xC7\xCF\xB1\xE2\xB8\xA6 \xB1\xC7\xC0\xE5 \xC7\xD5\xB4\xCF\xB4\xD9.\r\n"}},
    {CapMsgOwnCodec,
     {"  < Guessed > The codec included in our program is removed or not installed.\r\n",
      "  < Recommend > Please reinstall our program.\r\n"},
     // < 원인 > 프르그램에 포함된 코덱이 제거 되었거나 설치 되어있지 않습니다.
     {"  < \xBF\xF8\xC0\xCE > \xC7\xC1\xB8\xA3\xB1\xD7\xB7\xA5\xBF\xA1 \xC6\xF7\xC7\xD4\xB5\xC8 "
      "\xC4\xDA\xB5\xA6\xC0\xCC \xC1\xA6\xB0\xC5 \xB5\xC7\xBE\xFA\xB0\xC5\xB3\xAA \xBC\xB3\xC4\xA1 "
      "\xB5\xC7\xBE\xEE\xC0\xD6\xC1\xF6 \xBE\xCA\xBD\xC0\xB4\xCF\xB4\xD9.\r\n",
      "  < \xC7\xD8\xB0\xE1 > \xC7\xC1\xB8\xA3\xB1\xD7\xB7\xA5\xC0\xBB \xC0\xE7\xBC\xB3\xC4\xA1 "
      "\xC7\xCF\xB1\xE2\xB8\xA6 \xB1\xC7\xC0\xE5 \xC7\xD5\xB4\xCF\xB4\xD9.\r\n"}},
    {0,
     {"  < Guessed > The codec defined by the user is removed or damaged.\r\n",
      "  < Recommend > Please reinstall the codec.\r\n"},
     // < 원인 > 사용자가 추가로 지정한 코덱이 제거 되었거나 설치 되어있지 않습니다.
     {"  < \xBF\xF8\xC0\xCE > \xBB\xE7\xBF\xEB\xC0\xDA\xB0\xA1 \xC3\xDF\xB0\xA1\xB7\xCE \xC1\xF6\xC1\xA4\xC7\xD1 "
      "\xC4\xDA\xB5\xA6\xC0\xCC \xC1\xA6\xB0\xC5 \xB5\xC7\xBE\xFA\xB0\xC5\xB3\xAA \xBC\xB3\xC4\xA1 "
      "\xB5\xC7\xBE\xEE\xC0\xD6\xC1\xF6 \xBE\xCA\xBD\xC0\xB4\xCF\xB4\xD9.\r\n",
      "  < \xC7\xD8\xB0\xE1 > \xC0\xAF\xBD\xC7\xB5\xC8 \xC4\xDA\xB5\xA6\xC0\xBB \xC0\xE7\xBC\xB3\xC4\xA1 "
      "\xC7\xCF\xB1\xE2\xB8\xA6 \xB1\xC7\xC0\xE5 \xC7\xD5\xB4\xCF\xB4\xD9.\r\n"}},
};

// Headings of the other entries, by the first matching code bit.
const struct {
    DWORD bit;
    const char* heading;
} kHeadings[] = {
    {CapMsgConnect, "< filter CONNECT error >\r\n"}, {CapMsgGraphRun, "< filter RUN error >\r\n"},
    {CapMsgGraphStop, "< filter STOP error >\r\n"},  {CapMsgFilterUndefined, "< filter is not defined >\r\n"},
    {CapMsgGeneral, "< Error Message >\r\n"},        {CapMsgRecord, "< Record Error Message >\r\n"},
};

const char* const kGraphStateTexts[10] = {"\tStop Wt", "\tStop Ok", nullptr,     "\tRun Wt",  "\tRun Ok",
                                          nullptr,     "\tLoad Wt", "\tLoad Ok", "\tFree Wt", "\tFree Ok"};

}  // namespace

const char* CCaptureFrame::GraphStateText(int state) {
    return state >= 0 && state < 10 ? kGraphStateTexts[state] : nullptr;
}

LRESULT CALLBACK CCaptureFrame::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CCaptureFrame*>(GetClassLongA(hwnd, GCL_HMODULE));
    if (!self)
        return 1;
    return self->WindowProc(hwnd, msg, wParam, lParam);
}

LRESULT CCaptureFrame::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == m_InitMsg) {
        OnInit();
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    if (msg == WM_TIMER) {
        OnTimer(UINT(wParam));
        return 0;
    }
    if (msg == m_CapNotifyMsg) {
        OnFrameNotify(lParam);
        return 0;
    }
    if (msg == m_TsNotifyMsg) {
        if (lParam && OwnsGlobalBlock(lParam, 1))
            GlobalFree(reinterpret_cast<HGLOBAL>(lParam));
        return 0;
    }
    if (msg == m_LoupexMsg) {
        if (wParam == 1)
            m_MagnifierShown = DWORD(lParam);
        return 0;
    }
    if (msg == m_CfgNotifyMsg)
        return OnNotify(wParam, lParam);
    if (msg == m_ApiCallBackMsg) {
        m_Api->HandleGraphEvent(wParam, lParam);
        return 0;
    }
    if (msg == m_StreamPosMsg) {
        m_LastPosition = int(wParam);
        UpdateSeekBar(int(wParam), int(lParam));
        return 0;
    }
    switch (msg) {
    case WM_CREATE:
        m_FrameWnd = hwnd;
        CreateView();
        return 0;
    case WM_COMMAND: OnBarCommand(wParam, lParam); return 0;
    case WM_DESTROY: return 0;
    case WM_SIZE: OnSize(hwnd, wParam, lParam); return 0;
    case kViewCloseMsg:
        if (wParam == 0)
            DestroyView(int(lParam));
        return 0;
    case WM_MOUSEMOVE: {
        POINT p = {short(LOWORD(lParam)), short(HIWORD(lParam))};
        ClientToScreen(hwnd, &p);
        OnMouseMove(0, MAKELPARAM(p.x, p.y));
        return 0;
    }
    case WM_CLOSE:
        StopCapture();
        Shutdown();
        if (m_Resident)
            PostMessageA(m_Resident, m_ResidentCloseMsg, wParam, lParam);
        return 0;
    case WM_PARENTNOTIFY:
        if (LOWORD(wParam) == WM_LBUTTONDOWN && OuterWindow()) {
            POINT p = {short(LOWORD(lParam)), short(HIWORD(lParam))};
            MapWindowPoints(hwnd, OuterWindow(), &p, 1);
            SendMessageA(OuterWindow(), WM_PARENTNOTIFY, wParam, MAKELPARAM(p.x, p.y));
            return 0;
        }
        if (LOWORD(wParam) == WM_MBUTTONDOWN && !(m_HwCaps & (CapHwDigitalTv | CapHwAnalogTuner))) {
            m_Main->m_MouseWheelOpt = 1;
            return 0;
        }
        return 0;
    case WM_DROPFILES: {
        HDROP drop = reinterpret_cast<HDROP>(wParam);
        char path[MAX_PATH] = "";
        int kind = 0;
        if (DragQueryFileA(drop, 0, path, sizeof(path)) && SniffMediaFile(path, &kind) && kind != kMediaUnknown)
            OpenFile(path, FileKindOfMedia(kind));
        DragFinish(drop);
        return 0;
    }
    }
    if (msg == m_SchCloseMsg) {
        if (HWND schedule = m_ScheduleDlg.Window()) {
            if (m_Main)
                StoreToolOffset(schedule, &m_Main->m_SchWinPos);
            DestroyWindow(schedule);
        }
        if (m_ToolWindows > 0)
            --m_ToolWindows;
        if (lParam)
            OnFrameClose(int(lParam));
        return 0;
    }
    if (msg == m_HotKeyCloseMsg && m_KbdCommand && m_KbdCommand->Window()) {
        StoreToolOffset(m_KbdCommand->Window(), &m_Main->m_HotKeyWinPos);
        DestroyWindow(m_KbdCommand->Window());
    }
    if (msg == m_HwMonitorCloseMsg && m_HwMonitor)
        m_HwMonitor->Destroy();
    if (msg == m_ChManCloseMsg)
        CloseChannelManager();
    if (msg == m_ChManCloseMsg || msg == m_HotKeyCloseMsg || msg == m_HwMonitorCloseMsg || msg == m_ProgInfoCloseMsg) {
        if (m_ToolWindows > 0)
            --m_ToolWindows;
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

BOOL CCaptureFrame::OwnsGlobalBlock(LPARAM block, DWORD headerSize) {
    return GlobalSize(reinterpret_cast<HGLOBAL>(block)) >= headerSize;
}

void CCaptureFrame::OnFrameNotify(LPARAM block) {
    // Any desktop process can post this message: only a live block of this process with a whole
    // bitmap header is taken.
    bool owned = block && OwnsGlobalBlock(block, sizeof(BITMAPINFOHEADER));
    if (m_SeriesRunning && m_SnapshotsOwed <= 0)
        m_SeriesRunning = FALSE;
    if (m_SeriesRunning) {
        if (!owned)
            return;
        HGLOBAL frame = reinterpret_cast<HGLOBAL>(block);
        SaveSnapshot(static_cast<const BITMAPINFOHEADER*>(GlobalLock(frame)), nullptr);
        GlobalUnlock(frame);
        GlobalFree(frame);
        if (--m_SnapshotsOwed <= 0) {
            m_SeriesRunning = FALSE;
            return;
        }
        int size = 0;
        m_Api->GetFrameSize(&size, 3);
        HGLOBAL next = size > 0 ? GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size) : nullptr;
        if (next)
            m_Api->GetFrame(next, 3);
        return;
    }
    m_Api->SetCaptureNotifyAsync(nullptr, m_CapNotifyMsg);
    if (owned)
        GlobalFree(reinterpret_cast<HGLOBAL>(block));
}

void CCaptureFrame::OnTimer(UINT id) {
    switch (id) {
    case kTimerMouse: {
        POINT p;
        GetCursorPos(&p);
        ScreenToClient(m_FrameWnd, &p);
        TrackMouse(p, FALSE);
        break;
    }
    case kTimerSecond:
        if ((m_SourceKind == kSrcCard || m_SourceKind == kSrcScreen) && m_Api->HasCommandRoom(kNotifyCommandRoom)) {
            m_Api->RequestNotifyAsync(CapNotifyVideoFormat);
            m_Api->RequestNotifyAsync(CapNotifyAudioFormat);
        }
        if (m_RecordState == 3)
            UpdateRecordBoxes();
        if (m_RecordState == 3 && m_TimedRecordEnd) {
            FILETIME ft;
            SYSTEMTIME st;
            GetLocalTime(&st);
            SystemTimeToFileTime(&st, &ft);
            if (((ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) >= m_TimedRecordEnd) {
                m_TimedRecordEnd = 0;
                ToggleRecord();
            }
        }
        if (m_FrameSecCountdown > 0 && --m_FrameSecCountdown == 0) {
            m_FrameSecCountdown = int(m_Main->m_FrameSec);
            CaptureImage(1);
        }
        HideIdleCursor();
        RunReservations();
        break;
    case kTimerPosition:
        if (m_Api->HasCommandRoom(kNotifyCommandRoom)) {
            if (IsTimeshiftOn())
                m_Api->GetTimeshiftPositionAsync(m_StreamPosMsg);
            else if (IsFilePlayback())
                m_Api->GetPlayPositionAsync(m_StreamPosMsg);
        }
        break;
    case kTimerStatus:
        if (m_StatusStack)
            m_StatusStack->ExpireLevels();
        if (IsDtv() && m_ChManager) {
            m_ChManager->PollEpg();
            if (m_StatusStack && m_StatusStack->IsExpired(1))
                ShowGuideLine();
        }
        break;
    case kTimerSignal:
        if (IsDtv() && m_Api->HasCommandRoom(kNotifyCommandRoom))
            m_Api->RequestNotifyAsync(CapNotifySignalStatus);
        break;
    case kTimerOneShot: RunOneShot(); break;
    case kTimerSleep:
        KillTimer(m_FrameWnd, id);
        m_SleepIndex = 0;
        OnFrameClose(1);
        break;
    }
}

LRESULT CCaptureFrame::OnNotify(WPARAM code, LPARAM value) {
    switch (code) {
    case CapNotifyChannelChanged:
        if (m_ChManager)
            m_ChManager->OnChannelChanged(LONG(value));
        FollowChannelInPreview();
        if (IsDtv()) {
            SetTimer(m_FrameWnd, kTimerSignal, 1000, nullptr);
            m_SignalCountdown = 5;
        }
        break;
    case CapNotifyChannelTable:
        m_Api->GetChannelTableSync(&m_Channels);
        if (IsDtv() && value == 1 && m_ChManager)
            m_ChManager->UpdateAudioTracks(&m_Channels);
        break;
    case CapNotifyScreenCaptureSize: m_Api->SetScreenCaptureSourceSync(int(value) >> 16, int(value & 0xFFFF)); break;
    case CapNotifyVideoFormat:
        if (m_Api->HasCommandRoom(kNotifyCommandRoom)) {
            CapVideoFormat format = {};
            int bits = 0, extra = 0;
            m_Api->GetVideoFormatSync(&format, &bits, &extra);
            DWORD input = m_Driver->m_DrvParam.videoInput;
            if (m_SourceKind == kSrcCard && input < DWORD(kCapVideoInputCount))
                m_Driver->m_DrvParam.inputFormat[input] = format;
            if (format.width && format.height) {
                m_SourceSize.cx = LONG(format.width);
                m_SourceSize.cy = LONG(format.height);
            }
            if (m_SourceKind == kSrcCard || IsScreenSource() || IsFilePlayback())
                ShowVideoColumn(int(format.width), int(format.height), bits, format.flags != 0,
                                int(format.frameRate_x100), extra);
            if (IsFilePlayback() && format.width && format.height) {
                m_Main->m_ScrRatioX = format.width;
                m_Main->m_ScrRatioY = format.height;
                m_Main->m_ScrRatioMode = 5;
                ApplyAspect();
            }
        }
        break;
    case CapNotifyAudioFormat:
        if (m_Api->HasCommandRoom(kNotifyCommandRoom)) {
            int a = 0, b = 0, c = 0, d = 0;
            m_Api->GetAudioFormatSync(&a, &b, &c, &d);
            // The card input's table keeps the sample rate shown (the first value is the audio
            // type): a build with automatic sample rate captures at it.
            const int rate = ShowAudioFormatColumn(a, b, c, d);
            DWORD input = m_Driver->m_DrvParam.audioInput;
            if (m_SourceKind == kSrcCard && rate > 0 && input < DWORD(kCapAudioInputCount))
                m_Driver->m_DrvParam.sampleRate[input] = DWORD(rate);
        }
        break;
    case CapNotifyProgress:
        if (value == CapProgressRecordStarted) {
            OnRecordStarted();
        } else if (value == CapProgressRecordEnded) {
            OnRecordFailed();
        } else {
            m_SignalCountdown = 5;
            ShowGraphState(int(value));
        }
        break;
    case CapNotifySettingsPage: m_Main->m_MainStatus = DWORD(value); break;
    case CapNotifySignalStatus: OnSignalStatus(DWORD(value)); break;
    case CapNotifyResult: DrainMessageLog(); break;
    case CapNotifyDriverEvent: {
        RECT grid = {123, 5, 153, 13};
        ShowOsdBox(grid, value ? "HDR On" : "HDR Off", 5000, 255, 0xC8C8C8, 0x141414, 0x946800);
        break;
    }
    case CapNotifyUiRequest: OnUiStep(DWORD(value)); break;
    default: break;
    }
    return 0;
}

// The signal report of digital TV (strength << 16 | locked). The first reports after a tune or a
// graph state change pass in silence; after them an unlocked signal says so on the picture, and
// the stream source is asked whether its stream broke.
void CCaptureFrame::OnSignalStatus(DWORD report) {
    if (!m_Api->HasCommandRoom(kNotifyCommandRoom))
        return;
    // The video column shows the channel's format with the strength in place of the extra value.
    CapVideoFormat format = {};
    int bits = 0, extra = 0;
    m_Api->GetVideoFormatSync(&format, &bits, &extra);
    ShowVideoColumn(int(format.width), int(format.height), bits, format.flags != 0, int(format.frameRate_x100),
                    int(report >> 16));
    DWORD broken = 0;
    if (m_SignalCountdown > 0) {
        if (--m_SignalCountdown == 0)
            m_Api->SetStreamSourceValue(int(UINT_PTR(&broken)));
        return;
    }
    if ((report & 0xFFFF) == 0) {
        const RECT grid = {120, 5, 150, 13};
        ShowOsdBox(grid, Text(kTxtNoSignal), 2000, 255, 0xC8C8C8, 0x141414, 0x946800);
    }
    m_Api->SetStreamSourceValue(int(UINT_PTR(&broken)));
    if (broken)
        PushStatus(" TS stream error !", 2000);
}

void CCaptureFrame::OnUiStep(DWORD step) {
    switch (step) {
    case CapUiCaptionOff: m_Api->SetCaptionSync(0, 0, m_Main->m_CcAdjRow, m_Main->m_CcAdjCol); break;
    case CapUiBuildGraph: m_Api->BuildGraph(0); break;
    case CapUiTeardownGraph: m_Api->DestroyGraph(); break;
    case CapUiRunUiRequest: m_Api->RunUiRequestSync(6); break;
    default: break;
    }
    m_Api->ResumeWorker();
}

void CCaptureFrame::ShowError(const char* text) { m_MsgBox.Show(m_Module, m_FrameWnd, kErrorTitle, text, 0); }

void CCaptureFrame::DrainMessageLog() {
    DWORD codes[kLogSlots];
    char texts[kLogSlots][kCapMessageCallerText];
    int count = 0;
    while (count < kLogSlots) {
        texts[count][0] = 0;
        if (!m_Api->GetNextMessage(&codes[count], texts[count]))
            break;
        texts[count][kCapMessageCallerText - 1] = 0;
        ++count;
    }
    // A log that still had entries after the tenth is not shown.
    if (count == 0 || count == kLogSlots)
        return;
    bool korean = IsKoreanUi() != FALSE;
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i)
            text += "\r\n\r\n";
        DWORD code = codes[i];
        if (code & CapMsgFilterLoad) {
            text += "< filter LOAD error > : ";
            text += texts[i];
            text += "\r\n";
            const LoadCause* cause = kLoadCauses;
            while (cause->bit && !(code & cause->bit))
                ++cause;
            const char* const* lines = korean ? cause->korean : cause->english;
            text += lines[0];
            text += lines[1];
        } else {
            const char* heading = "< Error Message >\r\n";
            for (const auto& h : kHeadings) {
                if (code & h.bit) {
                    heading = h.heading;
                    break;
                }
            }
            text += heading;
            text += "  ";
            text += texts[i];
            text += "\r\n";
        }
    }
    ShowError(text.c_str());
}

void CCaptureFrame::ShowGuideLine() {
    if (!m_ChManager || !m_StatusStack)
        return;
    int band = -1;
    DWORD major = 0, minor = 0;
    m_ChManager->GetCurrentChannel(&band, &major, &minor, nullptr);
    const ULONGLONG now = CStatusMsgStack::LocalNow();
    EpgGuideLine line;
    if (band >= 0 && m_ChManager->EpgStore()->GuideLine(band, int(major), int(minor),
                                                        FILETIME{DWORD(now), DWORD(now >> 32)}, &line)) {
        lstrcpynA(m_GuideTitle, line.windowTitle, sizeof(m_GuideTitle));
        m_StatusStack->Push(1, line.text, now + ULONGLONG(line.expiry_ms) * 10000, kStatusNameColour, 0, TRUE);
    } else {
        m_GuideTitle[0] = 0;
        m_StatusStack->Push(1, "No EPG", now + 5 * 10000000ULL, kStatusNameColour, 0, TRUE);
    }
}
