/*
 * Makes the materials for tree-kit models through the global resource manager. The material is
 * created by kind, its first texture is set by name, it can take colours, and it is named and
 * registered. Nothing is done without a resource manager. A created resource that is not a
 * material is deleted and null is returned. Materials without a custom part skip the texture and
 * colours but are still named and registered.
 */
#include "Pendrel/Source/Modeler/TreeMaterial.h"

#include "Pendrel/Include/Materials/CustomMaterial.h"
#include "Pendrel/Include/Materials/Material.h"
#include "Pendrel/Include/Resourcer/ResourceManagerImpl.h"
#include "Pendrel/Include/Textures/Texture.h"

namespace Graphics
{
Material* CreateTreeMaterial(const std::string& kind, const std::string& texture, const TreeMaterialColors* colors)
{
    if (!resourcer) return nullptr;
    Resource* made = resourcer->createResource(resourceMaterial, kind);
    auto* material = dynamic_cast<Material*>(made);
    if (!material)
    {
        // The resource is neither returned nor registered, so it is deleted here.
        delete made;
        return nullptr;
    }
    if (CustomMaterial* custom = material->GetCustomMaterial())
    {
        // When the named resource is not a texture, the cast yields null and slot 0 gets null.
        custom->SetTexture(0, dynamic_cast<Texture*>(resourcer->getResource(resourceTexture, texture)));
        if (colors)
        {
            custom->SetDiffuse(Vector3(colors->diffuse[0], colors->diffuse[1], colors->diffuse[2]));
            custom->SetAmbient(Vector3(colors->ambient[0], colors->ambient[1], colors->ambient[2]));
            custom->SetSpecular(Vector3(colors->specular[0], colors->specular[1], colors->specular[2]));
            custom->SetEmissive(Vector3(colors->emissive[0], colors->emissive[1], colors->emissive[2]));
            custom->SetSpecularPower(colors->specularPower);
        }
    }
    // For example, kind "bark" and texture "oak.dds" give the name "bark oak.dds".
    material->SetName(kind + " " + texture);
    material->Register();
    return material;
}
} // namespace Graphics
