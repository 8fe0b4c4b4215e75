// Graphics::DXCubeTexture: a cube map loaded from a file named by the resource, or made empty from
// a description and filled by its user; hands out the surfaces of its faces with a use count.
#pragma once

#include "Pendrel/Include/Textures/Texture.h"

#include <array>
#include <string>

namespace Graphics
{
class DXCubeTexture : public DXTexture
{
public:
    static constexpr int faceCount = 6;
    static constexpr unsigned cachedLevels = 12;

    DXCubeTexture();
    ~DXCubeTexture() override;

    // The resource name becomes the file to load; a ".bmp" has no alpha.
    bool Init(const std::string& name) override;
    const std::string& GetClassName() const override;
    float GetLoadPriority() const override { return 3.0f; }
    int GetStep() const override { return loaded_ ? 1 : 0; }
    int GetMaxStep() const override { return 1; }
    // Creates the described cube or loads the file; a failure is reported and still counts as
    // loaded, with no cube, so it is not tried again before an unload.
    void LoadToStep(int step) override;
    // Releases the cube and every cached face surface.
    void Unload(int step) override;

    // A cube has no single size: the outputs are left untouched.
    void GetSize(int&, int&) override {}
    void SetSize(int, int) override {}
    bool HasAlpha() override { return hasAlpha_; }
    IDirect3DBaseTexture8* GetD3DTexture() override;
    IDirect3DSurface8* GetSurface(unsigned) override { return nullptr; }
    // Gives back a surface from GetFaceSurface; the last give-back releases it. Returns 0.
    int ReleaseSurface(IDirect3DSurface8* surface) override;

    // The description of an empty cube (levels 0: a full chain).
    void SetDesc(UINT edgeLength, UINT levels, DWORD usage, D3DFORMAT format);
    UINT GetEdgeLength() const { return edgeLength_; }
    D3DFORMAT GetFormat() const { return format_; }
    DWORD GetUsage() const { return usage_; }
    // After a load, the levels the cube has.
    UINT GetLevels() const { return levels_; }
    // A use-counted surface of one face (0 to 5) and level; null when not loaded, outside the
    // cube's faces and levels, or past the cache.
    IDirect3DSurface8* GetFaceSurface(int face, unsigned level);
    // The point of a cube of edge s, in texels from its corner, that row i and column j of a face
    // look at; the computed cubes fill every face through it.
    static void FaceCorner(int face, int s, int i, int j, int& a, int& b, int& c);

protected:
    bool loaded_ = false;
    IDirect3DDevice8* device_ = nullptr;
    IDirect3DCubeTexture8* cube_ = nullptr;
    bool hasAlpha_ = false;
    UINT levels_ = 0;
    DWORD usage_ = 0;
    D3DFORMAT format_ = D3DFMT_UNKNOWN;
    UINT edgeLength_ = 0;
    bool empty_ = true;

private:
    // count is 1 plus the hand-outs not yet given back.
    struct CachedSurface
    {
        IDirect3DSurface8* surface = nullptr;
        int count = 1;
    };
    void clearCache();
    std::array<std::array<CachedSurface, cachedLevels>, faceCount> cache_{};
};
} // namespace Graphics
