// The reading side of the Matroska file library: opens a file, lists its tracks in a
// StreamInfoTable, selects one track of each kind, describes the selected tracks as media types,
// delivers their blocks Cluster by Cluster through two callbacks and seeks by Cues or, in files
// without Cues, by a scan of the Clusters.
//
// Every element is read through a bounded source: an element's size is checked against its
// parent and the file before it is used, a short read is an error, and the walk never goes
// backwards. Times follow the file's TimecodeScale (block and cue times are ticks); media times
// are 100 ns. Segments and Clusters of unknown size (live writers, cut-off recordings) end at the
// next top-level element or the end of the file.
#pragma once

#include <climits>

#include <strmif.h>
#include <windows.h>

#include <atomic>

#include <OrlaFilters.h>

// Gets a sample whose buffer holds `size` bytes, or fewer (the rest then goes into further
// samples). The reader owns the reference it receives.
typedef HRESULT (*MkvGetBufferFn)(void* context, int kind, IMediaSample** sample, ULONG size);
// Takes over the reader's reference in every case; a failure ends the current Cluster.
typedef HRESULT (*MkvDeliverFn)(void* context, int kind, IMediaSample* sample);

struct MkvTrackRecord {
    ULONGLONG number;
    ULONGLONG uid;
    ULONG type;  // 1 video, 2 audio, 17 subtitle
    ULONG flagEnabled, flagDefault, flagForced, flagLacing;
    char codecId[32];
    BYTE* codecPrivate;
    ULONG privateBytes;
    ULONGLONG defaultDuration;  // nanoseconds
    bool compressed;            // a ContentCompression is present
    ULONG compAlgo;             // 0 zlib, 3 header stripping
    ULONG compScope;            // 1 frames, 2 CodecPrivate
    BYTE compSettings[16];
    ULONG compSettingsBytes;
    char language[4];
    char* name;
    // Video
    ULONG interlaced, width, height, displayWidth, displayHeight;
    // Audio
    double samplingFrequency;
    ULONG channels, bitDepth;
    // Derived
    LONGLONG frameDuration_100ns;
    DWORD fourcc;
    bool hasFourCC;
};

struct MkvKeyFrame {
    LONGLONG time_100ns;
    ULONGLONG clusterPos;   // file offset of the Cluster element
    ULONGLONG clusterEnd;   // file offset behind its data
    ULONGLONG clusterTime;  // ticks
    ULONGLONG blockPos;     // file offset of the block element
};

class CMkvReader {
public:
    static const ULONG kMaxTracks = 32;
    static const ULONG kMaxKeyFrames = 512;
    static const ULONG kMaxFrames = 256;  // a lace count byte lists up to 256 frames

    CMkvReader();
    ~CMkvReader();
    CMkvReader(const CMkvReader&) = delete;
    CMkvReader& operator=(const CMkvReader&) = delete;

    // 1 opened; 0 refused (not Matroska, no Info or Tracks, unreadable). `table` may be null.
    int Open(const char* name, StreamInfoTable* table);
    int Close();
    bool IsOpen() const { return file_ != INVALID_HANDLE_VALUE; }

    const StreamInfoTable& Table() const { return table_; }
    // -1 first, -2 keep, -3 none, n >= 0 the n-th of that kind.
    int SelectStreams(int video, int audio, int subtitle);
    // The selected track's FourCC (0 when none).
    DWORD GetStreamFourCC(int kind) const;
    const MkvTrackRecord* SelectedTrack(int kind) const;
    const MkvTrackRecord* Track(ULONG index) const { return index < trackCount_ ? &tracks_[index] : nullptr; }
    ULONG TrackCount() const { return trackCount_; }
    ULONGLONG TimecodeScale() const { return timecodeScale_; }
    bool HasCues() const { return hasCues_; }

