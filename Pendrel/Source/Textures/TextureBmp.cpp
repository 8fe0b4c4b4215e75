// Texture levels saved as 24-bit BMP files.
#include "Pendrel/Include/Textures/TextureBmp.h"

#include "Pendrel/Include/Textures/Texture.h"
#include "platform/d3dx/d3dx8tex.h"
#include "platform/win32/paths.h"

#include <cstring>

namespace Graphics
{
namespace
{
// Writes the low 16 bits of value little-endian, low byte first; higher bits are dropped, so
// put16(at, 0x12345) stores 0x45 then 0x23.
void put16(uint8_t* at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

// Writes 32 bits little-endian as two 16-bit halves, the low half in at[0..1].
void put32(uint8_t* at, uint32_t value)
{
    put16(at, value);
    put16(at + 2, value >> 16);
}

// The 14-byte file header plus the 40-byte info header, so pixel rows start at this offset.
constexpr uint32_t bmpHeaderBytes = 54;
constexpr uint32_t bmpResolution = 99962;
} // namespace

void ColorRaster::Resize(int columns, int rows)
{
    // Any non-positive dimension empties the raster, so 0 x 5 and -3 x 5 both become 0 x 0.
    if (columns <= 0 || rows <= 0) columns = rows = 0;
    columns_ = columns;
    rows_ = rows;
    // Three bytes per cell, all zeroed, even when the size did not change.
    cells_.assign(static_cast<size_t>(columns) * rows * 3, 0);
}

bool copySurfaceToRaster(IDirect3DDevice8* device, IDirect3DSurface8* surface, ColorRaster& raster)
{
    if (!device || !surface) return false;
    D3DSURFACE_DESC desc{};
    if (FAILED(surface->GetDesc(&desc))) return false;
    // The raster is resized before any Direct3D step can fail, so after a false return it still
    // holds zeroed cells of the surface's size.
    raster.Resize(static_cast<int>(desc.Width), static_cast<int>(desc.Height));
    IDirect3DSurface8* image = nullptr;
    if (FAILED(device->CreateImageSurface(desc.Width, desc.Height, D3DFMT_R8G8B8, &image))) return false;
    bool copied = false;
    D3DLOCKED_RECT locked{};
    // D3DX converts the source into the 24-bit image surface with a box filter, and the lock is
    // taken only when that conversion succeeded.
    if (SUCCEEDED(D3DXLoadSurfaceFromSurface(image, nullptr, nullptr, surface, nullptr, nullptr, D3DX_FILTER_BOX,
                                             0xFF000000u)) &&
        SUCCEEDED(image->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
    {
        const int height = raster.Rows();
        for (int i = 0; i < height; ++i)
        {
            // Rows are stepped by the lock's Pitch, not width * 3, since a locked row can be
            // longer than its pixels.
            const auto* row = static_cast<const uint8_t*>(locked.pBits) + static_cast<ptrdiff_t>(i) * locked.Pitch;
            for (int x = 0; x < raster.Columns(); ++x)
            {
                // Surface row i lands in raster row height - 1 - i, so raster row 0 holds the
                // bottom image row, which is the row the BMP writer emits first; the three bytes
                // are stored in reverse of their order in the locked row.
                uint8_t* cell = raster.Cell(height - 1 - i, x);
                cell[0] = row[x * 3 + 2];
                cell[1] = row[x * 3 + 1];
                cell[2] = row[x * 3];
            }
        }
        image->UnlockRect();
        copied = true;
    }
    // Released on both paths, after the unlock when the copy ran.
    image->Release();
    return copied;
}

bool writeRasterAsBmp(const std::string& fileName, const ColorRaster& raster)
{
    const uint32_t width = static_cast<uint32_t>(raster.Columns());
    const uint32_t height = static_cast<uint32_t>(raster.Rows());
    // Rows of a BMP start on 4-byte boundaries.
    const uint32_t stride = (width * 3 + 3) & ~3u;
    // The header plus padded rows, zero-filled so that padding and unset header fields stay zero;
    // for 5 x 2 the stride is (15 + 3) & ~3 = 16 and the file is 54 + 32 = 86 bytes.
    std::vector<uint8_t> file(bmpHeaderBytes + static_cast<size_t>(stride) * height, 0);
    uint8_t* h = file.data();
    put16(h, 19778);
    // The whole file size, then at offset 10 the start of the pixel data.
    put32(h + 2, static_cast<uint32_t>(file.size()));
    put32(h + 10, bmpHeaderBytes);
    // Info header size, width, height, one plane and 24 bits per pixel; a positive height marks
    // rows stored bottom-up.
    put32(h + 14, 40);
    put32(h + 18, width);
    put32(h + 22, height);
    put16(h + 26, 1);
    put16(h + 28, 24);
    put32(h + 38, bmpResolution);
    put32(h + 42, bmpResolution);
    for (uint32_t row = 0; row < height; ++row)
    {
        uint8_t* out = h + bmpHeaderBytes + static_cast<size_t>(row) * stride;
        for (uint32_t x = 0; x < width; ++x)
        {
            const uint8_t* cell = raster.Cell(static_cast<int>(row), static_cast<int>(x));
            // Reverses the cell's byte order back to the order of the locked surface.
            out[x * 3] = cell[2];
            out[x * 3 + 1] = cell[1];
            out[x * 3 + 2] = cell[0];
        }
    }
    // The file is written only once the whole buffer has been built.
    return platform::writeFileAtomic(fileName, file.data(), file.size());
}

// Returns false for a null texture, a missing surface level, a failed copy or a failed write.
bool saveLevelAsBmp(DXTexture* texture, const std::string& fileName, unsigned level)
{
    if (!texture) return false;
    IDirect3DSurface8* surface = texture->GetSurface(level);
    if (!surface) return false;
    IDirect3DDevice8* device = nullptr;
    // GetDevice adds a reference to the device, which is dropped after the save.
    surface->GetDevice(&device);
    ColorRaster raster;
    // A file that could not be written is a failure too.
    const bool saved = copySurfaceToRaster(device, surface, raster) && writeRasterAsBmp(fileName, raster);
    if (device) device->Release();
    // The surface from GetSurface is handed back whether or not the save succeeded.
    texture->ReleaseSurface(surface);
    return saved;
}
} // namespace Graphics
