#include "mkv_writer.h"

#include <string.h>

#include "ebml.h"
#include "mkv_ids.h"

namespace {

// One row per kind, in the order of MKV_KIND_VIDEO, MKV_KIND_AUDIO and MKV_KIND_SUBTITLE.
struct TrackRow {
    ULONG entryCapacity;  // bytes of the buffer its TrackEntry is built in
    ULONG number;         // TrackNumber, also the track of its blocks
    ULONGLONG uid;        // TrackUID
    ULONG type;           // TrackType: 1 video, 2 audio, 17 subtitle
};
const TrackRow kTracks[3] = {
    {2048, 1, 0x3D2054B0, 1},
    {5120, 2, 0xD57820A7, 2},
    {5120, 3, 0xF98B18BF, 17},
};
const ULONG kCuesLink = 32768;
const BYTE kSegmentUid[16] = {0x3B, 0xD8, 0x9D, 0xDF, 0x67, 0xFD, 0x0F, 0x45,
                              0x93, 0x0A, 0xC6, 0xDA, 0xFC, 0x23, 0x50, 0xCF};
const char kMuxingApp[] = "Orla Deft Muxer v1.0";
const char kWritingApp[] = "Orla Capture Program v2.0";
// Info and Tracks must leave room for the closing Void (3 bytes) before the header region ends.
const ULONG kVoidBytes = 3;
// Info: ID 4 + size 2 + TimecodeScale 7 + SegmentUID 19 + MuxingApp 23 + WritingApp 28 + Duration 7.
const ULONG kInfoBytes = 6 + 7 + 19 + 3 + (ULONG)strlen(kMuxingApp) + 3 + (ULONG)strlen(kWritingApp) + 7;
const ULONG kTracksHead = 6;
// Seek element for Cues: Seek 3 + SeekID 7 + SeekPosition 11.
const ULONG kCuesSeekBytes = 21;

LONGLONG ToMs(LONGLONG t_100ns) { return t_100ns / 10000; }  // truncates towards zero

// Nanoseconds per sample from `count` samples between two start times, 0 (unknown) when the
// times do not run forwards or the value does not fit the 4-byte DefaultDuration field.
ULONGLONG EstimateDefaultDuration(LONGLONG first_100ns, LONGLONG now_100ns, ULONG count) {
    if (now_100ns <= first_100ns || count == 0)
        return 0;
    ULONGLONG span = (ULONGLONG)now_100ns - (ULONGLONG)first_100ns;  // exact: now > first
    ULONGLONG perSample = span / count;
    if (perSample > 0xFFFFFFFFull / 100)
        return 0;
    ULONGLONG ns = perSample * 100 + (span % count) * 100 / count;
    return ns <= 0xFFFFFFFFull ? ns : 0;
}

void PutSeek(MkvElementBuffer& b, DWORD id, ULONGLONG pos, ULONG posBytes) {
    b.Open(MkvId::Seek, 1);
    b.PutId(MkvId::SeekId);
    b.PutSize(4, 1);
    BYTE idBytes[4];
    Ebml::WriteUnsigned(idBytes, id, 4);
    b.PutBytes(idBytes, 4);
    b.PutUint(MkvId::SeekPosition, pos, posBytes);
    b.Close();
}

void PutCodec(MkvElementBuffer& b, const char* codecId, const BYTE* priv, ULONG privBytes) {
    b.PutBinary(MkvId::CodecId, codecId ? codecId : "", codecId ? (ULONG)strlen(codecId) : 0);
    if (priv && privBytes)
        b.PutBinary(MkvId::CodecPrivate, priv, privBytes);
}

// Opens a TrackEntry in a buffer of its own: built aside, a refused entry leaves the previous one in place.
bool StartTrackEntry(MkvElementBuffer& b, int index) {
    const TrackRow& row = kTracks[index];
    if (!b.Create(row.entryCapacity))
        return false;
    b.Open(MkvId::TrackEntry, 2);
    b.PutUint(MkvId::TrackNumber, row.number);
    b.PutUint(MkvId::TrackUid, row.uid, 8);
    b.PutUint(MkvId::TrackType, row.type);
    return true;
}

}  // namespace

