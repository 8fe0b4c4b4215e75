// AVI headers and chunk index, read from an untrusted file.
#include "platform/vfw/avi_reader.h"

#include "platform/win32/paths.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::vfw::detail
{
namespace
{
// Reads at absolute offsets with pread on the FILE's descriptor, leaving the stream position
// alone; it owns the FILE and closes it.
class FileSource final : public ByteSource
{
public:
    FileSource(std::FILE* f, uint64_t size) : file_(f), size_(size) {}
    ~FileSource() override { std::fclose(file_); }
    uint64_t size() const override { return size_; }
    bool read(uint64_t offset, void* out, size_t n) const override
    {
        // Comparing n with `size_ - offset` avoids overflowing `offset + n`. `offset <= size_` is
        // tested first, so that subtraction cannot wrap.
        if (offset > size_ || n > size_ - offset) return false;
        auto* p = static_cast<char*>(out);
        while (n > 0)
        {
            // pread may return fewer bytes than asked, so the loop goes on. A return of 0 (end of
            // file) or −1 fails the read.
            const ssize_t got = ::pread(::fileno(file_), p, n, static_cast<off_t>(offset));
            if (got <= 0) return false;
            p += got;
            n -= static_cast<size_t>(got);
            offset += static_cast<uint64_t>(got);
        }
        return true;
    }

private:
    std::FILE* file_;
    uint64_t size_;
};

class MemorySource final : public ByteSource
{
public:
    // The bytes are copied, so the caller's buffer need not outlive the source.
    MemorySource(const void* data, size_t size)
        : bytes_(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size)
    {
    }
    uint64_t size() const override { return bytes_.size(); }
    bool read(uint64_t offset, void* out, size_t n) const override
    {
        if (offset > bytes_.size() || n > bytes_.size() - offset) return false;
        // memcpy is skipped for n == 0, where either pointer may be null.
        if (n) std::memcpy(out, bytes_.data() + offset, n);
        return true;
    }

private:
    std::vector<uint8_t> bytes_;
};

// A refusal: the file is malformed, or reading it failed.
struct Refusal
{
    HRESULT code;
};
// Every malformation throws; `readAvi` catches the throw and returns its code.
[[noreturn]] void bad() { throw Refusal{AVIERR_BADFORMAT}; }

class Parser
{
public:
    Parser(const ByteSource& s, AviContents& out) : src_(s), out_(out), size_(s.size()) {}

    void run()
    {
        // 12 bytes hold the RIFF header and the 'AVI ' form type.
        if (size_ < 12) bad();
        ChunkHeader riff = header(0);
        if (riff.id != kRiff || fourcc(8) != kAvi) bad();
        // The declared size is cut to the file, so a recording that was cut short still parses.
        const uint64_t end = std::min<uint64_t>(8 + uint64_t{riff.size}, size_);
        walkAvi(12, end);
        if (!haveMain_) bad();
        // OpenDML extension segments follow the first one.
        uint64_t pos = padded(8 + uint64_t{riff.size});
        while (pos + 12 <= size_)
        {
            ChunkHeader h = header(pos);
            // Anything but RIFF 'AVIX' ends the search; the remaining bytes are ignored.
            if (h.id != kRiff || fourcc(pos + 8) != kAvix) break;
            const uint64_t segEnd = std::min<uint64_t>(pos + 8 + h.size, size_);
            walkExtension(pos + 12, segEnd);
            pos = padded(pos + 8 + uint64_t{h.size});
        }
        // Indexes are built last, since idx1 offsets and the movie scan need the 'movi' lists of
        // every segment.
        buildIndexes();
    }

private:
    const ByteSource& src_;
    AviContents& out_;
    uint64_t size_;
    bool haveMain_ = false;
    struct Movie
    {
        uint64_t typePos;   // of the 'movi' type code
        uint64_t end;
    };
    std::vector<Movie> movies_;
    uint64_t idx1_ = 0;
    uint32_t idx1Size_ = 0;
    bool haveIdx1_ = false;
    uint64_t chunkCount_ = 0;

    // Rounds up to even, e.g. 13 to 14, while 14 stays 14.
    static uint64_t padded(uint64_t v) { return v + (v & 1); }

    void read(uint64_t offset, void* out, size_t n) const
    {
        // A range outside the file counts as malformed; a failed read of the source is a read
        // error instead.
        if (offset > size_ || n > size_ - offset) bad();
        if (!src_.read(offset, out, n)) throw Refusal{AVIERR_FILEREAD};
    }
    ChunkHeader header(uint64_t pos) const
    {
        ChunkHeader h;
        read(pos, &h, sizeof h);
        return h;
    }
    FOURCC fourcc(uint64_t pos) const
    {
        FOURCC f;
        read(pos, &f, sizeof f);
        return f;
    }

    // Every chunk of [pos, end): the header must lie inside; `visit` gets its data range.
    template <class Visit>
    void walk(uint64_t pos, uint64_t end, bool tolerateTail, Visit visit)
    {
        // A chunk is visited only if its whole 8-byte header fits; a shorter tail is ignored.
        while (pos + 8 <= end)
        {
            ChunkHeader h = header(pos);
            uint64_t dataEnd = pos + 8 + uint64_t{h.size};
            // Header lists pass false, so their records must fit. The top level and movie lists
            // clip an overlong last chunk instead.
            if (dataEnd > end)
            {
                if (!tolerateTail) bad();
                dataEnd = end;   // a recording cut short
            }
            visit(h, pos, dataEnd);
            // Moving on by the declared size puts `pos` at or past `end` after a clipped chunk, so
            // the loop stops.
            pos = padded(pos + 8 + uint64_t{h.size});
        }
    }

    bool isList(const ChunkHeader& h, uint64_t pos, uint64_t end, FOURCC type) const
    {
        // `pos + 12 <= end` keeps the list type code inside the range.
        return h.id == kList && pos + 12 <= end && fourcc(pos + 8) == type;
    }

    void walkAvi(uint64_t pos, uint64_t end)
    {
        walk(pos, end, true, [&](const ChunkHeader& h, uint64_t at, uint64_t dataEnd) {
            if (isList(h, at, dataEnd, kHdrl))
            {
                // A second 'hdrl' is refused.
                if (haveMain_) bad();
                walkHeaders(at + 12, dataEnd);
            }
            else if (isList(h, at, dataEnd, kMovi))
                movies_.push_back({at + 8, dataEnd});
            else if (h.id == kIdx1 && !haveIdx1_)
            {
                // Only the first 'idx1' is kept. Its size is the data size, clipped if the file
                // ends early.
                haveIdx1_ = true;
                idx1_ = at + 8;
                idx1Size_ = static_cast<uint32_t>(dataEnd - idx1_);
            }
        });
    }

    void walkExtension(uint64_t pos, uint64_t end)
    {
        walk(pos, end, true, [&](const ChunkHeader& h, uint64_t at, uint64_t dataEnd) {
            if (isList(h, at, dataEnd, kMovi)) movies_.push_back({at + 8, dataEnd});
        });
    }

    void walkHeaders(uint64_t pos, uint64_t end)
    {
        walk(pos, end, false, [&](const ChunkHeader& h, uint64_t at, uint64_t dataEnd) {
            if (h.id == kAvih)
            {
                // An 'avih' shorter than 56 bytes is refused; extra bytes are ignored.
                if (h.size < sizeof(MainAviHeader)) bad();
                read(at + 8, &out_.main, sizeof out_.main);
                haveMain_ = true;
            }
            else if (isList(h, at, dataEnd, kStrl))
            {
                // The stream count is capped at `kMaxStreams`.
                if (out_.streams.size() == kMaxStreams) bad();
                out_.streams.emplace_back();
                walkStream(at + 12, dataEnd, out_.streams.back());
            }
        });
    }

    void walkStream(uint64_t pos, uint64_t end, StreamContents& s)
    {
        bool haveHeader = false;
        walk(pos, end, false, [&](const ChunkHeader& h, uint64_t at, uint64_t) {
            if (h.id == kStrh && !haveHeader)
            {
                if (h.size < kShortStreamHeader) bad();
                // At most 56 bytes are read. A 48-byte header leaves the frame rectangle as
                // `StreamContents` starts it.
                read(at + 8, &s.header, std::min<size_t>(h.size, sizeof s.header));
                haveHeader = true;
            }
            else if (h.id == kStrf && s.format.empty())
            {
                // Only the first 'strf' is read. An empty one, or one larger than
                // `kMaxFormatSize`, is refused.
                if (h.size == 0 || h.size > kMaxFormatSize) bad();
                s.format.resize(h.size);
                read(at + 8, s.format.data(), h.size);
            }
            else if (h.id == kIndx && s.superIndex == 0)
            {
                if (h.size < sizeof(IndexHeader)) bad();
                // Stores the chunk header's position. 0 means no super index, since position 0
                // always holds the RIFF header.
                s.superIndex = at;
            }
        });
        // A stream list without 'strh' is refused.
        if (!haveHeader) bad();
        // Frame times are rate / scale; a video without them has none.
        if (isVideo(s) && (s.header.scale == 0 || s.header.rate == 0)) bad();
    }

    // One chunk more; every chunk takes at least 8 bytes of the file, so an index that names more
    // chunks than that points some of them at the same bytes.
    void addChunk(StreamContents& s, uint64_t dataPos, uint32_t size)
    {
        // `dataPos >= 8` keeps `dataPos - 8` from wrapping, and the data must lie within the file.
        if (dataPos < 8 || dataPos > size_ || size > size_ - dataPos) bad();
        // For example, a 1000-byte file allows at most 125 chunks over all streams together.
        if (++chunkCount_ > size_ / 8) bad();
        // The header position is stored, so `readChunk` can check the header against the index.
        s.chunks.push_back({dataPos - 8, size});
    }

    bool isVideo(const StreamContents& s) const { return s.header.type == streamtypeVIDEO; }

    // Video streams take their frames ("dc", "db"); other streams any chunk but palette changes.
    bool takes(const StreamContents& s, FOURCC id) const
    {
        // `a` and `b` are the third and fourth characters, e.g. 'd' and 'c' of "00dc".
        const char a = static_cast<char>((id >> 16) & 0xFF), b = static_cast<char>((id >> 24) & 0xFF);
        if (isVideo(s)) return a == 'd' && (b == 'c' || b == 'b');
        return !(a == 'p' && b == 'c');
    }

    void readSuperIndex(StreamContents& s)
    {
        ChunkHeader h = header(s.superIndex);
        IndexHeader ih;
        read(s.superIndex + 8, &ih, sizeof ih);
        // A super index must hold 4-DWORD (16-byte) entries and be an index of indexes.
        if (ih.longsPerEntry != 4 || ih.type != kIndexOfIndexes || ih.subType != 0) bad();
        // `h.size` is at least 24, checked when 'indx' was found. For example, a size of 24 + 32
        // allows at most two entries.
        if (ih.entriesInUse > (h.size - sizeof ih) / sizeof(SuperIndexEntry)) bad();
        std::vector<SuperIndexEntry> entries(ih.entriesInUse);
        read(s.superIndex + 8 + sizeof ih, entries.data(), entries.size() * sizeof(SuperIndexEntry));
        for (const SuperIndexEntry& e : entries)
        {
            // `header` checks that `e.offset` and its 8 bytes lie in the file, so `size_ -
            // e.offset - 8` cannot wrap.
            ChunkHeader ix = header(e.offset);
            if (ix.size < sizeof(IndexHeader) || ix.size > size_ - e.offset - 8) bad();
            IndexHeader sh;
            read(e.offset + 8, &sh, sizeof sh);
            if (sh.longsPerEntry != 2 || sh.type != kIndexOfChunks || sh.subType != 0) bad();
            if (sh.entriesInUse > (ix.size - sizeof sh) / sizeof(StdIndexEntry)) bad();
            std::vector<StdIndexEntry> chunks(sh.entriesInUse);
            read(e.offset + 8 + sizeof sh, chunks.data(), chunks.size() * sizeof(StdIndexEntry));
            // The base joins two 32-bit halves. Each chunk lies at base + offset, and bit 31 of
            // its size, the key-frame flag, is masked off.
            const uint64_t base = (uint64_t{sh.baseOffsetHigh} << 32) | sh.baseOffsetLow;
            if (base > size_) bad();
            for (const StdIndexEntry& c : chunks) addChunk(s, base + c.offset, c.size & ~kNotKeyFrame);
        }
    }

    void readIdx1()
    {
        // A trailing partial entry is ignored.
        const size_t n = idx1Size_ / sizeof(AviIndexEntry);
        std::vector<AviIndexEntry> entries(n);
        read(idx1_, entries.data(), n * sizeof(AviIndexEntry));
        // Offsets count from the 'movi' code as documented; some writers store file offsets.
        uint64_t base = movies_.empty() ? 0 : movies_.front().typePos;
        for (const AviIndexEntry& e : entries)
        {
            if (e.flags & AVIIF_LIST || chunkStream(e.chunkId) < 0) continue;
            FOURCC at = 0;
            if (e.offset + uint64_t{8} <= size_ && src_.read(e.offset, &at, 4) && at == e.chunkId) base = 0;
            break;
        }
        for (const AviIndexEntry& e : entries)
        {
            const int stream = chunkStream(e.chunkId);
            // Entries for lists, for non-stream codes or for streams beyond the count are skipped.
            if (e.flags & AVIIF_LIST || stream < 0 || static_cast<size_t>(stream) >= out_.streams.size()) continue;
            StreamContents& s = out_.streams[static_cast<size_t>(stream)];
            // A stream with a super index takes its chunks from there; chunk kinds are filtered by
            // `takes`.
            if (s.superIndex || !takes(s, e.chunkId)) continue;
            // An entry points at the chunk header, so the data starts 8 bytes later.
            addChunk(s, base + e.offset + 8, e.size);
        }
    }

    void scanMovies()
    {
        // `typePos + 4` steps past the 'movi' code.
        for (const Movie& m : movies_) scanList(m.typePos + 4, m.end, true);
    }
    void scanList(uint64_t pos, uint64_t end, bool top)
    {
        walk(pos, end, true, [&](const ChunkHeader& h, uint64_t at, uint64_t dataEnd) {
            // 'rec ' lists are opened only at the top of a movie list, one level deep.
            if (top && isList(h, at, dataEnd, kRec))
            {
                scanList(at + 12, dataEnd, false);
                return;
            }
            const int stream = chunkStream(h.id);
            if (stream < 0 || static_cast<size_t>(stream) >= out_.streams.size()) return;
            StreamContents& s = out_.streams[static_cast<size_t>(stream)];
            // A chunk clipped by the end of the file (data shorter than declared) is not added.
            if (s.superIndex || !takes(s, h.id) || dataEnd - (at + 8) < h.size) return;
            addChunk(s, at + 8, h.size);
        });
    }

    void buildIndexes()
    {
        // If any stream lacks a super index, all such streams are filled from 'idx1' when there is
        // one, and otherwise by scanning the movie lists.
        bool needOld = false;
        for (StreamContents& s : out_.streams)
        {
            if (s.superIndex)
                readSuperIndex(s);
            else
                needOld = true;
        }
        if (!needOld) return;
        if (haveIdx1_)
            readIdx1();
        else
            scanMovies();
    }
};
} // namespace

std::unique_ptr<ByteSource> openFileSource(const std::string& path)
{
    std::FILE* f = platform::openFile(path, "rb");
    if (!f) return nullptr;
    struct stat st;
    // Only regular files are accepted. The size is taken once, at opening, and bounds every later
    // read.
    if (::fstat(::fileno(f), &st) != 0 || !S_ISREG(st.st_mode))
    {
        std::fclose(f);
        return nullptr;
    }
    return std::make_unique<FileSource>(f, static_cast<uint64_t>(st.st_size));
}

std::unique_ptr<ByteSource> memorySource(const void* data, size_t size)
{
    return std::make_unique<MemorySource>(data, size);
}

HRESULT readAvi(const ByteSource& source, AviContents& out)
{
    // `out` is cleared before parsing and again on each failure, so a caller never sees partial
    // contents.
    out = AviContents{};
    try
    {
        Parser(source, out).run();
        return S_OK;
    }
    catch (const Refusal& r)
    {
        out = AviContents{};
        return r.code;
    }
    catch (const std::bad_alloc&)
    {
        out = AviContents{};
        return AVIERR_MEMORY;
    }
}

bool readChunk(const ByteSource& source, const ChunkRef& chunk, unsigned stream, std::vector<uint8_t>& out)
{
    ChunkHeader h;
    // The header at the indexed position must repeat the indexed size and name the given stream;
    // otherwise false is returned before `out` is touched.
    if (!source.read(chunk.offset, &h, sizeof h) || h.size != chunk.size || chunkStream(h.id) != static_cast<int>(stream))
        return false;
    out.resize(chunk.size);
    return source.read(chunk.offset + 8, out.data(), chunk.size);
}
} // namespace platform::vfw::detail
