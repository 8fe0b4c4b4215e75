// The AVI file writer: headers first with provisional values, frames appended, indexes and final
// header values written when the file is finished.
#include "platform/vfw/avi_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace platform::vfw::detail
{
namespace
{
// The size a segment may reach, counting its RIFF header, frames and indexes. setSegmentLimit
// changes it, and segmentLimit() caps what is read at kHardSegmentLimit. The default is 2^30
// bytes.
uint64_t gSegmentLimit = uint64_t{1} << 30;

// RIFF sizes are 32-bit; a segment stays well below that whatever a test asks for.
constexpr uint64_t kHardSegmentLimit = 0xF0000000u;

// Room for the super index: its header plus one entry for each of kMaxSegments segments. It is
// reserved in every file, so the header has the same size whether or not extension segments
// follow.
constexpr uint32_t kSuperIndexBytes = sizeof(IndexHeader) + kMaxSegments * sizeof(SuperIndexEntry);
// The 'odml' list type, the 'dmlh' chunk header and the 'dmlh' data. A JUNK chunk of the same size
// takes its place in files with a single segment.
constexpr uint32_t kOdmlBytes = 4 + sizeof(ChunkHeader) + kDmlhSize;

// Grows out by size bytes and copies them in. The memcpy is skipped for size 0, so data may then
// be null.
void append(std::vector<uint8_t>& out, const void* data, size_t size)
{
    const size_t at = out.size();
    out.resize(at + size);
    if (size) std::memcpy(out.data() + at, data, size);
}
void append32(std::vector<uint8_t>& out, uint32_t v) { append(out, &v, 4); }
// Writes a chunk header, then the data, then a pad byte when the size is odd. The header records
// the unpadded size, and the pad keeps the next chunk on an even offset.
void appendChunk(std::vector<uint8_t>& out, FOURCC id, const void* data, uint32_t size)
{
    append32(out, id);
    append32(out, size);
    append(out, data, size);
    if (size & 1) out.push_back(0);
}

// Saturates instead of wrapping. A value of 2^32 gives 0xFFFFFFFF.
uint32_t clamp32(uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, 0xFFFFFFFFu)); }
} // namespace

uint64_t segmentLimit() { return std::min(gSegmentLimit, kHardSegmentLimit); }

AviWriter::AviWriter(const std::string& path) : file_(path) {}

// The header size is forced to the plain BITMAPINFOHEADER, so the 'strf' chunk always holds
// exactly that struct.
void AviWriter::setFormat(const BITMAPINFOHEADER& format)
{
    format_ = format;
    format_.biSize = sizeof format_;
    hasFormat_ = true;
}

// Only stream 0 is ever written.
FOURCC AviWriter::chunkId() const
{
    return format_.biCompression == BI_RGB ? streamChunkId(0, 'd', 'b') : streamChunkId(0, 'd', 'c');
}

// Sequential write at end_, which is always the file length. After the first failure every later
// put and putAt does nothing.
void AviWriter::put(const void* data, size_t size)
{
    if (failed_) return;
    if (!file_.write(data, size))
    {
        failed_ = true;
        return;
    }
    end_ += size;
}

// Overwrites bytes already written, then seeks back to end_ so that the following put calls keep
// appending.
void AviWriter::putAt(uint64_t offset, const void* data, size_t size)
{
    std::FILE* f = file_.file();
    if (failed_ || !f) return;
    if (::fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0 || std::fwrite(data, 1, size, f) != size ||
        ::fseeko(f, static_cast<off_t>(end_), SEEK_SET) != 0)
        failed_ = true;
}

void AviWriter::putChunk(FOURCC id, const void* data, uint32_t size)
{
    const ChunkHeader h{id, size};
    put(&h, sizeof h);
    if (size) put(data, size);
    if (size & 1)
    {
        const uint8_t zero = 0;
        put(&zero, 1);
    }
}

