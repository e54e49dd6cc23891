/*
 * Opens a Matroska file, learns its tracks and index, and hands the frames of the selected streams
 * to two callbacks as media samples. Open locates the Segment, parses its header elements through
 * the rule table, and scans the Clusters when the index or the duration is lacking. Walk and
 * Handle call each other down the element tree, and blocks end in OnBlock, where the current mode
 * decides between delivering, seeking, collecting key frames and measuring. ReadNext then works
 * through one Cluster per call from the resume position, which Open and SeekTo set. The walks
 * share the read window and the error_ and stop_ flags, so callers clear these before they go on.
 */
#include "mkv_reader.h"

#include <string.h>
#include <zlib.h>

#include <new>

#include "ebml.h"
#include "mkv_codec.h"
#include "mkv_frame_timing.h"
#include "mkv_ids.h"
#include "mpeg_header_parser.h"

namespace {

// Size of cache_ and so the upper bound of one Fetch window; a request for more bytes comes back
// with fewer available.
const ULONG kCacheBytes = 0x20000;
// Clusters are read through windows this large: they hold a block's header, its lace sizes and
// runs of small frames, while a larger frame's remaining bytes go straight into its sample, so
// no byte is copied twice and no read fetches what is not used.
const ULONG kBlockWindowBytes = 0x4000;
// Most block headers and lace size lists fit this; a longer list is read from a larger window.
const ULONG kBlockHeaderBytes = 0x800;
// An inflated frame larger than this is refused (a zlib bomb), as is one more than 1024 times
// its compressed size.
const ULONG kInflateLimit = 64u << 20;
// 100000 ms times 10000 units of 100 ns is 1,000,000,000 units, or 100 seconds.
const LONGLONG kSeekGiveUp_100ns = 100000LL * 10000;  // a seek takes a block this far past the target

// IDs are written with their length marker bits, so 0xB9 is a one-byte ID and 0x55AA a two-byte
// one; they are compared whole with the ID read from the file.
enum : DWORD {
    kIdTags = 0x1254C367,
    kIdChapters = 0x1043A770,
    kIdAttachments = 0x1941A469,
    kIdFlagEnabled = 0xB9,
    kIdFlagForced = 0x55AA,
    kIdTrackTimecodeScale = 0x23314F,
    kIdName = 0x536E,
    kIdContentEncodings = 0x6D80,
    kIdContentEncoding = 0x6240,
    kIdContentEncodingScope = 0x5032,
    kIdContentCompression = 0x5034,
    kIdContentCompAlgo = 0x4254,
    kIdContentCompSettings = 0x4255,
    kIdReferenceBlock = 0xFB,
};

// Parent kinds of the dispatch table.
enum Kind {
    kTop,
    kSegment,
    kSeekHead,
    kSeek,
    kInfo,
    kCluster,
    kBlockGroup,
    kTracks,
    kTrackEntry,
    kVideoPart,
    kAudioPart,
    kEncodings,
    kEncoding,
    kCompression,
    kCues,
    kCuePoint,
    kCuePositions,
};

// The action also decides what a rule's last column means: a Kind for kMaster, a Field for the
// value actions, and nothing for the two block actions.
enum Action {
    kMaster,    // walk the children at level + 1 as `arg` kind
    kUnsigned,  // store `arg` field
    kFloat,
    kText,
    kBytes,
    kSimpleBlock,  // parse and hand over at once
    kBlock,        // parse into the group
};

enum Field {
    fNone,
    fTrackNumber,
    fTrackUid,
    fTrackType,
    fFlagEnabled,
    fFlagDefault,
    fFlagForced,
    fFlagLacing,
    fDefaultDuration,
    fCodecId,
    fCodecPrivate,
    fName,
    fLanguage,
    fInterlaced,
    fWidth,
    fHeight,
    fDisplayWidth,
    fDisplayHeight,
    fSampling,
    fChannels,
    fBitDepth,
    fCompAlgo,
    fCompSettings,
    fEncodingScope,
    fTimecodeScale,
    fDuration,
    fSegmentUid,
    fSeekId,
    fSeekPosition,
    fClusterTime,
    fBlockDuration,
    fReferenceBlock,
    fCueTime,
    fCueClusterPosition,
};

// One line of the dispatch table. The level has to agree with the depth Walk counts, which goes up
// by one per master, so a rule at the wrong level is not found and its element is skipped.
struct Rule {
    int level;
    int parent;
    DWORD id;
    Action action;
    int arg;
};

// Level, parent kind, ID → action. Void and CRC-32, and every ID not listed, are skipped.
const Rule kRules[] = {
    {1, kSegment, MkvId::SeekHead, kMaster, kSeekHead},
    {1, kSegment, MkvId::Info, kMaster, kInfo},
    {1, kSegment, MkvId::Tracks, kMaster, kTracks},
    {1, kSegment, MkvId::Cues, kMaster, kCues},
    {1, kSegment, MkvId::Cluster, kMaster, kCluster},
    {2, kSeekHead, MkvId::Seek, kMaster, kSeek},
    {3, kSeek, MkvId::SeekId, kUnsigned, fSeekId},
    {3, kSeek, MkvId::SeekPosition, kUnsigned, fSeekPosition},
    {2, kInfo, MkvId::TimecodeScale, kUnsigned, fTimecodeScale},
    {2, kInfo, MkvId::Duration, kFloat, fDuration},
    {2, kInfo, MkvId::SegmentUid, kBytes, fSegmentUid},
    {2, kCluster, MkvId::Timecode, kUnsigned, fClusterTime},
    {2, kCluster, MkvId::SimpleBlock, kSimpleBlock, 0},
    {2, kCluster, MkvId::BlockGroup, kMaster, kBlockGroup},
    {3, kBlockGroup, MkvId::Block, kBlock, 0},
    {3, kBlockGroup, MkvId::BlockDuration, kUnsigned, fBlockDuration},
    {3, kBlockGroup, kIdReferenceBlock, kUnsigned, fReferenceBlock},
    {2, kTracks, MkvId::TrackEntry, kMaster, kTrackEntry},
    {3, kTrackEntry, MkvId::TrackNumber, kUnsigned, fTrackNumber},
    {3, kTrackEntry, MkvId::TrackUid, kUnsigned, fTrackUid},
    {3, kTrackEntry, MkvId::TrackType, kUnsigned, fTrackType},
    {3, kTrackEntry, kIdFlagEnabled, kUnsigned, fFlagEnabled},
    {3, kTrackEntry, MkvId::FlagDefault, kUnsigned, fFlagDefault},
    {3, kTrackEntry, kIdFlagForced, kUnsigned, fFlagForced},
    {3, kTrackEntry, MkvId::FlagLacing, kUnsigned, fFlagLacing},
    {3, kTrackEntry, MkvId::DefaultDuration, kUnsigned, fDefaultDuration},
    {3, kTrackEntry, MkvId::CodecId, kText, fCodecId},
    {3, kTrackEntry, MkvId::CodecPrivate, kBytes, fCodecPrivate},
    {3, kTrackEntry, kIdName, kText, fName},
    {3, kTrackEntry, MkvId::Language, kText, fLanguage},
    {3, kTrackEntry, MkvId::Video, kMaster, kVideoPart},
    {3, kTrackEntry, MkvId::Audio, kMaster, kAudioPart},
    {3, kTrackEntry, kIdContentEncodings, kMaster, kEncodings},
    {4, kVideoPart, MkvId::FlagInterlaced, kUnsigned, fInterlaced},
    {4, kVideoPart, MkvId::PixelWidth, kUnsigned, fWidth},
    {4, kVideoPart, MkvId::PixelHeight, kUnsigned, fHeight},
    {4, kVideoPart, MkvId::DisplayWidth, kUnsigned, fDisplayWidth},
    {4, kVideoPart, MkvId::DisplayHeight, kUnsigned, fDisplayHeight},
    {4, kAudioPart, MkvId::SamplingFrequency, kFloat, fSampling},
    {4, kAudioPart, MkvId::Channels, kUnsigned, fChannels},
    {4, kAudioPart, MkvId::BitDepth, kUnsigned, fBitDepth},
    {4, kEncodings, kIdContentEncoding, kMaster, kEncoding},
    {5, kEncoding, kIdContentEncodingScope, kUnsigned, fEncodingScope},
    {5, kEncoding, kIdContentCompression, kMaster, kCompression},
    {6, kCompression, kIdContentCompAlgo, kUnsigned, fCompAlgo},
    {6, kCompression, kIdContentCompSettings, kBytes, fCompSettings},
    {2, kCues, MkvId::CuePoint, kMaster, kCuePoint},
    {3, kCuePoint, MkvId::CueTime, kUnsigned, fCueTime},
    {3, kCuePoint, MkvId::CueTrackPositions, kMaster, kCuePositions},
    {4, kCuePositions, MkvId::CueClusterPosition, kUnsigned, fCueClusterPosition},
};

// ID, parent and level must match together, so a known ID in a foreign place is ignored: a CodecId
// inside a Video master finds no rule.
const Rule* FindRule(int level, int parent, DWORD id) {
    for (const Rule& r : kRules)
        if (r.id == id && r.parent == parent && r.level == level)
            return &r;
    return nullptr;
}

// Tells where a Cluster of unknown size is over: these IDs cannot be its children, so meeting one
// means the Cluster ended just before it.
bool IsTopLevel(DWORD id) {
    switch (id) {
    case MkvId::Cluster:
    case MkvId::Cues:
    case MkvId::SeekHead:
    case MkvId::Info:
    case MkvId::Tracks:
    case kIdTags:
    case kIdChapters:
    case kIdAttachments:
    case MkvId::Segment:
    case MkvId::Ebml: return true;
    default: return false;
    }
}

// Copies at most room - 1 bytes and terminates the text, cutting a longer one. The room must be at
// least 1, because room - 1 would wrap at zero.
void CopyText(char* dst, ULONG room, const BYTE* src, ULONG n) {
    ULONG k = n < room - 1 ? n : room - 1;
    memcpy(dst, src, k);
    dst[k] = 0;
    // A text ends at its first zero byte (EBML strings may be zero-padded).
    dst[strnlen(dst, k)] = 0;
}

// Makes room for need bytes without keeping the old contents. When the allocation fails, the old
// buffer and its size stay valid and null is returned.
BYTE* GrowBuffer(BYTE** buf, ULONG* size, ULONG need) {
    if (*size >= need)
        return *buf;
    BYTE* b = new (std::nothrow) BYTE[need];
    if (!b)
        return nullptr;
    delete[] * buf;
    *buf = b;
    *size = need;
    return b;
}

}  // namespace

