// Session-wide calls the application makes that have no window behind them: power-setting
// registrations, system parameters and shutdown requests. They record what was
// asked so tests can see it; nothing here pretends to change the machine.
#include "kbridge.h"
#include "window.h"

#include <sim/user32.h>

#include <cstring>
#include <map>

namespace {

struct PowerRegistration {
    HWND recipient;
    GUID setting;
};

std::mutex g_miscLock;
std::map<uintptr_t, PowerRegistration> g_power;
uintptr_t g_nextPower = 0x5000;
std::map<UINT, UINT> g_spi;
bool g_exitAsked = false;
UINT g_exitFlags = 0;
DWORD g_exitReason = 0;
int g_beeps = 0;
UINT g_lastBeep = 0;

}  // namespace

using namespace wpuser;

namespace wpuser {

void note_exit_windows(UINT flags, DWORD reason) {
    std::lock_guard<std::mutex> lk(g_miscLock);
    g_exitAsked = true;
    g_exitFlags = flags;
    g_exitReason = reason;
}

}  // namespace wpuser

extern "C" {

HPOWERNOTIFY WINAPI RegisterPowerSettingNotification(HANDLE hRecipient, LPCGUID PowerSettingGuid, DWORD Flags) {
    if (!PowerSettingGuid || Flags != DEVICE_NOTIFY_WINDOW_HANDLE) {
        set_error(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!IsWindow((HWND)hRecipient)) {
        set_error(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    std::lock_guard<std::mutex> lk(g_miscLock);
    uintptr_t h = g_nextPower++;
    g_power[h] = PowerRegistration{(HWND)hRecipient, *PowerSettingGuid};
    return (HPOWERNOTIFY)h;
}

BOOL WINAPI UnregisterPowerSettingNotification(HPOWERNOTIFY Handle) {
    std::lock_guard<std::mutex> lk(g_miscLock);
    if (!g_power.erase((uintptr_t)Handle)) {
        set_error(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

int WINAPI WpUserPowerSettingChange(const GUID* setting, const void* data, DWORD size) {
    if (!setting)
        return 0;
    std::vector<HWND> to;
    {
        std::lock_guard<std::mutex> lk(g_miscLock);
        for (auto& r : g_power)
            if (memcmp(&r.second.setting, setting, sizeof(GUID)) == 0)
                to.push_back(r.second.recipient);
    }
    std::vector<BYTE> buf(sizeof(POWERBROADCAST_SETTING) + size);
    auto* pbs = (POWERBROADCAST_SETTING*)buf.data();
    pbs->PowerSetting = *setting;
    pbs->DataLength = size;
    if (size && data)
        memcpy(pbs->Data, data, size);
    int n = 0;
    for (HWND h : to)
        if (IsWindow(h)) {
            SendMessageA(h, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, (LPARAM)pbs);
            ++n;
        }
    return n;
}

BOOL WINAPI SystemParametersInfoA(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni) {
    std::lock_guard<std::mutex> lk(g_miscLock);
    switch (uiAction) {
    case SPI_SETSCREENSAVEACTIVE:
    case SPI_SETLOWPOWERACTIVE:
    case SPI_SETPOWEROFFACTIVE: g_spi[uiAction] = uiParam; return TRUE;
    case SPI_GETSCREENSAVEACTIVE:
    case SPI_GETLOWPOWERACTIVE:
    case SPI_GETPOWEROFFACTIVE: {
        static const std::pair<UINT, UINT> kSetterOf[] = {{SPI_GETSCREENSAVEACTIVE, SPI_SETSCREENSAVEACTIVE},
                                                          {SPI_GETLOWPOWERACTIVE, SPI_SETLOWPOWERACTIVE},
                                                          {SPI_GETPOWEROFFACTIVE, SPI_SETPOWEROFFACTIVE}};
        if (!pvParam) {
            set_error(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        UINT setter = 0;
        for (auto& p : kSetterOf)
            if (p.first == uiAction)
                setter = p.second;
        auto it = g_spi.find(setter);
        *(BOOL*)pvParam = it == g_spi.end() ? TRUE : (BOOL)it->second;  // on until switched off
        return TRUE;
    }
    case SPI_GETWORKAREA:
        if (!pvParam) {
            set_error(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        *(RECT*)pvParam = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        return TRUE;
    }
    set_error(ERROR_INVALID_PARAMETER);
    return FALSE;
}

BOOL WINAPI WpUserSystemParameter(UINT action, UINT* value) {
    std::lock_guard<std::mutex> lk(g_miscLock);
    auto it = g_spi.find(action);
    if (it == g_spi.end())
        return FALSE;
    if (value)
        *value = it->second;
    return TRUE;
}

BOOL WINAPI WpUserLastExitWindows(UINT* flags, DWORD* reason) {
    std::lock_guard<std::mutex> lk(g_miscLock);
    if (flags)
        *flags = g_exitFlags;
    if (reason)
        *reason = g_exitReason;
    return g_exitAsked;
}

BOOL WINAPI MessageBeep(UINT uType) {
    // No loudspeaker here: the beep is counted for the tests that expect one.
    std::lock_guard<std::mutex> lk(g_miscLock);
    ++g_beeps;
    g_lastBeep = uType;
    return TRUE;
}

int WINAPI WpUserMessageBeeps(UINT* lastType) {
    std::lock_guard<std::mutex> lk(g_miscLock);
    if (lastType)
        *lastType = g_lastBeep;
    return g_beeps;
}

long WINAPI BroadcastSystemMessageA(DWORD flags, LPDWORD lpInfo, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return PostMessageA(HWND_BROADCAST, Msg, wParam, lParam) ? 1 : -1;
}

}  // extern "C"
