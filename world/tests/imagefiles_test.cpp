// Screenshot files: BMP bytes and JPEG files checked through ffmpeg as an independent reader,
// and the pixel conversions.
#include "world/Source/Plugins/ImageFiles.h"

#include "common/include/dprintf.h"
#include "tools/testing/RunProcess.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
// Filled by capture while a Capture is alive; each Capture clears it on entry and puts the
// previous output hook back when it ends.
std::string printed;
void capture(const char* text) { printed += text; }

struct Capture
{
    Capture() : previous(pDPrintOutputProc)
    {
        printed.clear();
        pDPrintOutputProc = capture;
    }
    ~Capture() { pDPrintOutputProc = previous; }
    DPrintOutputProc previous;
};

// Reads in host byte order through memcpy, so odd offsets are allowed; matching the little-endian
// BMP fields relies on a little-endian host.
uint32_t u32(const std::string& b, size_t at)
{
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
uint16_t u16(const std::string& b, size_t at)
{
    uint16_t v;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}

// The checks through the external tools run only when both programs exist at these fixed paths;
// otherwise they are skipped and the rest of each test still runs.
bool haveFfmpeg() { return std::filesystem::exists("/usr/bin/ffmpeg") && std::filesystem::exists("/usr/bin/ffprobe"); }

// The picture as top-down RGB, decoded by ffmpeg.
std::string decodeWithFfmpeg(const std::string& path)
{
    // ffmpeg writes raw rgb24 rows to standard output, which comes back in r.out; a failed run is
    // a non-fatal expectation, so the caller still gets whatever output there was.
    auto r = testing_support::runProcess("/usr/bin/ffmpeg", {"-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt",
                                                             "rgb24", "-"},
                                         std::filesystem::path(path).parent_path().string());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

std::string probe(const std::string& path, const char* entries)
{
    // csv=p=0 prints bare comma-separated values ending in a newline, e.g. "mjpeg,40,24\n" for the
    // colour file.
    auto r = testing_support::runProcess("/usr/bin/ffprobe", {"-v", "error", "-show_entries", entries, "-of",
                                                              "csv=p=0", path},
                                         std::filesystem::path(path).parent_path().string());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

// A top-down RGB picture with distinct pixels.
std::vector<uint8_t> picture(int width, int height)
{
    // Pixel (x, y) is R = 40x+10, G = 70y+5, B = 200-30x kept to 8 bits; (2, 1) gives 90, 75, 140.
    // Values wrap for wide pictures.
    std::vector<uint8_t> p(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            uint8_t* q = &p[(size_t(y) * size_t(width) + size_t(x)) * 3];
            q[0] = uint8_t(40 * x + 10);
            q[1] = uint8_t(70 * y + 5);
            q[2] = uint8_t(200 - 30 * x);
        }
    return p;
}
} // namespace

TEST(BmpFile, TwentyFourAndThirtyTwoBitInputGivePaddedTwentyFourBitFiles)
{
    testing_support::TempDir dir;
    // 3 by 2, bottom-up B, G, R input; the 32-bit copy carries a fourth byte of 0xEE.
    const std::vector<uint8_t> rgb = picture(3, 2);
    std::vector<uint8_t> bgr24(18), bgr32(24);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
        {
            // Input row y is picture row 1 - y, so the input runs bottom-up, and each pixel is
            // reversed to B, G, R.
            const uint8_t* s = &rgb[(size_t(1 - y) * 3 + size_t(x)) * 3]; // bottom row first
            uint8_t* a = &bgr24[(size_t(y) * 3 + size_t(x)) * 3];
            uint8_t* b = &bgr32[(size_t(y) * 3 + size_t(x)) * 4];
            a[0] = b[0] = s[2];
            a[1] = b[1] = s[1];
            a[2] = b[2] = s[0];
            b[3] = 0xEE;
        }
    struct Case
    {
        const char* name;
        const uint8_t* pixels;
        int pitch, bits;
    } cases[] = {{"24", bgr24.data(), 9, 24}, {"32", bgr32.data(), 12, 32}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = dir / (std::string(c.name) + ".bmp");
        BmpImager::storeImage(c.pixels, 3, 2, c.pitch, c.bits, path.c_str());
        const std::string b = dir.read(std::string(c.name) + ".bmp");
        // 94 is 70 bytes before the pixels plus two rows of 9 bytes padded to 12; both input
        // depths must give this same 24-bit file.
        ASSERT_EQ(b.size(), 94u);
        EXPECT_EQ(b.substr(0, 2), "BM");
        EXPECT_EQ(u32(b, 2), 94u);
        // Standard BMP fields: pixel offset 70 (14-byte file header, 40-byte info header, then 16
        // bytes from 54 where the masks sit), width 3, height 2, 24 bits, compression 0 and image
        // size 24; red and blue masks are written even so.
        EXPECT_EQ(u32(b, 10), 70u);
        EXPECT_EQ(u32(b, 14), 40u);
        EXPECT_EQ(u32(b, 18), 3u);
        EXPECT_EQ(u32(b, 22), 2u);
        EXPECT_EQ(u16(b, 28), 24);
        EXPECT_EQ(u32(b, 30), 0u);
        EXPECT_EQ(u32(b, 34), 24u);
        EXPECT_EQ(u32(b, 54), 0x00FF0000u);
        EXPECT_EQ(u32(b, 62), 0x000000FFu);
        for (size_t row = 0; row < 2; ++row)
        {
            // Both inputs must give the rows of the 24-bit input, so the 32-bit fourth byte 0xEE
            // never reaches the file.
            EXPECT_EQ(b.substr(70 + row * 12, 9), std::string(reinterpret_cast<const char*>(&bgr24[row * 9]), 9));
            EXPECT_EQ(b.substr(70 + row * 12 + 9, 3), std::string(3, '\0')) << "padding";
        }
        if (haveFfmpeg())
        {
            // The decoded bottom-up BGR file must equal the top-down RGB picture it came from.
            EXPECT_EQ(decodeWithFfmpeg(path), std::string(rgb.begin(), rgb.end()));
        }
    }
}

TEST(BmpFile, SixteenBitInputKeepsItsPitchAndMasks)
{
    testing_support::TempDir dir;
    const std::vector<uint16_t> pixels = {0xF800, 0x07E0, 0x001F, 0xFFFF}; // 2 by 2, pitch 4
    const std::string path = dir / "16.bmp";
    BmpImager::storeImage(pixels.data(), 2, 2, 4, 16, path.c_str());
    const std::string b = dir.read("16.bmp");
    // 78 is 70 plus two rows of 4 bytes; compression 3 carries the 5-6-5 masks, and the rows are
    // copied unchanged.
    ASSERT_EQ(b.size(), 78u);
    EXPECT_EQ(u16(b, 28), 16);
    EXPECT_EQ(u32(b, 30), 3u);
    EXPECT_EQ(u32(b, 54), 0xF800u);
    EXPECT_EQ(u32(b, 58), 0x07E0u);
    EXPECT_EQ(u32(b, 62), 0x001Fu);
    EXPECT_EQ(std::memcmp(b.data() + 70, pixels.data(), 8), 0);
    if (haveFfmpeg())
    {
        // Bottom-up: the second stored row is the top one.
        const std::string top = decodeWithFfmpeg(path);
        // The top row is the second stored row {0x001F, 0xFFFF}: bytes 0 to 2 are the blue pixel,
        // and byte 6 is the red of the bottom row's first pixel 0xF800.
        ASSERT_EQ(top.size(), 12u);
        EXPECT_EQ(uint8_t(top[0]), 0);   // blue pixel: no red
        EXPECT_EQ(uint8_t(top[2]), 255); // and full blue
        EXPECT_EQ(uint8_t(top[6]), 255); // red pixel of the bottom row
    }
}

TEST(BmpFile, SixteenBitRowsAreStoredAtAMultipleOfFourBytes)
{
    // A BMP reader finds each row from the width alone: width x 2 bytes padded to a multiple of
    // 4, whatever the input's pitch.
    struct Case
    {
        int pitch;
        uint32_t rowBytes;
    };
    // Width 3 means 6 pixel bytes padded to 8 whatever the pitch, including pitches with slack
    // well beyond 8.
    const Case cases[] = {{6, 8}, {8, 8}, {10, 8}, {64, 8}};
    testing_support::TempDir dir;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pitch);
        // Slack past the 6 pixel bytes is 0xEE, so any of it copied into the file would break the
        // byte checks below.
        std::vector<uint8_t> source(size_t(c.pitch) * 2, 0xEE);
        const uint16_t row0[3] = {0xF800, 0x07E0, 0x001F}, row1[3] = {0xFFFF, 0x0000, 0xF81F};
        std::memcpy(source.data(), row0, 6);
        std::memcpy(source.data() + c.pitch, row1, 6);
        const std::string path = dir / "odd.bmp";
        BmpImager::storeImage(source.data(), 3, 2, c.pitch, 16, path.c_str());
        const std::string b = dir.read("odd.bmp");
        ASSERT_EQ(b.size(), 70u + 2 * c.rowBytes);
        EXPECT_EQ(u32(b, 2), 70u + 2 * c.rowBytes);
        EXPECT_EQ(u32(b, 34), 2 * c.rowBytes);
        EXPECT_EQ(std::memcmp(b.data() + 70, row0, 6), 0);
        EXPECT_EQ(std::memcmp(b.data() + 70 + c.rowBytes, row1, 6), 0);
        if (haveFfmpeg())
        {
            // Stored row 1 (white, black, magenta) decodes as the top row in bytes 0 to 8; stored
            // row 0 (red, green, blue) fills bytes 9 to 17.
            const std::string top = decodeWithFfmpeg(path);
            ASSERT_EQ(top.size(), 18u);
            EXPECT_EQ(uint8_t(top[0]), 255); // white, top-left
            EXPECT_EQ(uint8_t(top[4]), 0);   // black next to it
            EXPECT_EQ(uint8_t(top[9]), 255) << "bottom-left is red";
            EXPECT_EQ(uint8_t(top[13]), 255) << "bottom-middle is green";
            EXPECT_EQ(uint8_t(top[17]), 255) << "bottom-right is blue";
        }
    }
}

