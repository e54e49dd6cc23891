// The video view window and its context menu.
#include "VideoView.h"

#include "CaptureFrame.h"
#include "ChManager.h"
#include "resource.h"

#include <CCapApi.h>

#include <string.h>

namespace {

// Positions in the context menu's popup.
enum MenuPos : int {
    kPosSource = 6,
    kPosCaption = 9,
    kPosSubtitle = 10,
    kPosLanguage = 11,
    kPosZoom = 25,
};

// Entries of the source submenu the card may lack, by capability bit.
const struct {
    DWORD bit;
    UINT id;
} kSourceBits[] = {
    {CapHwDigitalTv, ID_SRC_DTV},    {CapHwAnalogTuner, ID_SRC_ATV},     {CapHwComposite, ID_SRC_VIDEO},
    {CapHwSVideo, ID_SRC_SVIDEO},    {CapHwComponent, ID_SRC_COMPONENT}, {CapHwHdmiVideo, ID_SRC_HDMI},
    {CapHwHdmi2Video, ID_SRC_HDMI2}, {CapHwLineIn, ID_AUD_LINEIN},       {CapHwSpdif, ID_AUD_SPDIF},
    {CapHwHdmiAudio, ID_AUD_HDMI},   {CapHwHdmi2Audio, ID_AUD_HDMI2},
};

const UINT kVideoInputIds[] = {ID_SRC_ATV, ID_SRC_VIDEO, ID_SRC_SVIDEO, ID_SRC_COMPONENT, ID_SRC_HDMI, ID_SRC_HDMI2};
const UINT kAudioInputIds[] = {ID_AUD_TUNER, ID_AUD_LINEIN, ID_AUD_SPDIF, ID_AUD_HDMI, ID_AUD_HDMI2};
const UINT kSourceIds[] = {ID_SRC_DTV,   ID_SRC_ATV,   ID_SRC_VIDEO,  ID_SRC_SVIDEO, ID_SRC_COMPONENT,
                           ID_SRC_HDMI,  ID_SRC_HDMI2, ID_SRC_SCREEN, ID_AUD_TUNER,  ID_AUD_LINEIN,
                           ID_AUD_SPDIF, ID_AUD_HDMI,  ID_AUD_HDMI2};
const UINT kDeinterlaceIds[] = {ID_DEINTERLACE_ON, ID_DEINTERLACE_OFF};
const UINT kSleepIds[] = {ID_SLEEP_OFF, ID_SLEEP_10, ID_SLEEP_20,  ID_SLEEP_30,
                          ID_SLEEP_60,  ID_SLEEP_90, ID_SLEEP_120, ID_SLEEP_180};
const UINT kRatioIds[] = {ID_RATIO_FREE, ID_RATIO_4_3, ID_RATIO_3_2, ID_RATIO_16_9, ID_RATIO_16_10, ID_RATIO_USER};
const UINT kSpeedIds[] = {ID_SPEED_FASTER, ID_SPEED_SLOWER};

// Subtitle ids run from 40091 to 40123; language ids are commands only from 40130 to 40137
// (40139 on are the caption services).
const int kSubtitleEntries = 33, kLanguageEntries = 8;

template <size_t N>
void CheckOnly(HMENU menu, const UINT (&ids)[N], UINT checked) {
    for (UINT id : ids)
        CheckMenuItem(menu, id, MF_BYCOMMAND | (id == checked ? MF_CHECKED : MF_UNCHECKED));
}

template <size_t N>
void Gray(HMENU menu, const UINT (&ids)[N], bool gray) {
    for (UINT id : ids)
        EnableMenuItem(menu, id, MF_BYCOMMAND | (gray ? MF_GRAYED : MF_ENABLED));
}

template <size_t N>
UINT Pick(const UINT (&ids)[N], DWORD index) {
    return index < N ? ids[index] : 0;
}

void Clear(HMENU menu) {
    while (GetMenuItemCount(menu) > 0)
        if (!DeleteMenu(menu, 0, MF_BYPOSITION))
            break;
}

// A language or code field of at most four characters as a terminated text.
void CodeText(char (&out)[5], const char* code) {
    memcpy(out, code, 4);
    out[4] = 0;
}

}  // namespace

