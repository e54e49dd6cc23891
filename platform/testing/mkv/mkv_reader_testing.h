// Test helpers of the Matroska reader and the splitter: a small EBML builder for hand-made files,
// samples recorded from the reader's callbacks, and ffprobe's packet list of a file.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <mkv_test_support.h>
#include <mkv_test_sample.h>

namespace mkvtest {

using Bytes = std::vector<BYTE>;

inline Bytes IdBytes(DWORD id) {
    Bytes b;
    for (int s = 24; s >= 0; s -= 8)
        if ((id >> s) || !b.empty() || s == 0)
            b.push_back((BYTE)(id >> s));
    return b;
}

// An element with an 8-byte size, or of unknown size.
inline Bytes El(DWORD id, const Bytes& body, bool unknownSize = false) {
    Bytes b = IdBytes(id);
    BYTE size[8];
    Ebml::WriteSize(size, body.size(), 8);
    if (unknownSize)
        memset(size + 1, 0xFF, 7), size[0] = 0x01;
    b.insert(b.end(), size, size + 8);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}
inline Bytes Uint(DWORD id, ULONGLONG v) {
    Bytes body;
    int n = 8;
    while (n > 1 && !(v >> (8 * (n - 1))))
        --n;
    for (int i = n - 1; i >= 0; --i)
        body.push_back((BYTE)(v >> (8 * i)));
    return El(id, body);
}
inline Bytes Str(DWORD id, const char* s) { return El(id, Bytes(s, s + strlen(s))); }
inline Bytes Double(DWORD id, double d) {
    BYTE b[8];
    Ebml::WriteFloat(b, &d, 8);
    return El(id, Bytes(b, b + 8));
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes EbmlHeader() { return El(MkvId::Ebml, Str(MkvId::DocType, "matroska")); }

// A SimpleBlock of a 1-byte track number with the lacing bits and lace header given.
inline Bytes SimpleBlock(BYTE track, SHORT rel, bool key, BYTE lacing, const Bytes& laceHeader, const Bytes& data) {
    Bytes body = {(BYTE)(0x80 | track), (BYTE)(rel >> 8), (BYTE)rel, (BYTE)((key ? 0x80 : 0) | lacing)};
    body.insert(body.end(), laceHeader.begin(), laceHeader.end());
    body.insert(body.end(), data.begin(), data.end());
    return El(MkvId::SimpleBlock, body);
}
inline Bytes Pattern(size_t n, BYTE seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = (BYTE)(seed + i * 7);
    return b;
}

// A sample that keeps its discontinuity flag.
class FlagSample : public TestSample {
public:
    explicit FlagSample(ULONG size) : TestSample(size) {}
    HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return disc_ ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL b) override {
        disc_ = b != 0;
        return S_OK;
    }

protected:
    void OnLastRelease() override { delete this; }

private:
    bool disc_ = false;
};

struct Recorded {
    int kind;
    Bytes bytes;
    bool timed, key, discontinuity;
    LONGLONG start, stop;
};

// Records what the reader delivers. `maxSample` caps the sample size it hands out.
struct Recorder {
    std::vector<Recorded> samples;
    ULONG maxSample = 0;
    int failGetAfter = -1;
    int gets = 0;
    static HRESULT Get(void* ctx, int, IMediaSample** s, ULONG size) {
        Recorder* r = (Recorder*)ctx;
        if (r->failGetAfter >= 0 && r->gets >= r->failGetAfter)
            return E_FAIL;
        ++r->gets;
        if (r->maxSample && size > r->maxSample)
            size = r->maxSample;
        *s = new FlagSample(size);
        return S_OK;
    }
    static HRESULT Deliver(void* ctx, int kind, IMediaSample* s) {
        Recorder* r = (Recorder*)ctx;
        Recorded rec;
        rec.kind = kind;
        BYTE* p;
        s->GetPointer(&p);
        rec.bytes.assign(p, p + s->GetActualDataLength());
        REFERENCE_TIME a = 0, b = 0;
        rec.timed = SUCCEEDED(s->GetTime(&a, &b));
        rec.start = a;
        rec.stop = b;
        rec.key = s->IsSyncPoint() == S_OK;
        rec.discontinuity = s->IsDiscontinuity() == S_OK;
        r->samples.push_back(rec);
        s->Release();
        return S_OK;
    }
    std::vector<Recorded> OfKind(int kind) const {
        std::vector<Recorded> out;
        for (const Recorded& s : samples)
            if (s.kind == kind)
                out.push_back(s);
        return out;
    }
};

// One packet of ffprobe's list.
struct ProbePacket {
    int stream;
    LONGLONG pts;  // in the stream's time base
    bool key;
    size_t size;
    std::string md5;
};

struct ProbeStream {
    int index;
    std::string codecType;
    LONGLONG tbNum, tbDen;
};

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        lines.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return lines;
}

