// Graphics::Material: the resource (kind 2) that draws one render item, and its flag bits.
#pragma once

#include "Pendrel/Include/Resourcer/Resource.h"
#include "Pendrel/Include/Resourcer/ResourceManager.h"
#include "platform/d3d8/d3d8.h"

#include <cstdint>

namespace Graphics
{
class CustomMaterial;
class Texture;
struct RenderItem;

// Bits of the material flag word; the materials set them, the renderer and the projected-light
// passes read them.
enum MaterialFlag : uint32_t
{
    materialBlended = 1,      // drawn as a blended layer: no depth writes, depth bias 2
    materialTransparent = 2,  // set with materialBlended
    materialOpaqueNoDecal = 4,
    materialOpaque = 8,       // lit or opaque
    materialLit = 16,         // takes projected lights
    materialUnlitTransparent = 32,
    materialSubTree = 64,     // set from outside; no material reads it
};

// A material sets the device's states, textures, shaders and constants for an item and asks the
// item's geometry to draw itself; it draws nothing for an item without geometry. Materials belong
// to the resource manager.
class Material : public Resource
{
public:
    Material() { type_ = resourceMaterial; }

    float GetLoadPriority() const override { return 0.0f; }
    int GetStep() const override { return 0; }
    int GetMaxStep() const override { return 0; }
    void LoadToStep(int /*step*/) override {}
    void Unload(int /*step*/) override {}

    virtual void Render(const RenderItem& item) = 0;
    // The base texture's Direct3D texture, null when there is none or it is not loaded.
    virtual IDirect3DBaseTexture8* GetD3DTexture() = 0;
    virtual int GetTextureCount() = 0;
    virtual Texture* GetTexture(int index) = 0;
    // Reserved; every material answers 0.
    virtual int QueryReserved() { return 0; }
    // The editable description, null when the class has none.
    virtual CustomMaterial* GetCustomMaterial() { return nullptr; }
    // A batched material sets the states shared by its items in DrawBatch.
    virtual bool IsBatched() { return false; }
    virtual void DrawBatch() {}
    virtual void EndBatch() {}

    uint32_t GetFlags() const { return flags_; }

protected:
    uint32_t flags_ = 0;
};
} // namespace Graphics