CMkvWriter::CMkvWriter() = default;
CMkvWriter::~CMkvWriter() = default;

bool CMkvWriter::InitWriter() {
    if (initialised_)
        return true;
    bool ok = header_.Create(32768) && cluster_.Create(4096);
    for (int i = 0; i < 3; ++i)
        ok = ok && track_[i].Create(kTracks[i].entryCapacity);
    cues_.clear();
    cues_.emplace_back(new MkvElementBuffer);
    ok = ok && cues_[0]->Create(kCuesLink);
    initialised_ = ok;
    return ok;
}

ULONG CMkvWriter::TrackEntryBytes(int kind) const { return (kind >= 1 && kind <= 3) ? track_[kind - 1].Length() : 0; }

bool CMkvWriter::RoomForTracks(int kind, ULONG bytes) const {
    ULONG total = bytes;
    for (int k = 1; k <= 3; ++k)
        if (k != kind)
            total += track_[k - 1].Length();
    const ULONG region = writing_ ? headerRegion_ : kLargeHeaderRegion;
    return total <= region - kVoidBytes - kInfoPos - kInfoBytes - kTracksHead;
}

bool CMkvWriter::Adopt(int index, const MkvElementBuffer& built) {
    if (built.Failed() || built.Depth() != 0 || !RoomForTracks(index + 1, built.Length()))
        return false;
    MkvElementBuffer& t = track_[index];
    t.Reset();
    t.PutBytes(built.Data(), built.Length());
    t.saved[0] = built.saved[0];
    return !t.Failed();
}

bool CMkvWriter::BuildVideoTrack(const MkvVideoTrack& t) {
    if (!initialised_)
        return false;
    MkvElementBuffer b;
    if (!StartTrackEntry(b, 0))
        return false;
    b.PutUint(MkvId::FlagDefault, 0);
    b.PutUint(MkvId::FlagLacing, 0);
    b.PutUint(MkvId::MinCache, 1);
    PutCodec(b, t.codecId, t.codecPrivate, t.privateBytes);
    b.PutUint(MkvId::DefaultDuration, (ULONGLONG)t.avgTimePerFrame_100ns * 100, 4);
    b.Open(MkvId::Video, 1);
    if (t.interlaced)
        b.PutUint(MkvId::FlagInterlaced, 1);
    b.PutUint(MkvId::PixelWidth, t.width, 2);
    b.PutUint(MkvId::PixelHeight, t.height, 2);
    b.PutUint(MkvId::DisplayWidth, t.aspectX ? t.aspectX : t.width, 2);
    b.PutUint(MkvId::DisplayHeight, t.aspectX ? t.aspectY : t.height, 2);
    b.Close();
    b.Close();
    return Adopt(0, b);
}

bool CMkvWriter::BuildAudioTrack(const MkvAudioTrack& t) {
    if (!initialised_)
        return false;
    MkvElementBuffer b;
    if (!StartTrackEntry(b, 1))
        return false;
    b.PutUint(MkvId::FlagDefault, 0);
    b.PutUint(MkvId::FlagLacing, 0);
    PutCodec(b, t.codecId, t.codecPrivate, t.privateBytes);
    b.PutId(MkvId::DefaultDuration);
    b.PutSize(4, 1);
    b.saved[0] = b.Length();  // patched with the estimate at the end
    const BYTE zero[4] = {};
    b.PutBytes(zero, 4);
    b.Open(MkvId::Audio, 1);
    b.PutFloat(MkvId::SamplingFrequency, (float)t.sampleRate_hz);
    b.PutUint(MkvId::Channels, t.channels, 1);
    if (t.bitDepth)
        b.PutUint(MkvId::BitDepth, t.bitDepth, 1);
    b.Close();
    b.Close();
    return Adopt(1, b);
}

