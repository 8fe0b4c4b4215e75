// Uncompressed frame layouts and conversion, and JPEG frames through libjpeg.
#include "platform/vfw/codecs.h"

#include "platform/vfw/avifile.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>

namespace platform::vfw::detail
{
namespace
{
// Pixel ceiling read by frameSizeAllowed; it starts at 2^26 and only setMaxFramePixels changes it.
uint64_t gMaxFramePixels = uint64_t{1} << 26;

// The manager comes first, so the jpeg_error_mgr pointer libjpeg hands to the error exit can be
// cast back to the whole struct to reach its jump buffer.
struct JpegError
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Stands in for libjpeg's default error exit, which would end the process. It returns control to
// the setjmp in encodeRows or decodeRows, which then sees 1.
[[noreturn]] void jpegErrorExit(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// Discards every message libjpeg would otherwise print.
void jpegSilence(j_common_ptr, int) {}

// Row y of the picture from the top.
const uint8_t* rowFromTop(const uint8_t* frame, const FrameLayout& l, uint32_t y)
{
    // Bottom-up frames store the last picture row first: with height 4, picture row 0 is stored
    // row 3.
    const uint32_t stored = l.topDown ? y : l.height - 1 - y;
    return frame + static_cast<size_t>(stored) * l.stride;
}
uint8_t* rowFromTop(uint8_t* frame, const FrameLayout& l, uint32_t y)
{
    const uint32_t stored = l.topDown ? y : l.height - 1 - y;
    return frame + static_cast<size_t>(stored) * l.stride;
}

// libjpeg state lives in plain structs so that the error exit may jump over this frame.
bool encodeRows(const uint8_t* frame, const FrameLayout& l, int quality, unsigned char** buffer,
                unsigned long* size)
{
    jpeg_compress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegErrorExit;
    error.manager.emit_message = jpegSilence;
    // setjmp gives 0 on the first pass and nonzero once jpegErrorExit jumps back. The partly built
    // compressor is then destroyed, and encodeJpeg frees any buffer already allocated.
    if (setjmp(error.jump))
    {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    // With a null buffer and zero size, libjpeg allocates the output and grows it as needed; the
    // caller frees it.
    jpeg_mem_dest(&info, buffer, size);
    info.image_width = l.width;
    info.image_height = l.height;
    info.input_components = static_cast<int>(l.bytesPerPixel);
    // The extended colour spaces read pixels in the blue, green, red byte order of a DIB, skipping
    // the fourth byte at 32 bits.
    info.in_color_space = l.bytesPerPixel == 4 ? JCS_EXT_BGRX : JCS_EXT_BGR;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height)
    {
        // libjpeg takes rows top first, so each scanline is looked up through rowFromTop. The cast
        // only drops const, because JSAMPROW is not a const pointer.
        JSAMPROW row[1] = {const_cast<JSAMPROW>(rowFromTop(frame, l, info.next_scanline))};
        jpeg_write_scanlines(&info, row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

bool decodeRows(const uint8_t* data, size_t size, const FrameLayout& l, uint8_t* frame)
{
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegErrorExit;
    error.manager.emit_message = jpegSilence;
    if (setjmp(error.jump))
    {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    // Rows are written straight into a buffer sized by the layout, so the image must match it
    // exactly. Colour spaces other than these three are refused.
    if (info.image_width != l.width || info.image_height != l.height ||
        (info.jpeg_color_space != JCS_GRAYSCALE && info.jpeg_color_space != JCS_YCbCr &&
         info.jpeg_color_space != JCS_RGB))
    {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = l.bytesPerPixel == 4 ? JCS_EXT_BGRX : JCS_EXT_BGR;
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height)
    {
        JSAMPROW row[1] = {rowFromTop(frame, l, info.output_scanline)};
        jpeg_read_scanlines(&info, row, 1);
    }
    // A truncated or damaged frame only warns; it is refused all the same.
    const bool clean = info.err->num_warnings == 0;
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return clean;
}
} // namespace

uint64_t maxFramePixels() { return gMaxFramePixels; }

// The product is taken in 64 bits, so it cannot overflow. At the default ceiling, 8192×8192 passes
// and 8193×8192 fails.
bool frameSizeAllowed(int64_t width, int64_t height)
{
    return width > 0 && height > 0 && width <= kMaxFrameSide && height <= kMaxFrameSide &&
           static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= gMaxFramePixels;
}

FrameLayout makeLayout(uint32_t width, uint32_t height, uint32_t bits)
{
    FrameLayout l;
    l.width = width;
    l.height = height;
    l.bytesPerPixel = bits / 8;
    // Rows are padded to whole 32-bit words: 5 pixels at 24 bits give (120+31)/32×4 = 16 bytes,
    // one of them padding.
    l.stride = (width * bits + 31) / 32 * 4;
    l.imageSize = static_cast<uint64_t>(l.stride) * height;
    return l;
}

bool uncompressedLayout(const BITMAPINFOHEADER& f, FrameLayout& layout)
{
    if (f.biCompression != BI_RGB || (f.biBitCount != 24 && f.biBitCount != 32) || f.biPlanes != 1) return false;
    // A negative height marks a top-down frame. Negating it in 64 bits keeps the most negative
    // LONG from overflowing.
    const int64_t height = f.biHeight < 0 ? -static_cast<int64_t>(f.biHeight) : f.biHeight;
    if (!frameSizeAllowed(f.biWidth, height)) return false;
    layout = makeLayout(static_cast<uint32_t>(f.biWidth), static_cast<uint32_t>(height), f.biBitCount);
    layout.topDown = f.biHeight < 0;
    return true;
}

BITMAPINFOHEADER headerFor(const FrameLayout& l)
{
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = static_cast<LONG>(l.width);
    // A top-down layout is given back as a negative height, so a header built here yields the same
    // layout again.
    h.biHeight = l.topDown ? -static_cast<LONG>(l.height) : static_cast<LONG>(l.height);
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(l.bytesPerPixel * 8);
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(l.imageSize);
    return h;
}

bool isMotionJpeg(uint32_t compression)
{
    // Setting bit 5 of each byte lowercases ASCII letters, so "MJPG" and "mjpg" both match.
    return (compression | 0x20202020u) == mmioFOURCC('m', 'j', 'p', 'g');
}

void convertFrame(const uint8_t* source, const FrameLayout& from, uint8_t* target, const FrameLayout& to)
{
    for (uint32_t y = 0; y < to.height; ++y)
    {
        // Nearest-neighbour scaling with the index rounded down. From 480 rows to 240, target row
        // 10 reads source row 20.
        const uint32_t sy = static_cast<uint32_t>(static_cast<uint64_t>(y) * from.height / to.height);
        const uint8_t* in = rowFromTop(source, from, sy);
        uint8_t* out = rowFromTop(target, to, y);
        for (uint32_t x = 0; x < to.width; ++x)
        {
            const uint32_t sx = static_cast<uint32_t>(static_cast<uint64_t>(x) * from.width / to.width);
            const uint8_t* p = in + static_cast<size_t>(sx) * from.bytesPerPixel;
            uint8_t* q = out + static_cast<size_t>(x) * to.bytesPerPixel;
            q[0] = p[0];
            q[1] = p[1];
            q[2] = p[2];
            if (to.bytesPerPixel == 4) q[3] = 0;
        }
        // Row padding is written too, so that the same frame always gives the same bytes.
        const size_t used = static_cast<size_t>(to.width) * to.bytesPerPixel;
        std::memset(out + used, 0, to.stride - used);
    }
}

bool encodeJpeg(const uint8_t* frame, const FrameLayout& layout, int quality, std::vector<uint8_t>& out)
{
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Whether or not encoding succeeds, the libjpeg-allocated buffer is released here.
    const bool ok = encodeRows(frame, layout, quality, &buffer, &size);
    if (ok) out.assign(buffer, buffer + size);
    std::free(buffer);
    return ok;
}

bool decodeJpeg(const uint8_t* data, size_t size, const FrameLayout& layout, uint8_t* frame)
{
    // Fewer than 4 bytes cannot hold the start and end markers. The upper bound keeps the size
    // within the unsigned long that decodeRows passes to jpeg_mem_src.
    if (size < 4 || size > 0xFFFFFFFFu) return false;
    // Zeroing first leaves row padding at zero, since the decoder writes only pixel bytes.
    std::memset(frame, 0, layout.imageSize);
    return decodeRows(data, size, layout, frame);
}
} // namespace platform::vfw::detail

// Affects only checks made after the call; the old value is returned so a test can restore it.
uint64_t platform::vfw::setMaxFramePixels(uint64_t pixels)
{
    const uint64_t old = detail::gMaxFramePixels;
    detail::gMaxFramePixels = pixels;
    return old;
}
