// D3DX 8 texture services: images from files into textures, cube textures and surfaces.
#pragma once

#include "platform/d3dx/d3dx8core.h"

constexpr UINT D3DX_DEFAULT = 0xFFFFFFFFu;

constexpr DWORD D3DX_FILTER_NONE = 1;
constexpr DWORD D3DX_FILTER_POINT = 2;
constexpr DWORD D3DX_FILTER_LINEAR = 3;
constexpr DWORD D3DX_FILTER_TRIANGLE = 4;
constexpr DWORD D3DX_FILTER_BOX = 5;
constexpr DWORD D3DX_FILTER_MIRROR_U = 0x00010000;
constexpr DWORD D3DX_FILTER_MIRROR_V = 0x00020000;
constexpr DWORD D3DX_FILTER_MIRROR_W = 0x00040000;
constexpr DWORD D3DX_FILTER_MIRROR = 0x00070000;
constexpr DWORD D3DX_FILTER_DITHER = 0x00080000;

enum D3DXIMAGE_FILEFORMAT : uint32_t
{
    D3DXIFF_BMP = 0,
    D3DXIFF_JPG = 1,
    D3DXIFF_TGA = 2,
    D3DXIFF_PNG = 3,
    D3DXIFF_DDS = 4,
    D3DXIFF_PPM = 5,
    D3DXIFF_DIB = 6,
    D3DXIFF_FORCE_DWORD = 0x7FFFFFFF
};

struct D3DXIMAGE_INFO
{
    UINT Width;
    UINT Height;
    UINT Depth;
    UINT MipLevels;
    D3DFORMAT Format;
    D3DRESOURCETYPE ResourceType;
    D3DXIMAGE_FILEFORMAT ImageFileFormat;
};
static_assert(sizeof(D3DXIMAGE_INFO) == 28);

// What a file holds (BMP, TGA, DDS or JPEG, recognised by content); D3DXERR_INVALIDDATA when it
// cannot be read or decoded. Thread-safe.
HRESULT D3DXGetImageInfoFromFileA(LPCSTR file, D3DXIMAGE_INFO* info);

// Loads an image file into a new texture. Width and height 0 or D3DX_DEFAULT take the file's
// size; mip levels 0 or D3DX_DEFAULT make a full chain (DDS levels are used where present, the
// others are filtered down with mipFilter); format D3DFMT_UNKNOWN takes the file's format, or the
// nearest one the device accepts. colorKey (non-zero) replaces that opaque colour by transparent
// black. D3DERR_INVALIDCALL for a null device, file or out pointer; D3DXERR_INVALIDDATA for a file
// that is missing or not understood; the device's result when it refuses the texture.
HRESULT D3DXCreateTextureFromFileExA(IDirect3DDevice8* device, LPCSTR file, UINT width, UINT height, UINT mipLevels,
                                     DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter,
                                     D3DCOLOR colorKey, D3DXIMAGE_INFO* srcInfo, PALETTEENTRY* palette,
                                     IDirect3DTexture8** texture);
// The same with every size, level and format taken from the file, the managed pool, filter
// TRIANGLE | DITHER and mip filter BOX.
HRESULT D3DXCreateTextureFromFileA(IDirect3DDevice8* device, LPCSTR file, IDirect3DTexture8** texture);

// Loads a DDS cube map (all six faces) into a new cube texture; arguments as above, size is the
// edge length. Files of one image are D3DXERR_INVALIDDATA.
HRESULT D3DXCreateCubeTextureFromFileExA(IDirect3DDevice8* device, LPCSTR file, UINT size, UINT mipLevels,
                                         DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter,
                                         D3DCOLOR colorKey, D3DXIMAGE_INFO* srcInfo, PALETTEENTRY* palette,
                                         IDirect3DCubeTexture8** cubeTexture);

// Copies a rectangle of one surface into a rectangle of another (null: the whole surface),
// converting the format and scaling with the filter (NONE and POINT pick the nearest pixel,
// the others average). Compressed destinations other than a same-format copy answer E_NOTIMPL.
HRESULT D3DXLoadSurfaceFromSurface(IDirect3DSurface8* destSurface, const PALETTEENTRY* destPalette,
                                   const RECT* destRect, IDirect3DSurface8* srcSurface,
                                   const PALETTEENTRY* srcPalette, const RECT* srcRect, DWORD filter,
                                   D3DCOLOR colorKey);
// The same from memory of a given format and pitch.
HRESULT D3DXLoadSurfaceFromMemory(IDirect3DSurface8* destSurface, const PALETTEENTRY* destPalette,
                                  const RECT* destRect, LPCVOID srcMemory, D3DFORMAT srcFormat, UINT srcPitch,
                                  const PALETTEENTRY* srcPalette, const RECT* srcRect, DWORD filter,
                                  D3DCOLOR colorKey);
