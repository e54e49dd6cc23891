// Test support for transport streams: sections with their CRC_32, a packetiser that packs
// sections into packets with pointer fields, a damager, streams made by ffmpeg and the packet
// lists of ffprobe as the independent reading.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include <mkv_test_support.h>
#include <mpeg_header_parser.h>
#include <ts_packets.h>
#include <ts_pes.h>

namespace tstest {

typedef std::vector<BYTE> Bytes;

// A long-form section: table_id, extension, version, section numbers, body, CRC_32.
inline Bytes MakeSection(BYTE tableId, WORD extension, const Bytes& body, BYTE version = 0, BYTE number = 0,
                         BYTE lastNumber = 0) {
    ULONG sectionLength = 5 + (ULONG)body.size() + 4;
    Bytes s = {tableId,
               (BYTE)(0xB0 | ((sectionLength >> 8) & 0x0F)),
               (BYTE)sectionLength,
               (BYTE)(extension >> 8),
               (BYTE)extension,
               (BYTE)(0xC1 | (version << 1)),
               number,
               lastNumber};
    s.reserve(s.size() + body.size() + 4);
    s.insert(s.end(), body.begin(), body.end());
    DWORD crc = Crc32MpegValue(s.data(), (ULONG)s.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        s.push_back((BYTE)(crc >> shift));
    return s;
}

inline Bytes MakePat(WORD tsid, const std::vector<std::pair<WORD, WORD>>& programs, BYTE version = 0) {
    Bytes body;
    for (auto& p : programs) {
        body.push_back((BYTE)(p.first >> 8));
        body.push_back((BYTE)p.first);
        body.push_back((BYTE)(0xE0 | (p.second >> 8)));
        body.push_back((BYTE)p.second);
    }
    return MakeSection(0x00, tsid, body, version);
}

// A section whose section_length is exactly `sectionLength` (private table_id 0x80 and up or
// PSI below 0x40), filled with a counting pattern.
inline Bytes MakeSectionOfLength(BYTE tableId, ULONG sectionLength) {
    Bytes body(sectionLength - 9);
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = (BYTE)(i * 7 + 3);
    return MakeSection(tableId, 0x1234, body);
}

struct Packet {
    BYTE b[188];
};

inline void PutHeader(BYTE* p, UINT pid, bool unitStart, BYTE counter) {
    p[0] = 0x47;
    p[1] = (BYTE)((unitStart ? 0x40 : 0) | (pid >> 8));
    p[2] = (BYTE)pid;
    p[3] = (BYTE)(0x10 | (counter & 0x0F));
}

// Packs sections into packets of `pid` (ISO/IEC 13818-1 2.4.4.2): a packet in which a section
// begins carries a pointer field to the first such section; sections follow back to back, so one
// packet may end a section and begin several more. `packed` false begins every section in a
// packet of its own. The rest of the last packet is stuffing.
inline std::vector<Packet> Packetise(UINT pid, const std::vector<Bytes>& sections, bool packed = true,
                                     BYTE firstCounter = 0) {
    std::vector<Packet> out;
    BYTE counter = firstCounter;
    auto emit = [&](const Bytes& stream, const std::vector<size_t>& starts) {
        size_t pos = 0, next = 0;  // next: index of the first start not yet passed
        while (pos < stream.size()) {
            Packet pk;
            memset(pk.b, 0xFF, sizeof(pk.b));
            bool begins = next < starts.size() && starts[next] < pos + 183;
            PutHeader(pk.b, pid, begins, counter++);
            size_t at = 4, room = 184;
            if (begins) {
                pk.b[at++] = (BYTE)(starts[next] - pos);
                --room;
            } else if (next < starts.size() && starts[next] < pos + 184) {
                room = starts[next] - pos;  // a section begins at the next packet's payload
            }
            size_t n = stream.size() - pos < room ? stream.size() - pos : room;
            memcpy(pk.b + at, stream.data() + pos, n);
            pos += n;
            while (next < starts.size() && starts[next] < pos)
                ++next;
            out.push_back(pk);
        }
    };
    if (packed) {
        Bytes stream;
        std::vector<size_t> starts;
        for (auto& s : sections) {
            starts.push_back(stream.size());
            stream.insert(stream.end(), s.begin(), s.end());
        }
        emit(stream, starts);
    } else {
        for (auto& s : sections)
            emit(s, {0});
    }
    return out;
}

inline Bytes Join(const std::vector<Packet>& packets) {
    Bytes out;
    for (auto& p : packets)
        out.insert(out.end(), p.b, p.b + 188);
    return out;
}

// Runs a command; the test fails with its output when it does not succeed.
inline bool Run(const std::string& cmd, std::string* output = nullptr) {
    int status = 0;
    std::string out = RunCommand(cmd, &status);
    if (output)
        *output = out;
    if (status != 0)
        fprintf(stderr, "%s\n%s\n", cmd.c_str(), out.c_str());
    return status == 0;
}

inline std::string TempPath(const std::string& name) {
    const char* machine = getenv("WP_MACHINE");
    return std::string(machine ? machine : "/tmp") + "/" + name;
}

inline Bytes ReadFileBytes(const std::string& path) {
    Bytes out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return out;
    BYTE buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        out.insert(out.end(), buf, buf + n);
    fclose(f);
    return out;
}

// Three programs as the digital-TV path sees them: H.264 1080p with AC-3 (PIDs 0x100, 0x101),
// MPEG-2 480i 16:9 with MP2 (0x102, 0x103), H.264 720p60 with AAC (0x104, 0x105); `extra` goes
// onto the ffmpeg command line before the output.
inline std::string MakeThreeProgramStream(const std::string& name, double seconds, const std::string& extra = "") {
    std::string path = TempPath(name);
    char t[32];
    snprintf(t, sizeof(t), "%g", seconds);
    std::string cmd =
        "ffmpeg -hide_banner -loglevel error -y "
        "-f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
        "-f lavfi -i testsrc2=size=720x480:rate=30000/1001 -f lavfi -i sine=frequency=660:sample_rate=48000 "
        "-f lavfi -i testsrc2=size=1280x720:rate=60 -f lavfi -i sine=frequency=880:sample_rate=48000 "
        "-t " +
        std::string(t) +
        " -map 0:v -map 1:a -map 2:v -map 3:a -map 4:v -map 5:a "
        "-c:v:0 libx264 -preset ultrafast -bf 2 -g 25 -c:a:0 ac3 "
        "-c:v:1 mpeg2video -flags:v:1 +ildct+ilme -aspect:v:1 16:9 -c:a:1 mp2 "
        "-c:v:2 libx264 -preset ultrafast -g 60 -c:a:2 aac "
        "-program program_num=1:st=0:st=1 -program program_num=2:st=2:st=3 -program program_num=3:st=4:st=5 " +
        extra + " -f mpegts '" + path + "'";
    return Run(cmd) ? path : std::string();
}

// One program of 192-byte packets (ffmpeg writes no more in that mode): H.264 1080p with AC-3.
inline std::string MakeStridePacketStream(const std::string& name, double seconds) {
    std::string path = TempPath(name);
    char t[32];
    snprintf(t, sizeof(t), "%g", seconds);
    std::string cmd =
        "ffmpeg -hide_banner -loglevel error -y "
        "-f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t " +
        std::string(t) + " -c:v libx264 -preset ultrafast -c:a ac3 -mpegts_m2ts_mode 1 -f mpegts '" + path + "'";
    return Run(cmd) ? path : std::string();
}

struct ProbePacket {
    LONGLONG pts90;  // 90 kHz, -1 when absent
    ULONG size;
};

// ffprobe's packets of the stream with `pid`, in stream order.
inline std::vector<ProbePacket> ProbePackets(const std::string& path, UINT pid) {
    std::vector<ProbePacket> out;
    std::string text;
    char streamSelect[32];
    snprintf(streamSelect, sizeof(streamSelect), "i:%u", pid);
    if (!Run("ffprobe -v error -select_streams " + std::string(streamSelect) +
                 " -show_entries packet=pts,size -of csv=p=0 '" + path + "'",
             &text))
        return out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        size_t comma = line.find(',');
        if (comma == std::string::npos)
            continue;
        ProbePacket p;
        std::string pts = line.substr(0, comma);
        p.pts90 = pts == "N/A" ? -1 : atoll(pts.c_str());
        p.size = (ULONG)atol(line.c_str() + comma + 1);
        out.push_back(p);
    }
    return out;
}

// MD5 of an elementary stream copied out by ffmpeg (`format`: h264, mpeg2video, ac3, mp2, adts).
inline std::string FfmpegStreamMd5(const std::string& path, UINT pid, const std::string& format) {
    char map[32];
    snprintf(map, sizeof(map), "0:i:%u", pid);
    std::string out;
    if (!Run("ffmpeg -hide_banner -loglevel error -i '" + path + "' -map " + map + " -c copy -f " + format +
                 " - | md5sum",
             &out))
        return std::string();
    return out.substr(0, 32);
}

inline std::string Md5Of(const Bytes& bytes) {
    std::string path = TempPath("md5-input.bin");
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return std::string();
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    std::string out;
    Run("md5sum '" + path + "'", &out);
    return out.substr(0, 32);
}

// Damage kinds of one packet.
enum class Damage { Lost, Repeated, WrongCounter, TransportError, Scrambled };

// Applies damage to the packet at `index` of a 188-byte stream; gives the new stream.
inline Bytes DamagePacket(const Bytes& stream, size_t index, Damage kind) {
    Bytes out(stream.begin(), stream.begin() + index * 188);
    const BYTE* p = stream.data() + index * 188;
    Bytes packet(p, p + 188);
    switch (kind) {
    case Damage::Lost: break;
    case Damage::Repeated:
        out.insert(out.end(), packet.begin(), packet.end());
        out.insert(out.end(), packet.begin(), packet.end());
        break;
    case Damage::WrongCounter:
        packet[3] = (BYTE)((packet[3] & 0xF0) | ((packet[3] + 5) & 0x0F));
        out.insert(out.end(), packet.begin(), packet.end());
        break;
    case Damage::TransportError:
        packet[1] |= 0x80;
        out.insert(out.end(), packet.begin(), packet.end());
        break;
    case Damage::Scrambled:
        packet[3] |= 0xC0;
        out.insert(out.end(), packet.begin(), packet.end());
        break;
    }
    out.insert(out.end(), stream.begin() + (index + 1) * 188, stream.end());
    return out;
}

struct PesRecord {
    Bytes payload;
    bool timestamped;
    LONGLONG pts, dts;  // 100 ns
    bool discontinuity;
};

// The receive path without a filter around it: scanner, continuity table and one PES
// assembler per PID; the PES packets of every listed PID in stream order.
class PesCollector : public ITsPacketSink, public ITsPesSink {
public:
    explicit PesCollector(const std::vector<UINT>& pids) {
        for (UINT pid : pids)
            streams_[pid];
    }
    void Push(const Bytes& stream, size_t chunk) {
        for (size_t at = 0; at < stream.size(); at += chunk) {
            size_t n = stream.size() - at < chunk ? stream.size() - at : chunk;
            scanner.Push(stream.data() + at, (ULONG)n, this);
        }
        for (auto& s : streams_) {
            current_ = s.first;
            s.second.assembler.Finish(this);
        }
    }
    const std::vector<PesRecord>& Of(UINT pid) { return streams_[pid].pes; }
    TsPacketScanner scanner;

private:
    HRESULT OnTsPacket(const BYTE* packet) override {
        auto it = streams_.find(TsPacketPid(packet));
        if (it == streams_.end())
            return S_OK;
        TsPacketHeader h;
        int continuity = continuity_.Check(packet);
        if (ParseTsPacket(packet, false, &h) != 0)
            continuity |= kTsContinuityTransportError;
        current_ = it->first;
        return it->second.assembler.Packet(packet + h.payloadOffset, h.payloadLength, h.payloadUnitStart, continuity,
                                           this);
    }
    HRESULT OnTsPes(const TsPes& pes) override {
        PesRecord r = {Bytes(pes.payload, pes.payload + pes.length), pes.timestamped, pes.pts_100ns, pes.dts_100ns,
                       pes.discontinuity};
        streams_[current_].pes.push_back(r);
        return S_OK;
    }
    struct Stream {
        TsPesAssembler assembler;
        std::vector<PesRecord> pes;
    };
    std::map<UINT, Stream> streams_;
    TsContinuityTable continuity_;
    UINT current_ = 0;
};

inline Bytes Concatenate(const std::vector<PesRecord>& pes) {
    Bytes out;
    for (auto& p : pes)
        out.insert(out.end(), p.payload.begin(), p.payload.end());
    return out;
}

}  // namespace tstest
