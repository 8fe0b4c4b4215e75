// AVI files written and read back: both compressors, frame positions, OpenDML segments, atomic
// replacement, and refused calls and files.
#include "platform/vfw/vfw.h"
#include "tools/testing/TempDir.h"
#include "vfw_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

using namespace vfw_test;
using testing_support::TempDir;

namespace
{
// Keeps a file, its first video stream and that stream's frame decoder alive together for the rest
// of a test.
struct Opened
{
    Ref<IAVIFile> file;
    Ref<IAVIStream> stream;
    Ref<IGetFrame> decoder;
};

// Opens the first video stream for 24- or 32-bit frames of the given size (0: the file's).
void openForFrames(Opened& o, const std::string& path, int bits = 24, int width = 0, int height = 0)
{
    // ASSERT_* in a helper returns only from the helper. After a failure the caller goes on with
    // an empty decoder, and its frame calls then see a null decoder.
    ASSERT_EQ(AVIFileOpenA(o.file.out(), path.c_str(), OF_READ, nullptr), AVIERR_OK);
    ASSERT_EQ(AVIFileGetStream(o.file.get(), o.stream.out(), streamtypeVIDEO, 0), AVIERR_OK);
    BITMAPINFOHEADER want = frameFormat(width, height, bits);
    *o.decoder.out() = AVIStreamGetFrameOpen(o.stream.get(), &want);
    ASSERT_TRUE(o.decoder);
}

// Counts every place the four-byte code appears. The search resumes one byte after each match, so
// overlapping matches are counted as well.
size_t count(const std::string& bytes, const char* code)
{
    size_t n = 0;
    for (size_t at = bytes.find(code, 0, 4); at != std::string::npos; at = bytes.find(code, at + 1, 4)) ++n;
    return n;
}

// Restores a process-wide limit when the test ends.
struct SegmentLimit
{
    // Holds the limit that was in effect before the constructor's call, because setSegmentLimit
    // returns the previous value.
    uint64_t old;
    explicit SegmentLimit(uint64_t bytes) : old(platform::vfw::setSegmentLimit(bytes)) {}
    ~SegmentLimit() { platform::vfw::setSegmentLimit(old); }
};
} // namespace

TEST(AviFile, RoundTripsBothCompressors)
{
    struct Case
    {
        const char* name;
        DWORD handler;
        int bits;
        int tolerance;   // JPEG is lossy; uncompressed frames come back exactly
    };
    // JPEG may change each channel by up to 24. DIB frames must come back exactly, whichever
    // output depth is asked for.
    const Case cases[] = {
        {"DIB to 24 bits", comptypeDIB, 24, 0},
        {"DIB to 32 bits", comptypeDIB, 32, 0},
        {"MJPG to 24 bits", mmioFOURCC('M', 'J', 'P', 'G'), 24, 24},
        {"MJPG to 32 bits", mmioFOURCC('M', 'J', 'P', 'G'), 32, 24},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteSpec spec;
        spec.handler = c.handler;
        spec.width = 33;   // rows of 99 bytes, padded to 100
        spec.height = 17;
        spec.frames = 5;
        spec.fps = 30;
        writeAvi(dir / "clip.avi", spec);

        Opened o;
        openForFrames(o, dir / "clip.avi", c.bits);
        AVIFILEINFOA info{};
        ASSERT_EQ(AVIFileInfoA(o.file.get(), &info, sizeof info), AVIERR_OK);
        EXPECT_EQ(info.dwWidth, 33u);
        EXPECT_EQ(info.dwHeight, 17u);
        // The rate over the scale gives frames per second; here 30/1 is expected.
        EXPECT_EQ(info.dwRate / info.dwScale, 30u);
        EXPECT_EQ(info.dwLength, 5u);
        EXPECT_EQ(info.dwStreams, 1u);
        EXPECT_EQ(AVIStreamLength(o.stream.get()), 5);
        for (int f = 0; f < spec.frames; ++f)
        {
            void* dib = AVIStreamGetFrame(o.decoder.get(), f);
            ASSERT_NE(dib, nullptr) << f;
            BITMAPINFOHEADER h;
            std::memcpy(&h, dib, sizeof h);
            EXPECT_EQ(h.biBitCount, c.bits);
            // A row is padded to a multiple of 4 bytes. At 24 bits that is 100 bytes × 17 rows =
            // 1700. At 32 bits it is 132 × 17 = 2244.
            EXPECT_EQ(h.biSizeImage, static_cast<DWORD>(rowBytes(33, c.bits) * 17));
            Picture p = unpack(dib);
            EXPECT_LE(worstError(p, f), c.tolerance) << "frame " << f;
        }
        // Positions 5 (one past the last frame) and -1 are out of range, and no frame is returned
        // for them.
        EXPECT_EQ(AVIStreamGetFrame(o.decoder.get(), 5), nullptr);
        EXPECT_EQ(AVIStreamGetFrame(o.decoder.get(), -1), nullptr);
        // Going back decodes again.
        EXPECT_LE(worstError(unpack(AVIStreamGetFrame(o.decoder.get(), 0)), 0), c.tolerance);
    }
}