TEST(BmpFile, BadParametersAndUnwritableFilesAreReported)
{
    testing_support::TempDir dir;
    Capture capture;
    const uint8_t pixels[16] = {};
    const std::string path = dir / "x.bmp";
    // Five rejected calls: 8-bit depth, null pixels, null path, a pitch of 1 below the 6 bytes a
    // row needs, and width 0; each prints one line and no file appears.
    BmpImager::storeImage(pixels, 2, 2, 2, 8, path.c_str());
    BmpImager::storeImage(nullptr, 2, 2, 6, 24, path.c_str());
    BmpImager::storeImage(pixels, 2, 2, 6, 24, nullptr);
    BmpImager::storeImage(pixels, 2, 2, 1, 24, path.c_str()); // pitch shorter than a row
    BmpImager::storeImage(pixels, 0, 2, 6, 24, path.c_str());
    std::string expected;
    for (int i = 0; i < 5; ++i) expected += "BmpImager::storeImage: Invalid parameter value\n";
    EXPECT_EQ(printed, expected);
    EXPECT_FALSE(std::filesystem::exists(path));
    printed.clear();
    // A path through missing folders passes the parameter checks and fails only when the file is
    // created, with its own message.
    BmpImager::storeImage(pixels, 2, 2, 6, 24, (dir / "no/such/folder/x.bmp").c_str());
    EXPECT_EQ(printed, "BmpImager::storeImage: Can't create image file\n");
}

