// The compression manager: enumeration as a recorder does it, format negotiation, and frames
// compressed and decompressed through the messages.
#include "platform/vfw/compressors.h"
#include "vfw_test_support.h"

#include <gtest/gtest.h>

#include <string>

using namespace vfw_test;

namespace
{
// Keeps only the low byte of each unit, which is enough for the ASCII names compared here.
std::string narrow(const char16_t* s)
{
    std::string out;
    for (; *s; ++s) out.push_back(static_cast<char>(*s));
    return out;
}

// Passes a pointer as a message parameter.
DWORD_PTR param(const void* p) { return reinterpret_cast<DWORD_PTR>(p); }

// Closes the compressor when the test leaves scope, and skips a null handle from a failed open.
struct Handle
{
    HIC h;
    explicit Handle(HIC hic) : h(hic) {}
    ~Handle()
    {
        if (h) ICClose(h);
    }
};
} // namespace

// The loop of a recorder: numbers until ICInfo says no, each opened for a query with a 640 by
// 480 24-bit probe.
TEST(Compressors, EnumerateTheTwoInstalledOnes)
{
    const BITMAPINFOHEADER probe = frameFormat(640, 480);
    std::vector<std::string> seen;
    // The cap of 1000 ends the loop even if ICInfo never says no.
    for (DWORD i = 0; i < 1000; ++i)
    {
        ICINFO info{};
        if (!ICInfo(ICTYPE_VIDEO, i, &info)) break;
        EXPECT_EQ(info.dwSize, sizeof(ICINFO));
        EXPECT_EQ(info.fccType, ICTYPE_VIDEO);
        HIC hic = ICOpen(info.fccType, info.fccHandler, ICMODE_QUERY);
        ASSERT_NE(hic, nullptr);
        BITMAPINFOHEADER out{};
        ASSERT_EQ(ICSendMessage(hic, ICM_COMPRESS_GET_FORMAT, param(&probe), param(&out)), ICERR_OK);
        ICINFO got{};
        EXPECT_EQ(ICGetInfo(hic, &got, sizeof got), static_cast<LRESULT>(sizeof got));
        DWORD quality = 0;
        const LRESULT q = ICSendMessage(hic, ICM_GETDEFAULTQUALITY, param(&quality), 0);
        // Each entry reads "description|quality flag|default quality|output is BI_RGB". A
        // compressor that does not answer the quality query records 0.
        seen.push_back(narrow(got.szDescription) + "|" + std::to_string(got.dwFlags & VIDCF_QUALITY) + "|" +
                       std::to_string(q == ICERR_OK ? quality : 0) + "|" + std::to_string(out.biCompression == BI_RGB));
        EXPECT_EQ(out.biWidth, 640);
        EXPECT_EQ(out.biHeight, 480);
        EXPECT_EQ(ICClose(hic), ICERR_OK);
        // A second close, or any message sent after close, gets ICERR_BADHANDLE.
        EXPECT_EQ(ICClose(hic), ICERR_BADHANDLE);
        EXPECT_EQ(ICSendMessage(hic, ICM_GETINFO, param(&got), sizeof got), ICERR_BADHANDLE);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"Uncompressed frames|0|0|1", "Motion JPEG|1|8500|0"}));

    ICINFO info{};
    // Type 0 matches any type. The lower-case handler is found and reported back in upper case.
    ASSERT_TRUE(ICInfo(0, mmioFOURCC('m', 'j', 'p', 'g'), &info));
    EXPECT_EQ(info.fccHandler, mmioFOURCC('M', 'J', 'P', 'G'));
    EXPECT_EQ(narrow(info.szName), "MJPG");
    // An audio type, an unknown handler, and draw mode each find or open nothing.
    EXPECT_FALSE(ICInfo(mmioFOURCC('a', 'u', 'd', 'c'), 0, &info));
    EXPECT_FALSE(ICInfo(ICTYPE_VIDEO, mmioFOURCC('X', 'V', 'I', 'D'), &info));
    EXPECT_EQ(ICOpen(ICTYPE_VIDEO, mmioFOURCC('X', 'V', 'I', 'D'), ICMODE_COMPRESS), nullptr);
    EXPECT_EQ(ICOpen(ICTYPE_VIDEO, comptypeDIB, ICMODE_DRAW), nullptr);
    // The type is accepted as upper-case VIDC and the handler in lower case with a trailing space.
    Handle upper(ICOpen(mmioFOURCC('V', 'I', 'D', 'C'), mmioFOURCC('d', 'i', 'b', ' '), ICMODE_DECOMPRESS));
    EXPECT_NE(upper.h, nullptr);
    // Messages the compressor does not know get ICERR_UNSUPPORTED.
    EXPECT_EQ(ICSendMessage(upper.h, ICM_USER + 100, 0, 0), ICERR_UNSUPPORTED);
}