TEST(AviFile, FramesScaleToTheWantedSize)
{
    TempDir dir;
    WriteSpec spec;
    spec.width = 4;
    spec.height = 3;
    spec.frames = 1;
    writeAvi(dir / "small.avi", spec);
    Opened o;
    // The 4 by 3 clip is asked for as 8 by 9 at 32 bits, which scales it 2 times across and 3
    // times down.
    openForFrames(o, dir / "small.avi", 32, 8, 9);
    Picture p = unpack(AVIStreamGetFrame(o.decoder.get(), 0));
    ASSERT_EQ(p.width, 8);
    ASSERT_EQ(p.height, 9);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 8; ++x)
        {
            // Nearest-pixel scaling is expected: output (x, y) takes the source pixel at (x/2,
            // y/3). For example, output (5, 7) comes from source (2, 2), so each source pixel
            // fills a 2 by 3 block.
            const Pixel e = smooth(x / 2, y / 3, 0, 4, 3);
            EXPECT_EQ(p.at(x, y).b, e.b);
            EXPECT_EQ(p.at(x, y).g, e.g) << x << "," << y;
        }
}

// A recorder that counts its frames from 1 leaves position 0 empty; empty frames repeat the one
// before them and the first one is black.
TEST(AviFile, WritesPastTheEndStoreEmptyFrames)
{
    TempDir dir;
    WriteSpec spec;
    // Frames are written at positions 1 and 2. Position 0 is never written, which makes the length
    // 3.
    spec.firstPosition = 1;
    spec.frames = 2;
    writeAvi(dir / "late.avi", spec);
    Opened o;
    openForFrames(o, dir / "late.avi");
    ASSERT_EQ(AVIStreamLength(o.stream.get()), 3);
    Picture black = unpack(AVIStreamGetFrame(o.decoder.get(), 0));
    for (const Pixel& px : black.pixels) EXPECT_EQ(px.b + px.g + px.r, 0);
    EXPECT_EQ(worstError(unpack(AVIStreamGetFrame(o.decoder.get(), 1)), 0), 0);
    EXPECT_EQ(worstError(unpack(AVIStreamGetFrame(o.decoder.get(), 2)), 1), 0);
}

