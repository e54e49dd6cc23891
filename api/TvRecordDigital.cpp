// The digital-TV record branches: the pass-throughs' record outputs into the MPEG-2 program-stream
// multiplexer and the writer (re-multiplexing), or into the suite's Matroska multiplexer, and the
// handlers that build, start and stop them.
#include <string.h>

#include <mmsystem.h>

#include "DeviceFilters.h"
#include "FilterLookup.h"
#include "GraphManager.h"
#include "OutsideFilters.h"
#include "RecordFilters.h"
#include "SuiteFilters.h"
#include "TvModule.h"

namespace {

// Output 1 of a pass-through delivers nothing while this bit is set; the record start opens it.
const int kOutputBlocked = 0x200;
// The program-stream multiplexer's settings for a re-multiplexed broadcast.
const DWORD kMuxSetting9 = 0x1300000, kMuxSetting15 = 1, kMuxRate = 384000, kMuxMode = 2;
const char kSuiteMuxerName[] = "Orla Deft Muxer";

enum RecordOp { RecordStop = 0, RecordStart = 1, RecordPrepare = 2 };

void BlockOutput(CStreamConverterCtl* pass) {
    int flags = 0;
    if (pass && pass->GetStreamOption(1, &flags))
        pass->SetStreamOption(1, flags | kOutputBlocked);
}

}  // namespace

int CTvModule::AddMpeg2MuxRecordFilters() {
    if (!m_Mpeg2Muxer) {
        CapFailNote note;
        if (!CMpeg2MuxerCtl::Create(&m_Mpeg2Muxer, &note)) {
            LogMessage(0x801800, " [ CyberLink MPEG2 Muxer ]");
            return 0;
        }
        if (!AddNamed(m_Mpeg2Muxer, "MPEG2 Muxer"))
            return 0;
    }
    if (!m_Writer) {
        if (!CNamedFilter::CreateLegacy(&m_Writer, ORLA_NAME_WRITER)) {
            LogMessage(0x40001800, " [ FileWriter ]");
            return 0;
        }
        if (!AddNamed(m_Writer, ORLA_NAME_WRITER))
            return 0;
    }
    return 1;
}

int CTvModule::ConnectMpeg2MuxRecordBranch() {
    if (!m_Mpeg2Muxer || !m_Writer || !m_Graph)
        return 0;
    CapFailNote note;
    if (!m_TsPass[0] || !m_Graph->Connect(m_TsPass[0], m_Mpeg2Muxer, 1, 0, &note)) {
        LogMessage(0x802000, "  [ PassThrough(V) ]  --->  [ MPEG2 Muxer ]");
        return 0;
    }
    BlockOutput(m_TsPass[0]);
    // Settings the multiplexer may not have: their answers change nothing here.
    SetPsMuxerValue(m_Mpeg2Muxer, 9, kMuxSetting9);
    SetPsMuxerValue(m_Mpeg2Muxer, 15, kMuxSetting15);
    if (!m_TsPass[1] || !m_Graph->Connect(m_TsPass[1], m_Mpeg2Muxer, 1, 1, &note)) {
        LogMessage(0x802000, "  [ PassThrough(A) ]  --->  [ MPEG2 Muxer ]");
        return 0;
    }
    BlockOutput(m_TsPass[1]);
    if (!m_Mpeg2Muxer->SetSetting(10, kMuxRate, &note))
        return 0;
    if (!m_Graph->Connect(m_Mpeg2Muxer, m_Writer, 0, 0, &note)) {
        LogMessage(0x40002000, "  [ MPEG2 Muxer ]  --->  [ FileWriter ]");
        return 0;
    }
    m_Mpeg2Muxer->SetSetting(8, kMuxMode, &note);
    return 1;
}

int CTvModule::AddDeftMuxer() {
    if (m_SuiteMuxer)
        return 1;
    if (!CNamedFilter::CreateLegacy(&m_SuiteMuxer, kSuiteMuxerName)) {
        LogMessage(0x801800, " [ Orla Deft Muxer ]");
        return 0;
    }
    return AddNamed(m_SuiteMuxer, kSuiteMuxerName);
}