// The track records must be zero before the first Close, since FreeTracks deletes the pointers
// inside them.
CMkvReader::CMkvReader() {
    memset(tracks_, 0, sizeof(tracks_));
    memset(&discard_, 0, sizeof(discard_));
    memset(&table_, 0, sizeof(table_));
    memset(&group_, 0, sizeof(group_));
    for (int i = 0; i < 3; ++i) {
        enabled_[i] = true;
        discontinuity_[i] = false;
    }
}

// Close drops what belongs to one file; the four work buffers outlive it, so that the next Open
// can use them again, and are freed only here.
CMkvReader::~CMkvReader() {
    Close();
    delete[] cache_;
    delete[] scratch_;
    delete[] inflated_;
    delete[] keys_;
}

// discard_ owns memory like the real records, because entries past the table's capacity are parsed
// into it. Clearing the records after the deletes keeps a second call from freeing the same
// pointers again.
void CMkvReader::FreeTracks() {
    for (ULONG i = 0; i < kMaxTracks; ++i) {
        delete[] tracks_[i].codecPrivate;
        delete[] tracks_[i].name;
    }
    memset(tracks_, 0, sizeof(tracks_));
    delete[] discard_.codecPrivate;
    delete[] discard_.name;
    memset(&discard_, 0, sizeof(discard_));
    trackCount_ = 0;
}

// Returns the reader to its state before a file was opened, and also serves as Open's first step.
// Callbacks and the per-kind enable flags are left as they are, so they hold for the next file
// too.
int CMkvReader::Close() {
    FreeTracks();
    delete[] cues_;
    cues_ = nullptr;
    cueCount_ = cueRoom_ = 0;
    keyCount_ = 0;
    if (file_ != INVALID_HANDLE_VALUE)
        CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    fileSize_ = 0;
    cacheLen_ = 0;
    memset(&table_, 0, sizeof(table_));
    memset(selected_, 0, sizeof(selected_));
    segmentFlags_ = 0;
    segmentBegin_ = segmentEnd_ = 0;
    infoPos_ = tracksPos_ = cuesPos_ = firstClusterPos_ = 0;
    // One tick lasts 1,000,000 ns, or 1 ms, until an Info element gives another scale.
    timecodeScale_ = 1000000;
    duration_ = 0;
    hasDuration_ = false;
    hasCues_ = false;
    resumeCluster_ = resumeBlock_ = 0;
    target_100ns_ = 0;
    lastBlockEnd_100ns_ = 0;
    return 1;
}

// ---- bounded reads -------------------------------------------------------------------------

bool CMkvReader::Fetch(ULONGLONG pos, ULONG n, const BYTE** out, ULONG* avail) {
    *avail = 0;
    // Fetch lends a pointer into cache_ that holds only until a later Fetch reloads the window.
    // Fewer than n bytes may be available near the end of the file, so callers must go by *avail.
    if (pos >= fileSize_ || error_)
        return false;
    // The window is used only when it covers the whole request; otherwise a new one is read that
    // starts at pos itself.
    if (pos < cachePos_ || pos + n > cachePos_ + cacheLen_) {
        ULONGLONG left = fileSize_ - pos;
        // Header parsing reads 128 KB at a time, the block modes 16 KB.
        ULONG want = mode_ == kModeHeaders ? kCacheBytes : kBlockWindowBytes;
        // A request above the mode's window widens it, but not past the size of cache_.
        if (want < n)
            want = n < kCacheBytes ? n : kCacheBytes;
        if (left < want)
            want = (ULONG)left;
        // The offset travels with each read, so no code here depends on the handle's file pointer.
        OVERLAPPED ov = {};
        ov.Offset = (DWORD)pos;
        ov.OffsetHigh = (DWORD)(pos >> 32);
        DWORD done = 0;
        // The window is declared empty before its buffer is overwritten; after a failed read, no
        // later call can take the remains for file data.
        cacheLen_ = 0;
        if (!ReadFile(file_, cache_, want, &done, &ov) || done == 0) {
            error_ = true;
            return false;
        }
        cachePos_ = pos;
        cacheLen_ = done;
    }
    ULONG off = (ULONG)(pos - cachePos_);
    ULONG have = cacheLen_ - off;
    *avail = have < n ? have : n;
    *out = cache_ + off;
    return *avail != 0;
}

bool CMkvReader::ReadAt(ULONGLONG pos, void* dst, ULONG n) {
    // ReadAt delivers all n bytes or fails. The length is compared with fileSize_ - pos rather
    // than added to pos, so a huge n cannot wrap. A failure leaves error_ set, which blocks
    // further reads until a caller clears it.
    if (error_ || pos > fileSize_ || n > fileSize_ - pos) {
        error_ = true;
        return false;
    }
    BYTE* p = (BYTE*)dst;
    if (pos >= cachePos_ && pos < cachePos_ + cacheLen_) {
        // The window's part is copied, only the rest is read.
        ULONG off = (ULONG)(pos - cachePos_);
        ULONG k = cacheLen_ - off < n ? cacheLen_ - off : n;
        memcpy(p, cache_ + off, k);
        p += k;
        pos += k;
        n -= k;
    }
    // A read may return fewer bytes than asked, so it is repeated until the rest has arrived.
    // These bytes go straight to dst and leave the window as it was.
    while (n) {
        OVERLAPPED ov = {};
        ov.Offset = (DWORD)pos;
        ov.OffsetHigh = (DWORD)(pos >> 32);
        DWORD done = 0;
        if (!ReadFile(file_, p, n, &done, &ov) || done == 0) {
            error_ = true;
            return false;
        }
        p += done;
        pos += done;
        n -= done;
    }
    return true;
}

// Reads an element's ID and size at pos. On success *dataPos may still lie with its data beyond
// end, so callers compare the size with the room that is left.
bool CMkvReader::ReadHeader(ULONGLONG pos, ULONGLONG end, DWORD* id, ULONGLONG* dataPos, ULONGLONG* size,
                            bool* unknown) {
    if (pos >= end)
        return false;
    const BYTE* p;
    ULONG avail;
    // Twelve bytes hold the longest header: a 4-byte ID and an 8-byte size.
    if (!Fetch(pos, 12, &p, &avail))
        return false;
    // Bytes behind the parent's end belong to another element and must not complete a header cut
    // off here.
    if (end - pos < avail)
        avail = (ULONG)(end - pos);
    if (Ebml::VintLength(p[0]) > 4)  // IDs are 1 to 4 bytes
        return false;
    ULONG n = Ebml::ReadId(p, avail, id);
    if (!n)
        return false;
    // A size one above the largest that m bytes can express marks an unknown size. Callers must
    // test *unknown before they use *size as a length.
    ULONG m = Ebml::ReadSize(p + n, avail - n, size);
    if (!m)
        return false;
    *unknown = *size == Ebml::SizeMax(m) + 1;
    *dataPos = pos + n + m;
    return true;
}