bool CMkvWriter::BuildSubtitleTrack(const MkvSubtitleTrack& t) {
    if (!initialised_)
        return false;
    MkvElementBuffer b;
    if (!StartTrackEntry(b, 2))
        return false;
    b.PutUint(MkvId::FlagLacing, 0);
    b.PutId(MkvId::Language);
    b.PutSize(3, 1);
    b.PutBytes(t.language, 3);
    PutCodec(b, t.codecId, t.codecPrivate, t.privateBytes);
    b.Close();
    return Adopt(2, b);
}

void CMkvWriter::EnableStream(int kind, bool on) {
    if (kind < 1 || kind > 3)
        return;
    enabled_[kind - 1] = on;
    if (!on)
        track_[kind - 1].Reset();
}

bool CMkvWriter::Write(ULONGLONG pos, const void* data, ULONG n) {
    if (!out_ || n == 0)
        return true;
    if (writeFailed_)
        return false;
    if (!out_->WriteAt(pos, data, n)) {
        writeFailed_ = true;
        return false;
    }
    return true;
}

void CMkvWriter::StartWriting() {
    if (!initialised_)
        return;
    header_.Reset();
    cluster_.Reset();
    cues_.resize(1);
    cues_[0]->Reset();
    ULONG tracks = 0;
    for (const MkvElementBuffer& t : track_)
        tracks += t.Length();
    headerRegion_ =
        tracks <= kHeaderRegion - kVoidBytes - kInfoPos - kInfoBytes - kTracksHead ? kHeaderRegion : kLargeHeaderRegion;
    writing_ = true;
    filePos_ = headerRegion_;
    clusterOpen_ = false;
    clusterTime_ = clusterFilePos_ = clusterLength_ = lastCueTime_ = 0;
    anyCluster_ = false;
    firstClusterTime_ = 0;
    cuePoints_ = 0;
    durationMs_ = 0;
    audioFirstStart_ = -1;
    audioCount_ = 0;
    audioDefaultDuration_ = 0;
    audioMediaTimeSeen_ = false;
    writeFailed_ = false;
    BuildHeader(false);
    Write(0, header_.Data(), headerRegion_);
}

ULONGLONG CMkvWriter::CuesLength() const {
    ULONGLONG n = 0;
    for (const auto& link : cues_)
        n += link->Length();
    return n;
}