TEST(Compressors, NegotiateFormats)
{
    struct Case
    {
        const char* name;
        DWORD handler;
        UINT message;
        BITMAPINFOHEADER in;
        bool withOut;
        BITMAPINFOHEADER out;
        LRESULT expected;
    };
    BITMAPINFOHEADER mjpg = frameFormat(64, 48);
    mjpg.biCompression = mmioFOURCC('M', 'J', 'P', 'G');
    BITMAPINFOHEADER bitfields = frameFormat(64, 48, 32);
    bitfields.biCompression = BI_BITFIELDS;
    const DWORD dib = comptypeDIB, jpeg = mmioFOURCC('M', 'J', 'P', 'G');
    // "too wide" is refused at 40000 pixels. An output format is accepted only when it matches
    // what the compressor would choose for that input. For decompression, MJPG goes to 24 or 32
    // bits at the same size only.
    const Case cases[] = {
        {"24 bits compress", jpeg, ICM_COMPRESS_QUERY, frameFormat(64, 48), false, {}, ICERR_OK},
        {"32 bits compress", jpeg, ICM_COMPRESS_QUERY, frameFormat(64, 48, 32), false, {}, ICERR_OK},
        {"top-down compress", dib, ICM_COMPRESS_QUERY, frameFormat(64, -48), false, {}, ICERR_OK},
        {"16 bits refused", jpeg, ICM_COMPRESS_QUERY, frameFormat(64, 48, 16), false, {}, ICERR_BADFORMAT},
        {"bit fields refused", dib, ICM_COMPRESS_QUERY, bitfields, false, {}, ICERR_BADFORMAT},
        {"no width", dib, ICM_COMPRESS_QUERY, frameFormat(0, 48), false, {}, ICERR_BADFORMAT},
        {"too wide", dib, ICM_COMPRESS_QUERY, frameFormat(40000, 2), false, {}, ICERR_BADFORMAT},
        {"output it would choose", jpeg, ICM_COMPRESS_QUERY, frameFormat(64, 48), true, mjpg, ICERR_OK},
        {"output of another size", jpeg, ICM_COMPRESS_QUERY, frameFormat(64, 40), true, mjpg, ICERR_BADFORMAT},
        {"MJPG decompress to 32", jpeg, ICM_DECOMPRESS_QUERY, mjpg, true, frameFormat(64, 48, 32), ICERR_OK},
        {"MJPG decompress scaled", jpeg, ICM_DECOMPRESS_QUERY, mjpg, true, frameFormat(32, 24), ICERR_BADFORMAT},
        {"DIB takes no MJPG", dib, ICM_DECOMPRESS_QUERY, mjpg, false, {}, ICERR_BADFORMAT},
        {"MJPG takes no DIB", jpeg, ICM_DECOMPRESS_QUERY, frameFormat(64, 48), false, {}, ICERR_BADFORMAT},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Handle h(ICOpen(ICTYPE_VIDEO, c.handler, ICMODE_QUERY));
        ASSERT_NE(h.h, nullptr);
        // With withOut false, the output pointer is 0, so only the input format is checked.
        EXPECT_EQ(ICSendMessage(h.h, c.message, param(&c.in), c.withOut ? param(&c.out) : 0), c.expected);
    }
    Handle h(ICOpen(ICTYPE_VIDEO, mmioFOURCC('M', 'J', 'P', 'G'), ICMODE_QUERY));
    const BITMAPINFOHEADER in = frameFormat(64, 48);
    // With no output buffer, GET_FORMAT returns the size the format needs: one 40-byte
    // BITMAPINFOHEADER.
    EXPECT_EQ(ICSendMessage(h.h, ICM_COMPRESS_GET_FORMAT, param(&in), 0), static_cast<LRESULT>(sizeof(BITMAPINFOHEADER)));
    // The worst-case compressed size must cover at least the raw frame, 64 × 48 × 3 = 9216 bytes.
    EXPECT_GE(ICSendMessage(h.h, ICM_COMPRESS_GET_SIZE, param(&in), 0), 64 * 48 * 3);
    BITMAPINFOHEADER out{};
    ASSERT_EQ(ICSendMessage(h.h, ICM_DECOMPRESS_GET_FORMAT, param(&mjpg), param(&out)), ICERR_OK);
    EXPECT_EQ(out.biBitCount, 24);
    EXPECT_EQ(out.biCompression, BI_RGB);
    // Rows of 64 × 3 = 192 bytes need no padding, so the image is 192 × 48 = 9216 bytes.
    EXPECT_EQ(out.biSizeImage, static_cast<DWORD>(64 * 3 * 48));
}