// Values larger than room are refused rather than cut. An empty value succeeds and leaves out
// untouched, so the caller's own preset counts.
bool CMkvReader::ReadValue(ULONGLONG dataPos, ULONGLONG size, BYTE* out, ULONG room) {
    if (size > room)
        return false;
    return size == 0 || ReadAt(dataPos, out, (ULONG)size);
}

// ---- the walker ----------------------------------------------------------------------------

ULONGLONG CMkvReader::Walk(int level, int kind, ULONGLONG begin, ULONGLONG end, bool unknownEnd) {
    // Walk visits the children between begin and end and returns where it stopped: the end, or the
    // position of the element that could not be continued. A set error_ or stop_ ends every level
    // of the recursion.
    ULONGLONG pos = begin;
    while (pos < end && !error_ && !stop_) {
        // Only delivery heeds abort_; scanning and seeking run on, because their callers need a
        // finished result.
        if (abort_ && mode_ == kModeDeliver)
            break;
        DWORD id;
        ULONGLONG data, size;
        bool unknown;
        if (!ReadHeader(pos, end, &id, &data, &size, &unknown))
            break;
        // The foreign element's position is handed back, so that the caller goes on with it as the
        // next sibling of the Cluster.
        if (unknownEnd && IsTopLevel(id))
            return pos;
        ULONGLONG room = end - data;
        if (data > end)
            break;
        if (unknown) {
            if (id != MkvId::Cluster)
                break;  // only a Cluster can be walked to its end without a size
            size = room;
        } else if (size > room) {
            if (id != MkvId::Cluster)
                break;    // runs past its parent: the parent ends here
            size = room;  // a cut-off Cluster is read as far as it was written
        }
        // The next sibling follows the data. Handle replaces this for a Cluster of unknown size,
        // whose end is known only after its children were walked.
        ULONGLONG next = data + size;
        if (!Handle(level, kind, id, pos, data, size, unknown, end, &next))
            break;
        // Without progress, or after a wrapped sum, the loop could run forever.
        if (next <= pos)
            break;
        pos = next;
    }
    return pos < end ? pos : end;
}

// Applies the rule for one element. A value that is too long or unreadable leaves its field as it
// was, and the return is still true; Walk learns of read failures through error_.
bool CMkvReader::Handle(int level, int kind, DWORD id, ULONGLONG elementPos, ULONGLONG dataPos, ULONGLONG size,
                        bool unknown, ULONGLONG parentEnd, ULONGLONG* next) {
    (void)parentEnd;
    if (id == MkvId::Void || id == MkvId::Crc32)
        return true;
    const Rule* rule = FindRule(level, kind, id);
    if (!rule)
        return true;
    // Track fields go into the slot being filled. When the table is full they go into discard_, so
    // surplus entries can be parsed like the others without touching a stored track.
    MkvTrackRecord& t = inTrack_ && trackCount_ < kMaxTracks ? tracks_[trackCount_] : discard_;
    BYTE value[16];
    switch (rule->action) {
    case kMaster: {
        switch (rule->arg) {
        case kTrackEntry:
            if (trackCount_ < kMaxTracks) {
                memset(&tracks_[trackCount_], 0, sizeof(MkvTrackRecord));
                MkvTrackRecord& n = tracks_[trackCount_];
                // These stand for elements the file leaves out, since a Matroska writer may omit a
                // value that equals its default. They must be set before the children are walked.
                n.flagEnabled = n.flagDefault = n.flagLacing = 1;
                n.compScope = 1;
                n.channels = 1;
                memcpy(n.language, "eng", 4);
            }
            inTrack_ = true;
            break;
        case kBlockGroup:
            memset(&group_, 0, sizeof(group_));
            // The position of the group, not of the Block inside it, identifies the block when
            // reading resumes within a Cluster.
            group_.elementPos = elementPos;
            // A grouped block counts as a key frame until a ReferenceBlock turns up.
            group_.key = true;
            groupHasBlock_ = false;
            break;
        case kCuePoint: cueTime_ = 0; break;
        case kCuePositions: cueHasPos_ = false; break;
        case kSeek: seekId_ = 0; break;
        // The mere presence of this master marks the track as compressed, and the algorithm starts
        // at 0, zlib, because a file may omit that default.
        case kCompression:
            t.compressed = true;
            t.compAlgo = 0;
            break;
        default: break;
        }
        ULONGLONG end = Walk(level + 1, rule->arg, dataPos, dataPos + size, unknown);
        if (unknown)
            *next = end;
        switch (rule->arg) {
        case kTrackEntry:
            // The count moves on only after the whole entry was walked; moved earlier, the
            // children's values would land in the next slot.
            if (trackCount_ < kMaxTracks)
                ++trackCount_;
            inTrack_ = false;
            break;
        case kBlockGroup:
            // The block waits for the end of its group, because its duration and references may be
            // stored behind it.
            if (groupHasBlock_ && !stop_) {
                bool key = group_.key;
                group_.key = key;
                OnBlock(group_);
            }
            break;
        // A cue is added per positions master, so a CuePoint with two of them gives two cues of
        // the same time.
        case kCuePositions:
            if (cueHasPos_)
                AddCue(cueTime_, cuePosValue_);
            break;
        default: break;
        }
        return true;
    }
    case kUnsigned: {
        ULONGLONG v = 0;
        if (size > 8 || !ReadValue(dataPos, size, value, sizeof(value)))
            return true;
        Ebml::ReadUnsigned(value, (ULONG)size, (ULONG)size, &v);
        switch (rule->arg) {
        case fTrackNumber: t.number = v; break;
        case fTrackUid: t.uid = v; break;
        case fTrackType: t.type = (ULONG)v; break;
        case fFlagEnabled: t.flagEnabled = (ULONG)v; break;
        case fFlagDefault: t.flagDefault = (ULONG)v; break;
        case fFlagForced: t.flagForced = (ULONG)v; break;
        case fFlagLacing: t.flagLacing = (ULONG)v; break;
        case fDefaultDuration: t.defaultDuration = v; break;
        case fInterlaced: t.interlaced = (ULONG)v; break;
        case fWidth: t.width = (ULONG)v; break;
        case fHeight: t.height = (ULONG)v; break;
        case fDisplayWidth: t.displayWidth = (ULONG)v; break;
        case fDisplayHeight: t.displayHeight = (ULONG)v; break;
        case fChannels: t.channels = (ULONG)v; break;
        case fBitDepth: t.bitDepth = (ULONG)v; break;
        case fCompAlgo: t.compAlgo = (ULONG)v; break;
        case fEncodingScope: t.compScope = (ULONG)v; break;
        // A scale of zero would turn every time into zero, so the previous scale stays.
        case fTimecodeScale:
            if (v)
                timecodeScale_ = v;
            break;
        case fSeekId: seekId_ = v; break;
        case fSeekPosition:
            // Seek positions count from the start of the Segment's data: with the data at 48, a
            // value of 1000 means file offset 1048. A position already found is kept, so the
            // direct scan wins over the SeekHead.
            if (v < segmentEnd_ - segmentBegin_) {
                ULONGLONG at = segmentBegin_ + v;
                if (seekId_ == MkvId::Info && !infoPos_)
                    infoPos_ = at;
                else if (seekId_ == MkvId::Tracks && !tracksPos_)
                    tracksPos_ = at;
                else if (seekId_ == MkvId::Cues && !cuesPos_)
                    cuesPos_ = at;
            }
            break;
        case fClusterTime:
            clusterTime_ = v;
            // An index scan needs only the Cluster's time, so the walk ends here unless blocks
            // were asked for.
            if (mode_ == kModeScan && !scanBlocks_)
                stop_ = true;
            break;
        case fBlockDuration: group_.duration = v; break;
        // The reference's value does not matter; that there is one makes the block depend on
        // another.
        case fReferenceBlock: group_.key = false; break;
        case fCueTime: cueTime_ = v; break;
        case fCueClusterPosition:
            cuePosValue_ = v;
            cueHasPos_ = true;
            break;
        default: break;
        }
        return true;
    }
    case kFloat: {
        double d = 0;
        // EBML floats have 4 or 8 bytes; another size leaves the field unchanged.
        if (size == 4) {
            float f;
            if (!ReadValue(dataPos, size, value, sizeof(value)))
                return true;
            Ebml::ReadFloat(value, 4, 4, &f);
            d = f;
        } else if (size == 8) {
            if (!ReadValue(dataPos, size, value, sizeof(value)))
                return true;
            Ebml::ReadFloat(value, 8, 8, &d);
        } else {
            return true;
        }
        if (rule->arg == fDuration) {
            duration_ = d;
            hasDuration_ = d > 0;
        } else if (rule->arg == fSampling) {
            // A rate that is not a number or does not fit the 32-bit rate fields is unknown.
            t.samplingFrequency = d > 0 && d < 4294967296.0 ? d : 0;
        }
        return true;
    }
    case kText: {
        // The caps are 1024 bytes for a name, 31 for a codec ID and 3 for a language. A longer
        // text is cut, and the largest cap equals the local buffer.
        ULONG cap = rule->arg == fName ? 1024 : rule->arg == fCodecId ? 31 : 3;
        ULONG n = size < cap ? (ULONG)size : cap;
        BYTE text[1024];
        if (!ReadAt(dataPos, text, n))
            return true;
        if (rule->arg == fCodecId) {
            CopyText(t.codecId, sizeof(t.codecId), text, n);
        } else if (rule->arg == fLanguage) {
            CopyText(t.language, sizeof(t.language), text, n);
        } else if (rule->arg == fName) {
            char* s = new (std::nothrow) char[n + 1];
            if (s) {
                CopyText(s, n + 1, text, n);
                // A repeated Name replaces the earlier one, which the record owned.
                delete[] t.name;
                t.name = s;
            }
        }
        return true;
    }
    case kBytes: {
        if (rule->arg == fSegmentUid) {
            if (size >= 16)
                ReadAt(dataPos, segmentUid_, 16);
        } else if (rule->arg == fCompSettings) {
            ULONG n = size < 16 ? (ULONG)size : 16;
            if (ReadAt(dataPos, t.compSettings, n))
                t.compSettingsBytes = n;
        } else if (rule->arg == fCodecPrivate && size <= 0xFFFFFFF0ull) {
            // The data is read into a new buffer first, so a failed allocation or read keeps the
            // previous CodecPrivate. The size limit lets the length fit the 32-bit count.
            BYTE* b = new (std::nothrow) BYTE[(size_t)size + 1];
            if (b && ReadAt(dataPos, b, (ULONG)size)) {
                delete[] t.codecPrivate;
                t.codecPrivate = b;
                t.privateBytes = (ULONG)size;
            } else {
                delete[] b;
            }
        }
        return true;
    }
    case kSimpleBlock: {
        Block& b = group_;
        // Clears the members in front of the size array only. Its entries are written by the
        // header parser, as many as there are frames.
        memset(&b, 0, offsetof(Block, size));
        if (ParseBlock(elementPos, dataPos, size, &b)) {
            b.elementPos = elementPos;
            OnBlock(b);
        }
        return true;
    }
    case kBlock: {
        // Parsing overwrites key with the flag bit from the block header, which does not count
        // within a BlockGroup. The group's own values are therefore saved and put back, including
        // a reference that came before the Block.
        bool key = group_.key;
        ULONGLONG duration = group_.duration;
        ULONGLONG at = group_.elementPos;
        if (ParseBlock(elementPos, dataPos, size, &group_)) {
            groupHasBlock_ = true;
            group_.key = key;
            group_.duration = duration;
            group_.elementPos = at;
        }
        return true;
    }
    }
    return true;
}

