// Surface conversion and the texture loaders.
#include "platform/d3d8/formats.h"
#include "platform/d3d8/memory.h"
#include "platform/d3dx/d3dx8tex.h"
#include "platform/d3dx/image.h"
#include "platform/win32/debug.h"
#include "platform/win32/paths.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using platform::d3d8::Color;

namespace
{
// Loader failures go to the debugger output, the channel the platform layer reports on.
void report(const char* file, const char* reason)
{
    // The message is cut to fit the 600-byte buffer by snprintf, so a long path or reason shortens
    // the output rather than overrunning the buffer.
    char line[600];
    std::snprintf(line, sizeof line, "D3DX: \"%s\": %s\n", file, reason);
    OutputDebugStringA(line);
}

// A read-only window onto source pixels: bits points at the surface's first byte (not at the
// rectangle), pitch is the byte distance between storage rows, and rect picks the pixels to read.
// The palette is only consulted for palettized formats and may be null.
struct View
{
    const BYTE* bits;
    UINT pitch;
    D3DFORMAT format;
    RECT rect;
    const PALETTEENTRY* palette;
};

// Accepts only non-empty rectangles lying wholly inside a w by h surface; right and bottom are
// exclusive, so {0, 0, w, h} is the largest rectangle accepted.
bool validRect(const RECT& r, UINT w, UINT h)
{
    return r.left >= 0 && r.top >= 0 && r.right > r.left && r.bottom > r.top && static_cast<UINT>(r.right) <= w &&
           static_cast<UINT>(r.bottom) <= h;
}

// Decodes the rectangle of a view into colours, row by row.
std::vector<Color> readColors(const View& v)
{
    // The output holds w*h colours, row-major, with index 0 being the rectangle's top-left pixel.
    const UINT w = static_cast<UINT>(v.rect.right - v.rect.left), h = static_cast<UINT>(v.rect.bottom - v.rect.top);
    std::vector<Color> out(static_cast<size_t>(w) * h);
    const platform::d3d8::FormatInfo f = platform::d3d8::formatInfo(v.format);
    // Compressed formats store 4x4 blocks, so each pixel decodes its containing block and takes
    // one texel. For example, sx=5 and sy=6 reads block column 1 in block row 1, and takes texel
    // (6%4)*4 + 5%4 = 9.
    if (f.compressed)
    {
        Color block[16];
        for (UINT y = 0; y < h; ++y)
            for (UINT x = 0; x < w; ++x)
            {
                const UINT sx = v.rect.left + x, sy = v.rect.top + y;
                platform::d3d8::decodeDxtBlock(v.format, v.bits + static_cast<size_t>(sy / 4) * v.pitch + sx / 4 * f.blockBytes,
                                               block);
                out[static_cast<size_t>(y) * w + x] = block[(sy % 4) * 4 + sx % 4];
            }
        return out;
    }
    // Bytes per pixel; uncompressed formats are taken as whole-byte sized here.
    const UINT bpp = f.bitsPerPixel / 8;
    for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x)
            out[static_cast<size_t>(y) * w + x] = platform::d3d8::readPixel(
                v.format, v.bits + static_cast<size_t>(v.rect.top + y) * v.pitch + static_cast<size_t>(v.rect.left + x) * bpp,
                v.palette);
    return out;
}

bool pointFilter(DWORD filter)
{
    // The high bits carry flags such as D3DX_FILTER_DITHER, so only the low 16 bits are compared
    // against the filter kind.
    DWORD f = filter & 0xFFFF;
    return f == D3DX_FILTER_NONE || f == D3DX_FILTER_POINT;
}