inline std::vector<ProbeStream> ProbeStreams(const std::string& path) {
    std::string out =
        RunCommand("ffprobe -v error -show_entries stream=index,codec_type,time_base -of csv=p=0 \"" + path + "\"");
    std::vector<ProbeStream> s;
    for (const std::string& line : Lines(out)) {
        ProbeStream p = {};
        char type[32] = {};
        long long num = 0, den = 0;
        if (sscanf(line.c_str(), "%d,%31[^,],%lld/%lld", &p.index, type, &num, &den) == 4) {
            p.codecType = type;
            p.tbNum = num;
            p.tbDen = den;
            s.push_back(p);
        }
    }
    return s;
}

inline std::vector<ProbePacket> ProbePackets(const std::string& path) {
    std::string out = RunCommand("ffprobe -v error -show_data_hash MD5 -show_entries "
                                 "packet=stream_index,pts,flags,size,data_hash -of csv=p=0 \"" +
                                 path + "\"");
    std::vector<ProbePacket> pk;
    for (const std::string& line : Lines(out)) {
        ProbePacket p = {};
        long long pts = 0;
        size_t size = 0;
        char flags[16] = {};
        size_t hash = line.find("MD5:");
        if (line.compare(0, 5, ",MD5:") == 0 && !pk.empty() && pk.back().md5.empty()) {
            pk.back().md5 = line.substr(5, 32);  // the hash of a packet with side data, on its own line
            continue;
        }
        if (sscanf(line.c_str(), "%d,%lld,%zu,%15[^,]", &p.stream, &pts, &size, flags) == 4) {
            p.pts = pts;
            p.size = size;
            p.key = flags[0] == 'K';
            if (hash != std::string::npos)
                p.md5 = line.substr(hash + 4, 32);
            pk.push_back(p);
        }
    }
    return pk;
}

// ffprobe's packets in file order, each timed by its decoding time where it carries no
// presentation time (AVI video).
inline std::vector<ProbePacket> ProbePacketsOrDecodeTimes(const std::string& path) {
    std::vector<ProbePacket> packets;
    for (const std::string& line :
         Lines(RunCommand("ffprobe -v error -show_data_hash MD5 -show_entries packet=stream_index,pts,dts,size,flags,"
                          "data_hash -of csv=p=0 \"" +
                          path + "\""))) {
        ProbePacket p = {};
        char pts[32] = {}, flags[16] = {}, hash[64] = {};
        long long dts = 0;
        if (sscanf(line.c_str(), "%d,%31[^,],%lld,%zu,%15[^,],MD5:%63s", &p.stream, pts, &dts, &p.size, flags, hash) !=
            6)
            continue;
        p.pts = strcmp(pts, "N/A") ? atoll(pts) : dts;
        p.key = flags[0] == 'K';
        p.md5 = hash;
        packets.push_back(p);
    }
    return packets;
}

// MD5 (RFC 1321) as lowercase hex, the form of ffprobe's data_hash.
inline std::string Md5(const Bytes& msg) {
    static const DWORD k[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static const int r[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
                              14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
                              4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};
    DWORD h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    Bytes m = msg;
    ULONGLONG bits = (ULONGLONG)msg.size() * 8;
    m.push_back(0x80);
    while (m.size() % 64 != 56)
        m.push_back(0);
    for (int i = 0; i < 8; ++i)
        m.push_back((BYTE)(bits >> (8 * i)));
    for (size_t off = 0; off < m.size(); off += 64) {
        DWORD w[16];
        for (int i = 0; i < 16; ++i)
            w[i] = (DWORD)m[off + 4 * i] | (DWORD)m[off + 4 * i + 1] << 8 | (DWORD)m[off + 4 * i + 2] << 16 |
                   (DWORD)m[off + 4 * i + 3] << 24;
        DWORD a = h[0], b = h[1], c = h[2], d = h[3];
        for (int i = 0; i < 64; ++i) {
            DWORD f;
            int g;
            if (i < 16)
                f = (b & c) | (~b & d), g = i;
            else if (i < 32)
                f = (d & b) | (~d & c), g = (5 * i + 1) % 16;
            else if (i < 48)
                f = b ^ c ^ d, g = (3 * i + 5) % 16;
            else
                f = c ^ (b | ~d), g = (7 * i) % 16;
            DWORD t = d;
            d = c;
            c = b;
            DWORD x = a + f + k[i] + w[g];
            b = b + ((x << r[i]) | (x >> (32 - r[i])));
            a = t;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d;
    }
    char out[33];
    for (int i = 0; i < 16; ++i)
        snprintf(out + 2 * i, 3, "%02x", (unsigned)((h[i / 4] >> (8 * (i % 4))) & 0xFF));
    return out;
}

}  // namespace mkvtest
