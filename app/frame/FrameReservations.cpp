// The main window's reservation runner: switches to a reservation's input shortly before its
// start, carries out its start action, undoes it at the end and applies the end action; runs
// command reservations as the resident runner does.
#include "CaptureFrame.h"

#include "ChManager.h"

#include <ScheduleTime.h>

namespace {

const char kMessageTitle[] = " Schedule Message ";

bool Active(DWORD state) { return state == kSchSwitched || state == kSchDoing; }

// Whether a guarded end action may run: no next start, or the next start beyond the guard.
bool GuardAllows(CScheduleList* list, ULONGLONG now, int guard_s) {
    ULONGLONG next = 0;
    return !list->GetNextStart(&next) || now + ULONGLONG(guard_s) * kUnitsPerSecond < next;
}

}  // namespace

void CCaptureFrame::StoreRecord(UINT index, const ScheduleRec& rec) {
    m_Schedule->SetItem(index, &rec, nullptr);
    m_Schedule->Save();
    if (m_ScheduleDlg.Window())
        m_ScheduleDlg.RefreshList(FALSE, int(index));
}

namespace {

// "Record", "Record(s)" and "Record(n)" record from the reservation's start to its end.
bool RecordsAtStart(const ScheduleRec& rec) {
    return rec.m_StartAction == 1 || rec.m_StartAction == 2 || rec.m_StartAction == 4;
}

}  // namespace

void CCaptureFrame::RunReservations() {
    if (!m_Schedule || !m_Api)
        return;
    ULONGLONG now = LocalNow();
    RunInputReservations(now);
    RunCommandReservations(now);
}

void CCaptureFrame::RunInputReservations(ULONGLONG now) {
    UINT count = 0;
    m_Schedule->GetItem(0, nullptr, &count);
    bool anyActive = false;
    for (UINT i = 0; i < count && !anyActive; ++i) {
        ScheduleRec rec;
        anyActive = m_Schedule->GetItem(i, &rec, nullptr) && Active(rec.m_State);
    }
    for (UINT i = 0; i < count; ++i) {
        ScheduleRec rec;
        if (!m_Schedule->GetItem(i, &rec, nullptr) || rec.m_State > kSchStop || rec.m_Input == kInputCommand)
            continue;
        if (anyActive && !Active(rec.m_State))
            continue;
        bool repeating = rec.m_Repeat != kRepeatOnce;
        ULONGLONG start = StartOf(rec), end = EndOf(rec);
        const ULONGLONG lead = kSwitchLead_s * kUnitsPerSecond;
        switch (rec.m_State) {
        case kSchReady:
        case kSchRun: {
            if (rec.m_Duration && now + lead >= end) {
                rec.m_State = repeating ? kSchReady : kSchCancel;
                if (repeating)
                    m_Schedule->AdvanceToNextOccurrenceAfter(&rec, end);
                StoreRecord(i, rec);
                return;
            }
            if (now + lead < start)
                continue;
            // The recording under way gives way to the reservation's own.
            if (IsRecording() && RecordsAtStart(rec))
                ToggleRecord();
            if (!BeginOperation(kBusyChannel))
                return;
            if (rec.m_Input > 0) {
                SourceRequest request = {CapGraphCard, nullptr, rec.m_Input, kKeepAudioInput, 0, 1};
                SwitchSource(request);
            } else {
                SourceRequest request = {rec.m_Band >= 2 ? DWORD(CapGraphDigitalTv) : DWORD(CapGraphCard),
                                         nullptr,
                                         0,
                                         kKeepAudioInput,
                                         0,
                                         0};
                SwitchSource(request);
                if (m_ChManager)
                    m_ChManager->SelectChannelByNumber(rec.m_Band, rec.m_MajorCh, rec.m_MinorCh);
            }
            EndOperation(kBusyChannel);
            rec.m_State = kSchSwitched;
            StoreRecord(i, rec);
            return;
        }
        case kSchSwitched:
            if (now < start)
                continue;
            if (rec.m_StartAction == 3)
                m_FrameSecCountdown = int(m_Main->m_FrameSec);
            if (RecordsAtStart(rec)) {
                SetReservationTitle(rec.m_Title);
                if (rec.m_StartAction == 2)
                    RecordWithoutRenderers();
                else
                    ToggleRecord();
                SetReservationTitle(nullptr);
            }
            rec.m_State = kSchDoing;
            StoreRecord(i, rec);
            return;
        case kSchDoing:
        case kSchStop: {
            if (!rec.m_Duration) {
                rec.m_State = repeating ? kSchReady : kSchDone;
                if (repeating)
                    m_Schedule->AdvanceToNextOccurrenceAfter(&rec, end + 1);
                StoreRecord(i, rec);
                return;
            }
            if (now < end) {
                bool records = rec.m_StartAction == 1 || rec.m_StartAction == 2;
                if (rec.m_State == kSchDoing && records && !IsRecording()) {
                    rec.m_State = kSchStop;
                    StoreRecord(i, rec);
                }
                continue;
            }
            int close = -1;
            if (rec.m_State == kSchDoing) {
                if (rec.m_StartAction == 3)
                    m_FrameSecCountdown = 0;
                if (RecordsAtStart(rec) && IsRecording())
                    ToggleRecord();
                switch (rec.m_EndAction) {
                case 2:
                    if (GuardAllows(m_Schedule, now, kCloseGuard_s))
                        close = 0;
                    break;
                case 3:
                    if (GuardAllows(m_Schedule, now, kHibernateGuard_s))
                        close = 2;
                    break;
                case 4:
                    if (GuardAllows(m_Schedule, now, kShutdownGuard_s))
                        close = 1;
                    break;
                default: break;
                }
            }
            rec.m_State = repeating ? kSchReady : kSchDone;
            if (repeating)
                m_Schedule->AdvanceToNextOccurrenceAfter(&rec, end + 1);
            StoreRecord(i, rec);
            if (close >= 0)
                OnFrameClose(close);
            return;
        }
        default: break;
        }
    }
}