// Resamples: nearest pixel, or the average of the source pixels whose centres fall in each
// destination pixel (at least the nearest one).
std::vector<Color> resample(const std::vector<Color>& src, UINT sw, UINT sh, UINT dw, UINT dh, DWORD filter)
{
    // Equal sizes return the source unchanged, so no filter is applied at all.
    if (sw == dw && sh == dh) return src;
    std::vector<Color> out(static_cast<size_t>(dw) * dh);
    for (UINT y = 0; y < dh; ++y)
        for (UINT x = 0; x < dw; ++x)
        {
            Color& c = out[static_cast<size_t>(y) * dw + x];
            // The nearest pixel is used for the point and none filters, and whenever either axis
            // grows; averaging happens only when neither axis enlarges. For example, sw=2, dw=5
            // and x=3 gives sx = 6/5 = 1.
            if (pointFilter(filter) || sw < dw || sh < dh)
            {
                const UINT sx = static_cast<UINT>((static_cast<uint64_t>(x) * sw) / dw);
                const UINT sy = static_cast<UINT>((static_cast<uint64_t>(y) * sh) / dh);
                c = src[static_cast<size_t>(sy) * sw + sx];
                continue;
            }
            // The span [x0, x1) holds the source columns that map into this destination column.
            // With sw=5 and dw=2, x=0 covers columns 0..1 and x=1 covers columns 2..4, so uneven
            // ratios give uneven boxes. The max keeps every span at least one pixel wide.
            const UINT x0 = static_cast<UINT>(static_cast<uint64_t>(x) * sw / dw);
            const UINT x1 = std::max(x0 + 1, static_cast<UINT>(static_cast<uint64_t>(x + 1) * sw / dw));
            const UINT y0 = static_cast<UINT>(static_cast<uint64_t>(y) * sh / dh);
            const UINT y1 = std::max(y0 + 1, static_cast<UINT>(static_cast<uint64_t>(y + 1) * sh / dh));
            Color sum{0, 0, 0, 0};
            for (UINT sy = y0; sy < y1; ++sy)
                for (UINT sx = x0; sx < x1; ++sx)
                {
                    const Color& s = src[static_cast<size_t>(sy) * sw + sx];
                    sum.r += s.r;
                    sum.g += s.g;
                    sum.b += s.b;
                    sum.a += s.a;
                }
            // Dividing by the count of summed pixels makes each channel the plain mean of the box.
            const float n = static_cast<float>((x1 - x0) * (y1 - y0));
            c = {sum.r / n, sum.g / n, sum.b / n, sum.a / n};
        }
    return out;
}

// Writes the colours of the rectangle into a compressed surface: every block the rectangle
// touches is decoded, the covered pixels replaced and the block encoded again. Pixels past the
// surface's edge repeat the nearest ones inside, so that they do not pull the end points away.
void writeBlocks(const platform::d3d8::SurfaceMemory& dm, const RECT& dr, const std::vector<Color>& colors)
{
    const platform::d3d8::FormatInfo f = platform::d3d8::formatInfo(dm.format);
    // dw is the row length of colors, which is indexed relative to the rectangle's top-left pixel.
    const UINT dw = static_cast<UINT>(dr.right - dr.left);
    // Block rows run from the one holding dr.top until a block starts at or past dr.bottom. For
    // example, top=2 and bottom=9 visits block rows 0, 1 and 2; columns are walked the same way.
    for (UINT by = static_cast<UINT>(dr.top) / 4; by * 4 < static_cast<UINT>(dr.bottom); ++by)
        for (UINT bx = static_cast<UINT>(dr.left) / 4; bx * 4 < static_cast<UINT>(dr.right); ++bx)
        {
            BYTE* block = dm.bits + static_cast<size_t>(by) * dm.pitch + static_cast<size_t>(bx) * f.blockBytes;
            Color pixels[16];
            // Decoding first preserves the pixels of a partly covered block that lie outside the
            // rectangle; they are re-encoded along with the new ones.
            platform::d3d8::decodeDxtBlock(dm.format, block, pixels);
            for (UINT i = 0; i < 16; ++i)
            {
                // Coordinates are clamped to the last column and row, so a block hanging over the
                // surface's edge maps its outside texels onto the edge pixels.
                const UINT x = std::min(bx * 4 + i % 4, dm.width - 1), y = std::min(by * 4 + i / 4, dm.height - 1);
                if (x >= static_cast<UINT>(dr.left) && x < static_cast<UINT>(dr.right) && y >= static_cast<UINT>(dr.top) &&
                    y < static_cast<UINT>(dr.bottom))
                    pixels[i] = colors[static_cast<size_t>(y - dr.top) * dw + (x - dr.left)];
                else if (x != bx * 4 + i % 4 || y != by * 4 + i / 4)
                    pixels[i] = pixels[(y - by * 4) * 4 + (x - bx * 4)];
            }
            platform::d3d8::encodeDxtBlock(dm.format, pixels, block);
        }
}

