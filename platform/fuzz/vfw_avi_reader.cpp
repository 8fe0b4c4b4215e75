// Fuzz target: arbitrary bytes opened as an AVI file, every stream asked for its frames at the
// stream's size and scaled; nothing may be read outside the input or decoded past the limits.
#include "platform/vfw/vfw.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// The value's four bytes in memory order.
std::string u32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// Builds a RIFF chunk: a four-byte id, a 32-bit data size, the data, and a pad byte after odd data
// that the size does not count. Three data bytes give a 12-byte chunk whose size field says 3.
std::string chunk(const std::string& id, const std::string& data)
{
    std::string out = id + u32(static_cast<uint32_t>(data.size())) + data;
    if (data.size() & 1) out.push_back('\0');
    return out;
}
// A LIST chunk, whose data starts with the four-character list type.
std::string list(const std::string& type, const std::string& body) { return chunk("LIST", type + body); }

template <class T>
std::string bytesOf(const T& v)
{
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// Builds the header list for one video stream. It holds a 56-byte main header whose first ten
// 32-bit fields are set, width and height last. It also holds a stream list: a 56-byte stream
// header with its first nine fields set and the frame count last, a 24-bit BITMAPINFOHEADER format
// with the given compression, and an indx chunk only when `indx` is not empty.
std::string header(int width, int height, uint32_t frames, DWORD compression, const std::string& indx)
{
    std::string avih(56, '\0');
    const uint32_t main[10] = {40000, 0, 0, 0x10, frames, 0, 1, 0, static_cast<uint32_t>(width),
                               static_cast<uint32_t>(height)};
    std::memcpy(avih.data(), main, sizeof main);
    std::string strh(56, '\0');
    const uint32_t head[] = {mmioFOURCC('v', 'i', 'd', 's'), compression, 0, 0, 0, 1, 25, 0, frames};
    std::memcpy(strh.data(), head, sizeof head);
    BITMAPINFOHEADER f{};
    f.biSize = sizeof f;
    f.biWidth = width;
    f.biHeight = height;
    f.biPlanes = 1;
    f.biBitCount = 24;
    f.biCompression = compression;
    std::string strl = chunk("strh", strh) + chunk("strf", bytesOf(f));
    if (!indx.empty()) strl += chunk("indx", indx);
    return list("hdrl", chunk("avih", avih) + list("strl", strl));
}

// A small file: `frames` chunks in one movie list, indexed by idx1.
std::string plainAvi(int width, int height, DWORD compression, const std::vector<std::string>& frames)
{
    std::string movi, idx1;
    // idx1 offsets count from the "movi" type of the movie list, so the first chunk sits at 4.
    // Each chunk moves the next one by 8 header bytes plus its padded size, so two 24-byte frames
    // and an empty one get 4, 36 and 68.
    uint32_t offset = 4;
    for (const std::string& f : frames)
    {
        movi += chunk("00dc", f);
        idx1 += "00dc" + u32(0x10) + u32(offset) + u32(static_cast<uint32_t>(f.size()));
        offset += static_cast<uint32_t>(8 + f.size() + (f.size() & 1));
    }
    const std::string body = "AVI " + header(width, height, static_cast<uint32_t>(frames.size()), compression, "") +
                             list("movi", movi) + chunk("idx1", idx1);
    // The RIFF size counts everything after the size field.
    return "RIFF" + u32(static_cast<uint32_t>(body.size())) + body;
}

// Two segments, one frame each, with a super index and a standard index per segment.
std::string odmlAvi(const std::string& frame0, const std::string& frame1)
{
    // A zeroed placeholder for the super index, made of 24 header bytes and two 16-byte entries.
    // It is filled in once the segments' offsets are known.
    const std::string superIndex(24 + 2 * 16, '\0');
    // The first RIFF size starts at 0 and is patched after the first segment is appended.
    std::string file = "RIFF" + u32(0) + "AVI " + header(2, 2, 2, BI_RGB, superIndex);
    // Offset of the indx chunk's data, past its id and size.
    const size_t indxAt = file.find("indx") + 8;
    auto segment = [&](const std::string& frame) {
        // moviAt is where this segment's LIST chunk will start. ixAt is computed before the ix00
        // chunk is appended, so it is that chunk's offset in the file.
        const size_t moviAt = file.size();
        std::string movi = "movi" + chunk("00db", frame);
        const size_t ixAt = moviAt + 8 + movi.size();
        // The six 32-bit words of the standard index header, with moviAt as the base offset.
        const uint32_t ix[6] = {2u | (1u << 24), 1, mmioFOURCC('0', '0', 'd', 'b'), static_cast<uint32_t>(moviAt), 0, 0};
        // One entry, followed by the frame's size. Offset 20 from the base reaches the frame data:
        // 8 bytes of LIST header, 4 of "movi" and 8 of the 00db header.
        movi += chunk("ix00", bytesOf(ix) + u32(4 + 8 + 8) + u32(static_cast<uint32_t>(frame.size())));
        file += chunk("LIST", movi);
        return ixAt;
    };
    const size_t ix0 = segment(frame0);
    // The first RIFF counts everything but its own 8-byte header. The second, AVIX, is sized the
    // same way once its segment is appended.
    const std::string riff0 = u32(static_cast<uint32_t>(file.size() - 8));
    file.replace(4, 4, riff0);
    const size_t riff1 = file.size();
    file += "RIFF" + u32(0) + "AVIX";
    const size_t ix1 = segment(frame1);
    file.replace(riff1 + 4, 4, u32(static_cast<uint32_t>(file.size() - riff1 - 8)));
    // The super index starts with three words, the second being the count of the two entries
    // written below.
    const uint32_t head[3] = {4u, 2, mmioFOURCC('0', '0', 'd', 'b')};
    std::memcpy(file.data() + indxAt, head, sizeof head);
    size_t at = indxAt + 24;
    for (size_t ix : {ix0, ix1})
    {
        const uint64_t pos = ix;
        std::memcpy(file.data() + at, &pos, 8);
        // Each entry holds the 64-bit file offset of an ix00 chunk, its total size 40 (8 header
        // bytes, 24 of ix, 8 of the entry), and a duration of one frame.
        const uint32_t sizeAndDuration[2] = {8 + 24 + 8, 1};
        std::memcpy(file.data() + at + 8, sizeAndDuration, 8);
        at += 16;
    }
    return file;
}

// Makes one key frame with the MJPG compressor at the given size, using the compressor's own
// output format and buffer size. The result is the first biSizeImage bytes that the compressor
// reports.
std::string jpegFrame(int width, int height)
{
    HIC h = ICOpen(ICTYPE_VIDEO, mmioFOURCC('M', 'J', 'P', 'G'), ICMODE_COMPRESS);
    BITMAPINFOHEADER in{};
    in.biSize = sizeof in;
    in.biWidth = width;
    in.biHeight = height;
    in.biPlanes = 1;
    in.biBitCount = 24;
    BITMAPINFOHEADER out{};
    ICSendMessage(h, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<DWORD_PTR>(&in), reinterpret_cast<DWORD_PTR>(&out));
    std::vector<uint8_t> buffer(static_cast<size_t>(
        ICSendMessage(h, ICM_COMPRESS_GET_SIZE, reinterpret_cast<DWORD_PTR>(&in), reinterpret_cast<DWORD_PTR>(&out))));
    ICSendMessage(h, ICM_COMPRESS_BEGIN, reinterpret_cast<DWORD_PTR>(&in), reinterpret_cast<DWORD_PTR>(&out));
    // 24-bit rows are padded to four bytes. Width 3 needs 9 bytes and takes 12; width 8 takes 24,
    // so 8 by 8 needs 192 bytes.
    std::vector<uint8_t> pixels(static_cast<size_t>((width * 3 + 3) / 4 * 4 * height));
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 37);
    ICCOMPRESS c{ICCOMPRESS_KEYFRAME, &out, buffer.data(), &in, pixels.data(), nullptr, nullptr, 0, 0, 5000,
                 nullptr, nullptr};
    ICSendMessage(h, ICM_COMPRESS, reinterpret_cast<DWORD_PTR>(&c), sizeof c);
    ICClose(h);
    return std::string(reinterpret_cast<const char*>(buffer.data()), out.biSizeImage);
}
} // namespace