TEST(AviFile, GapsRepeatThePreviousFrameAndWritesGoOnlyAtTheEnd)
{
    TempDir dir;
    Ref<IAVIFile> file;
    ASSERT_EQ(AVIFileOpenA(file.out(), (dir / "gap.avi").c_str(), OF_WRITE | OF_CREATE, nullptr), AVIERR_OK);
    AVISTREAMINFOA si{};
    si.fccType = streamtypeVIDEO;
    si.dwScale = 1;
    si.dwRate = 10;
    Ref<IAVIStream> stream;
    ASSERT_EQ(AVIFileCreateStreamA(file.get(), stream.out(), &si), AVIERR_OK);
    BITMAPINFOHEADER format = frameFormat(5, 4);
    ASSERT_EQ(AVIStreamSetFormat(stream.get(), 0, &format, sizeof format), AVIERR_OK);
    std::vector<uint8_t> f0 = makeFrame(5, 4, 0), f1 = makeFrame(5, 4, 1);
    const LONG size = static_cast<LONG>(f0.size());
    // Frame 0 goes at position 0 and frame 1 at position 3, leaving positions 1 and 2 as empty
    // frames.
    ASSERT_EQ(AVIStreamWrite(stream.get(), 0, 1, f0.data(), size, AVIIF_KEYFRAME, nullptr, nullptr), AVIERR_OK);
    ASSERT_EQ(AVIStreamWrite(stream.get(), 3, 1, f1.data(), size, AVIIF_KEYFRAME, nullptr, nullptr), AVIERR_OK);
    // The writes below are refused because the stream only accepts writes at or past its current
    // end. Position 3 is now taken and position 1 lies before the end. A position 65537 frames
    // past the end of 4 is also refused.
    EXPECT_EQ(AVIStreamWrite(stream.get(), 3, 1, f1.data(), size, 0, nullptr, nullptr), AVIERR_BADPARAM);
    EXPECT_EQ(AVIStreamWrite(stream.get(), 1, 1, f1.data(), size, 0, nullptr, nullptr), AVIERR_BADPARAM);
    EXPECT_EQ(AVIStreamWrite(stream.get(), 4 + 65537, 1, f1.data(), size, 0, nullptr, nullptr), AVIERR_BADPARAM);
    // The refused writes leave the length at 4.
    EXPECT_EQ(AVIStreamLength(stream.get()), 4);
    // Releasing the stream and then the file completes the file on disk, so it can be reopened for
    // reading.
    stream.reset();
    file.reset();

    Opened o;
    openForFrames(o, dir / "gap.avi");
    // The empty positions 1 and 2 show frame 0 again, and position 3 shows frame 1.
    const int expected[] = {0, 0, 0, 1};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(worstError(unpack(AVIStreamGetFrame(o.decoder.get(), i)), expected[i]), 0) << i;
}

// Past the segment limit the file goes on in AVIX segments with OpenDML indexes; every frame
// reads back, and the first segment stays within the limit.
TEST(AviFile, OpenDmlSegmentsPastTheLimit)
{
    // The 64 KiB limit is process-wide, so the guard restores the old limit when the test ends,
    // even if the test fails.
    SegmentLimit limit(64 * 1024);
    TempDir dir;
    WriteSpec spec;
    spec.width = 40;
    // Each row is 40 × 3 = 120 bytes, already a multiple of 4. Sixty frames hold 216000 bytes of
    // pixels, more than three times the limit, so at least three AVIX extensions are needed.
    spec.height = 30;   // 3600 bytes a frame
    spec.frames = 60;
    writeAvi(dir / "long.avi", spec);

    const std::string bytes = readBytes(dir / "long.avi");
    EXPECT_EQ(bytes.compare(0, 4, "RIFF"), 0);
    // The RIFF size field at offset 4 leaves out its own 8-byte header. Adding that header back
    // gives the size of the first segment, which must fit in the limit.
    EXPECT_LE(get32(bytes, 4) + 8u, 64u * 1024);
    const size_t extensions = count(bytes, "AVIX");
    EXPECT_GE(extensions, 3u);
    // There is one ix00 standard index per segment: one for the first RIFF plus one for each AVIX.
    // The single indx super index, the dmlh header and the legacy idx1 all appear exactly once.
    EXPECT_EQ(count(bytes, "ix00"), extensions + 1);
    EXPECT_EQ(count(bytes, "indx"), 1u);
    EXPECT_EQ(count(bytes, "dmlh"), 1u);
    EXPECT_EQ(count(bytes, "idx1"), 1u);

    Opened o;
    openForFrames(o, dir / "long.avi");
    EXPECT_EQ(AVIStreamLength(o.stream.get()), 60);
    AVIFILEINFOA info{};
    ASSERT_EQ(AVIFileInfoA(o.file.get(), &info, sizeof info), AVIERR_OK);
    EXPECT_EQ(info.dwLength, 60u);
    for (int f = 0; f < 60; ++f) EXPECT_EQ(worstError(unpack(AVIStreamGetFrame(o.decoder.get(), f)), f), 0) << f;
}

