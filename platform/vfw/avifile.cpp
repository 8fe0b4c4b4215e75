// The AVI file, stream and frame-decoder objects behind the AVIFile and AVIStream calls.
#include "platform/vfw/avifile.h"

#include "platform/vfw/avi_reader.h"
#include "platform/vfw/avi_writer.h"
#include "platform/vfw/codecs.h"
#include "platform/vfw/compressors.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

namespace
{
using namespace platform::vfw::detail;

// The most empty frames a single write will insert to reach a start position past the end.
constexpr LONG kMaxGap = 65536;

// COM-style reference counting. An object starts with one reference, owned by its creator, and
// Release deletes it at zero. QueryInterface answers only IID_IUnknown.
template <class Interface>
class Counted : public Interface
{
public:
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown) return E_NOINTERFACE;
        AddRef();
        *out = static_cast<IUnknown*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    // The count is kept in n because the object may already be deleted when it is returned.
    ULONG Release() override
    {
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

private:
    std::atomic<ULONG> refs_{1};
};

// Drops one reference when it goes.
template <class T>
struct Ref
{
    T* p = nullptr;
    // Adds a reference of its own, which the destructor drops. The object must not be null, since
    // both ends call through it.
    explicit Ref(T* object) : p(object) { p->AddRef(); }
    ~Ref() { p->Release(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    T* operator->() const { return p; }
};

class StreamImpl;

// Holds one opened file. Reading sets source and contents; writing sets writer. AVIFileOpenA and
// openForReading set only one of the two.
class FileImpl final : public Counted<IAVIFile>
{
public:
    std::unique_ptr<ByteSource> source;   // reading
    AviContents contents;
    std::unique_ptr<AviWriter> writer;    // writing
    // Not counted: the WriteStream holds a counted reference to the file, and its destructor
    // clears this pointer, so the two never hold each other.
    StreamImpl* created = nullptr;        // the written stream while it lives
    // Stays true after the stream is released, so a file gets at most one written stream.
    bool everCreated = false;

private:
    // Runs when the last reference goes, including those held by streams. The result of finish is
    // not passed to any caller.
    ~FileImpl() override
    {
        if (writer) writer->finish();
    }
};

// The operations that the AVIStream calls dispatch to.
class StreamImpl : public Counted<IAVIStream>
{
public:
    virtual LONG length() const = 0;
    virtual HRESULT setFormat(LONG position, const void* format, LONG size) = 0;
    virtual HRESULT write(LONG start, LONG samples, const void* buffer, LONG size, DWORD flags, LONG* samplesWritten,
                          LONG* bytesWritten) = 0;
    virtual PGETFRAME openDecoder(LPBITMAPINFOHEADER) { return nullptr; }
    // The writer behind a stream being written, null for any other.
    virtual AviWriter* writer() { return nullptr; }
};

// Valid only for handles created in this file, since every stream and file handed out is one of
// these classes.
StreamImpl* impl(PAVISTREAM s) { return static_cast<StreamImpl*>(s); }
FileImpl* impl(PAVIFILE f) { return static_cast<FileImpl*>(f); }

// Reading ------------------------------------------------------------------------------------------

class ReadStream;

class FrameDecoder final : public Counted<IGetFrame>
{
public:
    FrameDecoder(ReadStream* stream, unsigned number, const FileImpl* file, HIC hic, const BITMAPINFOHEADER& packed,
                 const FrameLayout& decoded, const FrameLayout& output);
    LPVOID frame(LONG position);

private:
    ~FrameDecoder() override;

    ReadStream* stream_;
    unsigned number_;
    const FileImpl* file_;
    HIC hic_;
    BITMAPINFOHEADER packed_;
    FrameLayout decoded_;
    FrameLayout output_;
    std::vector<uint8_t> result_;    // header and pixels handed out
    std::vector<uint8_t> scratch_;   // the decoded frame when it is scaled
    std::vector<uint8_t> chunk_;
    std::vector<LONG> picture_;      // per chunk: the last non-empty chunk up to it, or -1
    LONG shown_ = -1;                // the chunk whose picture result_ holds
};

class ReadStream final : public StreamImpl
{
public:
    ReadStream(FileImpl* file, unsigned number) : file_(file), number_(number) {}
    const StreamContents& contents() const { return file_->contents.streams[number_]; }

    // For video, the count of chunks, empty ones included, since each chunk is one frame. Other
    // streams use the header's length. Both are clamped to the LONG range.
    LONG length() const override
    {
        const StreamContents& s = contents();
        if (s.header.type == streamtypeVIDEO) return static_cast<LONG>(std::min<size_t>(s.chunks.size(), 0x7FFFFFFF));
        return static_cast<LONG>(std::min<DWORD>(s.header.length, 0x7FFFFFFF));
    }
    HRESULT setFormat(LONG, const void*, LONG) override { return AVIERR_READONLY; }
    HRESULT write(LONG, LONG, const void*, LONG, DWORD, LONG*, LONG*) override { return AVIERR_READONLY; }

    // Decodes only BI_RGB (through comptypeDIB) and motion JPEG. With no wanted format, or
    // AVIGETFRAMEF_BESTDISPLAYFMT, the output is 24-bit at the stored size. Otherwise a 24- or
    // 32-bit BI_RGB request is accepted, and a zero width or height keeps the stored one.
    PGETFRAME openDecoder(LPBITMAPINFOHEADER wanted) override
    {
        const StreamContents& s = contents();
        if (s.header.type != streamtypeVIDEO || s.format.size() < sizeof(BITMAPINFOHEADER)) return nullptr;
        BITMAPINFOHEADER packed;
        std::memcpy(&packed, s.format.data(), sizeof packed);
        if (packed.biSize < sizeof packed || packed.biSize > s.format.size()) return nullptr;
        DWORD handler = 0;
        if (packed.biCompression == BI_RGB)
            handler = comptypeDIB;
        else if (isMotionJpeg(packed.biCompression))
            handler = mmioFOURCC('M', 'J', 'P', 'G');
        else
            return nullptr;
        const int64_t width = packed.biWidth;
        const int64_t height = packed.biHeight < 0 ? -static_cast<int64_t>(packed.biHeight) : packed.biHeight;
        if (!frameSizeAllowed(width, height)) return nullptr;

        uint32_t bits = 24;
        int64_t outWidth = width, outHeight = height;
        if (wanted && wanted != AVIGETFRAMEF_BESTDISPLAYFMT)
        {
            if (wanted->biSize < sizeof(BITMAPINFOHEADER) || wanted->biPlanes != 1 || wanted->biCompression != BI_RGB ||
                (wanted->biBitCount != 24 && wanted->biBitCount != 32) || wanted->biWidth < 0 || wanted->biHeight < 0)
                return nullptr;
            bits = wanted->biBitCount;
            if (wanted->biWidth) outWidth = wanted->biWidth;
            if (wanted->biHeight) outHeight = wanted->biHeight;
            if (!frameSizeAllowed(outWidth, outHeight)) return nullptr;
        }
        // decoded is what the decompressor fills, at the stored size. output is what the caller
        // receives. Both use the same bit count and differ only in dimensions.
        const FrameLayout decoded = makeLayout(static_cast<uint32_t>(width), static_cast<uint32_t>(height), bits);
        const FrameLayout output = makeLayout(static_cast<uint32_t>(outWidth), static_cast<uint32_t>(outHeight), bits);

        HIC hic = ICOpen(ICTYPE_VIDEO, handler, ICMODE_DECOMPRESS);
        if (!hic) return nullptr;
        BITMAPINFOHEADER want = headerFor(decoded);
        BITMAPINFOHEADER in = packed;
        // The stored format may be longer than this struct, with a palette or codec data, but only
        // the plain header is passed on.
        in.biSize = sizeof in;
        if (ICSendMessage(hic, ICM_DECOMPRESS_BEGIN, reinterpret_cast<DWORD_PTR>(&in), reinterpret_cast<DWORD_PTR>(&want)) !=
            ICERR_OK)
        {
            ICClose(hic);
            return nullptr;
        }
        // The constructor allocates and can throw. Until it returns, the decompressor is still
        // closed here.
        try
        {
            return new FrameDecoder(this, number_, file_, hic, in, decoded, output);
        }
        catch (const std::bad_alloc&)
        {
            ICClose(hic);
            return nullptr;
        }
    }

private:
    ~ReadStream() override { file_->Release(); }
    FileImpl* file_;   // counted: the stream keeps its file
    unsigned number_;

};

FrameDecoder::FrameDecoder(ReadStream* stream, unsigned number, const FileImpl* file, HIC hic,
                           const BITMAPINFOHEADER& packed, const FrameLayout& decoded, const FrameLayout& output)
    : stream_(stream), number_(number), file_(file), hic_(hic), packed_(packed), decoded_(decoded), output_(output)
{
    // result_ holds a BITMAPINFOHEADER followed by the output pixels. scratch_ exists only when
    // the output is scaled.
    result_.assign(sizeof(BITMAPINFOHEADER) + output.imageSize, 0);
    const BITMAPINFOHEADER h = headerFor(output);
    std::memcpy(result_.data(), &h, sizeof h);
    if (decoded.width != output.width || decoded.height != output.height) scratch_.assign(decoded.imageSize, 0);
    const std::vector<ChunkRef>& chunks = stream->contents().chunks;
    // Chunk sizes [0,5,0,0,7] give [-1,1,1,1,4]: an empty chunk maps to the last non-empty chunk
    // before it.
    picture_.resize(chunks.size());
    for (size_t i = 0; i < chunks.size(); ++i)
        picture_[i] = chunks[i].size ? static_cast<LONG>(i) : i ? picture_[i - 1] : -1;
    // Keeps the stream, and through it the file and source, alive while the decoder lives.
    stream_->AddRef();
}

FrameDecoder::~FrameDecoder()
{
    // The decompression session is ended before its handle is closed, and the stream is released
    // last.
    ICSendMessage(hic_, ICM_DECOMPRESS_END, 0, 0);
    ICClose(hic_);
    stream_->Release();
}

// Returns a pointer into result_. The same buffer is reused on each call and stays valid until the
// next call or until the decoder closes.
LPVOID FrameDecoder::frame(LONG position)
{
    const StreamContents& s = stream_->contents();
    if (position < 0 || static_cast<size_t>(position) >= s.chunks.size()) return nullptr;
    // An empty chunk repeats the picture before it.
    const LONG k = picture_[static_cast<size_t>(position)];
    uint8_t* pixels = result_.data() + sizeof(BITMAPINFOHEADER);
    // Empty chunks before the first picture give a black frame.
    if (k < 0)
    {
        std::fill(pixels, pixels + output_.imageSize, 0);
        shown_ = -1;
        return result_.data();
    }
    // Runs of empty chunks, or asking for the same frame again, skip decoding.
    if (k == shown_) return result_.data();
    // Cleared first, since a failed read or decode may leave result_ partly overwritten.
    shown_ = -1;
    if (!readChunk(*file_->source, s.chunks[static_cast<size_t>(k)], number_, chunk_)) return nullptr;
    BITMAPINFOHEADER in = packed_;
    // The input header carries the size of this chunk, not the stored one.
    in.biSizeImage = static_cast<DWORD>(chunk_.size());
    BITMAPINFOHEADER out = headerFor(decoded_);
    uint8_t* target = scratch_.empty() ? pixels : scratch_.data();
    ICDECOMPRESS d{0, &in, chunk_.data(), &out, target, 0};
    if (ICSendMessage(hic_, ICM_DECOMPRESS, reinterpret_cast<DWORD_PTR>(&d), sizeof d) != ICERR_OK) return nullptr;
    if (!scratch_.empty()) convertFrame(scratch_.data(), decoded_, pixels, output_);
    shown_ = k;
    return result_.data();
}

// Writing ------------------------------------------------------------------------------------------

class WriteStream final : public StreamImpl
{
public:
    explicit WriteStream(FileImpl* file) : file_(file) {}

    // The length counts every written chunk, including empty ones inserted for gaps.
    LONG length() const override { return static_cast<LONG>(file_->writer->frames()); }
    AviWriter* writer() override { return file_->writer.get(); }

    // Allowed once, before any frame. Accepts any format uncompressedLayout understands, or motion
    // JPEG with one plane and an allowed size. Only the first BITMAPINFOHEADER bytes are kept.
    // Uncompressed formats get biSizeImage recomputed from their layout.
    HRESULT setFormat(LONG position, const void* format, LONG size) override
    {
        AviWriter& w = *file_->writer;
        if (position != 0 || !format || size < static_cast<LONG>(sizeof(BITMAPINFOHEADER))) return AVIERR_BADPARAM;
        BITMAPINFOHEADER f;
        std::memcpy(&f, format, sizeof f);
        if (w.hasFormat() || w.frames() > 0) return AVIERR_UNSUPPORTED;
        FrameLayout layout;
        const int64_t height = f.biHeight < 0 ? -static_cast<int64_t>(f.biHeight) : f.biHeight;
        const bool jpeg = isMotionJpeg(f.biCompression) && f.biPlanes == 1 && frameSizeAllowed(f.biWidth, height);
        if (f.biSize < sizeof f || (!uncompressedLayout(f, layout) && !jpeg)) return AVIERR_BADFORMAT;
        if (!jpeg) f.biSizeImage = static_cast<DWORD>(layout.imageSize);
        w.setFormat(f);
        return AVIERR_OK;
    }

    // One frame per call. start may equal the frame count or exceed it by up to kMaxGap; the gap
    // is filled with empty non-key chunks, which readers show as repeats. With 10 frames written
    // and start 13, chunks 10 to 12 are empty and the frame lands at 13. Earlier positions cannot
    // be rewritten.
    HRESULT write(LONG start, LONG samples, const void* buffer, LONG size, DWORD flags, LONG* samplesWritten,
                  LONG* bytesWritten) override
    {
        AviWriter& w = *file_->writer;
        if (samples != 1 || size < 0 || (size > 0 && !buffer)) return AVIERR_BADPARAM;
        if (!w.hasFormat()) return AVIERR_BADFORMAT;
        const LONG end = static_cast<LONG>(w.frames());
        if (start < end || start - end > kMaxGap) return AVIERR_BADPARAM;
        FrameLayout layout;
        uint32_t bytes = static_cast<uint32_t>(size);
        // Uncompressed frames must hold at least a full image, and only imageSize bytes are
        // stored. Compressed frames must not be empty.
        if (uncompressedLayout(w.format(), layout))
        {
            if (bytes < layout.imageSize) return AVIERR_BADSIZE;
            bytes = static_cast<uint32_t>(layout.imageSize);
        }
        else if (size == 0)
            return AVIERR_BADSIZE;
        for (LONG i = end; i < start; ++i)
        {
            const HRESULT hr = w.writeFrame(nullptr, 0, false);
            if (FAILED(hr)) return hr;
        }
        const HRESULT hr = w.writeFrame(buffer, bytes, (flags & AVIIF_KEYFRAME) != 0);
        if (FAILED(hr)) return hr;
        if (samplesWritten) *samplesWritten = 1;
        if (bytesWritten) *bytesWritten = static_cast<LONG>(bytes);
        return AVIERR_OK;
    }

private:
    ~WriteStream() override
    {
        file_->created = nullptr;
        file_->Release();
    }
    FileImpl* file_;   // counted
};

// Wraps a stream being written. setFormat agrees on an output format with the compressor and sets
// it on the target; write compresses each frame into packed_ and passes it on.
class CompressedStream final : public StreamImpl
{
public:
    CompressedStream(StreamImpl* target, HIC hic, DWORD handler, DWORD quality)
        : target_(target), hic_(hic), handler_(handler), quality_(quality)
    {
        target_->AddRef();
    }

    LONG length() const override { return target_->length(); }

    // The order is: query the input, get the output format, get the worst-case size, set the
    // target's format and handler, then begin. After begin the format is fixed.
    HRESULT setFormat(LONG position, const void* format, LONG size) override
    {
        if (position != 0 || !format || size < static_cast<LONG>(sizeof(BITMAPINFOHEADER))) return AVIERR_BADPARAM;
        if (begun_) return AVIERR_UNSUPPORTED;
        BITMAPINFOHEADER in;
        std::memcpy(&in, format, sizeof in);
        const auto inParam = reinterpret_cast<DWORD_PTR>(&in);
        if (ICSendMessage(hic_, ICM_COMPRESS_QUERY, inParam, 0) != ICERR_OK) return AVIERR_BADFORMAT;
        BITMAPINFOHEADER out{};
        if (ICSendMessage(hic_, ICM_COMPRESS_GET_FORMAT, inParam, reinterpret_cast<DWORD_PTR>(&out)) != ICERR_OK)
            return AVIERR_BADFORMAT;
        // The worst-case compressed size; packed_ is sized to it.
        const LRESULT worst = ICSendMessage(hic_, ICM_COMPRESS_GET_SIZE, inParam, reinterpret_cast<DWORD_PTR>(&out));
        if (worst <= 0) return AVIERR_BADFORMAT;
        HRESULT hr = target_->setFormat(0, &out, sizeof out);
        if (FAILED(hr)) return hr;
        // A target always has a writer, since AVIMakeCompressedStream refuses streams without one.
        target_->writer()->setHandler(handler_);
        if (ICSendMessage(hic_, ICM_COMPRESS_BEGIN, inParam, reinterpret_cast<DWORD_PTR>(&out)) != ICERR_OK)
            return AVIERR_COMPRESSOR;
        uncompressedLayout(in, input_);
        in_ = in;
        out_ = out;
        try
        {
            packed_.resize(static_cast<size_t>(worst));
        }
        catch (const std::bad_alloc&)
        {
            return AVIERR_MEMORY;
        }
        begun_ = true;
        return AVIERR_OK;
    }

    HRESULT write(LONG start, LONG samples, const void* buffer, LONG size, DWORD, LONG* samplesWritten,
                  LONG* bytesWritten) override
    {
        if (samples != 1 || !buffer || size < 0) return AVIERR_BADPARAM;
        if (!begun_) return AVIERR_BADFORMAT;
        // The input must hold a whole uncompressed frame, by the layout taken in setFormat.
        if (static_cast<uint64_t>(size) < input_.imageSize) return AVIERR_BADSIZE;
        BITMAPINFOHEADER out = out_;
        DWORD ckid = 0, flags = 0;
        // A key frame is requested for every frame, with start as the frame number. The compressor
        // sets out.biSizeImage to the compressed size.
        ICCOMPRESS c{ICCOMPRESS_KEYFRAME, &out, packed_.data(), &in_, const_cast<void*>(buffer), &ckid, &flags,
                     start, 0, quality_, nullptr, nullptr};
        if (ICSendMessage(hic_, ICM_COMPRESS, reinterpret_cast<DWORD_PTR>(&c), sizeof c) != ICERR_OK)
            return AVIERR_COMPRESSOR;
        LONG written = 0;
        // AVIIF_KEYFRAME is added to the compressor's flags, so every written frame is marked key.
        const HRESULT hr = target_->write(start, 1, packed_.data(), static_cast<LONG>(out.biSizeImage),
                                          flags | AVIIF_KEYFRAME, samplesWritten, &written);
        // bytesWritten reports compressed bytes, not input bytes.
        if (SUCCEEDED(hr) && bytesWritten) *bytesWritten = written;
        return hr;
    }

private:
    ~CompressedStream() override
    {
        if (begun_) ICSendMessage(hic_, ICM_COMPRESS_END, 0, 0);
        ICClose(hic_);
        target_->Release();
    }

    StreamImpl* target_;   // counted
    HIC hic_;
    DWORD handler_;
    DWORD quality_;
    bool begun_ = false;
    BITMAPINFOHEADER in_{};
    BITMAPINFOHEADER out_{};
    FrameLayout input_;
    std::vector<uint8_t> packed_;
};

// Counted up by AVIFileInit and down by AVIFileExit, never below zero.
std::atomic<int> gInitCount{0};

// Takes ownership of source. On failure, Release deletes the file together with its source.
HRESULT openForReading(std::unique_ptr<ByteSource> source, PAVIFILE* file)
{
    auto* f = new (std::nothrow) FileImpl;
    if (!f) return AVIERR_MEMORY;
    f->source = std::move(source);
    const HRESULT hr = readAvi(*f->source, f->contents);
    if (FAILED(hr))
    {
        f->Release();
        return hr;
    }
    *file = f;
    return AVIERR_OK;
}

// Saturates to the int16 range: 40000 gives 32767 and -40000 gives -32768.
int16_t clamp16(LONG v) { return static_cast<int16_t>(std::clamp<LONG>(v, -32768, 32767)); }
} // namespace

void AVIFileInit() { ++gInitCount; }
void AVIFileExit()
{
    if (gInitCount > 0) --gInitCount;
}
DWORD VideoForWindowsVersion() { return 0x010A0000; }

// The low two mode bits select access. Reading needs no OF_CREATE and OF_READ access; writing
// needs OF_CREATE with OF_WRITE or OF_READWRITE. Any other mode is unsupported.
HRESULT AVIFileOpenA(PAVIFILE* file, LPCSTR name, UINT mode, const CLSID*)
{
    if (!file) return AVIERR_BADPARAM;
    *file = nullptr;
    if (!name) return AVIERR_BADPARAM;
    const UINT access = mode & 3;
    const bool create = (mode & OF_CREATE) != 0;
    if (!create && access == OF_READ)
    {
        std::unique_ptr<ByteSource> source = openFileSource(name);
        if (!source) return AVIERR_FILEOPEN;
        return openForReading(std::move(source), file);
    }
    if (!create || (access != OF_WRITE && access != OF_READWRITE)) return AVIERR_UNSUPPORTED;
    auto* f = new (std::nothrow) FileImpl;
    if (!f) return AVIERR_MEMORY;
    f->writer = std::make_unique<AviWriter>(name);
    if (!f->writer->isOpen())
    {
        f->Release();
        return AVIERR_FILEOPEN;
    }
    *file = f;
    return AVIERR_OK;
}

// Fills a full struct, then copies only its first size bytes, so callers with a shorter struct get
// a prefix. A file being written reports the values known so far.
HRESULT AVIFileInfoA(PAVIFILE file, AVIFILEINFOA* info, LONG size)
{
    if (!file || !info) return AVIERR_BADPARAM;
    if (size < 0) return AVIERR_BADSIZE;
    const FileImpl* f = impl(file);
    AVIFILEINFOA full{};
    std::strcpy(full.szFileType, "AVI file");
    if (f->writer)
    {
        const AviWriter& w = *f->writer;
        full.dwCaps = AVIFILECAPS_CANWRITE;
        full.dwFlags = AVIFILEINFO_HASINDEX;
        full.dwStreams = f->everCreated ? 1 : 0;
        full.dwSuggestedBufferSize = w.largestFrame();
        full.dwWidth = static_cast<DWORD>(w.format().biWidth);
        full.dwHeight = static_cast<DWORD>(w.format().biHeight < 0 ? -static_cast<int64_t>(w.format().biHeight)
                                                                   : w.format().biHeight);
        full.dwScale = w.stream().scale;
        full.dwRate = w.stream().rate;
        full.dwLength = w.frames();
    }
    else
    {
        const AviContents& c = f->contents;
        full.dwMaxBytesPerSec = c.main.maxBytesPerSec;
        full.dwFlags = c.main.flags & (AVIFILEINFO_HASINDEX | AVIFILEINFO_MUSTUSEINDEX | AVIFILEINFO_ISINTERLEAVED |
                                       AVIFILEINFO_WASCAPTUREFILE | AVIFILEINFO_COPYRIGHTED);
        full.dwCaps = AVIFILECAPS_CANREAD;
        full.dwStreams = static_cast<DWORD>(c.streams.size());
        full.dwSuggestedBufferSize = c.main.suggestedBufferSize;
        full.dwWidth = c.main.width;
        full.dwHeight = c.main.height;
        // Without a video stream, the rate comes from the main header: 40000 microseconds per
        // frame gives 40000/1000000, which is 25 fps. Zero gives scale 1 and rate 0.
        full.dwScale = c.main.microSecPerFrame ? c.main.microSecPerFrame : 1;
        full.dwRate = c.main.microSecPerFrame ? 1000000 : 0;
        full.dwLength = c.main.totalFrames;
        // The first video stream gives the exact rate, the length with every segment, and the
        // size when the main header leaves it out.
        for (const StreamContents& s : c.streams)
        {
            if (s.header.type != streamtypeVIDEO) continue;
            full.dwScale = s.header.scale;
            full.dwRate = s.header.rate;
            full.dwLength = static_cast<DWORD>(std::min<size_t>(s.chunks.size(), 0x7FFFFFFF));
            if ((full.dwWidth == 0 || full.dwHeight == 0) && s.format.size() >= sizeof(BITMAPINFOHEADER))
            {
                BITMAPINFOHEADER h;
                std::memcpy(&h, s.format.data(), sizeof h);
                full.dwWidth = static_cast<DWORD>(std::max<LONG>(h.biWidth, 0));
                full.dwHeight = static_cast<DWORD>(h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight);
            }
            break;
        }
    }
    std::memcpy(info, &full, std::min<size_t>(static_cast<size_t>(size), sizeof full));
    return AVIERR_OK;
}

// index counts among streams of the requested type, or among all streams when type is 0. For
// streams video, audio, video, a video request with index 1 yields the third. Each call makes a
// new ReadStream holding its own file reference. A file being written offers only its created
// stream, at index 0.
HRESULT AVIFileGetStream(PAVIFILE file, PAVISTREAM* stream, DWORD type, LONG index)
{
    if (!stream) return AVIERR_BADPARAM;
    *stream = nullptr;
    if (!file) return AVIERR_BADPARAM;
    FileImpl* f = impl(file);
    if (index < 0) return AVIERR_NODATA;
    if (f->writer)
    {
        if (!f->created || index != 0 || (type != 0 && type != streamtypeVIDEO)) return AVIERR_NODATA;
        f->created->AddRef();
        *stream = f->created;
        return AVIERR_OK;
    }
    LONG seen = 0;
    for (size_t i = 0; i < f->contents.streams.size(); ++i)
    {
        if (type != 0 && f->contents.streams[i].header.type != type) continue;
        if (seen++ != index) continue;
        auto* s = new (std::nothrow) ReadStream(f, static_cast<unsigned>(i));
        if (!s) return AVIERR_MEMORY;
        f->AddRef();
        *stream = s;
        return AVIERR_OK;
    }
    return AVIERR_NODATA;
}

// A file may create one video stream, once, with nonzero scale and rate. The writer fills in the
// length and buffer size later.
HRESULT AVIFileCreateStreamA(PAVIFILE file, PAVISTREAM* stream, AVISTREAMINFOA* info)
{
    if (!stream) return AVIERR_BADPARAM;
    *stream = nullptr;
    if (!file || !info) return AVIERR_BADPARAM;
    FileImpl* f = impl(file);
    if (!f->writer) return AVIERR_READONLY;
    if (f->everCreated || info->fccType != streamtypeVIDEO) return AVIERR_UNSUPPORTED;
    if (info->dwScale == 0 || info->dwRate == 0) return AVIERR_BADPARAM;
    AviStreamHeader h{};
    h.type = info->fccType;
    h.handler = info->fccHandler;
    h.flags = info->dwFlags;
    h.priority = info->wPriority;
    h.language = info->wLanguage;
    h.initialFrames = info->dwInitialFrames;
    h.scale = info->dwScale;
    h.rate = info->dwRate;
    h.start = info->dwStart;
    h.quality = info->dwQuality;
    h.frameLeft = clamp16(info->rcFrame.left);
    h.frameTop = clamp16(info->rcFrame.top);
    h.frameRight = clamp16(info->rcFrame.right);
    h.frameBottom = clamp16(info->rcFrame.bottom);
    auto* s = new (std::nothrow) WriteStream(f);
    if (!s) return AVIERR_MEMORY;
    f->writer->setStream(h);
    // The stream's reference to the file, released by the WriteStream destructor.
    f->AddRef();
    f->created = s;
    f->everCreated = true;
    *stream = s;
    return AVIERR_OK;
}

ULONG AVIFileRelease(PAVIFILE file) { return file ? file->Release() : 0; }

// The source must be a stream being written. A CompressedStream has no writer, so compressed
// streams cannot be chained. A zero handler means comptypeDIB. The handler recorded in the header
// comes from ICGetInfo.
HRESULT AVIMakeCompressedStream(PAVISTREAM* compressed, PAVISTREAM source, AVICOMPRESSOPTIONS* options, CLSID*)
{
    if (!compressed) return AVIERR_BADPARAM;
    *compressed = nullptr;
    if (!source || !options) return AVIERR_BADPARAM;
    StreamImpl* target = impl(source);
    if (!target->writer()) return AVIERR_READONLY;
    if (options->fccType != streamtypeVIDEO) return AVIERR_UNSUPPORTED;
    const DWORD handler = options->fccHandler ? options->fccHandler : comptypeDIB;
    HIC hic = ICOpen(ICTYPE_VIDEO, handler, ICMODE_COMPRESS);
    if (!hic) return AVIERR_NOCOMPRESSOR;
    ICINFO info{};
    ICGetInfo(hic, &info, sizeof info);
    // On success the stream owns hic and closes it.
    auto* s = new (std::nothrow) CompressedStream(target, hic, info.fccHandler, options->dwQuality);
    if (!s)
    {
        ICClose(hic);
        return AVIERR_MEMORY;
    }
    *compressed = s;
    return AVIERR_OK;
}

HRESULT AVIStreamSetFormat(PAVISTREAM stream, LONG position, LPVOID format, LONG formatSize)
{
    if (!stream) return AVIERR_BADPARAM;
    return impl(stream)->setFormat(position, format, formatSize);
}

HRESULT AVIStreamWrite(PAVISTREAM stream, LONG start, LONG samples, LPVOID buffer, LONG bufferSize, DWORD flags,
                       LONG* samplesWritten, LONG* bytesWritten)
{
    // The outputs are zeroed before any check, so a failed call reports nothing written.
    if (samplesWritten) *samplesWritten = 0;
    if (bytesWritten) *bytesWritten = 0;
    if (!stream) return AVIERR_BADPARAM;
    return impl(stream)->write(start, samples, buffer, bufferSize, flags, samplesWritten, bytesWritten);
}

// -1 for a null stream.
LONG AVIStreamLength(PAVISTREAM stream) { return stream ? impl(stream)->length() : -1; }

ULONG AVIStreamRelease(PAVISTREAM stream) { return stream ? stream->Release() : 0; }

PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM stream, LPBITMAPINFOHEADER wanted)
{
    // Only read streams return a decoder; the others use the base class's null.
    return stream ? impl(stream)->openDecoder(wanted) : nullptr;
}

LPVOID AVIStreamGetFrame(PGETFRAME decoder, LONG position)
{
    // Valid only for decoders returned by AVIStreamGetFrameOpen.
    return decoder ? static_cast<FrameDecoder*>(decoder)->frame(position) : nullptr;
}

HRESULT AVIStreamGetFrameClose(PGETFRAME decoder)
{
    if (!decoder) return AVIERR_BADHANDLE;
    decoder->Release();
    return AVIERR_OK;
}

HRESULT platform::vfw::openAviOnMemory(const void* data, size_t size, PAVIFILE* file)
{
    if (!file) return AVIERR_BADPARAM;
    *file = nullptr;
    // A null pointer is accepted only with size 0.
    if (!data && size) return AVIERR_BADPARAM;
    return openForReading(detail::memorySource(data, size), file);
}
