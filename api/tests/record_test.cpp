// Record start and stop: the recording flag, the watched file and its size, the split rule by
// file system, the stream source's recording, bad names and sizes, and the renaming of parts.
#include <gtest/gtest.h>
#include <sim/clock.h>
#include <sim/machine.h>

#include <string>

#include "DeviceFilters.h"
#include "FilterLookup.h"
#include "RecordFilters.h"
#include "TvModule.h"
#include "notify_window.h"
#include "standin_filters.h"

namespace {

class CRecordModule : public CTvModule {
public:
    CRecordModule() : CTvModule(m_Error) {}
    ~CRecordModule() override {
        delete m_StreamSource;
        // The base destructor runs next and must not find a pointer to the deleted wrapper.
        m_StreamSource = nullptr;
    }
    CapCaptureConfig& Config() { return m_Config; }
    // The returned pointer lets a test read the commands the source was given. Call this once per
    // module, as an earlier wrapper would not be deleted.
    kit::TsSourceStandIn* HoldSource() {
        kit::TsSourceStandIn* s = nullptr;
        m_StreamSource = new CStreamSourceCtl(kit::NewStandIn(&s));
        return s;
    }
    DWORD Split() const { return m_StreamSourceSplit; }
    const char* FinalName() const { return m_FinalName; }
    DWORD TaskCount() const { return m_TaskCount; }
    // Sets the two names FinishRecordFiles works from, so the renaming can be tried without a
    // recording.
    void Names(const char* path, const char* final) {
        strcpy(m_RecordPath, path);
        strcpy(m_FinalName, final);
    }
    using CTvModule::FinishRecordFiles;
    using CTvModule::RestartCapture;
    int BuildFailed() const { return m_BuildFailed; }
    // A kept program-stream branch of the digital-TV recording: its multiplexer and writer.
    void HoldProgramStreamBranch() {
        kit::WriterStandIn* muxer = nullptr;
        m_Mpeg2Muxer = new CMpeg2MuxerCtl(kit::NewStandIn(&muxer));
        HoldWriter();
    }
    // A kept suite's-muxer branch of the digital-TV recording.
    void HoldSuiteBranch() {
        kit::WriterStandIn* muxer = nullptr;
        m_SuiteMuxer = new CNamedFilter(kit::NewStandIn(&muxer));
    }
    kit::WriterStandIn* HoldWriter() {
        kit::WriterStandIn* w = nullptr;
        m_Writer = new CNamedFilter(kit::NewStandIn(&w));
        return w;
    }
    DWORD m_Error[2] = {0, 0};
};

// True for a folder as well as for a file.
bool Exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

class RecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The result is ignored because the folder may be left from an earlier test.
        CreateDirectoryA("C:\\Rec", nullptr);
        m = new CRecordModule;
        NotifyWindow::api = m;
        m->SetNotifyWindow(notify.hwnd, kNotifyMsg, kNotifyMsg + 1);
        CapCaptureConfig c = {};
        c.graphMode = CapGraphDigitalTv;
        m->SetCaptureConfig(&c);
        // The lists are static and outlive a test, so notes from before must not count here.
        NotifyWindow::notes.clear();
        NotifyWindow::drained.clear();
    }
    void TearDown() override {
        // Cleared before the delete, so the window never holds a pointer to a deleted module.
        NotifyWindow::api = nullptr;
        delete m;
        WpMachineSetFileSystem("C:\\", nullptr);
    }
    // The progress values posted since the last call, then the result notifications.
    std::vector<LPARAM> Progress() {
        NotifyWindow::Pump();
        std::vector<LPARAM> p;
        // Keeps the order of arrival. A progress note gives its value and any other note its
        // negated code, so a good start reads as begin, started, kResult.
        for (const auto& n : NotifyWindow::notes)
            p.push_back(n.code == CapNotifyProgress ? n.value : -LPARAM(n.code));
        NotifyWindow::notes.clear();
        return p;
    }
    NotifyWindow notify;
    CRecordModule* m = nullptr;
};

// The result code negated, the form in which Progress() returns it.
const LPARAM kResult = -LPARAM(CapNotifyResult);

