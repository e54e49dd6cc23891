// The digital-TV slots of the interface that point the stream source and the demultiplexer at a
// program, and the input selection.
#include "TvModule.h"

int CTvModule::StartChannelScan(HWND, UINT, int, int, int) { return Unavailable("StartChannelScan"); }
int CTvModule::StopChannelScan() { return Unavailable("StopChannelScan"); }
int CTvModule::IsChannelScanRunning(int*) { return Unavailable("IsChannelScanRunning"); }
int CTvModule::TuneChannel(int, int, int, int, int, const CapStreamEntry*, const CapStreamEntry*, int) {
    return Unavailable("TuneChannel");
}
int CTvModule::IsOtherStreamType(int, int) { return Unavailable("IsOtherStreamType"); }
int CTvModule::SetDemuxChannel(int, int, int, int, int, int) { return Unavailable("SetDemuxChannel"); }
int CTvModule::SetStreamSourceValue(int) { return Unavailable("SetStreamSourceValue"); }
int CTvModule::SetInputSelection(int, int) { return Unavailable("SetInputSelection"); }
int CTvModule::GetChannelTable(CapChannelTable*) { return Unavailable("GetChannelTable"); }
int CTvModule::ClearProgramFilter() { return Unavailable("ClearProgramFilter"); }
int CTvModule::SetProgramFilter(int) { return Unavailable("SetProgramFilter"); }
int CTvModule::SetStreamSourceText(const char*) { return Unavailable("SetStreamSourceText"); }
