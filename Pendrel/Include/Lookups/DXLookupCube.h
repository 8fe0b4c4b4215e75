// Graphics::DXLookupCube: a cube map computed texel by texel at load time, each face written into a
// system-memory texture and copied onto a default-pool cube.
#pragma once

#include "Pendrel/Include/Textures/DXCubeTexture.h"

namespace Graphics
{
class DXLookupCube : public DXCubeTexture
{
public:
    // Edge 128, one level, usage 0, A8R8G8B8; nothing to read from a file.
    DXLookupCube();

    // A lookup is never read from a file.
    bool Init(const std::string&) override { return false; }
    // A cube that could not be built leaves the highest step at 0 until the next unload.
    int GetMaxStep() const override { return failed_ ? 0 : 1; }
    // Builds the cube; on any failure nothing is kept and the load fails.
    void LoadToStep(int step) override;
    void Unload(int step) override;

    // Writes the four bytes (blue, green, red, alpha) of the texel looking at (x, y, z), a point in
    // texels from the cube's corner.
    virtual void FillTexel(unsigned x, unsigned y, unsigned z, BYTE* texel) = 0;

protected:
    // The text reported when the cube itself cannot be created.
    virtual const char* CreateFailureText() const = 0;

private:
    bool fillFaces(IDirect3DTexture8* staging);
    bool failed_ = false;
};
} // namespace Graphics
