// The worker's timed record tasks (disk guard, the stream source's recording start, opening the
// record outputs, the writer watchdog), the record outputs and the record file names.
#include <string.h>

#include <mmsystem.h>

#include "DeviceFilters.h"
#include "FilterLookup.h"
#include "PinFormats.h"
#include "SuiteFilters.h"
#include "TvModule.h"

namespace {

// Output 1 of a source delivers nothing while this bit is set in its option word.
const int kOutputBlocked = 0x200;
// The disk guard reports a full disk below this many whole megabytes (10^6 bytes) free.
const ULONGLONG kDiskReserve_MB = 500;
// The writer of a digital-TV recording must have written this much within the watchdog's time.
const ULONGLONG kWatchdogBytes = 2048;
const DWORD kWatchdogLimit_ms = 500;
const int kNameMax = 279;

template <class W>
void SetOutputBlocked(W* source, bool blocked) {
    int flags = 0;
    if (!source || !source->GetStreamOption(1, &flags))
        return;
    flags = blocked ? (flags | kOutputBlocked) : (flags & ~kOutputBlocked);
    source->SetStreamOption(1, flags);
}

}  // namespace

int CTvModule::SetTimedTask(int add, unsigned id, unsigned period_ms) {
    if (add) {
        for (TimedTask& t : m_Tasks) {
            if (t.active)
                continue;
            t.active = 1;
            t.id = id;
            t.period_ms = period_ms;
            t.lastRun_ms = timeGetTime();
            ++m_TaskCount;
            return 1;
        }
        return 0;
    }
    for (TimedTask& t : m_Tasks) {
        if (t.active && t.id == id) {
            t.active = 0;
            --m_TaskCount;
            return 1;
        }
    }
    return 0;
}

int CTvModule::CollectDueTasks() {
    m_DueCount = 0;
    if (!m_TaskCount)
        return 0;
    DWORD now = timeGetTime();
    for (DWORD i = 0; i < DWORD(kTimedTasks); ++i) {
        TimedTask& t = m_Tasks[i];
        // Differences of the wrapping millisecond clock, so a task stays due across the wrap.
        if (!t.active || LONG(now - (t.lastRun_ms + t.period_ms)) < 0)
            continue;
        t.lastRun_ms += t.period_ms;
        m_Due[m_DueCount++] = i;
    }
    return int(m_DueCount);
}

void CTvModule::RunTimedTasks() {
    int due = CollectDueTasks();
    // A task may remove itself or another: the ids are taken before any runs.
    DWORD ids[kTimedTasks];
    for (int i = 0; i < due; ++i)
        ids[i] = m_Tasks[m_Due[i]].id;
    for (int i = 0; i < due; ++i) {
        switch (ids[i]) {
        case TaskDiskGuard: RunDiskGuard(); break;
        case TaskStreamSourceRecord: RunStreamSourceRecordTask(); break;
        case TaskOpenRecordOutputs:
            SetRecordOutputs(1);
            SetTimedTask(0, TaskOpenRecordOutputs, 0);
            break;
        case TaskWriterWatchdog: RunWriterWatchdog(); break;
        default: break;
        }
    }
}

void CTvModule::RunDiskGuard() {
    if (!m_WatchHandle || strlen(m_RecordPath) < 5)
        return;
    char root[4] = {m_RecordPath[0], m_RecordPath[1], m_RecordPath[2], 0};
    ULARGE_INTEGER avail = {}, total = {}, free = {};
    if (!GetDiskFreeSpaceExA(root, &avail, &total, &free)) {
        // A path off a drive root (a share, a relative path): its own folder still tells the
        // space of the volume it is on, so the recording is not left unguarded.
        char folder[sizeof(m_RecordPath)];
        strcpy(folder, m_RecordPath);
        char* slash = strrchr(folder, '\\');
        if (!slash)
            return;
        slash[1] = 0;
        if (!GetDiskFreeSpaceExA(folder, &avail, &total, &free))
            return;
    }
    if (avail.QuadPart / 1000000ull >= kDiskReserve_MB || !m_NotifyWindow || !m_NotifyMessage)
        return;
    PostNotify(CapNotifyProgress, CapProgressRecordEnded);
    LogMessage(CapMsgRecordFile, " [ Disk full error ! ]");
    PostNotify(CapNotifyResult, 0);
}