bool CMkvReader::ParseBlock(ULONGLONG elementPos, ULONGLONG dataPos, ULONGLONG size, Block* b) {
    (void)elementPos;
    // The shortest block header has 4 bytes: one for the track number, two for the time and one
    // for the flags.
    if (size < 4)
        return false;
    // The header is read from a small window first; a lace size list that runs past it is read
    // again from the largest one.
    const BYTE* p;
    ULONG avail;
    if (!Fetch(dataPos, size < kBlockHeaderBytes ? (ULONG)size : kBlockHeaderBytes, &p, &avail))
        return false;
    // A failure here can mean a damaged header or one that the window cuts off. Only if the block
    // goes on beyond the window is a second attempt worth making.
    if (ParseBlockHeader(p, avail < size ? avail : (ULONG)size, dataPos, size, b))
        return true;
    if (avail >= size || avail >= kCacheBytes)
        return false;
    if (!Fetch(dataPos, size < kCacheBytes ? (ULONG)size : kCacheBytes, &p, &avail))
        return false;
    return ParseBlockHeader(p, avail < size ? avail : (ULONG)size, dataPos, size, b);
}

// Decodes track, time, flags and lace sizes from the first avail bytes of a block. It fails both
// on contradictory sizes and when the header does not end within avail, and may have changed *b by
// then.
bool CMkvReader::ParseBlockHeader(const BYTE* p, ULONG avail, ULONGLONG dataPos, ULONGLONG size, Block* b) {
    ULONGLONG track;
    ULONG at = Ebml::ReadSize(p, avail, &track);
    if (!at || avail - at < 3)
        return false;
    b->track = track;
    // The time is a signed big-endian 16-bit offset from the Cluster's time: bytes FF F6 mean 10
    // ticks earlier.
    b->relTime = (SHORT)((p[at] << 8) | p[at + 1]);
    BYTE flags = p[at + 2];
    at += 3;
    b->key = (flags & 0x80) != 0;
    ULONGLONG sizes[kMaxFrames];
    ULONG frames = 1;
    ULONGLONG listed = 0;
    // Two flag bits choose the lacing: 0 none, 1 Xiph, 2 fixed size, 3 EBML.
    int lacing = (flags >> 1) & 3;
    if (lacing) {
        if (at >= avail)
            return false;
        // The byte stores the count less one, so a lace has 1 to 256 frames and kMaxFrames must
        // not be below 256. The last frame's size is not listed in any lacing; it follows from
        // what is left.
        frames = (ULONG)p[at++] + 1;
        if (lacing == 1) {  // Xiph
            for (ULONG i = 0; i + 1 < frames; ++i) {
                ULONGLONG s = 0;
                BYTE v;
                // A size is a sum of bytes that ends with the first one below 255: 255, 255, 10
                // means 520 bytes.
                do {
                    if (at >= avail)
                        return false;
                    v = p[at++];
                    s += v;
                } while (v == 255);
                sizes[i] = s;
                listed += s;
            }
        } else if (lacing == 3) {  // EBML
            ULONGLONG first;
            ULONG n = Ebml::ReadSize(p + at, avail - at, &first);
            if (!n)
                return false;
            at += n;
            sizes[0] = first;
            listed = first;
            // The first size is absolute and each later one a signed difference to its
            // predecessor: 800 followed by -300 gives a second frame of 500 bytes.
            LONGLONG prev = (LONGLONG)first;
            for (ULONG i = 1; i + 1 < frames; ++i) {
                LONGLONG delta;
                n = Ebml::ReadSignedSize(p + at, avail - at, &delta);
                if (!n)
                    return false;
                at += n;
                prev += delta;
                if (prev < 0 || first > 0xFFFFFFFFull)
                    return false;
                sizes[i] = (ULONGLONG)prev;
                listed += sizes[i];
            }
        } else {  // fixed
            // With 1001 bytes in four frames each gets 250, and the division's remainder ends up
            // in the last one, which gets 251.
            ULONGLONG each = (size - at) / frames;
            for (ULONG i = 0; i + 1 < frames; ++i)
                sizes[i] = each;
            listed = each * (frames - 1);
        }
    }
    // at cannot exceed avail, and avail not the block's size, so this does not wrap.
    ULONGLONG data = size - at;
    if (listed > data)
        return false;  // the listed sizes run past the block
    sizes[frames - 1] = data - listed;
    for (ULONG i = 0; i < frames; ++i) {
        if (sizes[i] > 0xFFFFFFFFull)
            return false;
        b->size[i] = (ULONG)sizes[i];
    }
    b->frames = frames;
    b->dataPos = dataPos + at;
    return true;
}

// ---- open ----------------------------------------------------------------------------------