TEST(JpegFileTest, ColourAndGreyFilesOpenInAStandardReaderAndReadBack)
{
    testing_support::TempDir dir;
    const int w = 40, h = 24;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            uint8_t* p = &rgb[(size_t(y) * w + size_t(x)) * 3];
            p[0] = uint8_t(x * 6);
            p[1] = uint8_t(y * 10);
            p[2] = 128;
        }
    const std::string colour = dir / "c.jpg", grey = dir / "g.jpg";
    ASSERT_TRUE(JpegFile(colour.c_str(), rgb.data(), w, h, true, 60));
    ASSERT_TRUE(JpegFile(grey.c_str(), rgb.data(), w, h, false, 90));
    if (haveFfmpeg())
    {
        // ffprobe reads the size and a grey pixel format, so the files open in a reader other than
        // the one tested here.
        EXPECT_EQ(probe(colour, "stream=codec_name,width,height"), "mjpeg,40,24\n");
        EXPECT_NE(probe(grey, "stream=pix_fmt").find("gray"), std::string::npos);
    }
    int rw = 0, rh = 0;
    // readJpegSize reads only the size; readJpeg returns full RGB rows, and since JPEG is lossy
    // each byte need only stay within 40 of the input.
    ASSERT_TRUE(readJpegSize(colour.c_str(), &rw, &rh));
    EXPECT_EQ(rw, w);
    EXPECT_EQ(rh, h);
    PixelBuffer back = readJpeg(colour.c_str(), &rw, &rh);
    ASSERT_TRUE(back);
    int worst = 0;
    for (size_t i = 0; i < rgb.size(); ++i) worst = std::max(worst, std::abs(int(back[i]) - int(rgb[i])));
    EXPECT_LT(worst, 40);
    // Grey: one component, repeated into three bytes on reading.
    PixelBuffer greyBack = readJpeg(grey.c_str(), &rw, &rh);
    ASSERT_TRUE(greyBack);
    const uint8_t* corner = &greyBack[(size_t(h - 1) * w + size_t(w - 1)) * 3];
    EXPECT_EQ(corner[0], corner[1]);
    EXPECT_EQ(corner[1], corner[2]);
    // The bottom-right input pixel is (234, 230, 128): 0.299·234 + 0.587·230 + 0.114·128 ≈ 219.6,
    // truncated to 219, with 6 allowed for loss.
    EXPECT_NEAR(corner[0], int(0.299 * 234 + 0.587 * 230 + 0.114 * 128), 6);
}

