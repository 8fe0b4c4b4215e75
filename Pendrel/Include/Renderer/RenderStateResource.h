// Graphics::RenderStateResource: a set of device states (type 8) that every render mode applies first.
#pragma once

#include "Pendrel/Include/Resourcer/Resource.h"
#include "Pendrel/Include/Resourcer/ResourceManager.h"

namespace Graphics
{
// The renderer registers no kind of it: whoever provides one registers its creator.
class RenderStateResource : public Resource
{
public:
    RenderStateResource() { type_ = resourceRenderState; }
    // Sets the held states on the renderer's device.
    virtual void Apply() = 0;
};
} // namespace Graphics