int CMkvReader::Open(const char* name, StreamInfoTable* table) {
    // Open returns 1 with the default streams selected and reading set to the first Cluster, or 0
    // with no file open. A file opened before is closed in either case.
    Close();
    if (!name || !name[0])
        return 0;
    if (!cache_)
        cache_ = new (std::nothrow) BYTE[kCacheBytes];
    if (!keys_)
        keys_ = new (std::nothrow) MkvKeyFrame[kMaxKeyFrames];
    if (!cache_ || !keys_)
        return 0;
    // Sharing for writing lets a file be opened that is still being written. Its size is taken
    // once below, so data appended later is not read.
    file_ = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE)
        return 0;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file_, &size)) {
        Close();
        return 0;
    }
    fileSize_ = (ULONGLONG)size.QuadPart;
    error_ = false;
    cacheLen_ = 0;
    mode_ = kModeHeaders;
    stop_ = false;

    ULONGLONG pos = 0;
    // Only the EBML header, Void and CRC-32 may come before the Segment. Anything else ends the
    // search and leaves the flags at zero, which makes Open fail.
    while (pos < fileSize_) {
        DWORD id;
        ULONGLONG data, len;
        bool unknown;
        if (!ReadHeader(pos, fileSize_, &id, &data, &len, &unknown))
            break;
        if (id == MkvId::Segment) {
            // A Segment without a size, or cut off, reaches to the end of the file.
            ULONGLONG end = unknown || len > fileSize_ - data ? fileSize_ : data + len;
            ScanSegment(data, end);
            break;
        }
        if ((id != MkvId::Ebml && id != MkvId::Void && id != MkvId::Crc32) || unknown || len > fileSize_ - data)
            break;
        pos = data + len;
    }
    error_ = false;
    // Bit 1 stands for the Segment, 2 for Info and 4 for Tracks; a file lacking one of them is
    // refused. Clusters and Cues are not required.
    if ((segmentFlags_ & 7) != 7) {
        Close();
        return 0;
    }
    BuildTable();
    // A Duration whose milliseconds a 64-bit count cannot hold (or not a number) is no duration:
    // the Clusters give it instead.
    if (hasDuration_ && !(duration_ * (double)timecodeScale_ / 1000000.0 < 18446744073709549568.0))
        hasDuration_ = false;
    // Runs after BuildTable, because the scan adds the frame durations that are computed there.
    if (!hasCues_ || !hasDuration_)
        ScanClusters();
    error_ = false;
    // Selects the first stream of each kind. This has to come before the copy into the caller's
    // table, which also carries the selected indices.
    SelectStreams(-1, -1, -1);
    // Duration counts ticks and the scale gives nanoseconds per tick: 5000 ticks at 500000 ns are
    // 2500 ms.
    if (hasDuration_)
        table_.durationMs = (ULONGLONG)(duration_ * (double)timecodeScale_ / 1000000.0);
    else
        table_.durationMs = (ULONGLONG)(lastBlockEnd_100ns_ / 10000);
    resumeCluster_ = firstClusterPos_;
    resumeBlock_ = 0;
    target_100ns_ = 0;
    if (table)
        memcpy(&table->tracks, &table_.tracks, sizeof(table_.tracks)), table->durationMs = table_.durationMs;
    return 1;
}

// The position may come from a SeekHead, so the ID found there is checked before anything is
// parsed. Clearing error_ keeps one damaged master from blocking the next; true means that it was
// found, not that each child could be read.
bool CMkvReader::ParseMaster(ULONGLONG pos, DWORD id, int level, int kind) {
    DWORD found;
    ULONGLONG data, size;
    bool unknown;
    if (!ReadHeader(pos, segmentEnd_, &found, &data, &size, &unknown) || found != id || unknown)
        return false;
    if (size > segmentEnd_ - data)
        return false;
    Walk(level, kind, data, data + size, false);
    error_ = false;
    return true;
}

// The first pass only notes positions and stops at the first Cluster. Masters stored behind the
// Clusters are then found through the SeekHeads, and parsing starts after that.
bool CMkvReader::ScanSegment(ULONGLONG begin, ULONGLONG end) {
    segmentBegin_ = begin;
    segmentEnd_ = end;
    segmentFlags_ |= 1;
    ULONGLONG pos = begin;
    ULONGLONG seekHeads[2] = {};
    ULONG seekHeadCount = 0;
    while (pos < end) {
        DWORD id;
        ULONGLONG data, size;
        bool unknown;
        if (!ReadHeader(pos, end, &id, &data, &size, &unknown))
            break;
        if (id == MkvId::Cluster) {
            firstClusterPos_ = pos;
            segmentFlags_ |= 0x80;
            break;
        }
        if (unknown || size > end - data)
            break;
        if (id == MkvId::SeekHead && seekHeadCount < 2)
            seekHeads[seekHeadCount++] = pos;
        else if (id == MkvId::Info && !infoPos_)
            infoPos_ = pos;
        else if (id == MkvId::Tracks && !tracksPos_)
            tracksPos_ = pos;
        else if (id == MkvId::Cues && !cuesPos_)
            cuesPos_ = pos;
        pos = data + size;
    }
    error_ = false;
    // SeekHeads go first because they fill in the positions still missing for the three masters
    // below.
    for (ULONG i = 0; i < seekHeadCount; ++i)
        ParseMaster(seekHeads[i], MkvId::SeekHead, 2, kSeekHead);
    if (infoPos_ && ParseMaster(infoPos_, MkvId::Info, 2, kInfo))
        segmentFlags_ |= 2;
    if (tracksPos_ && ParseMaster(tracksPos_, MkvId::Tracks, 2, kTracks))
        segmentFlags_ |= 4;
    if (cuesPos_ && ParseMaster(cuesPos_, MkvId::Cues, 2, kCues)) {
        segmentFlags_ |= 8;
        // Cues without one usable entry count as absent, so Open builds an index from the Clusters
        // instead.
        hasCues_ = cueCount_ != 0;
    }
    // With no Cluster the reading position is the end of the Segment, and ReadNext reports the end
    // at once.
    if (!firstClusterPos_)
        firstClusterPos_ = end;
    return true;
}

// Takes a position relative to the Segment's data and stores a file offset. The time stays in
// ticks and is converted on lookup.
bool CMkvReader::AddCue(ULONGLONG time, ULONGLONG pos) {
    if (pos >= segmentEnd_ - segmentBegin_)
        return false;  // outside the Segment
    if (cueCount_ == cueRoom_) {
        // Room grows from 256 to 512 and so on. If memory runs out, this cue is left out and the
        // existing ones stay.
        ULONG room = cueRoom_ ? cueRoom_ * 2 : 256;
        Cue* c = new (std::nothrow) Cue[room];
        if (!c)
            return false;
        if (cueCount_)
            memcpy(c, cues_, cueCount_ * sizeof(Cue));
        delete[] cues_;
        cues_ = c;
        cueRoom_ = room;
    }
    cues_[cueCount_++] = {time, segmentBegin_ + pos};
    return true;
}

void CMkvReader::ScanClusters() {
    // Files without Cues get one cue per Cluster; without a Duration the last Cluster's blocks
    // give it.
    ULONGLONG pos = firstClusterPos_, last = 0;
    bool buildCues = !hasCues_;
    while (pos < segmentEnd_) {
        DWORD id;
        ULONGLONG data, size;
        bool unknown;
        if (!ReadHeader(pos, segmentEnd_, &id, &data, &size, &unknown))
            break;
        ULONGLONG next;
        if (id == MkvId::Cluster) {
            clusterTime_ = 0;
            // A Cluster of known size can be left after its time was read. One of unknown size
            // must be walked block by block to find its end.
            scanBlocks_ = unknown;
            next = ParseCluster(pos, 0, kModeScan);
            // AddCue adds the Segment's start again, so it is taken off here.
            if (buildCues)
                AddCue(clusterTime_, pos - segmentBegin_);
            last = pos;
        } else {
            if (unknown)
                break;
            next = size > segmentEnd_ - data ? segmentEnd_ : data + size;
        }
        if (next <= pos)
            break;
        pos = next;
    }
    error_ = false;
    // The last Cluster is walked once more, this time with its blocks, so that OnBlock records the
    // latest end time. Zero can stand for no Cluster, as the Segment's own header lies before any
    // of them.
    if (last && !hasDuration_) {
        scanBlocks_ = true;
        ParseCluster(last, 0, kModeScan);
    }
    scanBlocks_ = false;
    hasCues_ = cueCount_ != 0;
    error_ = false;
}