HRESULT writeSurface(IDirect3DSurface8* dest, const RECT* destRect, const View& src, DWORD filter, D3DCOLOR colorKey)
{
    platform::d3d8::SurfaceMemory dm;
    // The destination's memory must be reachable through surfaceMemory; otherwise the call is
    // rejected before anything is read.
    if (!platform::d3d8::surfaceMemory(dest, dm)) return D3DERR_INVALIDCALL;
    // A null destRect means the whole destination surface.
    const RECT dr = destRect ? *destRect : RECT{0, 0, static_cast<LONG>(dm.width), static_cast<LONG>(dm.height)};
    if (!validRect(dr, dm.width, dm.height)) return D3DERR_INVALIDCALL;
    // These are the source and destination extents; when they differ, the copy path is skipped and
    // the pixels are resampled below.
    const UINT sw = static_cast<UINT>(src.rect.right - src.rect.left), sh = static_cast<UINT>(src.rect.bottom - src.rect.top);
    const UINT dw = static_cast<UINT>(dr.right - dr.left), dh = static_cast<UINT>(dr.bottom - dr.top);
    const platform::d3d8::FormatInfo df = platform::d3d8::formatInfo(dm.format);
    const platform::d3d8::FormatInfo sf = platform::d3d8::formatInfo(src.format);

    // Same format and size without a colour key: the bytes are copied as they are. Compressed
    // blocks go whole, so the rectangle must cover each block it touches up to the surface's edge.
    const bool wholeBlocks = !((dr.left | dr.top | src.rect.left | src.rect.top) & 3) &&
                             (!(dw & 3) || static_cast<UINT>(dr.right) == dm.width) &&
                             (!(dh & 3) || static_cast<UINT>(dr.bottom) == dm.height);
    // The raw copy path needs the same format, the same size and no colour key. For compressed
    // formats the rectangles must also be block aligned, as wholeBlocks checks above.
    if (dm.format == src.format && sw == dw && sh == dh && colorKey == 0 && (!df.compressed || wholeBlocks))
    {
        const UINT rows = platform::d3d8::surfaceRows(dm.format, dh);
        // For compressed formats a storage row is a row of blocks, so dw=10 copies 3 blocks of
        // blockBytes each. For other formats a row is dw times the pixel's byte size.
        const size_t rowBytes = df.compressed ? (dw + 3) / 4 * df.blockBytes : static_cast<size_t>(dw) * df.bitsPerPixel / 8;
        const size_t dOff = df.compressed ? static_cast<size_t>(dr.top / 4) * dm.pitch + dr.left / 4 * df.blockBytes
                                          : static_cast<size_t>(dr.top) * dm.pitch + static_cast<size_t>(dr.left) * df.bitsPerPixel / 8;
        const size_t sOff = sf.compressed
                                ? static_cast<size_t>(src.rect.top / 4) * src.pitch + src.rect.left / 4 * sf.blockBytes
                                : static_cast<size_t>(src.rect.top) * src.pitch + static_cast<size_t>(src.rect.left) * sf.bitsPerPixel / 8;
        for (UINT y = 0; y < rows; ++y)
            std::copy_n(src.bits + sOff + static_cast<size_t>(y) * src.pitch, rowBytes,
                        dm.bits + dOff + static_cast<size_t>(y) * dm.pitch);
        return D3D_OK;
    }
    // Palettized destinations are never written by conversion. Compressed destinations skip the
    // convertibility test because they are written through writeBlocks.
    if (!df.compressed &&
        (!platform::d3d8::isConvertibleFormat(dm.format) || dm.format == D3DFMT_P8 || dm.format == D3DFMT_A8P8))
        return E_NOTIMPL;
    if (!sf.compressed && !platform::d3d8::isConvertibleFormat(src.format)) return E_NOTIMPL;

    std::vector<Color> colors = readColors(src);
    // A zero key turns keying off. Otherwise each source pixel whose D3DCOLOR equals the key
    // becomes transparent black before resampling, so keyed pixels also enter the averages.
    if (colorKey != 0)
        for (Color& c : colors)
            if (platform::d3d8::colorToD3DCOLOR(c) == colorKey) c = {0, 0, 0, 0};
    colors = resample(colors, sw, sh, dw, dh, filter);
    if (df.compressed)
    {
        writeBlocks(dm, dr, colors);
        return D3D_OK;
    }
    // This uses the same whole-byte pixel stride as readColors.
    const UINT bpp = df.bitsPerPixel / 8;
    for (UINT y = 0; y < dh; ++y)
        for (UINT x = 0; x < dw; ++x)
            platform::d3d8::writePixel(dm.format,
                                       dm.bits + static_cast<size_t>(dr.top + y) * dm.pitch + static_cast<size_t>(dr.left + x) * bpp,
                                       colors[static_cast<size_t>(y) * dw + x]);
    return D3D_OK;
}

