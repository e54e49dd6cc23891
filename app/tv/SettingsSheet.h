// CSettingsSheet: the main window's modeless settings sheet of seven pages (Driver, ExtDevice,
// Main, Recorder, Encoder, Decoder, Renderer), owned by an invisible popup and kept at its
// offset from the main window's video area.
#pragma once

#include "CfgPages.h"

class CSettingsSheet {
public:
    explicit CSettingsSheet(CCaptureFrame* frame);
    ~CSettingsSheet();

    // The pages' view of the main window; tests put their own in place before opening.
    void SetHost(CSettingsHost* host) { m_Host = host ? host : &m_OwnHost; }
    BOOL IsOpen() const { return m_Sheet != nullptr; }
    HWND Window() const { return m_Sheet; }
    // Opens the sheet on the page last shown, its caption beginning with `configText`; FALSE when
    // it cannot be created.
    BOOL Open(HINSTANCE module, HWND frameWindow, UINT notifyMessage, RECT* offset, DWORD startPage,
              const char* configText);
    // Keeps the sheet's offset from the frame window and destroys the sheet and its owner.
    void Close(HWND frameWindow, RECT* offset);
    // Offers a message to the filter-choice pages' property windows, then to the sheet; TRUE
    // when consumed. `closed` tells that the sheet closed itself (no current page).
    BOOL PreTranslateMessage(MSG* msg, BOOL* closed);

    CDriverPage& DriverPage() { return m_Driver; }
    CExtDevicePage& ExtDevicePage() { return m_ExtDevice; }
    CMainPage& MainPage() { return m_Main; }
    CRecorderPage& RecorderPage() { return m_Recorder; }
    CEncoderPage& EncoderPage() { return m_Encoder; }
    CDecoderPage& DecoderPage() { return m_Decoder; }
    CRendererPage& RendererPage() { return m_Renderer; }

private:
    CSettingsHost m_OwnHost;
    CSettingsHost* m_Host;
    // In the main window object's order of its embedded pages.
    CMainPage m_Main;
    CDecoderPage m_Decoder;
    CEncoderPage m_Encoder;
    CRendererPage m_Renderer;
    CDriverPage m_Driver;
    CExtDevicePage m_ExtDevice;
    CRecorderPage m_Recorder;
    HWND m_Sheet = nullptr;
    HWND m_Owner = nullptr;
};