// Walks one Cluster in the given mode and returns where the next element starts. Another element
// is stepped over, so callers can loop across whatever lies between Clusters. The result is the
// Segment's end when no next position can be found.
ULONGLONG CMkvReader::ParseCluster(ULONGLONG pos, ULONGLONG blockPos, Mode mode) {
    DWORD id;
    ULONGLONG data, size;
    bool unknown;
    if (!ReadHeader(pos, segmentEnd_, &id, &data, &size, &unknown))
        return segmentEnd_;
    ULONGLONG room = segmentEnd_ - data;
    if (data > segmentEnd_)
        return segmentEnd_;
    if (id != MkvId::Cluster) {
        if (unknown)
            return segmentEnd_;
        return size > room ? segmentEnd_ : data + size;
    }
    if (unknown || size > room)
        size = room;
    mode_ = mode;
    clusterPos_ = pos;
    clusterTime_ = 0;
    // In delivery, blocks before this position are passed over; zero takes the Cluster from its
    // start.
    skipBefore_ = blockPos;
    stop_ = false;
    ULONGLONG end = Walk(2, kCluster, data, data + size, unknown);
    // The size from the header is used even when the walk stopped early, so a scan that read only
    // the time still moves to the next Cluster.
    if (!unknown)
        end = data + size;
    // Only the scan clears stop_ here. The other modes leave it set, because their callers read it
    // to learn how the walk ended.
    if (mode == kModeScan)
        stop_ = false;
    mode_ = kModeHeaders;
    return end;
}

void CMkvReader::BuildTable() {
    CapTrackInfo& info = table_.tracks;
    memset(&info, 0, sizeof(info));
    for (ULONG i = 0; i < trackCount_; ++i) {
        MkvTrackRecord& t = tracks_[i];
        // Frame durations in 100 ns: DefaultDuration is in nanoseconds at any TimecodeScale.
        t.frameDuration_100ns = (LONGLONG)(t.defaultDuration / 100);
        // Matroska's track types 1, 2 and 17 become the kinds 1 video, 2 audio and 3 subtitle;
        // other types stay out of the table.
        int kind = t.type == 1 ? 1 : t.type == 2 ? 2 : t.type == 17 ? 3 : 0;
        if (!kind)
            continue;
        bool found = false;
        t.fourcc = MkvFourCCForCodecId(kind, t.codecId, &found);
        // A known codec ID with a FourCC of zero takes it from CodecPrivate, which must have 20
        // bytes: 16 before the field and 4 in it.
        if (kind == 1 && found && t.fourcc == 0) {
            // V_MS/VFW/FOURCC: biCompression of the BITMAPINFOHEADER in CodecPrivate.
            if (t.privateBytes >= 20)
                memcpy(&t.fourcc, t.codecPrivate + 16, 4);
        } else if (kind == 1 && !found) {
            t.fourcc = MkvFourCC("    ");
        }
        t.hasFourCC = t.fourcc != 0;
        DWORD name = (DWORD)(uintptr_t)t.name;
        // The table has room for 4 video, 16 audio and 32 subtitle tracks. Further ones are left
        // out and so cannot be selected.
        if (kind == 1 && info.videoCount < 4) {
            CapVideoTrack& v = info.video[info.videoCount++];
            memcpy(v.fourcc, &t.fourcc, 4);
            // Track references count from 1, which leaves 0 free for "none selected".
            v.track = i + 1;
            memcpy(v.language, t.language, 4);
            v.flags = name;
            v.width = t.width;
            v.height = t.height;
            // A file without display dimensions is shown at its pixel size.
            v.width2 = t.displayWidth ? t.displayWidth : t.width;
            v.height2 = t.displayHeight ? t.displayHeight : t.height;
            v.interlaced = t.interlaced;
            v.frameTime_100ns = (DWORD)t.frameDuration_100ns;
        } else if (kind == 2 && info.audioCount < 16) {
            CapAudioTrack& a = info.audio[info.audioCount++];
            memcpy(a.fourcc, &t.fourcc, 4);
            a.track = i + 1;
            memcpy(a.language, t.language, 4);
            a.flags = name;
            a.channels = t.channels;
            a.sampleRate = (DWORD)(t.samplingFrequency > 0 ? t.samplingFrequency : 0.0);
            a.third = (DWORD)t.frameDuration_100ns;
        } else if (kind == 3 && info.subtitleCount < 32) {
            CapSubtitleTrack& s = info.subtitle[info.subtitleCount++];
            memcpy(s.fourcc, &t.fourcc, 4);
            s.track = i + 1;
            memcpy(s.language, t.language, 4);
            s.flags = name;
        }
    }
}

// ---- selection -----------------------------------------------------------------------------

int CMkvReader::SelectStreams(int video, int audio, int subtitle) {
    // For each kind, -2 keeps the selection, -1 takes the first stream and n takes stream n of
    // that kind. Another negative value, or an index past the count, deselects it.
    // SelectStreams(-2, 1, -1) leaves the video, takes the second audio stream and the first
    // subtitle.
    CapTrackInfo& info = table_.tracks;
    const int values[3] = {video, audio, subtitle};
    const ULONG counts[3] = {info.videoCount, info.audioCount, info.subtitleCount};
    for (int k = 0; k < 3; ++k) {
        int v = values[k];
        if (v == -2)
            continue;
        int n = v == -1 ? 0 : v;
        if (v < -1 || (ULONG)n >= counts[k]) {
            selected_[k] = 0;
            continue;
        }
        ULONG track = k == 0 ? info.video[n].track : k == 1 ? info.audio[n].track : info.subtitle[n].track;
        selected_[k] = track;
        if (k == 0)
            info.videoSelected = (DWORD)n;
        else if (k == 1)
            info.audioSelected = (DWORD)n;
        else
            info.subtitleSelected = (DWORD)n;
    }
    return 1;
}

const MkvTrackRecord* CMkvReader::SelectedTrack(int kind) const {
    if (kind < 1 || kind > 3 || !selected_[kind - 1])
        return nullptr;
    return &tracks_[selected_[kind - 1] - 1];
}

DWORD CMkvReader::GetStreamFourCC(int kind) const {
    const MkvTrackRecord* t = SelectedTrack(kind);
    return t ? t->fourcc : 0;
}

// Maps the track number written in a block to the kind it is selected for, or to 0. The number
// comes from the file and is not an index into tracks_.
int CMkvReader::KindOf(ULONGLONG number) const {
    for (int k = 0; k < 3; ++k)
        if (selected_[k] && tracks_[selected_[k] - 1].number == number)
            return k + 1;
    return 0;
}

int CMkvReader::EnableStream(int kind, int on) {
    if (kind >= 1 && kind <= 3)
        enabled_[kind - 1] = on != 0;
    return 1;
}

int CMkvReader::SetActive(int value) {
    // Only the change from inactive to active marks a break in the video and audio streams;
    // repeated calls change nothing.
    if (value && !active_) {
        discontinuity_[0] = true;
        discontinuity_[1] = true;
    }
    active_ = value;
    return 1;
}

// This callback and the deliver callback must both be set before ReadNext, since SendBytes gives
// up without either.
int CMkvReader::SetBufferCallback(MkvGetBufferFn fn, void* context) {
    getBuffer_ = fn;
    getBufferContext_ = context;
    return 1;
}

int CMkvReader::SetDeliverCallback(MkvDeliverFn fn, void* context) {
    deliver_ = fn;
    deliverContext_ = context;
    return 1;
}

// The buffer sizes are not limits on a frame: SendBytes splits a larger one. A video frame of
// 600000 bytes takes three buffers, filled with 262144, 262144 and 75712 bytes.
void CMkvReader::GetAllocatorProperties(int kind, ALLOCATOR_PROPERTIES* props) {
    props->cBuffers = kind == 1 ? 60 : kind == 2 ? 100 : 20;
    props->cbBuffer = kind == 1 ? 262144 : kind == 2 ? 8192 : 2048;
    props->cbAlign = 1;
    props->cbPrefix = 0;
}

// ---- blocks --------------------------------------------------------------------------------

