// BMP and JPEG screenshot files.
#include "world/Source/Plugins/ImageFiles.h"

#include "common/include/dprintf.h"
#include "platform/win32/paths.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>

namespace
{
// Larger pictures are refused before anything is allocated.
constexpr uint64_t maxPixels = uint64_t{1} << 28;

// True only for positive sizes of at most maxPixels (2^28) pixels. The sides are multiplied in 64
// bits so the product cannot wrap: 16384 x 16384 passes and 16385 x 16384 is refused. Each
// function below checks this before it sizes a buffer.
bool sizeOk(int width, int height)
{
    return width > 0 && height > 0 && uint64_t(width) * uint64_t(height) <= maxPixels;
}

// Nothrow new means a failed allocation gives an empty buffer instead of an exception, and callers
// turn that into a null result.
PixelBuffer allocate(uint64_t bytes)
{
    return PixelBuffer(new (std::nothrow) uint8_t[bytes]);
}

// Copies value's bytes to offset at in the host's byte order. memcpy allows the unaligned offsets
// the header uses, such as 2 and 18. at + sizeof(T) must lie within out.
template <class T>
void put(std::vector<uint8_t>& out, size_t at, T value)
{
    std::memcpy(out.data() + at, &value, sizeof value);
}

// Weighted sum of the first three bytes using the standard luma weights, truncated toward zero:
// (255, 0, 0) gives 76.245, stored as 76.
uint8_t grey(const uint8_t* p)
{
    return static_cast<uint8_t>(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
}

// libjpeg state lives in plain structs so that the error exit may jump over this frame.
struct JpegError
{
    // Must stay the first member, because jpegErrorExit casts libjpeg's err pointer, which points
    // at manager, back to the whole JpegError.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Replaces libjpeg's default error exit, which ends the process, with a jump back to the setjmp in
// compress or decompress.
[[noreturn]] void jpegErrorExit(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// Drops libjpeg's warnings and trace messages instead of printing them.
void jpegSilence(j_common_ptr, int) {}

// rows holds height top-down rows of width x components bytes with no padding, and components is 1
// or 3. *out receives a jpeg_mem_dest buffer that the caller releases with free, also after a
// failure.
bool compress(const uint8_t* rows, int width, int height, int components, int quality, unsigned char** out,
              unsigned long* size)
{
    jpeg_compress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegErrorExit;
    error.manager.emit_message = jpegSilence;
    // Nonzero only when jpegErrorExit jumps back after a failing libjpeg call; the compressor is
    // destroyed and false returned.
    if (setjmp(error.jump))
    {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, out, size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = components;
    info.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    const size_t rowBytes = size_t(width) * size_t(components);
    while (info.next_scanline < info.image_height)
    {
        JSAMPROW row = const_cast<JSAMPROW>(rows + size_t(info.next_scanline) * rowBytes);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// Reads the header, and with `pixels` the whole picture as top-down RGB.
bool decompress(const std::string& bytes, int* width, int* height, PixelBuffer* pixels)
{
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegErrorExit;
    error.manager.emit_message = jpegSilence;
    // volatile so the pointer stored after setjmp still holds its value in the handler after
    // longjmp, which frees it.
    uint8_t* volatile output = nullptr;
    if (setjmp(error.jump))
    {
        jpeg_destroy_decompress(&info);
        delete[] output;
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    // Header-only mode: the size is reported without the size limit and without allocating any
    // pixels.
    if (!pixels)
    {
        *width = int(info.image_width);
        *height = int(info.image_height);
        jpeg_destroy_decompress(&info);
        return true;
    }
    // Checked before jpeg_start_decompress, so no decoding work or buffer is spent on an oversized
    // picture.
    if (!sizeOk(int(info.image_width), int(info.image_height)))
    {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_start_decompress(&info);
    const int components = info.output_components;
    const size_t w = info.output_width, h = info.output_height;
    // Only grey or RGB output is accepted; four-component output such as CMYK ends here.
    if (components != 1 && components != 3)
    {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // The row comes from libjpeg's own pool, which the destroy frees: nothing that needs a
    // destructor may live here, the error exit jumps over this frame.
    JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                               JDIMENSION(w * size_t(components)), 1);
    // Always three bytes per output pixel, whatever the number of components.
    output = new (std::nothrow) uint8_t[w * h * 3];
    if (!output)
    {
        jpeg_destroy_decompress(&info);
        return false;
    }
    while (info.output_scanline < info.output_height)
    {
        jpeg_read_scanlines(&info, row, 1);
        // jpeg_read_scanlines has already advanced output_scanline, so the row just read is
        // output_scanline - 1. The first call raises it to 1 and fills row 0.
        uint8_t* target = output + size_t(info.output_scanline - 1) * w * 3;
        if (components == 3)
            std::memcpy(target, row[0], w * 3);
        else
            for (size_t x = 0; x < w; ++x) target[3 * x] = target[3 * x + 1] = target[3 * x + 2] = row[0][x];
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    *width = int(w);
    *height = int(h);
    // Ownership passes to the caller only here, after every libjpeg call has succeeded.
    pixels->reset(output);
    return true;
}
} // namespace

void BmpImager::storeImage(const void* pixels, int width, int height, int pitch, int bitsPerPixel,
                           const char* fileName)
{
    const bool sixteen = bitsPerPixel == 16;
    // pitch must cover a whole row of input pixels, for example 40 bytes for a width of 10 at 32
    // bits.
    if (!pixels || !fileName || !*fileName || (bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32) ||
        !sizeOk(width, height) || pitch < width * (bitsPerPixel / 8))
    {
        dprintf("BmpImager::storeImage: Invalid parameter value\n");
        return;
    }
    // Readers find each row from the width alone: the input's pitch has no place in the file.
    const uint32_t rowBytes = (uint32_t(width) * (sixteen ? 2 : 3) + 3) & ~3u;
    const uint64_t imageSize = uint64_t(rowBytes) * uint64_t(height);
    // The file-size field is 32 bits, so an image whose file would exceed 4 GiB is refused.
    if (70 + imageSize > 0xFFFFFFFFu)
    {
        dprintf("BmpImager::storeImage: Invalid parameter value\n");
        return;
    }
    std::vector<uint8_t> file(size_t(70 + imageSize), 0); // padding bytes stay zero
    // Header fields sit at fixed offsets. 16-bit pixels are declared as bit fields with 5-6-5
    // masks and 24-bit pixels as uncompressed. The three masks fill bytes 54 to 65.
    put<uint16_t>(file, 0, 0x4D42);
    put<uint32_t>(file, 2, uint32_t(70 + imageSize));
    put<uint32_t>(file, 10, 70);
    put<uint32_t>(file, 14, 40);
    put<int32_t>(file, 18, width);
    // A positive height tells readers the rows are bottom-up, which matches the input order.
    put<int32_t>(file, 22, height);
    put<uint16_t>(file, 26, 1);
    put<uint16_t>(file, 28, sixteen ? 16 : 24);
    put<uint32_t>(file, 30, sixteen ? 3 : 0);
    put<uint32_t>(file, 34, uint32_t(imageSize));
    put<uint32_t>(file, 54, sixteen ? 0xF800u : 0x00FF0000u);
    put<uint32_t>(file, 58, sixteen ? 0x07E0u : 0x0000FF00u);
    put<uint32_t>(file, 62, sixteen ? 0x001Fu : 0x000000FFu);
    const auto* input = static_cast<const uint8_t*>(pixels);
    const int step = bitsPerPixel / 8;
    // Rows are copied in input order. At 24 and 32 bits only the first three bytes of each pixel
    // are kept, so a 32-bit pixel's fourth byte is dropped.
    for (int y = 0; y < height; ++y)
    {
        const uint8_t* source = input + size_t(y) * size_t(pitch);
        uint8_t* target = file.data() + 70 + size_t(y) * rowBytes;
        if (sixteen)
            std::memcpy(target, source, size_t(width) * 2);
        else
            for (int x = 0; x < width; ++x) std::memcpy(target + 3 * x, source + size_t(x) * size_t(step), 3);
    }
    if (!platform::writeFileAtomic(fileName, file.data(), file.size()))
        dprintf("BmpImager::storeImage: Can't create image file\n");
}

bool JpegFile(const char* fileName, const uint8_t* pixels, int width, int height, bool color, int quality)
{
    if (!pixels || !fileName || !sizeOk(width, height)) return false;
    std::vector<uint8_t> greyRows;
    const uint8_t* rows = pixels;
    // For grey output the RGB input is reduced to one byte per pixel in a separate buffer, leaving
    // the caller's pixels untouched. pixels must still hold width x height x 3 bytes.
    if (!color)
    {
        greyRows.resize(size_t(width) * size_t(height));
        for (size_t i = 0; i < greyRows.size(); ++i) greyRows[i] = grey(pixels + 3 * i);
        rows = greyRows.data();
    }
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const bool ok = compress(rows, width, height, color ? 3 : 1, quality, &out, &size);
    bool written = false;
    if (ok)
    {
        written = platform::writeFileAtomic(fileName, out, size);
        if (!written) dprintf("JpegFile: Can't open %s\n", fileName);
    }
    // Freed on every path, because the destination buffer may already exist when compress fails;
    // free on null does nothing.
    std::free(out);
    return written;
}

// width and height are written only on success, and only through non-null pointers.
PixelBuffer readJpeg(const char* fileName, int* width, int* height)
{
    std::string bytes;
    if (!fileName || !platform::readWholeFile(fileName, bytes)) return nullptr;
    PixelBuffer pixels;
    int w = 0, h = 0;
    if (!decompress(bytes, &w, &h, &pixels)) return nullptr;
    if (width) *width = w;
    if (height) *height = h;
    return pixels;
}

// Reads the whole file but decodes only the header; unlike readJpeg, it applies no size limit.
bool readJpegSize(const char* fileName, int* width, int* height)
{
    std::string bytes;
    if (!fileName || !platform::readWholeFile(fileName, bytes)) return false;
    int w = 0, h = 0;
    if (!decompress(bytes, &w, &h, nullptr)) return false;
    if (width) *width = w;
    if (height) *height = h;
    return true;
}

PixelBuffer copyImageRows(const uint8_t* source, int width, int sourcePitch, int height)
{
    // The copy drops any bytes past width x 3 in each row. Example: width 5 and pitch 16 give
    // 15-byte rows, 75 bytes for 5 rows.
    if (!source || !sizeOk(width, height) || sourcePitch < width * 3) return nullptr;
    const size_t rowBytes = size_t(width) * 3;
    PixelBuffer out = allocate(rowBytes * size_t(height));
    if (!out) return nullptr;
    for (int y = 0; y < height; ++y)
        std::memcpy(out.get() + size_t(y) * rowBytes, source + size_t(y) * size_t(sourcePitch), rowBytes);
    return out;
}

PixelBuffer padImageRows(const uint8_t* source, int width, int height, int* rowBytes)
{
    if (!source || !sizeOk(width, height)) return nullptr;
    // Rows are rounded up to whole 32-bit words: width 5 gives (120 + 31) / 32 = 4 words = 16
    // bytes, 15 of pixels and 1 of padding.
    const size_t padded = ((size_t(width) * 24 + 31) / 32) * 4;
    const size_t tight = size_t(width) * 3;
    PixelBuffer out = allocate(padded * size_t(height));
    if (!out) return nullptr;
    for (int y = 0; y < height; ++y)
    {
        uint8_t* row = out.get() + size_t(y) * padded;
        std::memcpy(row, source + size_t(y) * tight, tight);
        std::memset(row + tight, 0, padded - tight);
    }
    if (rowBytes) *rowBytes = int(padded);
    return out;
}

// Swaps row i with row height - 1 - i through one row of scratch; the middle row of an odd height
// stays in place. Works on any row length, padded or not.
bool flipImageRows(uint8_t* buffer, int rowBytes, int height)
{
    if (!buffer || rowBytes <= 0 || height <= 0) return false;
    std::vector<uint8_t> swap(static_cast<size_t>(rowBytes));
    for (int i = 0; i < height / 2; ++i)
    {
        uint8_t* a = buffer + size_t(i) * size_t(rowBytes);
        uint8_t* b = buffer + size_t(height - 1 - i) * size_t(rowBytes);
        std::memcpy(swap.data(), a, swap.size());
        std::memcpy(a, b, swap.size());
        std::memcpy(b, swap.data(), swap.size());
    }
    return true;
}

// Exchanges bytes 0 and 2 of every 3-byte pixel, turning RGB into BGR and back; rows must be
// unpadded.
bool swapRedBlue(uint8_t* buffer, int width, int height)
{
    if (!buffer || !sizeOk(width, height)) return false;
    for (size_t i = 0, n = size_t(width) * size_t(height); i < n; ++i) std::swap(buffer[3 * i], buffer[3 * i + 2]);
    return true;
}

// Replaces each pixel in place by its grey value in all three bytes; rows must be unpadded.
bool toGrey(uint8_t* buffer, int width, int height)
{
    if (!buffer || !sizeOk(width, height)) return false;
    for (size_t i = 0, n = size_t(width) * size_t(height); i < n; ++i)
    {
        uint8_t* p = buffer + 3 * i;
        p[0] = p[1] = p[2] = grey(p);
    }
    return true;
}
