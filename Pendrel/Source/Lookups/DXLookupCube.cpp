// Graphics::DXLookupCube: building a computed cube face by face through a staging texture.
#include "Pendrel/Include/Lookups/DXLookupCube.h"

#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "platform/win32/debug.h"

namespace Graphics
{
DXLookupCube::DXLookupCube()
{
    // Sets up a 128-texel cube in A8R8G8B8 that has no contents until it is built.
    SetDesc(128, 1, 0, D3DFMT_A8R8G8B8);
    empty_ = true;
}

// The first call with step 1 or higher builds the whole cube at once. The cube lives in the
// default pool, so it is filled through a system-memory texture, one face at a time. Any failure
// sets failed_, which stops further attempts until Unload(0). The staging texture is released on
// every path, and the cube is released if filling fails.
void DXLookupCube::LoadToStep(int step)
{
    if (loaded_ || failed_ || step < 1) return;
    DXRenderer* r = *globalRendererRef;
    device_ = r ? r->GetDevice() : nullptr;
    if (!device_)
    {
        failed_ = true;
        return;
    }
    const HRESULT created = device_->CreateCubeTexture(edgeLength_, 1, usage_, format_, D3DPOOL_DEFAULT, &cube_);
    if (FAILED(created))
    {
        printDXError(r, created, CreateFailureText());
        cube_ = nullptr;
        failed_ = true;
        return;
    }
    IDirect3DTexture8* staging = nullptr;
    const bool filled =
        DEBUG_CHECK(SUCCEEDED(device_->CreateTexture(edgeLength_, edgeLength_, 1, 0, D3DFMT_A8R8G8B8,
                                                     D3DPOOL_SYSTEMMEM, &staging))) &&
        fillFaces(staging);
    if (staging) staging->Release();
    if (!filled)
    {
        cube_->Release();
        cube_ = nullptr;
        failed_ = true;
        return;
    }
    levels_ = 1;
    loaded_ = true;
}

// A single staging texture serves all six faces, so each face must be copied out before the next
// lock overwrites it. Texels are 4 bytes, and rows are stepped by Pitch. FaceCorner maps the face
// and (i, j) to the lattice point passed to FillTexel.
bool DXLookupCube::fillFaces(IDirect3DTexture8* staging)
{
    const int n = static_cast<int>(edgeLength_);
    for (int face = 0; face < faceCount; ++face)
    {
        D3DLOCKED_RECT locked{};
        if (!DEBUG_CHECK(SUCCEEDED(staging->LockRect(0, &locked, nullptr, 0)))) return false;
        for (int i = 0; i < n; ++i)
        {
            BYTE* row = static_cast<BYTE*>(locked.pBits) + i * locked.Pitch;
            for (int j = 0; j < n; ++j)
            {
                int x, y, z;
                FaceCorner(face, n, i, j, x, y, z);
                FillTexel(static_cast<unsigned>(x), static_cast<unsigned>(y), static_cast<unsigned>(z), row + j * 4);
            }
        }
        staging->UnlockRect(0);
        IDirect3DSurface8* source = nullptr;
        IDirect3DSurface8* target = nullptr;
        const bool copied =
            DEBUG_CHECK(SUCCEEDED(staging->GetSurfaceLevel(0, &source))) &&
            DEBUG_CHECK(SUCCEEDED(cube_->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), 0, &target))) &&
            DEBUG_CHECK(SUCCEEDED(device_->CopyRects(source, nullptr, 0, target, nullptr)));
        if (source) source->Release();
        if (target) target->Release();
        if (!copied) return false;
    }
    return true;
}

void DXLookupCube::Unload(int step)
{
    // Only step 0 releases the cube.
    if (step != 0) return;
    // A new device may build what the last one could not.
    failed_ = false;
    DXCubeTexture::Unload(step);
}
} // namespace Graphics
