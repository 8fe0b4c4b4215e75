// Pixel formats of the headless Direct3D 8: sizes, pitches and conversion of single pixels.
#pragma once

#include "platform/d3d8/d3d8types.h"

#include <cstdint>

namespace platform::d3d8
{
struct FormatInfo
{
    UINT bitsPerPixel = 0;   // 0 for unknown formats
    bool compressed = false; // DXT1 to DXT5: 4x4 blocks of blockBytes
    UINT blockBytes = 0;
    bool depth = false;
    UINT stencilBits = 0;
};
// Thread-safe; an unknown format gives bitsPerPixel 0.
FormatInfo formatInfo(D3DFORMAT format);

// Bytes of one locked row (a row of 4x4 blocks for compressed formats), DWORD-aligned; in 64 bits,
// so that no width wraps.
uint64_t surfacePitch(D3DFORMAT format, UINT width);
// Locked rows of a surface (block rows for compressed formats).
UINT surfaceRows(D3DFORMAT format, UINT height);
// Bytes of a whole surface: pitch times rows; UINT64_MAX when that does not fit 64 bits.
uint64_t surfaceBytes(D3DFORMAT format, UINT width, UINT height);
// a + b, or UINT64_MAX when the sum does not fit.
uint64_t addBytes(uint64_t a, uint64_t b);

// Size in bytes of one vertex of a flexible vertex format; 0 for an invalid one.
UINT fvfVertexSize(DWORD fvf);
// Vertices a primitive list of this type and count uses; 0 for an unknown type.
UINT primitiveVertexCount(D3DPRIMITIVETYPE type, UINT primitiveCount);

struct Color
{
    float r = 0, g = 0, b = 0, a = 1;
};
Color colorFromD3DCOLOR(D3DCOLOR c);
D3DCOLOR colorToD3DCOLOR(const Color& c);

// True for the uncompressed colour formats readPixel and writePixel understand.
bool isConvertibleFormat(D3DFORMAT format);
// One pixel at p; palette entries for P8 and A8P8 (null reads as black).
Color readPixel(D3DFORMAT format, const BYTE* p, const PALETTEENTRY* palette);
// Rounds each channel to the nearest representable value; formats without alpha drop it.
void writePixel(D3DFORMAT format, BYTE* p, const Color& c);
// Decodes one 4x4 block of DXT1 to DXT5 into 16 colours, row by row.
void decodeDxtBlock(D3DFORMAT format, const BYTE* block, Color out[16]);
// Encodes 16 colours, row by row, as one block of DXT1 to DXT5: the end points lie on the main
// axis of the colours; DXT1 keeps pixels with alpha below one half transparent.
void encodeDxtBlock(D3DFORMAT format, const Color in[16], BYTE* out);
} // namespace platform::d3d8
