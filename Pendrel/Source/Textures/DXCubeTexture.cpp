// Graphics::DXCubeTexture: cube maps from files or descriptions, with a cache of face surfaces.
#include "Pendrel/Include/Textures/DXCubeTexture.h"

#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "common/include/dprintf.h"
#include "platform/d3dx/d3dx8tex.h"
#include "platform/win32/runtime.h"

namespace Graphics
{
DXCubeTexture::DXCubeTexture()
{
    // LoadToStep reads the device again, so a device that arrives later is still used.
    if (DXRenderer* r = *globalRendererRef) device_ = r->GetDevice();
}

DXCubeTexture::~DXCubeTexture()
{
    DXCubeTexture::Unload(0);
}

bool DXCubeTexture::Init(const std::string& name)
{
    SetName(name);
    empty_ = false;
    char ext[_MAX_EXT];
    _splitpath(name.c_str(), nullptr, nullptr, nullptr, ext);
    // The alpha flag is a guess from the extension until a load reads the real format.
    hasAlpha_ = _stricmp(ext, ".bmp") != 0;
    return true;
}

const std::string& DXCubeTexture::GetClassName() const
{
    static const std::string name = "DXCubeTexture";
    return name;
}

void DXCubeTexture::SetDesc(UINT edgeLength, UINT levels, DWORD usage, D3DFORMAT format)
{
    // These values are used only when the cube is created empty instead of from a file.
    edgeLength_ = edgeLength;
    levels_ = levels;
    usage_ = usage;
    format_ = format;
}

void DXCubeTexture::LoadToStep(int)
{
    if (loaded_) return;
    DXRenderer* r = *globalRendererRef;
    device_ = r ? r->GetDevice() : nullptr;
    HRESULT result = D3DERR_INVALIDCALL;
    if (empty_)
    {
        if (device_) result = device_->CreateCubeTexture(edgeLength_, levels_, usage_, format_, D3DPOOL_MANAGED, &cube_);
        if (FAILED(result)) printDXError(r, result, "DXCubeTexture: failed to create empty");
    }
    else
    {
        D3DXIMAGE_INFO info{};
        // The size and format come from the file, only the top level is kept, and the box filter
        // is the one used for mip levels.
        result = D3DXCreateCubeTextureFromFileExA(device_, GetName().c_str(), D3DX_DEFAULT, 1, 0, D3DFMT_UNKNOWN,
                                                  D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_FILTER_BOX, 0, &info,
                                                  nullptr, &cube_);
        if (SUCCEEDED(result))
        {
            format_ = info.Format;
            edgeLength_ = info.Width;
            // The cube's own format replaces the extension guess made in Init.
            hasAlpha_ = DXRenderer::FormatHasAlpha(format_);
        }
        else
            printDXError(r, result, "DXCubeTexture: failed to load %s", GetName().c_str());
    }
    if (FAILED(result))
        cube_ = nullptr;
    else
    {
        // What the cube has, not what the file or the description asked for.
        levels_ = cube_->GetLevelCount();
        dprintf("DXCubeTexture: %s successfully loaded\n", GetName().c_str());
    }
    // Set on failure too, so a failed cube is not created again until Unload clears the flag.
    loaded_ = true;
}

void DXCubeTexture::clearCache()
{
    for (auto& face : cache_)
        for (CachedSurface& entry : face)
        {
            // Holders give their surfaces back before an unload; the cache's own reference goes.
            if (entry.surface) entry.surface->Release();
            entry = CachedSurface{};
        }
}

void DXCubeTexture::Unload(int)
{
    if (!loaded_) return;
    clearCache();
    if (cube_) cube_->Release();
    cube_ = nullptr;
    dprintf("DXCubeTexture: %s unloaded\n", GetName().c_str());
    loaded_ = false;
}

IDirect3DBaseTexture8* DXCubeTexture::GetD3DTexture()
{
    return loaded_ ? cube_ : nullptr;
}

// Maps position (i, j) on a face of edge s to a point (a, b, c) on the cube, each coordinate
// between 0 and s; on the positive X face, i = j = 0 gives (s, s, s).
void DXCubeTexture::FaceCorner(int face, int s, int i, int j, int& a, int& b, int& c)
{
    switch (face)
    {
    case D3DCUBEMAP_FACE_POSITIVE_X: a = s, b = s - i, c = s - j; break;
    case D3DCUBEMAP_FACE_NEGATIVE_X: a = 0, b = s - i, c = j; break;
    case D3DCUBEMAP_FACE_POSITIVE_Y: a = j, b = s, c = i; break;
    case D3DCUBEMAP_FACE_NEGATIVE_Y: a = j, b = 0, c = s - i; break;
    case D3DCUBEMAP_FACE_POSITIVE_Z: a = j, b = s - i, c = s; break;
    // Covers the negative Z face and any other value: i = j = 0 gives (s, s, 0).
    default: a = s - j, b = s - i, c = 0; break;
    }
}

IDirect3DSurface8* DXCubeTexture::GetFaceSurface(int face, unsigned level)
{
    // Levels past cachedLevels have no slot in the cache, so they are refused even when the cube
    // has them.
    if (!loaded_ || !cube_ || level >= levels_ || level >= cachedLevels || face < 0 || face >= faceCount)
        return nullptr;
    CachedSurface& entry = cache_[face][level];
    if (!entry.surface)
    {
        IDirect3DSurface8* surface = nullptr;
        // GetCubeMapSurface adds a reference, which the cache holds until the entry is cleared.
        const HRESULT result = cube_->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), level, &surface);
        if (FAILED(result))
        {
            printDXError(*globalRendererRef, result, "DXCubeTexture: failed to GetCubeSurface");
            return nullptr;
        }
        entry.surface = surface;
    }
    // Every call counts a holder, including the one that filled the entry.
    ++entry.count;
    return entry.surface;
}

int DXCubeTexture::ReleaseSurface(IDirect3DSurface8* surface)
{
    // A surface that is not in the cache is ignored, and the result is always 0.
    if (!surface) return 0;
    for (auto& face : cache_)
        for (CachedSurface& entry : face)
        {
            if (entry.surface != surface) continue;
            if (entry.count-- == 2)
            {
                entry.surface->Release();
                entry = CachedSurface{};
            }
            break;
        }
    return 0;
}
} // namespace Graphics