HRESULT loadIntoSurface(IDirect3DSurface8* dest, const RECT* destRect, const View& src, DWORD filter, D3DCOLOR colorKey)
{
    // Every surface load in this file goes through here, so surfaceWritten is called after each
    // successful write and skipped when the write fails.
    const HRESULT hr = writeSurface(dest, destRect, src, filter, colorKey);
    if (SUCCEEDED(hr)) platform::d3d8::surfaceWritten(dest);
    return hr;
}

bool readImage(LPCSTR file, platform::d3dx::Image& image)
{
    // A null name fails without a message; the other failures are reported with the name and a
    // reason.
    if (!file) return false;
    std::string data;
    // The name is resolved through the platform path mapping, then the whole file is read into
    // memory before decoding.
    if (!platform::readWholeFile(platform::resolvePath(file), data))
    {
        report(file, "cannot be read");
        return false;
    }
    std::string reason;
    if (!platform::d3dx::decodeImage(data, image, reason))
    {
        report(file, reason.c_str());
        return false;
    }
    return true;
}

D3DXIMAGE_INFO infoOf(const platform::d3dx::Image& image)
{
    D3DXIMAGE_INFO info{};
    // The first surface gives the size. Depth is fixed at 1, and exactly 6 faces marks the image
    // as a cube map.
    info.Width = image.surfaces[0].width;
    info.Height = image.surfaces[0].height;
    info.Depth = 1;
    info.MipLevels = image.levels;
    info.Format = image.format;
    info.ResourceType = image.faces == 6 ? D3DRTYPE_CUBETEXTURE : D3DRTYPE_TEXTURE;
    info.ImageFileFormat = image.fileFormat;
    return info;
}

// The file's format when the device takes it, else the nearest one it takes.
D3DFORMAT chooseFormat(IDirect3DDevice8* device, D3DFORMAT wanted, DWORD usage, D3DRESOURCETYPE type,
                       bool paletteHasAlpha)
{
    // GetDirect3D adds a reference, which is released at the end. If the call fails, the wanted
    // format is returned without any check.
    IDirect3D8* d3d = nullptr;
    D3DDEVICE_CREATION_PARAMETERS cp{};
    D3DDISPLAYMODE mode{};
    if (FAILED(device->GetDirect3D(&d3d))) return wanted;
    device->GetCreationParameters(&cp);
    device->GetDisplayMode(&mode);
    // Candidates are tried in order: the file's own format first, then substitutes chosen by its
    // kind, then X8R8G8B8 last. For example, a P8 image whose palette has alpha skips P8 and tries
    // A8R8G8B8, then A4R4G4B4, then X8R8G8B8.
    std::vector<D3DFORMAT> candidates{wanted};
    switch (wanted)
    {
    case D3DFMT_R8G8B8:
    case D3DFMT_L8: candidates.insert(candidates.end(), {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_R5G6B5}); break;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_R5G6B5:
    case D3DFMT_X4R4G4B4:
    case D3DFMT_R3G3B2:
        candidates.insert(candidates.end(), {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8});
        break;
    case D3DFMT_P8:
        if (paletteHasAlpha)
            candidates.insert(candidates.end(), {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4});
        else
            candidates.insert(candidates.end(), {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_R5G6B5});
        break;
    default: candidates.insert(candidates.end(), {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4, D3DFMT_A1R5G5B5}); break;
    }
    candidates.push_back(D3DFMT_X8R8G8B8);
    // If no candidate passes CheckDeviceFormat, the wanted format is returned, even a palettized
    // one.
    D3DFORMAT chosen = wanted;
    for (D3DFORMAT f : candidates)
    {
        // Palettized textures are not made: they are expanded.
        if (f == D3DFMT_P8 || f == D3DFMT_A8P8) continue;
        if (SUCCEEDED(d3d->CheckDeviceFormat(cp.AdapterOrdinal, cp.DeviceType, mode.Format, usage, type, f)))
        {
            chosen = f;
            break;
        }
    }
    d3d->Release();
    return chosen;
}

