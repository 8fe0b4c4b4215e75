// Image files decoded into Direct3D formats, for the texture loaders.
#pragma once

#include "platform/d3dx/d3dx8tex.h"

#include <string>
#include <vector>

namespace platform::d3dx
{
// One surface of an image: rows of `pitch` bytes in the image's format.
struct ImageSurface
{
    UINT width = 0;
    UINT height = 0;
    UINT pitch = 0;
    std::vector<BYTE> bytes;
};

struct Image
{
    D3DXIMAGE_FILEFORMAT fileFormat = D3DXIFF_BMP;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    UINT faces = 1;  // 6 for a cube map
    UINT levels = 1; // mip levels of each face
    std::vector<ImageSurface> surfaces; // face by face, each from level 0 down
    std::vector<PALETTEENTRY> palette;  // 256 entries for P8
    const ImageSurface& surface(UINT face, UINT level) const { return surfaces[face * levels + level]; }
};

// Decodes a BMP, TGA, DDS or JPEG held in memory; false (and a reason) when the data are not
// understood or do not fit their own header. Thread-safe.
bool decodeImage(const std::string& data, Image& image, std::string& reason);
} // namespace platform::d3dx