TEST(JpegFileTest, BadInputAndDamagedFilesFailCleanly)
{
    testing_support::TempDir dir;
    const uint8_t pixel[3] = {1, 2, 3};
    EXPECT_FALSE(JpegFile((dir / "a.jpg").c_str(), nullptr, 1, 1, true, 50));
    EXPECT_FALSE(JpegFile((dir / "a.jpg").c_str(), pixel, 0, 1, true, 50));
    EXPECT_FALSE(JpegFile((dir / "a.jpg").c_str(), pixel, 1, 0, true, 50));
    {
        Capture capture;
        EXPECT_FALSE(JpegFile((dir / "no/a.jpg").c_str(), pixel, 1, 1, true, 50));
        EXPECT_EQ(printed, "JpegFile: Can't open " + (dir / "no/a.jpg") + "\n");
    }
    int w = -1, h = -1;
    EXPECT_FALSE(readJpeg((dir / "missing.jpg").c_str(), &w, &h));
    EXPECT_FALSE(readJpegSize((dir / "missing.jpg").c_str(), &w, &h));
    ASSERT_TRUE(JpegFile((dir / "ok.jpg").c_str(), pixel, 1, 1, true, 50));
    const std::string good = dir.read("ok.jpg");
    // Cuts of 0 bytes, 4 bytes and half the file; only the two shorter ones must fail, and the
    // half file's result is left unchecked.
    for (size_t cut : {size_t(0), size_t(4), good.size() / 2})
    {
        SCOPED_TRACE(cut);
        dir.write("cut.jpg", good.substr(0, cut));
        PixelBuffer p = readJpeg((dir / "cut.jpg").c_str(), &w, &h);
        // A half file decodes with libjpeg's filler; shorter ones fail.
        if (cut < good.size() / 2)
        {
            EXPECT_FALSE(p);
        }
    }
    // 300 bytes of 'x' hold no JPEG markers, so both the full read and the size read fail.
    dir.write("junk.jpg", std::string(300, 'x'));
    EXPECT_FALSE(readJpeg((dir / "junk.jpg").c_str(), &w, &h));
    EXPECT_FALSE(readJpegSize((dir / "junk.jpg").c_str(), &w, &h));
}

// A second scan header where the end marker belongs fails in jpeg_finish_decompress, after every
// row was read: nothing of the read may be left behind (LeakSanitizer watches the row buffers).
TEST(JpegFileTest, AFileThatFailsAfterItsPixelsGivesNothing)
{
    testing_support::TempDir dir;
    const std::vector<uint8_t> rgb = picture(64, 3);
    ASSERT_TRUE(JpegFile((dir / "ok.jpg").c_str(), rgb.data(), 64, 3, true, 80));
    ASSERT_TRUE(JpegFile((dir / "grey.jpg").c_str(), rgb.data(), 64, 3, false, 80));
    for (const char* name : {"ok.jpg", "grey.jpg"})
    {
        SCOPED_TRACE(name);
        const std::string good = dir.read(name);
        // The scan header's length is the big-endian 16-bit field after FF DA and counts its own
        // two bytes, so 2 + length copies marker and segment; the copy goes before the end marker
        // FF D9 with no scan data after it.
        const size_t sos = good.find("\xFF\xDA");
        ASSERT_NE(sos, std::string::npos);
        const size_t length = size_t(uint8_t(good[sos + 2])) << 8 | uint8_t(good[sos + 3]);
        ASSERT_EQ(good.substr(good.size() - 2), "\xFF\xD9");
        const std::string bad = good.substr(0, good.size() - 2) + good.substr(sos, 2 + length) + "\xFF\xD9";
        dir.write("bad.jpg", bad);
        int w = -1, h = -1;
        EXPECT_FALSE(readJpeg((dir / "bad.jpg").c_str(), &w, &h));
        // w is still -1: the failed read writes no size.
        EXPECT_EQ(w, -1);
        // The untouched original still reads, so the failure comes from the added segment alone.
        ASSERT_TRUE(readJpeg((dir / name).c_str(), &w, &h));
        EXPECT_EQ(w, 64);
    }
}