// Returns the smallest power of two not below v: 300 gives 512, 256 stays 256, and 0 gives 1.
UINT nextPow2(UINT v)
{
    UINT p = 1;
    while (p < v) p <<= 1;
    return p;
}

bool paletteHasAlpha(const platform::d3dx::Image& image)
{
    // peFlags is read as each entry's alpha here; any entry other than 0xFF makes the palette
    // count as having alpha. An empty palette counts as opaque.
    return std::any_of(image.palette.begin(), image.palette.end(), [](const PALETTEENTRY& e) { return e.peFlags != 0xFF; });
}

// Fills levels 0.. of one face: from the file's levels where their size matches, else filtered
// down from the level above.
template <class GetSurface>
HRESULT fillLevels(const platform::d3dx::Image& image, UINT face, UINT levels, DWORD filter, DWORD mipFilter,
                   D3DCOLOR colorKey, GetSurface&& getSurface)
{
    // previous keeps the last level's surface so the next level can be filtered from it. Each
    // surface from getSurface is held here and released once it stops being the previous one.
    IDirect3DSurface8* previous = nullptr;
    HRESULT result = D3D_OK;
    for (UINT level = 0; level < levels && SUCCEEDED(result); ++level)
    {
        IDirect3DSurface8* s = getSurface(level);
        if (!s)
        {
            result = D3DERR_INVALIDCALL;
            break;
        }
        D3DSURFACE_DESC desc{};
        s->GetDesc(&desc);
        // Level 0 always loads from the file, scaled if the sizes differ. Deeper levels use the
        // file only when the file has that level at exactly the surface's size. For example, a
        // 256x256 file with mips loaded into a 512x512 texture has every level below 0 filtered
        // down instead.
        const bool fromFile = level == 0 || (level < image.levels && image.surface(face, level).width == desc.Width &&
                                             image.surface(face, level).height == desc.Height);
        if (fromFile)
        {
            const platform::d3dx::ImageSurface& src = image.surface(face, level < image.levels ? level : 0);
            View v{src.bytes.data(), src.pitch, image.format,
                   RECT{0, 0, static_cast<LONG>(src.width), static_cast<LONG>(src.height)},
                   image.palette.empty() ? nullptr : image.palette.data()};
            // The top level takes filter and the file's own mips take mipFilter.
            result = loadIntoSurface(s, nullptr, v, level == 0 ? filter : mipFilter, colorKey);
        }
        else
            result = D3DXLoadSurfaceFromSurface(s, nullptr, nullptr, previous, nullptr, nullptr, mipFilter, 0);
        if (previous) previous->Release();
        previous = s;
    }
    // Releases the last surface held, including after a load fails and the loop stops early.
    if (previous) previous->Release();
    return result;
}

DWORD defaultFilter(DWORD f, DWORD fallback)
{
    // Both 0 and D3DX_DEFAULT select the fallback.
    return f == D3DX_DEFAULT || f == 0 ? fallback : f;
}
} // namespace