TEST_F(RecordTest, StartStopTwiceAndTheWatchedFile) {
    m->HoldSource();
    EXPECT_EQ(0, m->Record(0, 3, "C:\\Rec\\a.ts", 0, 0)) << "a stop without a start";
    EXPECT_EQ(std::vector<LPARAM>({kResult}), Progress());
    ASSERT_EQ(1, m->Record(1, 3, "C:\\Rec\\a.ts", 0, 0));
    EXPECT_EQ(std::vector<LPARAM>({CapProgressRecordBegin, CapProgressRecordStarted, kResult}), Progress());
    int on = 0;
    EXPECT_EQ(1, m->GetRecordingState(&on));
    EXPECT_EQ(1, on);
    EXPECT_EQ(2u, m->TaskCount()) << "the disk guard and the stream source's start";
    // The refused start must not disturb the running one: the size queries below still read a.ts.
    EXPECT_EQ(0, m->Record(1, 3, "C:\\Rec\\b.ts", 0, 0)) << "a second start";
    EXPECT_EQ(std::vector<LPARAM>({CapProgressRecordEnded, kResult}), Progress());
    EXPECT_FALSE(Exists("C:\\Rec\\b.ts"));

    // The 99 must be overwritten with 0, which shows that the start has already created an empty
    // a.ts.
    ULONGLONG size = 99;
    ASSERT_EQ(1, m->GetRecordFileSize(&size));
    EXPECT_EQ(0u, size);
    // OPEN_EXISTING fails unless the start made the file, and the sharing flags let this handle
    // coexist with others open on it.
    HANDLE w = CreateFileA("C:\\Rec\\a.ts", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, w);
    DWORD wrote = 0;
    char bytes[1880] = {};
    ASSERT_TRUE(WriteFile(w, bytes, sizeof(bytes), &wrote, nullptr));
    CloseHandle(w);
    // The bytes were written past the module, so the 1880 can only come from the file itself.
    ASSERT_EQ(1, m->GetRecordFileSize(&size));
    EXPECT_EQ(1880u, size);

    ASSERT_EQ(1, m->Record(0, 3, "C:\\Rec\\a.ts", 0, 0));
    EXPECT_EQ(std::vector<LPARAM>({kResult}), Progress());
    EXPECT_EQ(0, m->GetRecordingState(nullptr));
    // A failed query leaves the caller's value at 7.
    size = 7;
    EXPECT_EQ(0, m->GetRecordFileSize(&size)) << "no file is watched after the stop";
    EXPECT_EQ(7u, size);
    EXPECT_EQ(0u, m->TaskCount());
}

TEST_F(RecordTest, SplitSizeByFileSystem) {
    // The split is in units of 2^20 bytes. FAT32 and exFAT turn 0 into 4095; FAT32 also cuts
    // larger values to it, so 4096 becomes 4095 while 100 stays. NTFS passes a given size on
    // unchanged, even 100000, and turns 0 into 0x40000000.
    struct Case {
        const char* fs;
        int split;
        DWORD given;
    } cases[] = {
        {"NTFS", 0, 0x40000000}, {"NTFS", 5000, 5000},  {"FAT32", 0, 4095},
        {"FAT32", 5000, 4095},   {"FAT32", 4095, 4095}, {"FAT32", 4096, 4095},
        {"FAT32", 100, 100},     {"exFAT", 0, 4095},    {"NTFS", 100000, 100000},
    };
    kit::TsSourceStandIn* s = m->HoldSource();
    for (const Case& c : cases) {
        // Set before the start, which is when the split size is worked out.
        WpMachineSetFileSystem("C:\\", c.fs);
        ASSERT_EQ(1, m->Record(1, 3, "C:\\Rec\\split.ts", 0, c.split)) << c.fs << " " << c.split;
        EXPECT_EQ(c.given, m->Split()) << c.fs << " " << c.split;
        EXPECT_STREQ("C:\\Rec\\split.ts", m->FinalName());
        // Without this stop the next round would be refused as a second start.
        ASSERT_EQ(1, m->Record(0, 3, "C:\\Rec\\split.ts", 0, 0));
    }
    EXPECT_EQ(21, s->commands.back().first) << "the stop ends the source's recording";
}