    int EnableStream(int kind, int on);
    int SetActive(int value);
    // Key-frame time in ms of the selected video track in [from, to]: mode 1 the first, 2 the
    // one nearest the middle (nearer than to − from), 3 the last; −1 when none.
    LONGLONG FindKeyFrame(LONGLONG fromMs, LONGLONG toMs, int mode);
    int SeekTo(LONGLONG ms);
    // 1 while Clusters remain, 0 at the end of the Segment.
    int ReadNext();
    int SetBufferCallback(MkvGetBufferFn fn, void* context);
    int SetDeliverCallback(MkvDeliverFn fn, void* context);
    int Abort() {
        abort_ = true;
        return 1;
    }
    int Resume() {
        abort_ = false;
        return 1;
    }

    // Allocator properties of the splitter's pins: video 60 × 262144, audio 100 × 8192,
    // subtitle 20 × 2048.
    static void GetAllocatorProperties(int kind, ALLOCATOR_PROPERTIES* props);

    // Media times of a block time in ticks. Times come from the file: the product saturates at
    // the ends of the 64-bit range instead of overflowing.
    LONGLONG TicksTo100ns(LONGLONG ticks) const {
        LONGLONG ns;
        if (__builtin_mul_overflow(ticks, (LONGLONG)timecodeScale_, &ns))
            return (ticks < 0) ? LLONG_MIN / 100 : LLONG_MAX / 100;
        return ns / 100;
    }
    static LONGLONG SaturatedAdd(LONGLONG a, LONGLONG b) {
        LONGLONG sum;
        if (__builtin_add_overflow(a, b, &sum))
            return b < 0 ? LLONG_MIN : LLONG_MAX;
        return sum;
    }

    struct Block {
        ULONGLONG track;
        LONGLONG relTime;  // ticks
        bool key;
        ULONGLONG duration;  // ticks; 0 when none
        ULONG frames;
        ULONG size[kMaxFrames];
        ULONGLONG dataPos;  // file offset of the first frame
        ULONGLONG elementPos;
    };

private:
    struct Cue {
        ULONGLONG time;  // ticks
        ULONGLONG pos;   // file offset of the Cluster
    };
    struct Range {
        ULONGLONG begin, end;
    };
    enum Mode { kModeHeaders, kModeDeliver, kModeSeek, kModeCollect, kModeScan };

    // Bounded positioned reads with a window cache and a sticky error.
    bool Fetch(ULONGLONG pos, ULONG n, const BYTE** out, ULONG* avail);
    bool ReadAt(ULONGLONG pos, void* dst, ULONG n);
    bool ReadHeader(ULONGLONG pos, ULONGLONG end, DWORD* id, ULONGLONG* dataPos, ULONGLONG* size, bool* unknown);

    // Walks the children of [begin, end) at `kind`; returns the offset where it stopped (for an
    // unknown-size parent the next top-level element).
    ULONGLONG Walk(int level, int kind, ULONGLONG begin, ULONGLONG end, bool unknownEnd);
    bool Handle(int level, int kind, DWORD id, ULONGLONG elementPos, ULONGLONG dataPos, ULONGLONG size, bool unknown,
                ULONGLONG parentEnd, ULONGLONG* next);
    bool ReadValue(ULONGLONG dataPos, ULONGLONG size, BYTE* out, ULONG room);
    bool ParseBlock(ULONGLONG elementPos, ULONGLONG dataPos, ULONGLONG size, Block* b);
    // The block's header from `avail` bytes of it at `p`; false when it is bad or runs past them.
    bool ParseBlockHeader(const BYTE* p, ULONG avail, ULONGLONG dataPos, ULONGLONG size, Block* b);
    void OnBlock(const Block& b);
    void DeliverBlock(const Block& b, int kind, const MkvTrackRecord& t, LONGLONG start);
    bool DeliverFrame(int kind, const MkvTrackRecord& t, ULONGLONG pos, ULONG size, bool first, const Block& b,
                      LONGLONG start, LONGLONG stop);
    // The first frame's duration by its codec, for a duration taken from the Clusters.
    LONGLONG ScannedFrameDuration_100ns(const Block& b, const MkvTrackRecord& t);
    // `codecTimed`: the track whose codec gives a frame without a duration of its own its length.
    bool SendBytes(int kind, const BYTE* prefix, ULONG prefixBytes, const BYTE* data, ULONGLONG pos, ULONG size,
                   bool first, bool key, LONGLONG start, LONGLONG stop, const MkvTrackRecord* codecTimed);