HRESULT D3DXLoadSurfaceFromMemory(IDirect3DSurface8* destSurface, const PALETTEENTRY*, const RECT* destRect,
                                  LPCVOID srcMemory, D3DFORMAT srcFormat, UINT srcPitch, const PALETTEENTRY* srcPalette,
                                  const RECT* srcRect, DWORD filter, D3DCOLOR colorKey)
{
    // An unknown source format (zero bits per pixel) is rejected. The destination palette argument
    // is ignored.
    if (!destSurface || !srcMemory || !srcRect || platform::d3d8::formatInfo(srcFormat).bitsPerPixel == 0)
        return D3DERR_INVALIDCALL;
    // The source rectangle is required and must be non-empty with a non-negative origin. It is
    // measured from srcMemory, which is read as a surface with row pitch srcPitch.
    if (srcRect->right <= srcRect->left || srcRect->bottom <= srcRect->top || srcRect->left < 0 || srcRect->top < 0)
        return D3DERR_INVALIDCALL;
    View v{static_cast<const BYTE*>(srcMemory), srcPitch, srcFormat, *srcRect, srcPalette};
    return loadIntoSurface(destSurface, destRect, v, defaultFilter(filter, D3DX_FILTER_TRIANGLE), colorKey);
}

HRESULT D3DXLoadSurfaceFromSurface(IDirect3DSurface8* destSurface, const PALETTEENTRY*, const RECT* destRect,
                                   IDirect3DSurface8* srcSurface, const PALETTEENTRY* srcPalette, const RECT* srcRect,
                                   DWORD filter, D3DCOLOR colorKey)
{
    platform::d3d8::SurfaceMemory sm;
    if (!destSurface || !srcSurface || !platform::d3d8::surfaceMemory(srcSurface, sm)) return D3DERR_INVALIDCALL;
    const RECT sr = srcRect ? *srcRect : RECT{0, 0, static_cast<LONG>(sm.width), static_cast<LONG>(sm.height)};
    // The source rectangle must lie inside the source surface; a null one means the whole surface.
    if (!validRect(sr, sm.width, sm.height)) return D3DERR_INVALIDCALL;
    // Passing the same surface as both destination and source is rejected.
    if (destSurface == srcSurface) return D3DERR_INVALIDCALL;
    View v{sm.bits, sm.pitch, sm.format, sr, srcPalette};
    return loadIntoSurface(destSurface, destRect, v, defaultFilter(filter, D3DX_FILTER_TRIANGLE), colorKey);
}

HRESULT D3DXGetImageInfoFromFileA(LPCSTR file, D3DXIMAGE_INFO* info)
{
    if (!file || !info) return D3DERR_INVALIDCALL;
    platform::d3dx::Image image;
    // Any read or decode failure becomes D3DXERR_INVALIDDATA; the details go only to the debugger
    // output.
    if (!readImage(file, image)) return D3DXERR_INVALIDDATA;
    *info = infoOf(image);
    return D3D_OK;
}