TEST_F(RecordTest, BadStartsFailAndLeaveNoRecording) {
    m->HoldSource();
    const std::string tooLong = "C:\\Rec\\" + std::string(273, 'n') + ".ts";  // 280 characters
    struct Case {
        DWORD mode;
        int format;
        std::string name;
        int split;
        // Rows that leave this out get 0, a branch built on demand.
        DWORD kept = 0;  // the record branch kept built
    } cases[] = {
        {CapGraphDigitalTv, 3, tooLong, 0},
        {CapGraphDigitalTv, 3, "C:\\NoSuchFolder\\x.ts", 0},
        {CapGraphDigitalTv, 3, "", 0},
        {CapGraphDigitalTv, 3, "C:\\Rec\\neg.ts", -1},
        {CapGraphDigitalTv, 0, "C:\\Rec\\avi.avi", 0},  // no AVI recording of the transport stream
        {CapGraphCard, 1, "C:\\Rec\\one.mpg", 0},       // format 1 has no branch in capture modes
        {CapGraphCard, 4, "C:\\Rec\\four.ts", 0},
        // Kept built, but no branch was prepared (the configured format has none).
        {CapGraphDigitalTv, 2, "C:\\Rec\\kept.mpg", 0, 1},
        {CapGraphDigitalTv, 6, "C:\\Rec\\kept.mkv", 0, 1},
        {CapGraphCard, 3, "C:\\Rec\\kept.ts", 0, 1},
        {CapGraphScreen, 6, "C:\\Rec\\screen.mkv", 0, 1},
    };
    // All cases share one module, so a failed start that left the recording flag or a task behind
    // would spoil the cases after it.
    for (const Case& c : cases) {
        m->Config().graphMode = c.mode;
        m->Config().recordFlag = c.kept;
        EXPECT_EQ(0, m->Record(1, c.format, c.name.c_str(), 0, c.split)) << c.name;
        EXPECT_EQ(0, m->GetRecordingState(nullptr)) << c.name << ": a failed start is no recording";
        // Only the last two notes are checked: the end of the recording, then the result.
        std::vector<LPARAM> p = Progress();
        ASSERT_FALSE(p.empty());
        EXPECT_EQ(kResult, p.back());
        EXPECT_EQ(LPARAM(CapProgressRecordEnded), p[p.size() - 2]) << c.name;
        EXPECT_EQ(0u, m->TaskCount()) << c.name;
    }
    // The next good start is taken.
    m->Config().graphMode = CapGraphDigitalTv;
    m->Config().recordFlag = 0;
    EXPECT_EQ(1, m->Record(1, 3, "C:\\Rec\\good.ts", 0, 0));
    EXPECT_EQ(1, m->GetRecordingState(nullptr));
    EXPECT_EQ(1, m->Record(0, 3, "C:\\Rec\\good.ts", 0, 0));
}

