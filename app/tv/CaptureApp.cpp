// The resident object: start, single instance, tray, main window, session and power requests.
#include "CaptureApp.h"

#include "TrayIcon.h"

#include <CCapApi.h>
#include <CaptureFrame.h>
#include <Tavrin.h>
#include <shlobj.h>

#include <string.h>

#include <string>

namespace {

const UINT kIconId = 107;
const UINT kMenuEnglish = 193, kMenuKorean = 231;
const UINT kCmdStart = 40057, kCmdSchedule = 40058, kCmdExit = 40059, kCmdReset = 40082;
const DWORD kCopyDataMax = 32 * 1024;  // a command line is far shorter
const char* const kSubFolders[] = {"Record", "ChList", "Schedule", "Timeshift", "Image", "HotKey"};
// {245D8541-3943-4422-B025-13A784F679B7}: the power-scheme personality.
const GUID kPowerSchemePersonality = {0x245D8541, 0x3943, 0x4422, {0xB0, 0x25, 0x13, 0xA7, 0x84, 0xF6, 0x79, 0xB7}};

typedef HANDLE(WINAPI* PFN_RegisterPowerSettingNotification)(HANDLE, LPCGUID, DWORD);

bool MakeFolder(const char* path) { return CreateDirectoryA(path, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS; }

}  // namespace

CCaptureApp::CCaptureApp(HINSTANCE module) : m_Module(module) {
    char product[64] = "";
    GetProductName(product);
    wsprintfA(m_ClassName, "OrlaCapture Class[ %s ]", product);
    wsprintfA(m_Title, "OrlaCapture [ %s ]", product);
    wsprintfA(m_RemoteTitle, "Telvane [ %s ]", product);
    GetCurrentDirectoryA(sizeof(m_WorkFolder), m_WorkFolder);

    // The user's profile folder: the application-data folder up to its third backslash.
    char appData[MAX_PATH] = "";
    if (SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, 0, appData))) {
        int slashes = 0;
        for (char* p = appData; *p; ++p) {
            if (*p == '\\' && ++slashes == 3) {
                *p = 0;
                break;
            }
        }
        if (slashes >= 2) {
            wsprintfA(m_DataFolder, "%s\\ORLA Capture\\%s", appData, product);
            m_HasDataFolder = CreateFolders();
        }
    }
    wsprintfA(m_SchedulePath, "%s\\Schedule\\Schedule.sch", m_DataFolder);

    m_RemoteNotifyMsg = RegisterWindowMessageA("QV_RemoteNotifyMsg");
    m_TrayNotifyMsg = RegisterWindowMessageA("QV_TrayNotifyMsg");
    m_CapAppCloseMsg = RegisterWindowMessageA("QV_CapAppCloseMsg");
    m_CapSchCloseErrMsg = RegisterWindowMessageA("QV_CapSchCloseErrMsg");
}

BOOL CCaptureApp::CreateFolders() {
    char path[MAX_PATH + 32];
    lstrcpynA(path, m_DataFolder, sizeof(path));
    char* last = strrchr(path, '\\');
    if (!last)
        return FALSE;
    *last = 0;
    if (!MakeFolder(path) || !MakeFolder(m_DataFolder))
        return FALSE;
    for (const char* sub : kSubFolders) {
        wsprintfA(path, "%s\\%s", m_DataFolder, sub);
        if (!MakeFolder(path))
            return FALSE;
    }
    return TRUE;
}

CCaptureApp::~CCaptureApp() {
    if (m_Frame) {
        delete m_Frame;
        m_Frame = nullptr;
    }
    if (m_Api)
        DestroyTvModule(m_Api);
    delete m_Tray;
    delete m_Schedule;
    if (m_WakeTimer)
        CloseHandle(m_WakeTimer);
    if (m_Wnd && IsWindow(m_Wnd))
        DestroyWindow(m_Wnd);
    UnregisterClassA(m_ClassName, reinterpret_cast<HINSTANCE>(this));
}