// Runs lazily, on the first frame or at finish. The headers must go first so that the first movie
// list starts right after them.
void AviWriter::start()
{
    started_ = true;
    writeHeaders();
    openSegment();
}

// The first segment lives in the RIFF 'AVI ' that writeHeaders opened at offset 0. Each later
// segment opens its own RIFF 'AVIX'. Both size fields start as 0 and are patched in closeSegment.
// entries_ is cleared because it holds only the open segment's frames.
void AviWriter::openSegment()
{
    Segment seg;
    if (segments_.empty())
    {
        seg.riff = 0;
    }
    else
    {
        seg.riff = end_;
        const uint32_t riff[3] = {kRiff, 0, kAvix};
        put(riff, sizeof riff);
    }
    seg.movie = end_;
    const uint32_t movie[3] = {kList, 0, kMovi};
    put(movie, sizeof movie);
    segments_.push_back(seg);
    entries_.clear();
}

void AviWriter::closeSegment(bool withStdIndex)
{
    Segment& seg = segments_.back();
    if (withStdIndex)
    {
        // Chunk offsets count from the segment's movie list, so they fit 32 bits.
        const uint64_t base = seg.movie;
        // Builds the 'ix00' standard index. Each entry points at chunk data, 8 bytes past the
        // header, relative to the movie list. With the movie list at 2048 and a chunk header at
        // 2060, the entry holds 20. Non-key frames also set kNotKeyFrame in the size.
        std::vector<uint8_t> ix;
        IndexHeader ih{};
        ih.longsPerEntry = 2;
        ih.type = kIndexOfChunks;
        ih.entriesInUse = static_cast<DWORD>(entries_.size());
        ih.chunkId = chunkId();
        ih.baseOffsetLow = static_cast<DWORD>(base);
        ih.baseOffsetHigh = static_cast<DWORD>(base >> 32);
        append(ix, &ih, sizeof ih);
        for (const Entry& e : entries_)
        {
            const StdIndexEntry se{static_cast<DWORD>(e.offset + 8 - base), e.size | (e.key ? 0 : kNotKeyFrame)};
            append(ix, &se, sizeof se);
        }
        // The super index written in the final header points here.
        seg.index = end_;
        seg.indexSize = static_cast<uint32_t>(sizeof(ChunkHeader) + ix.size());
        putChunk(mmioFOURCC('i', 'x', '0', '0'), ix.data(), static_cast<uint32_t>(ix.size()));
    }
    // The size covers everything after the movie list's 8-byte header, including the 'movi' type
    // and the 'ix00' chunk just written.
    const uint32_t movieSize = static_cast<uint32_t>(end_ - (seg.movie + 8));
    putAt(seg.movie + 4, &movieSize, 4);
    // Only the first segment gets 'idx1', placed after its movie list. Its offsets count from the
    // 'movi' type at movie+8 and point at chunk headers. With the movie list at 2048, a chunk at
    // 2060 gets offset 4.
    if (segments_.size() == 1)
    {
        std::vector<uint8_t> idx;
        idx.reserve(entries_.size() * sizeof(AviIndexEntry));
        for (const Entry& e : entries_)
        {
            const AviIndexEntry ie{chunkId(), e.key ? AVIIF_KEYFRAME : 0, static_cast<DWORD>(e.offset - (seg.movie + 8)),
                                   e.size};
            append(idx, &ie, sizeof ie);
        }
        putChunk(kIdx1, idx.data(), static_cast<uint32_t>(idx.size()));
    }
    // Patched last, so that it includes 'idx1' and 'ix00'.
    const uint32_t riffSize = static_cast<uint32_t>(end_ - (seg.riff + 8));
    putAt(seg.riff + 4, &riffSize, 4);
}

