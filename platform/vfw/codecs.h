// Frame codecs behind the compressors and the frame decoder: uncompressed frame layouts, their
// conversion, and baseline JPEG through libjpeg. Internal to platform/vfw.
#pragma once

#include "platform/win32/bitmap.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::vfw::detail
{
constexpr uint32_t kMaxFrameSide = 32768;

uint64_t maxFramePixels();
// True when a frame of width by height may be decoded or compressed.
bool frameSizeAllowed(int64_t width, int64_t height);

// An uncompressed frame: BI_RGB, 24 or 32 bits, rows padded to 4 bytes.
struct FrameLayout
{
    uint32_t width = 0;
    uint32_t height = 0;
    bool topDown = false;
    uint32_t bytesPerPixel = 3;
    uint32_t stride = 0;
    uint64_t imageSize = 0;
};
// The layout of an uncompressed format; false for any other format or a size out of bounds.
bool uncompressedLayout(const BITMAPINFOHEADER& format, FrameLayout& layout);
// The layout of width by height at 24 or 32 bits, bottom-up.
FrameLayout makeLayout(uint32_t width, uint32_t height, uint32_t bits);
// A 40-byte header describing the layout.
BITMAPINFOHEADER headerFor(const FrameLayout& layout);

// 'MJPG' in any ASCII case.
bool isMotionJpeg(uint32_t compression);

// Copies a frame into another layout, scaling to its size by the nearest pixel; 32-bit output has
// zero in the unused byte.
void convertFrame(const uint8_t* source, const FrameLayout& from, uint8_t* target, const FrameLayout& to);

// A baseline JPEG of the frame at quality 1 to 100; false on a libjpeg error.
bool encodeJpeg(const uint8_t* frame, const FrameLayout& layout, int quality, std::vector<uint8_t>& out);
// Decodes a JPEG whose picture has the layout's size into the frame; false when it has another
// size, cannot be decoded or is truncated.
bool decodeJpeg(const uint8_t* data, size_t size, const FrameLayout& layout, uint8_t* frame);
} // namespace platform::vfw::detail
