// The writing half of the Matroska file object: a fixed header region, Clusters of
// SimpleBlocks and BlockGroups written straight to the output as samples arrive, Cues at the
// end. Values known only at the end (sizes, seek positions, Duration, the audio
// DefaultDuration) are reserved with fixed widths and patched when writing stops.
//
// File layout: EBML header 0-39, Segment head 40-51, SeekHead 52-107, Void to 4096, Info at
// 4096, Tracks, Void to 8192, Clusters from 8192, Cues. Track entries too large for that region
// (a stereo Vorbis setup header is about 4 KB) get a 16384-byte region, chosen when writing starts.
//
// A provisional header (Segment of unknown size, no Cues entry) and each Cluster's header (of
// unknown size until it closes) are written as soon as they exist, so a recording cut off by a
// killed process still opens in other readers as far as it was written.
#pragma once

#include <windef.h>

#include <memory>
#include <vector>

#include "mkv_element_buffer.h"

enum : int { MKV_KIND_VIDEO = 1, MKV_KIND_AUDIO = 2, MKV_KIND_SUBTITLE = 3 };

// Where the writer puts its bytes: positioned writes. False means the bytes did not all land.
class IMkvOutput {
public:
    virtual ~IMkvOutput() {}
    virtual bool WriteAt(ULONGLONG pos, const void* data, ULONG n) = 0;
    // Drops what lies past `size` (a shorter output stays as it is). False when the output cannot.
    virtual bool CutAt(ULONGLONG size) { return false; }
};

struct MkvSample {
    BOOL sync;
    BOOL hasStart;
    BOOL hasStop;
    LONGLONG start_100ns;
    LONGLONG stop_100ns;
    BOOL hasMediaTime;
    const BYTE* data;
    ULONG length;
};

struct MkvVideoTrack {
    const char* codecId;
    const BYTE* codecPrivate;
    ULONG privateBytes;
    LONGLONG avgTimePerFrame_100ns;
    ULONG width;
    ULONG height;
    ULONG aspectX;  // picture aspect; 0 → the pixel size is the display size
    ULONG aspectY;
    BOOL interlaced;
};

struct MkvAudioTrack {
    const char* codecId;
    const BYTE* codecPrivate;
    ULONG privateBytes;
    ULONG sampleRate_hz;
    ULONG channels;
    ULONG bitDepth;
};

struct MkvSubtitleTrack {
    const char* codecId;
    const BYTE* codecPrivate;
    ULONG privateBytes;
    char language[3];  // zero bytes when unknown
};

class CMkvWriter {
public:
    static const ULONG kHeaderRegion = 8192;
    static const ULONG kLargeHeaderRegion = 16384;
    static const ULONG kInfoPos = 4096;
    static const ULONG kSegmentDataStart = 52;
    static const ULONG kClusterMaxBytes = 1500000;

    CMkvWriter();
    ~CMkvWriter();

    bool InitWriter();
    void SetOutput(IMkvOutput* out) { out_ = out; }  // null: lay out only, write nothing
    IMkvOutput* Output() const { return out_; }

    // TrackEntry builders: false (and the previous entry kept) when the entry does not fit its
    // buffer or, with the other entries, the room between Info and the end of the header region
    // less 3 bytes (the larger region before writing starts, the chosen one while writing).
    bool BuildVideoTrack(const MkvVideoTrack& t);
    bool BuildAudioTrack(const MkvAudioTrack& t);
    bool BuildSubtitleTrack(const MkvSubtitleTrack& t);
    void EnableStream(int kind, bool on);
    bool IsEnabled(int kind) const { return kind >= 1 && kind <= 3 && enabled_[kind - 1]; }
    ULONG TrackEntryBytes(int kind) const;

    // Resets the layout and writes the provisional header.
    void StartWriting();
    // False when the output refused the bytes (disk full); the sample is then not counted and
    // later samples are refused too, so the file stays consistent up to the last written block.
    bool WriteSample(int kind, const MkvSample& s);
    // Closes the open Cluster, adds Cues and writes the final header. False when a write failed;
    // the header then describes what landed: the Segment ends after the last whole block (or
    // after the Cues, written only where they fit), and the output is cut there.
    bool FinishWriting();

    bool WriteFailed() const { return writeFailed_; }
    ULONGLONG FilePos() const { return filePos_; }
    ULONG HeaderRegion() const { return headerRegion_; }
    float DurationMs() const { return durationMs_; }
    ULONGLONG AudioDefaultDuration() const { return audioDefaultDuration_; }
    ULONG CuePointCount() const { return cuePoints_; }
    bool ClusterOpen() const { return clusterOpen_; }

private:
    bool RoomForTracks(int kind, ULONG bytes) const;
    bool Adopt(int index, const MkvElementBuffer& built);
    bool BuildHeader(bool final);
    bool OpenCluster();
    void CloseCluster(bool addCue);
    ULONG CueTrack() const;
    void AppendCuePoint(ULONGLONG time, ULONG track, ULONGLONG clusterPos);
    bool Write(ULONGLONG pos, const void* data, ULONG n);
    ULONGLONG CuesLength() const;

    IMkvOutput* out_ = nullptr;
    MkvElementBuffer header_, track_[3], cluster_;
    std::vector<std::unique_ptr<MkvElementBuffer>> cues_;
    bool initialised_ = false;
    bool enabled_[3] = {};

    ULONGLONG filePos_ = kHeaderRegion;
    ULONG headerRegion_ = kHeaderRegion;  // where the Clusters begin
    bool writing_ = false;
    ULONGLONG infoPos_ = 0, tracksPos_ = 0, cuesPos_ = 0;
    bool clusterOpen_ = false;
    ULONGLONG clusterTime_ = 0, clusterFilePos_ = 0, clusterLength_ = 0, lastCueTime_ = 0;
    ULONG clusterSizeOffset_ = 0;
    bool anyCluster_ = false;
    ULONGLONG firstClusterTime_ = 0;
    ULONG cuePoints_ = 0;
    float durationMs_ = 0;
    LONGLONG audioFirstStart_ = -1;
    ULONG audioCount_ = 0;
    ULONGLONG audioDefaultDuration_ = 0;
    bool audioMediaTimeSeen_ = false;
    bool writeFailed_ = false;
};
