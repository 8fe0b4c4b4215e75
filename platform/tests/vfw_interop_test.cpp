// AVI files across tools: files made by ffmpeg decode here, and ffprobe and ffmpeg read what we
// write (when they are installed; make test installs them).
#include "platform/vfw/vfw.h"
#include "tools/testing/RunProcess.h"
#include "tools/testing/TempDir.h"
#include "vfw_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

using namespace vfw_test;
using testing_support::TempDir;

namespace
{
// Resolves a fixture name against the directory that `__FILE__` names for this source, so the
// lookup does not depend on the test's working directory.
std::string fixture(const std::string& name)
{
    return (std::filesystem::path(__FILE__).parent_path() / "fixtures" / "avi" / name).string();
}

// The fixtures' picture: see fixtures/avi/README.md.
Pixel fixturePixel(int x, int y, int frame) { return {16 * x, 16 * y, 40 + 80 * frame}; }

// ffprobe's answer for the first video stream, key by key.
std::map<std::string, std::string> probe(const std::string& path)
{
    // `-count_frames` makes ffprobe decode every frame to fill `nb_read_frames`, while `nb_frames`
    // comes from the stored headers. `default=noprint_wrappers=1` prints one `key=value` line per
    // entry.
    auto r = testing_support::runProcess("/usr/bin/ffprobe",
                                         {"-v", "warning", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                          "stream=codec_name,codec_tag_string,width,height,nb_frames,nb_read_frames,"
                                          "r_frame_rate,pix_fmt",
                                          "-of", "default=noprint_wrappers=1", path},
                                         std::filesystem::path(path).parent_path().string());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // ffprobe's stream probe decodes only the headers of the first JPEG frame and says so once,
    // for ffmpeg's own files as well; any other warning fails.
    std::istringstream warnings(r.err);
    // Every stderr line must carry the EOI text. Empty stderr passes, because the loop then never
    // runs.
    for (std::string line; std::getline(warnings, line);)
        EXPECT_NE(line.find("EOI missing, emulating"), std::string::npos) << line;
    std::map<std::string, std::string> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
    {
        // The split is at the first '=', so a value such as "15/1" stays whole. Lines without '='
        // are dropped, and a repeated key keeps its last value.
        const size_t eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}
} // namespace

// Both fixtures are 16x16, 25 fps and three frames long. Each frame is decoded at 32 and at 24
// bits and compared with `fixturePixel`, channel by channel.
TEST(AviInterop, DecodesFilesMadeByFfmpeg)
{
    struct Case
    {
        const char* file;
        // The largest per-channel difference allowed from the expected picture.
        int tolerance;
    };
    // The JPEG frames carry their colour at half resolution, which costs up to 14 on these ramps.
    for (const Case& c : {Case{"ffmpeg_bgr24.avi", 0}, Case{"ffmpeg_mjpeg.avi", 16}})
    {
        SCOPED_TRACE(c.file);
        Ref<IAVIFile> file;
        ASSERT_EQ(AVIFileOpenA(file.out(), fixture(c.file).c_str(), OF_READ, nullptr), AVIERR_OK);
        AVIFILEINFOA info{};
        ASSERT_EQ(AVIFileInfoA(file.get(), &info, sizeof info), AVIERR_OK);
        EXPECT_EQ(info.dwWidth, 16u);
        EXPECT_EQ(info.dwHeight, 16u);
        // Frame rate is rate / scale, so any scale passes that gives 25 fps, e.g. scale 1 with
        // rate 25, or scale 2 with rate 50.
        EXPECT_EQ(info.dwRate, 25u * info.dwScale);
        EXPECT_EQ(info.dwLength, 3u);
        Ref<IAVIStream> stream;
        ASSERT_EQ(AVIFileGetStream(file.get(), stream.out(), streamtypeVIDEO, 0), AVIERR_OK);
        EXPECT_EQ(AVIStreamLength(stream.get()), 3);
        for (int bits : {32, 24})
        {
            BITMAPINFOHEADER want = frameFormat(16, 16, bits);
            Ref<IGetFrame> decoder;
            *decoder.out() = AVIStreamGetFrameOpen(stream.get(), &want);
            ASSERT_TRUE(decoder);
            for (int f = 0; f < 3; ++f)
            {
                void* dib = AVIStreamGetFrame(decoder.get(), f);
                ASSERT_NE(dib, nullptr);
                // `unpack` turns the bottom-up rows into a top-down `Picture`, so (x, 0) here is
                // the top row.
                Picture p = unpack(dib);
                int worst = 0;
                for (int y = 0; y < 16; ++y)
                    for (int x = 0; x < 16; ++x)
                    {
                        // For example, pixel (2, 3) of frame 1 expects b 32, g 48, r 120.
                        const Pixel e = fixturePixel(x, y, f);
                        const Pixel& a = p.at(x, y);
                        // Only the worst channel error of the whole frame is kept, so each frame
                        // yields one report.
                        worst = std::max({worst, std::abs(a.b - e.b), std::abs(a.g - e.g), std::abs(a.r - e.r)});
                    }
                EXPECT_LE(worst, c.tolerance) << "frame " << f << " at " << bits << " bits";
            }
        }
    }
}

TEST(AviInterop, FfprobeReadsWhatWeWrite)
{
    if (!std::filesystem::exists("/usr/bin/ffprobe")) GTEST_SKIP() << "ffprobe is not installed (make test installs ffmpeg)";
    struct Case
    {
        const char* name;
        DWORD handler;
        int width, height, frames;
        // 0 keeps the writer's limit. Otherwise the limit is lowered so that a small file already
        // needs AVIX extension segments; for example, 90 uncompressed 40x30 frames take 90 × 3600
        // = 324000 bytes, well past 65536.
        uint64_t segmentLimit;
        const char* codec;
    };
    const Case cases[] = {
        {"uncompressed", comptypeDIB, 21, 9, 7, 0, "rawvideo"},
        {"Motion-JPEG", mmioFOURCC('M', 'J', 'P', 'G'), 32, 24, 6, 0, "mjpeg"},
        {"uncompressed past the OpenDML limit", comptypeDIB, 40, 30, 90, 64 * 1024, "rawvideo"},
        {"Motion-JPEG past the OpenDML limit", mmioFOURCC('M', 'J', 'P', 'G'), 64, 48, 120, 32 * 1024, "mjpeg"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // `setSegmentLimit` hands back the previous limit; `old` is used only when a limit was
        // set.
        const uint64_t old = c.segmentLimit ? platform::vfw::setSegmentLimit(c.segmentLimit) : 0;
        TempDir dir;
        WriteSpec spec;
        spec.handler = c.handler;
        spec.width = c.width;
        spec.height = c.height;
        spec.frames = c.frames;
        spec.fps = 15;
        writeAvi(dir / "ours.avi", spec);
        // The limit goes back before the ASSERT below can end the test, so later cases and tests
        // get the writer's own limit.
        if (c.segmentLimit)
        {
            platform::vfw::setSegmentLimit(old);
            // The text "AVIX" must appear in the bytes, as it does in each extension segment's
            // RIFF header.
            ASSERT_NE(readBytes(dir / "ours.avi").find("AVIX"), std::string::npos);
        }

        auto p = probe(dir / "ours.avi");
        EXPECT_EQ(p["codec_name"], c.codec);
        EXPECT_EQ(p["width"], std::to_string(c.width));
        EXPECT_EQ(p["height"], std::to_string(c.height));
        // `nb_frames` comes from the headers and `nb_read_frames` from decoding. Both must match,
        // so an OpenDML file must count and index the frames of its extension segments too.
        EXPECT_EQ(p["nb_frames"], std::to_string(c.frames));
        EXPECT_EQ(p["nb_read_frames"], std::to_string(c.frames));
        // `writeAvi` stores scale 1 and rate `fps`, so 15 fps reads back as 15/1.
        EXPECT_EQ(p["r_frame_rate"], "15/1");
    }
}

// ffmpeg's own decoding of our uncompressed file gives our pixels, rows the right way up.
TEST(AviInterop, FfmpegDecodesOurFramesExactly)
{
    if (!std::filesystem::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed (make test installs it)";
    TempDir dir;
    WriteSpec spec;
    spec.width = 11;
    spec.height = 6;
    spec.frames = 3;
    // The `WriteSpec` defaults write uncompressed DIB frames at 25 fps.
    writeAvi(dir / "ours.avi", spec);
    // rawvideo bgr24 output is packed with no row padding, frames back to back, top row first.
    auto r = testing_support::runProcess("/usr/bin/ffmpeg",
                                         {"-v", "error", "-i", dir / "ours.avi", "-f", "rawvideo", "-pix_fmt", "bgr24",
                                          dir / "frames.bgr"},
                                         dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string raw = dir.read("frames.bgr");
    // 11 × 6 pixels × 3 bytes × 3 frames = 594. Our stored rows are padded from 33 to 36 bytes, so
    // a size match also shows the padding was not taken for pixels.
    ASSERT_EQ(raw.size(), 11u * 6 * 3 * 3);
    for (int f = 0; f < 3; ++f)
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 11; ++x)
            {
                // For 11x6, x = 4 gives 4 × 255 / 10 = 102, y = 2 gives 2 × 255 / 5 = 102, and
                // frame 1 gives red 90.
                const Pixel e = smooth(x, y, f, 11, 6);
                // For example, frame 1, row 2, column 4 starts at ((1 × 6 + 2) × 11 + 4) × 3 =
                // 276.
                const auto* q = reinterpret_cast<const uint8_t*>(raw.data()) + ((f * 6 + y) * 11 + x) * 3;
                // bgr24 stores blue first, then green, then red.
                ASSERT_EQ((Pixel{q[0], q[1], q[2]}.b), e.b) << f << ":" << x << "," << y;
                ASSERT_EQ(q[1], e.g) << f << ":" << x << "," << y;
                ASSERT_EQ(q[2], e.r) << f << ":" << x << "," << y;
            }
}
