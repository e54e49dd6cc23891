#pragma once
// Golden images of windows: references are PNG files in tests/golden/; WP_UPDATE_GOLDEN=1
// rewrites them from what the window shows.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace wpcc_test {

::testing::AssertionResult WindowMatchesGolden(HWND hwnd, const std::string& name, int tolerance);

// Runs the calling thread's messages (sent, posted, paint) until the queue is empty.
void Pump();
// Pumps until pred() holds or timeout_ms passes on the time base; the last pred() result.
template <class Pred>
bool PumpUntil(Pred pred, DWORD timeout_ms = 5000) {
    DWORD start = GetTickCount();
    while (!pred()) {
        if (GetTickCount() - start > timeout_ms)
            return pred();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        Pump();
    }
    return true;
}

}  // namespace wpcc_test