HRESULT AviWriter::writeFrame(const void* data, uint32_t size, bool keyFrame)
{
    if (!hasFormat_) return AVIERR_BADFORMAT;
    if (failed_ || finished_ || !isOpen()) return AVIERR_FILEWRITE;
    // Keeps the frame count, which is returned as a LONG length, positive.
    if (totalFrames_ >= 0x7FFFFFFFu) return AVIERR_FILEWRITE;
    if (!started_) start();
    const uint64_t chunkBytes = sizeof(ChunkHeader) + uint64_t{size} + (size & 1);
    const Segment& seg = segments_.back();
    const uint64_t n = entries_.size() + 1;
    // The projected size of the current RIFF segment if this frame is added, plus its 'ix00' with
    // n entries. The first segment also counts its 'idx1', and since its riff is 0 it counts the
    // file headers too.
    uint64_t projected = end_ + chunkBytes - seg.riff + sizeof(ChunkHeader) + sizeof(IndexHeader) +
                         n * sizeof(StdIndexEntry);
    if (segments_.size() == 1) projected += sizeof(ChunkHeader) + n * sizeof(AviIndexEntry);
    // An empty segment always takes the frame, so a frame larger than the limit still gets
    // written.
    if (!entries_.empty() && projected > segmentLimit())
    {
        // No free super index entry remains.
        if (segments_.size() == kMaxSegments) return AVIERR_FILEWRITE;
        closeSegment(true);
        openSegment();
    }
    // The entry records end_ before the write, which is the offset of this chunk's header.
    entries_.push_back({end_, size, keyFrame});
    putChunk(chunkId(), data, size);
    if (failed_) return AVIERR_FILEWRITE;
    // Segment frame counts feed the super index entries and the main header's totalFrames.
    ++segments_.back().frames;
    ++totalFrames_;
    largest_ = std::max(largest_, size);
    return AVIERR_OK;
}