HWND CCaptureApp::Start(const char* commandLine) {
    m_State = 0;
    const char* line = commandLine ? commandLine : "";
    int found = 0;
    MatchPrefix("/Rsd", line + SkipSpaces(line), &found);
    BOOL resident = found;

    HWND running = FindWindowA(nullptr, m_Title);
    if (running) {
        if (resident)
            return nullptr;
        COPYDATASTRUCT cds = {kCopyDataCommandLine, DWORD(strlen(line) + 1), const_cast<char*>(line)};
        SendMessageA(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
        return nullptr;
    }
    if (!m_HasDataFolder) {
        MessageBoxA(nullptr, "The data folder of the program cannot be made in the user's profile folder.", m_Title,
                    MB_OK | MB_ICONSTOP);
        return nullptr;
    }

    WNDCLASSA wc = {};
    wc.lpfnWndProc = WndProc;
    wc.hInstance = reinterpret_cast<HINSTANCE>(this);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = m_ClassName;
    if (!RegisterClassA(&wc))
        return nullptr;
    m_Wnd = CreateWindowExA(WS_EX_TOOLWINDOW, m_ClassName, m_Title, WS_POPUPWINDOW | WS_DLGFRAME | WS_MINIMIZEBOX, 0, 0,
                            0, 0, nullptr, nullptr, reinterpret_cast<HINSTANCE>(this), nullptr);
    if (!m_Wnd)
        return nullptr;

    if (HMODULE user = GetModuleHandleA("User32.dll")) {
        auto reg = reinterpret_cast<PFN_RegisterPowerSettingNotification>(
            reinterpret_cast<void*>(GetProcAddress(user, "RegisterPowerSettingNotification")));
        if (reg)
            reg(m_Wnd, &kPowerSchemePersonality, DEVICE_NOTIFY_WINDOW_HANDLE);
    }

    DWORD caps = 0;
    GetHWCapability(&caps);
    if ((caps & CapHwResidentInstance) && CreateTvModule(&m_Api))
        m_Api->SetRemoteNotify(m_Wnd, m_RemoteNotifyMsg);

    m_Tray = new CTrayIcon(m_Module);
    m_Schedule = new CScheduleList;
    m_Schedule->Load(m_SchedulePath);
    SetTimer(m_Wnd, kTimerResidentTick, 1000, nullptr);

    if (!m_Tray->Add(m_Wnd, m_TrayNotifyMsg, kIconId, IsKoreanUi() ? kMenuKorean : kMenuEnglish, m_Title))
        SetTimer(m_Wnd, kTimerTrayRetry, 2000, nullptr);
    m_Tray->SetPopupOwner(m_Wnd);

    if (!resident)
        OpenMainWindow(1, line);
    return m_Wnd;
}

BOOL CCaptureApp::PreTranslateMessage(MSG* msg) { return m_Frame ? m_Frame->PreTranslateMessage(msg) : FALSE; }

void CCaptureApp::SetResetItem(BOOL enabled) {
    if (m_Tray && m_Tray->Menu())
        EnableMenuItem(m_Tray->Menu(), kCmdReset, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
}

void CCaptureApp::OpenMainWindow(int open, const char* commandLine) {
    if (!open) {
        if (m_Frame && m_Frame->BeginOperation(kBusyClosing)) {
            m_Frame->StopCapture();
            m_Frame->Shutdown();
            OnMainWindowClosed();
        }
        return;
    }
    if (m_State == 1)
        return;
    KillTimer(m_Wnd, kTimerResidentTick);
    SetForegroundWindow(m_Wnd);
    if (!m_Frame) {
        FrameLinks links;
        links.schedule = m_Schedule;
        m_Frame = new CCaptureFrame(m_Module, m_WorkFolder, m_DataFolder, links);
    }
    HWND outer = nullptr;
    if (m_Frame->HasApi())
        outer = m_Frame->Create(nullptr, 0x43, 4, RGB(150, 150, 150), CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT);
    if (!outer) {
        // Without the capture library or its windows there is no main window; the tray stays.
        delete m_Frame;
        m_Frame = nullptr;
        m_MsgBox.Show(m_Module, nullptr, " Error Message ",
                      "< Error Message >\r\n  The capture library could not be started.\r\n", 0);
        SetTimer(m_Wnd, kTimerResidentTick, 1000, nullptr);
        return;
    }
    SetResetItem(FALSE);
    BlockScreenSaver(TRUE);
    m_Frame->SetAppLink(m_Wnd, m_CapAppCloseMsg);
    ShowWindow(outer, SW_SHOW);
    m_Frame->Start(commandLine);
    m_State = 1;
}

void CCaptureApp::OnMainWindowClosed() {
    if (m_Frame) {
        BlockScreenSaver(FALSE);
        m_Frame->DestroyFrame();
        delete m_Frame;
        m_Frame = nullptr;
        SetResetItem(TRUE);
    }
    ReloadSchedule();
    if (!m_Exiting)
        SetTimer(m_Wnd, kTimerResidentTick, 1000, nullptr);
    m_State = 0;
}

void CCaptureApp::ShowScheduleOnly(int open) {
    if (!open) {
        if (m_State != 2)
            return;
        if (m_Frame) {
            if (HWND schedule = m_Frame->ScheduleDlg().Window())
                DestroyWindow(schedule);
            delete m_Frame;
            m_Frame = nullptr;
        }
        m_State = 0;
        return;
    }
    if (m_State != 0 || m_Frame)
        return;
    // The window works on the resident's own list, which the resident tick goes on running.
    FrameLinks links;
    links.schedule = m_Schedule;
    m_Frame = new CCaptureFrame(m_Module, m_WorkFolder, m_DataFolder, links);
    CScheduleDlg& dlg = m_Frame->ScheduleDlg();
    dlg.SetScheduleOnly(TRUE);
    POINT at = {0, 0};
    GetCursorPos(&at);
    const DWORD* size = m_Frame->CfgSchedule()->m_SchRecSize;
    at.x -= size[0] && size[1] ? int(size[0]) : 600;
    at.y -= size[0] && size[1] ? int(size[1]) : 400;
    dlg.Show(m_Module, m_Wnd, m_Frame->m_SchCloseMsg, m_Frame, at.x, at.y);
    m_State = 2;
}

void CCaptureApp::ReloadSchedule() {
    if (m_Schedule)
        m_Schedule->ReloadIfChanged();
}

void CCaptureApp::Exit() {
    if (m_Exiting)
        return;
    if (m_State == 1) {
        OpenMainWindow(0, nullptr);
        if (m_Frame)
            return;  // the main window refused to close
    } else if (m_State == 2) {
        ShowScheduleOnly(0);
    }
    m_Exiting = TRUE;
    KillTimer(m_Wnd, kTimerResidentTick);
    KillTimer(m_Wnd, kTimerTrayRetry);
    delete m_Tray;
    m_Tray = nullptr;
    PostMessageA(m_Wnd, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void CCaptureApp::OnRemoteKey(WPARAM key) {
    if (key == 1) {
        OpenMainWindow(m_State != 1, nullptr);
    } else if (key == 2) {
        if (m_State == 1)
            OpenMainWindow(0, nullptr);
        if (m_State == 0)
            PowerAction(kPowerShutdown);
    }
}

void CCaptureApp::OnTrayNotify(WPARAM id, LPARAM mouseMessage) {
    if (!m_Tray || id != m_Tray->Id())
        return;
    if (mouseMessage == WM_LBUTTONDBLCLK)
        OpenMainWindow(1, nullptr);
    else if (mouseMessage == WM_RBUTTONUP)
        m_Tray->ShowMenu();
}

BOOL CCaptureApp::CloseRefused() { return m_Frame && !m_Frame->BeginOperation(kBusyClosing); }

void CCaptureApp::ApplyEndAction(int action) {
    if (action == kPowerNone || (action == kPowerShutdown && !ShutdownAllowed()))
        return;
    ArmWakeUp(action);
    PowerAction(action);
}

LRESULT CALLBACK CCaptureApp::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CCaptureApp*>(GetClassLongA(hwnd, GCL_HMODULE));
    if (!self)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    return self->WindowProc(hwnd, msg, wParam, lParam);
}

LRESULT CCaptureApp::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == m_RemoteNotifyMsg) {
        if (HWND remote = FindWindowA(nullptr, m_RemoteTitle))
            PostMessageA(remote, kRemoteKeyMsg, wParam, kRemoteKeyMark);
        else
            OnRemoteKey(wParam);
        return 0;
    }
    if (msg == m_TrayNotifyMsg) {
        OnTrayNotify(wParam, lParam);
        return 0;
    }
    if (msg == m_CapAppCloseMsg) {
        OnMainWindowClosed();
        ApplyEndAction(int(lParam));
        return 0;
    }
    if (m_Frame && msg == m_Frame->m_SchCloseMsg) {
        if (m_State == 2) {
            ShowScheduleOnly(0);
            ApplyEndAction(int(lParam));
        } else if (m_Frame->FrameWindow()) {
            // Opened alone, then the main window came: the main window closes it now.
            SendMessageA(m_Frame->FrameWindow(), msg, wParam, lParam);
        }
        return 0;
    }
    if (msg == m_CapSchCloseErrMsg) {
        if (IsKoreanUi())
            MessageBoxA(hwnd,
                        "\xBF\xB9\xBE\xE0\xB5\xC8 \xBE\xC6\xC0\xCC\xC5\xDB\xC0\xC7 \xBD\xC7\xC7\xE0\xC0\xCC "
                        "\xC0\xD3\xB9\xDA\xC7\xCF\xBF\xA9 \xC1\xBE\xB7\xE1\xB0\xA1 \xB0\xC5\xBA\xCE \xB5\xCB\xB4\xCF"
                        "\xB4\xD9. ",
                        "\xBF\xB9\xBE\xE0 \xBD\xC3\xBD\xBA\xC5\xDB \xC1\xBE\xB7\xE1", MB_TOPMOST);
        else
            MessageBoxA(hwnd, "Your operation is aborted so that item should be executed soon.", "System Off",
                        MB_TOPMOST);
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    switch (msg) {
    case WM_TIMER:
        if (wParam == kTimerResidentTick) {
            OnScheduleTick();
        } else if (wParam == kTimerTrayRetry && m_Tray &&
                   m_Tray->Add(m_Wnd, m_TrayNotifyMsg, kIconId, IsKoreanUi() ? kMenuKorean : kMenuEnglish, m_Title)) {
            KillTimer(hwnd, kTimerTrayRetry);
        }
        break;
    case WM_CLOSE: Exit(); break;
    case WM_DESTROY: PostQuitMessage(0); break;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case kCmdStart:
            if (HIWORD(wParam) == 0 && m_State != 1) {
                OpenMainWindow(1, nullptr);
            } else if (HIWORD(wParam) == 5) {
                HGLOBAL block = reinterpret_cast<HGLOBAL>(lParam);
                SIZE_T size = block ? GlobalSize(block) : 0;
                const char* text = size ? static_cast<const char*>(GlobalLock(block)) : nullptr;
                if (text && memchr(text, 0, size)) {
                    std::string line(text);
                    GlobalUnlock(block);
                    if (m_State != 1)
                        OpenMainWindow(1, line.c_str());
                } else if (text) {
                    GlobalUnlock(block);
                }
                if (size)
                    GlobalFree(block);
            }
            return 0;
        case kCmdSchedule:
            if (HIWORD(wParam) == 0)
                ShowScheduleOnly(1);
            return 0;
        case kCmdReset:
            if (HIWORD(wParam) == 0 && !m_Frame) {
                char path[MAX_PATH + 32];
                for (const char* name : {"ARspace.dtb", "DDAtable.dtb"}) {
                    wsprintfA(path, "%s\\%s", m_DataFolder, name);
                    DeleteFileA(path);
                }
            }
            return 0;
        case kCmdExit:
            if (HIWORD(wParam) == 0)
                Exit();
            return 0;
        }
        break;
    case kRemoteKeyMsg: OnRemoteKey(wParam); return 0;
    case WM_QUERYENDSESSION:
        if (m_Frame) {
            if (CloseRefused())
                return 0;
            m_Frame->SaveSettings();
        }
        ReloadSchedule();
        if (ArmWakeUp(0x81) == 0) {
            PostMessageA(hwnd, m_CapSchCloseErrMsg, SC_CLOSE, 0);
            if (m_Frame)
                m_Frame->EndOperation(kBusyClosing);
            return 0;
        }
        break;
    case WM_ENDSESSION:
        if (wParam) {
            if (m_Frame)
                m_Frame->StopCapture();
            ArmWakeUp(kPowerShutdown);
        }
        break;
    case WM_POWERBROADCAST:
        if (wParam == PBT_APMQUERYSUSPEND) {
            if (m_Frame && !m_Frame->BeginOperation(kBusyClosing))
                return BROADCAST_QUERY_DENY;
            if (m_Frame)
                m_Frame->EndOperation(kBusyClosing);
            ReloadSchedule();
            if (ArmWakeUp(0x82) == 0) {
                PostMessageA(hwnd, m_CapSchCloseErrMsg, SC_CLOSE, 0);
                return BROADCAST_QUERY_DENY;
            }
        } else if (wParam == PBT_APMSUSPEND) {
            OpenMainWindow(0, nullptr);
            ArmWakeUp(kPowerHibernate);
        } else if (wParam == PBT_APMPOWERSTATUSCHANGE && m_Schedule) {
            ReloadSchedule();
            ArmWakeUp(kPowerShutdown);
        }
        break;
    case WM_COPYDATA: {
        // Another process's block: taken only with our mark, a terminating zero and a sane size.
        auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        if (cds && cds->dwData == kCopyDataCommandLine && cds->lpData && cds->cbData > 0 &&
            cds->cbData <= kCopyDataMax && memchr(cds->lpData, 0, cds->cbData) && !m_Frame) {
            std::string line(static_cast<const char*>(cds->lpData));
            OpenMainWindow(1, line.c_str());
        }
        return 1;
    }
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}