void CTvModule::RunStreamSourceRecordTask() {
    if (!m_StreamSource || m_LastRunState != CapGraphRunning)
        return;
    if (m_RecordKind == 4)
        ClearProgramFilter();
    DWORD block[3] = {DWORD(reinterpret_cast<UINT_PTR>(m_FinalName)), m_StreamSourceSplit, 0};
    m_StreamSource->Command(20, block);
    SetTimedTask(0, TaskStreamSourceRecord, 0);
}

void CTvModule::RunWriterWatchdog() {
    ULONGLONG bytes = 0;
    if (!m_Writer || !m_Writer->WriterGetSize(&bytes))
        return;
    if (bytes >= kWatchdogBytes) {
        for (CStreamConverterCtl* pass : m_TsPass)
            SetOutputBlocked(pass, false);
        SetTimedTask(0, TaskWriterWatchdog, 0);
        return;
    }
    if (timeGetTime() - m_WatchdogStart_ms > kWatchdogLimit_ms) {
        SetTimedTask(0, TaskWriterWatchdog, 0);
        PostNotify(CapNotifyProgress, CapProgressRecordEnded);
    }
}

int CTvModule::SetRecordOutputs(int on) {
    const bool blocked = !on;
    SetOutputBlocked(m_VideoSM, blocked);
    SetOutputBlocked(m_Spdif, blocked);
    SetOutputBlocked(m_AudioSM, blocked);
    for (CStreamConverterCtl* pass : m_TsPass)
        SetOutputBlocked(pass, blocked);
    return 1;
}

// ---- record file names --------------------------------------------------------------------------

int CTvModule::GetScratchRecordName(char out[280]) {
    const char* folder = m_Config.recordFolder;
    size_t n = strnlen(folder, sizeof(m_Config.recordFolder));
    char dir[sizeof(m_Config.recordFolder) + 16];
    memcpy(dir, folder, n);
    dir[n] = 0;
    strcat(dir, n && folder[n - 1] == '\\' ? "DumRec" : "\\DumRec");
    CreateDirectoryA(dir, nullptr);
    if (strlen(dir) + strlen("\\RecPlay") > size_t(kNameMax)) {
        out[0] = 0;
        return 0;
    }
    strcpy(out, dir);
    strcat(out, "\\RecPlay");
    return 1;
}

int CTvModule::NextPartName(const char* name, char out[280]) {
    out[0] = 0;
    if (!name)
        return 0;
    ++m_PartCounter;
    size_t len = strlen(name);
    // The last dot of the file name, not counting one in its first character (".ts" has no
    // base); a dot in a folder's name is no extension.
    const char* slash = strrchr(name, '\\');
    const size_t first = slash ? size_t(slash - name) + 1 : 0;
    const char* dot = nullptr;
    for (size_t i = len; i > first + 1; --i) {
        if (name[i - 1] == '.') {
            dot = name + i - 1;
            break;
        }
    }
    char number[16];
    wsprintfA(number, "_%u", unsigned(m_PartCounter));
    size_t base = dot ? size_t(dot - name) : len;
    size_t ext = dot ? strlen(dot + 1) : 0;
    if (ext > 19)
        ext = 19;
    size_t total = base + strlen(number) + (dot ? 1 + ext : 0);
    if (total > size_t(kNameMax))
        return 0;
    memcpy(out, name, base);
    out[base] = 0;
    strcat(out, number);
    if (dot) {
        strcat(out, ".");
        strncat(out, dot + 1, ext);
    }
    return 1;
}

int CTvModule::IsNtfsVolume(const char* root) {
    char fs[32] = "";
    if (!root || !GetVolumeInformationA(root, nullptr, 0, nullptr, nullptr, nullptr, fs, sizeof(fs)))
        return 0;
    return strcmp(fs, "NTFS") == 0 ? 1 : 0;
}