namespace
{
// Compresses one smooth frame at a quality; the compressed bytes.
std::vector<uint8_t> compressFrame(HIC h, int width, int height, DWORD quality, BITMAPINFOHEADER& packed)
{
    const BITMAPINFOHEADER in = frameFormat(width, height);
    EXPECT_EQ(ICSendMessage(h, ICM_COMPRESS_GET_FORMAT, param(&in), param(&packed)), ICERR_OK);
    // The output buffer is sized from the compressor's worst case, then cut down to the real
    // length after compressing.
    std::vector<uint8_t> out(static_cast<size_t>(ICSendMessage(h, ICM_COMPRESS_GET_SIZE, param(&in), param(&packed))));
    EXPECT_EQ(ICSendMessage(h, ICM_COMPRESS_BEGIN, param(&in), param(&packed)), ICERR_OK);
    std::vector<uint8_t> frame = makeFrame(width, height, 1);
    // The compressor stores the compressed length in header.biSizeImage, which is used to trim the
    // buffer.
    BITMAPINFOHEADER header = packed;
    DWORD ckid = 0, flags = 0;
    // Flags, output format and buffer, input format and pixels, chunk id, flags out, frame number
    // 0, no frame size limit, the given quality on a 0–10000 scale, and no previous frame.
    ICCOMPRESS c{ICCOMPRESS_KEYFRAME, &header, out.data(), const_cast<BITMAPINFOHEADER*>(&in), frame.data(), &ckid,
                 &flags, 0, 0, quality, nullptr, nullptr};
    EXPECT_EQ(ICSendMessage(h, ICM_COMPRESS, param(&c), sizeof c), ICERR_OK);
    EXPECT_EQ(ICSendMessage(h, ICM_COMPRESS_END, 0, 0), ICERR_OK);
    // A key-frame request must come back flagged as a key frame.
    EXPECT_EQ(flags, AVIIF_KEYFRAME);
    out.resize(header.biSizeImage);
    return out;
}

LRESULT decompressFrame(HIC h, BITMAPINFOHEADER packed, const std::vector<uint8_t>& data, std::vector<uint8_t>& frame,
                        int bits)
{
    // packed is taken by value, so writing the data length into biSizeImage does not change the
    // caller's header.
    BITMAPINFOHEADER out = frameFormat(packed.biWidth, packed.biHeight, bits);
    LRESULT r = ICSendMessage(h, ICM_DECOMPRESS_BEGIN, param(&packed), param(&out));
    if (r != ICERR_OK) return r;
    frame.assign(out.biSizeImage, 0);
    // biSizeImage tells the decompressor how many compressed bytes are valid.
    packed.biSizeImage = static_cast<DWORD>(data.size());
    ICDECOMPRESS d{0, &packed, const_cast<uint8_t*>(data.data()), &out, frame.data(), 0};
    r = ICSendMessage(h, ICM_DECOMPRESS, param(&d), sizeof d);
    // END is sent even after a failed decompress, so the next call can begin again.
    ICSendMessage(h, ICM_DECOMPRESS_END, 0, 0);
    return r;
}

// Puts the header in front of the pixels, giving the packed DIB that unpack reads.
std::vector<uint8_t> withHeader(const BITMAPINFOHEADER& h, const std::vector<uint8_t>& pixels)
{
    std::vector<uint8_t> dib(sizeof h);
    std::memcpy(dib.data(), &h, sizeof h);
    dib.insert(dib.end(), pixels.begin(), pixels.end());
    return dib;
}
} // namespace