CImageView::CImageView(HINSTANCE module, HWND parent, int index, UINT closeMessage)
    : m_Parent(parent), m_CloseMsg(closeMessage), m_Index(index) {
    m_CreatedSize.cx = 320;
    m_CreatedSize.cy = 240;
    m_Menu = LoadMenuA(module, MAKEINTRESOURCEA(IsKoreanUi() ? IDR_VIEW_KOREAN : IDR_VIEW_ENGLISH));
    wsprintfA(m_ClassName, "ImageView Class(%d)", index + 1);
    WNDCLASSA wc = {};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = WndProc;
    wc.hInstance = reinterpret_cast<HINSTANCE>(this);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = m_ClassName;
    RegisterClassA(&wc);
    CreateWindowExA(0, m_ClassName, "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, CW_USEDEFAULT,
                    CW_USEDEFAULT, m_CreatedSize.cx, m_CreatedSize.cy, parent, nullptr,
                    reinterpret_cast<HINSTANCE>(this), nullptr);
}

CImageView::~CImageView() {
    if (m_Menu)
        DestroyMenu(m_Menu);
    if (m_Wnd && IsWindow(m_Wnd))
        DestroyWindow(m_Wnd);
    UnregisterClassA(m_ClassName, reinterpret_cast<HINSTANCE>(this));
}

void CImageView::SetVideoOwner(DWORD flag, CCaptureFrame* frame) {
    m_Video = flag;
    m_Frame = frame;
}

LRESULT CALLBACK CImageView::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CImageView*>(GetClassLongA(hwnd, GCL_HMODULE));
    if (!self)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    return self->WindowProc(hwnd, msg, wParam, lParam);
}