std::vector<std::string> fuzzSeeds()
{
    const std::string dib(12 * 2, '\x55');   // 3 by 2 at 24 bits: rows of 12 bytes
    // The seeds cover four layouts: a bottom-up file with an empty last frame, a top-down one,
    // compressed MJPG frames, and a two-segment file with a super index.
    return {plainAvi(3, 2, BI_RGB, {dib, dib, ""}), plainAvi(3, -2, BI_RGB, {dib}),
            plainAvi(8, 8, mmioFOURCC('M', 'J', 'P', 'G'), {jpegFrame(8, 8), jpegFrame(8, 8)}),
            odmlAvi(std::string(16, '\x21'), std::string(16, '\x7E'))};
}

// The pixel limit is set once, on the first input, through the static initializer. 65536 pixels
// is, for example, 256 by 256.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Frame sizes a small input may claim stay cheap to decode.
    static const uint64_t unused = platform::vfw::setMaxFramePixels(1 << 16);
    (void)unused;
    PAVIFILE file = nullptr;
    if (FAILED(platform::vfw::openAviOnMemory(data, size, &file))) return 0;
    AVIFILEINFOA info;
    AVIFileInfoA(file, &info, sizeof info);
    // Streams are requested by increasing index until the file reports none, so every stream is
    // visited whatever its type.
    for (LONG i = 0;; ++i)
    {
        PAVISTREAM stream = nullptr;
        if (FAILED(AVIFileGetStream(file, &stream, 0, i))) break;
        const LONG length = AVIStreamLength(stream);
        BITMAPINFOHEADER scaled{};
        scaled.biSize = sizeof scaled;
        scaled.biWidth = 5;
        scaled.biHeight = 3;
        scaled.biPlanes = 1;
        scaled.biBitCount = 32;
        // Each stream is decoded twice: in its own format (the null request) and scaled to a 5 by
        // 3, 32-bit format. A format with no decoder is skipped for that stream.
        for (LPBITMAPINFOHEADER want : {static_cast<LPBITMAPINFOHEADER>(nullptr), &scaled})
        {
            PGETFRAME decoder = AVIStreamGetFrameOpen(stream, want);
            if (!decoder) continue;
            // At most eight frames are fetched, so a huge frame count stays cheap. Frame `length`,
            // one past the last, is then requested to probe the upper bound.
            for (LONG f = 0; f < length && f < 8; ++f) AVIStreamGetFrame(decoder, f);
            AVIStreamGetFrame(decoder, length);
            AVIStreamGetFrameClose(decoder);
        }
        AVIStreamRelease(stream);
    }
    AVIFileRelease(file);
    return 0;
}