void CMkvReader::OnBlock(const Block& b) {
    int kind = KindOf(b.track);
    // The relative time may be negative: a Cluster at 5000 with a block at -10 gives tick 4990.
    // The sum saturates, so extreme values from the file cannot wrap.
    LONGLONG start = TicksTo100ns(SaturatedAdd((LONGLONG)clusterTime_, b.relTime));
    switch (mode_) {
    case kModeDeliver:
        // Drops streams that are not selected or are switched off, blocks before the seek target,
        // and those before the resume position in this Cluster.
        if (!kind || !enabled_[kind - 1] || start < target_100ns_ || b.elementPos < skipBefore_)
            return;
        DeliverBlock(b, kind, tracks_[selected_[kind - 1] - 1], start);
        return;
    case kModeSeek:
        if (kind != 1)
            return;
        // The seek lands on the first video key frame at or after the target, not on the one
        // before it. Without a key frame, a block more than the give-up distance later is taken.
        if ((b.key && start >= seekTime_100ns_) || start > seekTime_100ns_ + kSeekGiveUp_100ns) {
            resumeCluster_ = clusterPos_;
            resumeBlock_ = b.elementPos;
            seekFound_ = true;
            stop_ = true;
        }
        return;
    case kModeCollect:
        if (kind != 1)
            return;
        // The first video block past the range ends the collection.
        if (start > collectTo_100ns_) {
            stop_ = true;
            return;
        }
        if (b.key && start >= seekTime_100ns_) {
            // When the table is full, the key frames found so far are kept and the search ends.
            if (keyCount_ == kMaxKeyFrames) {
                stop_ = true;
                return;
            }
            keys_[keyCount_++] = {start, clusterPos_, 0, clusterTime_, b.elementPos};
        }
        return;
    case kModeScan: {
        LONGLONG end = start;
        // A duration stored with the block comes first, then the one derived from the codec if the
        // file has no Duration, and otherwise the track's frame duration. Blocks of unselected
        // tracks count as well.
        if (b.duration)
            end = SaturatedAdd(end, TicksTo100ns((LONGLONG)b.duration));
        else if (const MkvTrackRecord* t = TrackByNumber(b.track))
            end = SaturatedAdd(end, !hasDuration_ && MkvCodecTimesFrames(*t) ? ScannedFrameDuration_100ns(b, *t)
                                                                             : t->frameDuration_100ns);
        if (end > lastBlockEnd_100ns_)
            lastBlockEnd_100ns_ = end;
        return;
    }
    default: return;
    }
}

// Works out the duration of the block's first frame from its leading bytes. Tracks compressed by
// anything but header stripping yield 0, as their bytes are not readable without unpacking.
LONGLONG CMkvReader::ScannedFrameDuration_100ns(const Block& b, const MkvTrackRecord& t) {
    // The header bits the duration needs, behind stripped header bytes when the track has them.
    BYTE head[kMkvFrameHeaderBytes] = {};
    ULONG have = 0;
    if (t.compressed && t.compAlgo == 3)
        for (; have < t.compSettingsBytes && have < sizeof(head); ++have)
            head[have] = t.compSettings[have];
    else if (t.compressed)
        return 0;
    const ULONG rest = b.size[0] < sizeof(head) - have ? b.size[0] : (ULONG)sizeof(head) - have;
    if (!ReadAt(b.dataPos, head + have, rest)) {
        // The scan can go on without this duration, so the failure must not stop it.
        error_ = false;
        return 0;
    }
    return MkvFrameDuration_100ns(t, head, have + rest);
}

// Searches the whole track list, unlike KindOf, which knows only the selected tracks. If a number
// occurs twice, the first entry wins.
const MkvTrackRecord* CMkvReader::TrackByNumber(ULONGLONG number) const {
    for (ULONG i = 0; i < trackCount_; ++i)
        if (tracks_[i].number == number)
            return &tracks_[i];
    return nullptr;
}

// Audio frames without a duration from the file take the one their codec says.
static const MkvTrackRecord* CodecTimed(int kind, const MkvTrackRecord& t) {
    return kind == 2 && MkvCodecTimesFrames(t) ? &t : nullptr;
}

void CMkvReader::DeliverBlock(const Block& b, int kind, const MkvTrackRecord& t, LONGLONG start) {
    // Subtitles take the duration stored with their block, other kinds the track's frame duration.
    // Laced frames are all passed the same times, but only the first one puts them on a sample.
    LONGLONG duration = kind == 3 ? TicksTo100ns((LONGLONG)b.duration) : t.frameDuration_100ns;
    LONGLONG stop = SaturatedAdd(start, duration);
    ULONGLONG pos = b.dataPos;
    for (ULONG i = 0; i < b.frames && !stop_; ++i) {
        if (!DeliverFrame(kind, t, pos, b.size[i], i == 0, b, start, stop))
            return;
        pos += b.size[i];
    }
}

// A frame that cannot be read or unpacked is dropped and the result is still true, so the rest of
// the lace follows. False comes from SendBytes and ends the block.
bool CMkvReader::DeliverFrame(int kind, const MkvTrackRecord& t, ULONGLONG pos, ULONG size, bool first, const Block& b,
                              LONGLONG start, LONGLONG stop) {
    // Bit 1 of the scope says that the compression applies to the frames.
    if (t.compressed && t.compAlgo == 0 && (t.compScope & 1)) {
        // An empty frame still gets a buffer of one byte, so the pointer is valid.
        if (!GrowBuffer(&scratch_, &scratchSize_, size ? size : 1) || !ReadAt(pos, scratch_, size)) {
            error_ = false;
            discontinuity_[kind - 1] = true;
            return true;
        }
        z_stream z = {};
        if (inflateInit(&z) != Z_OK) {
            discontinuity_[kind - 1] = true;
            return true;
        }
        z.next_in = scratch_;
        z.avail_in = size;
        ULONG out = 0;
        // 1000 compressed bytes may grow to 1028096. Above 65536 bytes the fixed 64 MB limit
        // applies, and testing this first keeps size * 1024 within 32 bits.
        ULONG limit = size > kInflateLimit / 1024 ? kInflateLimit : size * 1024 + 4096;
        int rc = Z_OK;
        while (rc == Z_OK) {
            if (out == inflatedSize_) {
                ULONG grow = inflatedSize_ ? inflatedSize_ * 2 : 65536;
                if (grow > limit)
                    grow = limit;
                // Leaving the loop here or below keeps rc at Z_OK, which is not Z_STREAM_END, so
                // the frame is dropped afterwards.
                if (grow <= inflatedSize_)
                    break;
                BYTE* nb = new (std::nothrow) BYTE[grow];
                if (!nb)
                    break;
                if (out)
                    memcpy(nb, inflated_, out);
                delete[] inflated_;
                inflated_ = nb;
                inflatedSize_ = grow;
            }
            // The output pointer is set anew on each pass, since growing the buffer moves it.
            z.next_out = inflated_ + out;
            z.avail_out = inflatedSize_ - out;
            rc = inflate(&z, Z_NO_FLUSH);
            out = inflatedSize_ - z.avail_out;
            if (rc == Z_BUF_ERROR && z.avail_out != 0)
                break;  // input ended before the stream did
            // With the output full, this code only asks for more room, so the loop continues and
            // enlarges the buffer.
            if (rc == Z_BUF_ERROR)
                rc = Z_OK;
        }
        inflateEnd(&z);
        if (rc != Z_STREAM_END) {
            discontinuity_[kind - 1] = true;  // the frame is dropped
            return true;
        }
        return SendBytes(kind, nullptr, 0, inflated_, 0, out, first, b.key, start, stop, CodecTimed(kind, t));
    }
    const BYTE* prefix = nullptr;
    ULONG prefixBytes = 0;
    // Algorithm 3 is header stripping: the same leading bytes were removed from each frame and are
    // sent in front of it again.
    if (t.compressed && t.compAlgo == 3) {
        prefix = t.compSettings;
        prefixBytes = t.compSettingsBytes;
    }
    return SendBytes(kind, prefix, prefixBytes, nullptr, pos, size, first, b.key, start, stop, CodecTimed(kind, t));
}