TEST(PixelBuffers, ConversionsOnTopDownRows)
{
    const std::vector<uint8_t> rgb = picture(3, 3);
    // A source with 2 bytes of slack per row.
    std::vector<uint8_t> wide(3 * 11);
    // Each 11-byte row of wide holds 9 picture bytes and 2 zero bytes; the copy drops the slack
    // and gives the 27 bytes of rgb.
    for (int y = 0; y < 3; ++y) std::memcpy(&wide[size_t(y) * 11], &rgb[size_t(y) * 9], 9);
    PixelBuffer tight = copyImageRows(wide.data(), 3, 11, 3);
    ASSERT_TRUE(tight);
    EXPECT_EQ(std::memcmp(tight.get(), rgb.data(), 27), 0);

    int rowBytes = 0;
    PixelBuffer padded = padImageRows(rgb.data(), 3, 3, &rowBytes);
    ASSERT_TRUE(padded);
    // 9 bytes per row rounded up to 12; row 1 starts at 12, and the last row's bytes 21 to 23 are
    // zeros.
    EXPECT_EQ(rowBytes, 12);
    EXPECT_EQ(std::memcmp(padded.get() + 12, &rgb[9], 9), 0);
    EXPECT_EQ(padded[21] | padded[22] | padded[23], 0);

    std::vector<uint8_t> flipped = rgb;
    // With 3 rows of 9 bytes, rows 0 and 2 trade places and row 1 stays where it is.
    ASSERT_TRUE(flipImageRows(flipped.data(), 9, 3));
    EXPECT_EQ(std::memcmp(&flipped[0], &rgb[18], 9), 0);
    EXPECT_EQ(std::memcmp(&flipped[9], &rgb[9], 9), 0) << "the middle row stays";
    EXPECT_EQ(std::memcmp(&flipped[18], &rgb[0], 9), 0);

    std::vector<uint8_t> swapped = rgb;
    ASSERT_TRUE(swapRedBlue(swapped.data(), 3, 3));
    EXPECT_EQ(swapped[0], rgb[2]);
    EXPECT_EQ(swapped[2], rgb[0]);

    std::vector<uint8_t> grey = {255, 0, 0, 10, 20, 30};
    // Each pixel becomes three equal truncated lumas: (255, 0, 0) gives 76, and (10, 20, 30) gives
    // 18 in all three bytes.
    ASSERT_TRUE(toGrey(grey.data(), 2, 1));
    EXPECT_EQ(grey[0], 76); // truncate(0.299 x 255)
    EXPECT_EQ(grey[3], 18); // truncate(2.99 + 11.74 + 3.42)
    EXPECT_EQ(grey[5], 18);

    // Every conversion refuses a null buffer.
    EXPECT_FALSE(copyImageRows(nullptr, 1, 3, 1));
    EXPECT_FALSE(padImageRows(nullptr, 1, 1, &rowBytes));
    EXPECT_FALSE(flipImageRows(nullptr, 3, 1));
    EXPECT_FALSE(swapRedBlue(nullptr, 1, 1));
    EXPECT_FALSE(toGrey(nullptr, 1, 1));
}

TEST(JpegFileTest, OversizedPicturesFailCleanly)
{
    testing_support::TempDir dir;
    // Wider than a JPEG may be: libjpeg's error comes back as false.
    const std::vector<uint8_t> row = picture(70000, 1);
    EXPECT_FALSE(JpegFile((dir / "wide.jpg").c_str(), row.data(), 70000, 1, true, 50));
    EXPECT_FALSE(JpegFile((dir / "wide.jpg").c_str(), row.data(), 70000, 1, false, 50));

    // A tiny file whose header claims a huge picture.
    const std::vector<uint8_t> one = picture(1, 1);
    ASSERT_TRUE(JpegFile((dir / "one.jpg").c_str(), one.data(), 1, 1, true, 50));
    const std::string good = dir.read("one.jpg");
    const size_t sof = good.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    std::string big = good;
    // Five bytes past FF C0 skip the marker, the two length bytes and the precision byte, landing
    // on the big-endian height and then the width.
    big.replace(sof + 5, 4, "\xFD\xE8\xFD\xE8"); // 65000 by 65000
    dir.write("big.jpg", big);
    int w = 0, h = 0;
    // The size read reports the claimed 65000 by 65000, but a full read of a file holding data for
    // one pixel must return nothing.
    ASSERT_TRUE(readJpegSize((dir / "big.jpg").c_str(), &w, &h));
    EXPECT_EQ(w, 65000);
    EXPECT_EQ(h, 65000);
    EXPECT_FALSE(readJpeg((dir / "big.jpg").c_str(), &w, &h));
}
