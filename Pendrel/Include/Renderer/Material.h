// The material resource (kind 2): draws render items.
#pragma once

#include "Pendrel/Include/Resourcer/Resource.h"
#include "Pendrel/Include/Resourcer/ResourceManager.h"

namespace Graphics
{
struct RenderItem;

class Material : public Resource
{
public:
    Material() { type_ = resourceMaterial; }
    // Sets the states, textures and shaders of the item and draws its geometry.
    virtual void Render(const RenderItem& item) = 0;
    virtual bool IsBatched() { return false; }
    // A batched material sets the states its items share here.
    virtual void DrawBatch() {}
    virtual void EndBatch() {}
};

class DXMaterial : public Material
{
public:
    virtual bool AcceptsProjectedLights() { return true; }
};
} // namespace Graphics