// Sends prefix and body as one or more samples. The body comes from data, or from the file at pos
// when data is null, in which case it is read straight into the sample. False means that delivery
// has to stop; a dropped frame returns true.
bool CMkvReader::SendBytes(int kind, const BYTE* prefix, ULONG prefixBytes, const BYTE* data, ULONGLONG pos, ULONG size,
                           bool first, bool key, LONGLONG start, LONGLONG stop, const MkvTrackRecord* codecTimed) {
    if (!getBuffer_ || !deliver_)
        return false;
    ULONGLONG total = (ULONGLONG)prefixBytes + size;
    if (total > 0xFFFFFFFFull)
        return true;
    ULONG remaining = (ULONG)total, done = 0;
    bool firstSample = true;
    // The body runs at least once, so an empty frame still yields one sample of length zero.
    do {
        IMediaSample* s = nullptr;
        HRESULT hr = getBuffer_(getBufferContext_, kind, &s, remaining);
        if (FAILED(hr) || !s) {
            stop_ = true;
            return false;
        }
        BYTE* p = nullptr;
        s->GetPointer(&p);
        long cap = s->GetSize();
        if (!p || cap <= 0) {
            s->Release();
            stop_ = true;
            return false;
        }
        ULONG n = (ULONG)cap < remaining ? (ULONG)cap : remaining;
        ULONG k = 0;
        // A prefix longer than the first buffer carries on in the next sample.
        if (done < prefixBytes) {
            k = prefixBytes - done < n ? prefixBytes - done : n;
            memcpy(p, prefix + done, k);
        }
        if (k < n) {
            // Offset within the body, behind the prefix. With a 3-byte prefix and 8192-byte
            // buffers, the first sample starts at 0 and the second at 8189.
            ULONG off = done + k - prefixBytes;
            if (data) {
                memcpy(p + k, data + off, n - k);
            } else if (!ReadAt(pos + off, p + k, n - k)) {
                s->Release();
                error_ = false;
                discontinuity_[kind - 1] = true;
                return true;  // a short read drops the frame
            }
        }
        s->SetActualDataLength((long)n);
        bool timed = first && firstSample;
        s->SetSyncPoint(timed && key);
        // The flag is read and cleared in one step, and only by a frame's first sample; a
        // continuation sample leaves it for the next frame.
        s->SetDiscontinuity(firstSample && discontinuity_[kind - 1].exchange(false));
        s->SetPreroll(FALSE);
        // Equal times mean the file gave no duration. The codec's header is then read from the
        // sample, so this has to follow the copying.
        if (timed && codecTimed && stop == start)
            stop = SaturatedAdd(start, MkvFrameDuration_100ns(*codecTimed, p, n));
        if (timed)
            s->SetTime(&start, &stop);
        else
            s->SetTime(nullptr, nullptr);
        // The reader's reference goes to the callback with the sample; nothing here releases or
        // touches it afterwards.
        hr = deliver_(deliverContext_, kind, s);
        if (FAILED(hr)) {
            stop_ = true;
            return false;
        }
        done += n;
        remaining -= n;
        firstSample = false;
    } while (remaining);
    return true;
}

// ---- reading and seeking -------------------------------------------------------------------

ULONGLONG CMkvReader::NextTopLevel(ULONGLONG pos) {
    // Gives the position behind an element, or the Segment's end if its size is unknown,
    // unreadable or too large, which makes the caller finish.
    DWORD id;
    ULONGLONG data, size;
    bool unknown;
    if (!ReadHeader(pos, segmentEnd_, &id, &data, &size, &unknown) || unknown || data > segmentEnd_ ||
        size > segmentEnd_ - data)
        return segmentEnd_;
    return data + size;
}

// Handles at most one Cluster per call. Returns 1 while more may follow, also when aborted, and 0
// at the end or without an open file.
int CMkvReader::ReadNext() {
    if (!IsOpen())
        return 0;
    error_ = false;
    while (resumeCluster_ < segmentEnd_) {
        if (abort_)
            return 1;
        DWORD id;
        ULONGLONG data, size;
        bool unknown;
        if (!ReadHeader(resumeCluster_, segmentEnd_, &id, &data, &size, &unknown)) {
            resumeCluster_ = segmentEnd_;
            break;
        }
        if (id != MkvId::Cluster) {
            ULONGLONG next = NextTopLevel(resumeCluster_);
            resumeCluster_ = next > resumeCluster_ ? next : segmentEnd_;
            continue;
        }
        ULONGLONG end = ParseCluster(resumeCluster_, resumeBlock_, kModeDeliver);
        bool aborted = abort_ && !stop_;
        if (aborted && end < segmentEnd_) {
            // Stopped inside the Cluster: the reader resumes where it was.
            return 1;
        }
        // A position that did not advance is replaced by the end, so repeated calls cannot stay on
        // the same Cluster.
        resumeCluster_ = end > resumeCluster_ ? end : segmentEnd_;
        resumeBlock_ = 0;
        error_ = false;
        return resumeCluster_ < segmentEnd_ ? 1 : 0;
    }
    return 0;
}

// Finds the last cue at or before the time: with cues at 0, 5 and 10 seconds, a time of 7 gives
// the one at 5. A time before the first cue gives that first cue. The search stops at the first
// later cue and so relies on ascending times.
ULONGLONG CMkvReader::CueLookup(LONGLONG time_100ns) const {
    if (!cueCount_)
        return firstClusterPos_;
    ULONGLONG pos = cues_[0].pos;
    for (ULONG i = 0; i < cueCount_; ++i) {
        LONGLONG t = TicksTo100ns((LONGLONG)cues_[i].time);
        if (t > time_100ns)
            break;
        pos = cues_[i].pos;
        if (t == time_100ns)
            break;
    }
    return pos;
}

int CMkvReader::SeekTo(LONGLONG ms) {
    // The next video and audio samples follow a jump, so both get marked even if the search below
    // finds nothing.
    discontinuity_[0] = true;
    discontinuity_[1] = true;
    if (!IsOpen())
        return 1;
    error_ = false;
    for (ULONG i = 0; i < keyCount_; ++i) {
        // A time that FindKeyFrame returned is found again here without a search. The match is
        // made in whole milliseconds but the target keeps the exact time: a key at 12345678
        // matches 1234 ms and is not cut to 12340000.
        if (keys_[i].time_100ns / 10000 == ms) {
            resumeCluster_ = keys_[i].clusterPos;
            resumeBlock_ = keys_[i].blockPos;
            target_100ns_ = keys_[i].time_100ns;
            return 1;
        }
    }
    if (ms <= 0) {
        resumeCluster_ = firstClusterPos_;
        resumeBlock_ = 0;
        target_100ns_ = 0;
        return 1;
    }
    LONGLONG t = ms * 10000;
    ULONGLONG pos = CueLookup(t);
    target_100ns_ = t;
    resumeBlock_ = 0;
    // Without video there is no key frame to look for. Reading starts at the cue's Cluster, and
    // OnBlock drops what lies before the target.
    if (!selected_[0]) {
        resumeCluster_ = pos;
        return 1;
    }
    seekTime_100ns_ = t;
    seekFound_ = false;
    while (pos < segmentEnd_ && !seekFound_) {
        ULONGLONG next = ParseCluster(pos, 0, kModeSeek);
        if (next <= pos)
            break;
        pos = next;
        error_ = false;
    }
    // The successful search left stop_ set, which would end the next walk at once.
    stop_ = false;
    // With no suitable block up to the end, the next ReadNext reports the end of the file.
    if (!seekFound_) {
        resumeCluster_ = segmentEnd_;
        resumeBlock_ = 0;
    }
    return 1;
}

// Collects the selected video track's key frames between the two times and picks one: mode 1 the
// first, 3 the last, 2 the one nearest the middle. Returns milliseconds, or -1 if there is none.
// The list stays for SeekTo, and each call empties it first, even one that fails.
LONGLONG CMkvReader::FindKeyFrame(LONGLONG fromMs, LONGLONG toMs, int mode) {
    keyCount_ = 0;
    if (!IsOpen() || !selected_[0] || toMs < fromMs)
        return -1;
    error_ = false;
    seekTime_100ns_ = fromMs * 10000;
    collectTo_100ns_ = toMs * 10000;
    ULONGLONG pos = CueLookup(seekTime_100ns_);
    while (pos < segmentEnd_) {
        ULONGLONG next = ParseCluster(pos, 0, kModeCollect);
        // The flag is saved before it is cleared, as it alone tells that the range was passed or
        // the table is full.
        bool ended = stop_;
        stop_ = false;
        error_ = false;
        if (ended || next <= pos)
            break;
        pos = next;
    }
    if (!keyCount_)
        return -1;
    LONGLONG pick = -1;
    if (mode == 1) {
        pick = keys_[0].time_100ns;
    } else if (mode == 3) {
        pick = keys_[keyCount_ - 1].time_100ns;
    } else if (mode == 2) {
        // For 1000 to 4000 ms the middle is 2500; of keys at 1200, 2600 and 3900 ms the second
        // wins with a distance of 100. Of two equally near keys the earlier one stays.
        LONGLONG mid = (fromMs + (toMs - fromMs) / 2) * 10000;
        LONGLONG best = (toMs - fromMs) * 10000;
        for (ULONG i = 0; i < keyCount_; ++i) {
            LONGLONG d = keys_[i].time_100ns - mid;
            if (d < 0)
                d = -d;
            if (d < best) {
                best = d;
                pick = keys_[i].time_100ns;
            }
        }
    }
    return pick < 0 ? -1 : pick / 10000;
}