int CTvModule::ConnectDeftMuxer() {
    if (!m_SuiteMuxer || !m_Graph)
        return 0;
    CapFailNote note;
    if (m_TsPass[0] && !m_Graph->Connect(m_TsPass[0], m_SuiteMuxer, 1, 0, &note)) {
        LogMessage(0x802000, "  [ PassThrough(V) ]  --->  [ Deft Muxer ]");
        return 0;
    }
    if (m_TsPass[1] && !m_Graph->Connect(m_TsPass[1], m_SuiteMuxer, 1, 1, &note)) {
        LogMessage(0x802000, "  [ PassThrough(A) ]  --->  [ Deft Muxer ]");
        return 0;
    }
    return 1;
}

void CTvModule::RemoveRecordMuxers() {
    DropWrapper(m_Graph, &m_Writer);
    DropWrapper(m_Graph, &m_Mpeg2Muxer);
    DropWrapper(m_Graph, &m_SuiteMuxer);
}

int CTvModule::RecordDigital(int op, int format, const char* fileName, int split_MB) {
    const bool mpeg2 = format == 2;
    auto addFilters = [&]() { return mpeg2 ? AddMpeg2MuxRecordFilters() : AddDeftMuxer(); };
    auto connect = [&]() { return mpeg2 ? ConnectMpeg2MuxRecordBranch() : ConnectDeftMuxer(); };
    char scratch[280] = "";
    if (m_Config.recordFlag) {
        switch (op) {
        case RecordPrepare:
            m_BuildFailed = 0;
            if (!addFilters()) {
                m_BuildFailed = 1;
            } else if (!connect()) {
                RemoveRecordMuxers();
                m_BuildFailed = 1;
            } else if (GetScratchRecordName(scratch)) {
                SetRecordFileName(scratch);
            }
            SetRecordOutputs(0);
            return 1;
        case RecordStart:
            // The kept branch follows the configured digital format: for another one (the stream
            // source writes formats 3 and 4 itself) none was built, and nothing would be written.
            if (!m_Mpeg2Muxer && !m_SuiteMuxer)
                return 0;
            // The suite's Matroska is no program stream's; the program stream of an H.264
            // broadcast is taken by the suite's muxer.
            // A suite's muxer built for the Matroska setting is no program stream's either.
            if (mpeg2 ? !m_Mpeg2Muxer && m_Config.digitalRecordFormat != 2 : !m_SuiteMuxer) {
                RefuseOtherKeptFormat(format, int(m_Config.digitalRecordFormat));
                return 0;
            }
            StartKeptRecording(fileName, split_MB);
            if (mpeg2) {
                m_WatchdogStart_ms = timeGetTime();
                SetTimedTask(1, TaskWriterWatchdog, 200);
            }
            return 1;
        default:
            StopKeptRecording();
            if (mpeg2)
                SetTimedTask(0, TaskWriterWatchdog, 0);
            return 1;
        }
    }

    if (op == RecordStop)
        EndRecordStreams();
    const bool ran = StopForBranchChange();
    int result = 1;
    if (op == RecordStart) {
        result = addFilters() && connect() && SetRecordFileName(fileName);
        if (result) {
            SetWriterSplit(split_MB);
            if (mpeg2 && m_StreamSource) {
                DWORD value = 0;
                m_StreamSource->Command(2, &value);
                value = 1;
                m_StreamSource->Command(2, &value);
            }
            SetRecordOutputs(0);
            SetTimedTask(1, TaskOpenRecordOutputs, 500);
            if (mpeg2) {
                m_WatchdogStart_ms = timeGetTime();
                SetTimedTask(1, TaskWriterWatchdog, 200);
                BuildVideoRenderer();
            }
        } else {
            RemoveRecordMuxers();
        }
    } else {
        RemoveRecordMuxers();
        FinishRecordFiles();
        if (mpeg2) {
            SetTimedTask(0, TaskWriterWatchdog, 0);
            BuildVideoRenderer();
        }
    }
    if (ran)
        RunAfterBranchChange();
    return result;
}