// The header region. The provisional form (final = false) has a Segment of unknown size and a
// Void where the Cues seek entry goes, so that it reads as a live recording.
bool CMkvWriter::BuildHeader(bool final) {
    MkvElementBuffer& h = header_;
    h.Reset();
    h.Open(MkvId::Ebml, 1);
    h.PutUint(MkvId::EbmlVersion, 1);
    h.PutUint(MkvId::EbmlReadVersion, 1);
    h.PutUint(MkvId::EbmlMaxIdLength, 4);
    h.PutUint(MkvId::EbmlMaxSizeLength, 8);
    h.PutBinary(MkvId::DocType, "matroska", 8);
    h.PutUint(MkvId::DocTypeVersion, 4);
    h.PutUint(MkvId::DocTypeReadVersion, 2);
    h.Close();
    h.PutId(MkvId::Segment);
    ULONG segmentSizeAt = h.Length();
    const BYTE unknown8[8] = {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    h.PutBytes(unknown8, 8);

    bool withCues = final && cuePoints_ > 0;
    infoPos_ = kInfoPos;
    h.Open(MkvId::SeekHead, 1);
    PutSeek(h, MkvId::Info, 0, 2);
    ULONG infoSeek = h.Length() - 2;
    PutSeek(h, MkvId::Tracks, 0, 2);
    ULONG tracksSeek = h.Length() - 2;
    ULONG cuesSeek = 0;
    if (withCues) {
        PutSeek(h, MkvId::Cues, 0, 8);
        cuesSeek = h.Length() - 8;
    } else {
        h.PutVoid(kCuesSeekBytes);
    }
    h.Close();
    h.PutVoid(kInfoPos - h.Length());

    h.Open(MkvId::Info, 2);
    h.PutUint(MkvId::TimecodeScale, 1000000, 3);
    h.PutBinary(MkvId::SegmentUid, kSegmentUid, 16);
    h.PutBinary(MkvId::MuxingApp, kMuxingApp, (ULONG)strlen(kMuxingApp));
    h.PutBinary(MkvId::WritingApp, kWritingApp, (ULONG)strlen(kWritingApp));
    h.PutFloat(MkvId::Duration, durationMs_);
    h.Close();

    tracksPos_ = h.Length();
    h.Open(MkvId::Tracks, 2);
    for (int i = 0; i < 3; ++i) {
        MkvElementBuffer& t = track_[i];
        if (!t.Length())
            continue;
        if (i == 1) {
            BYTE dd[4];
            Ebml::WriteUnsigned(dd, audioDefaultDuration_, 4);
            t.PatchBytes(t.saved[0], dd, 4);
        }
        h.PutBytes(t.Data(), t.Length());
    }
    h.Close();
    if (h.Length() > headerRegion_ - kVoidBytes)
        return false;  // the builders keep this from happening
    h.PutVoid(headerRegion_ - h.Length());

    BYTE pos[8];
    Ebml::WriteUnsigned(pos, infoPos_ - kSegmentDataStart, 2);
    h.PatchBytes(infoSeek, pos, 2);
    Ebml::WriteUnsigned(pos, tracksPos_ - kSegmentDataStart, 2);
    h.PatchBytes(tracksSeek, pos, 2);
    if (final) {
        cuesPos_ = filePos_;
        ULONGLONG segmentEnd = cuesPos_ + (withCues ? CuesLength() : 0);
        if (withCues) {
            Ebml::WriteUnsigned(pos, cuesPos_ - kSegmentDataStart, 8);
            h.PatchBytes(cuesSeek, pos, 8);
        }
        Ebml::WriteSize(pos, segmentEnd - kSegmentDataStart, 8);
        h.PatchBytes(segmentSizeAt, pos, 8);
    }
    return !h.Failed() && h.Length() == headerRegion_;
}

// Cues point at the video track while there is one, else at the audio track.
ULONG CMkvWriter::CueTrack() const { return enabled_[0] ? kTracks[0].number : kTracks[1].number; }

void CMkvWriter::AppendCuePoint(ULONGLONG time, ULONG track, ULONGLONG clusterPos) {
    if (cuePoints_ == 0) {
        cues_[0]->PutId(MkvId::Cues);
        cues_[0]->PutSize(0, 4);  // written at the end
    }
    if (cues_.back()->Free() < 32) {
        std::unique_ptr<MkvElementBuffer> link(new MkvElementBuffer);
        if (!link->Create(kCuesLink))
            return;
        cues_.push_back(std::move(link));
    }
    MkvElementBuffer& c = *cues_.back();
    c.Open(MkvId::CuePoint, 1);
    c.PutUint(MkvId::CueTime, time);
    c.Open(MkvId::CueTrackPositions, 1);
    c.PutUint(MkvId::CueTrack, track, 1);
    c.PutUint(MkvId::CueClusterPosition, clusterPos);
    c.Close();
    c.Close();
    ++cuePoints_;
}

void CMkvWriter::CloseCluster(bool addCue) {
    if (!clusterOpen_)
        return;
    BYTE size[4];
    Ebml::WriteSize(size, clusterLength_ - clusterSizeOffset_ - 4, 4);
    cluster_.PatchBytes(clusterSizeOffset_, size, 4);
    // A rewrite of bytes already on disk: tried even after a failed append, so the Cluster
    // keeps an exact size; if it fails the Cluster stays of unknown size, which readers take.
    if (out_ && !out_->WriteAt(clusterFilePos_, cluster_.Data(), cluster_.Length()))
        writeFailed_ = true;
    clusterOpen_ = false;
    if (!addCue)
        return;
    if (lastCueTime_ == 0 || (LONGLONG)(clusterTime_ - lastCueTime_) < 0 || clusterTime_ - lastCueTime_ >= 5000) {
        lastCueTime_ = clusterTime_;
        AppendCuePoint(clusterTime_, CueTrack(), clusterFilePos_ - kSegmentDataStart);
    }
}

// A Cluster at clusterTime_ from filePos_ on; its header is on the output at once.
bool CMkvWriter::OpenCluster() {
    clusterFilePos_ = filePos_;
    cluster_.Reset();
    cluster_.PutId(MkvId::Cluster);
    clusterSizeOffset_ = cluster_.Length();
    const BYTE unknown4[4] = {0x1F, 0xFF, 0xFF, 0xFF};  // until the Cluster closes
    cluster_.PutBytes(unknown4, 4);
    cluster_.PutUint(MkvId::Timecode, clusterTime_);
    clusterLength_ = cluster_.Length();
    if (!Write(clusterFilePos_, cluster_.Data(), cluster_.Length()))
        return false;
    filePos_ += cluster_.Length();
    clusterOpen_ = true;
    if (!anyCluster_) {
        anyCluster_ = true;
        firstClusterTime_ = clusterTime_;
    }
    return true;
}

bool CMkvWriter::WriteSample(int kind, const MkvSample& s) {
    if (!initialised_ || kind < 1 || kind > 3)
        return false;
    if (writeFailed_)
        return false;
    LONGLONG startMs = s.hasStart ? ToMs(s.start_100ns) : 0;

    if (kind == MKV_KIND_AUDIO) {
        if (s.hasMediaTime)
            audioMediaTimeSeen_ = true;
        if (s.hasStart) {
            if (audioFirstStart_ < 0) {
                if (s.start_100ns != 0)
                    audioFirstStart_ = s.start_100ns;
            } else if (audioDefaultDuration_ == 0 && audioCount_ >= 64) {
                audioDefaultDuration_ = EstimateDefaultDuration(audioFirstStart_, s.start_100ns, audioCount_);
            }
            if (audioDefaultDuration_ == 0 && audioFirstStart_ >= 0)
                ++audioCount_;
        } else if ((s.hasMediaTime || !audioMediaTimeSeen_) && audioDefaultDuration_ == 0 && audioFirstStart_ >= 0) {
            ++audioCount_;
        }
    }

    if (clusterOpen_) {
        bool close = false;
        LONGLONG delta = startMs - (LONGLONG)clusterTime_;
        if (enabled_[0]) {
            close = kind == MKV_KIND_VIDEO && s.hasStart &&
                    (delta < 0 || delta >= 1000 || clusterLength_ > kClusterMaxBytes);
        } else if (enabled_[1]) {
            close = kind == MKV_KIND_AUDIO && clusterLength_ > kClusterMaxBytes;
        }
        // The block timecode is a signed 16-bit offset from the Cluster's time: a sample it
        // cannot express starts a new Cluster (audio-only Clusters otherwise pass 32767 ms).
        if (s.hasStart && (delta > 32767 || delta < -32768))
            close = true;
        if (close)
            CloseCluster(true);
    }

    if (!clusterOpen_) {
        if (s.hasStart)
            clusterTime_ = startMs > 0 ? (ULONGLONG)startMs : 0;
        if (!OpenCluster())
            return false;
    }

    LONGLONG rel = s.hasStart ? startMs - (LONGLONG)clusterTime_ : 0;
    BYTE head[32];
    ULONG headLen = 0;
    BYTE blockTail[4] = {(BYTE)(0x80 | kTracks[kind - 1].number), (BYTE)((rel >> 8) & 0xFF), (BYTE)(rel & 0xFF),
                         (BYTE)(s.sync ? 0x80 : 0x00)};
    if (kind != MKV_KIND_SUBTITLE) {
        headLen += Ebml::WriteId(head, MkvId::SimpleBlock);
        headLen += Ebml::WriteSizeMin(head + headLen, (ULONGLONG)s.length + 4);
        memcpy(head + headLen, blockTail, 4);
        headLen += 4;
    } else {
        LONGLONG durMs = (s.hasStart && s.hasStop) ? ToMs(s.stop_100ns) - startMs : 0;
        BYTE dur[12];
        ULONG durLen = 0;
        if (durMs != 0) {
            ULONG n = Ebml::SizeLength((ULONGLONG)durMs);
            durLen += Ebml::WriteId(dur, MkvId::BlockDuration);
            durLen += Ebml::WriteSize(dur + durLen, n, 1);
            durLen += Ebml::WriteUnsigned(dur + durLen, (ULONGLONG)durMs, n);
        }
        BYTE block[16];
        ULONG blockLen = Ebml::WriteId(block, MkvId::Block);
        blockLen += Ebml::WriteSizeMin(block + blockLen, (ULONGLONG)s.length + 4);
        memcpy(block + blockLen, blockTail, 4);
        blockLen += 4;
        ULONGLONG groupSize = (ULONGLONG)durLen + blockLen + s.length;
        // Two bytes hold up to 16382; a longer subtitle payload takes a wider size field.
        ULONG width = Ebml::SizeMinLength(groupSize);
        if (width < 2)
            width = 2;
        headLen += Ebml::WriteId(head, MkvId::BlockGroup);
        headLen += Ebml::WriteSize(head + headLen, groupSize, width);
        memcpy(head + headLen, dur, durLen);
        headLen += durLen;
        memcpy(head + headLen, block, blockLen);
        headLen += blockLen;
    }

    if (!Write(filePos_, head, headLen) || !Write(filePos_ + headLen, s.data, s.length)) {
        // The Cluster ends with the last block that landed.
        CloseCluster(false);
        return false;
    }
    filePos_ += headLen + s.length;
    clusterLength_ += headLen + s.length;
    if (s.hasStart && (float)startMs > durationMs_)
        durationMs_ = (float)startMs;
    return true;
}

bool CMkvWriter::FinishWriting() {
    if (!initialised_)
        return false;
    CloseCluster(false);
    // A recording stopped before its first block still gets a Cluster, empty: readers that open a
    // Segment at its first Cluster (ffprobe) refuse one without any.
    if (!anyCluster_ && OpenCluster())
        CloseCluster(false);
    // Readers that seek (and the splitter, which needs Cues) get at least the first Cluster.
    if (cuePoints_ == 0 && anyCluster_)
        AppendCuePoint(firstClusterTime_, CueTrack(), headerRegion_ - kSegmentDataStart);
    ULONGLONG cuesBytes = CuesLength();
    if (cuePoints_ > 0) {
        BYTE size[4];
        Ebml::WriteSize(size, cuesBytes - 8, 4);
        cues_[0]->PatchBytes(4, size, 4);
    }
    // The Cues follow the last whole block, also after a failed write if they fit there; the
    // header names them only when they all landed.
    ULONGLONG pos = filePos_;
    if (cuePoints_ > 0 && out_) {
        for (const auto& link : cues_) {
            if (!out_->WriteAt(pos, link->Data(), link->Length())) {
                cuePoints_ = 0;
                writeFailed_ = true;
                break;
            }
            pos += link->Length();
        }
    }
    bool ok = BuildHeader(true);
    // The header region exists since the start, so it is rewritten even after a failure.
    if (out_ && !out_->WriteAt(0, header_.Data(), headerRegion_))
        writeFailed_ = true;
    writing_ = false;
    // What a failed write left past the Segment (part of a block or of the Cues) goes.
    if (out_ && writeFailed_)
        out_->CutAt(filePos_ + (cuePoints_ > 0 ? cuesBytes : 0));
    cues_.resize(1);
    return ok && !writeFailed_;
}