LRESULT CImageView::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_CREATE: m_Wnd = hwnd; return 0;
    case WM_DESTROY: m_Wnd = nullptr; return 0;
    case WM_CLOSE:
        // The frame child window owns the views; it destroys this one when it takes the message.
        PostMessageA(m_Parent, m_CloseMsg, 0, m_Index);
        return 0;
    }
    if (!m_Frame || !m_Video)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    switch (msg) {
    case WM_SIZE: OnSize(LOWORD(lParam), HIWORD(lParam)); return 0;
    case WM_PAINT:
        if (!m_Frame->Api())
            break;
        OnPaint(hwnd);
        return 0;
    case WM_ERASEBKGND: return 1;
    case WM_COMMAND: m_Frame->OnMenuCommand(wParam, lParam); return 0;
    case WM_MOUSEMOVE: {
        POINT p = {short(LOWORD(lParam)), short(HIWORD(lParam))};
        ClientToScreen(hwnd, &p);
        m_Frame->OnMouseMove(wParam, MAKELPARAM(p.x, p.y));
        return 0;
    }
    case WM_LBUTTONDBLCLK: OnDoubleClick(); return 0;
    case WM_RBUTTONDOWN: OpenMenu(POINT{short(LOWORD(lParam)), short(HIWORD(lParam))}); return 0;
    case WM_UNINITMENUPOPUP:
        if (reinterpret_cast<HMENU>(wParam) == Popup())
            m_Frame->CountToolWindow(1);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

void CImageView::OnSize(int width, int height) {
    if (m_Frame->Api()) {
        RECT r = {0, 0, width, height};
        m_Frame->Api()->SetVideoWindowSync(&r);
    }
    m_Frame->PlaceOsd();
}

void CImageView::OnPaint(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (!m_Frame->Api()->RepaintVideo(hwnd, dc)) {
        RECT r;
        GetClientRect(hwnd, &r);
        FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    }
    EndPaint(hwnd, &ps);
}

void CImageView::OnDoubleClick() {
    if (m_Frame->FrameOption() & 1)
        return;
    if (m_Frame->CanTrackMouse()) {
        m_Frame->MaximizeKeepRatio();
    } else {
        m_Frame->RestoreWindow();
        m_Frame->ApplyAspect();
    }
}

void CImageView::OpenMenu(POINT client) {
    HMENU popup = Popup();
    if (!popup)
        return;
    POINT p = client;
    ClientToScreen(m_Wnd, &p);
    m_Frame->ShowCursorAgain();
    m_Frame->CountToolWindow(0);
    PrepareMenu();
    TrackPopupMenu(popup, TPM_LEFTBUTTON, p.x, p.y, 0, m_Wnd, nullptr);
}

void CImageView::PrepareMenu() {
    HMENU popup = Popup();
    if (!popup || !m_Frame)
        return;
    RemoveMissingSources(popup);
    // The choice submenus are rebuilt before the checks, which would otherwise go with the old entries.
    RebuildChoices(popup);
    CheckGroups(popup);
    NameMagnifier(popup);
    DWORD version = 0;
    if (!m_Frame->Api() || !m_Frame->Api()->GetDriverVersion(&version) || version == 0)
        DeleteMenu(popup, ID_VIEW_HW_MONITOR, MF_BYCOMMAND);
}

void CImageView::RemoveMissingSources(HMENU popup) {
    DWORD caps = m_Frame->HwCaps();
    HMENU sources = GetSubMenu(popup, kPosSource);
    for (const auto& s : kSourceBits)
        if (!(caps & s.bit) && sources)
            DeleteMenu(sources, s.id, MF_BYCOMMAND);
    bool tuner = (caps & (CapHwDigitalTv | CapHwAnalogTuner)) != 0;
    EnableMenuItem(popup, ID_VIEW_CHMANAGER, MF_BYCOMMAND | (tuner ? MF_ENABLED : MF_GRAYED));
}

void CImageView::CheckGroups(HMENU popup) {
    DWORD caps = m_Frame->HwCaps();
    HMENU sources = GetSubMenu(popup, kPosSource);
    if (sources) {
        for (const auto& s : kSourceBits)
            EnableMenuItem(sources, s.id, MF_BYCOMMAND | ((caps & s.bit) ? MF_ENABLED : MF_GRAYED));
        CheckOnly(sources, kSourceIds, 0);
        CCfgDriver* driver = m_Frame->Driver();
        if (m_Frame->IsScreenSource()) {
            CheckMenuItem(sources, ID_SRC_SCREEN, MF_BYCOMMAND | MF_CHECKED);
        } else if (m_Frame->IsDtv()) {
            CheckMenuItem(sources, ID_SRC_DTV, MF_BYCOMMAND | MF_CHECKED);
        } else if (!m_Frame->IsFilePlayback() && driver) {
            if (UINT id = Pick(kVideoInputIds, driver->m_DrvParam.videoInput))
                CheckMenuItem(sources, id, MF_BYCOMMAND | MF_CHECKED);
            if (UINT id = Pick(kAudioInputIds, driver->m_DrvParam.audioInput))
                CheckMenuItem(sources, id, MF_BYCOMMAND | MF_CHECKED);
        }
    }

    CCfgMain* main = m_Frame->Main();
    bool dtv = m_Frame->IsDtv() != FALSE, file = m_Frame->IsFilePlayback() != FALSE;
    Gray(popup, kDeinterlaceIds, dtv || file);
    DWORD deinterlace = main ? main->m_CapConfig.deinterlace : 2;
    CheckOnly(popup, kDeinterlaceIds, deinterlace == 1 ? ID_DEINTERLACE_ON : deinterlace == 0 ? ID_DEINTERLACE_OFF : 0);

    EnableMenuItem(popup, ID_VIEW_TIMESHIFT, MF_BYCOMMAND | (dtv ? MF_ENABLED : MF_GRAYED));
    CheckMenuItem(popup, ID_VIEW_TIMESHIFT, MF_BYCOMMAND | (m_Frame->IsTimeshiftOn() ? MF_CHECKED : MF_UNCHECKED));

    const struct {
        int pos;
        UINT first;
        DWORD choice;
    } choices[] = {{kPosCaption, ID_CAPTION_FIRST, m_Frame->CaptionChoice()},
                   {kPosSubtitle, ID_SUBTITLE_FIRST, m_Frame->SubtitleChoice()},
                   {kPosLanguage, ID_LANGUAGE_FIRST, AudioLanguageChoice()}};
    for (const auto& c : choices) {
        HMENU sub = GetSubMenu(popup, c.pos);
        for (int i = 0, n = sub ? GetMenuItemCount(sub) : 0; i < n; ++i)
            CheckMenuItem(sub, UINT(i),
                          MF_BYPOSITION | (GetMenuItemID(sub, i) == c.first + c.choice ? MF_CHECKED : MF_UNCHECKED));
    }

    CheckOnly(popup, kSleepIds, Pick(kSleepIds, m_Frame->SleepIndex()));
    CheckOnly(popup, kRatioIds, main ? Pick(kRatioIds, main->m_ScrRatioMode) : 0);
    Gray(popup, kSpeedIds, !(m_Frame->IsTimeshiftOn() || file));
    CheckOnly(popup, kSpeedIds, 0);
    CheckMenuItem(popup, ID_VIEW_ALWAYS_ON_TOP,
                  MF_BYCOMMAND | (main && main->m_AlwaysOnTop ? MF_CHECKED : MF_UNCHECKED));
}

// The language entry to check: in digital TV the channel manager's current sound stream.
DWORD CImageView::AudioLanguageChoice() const {
    CChManagerDlg* chm = m_Frame->ChManager();
    if (m_Frame->IsDtv() && chm)
        return DWORD(chm->SelectedAudioTrack());
    return m_Frame->AudioChoice();
}

void CImageView::RebuildChoices(HMENU popup) {
    bool dtv = m_Frame->IsDtv() != FALSE, file = m_Frame->IsFilePlayback() != FALSE;
    CCfgMain* main = m_Frame->Main();
    bool tsPlayback = file && main && main->m_CapConfig.fileKind == 2;
    const CapChannelTable& channels = m_Frame->Channels();
    const char* subtitleText = m_Frame->Text(kTxtSubTitle);
    const char* lanText = m_Frame->Text(kTxtLan);
    char text[128];

    if (HMENU caption = GetSubMenu(popup, kPosCaption)) {
        Clear(caption);
        AppendMenuA(caption, MF_STRING, ID_CAPTION_FIRST, "NONE");
        if (dtv || file) {
            wsprintfA(text, "%s( kor )", subtitleText);
            AppendMenuA(caption, MF_STRING, ID_CAPTION_FIRST + 1, text);
        }
    }

    CapTrackInfo tracks = {};
    bool haveTracks = file && !tsPlayback && m_Frame->Api() && m_Frame->Api()->GetTrackInfo(&tracks);
    if (HMENU subtitle = GetSubMenu(popup, kPosSubtitle)) {
        Clear(subtitle);
        AppendMenuA(subtitle, MF_STRING, ID_SUBTITLE_FIRST, "NONE");
        if (haveTracks) {
            DWORD count = tracks.subtitleCount < DWORD(kSubtitleEntries) ? tracks.subtitleCount : kSubtitleEntries;
            if (count > ARRAYSIZE(tracks.subtitle))
                count = ARRAYSIZE(tracks.subtitle);
            for (DWORD i = 0; i < count; ++i) {
                const CapSubtitleTrack& t = tracks.subtitle[i];
                char language[5];
                CodeText(language, t.language);
                wsprintfA(text, "%s( %s ) : %c%c%c%c", subtitleText, language, t.fourcc[0], t.fourcc[1], t.fourcc[2],
                          t.fourcc[3]);
                AppendMenuA(subtitle, MF_STRING, ID_SUBTITLE_FIRST + 1 + i, text);
            }
        } else if (tsPlayback && channels.count > 0) {
            wsprintfA(text, "%s( kor )", subtitleText);
            AppendMenuA(subtitle, MF_STRING, ID_SUBTITLE_FIRST + 1, text);
        }
    }

    if (HMENU language = GetSubMenu(popup, kPosLanguage)) {
        Clear(language);
        // The languages of the current channel's sound streams, of the file's audio tracks or of
        // the transport stream's first program.
        const char* codes[kLanguageEntries];
        DWORD count = 0;
        CapChannelInfo current;
        CChManagerDlg* chm = m_Frame->ChManager();
        if (dtv && chm && chm->GetCurrentChannelInfo(&current)) {
            DWORD streams = DWORD(chm->GetAudioTrackCount());
            for (; count < streams && count < ARRAYSIZE(current.audio) && count < DWORD(kLanguageEntries); ++count)
                codes[count] = current.audio[count].language;
        } else if (haveTracks) {
            for (; count < tracks.audioCount && count < DWORD(kLanguageEntries); ++count)
                codes[count] = tracks.audio[count].language;
        } else if (tsPlayback && channels.count > 0) {
            const CapChannelInfo& channel = channels.channel[0];
            for (; count < channel.audioCount && count < DWORD(kLanguageEntries); ++count)
                codes[count] = channel.audio[count].language;
        }
        for (DWORD i = 0; i < count; ++i) {
            char code[5];
            CodeText(code, codes[i]);
            wsprintfA(text, "%s( %s )", lanText, code);
            AppendMenuA(language, MF_STRING, ID_LANGUAGE_FIRST + i, text);
        }
    }
}

void CImageView::NameMagnifier(HMENU popup) {
    HMENU zoom = GetSubMenu(popup, kPosZoom);
    if (!zoom)
        return;
    bool running = FindWindowA("Class_Loupex", nullptr) != nullptr;
    const char* hide =
        running && !m_Frame->MagnifierShown() ? "Show() : shift double click" : "Hide() : shift double click";
    ModifyMenuA(zoom, ID_ZOOM_RUN, MF_BYCOMMAND | MF_STRING, ID_ZOOM_RUN, running ? "Close()" : "Run()");
    ModifyMenuA(zoom, ID_ZOOM_HIDE, MF_BYCOMMAND | MF_STRING, ID_ZOOM_HIDE, hide);
}