HRESULT D3DXCreateTextureFromFileExA(IDirect3DDevice8* device, LPCSTR file, UINT width, UINT height, UINT mipLevels,
                                     DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter,
                                     D3DCOLOR colorKey, D3DXIMAGE_INFO* srcInfo, PALETTEENTRY*,
                                     IDirect3DTexture8** texture)
{
    if (!device || !file || !texture) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    platform::d3dx::Image image;
    if (!readImage(file, image)) return D3DXERR_INVALIDDATA;
    // Images with any face count other than one, such as cube maps, are refused here.
    if (image.faces != 1) return D3DXERR_INVALIDDATA;
    if (srcInfo) *srcInfo = infoOf(image);
    D3DCAPS8 caps{};
    device->GetDeviceCaps(&caps);
    // Zero or D3DX_DEFAULT takes the file's size. On a device that needs powers of two, a 300x200
    // image becomes 512x256, and the result is then clamped to the device's maximums.
    UINT w = width == 0 || width == D3DX_DEFAULT ? image.surfaces[0].width : width;
    UINT h = height == 0 || height == D3DX_DEFAULT ? image.surfaces[0].height : height;
    if ((caps.TextureCaps & D3DPTEXTURECAPS_POW2) && !(caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL))
    {
        w = nextPow2(w);
        h = nextPow2(h);
    }
    if (caps.MaxTextureWidth) w = std::min<UINT>(w, caps.MaxTextureWidth);
    if (caps.MaxTextureHeight) h = std::min<UINT>(h, caps.MaxTextureHeight);
    // A level count of 0 is passed to CreateTexture for D3DX_DEFAULT.
    const UINT levels = mipLevels == D3DX_DEFAULT ? 0 : mipLevels;
    const D3DFORMAT f = format == D3DFMT_UNKNOWN
                            ? chooseFormat(device, image.format, usage, D3DRTYPE_TEXTURE, paletteHasAlpha(image))
                            : format;
    IDirect3DTexture8* tex = nullptr;
    if (HRESULT hr = device->CreateTexture(w, h, levels, usage, f, pool, &tex); FAILED(hr)) return hr;
    // The fill uses the created texture's actual level count. The default filters are triangle
    // with dither for the top level and box for the mips.
    HRESULT hr = fillLevels(image, 0, tex->GetLevelCount(), defaultFilter(filter, D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER),
                            defaultFilter(mipFilter, D3DX_FILTER_BOX), colorKey, [&](UINT level) {
                                IDirect3DSurface8* s = nullptr;
                                tex->GetSurfaceLevel(level, &s);
                                return s;
                            });
    // On failure the partly filled texture is released, and *texture stays null.
    if (FAILED(hr))
    {
        tex->Release();
        return hr;
    }
    *texture = tex;
    return D3D_OK;
}

HRESULT D3DXCreateTextureFromFileA(IDirect3DDevice8* device, LPCSTR file, IDirect3DTexture8** texture)
{
    // Sizes, levels and filters all take their defaults, with no colour key, the managed pool and
    // the format chosen from the file.
    return D3DXCreateTextureFromFileExA(device, file, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN,
                                        D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, texture);
}

HRESULT D3DXCreateCubeTextureFromFileExA(IDirect3DDevice8* device, LPCSTR file, UINT size, UINT mipLevels,
                                         DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter,
                                         D3DCOLOR colorKey, D3DXIMAGE_INFO* srcInfo, PALETTEENTRY*,
                                         IDirect3DCubeTexture8** cubeTexture)
{
    if (!device || !file || !cubeTexture) return D3DERR_INVALIDCALL;
    *cubeTexture = nullptr;
    platform::d3dx::Image image;
    if (!readImage(file, image)) return D3DXERR_INVALIDDATA;
    if (image.faces != 6)
    {
        report(file, "not a cube map");
        return D3DXERR_INVALIDDATA;
    }
    if (srcInfo) *srcInfo = infoOf(image);
    // The edge length comes from the first surface's width unless size is given.
    const UINT edge = size == 0 || size == D3DX_DEFAULT ? image.surfaces[0].width : size;
    const UINT levels = mipLevels == D3DX_DEFAULT ? 0 : mipLevels;
    const D3DFORMAT f = format == D3DFMT_UNKNOWN
                            ? chooseFormat(device, image.format, usage, D3DRTYPE_CUBETEXTURE, paletteHasAlpha(image))
                            : format;
    IDirect3DCubeTexture8* cube = nullptr;
    if (HRESULT hr = device->CreateCubeTexture(edge, levels, usage, f, pool, &cube); FAILED(hr)) return hr;
    // The faces are filled in order, with the loop index cast to D3DCUBEMAP_FACES to pick both the
    // cube face and the image face.
    for (UINT face = 0; face < 6; ++face)
    {
        HRESULT hr = fillLevels(image, face, cube->GetLevelCount(),
                                defaultFilter(filter, D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER),
                                defaultFilter(mipFilter, D3DX_FILTER_BOX), colorKey, [&](UINT level) {
                                    IDirect3DSurface8* s = nullptr;
                                    cube->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), level, &s);
                                    return s;
                                });
        // A failure on any face releases the whole cube, discarding the faces already filled.
        if (FAILED(hr))
        {
            cube->Release();
            return hr;
        }
    }
    *cubeTexture = cube;
    return D3D_OK;
}
