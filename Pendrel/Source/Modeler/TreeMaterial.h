// The materials of tree-kit models, made by kind and texture name.
#pragma once

#include <string>

namespace Graphics
{
class Material;

// Colour settings of a tree material, in the order they are applied.
struct TreeMaterialColors
{
    float diffuse[3];
    float ambient[3];
    float specular[3];
    float emissive[3];
    float specularPower;
};

// A new material of `kind` through `resourcer`, named kind + " " + texture and registered, with
// texture 0 set to the texture of that name and, when `colors` is given, its colours. Null when
// the kind makes no material. An existing material of that name is not looked for.
Material* CreateTreeMaterial(const std::string& kind, const std::string& texture, const TreeMaterialColors* colors);
} // namespace Graphics
