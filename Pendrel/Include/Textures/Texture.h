// Graphics::Texture, the renderer-independent texture resource, and Graphics::DXTexture, what the
// Direct3D 8 renderer and the materials ask of a texture.
#pragma once

#include "Pendrel/Include/Resourcer/Resource.h"
#include "platform/d3d8/d3d8.h"

namespace Graphics
{
// A resource of type 1 (texture).
class Texture : public Resource
{
public:
    Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    virtual void GetSize(int& width, int& height) = 0;
    // The size asked for at the next load.
    virtual void SetSize(int width, int height) = 0;
};

class DXTexture : public Texture
{
public:
    // Reference textures that stand in for this one forget it.
    ~DXTexture() override;

    virtual bool HasAlpha() = 0;
    // Null while not loaded.
    virtual IDirect3DBaseTexture8* GetD3DTexture() = 0;
    // A use-counted surface of one level, null where the class has none; give it back through
    // ReleaseSurface.
    virtual IDirect3DSurface8* GetSurface(unsigned level) = 0;
    virtual int ReleaseSurface(IDirect3DSurface8* surface) = 0;
    // Records the texture as wanted on the stage; the renderer asks for the Direct3D texture only
    // when it applies the stages, so binding never loads anything.
    virtual bool Bind(int stage);
};
} // namespace Graphics