// Files whose index is missing or counts from the file's start read the same.
TEST(AviFile, ReadsWithoutIndexAndWithFileOffsets)
{
    TempDir dir;
    WriteSpec spec;
    spec.frames = 3;
    writeAvi(dir / "base.avi", spec);
    const std::string base = readBytes(dir / "base.avi");
    // Each idx1 entry is 16 bytes: chunk id, flags, offset, then size. The entries start 8 bytes
    // after the idx1 id, past the id and its size field.
    const size_t idx1 = base.find("idx1");
    const size_t movi = base.find("movi");
    ASSERT_NE(idx1, std::string::npos);

    std::string noIndex = base;
    // Renaming the index chunk to JUNK hides it, so the reader has to find the frames by walking
    // the movi list.
    noIndex.replace(idx1, 4, "JUNK");
    std::string absolute = base;
    // The offsets written are relative to the movi code. Adding the position of that code to each
    // entry's offset turns every offset into one counted from the file's start. The loop runs to
    // the end of the file, since idx1 is its last chunk.
    for (size_t e = idx1 + 8; e + 16 <= base.size(); e += 16) set32(absolute, e + 8, get32(base, e + 8) + static_cast<uint32_t>(movi));

    for (const auto& [name, image] : {std::pair{"no index", noIndex}, std::pair{"file offsets", absolute}})
    {
        SCOPED_TRACE(name);
        dir.write("variant.avi", image);
        Opened o;
        openForFrames(o, dir / "variant.avi");
        ASSERT_EQ(AVIStreamLength(o.stream.get()), 3);
        for (int f = 0; f < 3; ++f) EXPECT_EQ(worstError(unpack(AVIStreamGetFrame(o.decoder.get(), f)), f), 0);
    }
}