// Kept built for one container, a start of the other would write the branch's container under
// the other's name: it is refused, with the reason in the message log. The program stream of an
// H.264 broadcast is the suite's Matroska muxer's, and is taken.
TEST_F(RecordTest, AKeptStartOfAnotherFormatThanTheBranchsIsRefused) {
    // Rows two and three both ask the suite's muxer for format 2. With 6 configured it is refused,
    // with 2 it is taken, so the configured format counts and not only which multiplexer was
    // built.
    const struct {
        DWORD configured;
        bool programStream;  // the branch built: the program-stream multiplexer, else the suite's muxer
        int asked;
        const char* file;
        int taken;
    } cases[] = {
        {2, true, 6, "C:\\Rec\\other.mkv", 0},
        {6, false, 2, "C:\\Rec\\other.mpg", 0},
        {2, false, 2, "C:\\Rec\\h264.mpg", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // A fresh module per case, so that no branch or logged message carries over; the window
        // has to be tied to it again.
        delete m;
        m = new CRecordModule;
        NotifyWindow::api = m;
        m->SetNotifyWindow(notify.hwnd, kNotifyMsg, kNotifyMsg + 1);
        m->Config().graphMode = CapGraphDigitalTv;
        m->Config().recordFlag = 1;
        m->Config().digitalRecordFormat = c.configured;
        if (c.programStream)
            m->HoldProgramStreamBranch();
        else
            m->HoldSuiteBranch();
        EXPECT_EQ(c.taken, m->Record(1, c.asked, c.file, 0, 0));
        EXPECT_EQ(c.taken, m->GetRecordingState(nullptr));
        DWORD code = 0;
        char text[400] = "";
        if (c.taken) {
            // A start that is taken logs nothing.
            EXPECT_FALSE(m->GetNextMessage(&code, text)) << text;
            EXPECT_EQ(1, m->Record(0, c.asked, c.file, 0, 0));
            continue;
        }
        EXPECT_EQ(0u, m->TaskCount());
        ASSERT_TRUE(m->GetNextMessage(&code, text));
        EXPECT_EQ(DWORD(CapMsgRecord), code) << text;
        // The message names the format asked for, "format 6" in the first row, not the configured
        // one.
        EXPECT_NE(nullptr, strstr(text, ("format " + std::to_string(c.asked)).c_str())) << text;
    }
}

TEST_F(RecordTest, PartsMoveToTheFinalNameUpToTheFirstMissing) {
    // Part 3 is left out on purpose: the renaming counts up from 1 and ends at the first gap, so
    // p_4.ts keeps its name.
    for (const char* f : {"C:\\Rec\\p.ts", "C:\\Rec\\p_1.ts", "C:\\Rec\\p_2.ts", "C:\\Rec\\p_4.ts"}) {
        HANDLE h = CreateFileA(f, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, h);
        CloseHandle(h);
    }
    m->Names("C:\\Rec\\p.ts", "C:\\Rec\\News.ts");
    m->FinishRecordFiles();
    for (const char* f : {"C:\\Rec\\News.ts", "C:\\Rec\\News_1.ts", "C:\\Rec\\News_2.ts", "C:\\Rec\\p_4.ts"})
        EXPECT_TRUE(Exists(f)) << f;
    for (const char* f : {"C:\\Rec\\p.ts", "C:\\Rec\\News_4.ts"})
        EXPECT_FALSE(Exists(f)) << f;
    // The same name renames nothing.
    m->Names("C:\\Rec\\News.ts", "C:\\Rec\\News.ts");
    m->FinishRecordFiles();
    EXPECT_TRUE(Exists("C:\\Rec\\News.ts"));
    EXPECT_TRUE(Exists("C:\\Rec\\News_1.ts"));
}

TEST_F(RecordTest, PartsInADottedFolderMoveWithTheirNumbers) {
    ASSERT_TRUE(CreateDirectoryA("C:\\Rec.d", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    // The dot in "Rec.d" must not pass for the start of an extension: part 1 of "C:\Rec.d\p" is
    // "C:\Rec.d\p_1". In the second row each side follows its own name, so q_1.ts becomes Film_1
    // without ".ts".
    struct Case {
        const char* path;
        const char* final;
        const char* parts[3];
        const char* moved[3];
    } cases[] = {
        {"C:\\Rec.d\\p",
         "C:\\Rec.d\\News",
         {"C:\\Rec.d\\p", "C:\\Rec.d\\p_1", "C:\\Rec.d\\p_2"},
         {"C:\\Rec.d\\News", "C:\\Rec.d\\News_1", "C:\\Rec.d\\News_2"}},
        {"C:\\Rec.d\\q.ts",
         "C:\\Rec.d\\Film",
         {"C:\\Rec.d\\q.ts", "C:\\Rec.d\\q_1.ts", "C:\\Rec.d\\q_2.ts"},
         {"C:\\Rec.d\\Film", "C:\\Rec.d\\Film_1", "C:\\Rec.d\\Film_2"}},
    };
    for (const Case& c : cases) {
        for (const char* f : c.parts) {
            HANDLE h = CreateFileA(f, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(INVALID_HANDLE_VALUE, h) << f;
            CloseHandle(h);
        }
        m->Names(c.path, c.final);
        m->FinishRecordFiles();
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(Exists(c.moved[i])) << c.moved[i];
            EXPECT_FALSE(Exists(c.parts[i])) << c.parts[i];
        }
    }
}

TEST_F(RecordTest, KeptBranchHandsTheSplitSizeAndTheNamesToTheWriter) {
    m->Config().graphMode = CapGraphCard;
    m->Config().recordFlag = 1;
    strcpy(m->Config().recordFolder, "C:\\Rec\\");
    kit::WriterStandIn* w = m->HoldWriter();
    // The writer takes the split in bytes: 700 becomes 700 * 2^20 = 734003200, and 9000 on FAT32
    // is first cut to 4095, just under 4 GiB. On NTFS a 0 stays 0 here, unlike the value kept for
    // the stream source.
    struct Case {
        const char* fs;
        int split;
        ULONGLONG bytes;
    } cases[] = {
        {"FAT32", 0, 4095ull << 20}, {"NTFS", 0, 0}, {"NTFS", 700, 700ull << 20}, {"FAT32", 9000, 4095ull << 20}};
    for (const Case& c : cases) {
        WpMachineSetFileSystem("C:\\", c.fs);
        ASSERT_EQ(1, m->Record(1, 6, "C:\\Rec\\kept.mkv", 0, c.split)) << c.fs << " " << c.split;
        EXPECT_EQ("C:\\Rec\\kept.mkv", w->name);
        EXPECT_EQ(c.bytes, w->split) << c.fs << " " << c.split;
        ASSERT_EQ(1, m->Record(0, 6, "C:\\Rec\\kept.mkv", 0, 0));
        EXPECT_EQ("C:\\Rec\\DumRec\\RecPlay", w->name) << "between recordings the writer has the scratch file";
    }
    // One for each of the four starts; the switch back to the scratch file at a stop adds none.
    EXPECT_EQ(4, w->splits);
}

TEST_F(RecordTest, RestartCaptureStoresTheRecordSettingsAndPreparesAKeptBranch) {
    m->Config().graphMode = CapGraphPlayback;
    // The second argument is the record flag, the third the digital format, the fourth the analog
    // one and the last the folder. In playback mode none of the values checked here is stored.
    m->RestartCapture(0, 1, 3, 5, 1, 1, "D:\\Elsewhere");
    CapCaptureConfig c;
    m->GetCaptureConfig(&c);
    EXPECT_EQ(0u, c.recordFlag) << "other modes keep their settings";
    EXPECT_STREQ("", c.recordFolder);

    m->Config().graphMode = CapGraphCard;
    // The formats differ, 3 and 5, so a mix-up of digital and analog would show below.
    m->RestartCapture(0, 0, 3, 5, 1, 1, "C:\\Rec");
    m->GetCaptureConfig(&c);
    EXPECT_EQ(0u, c.recordFlag);
    EXPECT_EQ(5u, c.analogRecordFormat);
    EXPECT_EQ(3u, c.digitalRecordFormat);
    EXPECT_EQ(1u, c.recordDeinterlace);
    EXPECT_EQ(1u, c.halfFrameRate);
    EXPECT_STREQ("C:\\Rec", c.recordFolder);

    // Kept built now: the branch is prepared at once; without its filters the preparation fails,
    // and so does the next start, without touching a file.
    m->RestartCapture(0, 1, 3, 0, 0, 1, "C:\\Rec\\");
    m->GetCaptureConfig(&c);
    EXPECT_EQ(1u, c.recordFlag);
    EXPECT_EQ(0u, c.analogRecordFormat);
    EXPECT_STREQ("C:\\Rec\\", c.recordFolder);
    EXPECT_EQ(1, m->BuildFailed());
    // Removes a file left by an earlier run, which would make the check below fail without cause.
    DeleteFileA("C:\\Rec\\never.avi");
    // Format 0 matches the analog format just stored, so it is the failed preparation and not a
    // different format that stops this start.
    EXPECT_EQ(0, m->Record(1, 0, "C:\\Rec\\never.avi", 0, 0));
    EXPECT_FALSE(Exists("C:\\Rec\\never.avi"));
    EXPECT_EQ(0, m->GetRecordingState(nullptr));
}

TEST_F(RecordTest, TheWorkersDiskGuardReportsEverySecondWhileSpaceIsShort) {
    m->HoldSource();
    // The guard runs on the worker, so the worker must be up before the recording starts.
    ASSERT_EQ(1, m->StartWorker());
    ASSERT_EQ(1, m->WaitForCommand(m->RecordAsync(1, 3, "C:\\Rec\\guarded.ts", 0, 0)));
    // Takes in and drops the notes of the start itself, so that only the guard's reports are
    // counted from here on.
    NotifyWindow::Pump();
    NotifyWindow::notes.clear();
    NotifyWindow::drained.clear();
    WpMachineSetDiskFree("C:\\", 499999999ull);
    // The guard stays in the table and reports again while space stays short.
    const ULONGLONG deadline = WpClockNowMs() + 20000;
    // Waits at most 10 ms at a time and then pumps, since posted notes reach the lists only
    // through the pump. The deadline ends the loop if the guard stays silent.
    while (NotifyWindow::Count(CapNotifyResult) < 2 && WpClockNowMs() < deadline) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        NotifyWindow::Pump();
    }
    // Free space belongs to the machine and would stay short for later tests.
    WpMachineSetDiskFree("C:\\", ~0ull);
    ASSERT_EQ(1, m->WaitForCommand(m->RecordAsync(0, 3, "C:\\Rec\\guarded.ts", 0, 0)));
    // With the worker stopped and one last pump, the lists no longer change while they are
    // checked.
    m->StopWorker();
    NotifyWindow::Pump();
    ASSERT_GE(NotifyWindow::Count(CapNotifyResult), 2);
    // Each report brings a record-ended progress note as well as a result. The checks ask for at
    // least two, as more may arrive before the space is given back.
    int failed = 0;
    for (const auto& n : NotifyWindow::notes)
        failed += n.code == CapNotifyProgress && n.value == LPARAM(CapProgressRecordEnded);
    EXPECT_GE(failed, 2);
    ASSERT_GE(NotifyWindow::drained.size(), 2u);
    EXPECT_EQ(" [ Disk full error ! ]", NotifyWindow::drained[0]);
    EXPECT_EQ(" [ Disk full error ! ]", NotifyWindow::drained[1]);
}

}  // namespace
