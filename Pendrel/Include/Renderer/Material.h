// The material resource (kind 2) as the model library holds it.
#pragma once

#include "Pendrel/Include/Resourcer/Resource.h"
#include "Pendrel/Include/Resourcer/ResourceManager.h"

namespace Graphics
{
// Draws render items; the drawing interface is the renderer's.
class Material : public Resource
{
public:
    Material() { type_ = resourceMaterial; }
};
} // namespace Graphics