    bool ScanSegment(ULONGLONG begin, ULONGLONG end);
    bool ParseMaster(ULONGLONG pos, DWORD id, int level, int kind);
    void BuildTable();
    void ScanClusters();
    ULONGLONG CueLookup(LONGLONG time_100ns) const;
    ULONGLONG ParseCluster(ULONGLONG pos, ULONGLONG blockPos, Mode mode);
    int KindOf(ULONGLONG trackNumber) const;
    bool AddCue(ULONGLONG time, ULONGLONG pos);
    void FreeTracks();
    ULONGLONG NextTopLevel(ULONGLONG pos);
    const MkvTrackRecord* TrackByNumber(ULONGLONG number) const;

    HANDLE file_ = INVALID_HANDLE_VALUE;
    ULONGLONG fileSize_ = 0;
    bool error_ = false;
    BYTE* cache_ = nullptr;
    ULONGLONG cachePos_ = 0;
    ULONG cacheLen_ = 0;
    BYTE* scratch_ = nullptr;
    ULONG scratchSize_ = 0;
    BYTE* inflated_ = nullptr;
    ULONG inflatedSize_ = 0;

    ULONGLONG segmentBegin_ = 0, segmentEnd_ = 0;
    DWORD segmentFlags_ = 0;
    ULONGLONG infoPos_ = 0, tracksPos_ = 0, cuesPos_ = 0, firstClusterPos_ = 0;
    ULONGLONG timecodeScale_ = 1000000;
    double duration_ = 0;  // ticks
    bool hasDuration_ = false;
    BYTE segmentUid_[16] = {};
    MkvTrackRecord tracks_[kMaxTracks];
    ULONG trackCount_ = 0;
    bool inTrack_ = false;  // a TrackEntry beyond the limit is walked into nothing
    MkvTrackRecord discard_;
    StreamInfoTable table_;
    bool hasCues_ = false;
    Cue* cues_ = nullptr;
    ULONG cueCount_ = 0, cueRoom_ = 0;
    ULONGLONG cueTime_ = 0, cuePosValue_ = 0;
    bool cueHasPos_ = false;
    ULONGLONG seekId_ = 0;
    LONGLONG lastBlockEnd_100ns_ = 0;

    // Selection: 0 video, 1 audio, 2 subtitle; track index + 1 (0 none).
    ULONG selected_[3] = {};
    std::atomic<bool> enabled_[3];
    std::atomic<bool> discontinuity_[3];
    std::atomic<bool> abort_{false};
    int active_ = 0;

    // The Cluster being walked.
    Mode mode_ = kModeHeaders;
    ULONGLONG clusterPos_ = 0, clusterEnd_ = 0, clusterTime_ = 0;
    Block group_;
    bool groupHasBlock_ = false;
    bool stop_ = false;         // ends the current walk (a callback failed, a seek point was found)
    bool scanBlocks_ = false;   // a scan reads the blocks, not only the Cluster's Timecode
    ULONGLONG skipBefore_ = 0;  // blocks before this offset of the Cluster are not delivered
    bool seekFound_ = false;

    // Resume record.
    ULONGLONG resumeCluster_ = 0;
    ULONGLONG resumeBlock_ = 0;  // 0: from the Cluster's start
    LONGLONG target_100ns_ = 0;

    // Seek and key-frame collection.
    LONGLONG seekTime_100ns_ = 0;
    LONGLONG collectTo_100ns_ = 0;
    MkvKeyFrame* keys_ = nullptr;
    ULONG keyCount_ = 0;

    MkvGetBufferFn getBuffer_ = nullptr;
    void* getBufferContext_ = nullptr;
    MkvDeliverFn deliver_ = nullptr;
    void* deliverContext_ = nullptr;
};