// Called at start with provisional values (end_ == 0) and again at finish with final ones. Both
// layouts have the same size because 'indx'/JUNK and 'odml'/JUNK reserve identical room, so the
// movie list written between the two calls is never overwritten. OpenDML is chosen only when more
// than one segment exists.
void AviWriter::writeHeaders()
{
    const bool odml = segments_.size() > 1;
    // A rate of 0 is treated as 1 to avoid dividing by zero.
    const double rate = stream_.rate ? static_cast<double>(stream_.rate) : 1.0;
    const double scale = static_cast<double>(stream_.scale);

    MainAviHeader main{};
    // With scale 1 and rate 25: 1e6 * 1 / 25 = 40000 microseconds.
    main.microSecPerFrame = clamp32(static_cast<uint64_t>(std::llround(1e6 * scale / rate)));
    // The largest frame times frames per second, rounded up. A largest frame of 100000 bytes at 25
    // fps gives 2500000.
    main.maxBytesPerSec = clamp32(static_cast<uint64_t>(std::ceil(largest_ * rate / std::max(scale, 1.0))));
    main.flags = AVIF_HASINDEX;
    // In OpenDML files the main header counts only the first segment's frames; 'dmlh' carries the
    // full total.
    main.totalFrames = odml ? segments_.front().frames : totalFrames_;
    main.streams = 1;
    // The +8 leaves room for the chunk header around the largest frame.
    main.suggestedBufferSize = largest_ + 8;
    main.width = static_cast<DWORD>(format_.biWidth);
    main.height = static_cast<DWORD>(format_.biHeight < 0 ? -static_cast<int64_t>(format_.biHeight) : format_.biHeight);

    AviStreamHeader strh = stream_;
    strh.length = totalFrames_;
    strh.suggestedBufferSize = largest_ + 8;
    // 0 marks samples of varying size, one per frame chunk.
    strh.sampleSize = 0;

    std::vector<uint8_t> strl;
    append32(strl, kStrl);
    appendChunk(strl, kStrh, &strh, sizeof strh);
    appendChunk(strl, kStrf, &format_, sizeof format_);
    // The super index has its room from the start; until it is needed it is padding.
    std::vector<uint8_t> indx(kSuperIndexBytes, 0);
    if (odml)
    {
        IndexHeader ih{};
        ih.longsPerEntry = 4;
        ih.type = kIndexOfIndexes;
        ih.entriesInUse = static_cast<DWORD>(segments_.size());
        ih.chunkId = chunkId();
        std::memcpy(indx.data(), &ih, sizeof ih);
        for (size_t i = 0; i < segments_.size(); ++i)
        {
            const SuperIndexEntry e{segments_[i].index, segments_[i].indexSize, segments_[i].frames};
            std::memcpy(indx.data() + sizeof ih + i * sizeof e, &e, sizeof e);
        }
    }
    appendChunk(strl, odml ? kIndx : kJunk, indx.data(), kSuperIndexBytes);

    std::vector<uint8_t> odmlList(kOdmlBytes, 0);
    if (odml)
    {
        // The list type, the 'dmlh' chunk id and its size, followed by the total frame count. The
        // rest of the data stays zero.
        const uint32_t head[3] = {kOdml, kDmlh, kDmlhSize};
        std::memcpy(odmlList.data(), head, sizeof head);
        std::memcpy(odmlList.data() + sizeof head, &totalFrames_, 4);
    }

    std::vector<uint8_t> hdrl;
    append32(hdrl, kHdrl);
    appendChunk(hdrl, kAvih, &main, sizeof main);
    appendChunk(hdrl, kList, strl.data(), static_cast<uint32_t>(strl.size()));
    if (odml)
    {
        append32(hdrl, kList);
        append32(hdrl, kOdmlBytes);
        append(hdrl, odmlList.data(), odmlList.size());
    }
    else
    {
        // The same room as the LIST 'odml', so that the header never changes size.
        std::vector<uint8_t> pad(kOdmlBytes, 0);
        appendChunk(hdrl, kJunk, pad.data(), kOdmlBytes);
    }

    std::vector<uint8_t> head;
    append32(head, kRiff);
    append32(head, 0);   // set when the first segment closes
    append32(head, kAvi);
    appendChunk(head, kList, hdrl.data(), static_cast<uint32_t>(hdrl.size()));
    if (end_ == 0)
        put(head.data(), head.size());
    else
        putAt(8, head.data() + 8, head.size() - 8);   // past the RIFF size, set by then
}

HRESULT AviWriter::finish()
{
    // A repeated call returns the outcome of the first.
    if (finished_) return failed_ ? AVIERR_FILEWRITE : AVIERR_OK;
    // Nothing reaches the target path. With no format, AVIERR_NODATA is returned; otherwise
    // AVIERR_FILEWRITE.
    if (!hasFormat_ || failed_ || !isOpen())
    {
        finished_ = true;
        file_.abandon();
        return hasFormat_ ? AVIERR_FILEWRITE : AVIERR_NODATA;
    }
    // A file with a format but no frames still gets headers and an empty movie list.
    if (!started_) start();
    finished_ = true;
    // 'ix00' is written only when OpenDML is used; a single segment has 'idx1' alone. This must
    // run before writeHeaders, which needs each segment's index offset, size and frame count.
    closeSegment(segments_.size() > 1);
    writeHeaders();
    // commit is what moves the temporary file into place.
    if (failed_ || !file_.commit())
    {
        failed_ = true;
        file_.abandon();
        return AVIERR_FILEWRITE;
    }
    return AVIERR_OK;
}
} // namespace platform::vfw::detail

// Returns the previous value. Values above kHardSegmentLimit are capped when read. A limit of 0
// puts one frame in each segment until kMaxSegments is reached, after which writeFrame fails.
uint64_t platform::vfw::setSegmentLimit(uint64_t bytes)
{
    const uint64_t old = detail::gSegmentLimit;
    detail::gSegmentLimit = bytes;
    return old;
}