void CCaptureFrame::RunCommandReservations(ULONGLONG now) {
    UINT count = 0;
    m_Schedule->GetItem(0, nullptr, &count);
    for (UINT i = 0; i < count; ++i) {
        ScheduleRec rec;
        if (!m_Schedule->GetItem(i, &rec, nullptr) || rec.m_State < kSchCmdReady)
            continue;
        bool repeating = rec.m_Repeat != kRepeatOnce;
        ULONGLONG start = StartOf(rec), end = EndOf(rec);
        if (rec.m_State == kSchCmdReady) {
            if (rec.m_Duration && now + kSwitchLead_s * kUnitsPerSecond >= end) {
                rec.m_State = repeating ? kSchCmdReady : kSchCancel;
                if (repeating)
                    m_Schedule->AdvanceToNextOccurrenceAfter(&rec, end);
                StoreRecord(i, rec);
                return;
            }
            if (now + kSwitchLead_s * kUnitsPerSecond < start)
                continue;
            if (rec.m_CmdKind == 17) {
                RunProgram(rec.m_CmdText);
            } else if (rec.m_CmdKind == 16) {
                char text[600];
                wsprintfA(text, " Message time ( %02d : %02d )\r\n\r\n", rec.m_StartTime.wHour,
                          rec.m_StartTime.wMinute);
                lstrcpynA(text + lstrlenA(text), rec.m_CmdText, int(sizeof(text)) - lstrlenA(text));
                HWND box = m_MsgBox.Show(m_Module, nullptr, kMessageTitle, text, 0);
                rec.m_MsgWnd = DWORD(reinterpret_cast<UINT_PTR>(box));
            }
            rec.m_State = kSchCmdRun;
            StoreRecord(i, rec);
            continue;
        }
        if (rec.m_State != kSchCmdRun && rec.m_State != kSchCmdStop)
            continue;
        HWND box = reinterpret_cast<HWND>(UINT_PTR(rec.m_MsgWnd));
        if (rec.m_Duration && now < end) {
            if (rec.m_State == kSchCmdRun && rec.m_CmdKind == 16 && m_MsgBox.IsClosed(box)) {
                rec.m_State = kSchCmdStop;
                StoreRecord(i, rec);
            }
            continue;
        }
        DWORD endAction = rec.m_EndAction;
        if (rec.m_Duration && endAction >= 2 && endAction <= 4) {
            if (rec.m_CmdKind == 17)
                CloseProgram(rec.m_CmdText);
            else if (rec.m_CmdKind == 16 && !m_MsgBox.IsClosed(box))
                m_MsgBox.Close(box);
        }
        rec.m_State = repeating ? kSchCmdReady : kSchCmdDone;
        if (repeating)
            m_Schedule->AdvanceToNextOccurrenceAfter(&rec, end + 1);
        StoreRecord(i, rec);
        if (!rec.m_Duration)
            continue;
        if (endAction == 3 && GuardAllows(m_Schedule, now, kHibernateGuard_s))
            OnFrameClose(2);
        else if (endAction == 4 && GuardAllows(m_Schedule, now, kShutdownGuard_s))
            OnFrameClose(1);
    }
}