TEST(Compressors, MotionJpegFramesThroughTheMessages)
{
    Handle h(ICOpen(ICTYPE_VIDEO, mmioFOURCC('M', 'J', 'P', 'G'), ICMODE_COMPRESS));
    BITMAPINFOHEADER packed{};
    // Qualities 1000 and 9500 must give a smaller stream at the lower one. packed is the same for
    // both, since only the quality differs.
    const std::vector<uint8_t> low = compressFrame(h.h, 50, 30, 1000, packed);
    const std::vector<uint8_t> high = compressFrame(h.h, 50, 30, 9500, packed);
    EXPECT_EQ(packed.biCompression, mmioFOURCC('M', 'J', 'P', 'G'));
    EXPECT_LT(low.size(), high.size());
    ASSERT_GE(high.size(), 4u);
    EXPECT_EQ(high[0], 0xFF);
    EXPECT_EQ(high[1], 0xD8);   // a JPEG stream

    for (int bits : {24, 32})
    {
        SCOPED_TRACE(bits);
        std::vector<uint8_t> frame;
        ASSERT_EQ(decompressFrame(h.h, packed, high, frame, bits), ICERR_OK);
        // After JPEG, each channel may be off by up to 12, at either output depth.
        EXPECT_LE(worstError(unpack(withHeader(frameFormat(50, 30, bits), frame).data()), 1), 12);
    }

    // Many Motion-JPEG writers leave out the Huffman tables and rely on the standard ones.
    std::vector<uint8_t> bare;
    // Copies the stream with every Huffman table segment (marker 0xFFC4) removed. A segment's
    // 2-byte big-endian length counts from after the marker, so 2 + length bytes are skipped. For
    // example, length 0x001F skips 33 bytes. From the start-of-scan marker 0xFFDA on, the rest is
    // copied unchanged.
    for (size_t i = 0; i < high.size();)
    {
        if (high[i] == 0xFF && high[i + 1] == 0xDA)
        {
            bare.insert(bare.end(), high.begin() + static_cast<long>(i), high.end());
            break;
        }
        if (high[i] == 0xFF && high[i + 1] == 0xC4)
        {
            i += 2 + ((high[i + 2] << 8) | high[i + 3]);
            continue;
        }
        bare.push_back(high[i++]);
    }
    ASSERT_LT(bare.size(), high.size());
    std::vector<uint8_t> full, fromBare;
    ASSERT_EQ(decompressFrame(h.h, packed, high, full, 24), ICERR_OK);
    ASSERT_EQ(decompressFrame(h.h, packed, bare, fromBare, 24), ICERR_OK);
    // Identical pixels show that a stream without tables is decoded with the standard ones.
    EXPECT_EQ(fromBare, full);

    std::vector<uint8_t> frame;
    // Half a stream, 300 bytes of 0x41 that are not JPEG, and a header one pixel wider than the
    // data are all refused as bad formats.
    std::vector<uint8_t> cut(high.begin(), high.begin() + static_cast<long>(high.size() / 2));
    EXPECT_EQ(decompressFrame(h.h, packed, cut, frame, 24), ICERR_BADFORMAT);
    std::vector<uint8_t> noise(300, 0x41);
    EXPECT_EQ(decompressFrame(h.h, packed, noise, frame, 24), ICERR_BADFORMAT);
    BITMAPINFOHEADER otherSize = packed;
    otherSize.biWidth = 51;
    EXPECT_EQ(decompressFrame(h.h, otherSize, high, frame, 24), ICERR_BADFORMAT);
    ICDECOMPRESS none{};
    // Decompressing without a preceding BEGIN fails with ICERR_ERROR.
    EXPECT_EQ(ICSendMessage(h.h, ICM_DECOMPRESS, param(&none), sizeof none), ICERR_ERROR);   // not begun
}

TEST(Compressors, UncompressedFramesPassThrough)
{
    Handle h(ICOpen(ICTYPE_VIDEO, comptypeDIB, ICMODE_COMPRESS));
    BITMAPINFOHEADER packed{};
    const std::vector<uint8_t> stored = compressFrame(h.h, 7, 5, ICQUALITY_DEFAULT, packed);
    EXPECT_EQ(packed.biCompression, BI_RGB);
    // The DIB compressor stores the input frame byte for byte.
    EXPECT_EQ(stored, makeFrame(7, 5, 1));
    std::vector<uint8_t> frame;
    ASSERT_EQ(decompressFrame(h.h, packed, stored, frame, 32), ICERR_OK);
    // Expanding 24-bit input to 32 bits must lose nothing.
    EXPECT_EQ(worstError(unpack(withHeader(frameFormat(7, 5, 32), frame).data()), 1), 0);
    // One byte less than a whole frame is refused with ICERR_BADSIZE.
    std::vector<uint8_t> shortFrame(stored.begin(), stored.end() - 1);
    EXPECT_EQ(decompressFrame(h.h, packed, shortFrame, frame, 24), ICERR_BADSIZE);
}
