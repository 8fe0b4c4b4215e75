// Screenshot files: BMP with colour masks, baseline JPEG through libjpeg, JPEG readers and a few
// conversions of top-down 24-bit pixel buffers.
#pragma once

#include <cstdint>
#include <memory>

using PixelBuffer = std::unique_ptr<uint8_t[]>;

class BmpImager
{
public:
    // Stores bottom-up pixels of 16, 24 or 32 bits (32 is stored as 24) with a 70-byte header;
    // stored rows are padded to a multiple of 4 bytes whatever the input's pitch.
    // Bad parameters and unwritable files are reported through dprintf; nothing is returned.
    static void storeImage(const void* pixels, int width, int height, int pitch, int bitsPerPixel,
                           const char* fileName);
};

// Top-down RGB rows (width x 3 bytes); colour false stores one grey component. False without
// pixels, with an empty size or when the file cannot be written.
bool JpegFile(const char* fileName, const uint8_t* pixels, int width, int height, bool color, int quality);
// The picture as top-down RGB (one component is repeated into three); null for a missing or bad file.
PixelBuffer readJpeg(const char* fileName, int* width, int* height);
bool readJpegSize(const char* fileName, int* width, int* height);

PixelBuffer copyImageRows(const uint8_t* source, int width, int sourcePitch, int height);
// Rows padded to a multiple of 4 bytes (the padding is zero); `rowBytes` receives their length.
PixelBuffer padImageRows(const uint8_t* source, int width, int height, int* rowBytes);
bool flipImageRows(uint8_t* buffer, int rowBytes, int height);
bool swapRedBlue(uint8_t* buffer, int width, int height);
bool toGrey(uint8_t* buffer, int width, int height);