// The file appears only when it is complete; an earlier file stays until then, and a file that
// never got a format leaves it alone.
TEST(AviFile, ReplacesTheFileOnlyWhenComplete)
{
    TempDir dir;
    dir.write("out.avi", "earlier");
    {
        Ref<IAVIFile> file;
        ASSERT_EQ(AVIFileOpenA(file.out(), (dir / "out.avi").c_str(), OF_WRITE | OF_CREATE, nullptr), AVIERR_OK);
        AVISTREAMINFOA si{};
        si.fccType = streamtypeVIDEO;
        si.dwScale = 1;
        si.dwRate = 25;
        Ref<IAVIStream> stream;
        ASSERT_EQ(AVIFileCreateStreamA(file.get(), stream.out(), &si), AVIERR_OK);
    }
    EXPECT_EQ(dir.read("out.avi"), "earlier");
    // The directory still holds only the earlier file, with no partial file left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);

    WriteSpec spec;
    spec.frames = 1;
    {
        // The stream keeps the file open after the caller released the file.
        Ref<IAVIFile> file;
        ASSERT_EQ(AVIFileOpenA(file.out(), (dir / "out.avi").c_str(), OF_WRITE | OF_CREATE, nullptr), AVIERR_OK);
        AVISTREAMINFOA si{};
        si.fccType = streamtypeVIDEO;
        si.dwScale = 1;
        si.dwRate = 25;
        Ref<IAVIStream> stream;
        ASSERT_EQ(AVIFileCreateStreamA(file.get(), stream.out(), &si), AVIERR_OK);
        BITMAPINFOHEADER format = frameFormat(13, 7);
        ASSERT_EQ(AVIStreamSetFormat(stream.get(), 0, &format, sizeof format), AVIERR_OK);
        // The file reference is dropped here, but the stream can still write its frame.
        file.reset();
        std::vector<uint8_t> frame = makeFrame(13, 7, 0);
        ASSERT_EQ(AVIStreamWrite(stream.get(), 0, 1, frame.data(), static_cast<LONG>(frame.size()), AVIIF_KEYFRAME,
                                 nullptr, nullptr),
                  AVIERR_OK);
        // While the stream is still open, the earlier bytes remain in place.
        EXPECT_EQ(dir.read("out.avi"), "earlier");
    }
    // Releasing the stream completes the new file, which replaces out.avi in one step and leaves
    // no other file in the directory.
    EXPECT_EQ(dir.read("out.avi").substr(0, 4), "RIFF");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(AviFile, RefusesCallsItCannotServe)
{
    TempDir dir;
    WriteSpec spec;
    spec.frames = 1;
    writeAvi(dir / "read.avi", spec);

    Ref<IAVIFile> reading;
    ASSERT_EQ(AVIFileOpenA(reading.out(), (dir / "read.avi").c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr),
              AVIERR_OK);
    AVISTREAMINFOA video{};
    video.fccType = streamtypeVIDEO;
    video.dwScale = 1;
    video.dwRate = 25;
    Ref<IAVIStream> s;
    // A file opened for reading refuses to create a new stream.
    EXPECT_EQ(AVIFileCreateStreamA(reading.get(), s.out(), &video), AVIERR_READONLY);
    // The file has no audio stream and only one video stream, so index 1 finds nothing. A type of
    // 0 matches any stream type.
    EXPECT_EQ(AVIFileGetStream(reading.get(), s.out(), streamtypeAUDIO, 0), AVIERR_NODATA);
    EXPECT_EQ(AVIFileGetStream(reading.get(), s.out(), streamtypeVIDEO, 1), AVIERR_NODATA);
    ASSERT_EQ(AVIFileGetStream(reading.get(), s.out(), 0, 0), AVIERR_OK);
    BITMAPINFOHEADER format = frameFormat(13, 7);
    // Setting a format, wrapping the stream in a compressor, and decoding to top-down or 16-bit
    // frames are all refused for this read stream.
    EXPECT_EQ(AVIStreamSetFormat(s.get(), 0, &format, sizeof format), AVIERR_READONLY);
    Ref<IAVIStream> compressed;
    AVICOMPRESSOPTIONS options{};
    options.fccType = streamtypeVIDEO;
    options.fccHandler = comptypeDIB;
    EXPECT_EQ(AVIMakeCompressedStream(compressed.out(), s.get(), &options, nullptr), AVIERR_READONLY);
    BITMAPINFOHEADER topDown = frameFormat(13, -7);
    EXPECT_EQ(AVIStreamGetFrameOpen(s.get(), &topDown), nullptr);
    BITMAPINFOHEADER sixteen = frameFormat(13, 7, 16);
    EXPECT_EQ(AVIStreamGetFrameOpen(s.get(), &sixteen), nullptr);
    AVIFILEINFOA info;
    // Filling the struct with 0x5A shows which bytes the call actually writes.
    std::memset(&info, 0x5A, sizeof info);
    EXPECT_EQ(AVIFileInfoA(reading.get(), &info, -1), AVIERR_BADSIZE);
    // With the usual AVIFILEINFOA layout, the first 24 bytes end just after dwWidth at offset 20.
    // So dwWidth and dwStreams are filled in, while dwHeight at offset 24 keeps the fill pattern.
    ASSERT_EQ(AVIFileInfoA(reading.get(), &info, 24), AVIERR_OK);
    EXPECT_EQ(info.dwHeight, 0x5A5A5A5Au);   // past the 24 bytes asked for
    EXPECT_EQ(info.dwWidth, 13u);
    EXPECT_EQ(info.dwStreams, 1u);

    Ref<IAVIFile> f;
    // A missing file, a write to an existing file without OF_CREATE, and a folder that does not
    // exist are all refused. None of these failures sets the output.
    EXPECT_EQ(AVIFileOpenA(f.out(), (dir / "missing.avi").c_str(), OF_READ, nullptr), AVIERR_FILEOPEN);
    EXPECT_EQ(AVIFileOpenA(f.out(), (dir / "read.avi").c_str(), OF_WRITE, nullptr), AVIERR_UNSUPPORTED);
    EXPECT_EQ(AVIFileOpenA(f.out(), (dir / "nofolder/x.avi").c_str(), OF_WRITE | OF_CREATE, nullptr), AVIERR_FILEOPEN);
    EXPECT_EQ(f.get(), nullptr);

    ASSERT_EQ(AVIFileOpenA(f.out(), (dir / "w.avi").c_str(), OF_CREATE | OF_WRITE, nullptr), AVIERR_OK);
    AVISTREAMINFOA audio = video;
    audio.fccType = streamtypeAUDIO;
    // Only video streams can be created, they need a nonzero rate, and a written file holds a
    // single stream.
    EXPECT_EQ(AVIFileCreateStreamA(f.get(), s.out(), &audio), AVIERR_UNSUPPORTED);
    AVISTREAMINFOA noRate = video;
    noRate.dwRate = 0;
    EXPECT_EQ(AVIFileCreateStreamA(f.get(), s.out(), &noRate), AVIERR_BADPARAM);
    ASSERT_EQ(AVIFileCreateStreamA(f.get(), s.out(), &video), AVIERR_OK);
    Ref<IAVIStream> second;
    EXPECT_EQ(AVIFileCreateStreamA(f.get(), second.out(), &video), AVIERR_UNSUPPORTED);
    options.fccHandler = mmioFOURCC('X', 'V', 'I', 'D');
    // An unknown handler is refused, while the lower-case mjpg handler is accepted.
    EXPECT_EQ(AVIMakeCompressedStream(compressed.out(), s.get(), &options, nullptr), AVIERR_NOCOMPRESSOR);
    options.fccHandler = mmioFOURCC('m', 'j', 'p', 'g');
    options.dwQuality = ICQUALITY_DEFAULT;
    ASSERT_EQ(AVIMakeCompressedStream(compressed.out(), s.get(), &options, nullptr), AVIERR_OK);

    std::vector<uint8_t> frame = makeFrame(13, 7, 0);
    const LONG size = static_cast<LONG>(frame.size());
    // The write fails because no format has been set yet.
    EXPECT_EQ(AVIStreamWrite(compressed.get(), 0, 1, frame.data(), size, 0, nullptr, nullptr), AVIERR_BADFORMAT);
    // The format is refused for 16 bits, a position other than 0, or a size shorter than the
    // 40-byte header. It is accepted once, after which any further format is refused. The raw
    // stream beneath also refuses a format once the compressed stream has one.
    EXPECT_EQ(AVIStreamSetFormat(compressed.get(), 0, &sixteen, sizeof sixteen), AVIERR_BADFORMAT);
    EXPECT_EQ(AVIStreamSetFormat(compressed.get(), 1, &format, sizeof format), AVIERR_BADPARAM);
    EXPECT_EQ(AVIStreamSetFormat(compressed.get(), 0, &format, 20), AVIERR_BADPARAM);
    ASSERT_EQ(AVIStreamSetFormat(compressed.get(), 0, &format, sizeof format), AVIERR_OK);
    EXPECT_EQ(AVIStreamSetFormat(compressed.get(), 0, &format, sizeof format), AVIERR_UNSUPPORTED);
    EXPECT_EQ(AVIStreamSetFormat(s.get(), 0, &format, sizeof format), AVIERR_UNSUPPORTED);
    // A buffer one byte short of a frame is refused, as is a request for two frames in one write.
    EXPECT_EQ(AVIStreamWrite(compressed.get(), 0, 1, frame.data(), size - 1, 0, nullptr, nullptr), AVIERR_BADSIZE);
    EXPECT_EQ(AVIStreamWrite(compressed.get(), 0, 2, frame.data(), size, 0, nullptr, nullptr), AVIERR_BADPARAM);
    EXPECT_EQ(AVIStreamWrite(compressed.get(), 0, 1, frame.data(), size, 0, nullptr, nullptr), AVIERR_OK);
    // No frame decoder opens on a stream being written.
    EXPECT_EQ(AVIStreamGetFrameOpen(s.get(), nullptr), nullptr);
    Ref<IAVIStream> same;
    ASSERT_EQ(AVIFileGetStream(f.get(), same.out(), streamtypeVIDEO, 0), AVIERR_OK);
    // Asking the file for its video stream again returns the same stream object.
    EXPECT_EQ(same.get(), s.get());
    EXPECT_EQ(AVIStreamLength(compressed.get()), 1);
    EXPECT_EQ(AVIStreamLength(nullptr), -1);
}

// Damaged and hostile files are refused when opened, or their frames when decoded; nothing is
// read outside the file.
TEST(AviFile, RefusesBadFiles)
{
    TempDir dir;
    WriteSpec spec;
    spec.frames = 2;
    writeAvi(dir / "good.avi", spec);
    const std::string good = readBytes(dir / "good.avi");
    // strh and strf point at the data of their chunks, 8 bytes past each id. firstChunk is the id
    // of the first frame chunk, right after the movi code.
    const size_t strh = good.find("strh") + 8, strf = good.find("strf") + 8, idx1 = good.find("idx1");
    const size_t movi = good.find("movi"), firstChunk = movi + 4;

    struct Case
    {
        const char* name;
        std::function<void(std::string&)> damage;
        HRESULT open;          // the open's result
        bool decoderOpens;     // when the open succeeds
        bool framesDecode;
    };
    // The offsets follow the standard layouts. strh+24 is dwRate. strf+4 is biWidth, strf+14 is
    // biBitCount and strf+16 is biCompression. In the first index entry, idx1+16 is the offset and
    // idx1+20 is the size. Offset 4+8 counted from movi lands on the first chunk's data instead of
    // its header.
    const Case cases[] = {
        {"intact", [](std::string&) {}, AVIERR_OK, true, true},
        {"empty", [](std::string& s) { s.clear(); }, AVIERR_BADFORMAT, false, false},
        {"not RIFF", [](std::string& s) { s.replace(0, 4, "RIFX"); }, AVIERR_BADFORMAT, false, false},
        {"a WAVE file", [](std::string& s) { s.replace(8, 4, "WAVE"); }, AVIERR_BADFORMAT, false, false},
        {"cut in the headers", [](std::string& s) { s.resize(200); }, AVIERR_BADFORMAT, false, false},
        {"no main header", [](std::string& s) { s.replace(s.find("avih"), 4, "xxxx"); }, AVIERR_BADFORMAT, false, false},
        {"short stream header", [&](std::string& s) { set32(s, strh - 4, 20); }, AVIERR_BADFORMAT, false, false},
        {"format past its list", [&](std::string& s) { set32(s, strf - 4, 0x7FFFFFF0); }, AVIERR_BADFORMAT, false, false},
        {"zero rate", [&](std::string& s) { set32(s, strh + 24, 0); }, AVIERR_BADFORMAT, false, false},
        {"index entry outside the file", [&](std::string& s) { set32(s, idx1 + 8 + 8, 0x7FFFFFF0); },
         AVIERR_BADFORMAT, false, false},
        {"index entry too long", [&](std::string& s) { set32(s, idx1 + 8 + 12, 0x10000000); }, AVIERR_BADFORMAT,
         false, false},
        {"index pointing at the wrong chunk", [&](std::string& s) { set32(s, idx1 + 8 + 8, 4 + 8); }, AVIERR_OK, true,
         false},
        {"frame chunk renamed", [&](std::string& s) { s.replace(firstChunk, 2, "01"); }, AVIERR_OK, true, false},
        {"frame chunk shorter than a frame",
         [&](std::string& s) {
             // The chunk's size and the index's size agree at 10 bytes, so the file stays
             // consistent but the chunk holds less than a whole frame.
             set32(s, firstChunk + 4, 10);
             set32(s, idx1 + 8 + 12, 10);
         },
         AVIERR_OK, true, false},
        {"unknown compression", [&](std::string& s) { s.replace(strf + 16, 4, "XVID"); }, AVIERR_OK, false, false},
        {"huge frame size", [&](std::string& s) { set32(s, strf + 4, 1 << 30); }, AVIERR_OK, false, false},
        {"16-bit frames", [&](std::string& s) { s[strf + 14] = 16; }, AVIERR_OK, false, false},
        {"truncated in the frames", [&](std::string& s) { s.resize(firstChunk + 20); }, AVIERR_OK, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string image = good;
        c.damage(image);
        Ref<IAVIFile> file;
        // The file is opened straight from memory, so a damaged image is never written to disk.
        const HRESULT hr = platform::vfw::openAviOnMemory(image.data(), image.size(), file.out());
        ASSERT_EQ(hr, c.open);
        // A refused open must also leave the output null.
        if (FAILED(hr))
        {
            EXPECT_EQ(file.get(), nullptr);
            continue;
        }
        Ref<IAVIStream> stream;
        ASSERT_EQ(AVIFileGetStream(file.get(), stream.out(), streamtypeVIDEO, 0), AVIERR_OK);
        Ref<IGetFrame> decoder;
        *decoder.out() = AVIStreamGetFrameOpen(stream.get(), nullptr);
        ASSERT_EQ(static_cast<bool>(decoder), c.decoderOpens);
        if (!decoder) continue;
        EXPECT_EQ(AVIStreamGetFrame(decoder.get(), 0) != nullptr, c.framesDecode);
    }
}

// A long run of empty frames plays through in time linear in its length: each empty frame shows
// the picture before it without looking back over the whole run.
TEST(AviFile, LongRunsOfEmptyFramesPlayThroughQuickly)
{
    TempDir dir;
    WriteSpec spec;
    spec.frames = 1;
    writeAvi(dir / "one.avi", spec);
    std::string image = readBytes(dir / "one.avi");
    const size_t idx1 = image.find("idx1");
    ASSERT_NE(idx1, std::string::npos);
    // The one-frame file has a single 16-byte index entry.
    ASSERT_EQ(get32(image, idx1 + 4), 16u);
    // The frame's index entry, then a run of entries for empty frames.
    constexpr uint32_t empties = 400000;
    // Copies the frame's entry and sets its size to 0, which marks an empty frame. Everything
    // after the first entry is then dropped, and the copies are appended.
    std::string entry = image.substr(idx1 + 8, 16);
    set32(entry, 12, 0);
    image.resize(idx1 + 8 + 16);
    image.reserve(image.size() + size_t{empties} * 16);
    for (uint32_t i = 0; i < empties; ++i) image += entry;
    // The idx1 size becomes 16 × 400001 bytes, and the RIFF size becomes the whole image minus its
    // own 8-byte header.
    set32(image, idx1 + 4, 16 * (empties + 1));
    set32(image, 4, static_cast<uint32_t>(image.size() - 8));

    Ref<IAVIFile> file;
    ASSERT_EQ(platform::vfw::openAviOnMemory(image.data(), image.size(), file.out()), AVIERR_OK);
    Ref<IAVIStream> stream;
    ASSERT_EQ(AVIFileGetStream(file.get(), stream.out(), streamtypeVIDEO, 0), AVIERR_OK);
    ASSERT_EQ(AVIStreamLength(stream.get()), static_cast<LONG>(empties + 1));
    Ref<IGetFrame> decoder;
    *decoder.out() = AVIStreamGetFrameOpen(stream.get(), nullptr);
    ASSERT_TRUE(decoder);
    const auto start = std::chrono::steady_clock::now();
    for (LONG i = 0; i <= static_cast<LONG>(empties); ++i)
    {
        const void* dib = AVIStreamGetFrame(decoder.get(), i);
        ASSERT_NE(dib, nullptr) << i;
        // The first and the last frame must both show frame 0: the last sits 400000 empty frames
        // after the only real one.
        if (i == 0 || i == static_cast<LONG>(empties))
        {
            EXPECT_EQ(worstError(unpack(dib), 0), 0) << i;
        }
    }
    // The 10-second bound separates a linear walk through the run from one that looks back over
    // the run at every frame.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}
