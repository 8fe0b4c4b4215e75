// Saving one level of a texture as a 24-bit BMP file, through a colour raster.
#pragma once

#include "platform/d3d8/d3d8.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Graphics
{
class DXTexture;

// M rows of N cells of red, green, blue; row 0 is the bottom row of the image.
class ColorRaster
{
public:
    // N or M of 0 leaves the raster empty.
    void Resize(int columns, int rows);
    int Columns() const { return columns_; }
    int Rows() const { return rows_; }
    uint8_t* Cell(int row, int column) { return &cells_[(static_cast<size_t>(row) * columns_ + column) * 3]; }
    const uint8_t* Cell(int row, int column) const
    {
        return &cells_[(static_cast<size_t>(row) * columns_ + column) * 3];
    }

private:
    int columns_ = 0;
    int rows_ = 0;
    std::vector<uint8_t> cells_;
};

// Converts the surface to R8G8B8 and copies it into the raster, flipped so that the surface's top
// row becomes the raster's last; false when the conversion surface cannot be made, filled or locked.
bool copySurfaceToRaster(IDirect3DDevice8* device, IDirect3DSurface8* surface, ColorRaster& raster);
// A bottom-up 24-bit BMP, every row padded to 4 bytes; written to a temporary name and renamed.
bool writeRasterAsBmp(const std::string& fileName, const ColorRaster& raster);
// The level's surface (none: false) copied and written; true when both succeeded.
bool saveLevelAsBmp(DXTexture* texture, const std::string& fileName, unsigned level);
} // namespace Graphics
