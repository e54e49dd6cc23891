// Channel records from the PSI filter's services: the instance's channel table and the records a
// scan hands to the application.
#include <string.h>

#include "DeviceFilters.h"
#include "TvModule.h"

namespace {

// A PMT section carries at most 1021 bytes after its length field (ISO/IEC 13818-1 2.4.4.8),
// room for fewer than 256 elementary-stream entries: a larger count is not a real service.
const int kMaxServiceStreams = 256;
// Program numbers are 16-bit: no list holds more services than that.
const int kMaxServices = 65536;

int ServiceCount(CPsiCtl* psi, int limit) {
    int services = 0;
    if (psi)
        psi->GetServiceCount(&services);
    return services < limit ? services : limit;
}

bool IsVideoType(int type) { return type == 2 || type == 27; }

bool IsAudioType(int type, bool scan) {
    return type == 3 || type == 4 || type == 15 || type == 129 || (type == 134 && !scan);
}

}  // namespace

void CTvModule::BuildChannelRecord(int position, int rfChannel, int modulation, bool scan, CapChannelInfo* r) {
    memset(r, 0, sizeof(*r));
    int program = 0, major = 0, minor = 0, streams = 0, sourceId = 0, pcrPid = 0;
    char name[20] = {};
    if (m_Psi) {
        m_Psi->GetServiceProgram(unsigned(position), &program);
        m_Psi->GetServiceInfo(program, name, &major, &minor, &streams, &sourceId, &pcrPid);
    }
    r->rfChannel = DWORD(rfChannel);
    r->modulation = DWORD(modulation);
    r->programNumber = DWORD(program);
    r->sourceId = DWORD(sourceId);
    r->pcrPid = DWORD(pcrPid);
    memcpy(r->name, name, strnlen(name, sizeof(name)));

    // A one-part channel number (A/65 table 6.4: major 1000 and above) folds its low bits and the
    // minor into one number.
    if (major >= 1000) {
        major = ((major & 15) << 10) + minor;
        minor = 0;
    }
    if (major == 0) {
        if (m_Config.graphMode == CapGraphPlayback && m_Config.fileKind == 2) {
            major = program;
            minor = 0;
            r->rfChannel = 99;
        } else {
            major = rfChannel;
            minor = position + 1;
        }
    }
    r->major = DWORD(major);
    r->minor = DWORD(minor);

    if (streams > kMaxServiceStreams)
        streams = kMaxServiceStreams;
    for (int i = 0; i < streams; ++i) {
        int type = 0, pid = 0, language = 0, flags = 0;
        if (m_Psi)
            m_Psi->GetStreamInfo(program, unsigned(i), &type, &pid, &language, &flags);
        DWORD seen = 0;
        if (m_StreamSource && m_StreamSource->GetScrambling(DWORD(pid), &seen))
            flags = int(seen);
        // Bits 2-3: the packets' transport_scrambling_control.
        const DWORD scrambled = (flags & 12) ? 1 : 0;
        CapStreamEntry entry = {DWORD(pid), DWORD(type), 0, {}};
        memcpy(entry.language, &language, 4);
        if (IsVideoType(type)) {
            if (r->videoCount)
                continue;
            entry.scrambled = scrambled;
            r->video = entry;
            r->videoCount = 1;
            r->h264 = type == 27 ? 1 : 0;
        } else if (IsAudioType(type, scan)) {
            if (r->audioCount < 8) {
                entry.scrambled = scrambled;
                r->audio[r->audioCount++] = entry;
            }
        } else if (r->otherCount < 16) {
            r->other[r->otherCount++] = entry;
        }
    }
    if (r->videoCount)
        r->scrambled = r->video.scrambled;
    else if (r->audioCount)
        r->scrambled = r->audio[0].scrambled;
}

void CTvModule::RebuildChannelTable(CapChannelTable* table, int rfChannel, int modulation) {
    const int services = ServiceCount(m_Psi, kCapChannelTableSize);
    table->count = 0;
    for (int i = 0; i < services; ++i)
        BuildChannelRecord(i, rfChannel, modulation, false, &table->channel[table->count++]);
}

int CTvModule::BuildScanResult(int rfChannel, int modulation, HGLOBAL block) {
    CapScanResult* result = block ? static_cast<CapScanResult*>(GlobalLock(block)) : nullptr;
    if (!result)
        return 0;
    const int services = ServiceCount(m_Psi, kMaxServices);
    result->count = 0;
    for (int i = 0; i < services && result->count < kCapChannelTableSize; ++i) {
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(CapChannelInfo));
        CapChannelInfo* record = h ? static_cast<CapChannelInfo*>(GlobalLock(h)) : nullptr;
        if (!record) {
            if (h)
                GlobalFree(h);
            break;
        }
        BuildChannelRecord(i, rfChannel, modulation, true, record);
        const bool keep = record->videoCount || record->audioCount;
        GlobalUnlock(h);
        if (keep)
            result->channel[result->count++] = h;
        else
            GlobalFree(h);
    }
    const int count = int(result->count);
    GlobalUnlock(block);
    return count;
}

int CTvModule::GetChannelTable(CapChannelTable* table) {
    if (!table)
        return 0;
    memcpy(table, &m_ChannelTable, sizeof(m_ChannelTable));
    return 1;
}
