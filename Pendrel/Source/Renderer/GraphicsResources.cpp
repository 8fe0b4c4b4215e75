// The renderer module's kind table, its default type managers and its built-in resources.
#include "Pendrel/Include/Renderer/GraphicsResources.h"

#include "Pendrel/Include/Fonts/DXFont.h"
#include "Pendrel/Include/Fonts/DXUnicodeFont.h"
#include "Pendrel/Include/Geometry/DXFastMesh.h"
#include "Pendrel/Include/Geometry/DXFixedMesh.h"
#include "Pendrel/Include/Geometry/DXMesh.h"
#include "Pendrel/Include/Geometry/DXMeshBlock.h"
#include "Pendrel/Include/Geometry/DXMultiTextureMeshGE.h"
#include "Pendrel/Include/Geometry/IlsGeometry.h"
#include "Pendrel/Include/Lights/DXClipPlane.h"
#include "Pendrel/Include/Lights/DXLight.h"
#include "Pendrel/Include/Lights/DXOmniLight.h"
#include "Pendrel/Include/Lights/DXProjLight.h"
#include "Pendrel/Include/Lights/Sun.h"
#include "Pendrel/Include/Materials/CanopyGlass.h"
#include "Pendrel/Include/Materials/CanopyScratch.h"
#include "Pendrel/Include/Materials/CockpitMaterial.h"
#include "Pendrel/Include/Materials/DXDefMaterial_Shad.h"
#include "Pendrel/Include/Materials/DXFadeOutMaterial.h"
#include "Pendrel/Include/Materials/DXFlatMaterial.h"
#include "Pendrel/Include/Materials/DXFlatShadowMaterial.h"
#include "Pendrel/Include/Materials/DXHoledMaterial.h"
#include "Pendrel/Include/Materials/DXLightingMaterial.h"
#include "Pendrel/Include/Materials/DXZWriterMaterial.h"
#include "Pendrel/Include/Materials/DX_MFDMaterial.h"
#include "Pendrel/Include/Materials/IlsMaterial.h"
#include "Pendrel/Include/Materials/PixelGlossMaterial.h"
#include "Pendrel/Include/Materials/SpeedForestMat.h"
#include "Pendrel/Include/Materials/SpeedTreeMat.h"
#include "Pendrel/Include/Materials/TreesMaterial.h"
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Renderer/VolumeEffect.h"
#include "Pendrel/Include/Resourcer/DefResourceManager.h"
#include "Pendrel/Include/Resourcer/ResourceManagerImpl.h"
#include "Pendrel/Include/Textures/DXAviTexture.h"
#include "Pendrel/Include/Textures/DXDefTexture.h"
#include "Pendrel/Include/Textures/DXFontTexture.h"
#include "Pendrel/Include/Textures/DXProceduralTexture.h"
#include "Pendrel/Include/Textures/DXReferenceTexture.h"
#include "Pendrel/Include/Textures/DXSurface.h"
#include "Pendrel/Include/Textures/TextureKinds.h"

namespace Graphics
{
// Set by registerGraphicsResources; stays null when the type already had a manager before
// registration.
DefResourceManager* globalGeometryManager = nullptr;
DefResourceManager* globalFontManager = nullptr;
DXZWriterMaterial* globalZWriterMaterial = nullptr;
} // namespace Graphics

namespace
{
using namespace Graphics;

// The creator of a kind whose resource is its class as constructed.
template <class T>
Resource* make(int, const std::string&)
{
    // Both creator arguments are ignored.
    return new T;
}

// One registration row: the resource type, the kind name and the function that creates it.
struct Kind
{
    int type;
    const char* name;
    ResourceCreator creator;
};

// In registration order. The short names are the ones data files use; the class names after them
// repeat creators.
const Kind kinds[] = {
    {resourceTexture, "Standart", &DXDefTexture::Create},
    {resourceTexture, "FontTexture", &DXFontTexture::Create},
    {resourceTexture, "reference", &DXReferenceTexture::Create},
    {resourceGeometry, "Standart", &make<DXMesh>},
    {resourceGeometry, "MeshBlock", &make<DXMeshBlock>},
    {resourceMaterial, "Standart", &make<DXDefMaterial_Shad>},
    {resourceMaterial, "Flat", &make<DXFlatMaterial>},
    {resourceEffect, "Light", &createDXLight},
    {resourceEffect, "Fog", &make<DXFog>},
    {resourceEffect, "Sun", &createSun},
    {resourceEffect, "ProjLight", &createDXProjLight},
    {resourceEffect, "OmniLight", &createDXOmniLight},
    {resourceFont, "Standart", &DXFont::Create},
    {resourceFont, "Unicode", &DXUnicodeFont::Create},
    {resourceTexture, "Procedural", &DXProceduralTexture::Create},
    {resourceTexture, "ZBuffer", &DXSurface::CreateDepth},
    {resourceTexture, "ZTexture", &DXProceduralTexture::CreateDepth},
    {resourceMaterial, "Cockpit", &createCockpitMaterial},
    {resourceMaterial, "Trees", &createTreesMaterial},
    {resourceMaterial, "TreesUniform", &createTreesUniformMaterial},
    {resourceGeometry, "MultiTextureGE", &DXMultiTextureMeshGE::Create},
    {resourceMaterial, "cable", &createDXFadeOutMaterial},
    {resourceEffect, "clip plane", &createDXClipPlane},
    {resourceMaterial, "MFD", &createDX_MFDMaterial},
    {resourceMaterial, "FlatShadow", &make<DXFlatShadowMaterial>},
    {resourceMaterial, "per pixel specular", &createPixelSpecularMaterial},
    {resourceMaterial, "holed standart", &make<DXHoledMaterial>},
    {resourceMaterial, "lighting standart", &createDXLightingMaterial},
    {resourceMaterial, "CanopyGlass", &createCanopyGlass},
    {resourceMaterial, "HelmetGlass", &createHelmetGlass},
    {resourceMaterial, "CanopyScratch", &createCanopyScratch},
    {resourceMaterial, "MfdObject", &createMfdObjectMaterial},
    {resourceMaterial, "IlsMaterial", &createIlsMaterial},
    {resourceTexture, "DXAviTexture", &DXAviTexture::Create},
    {resourceMaterial, "SpeedTree", &createSpeedTreeMat},
    {resourceMaterial, "SpeedForest", &createSpeedForestMat},
    {resourceTexture, "DXDefTexture", &DXDefTexture::Create},
    {resourceTexture, "DXFontTexture", &DXFontTexture::Create},
    {resourceGeometry, "DXMesh", &make<DXMesh>},
    {resourceGeometry, "DXFixedMesh", &make<DXFixedMesh>},
    {resourceGeometry, "DXFastMesh", &make<DXFastMesh>},
    {resourceGeometry, "IlsGeometry", &make<IlsGeometry>},
    {resourceGeometry, "DXMeshBlock", &make<DXMeshBlock>},
    {resourceMaterial, "DXDefMaterial", &make<DXDefMaterial_Shad>},
    {resourceMaterial, "DXDefMaterial_Shad", &make<DXDefMaterial_Shad>},
    {resourceMaterial, "DXFlatMaterial", &make<DXFlatMaterial>},
    {resourceEffect, "DXLight", &createDXLight},
    {resourceEffect, "DXProjLight", &createDXProjLight},
    {resourceEffect, "DXOmniLight", &createDXOmniLight},
    {resourceFont, "DXFont", &DXFont::Create},
    {resourceFont, "DXUnicodeFont", &DXUnicodeFont::Create},
    {resourceGeometry, "DXMultiTextureMeshGE", &DXMultiTextureMeshGE::Create},
    {resourceMaterial, "DXFadeOutMaterial", &createDXFadeOutMaterial},
    {resourceEffect, "DXClipPlane", &createDXClipPlane},
};

// Removed at detach, in this order; every other kind stays registered.
const Kind removed[] = {
    {resourceTexture, "Standart", nullptr},     {resourceTexture, "FontTexture", nullptr},
    {resourceTexture, "reference", nullptr},    {resourceGeometry, "Standart", nullptr},
    {resourceMaterial, "Standart", nullptr},    {resourceMaterial, "Flat", nullptr},
    {resourceEffect, "Light", nullptr},         {resourceEffect, "Fog", nullptr},
    {resourceEffect, "ProjLight", nullptr},     {resourceFont, "Standart", nullptr},
    {resourceMaterial, "Cockpit", nullptr},     {resourceGeometry, "MultiTextureGE", nullptr},
    {resourceMaterial, "cable", nullptr},       {resourceEffect, "clip plane", nullptr},
    {resourceMaterial, "MFD", nullptr},         {resourceMaterial, "FlatShadow", nullptr},
    {resourceMaterial, "per pixel specular", nullptr},
};

// A DefResourceManager of "Standart" for the type, unless the type already has a manager.
DefResourceManager* installDefaultManager(int type)
{
    // Returns null when a manager exists, so the matching global stays null and deleting it at
    // detach does nothing.
    if (resourcer->getTypeManager(type)) return nullptr;
    auto* manager = new DefResourceManager("Standart");
    resourcer->setTypeManager(type, manager);
    return manager;
}
} // namespace

void registerGraphicsResources()
{
    // The renderer is created even when there is no resourcer, in which case nothing below is
    // registered.
    renderer = new DXRenderer;
    if (!resourcer) return;
    // Kinds are registered in table order, followed by the texture resources.
    for (const Kind& kind : kinds) resourcer->registerKind(kind.type, kind.name, kind.creator);
    registerTextureResources();
    globalGeometryManager = installDefaultManager(resourceGeometry);
    globalFontManager = installDefaultManager(resourceFont);
    globalZWriterMaterial = new DXZWriterMaterial;
    globalZWriterMaterial->SetName("zwriter");
    // The zwriter is registered under the name "zwriter".
    globalZWriterMaterial->Register();
}

void unregisterGraphicsResources()
{
    if (resourcer)
        for (const Kind& kind : removed) resourcer->registerKind(kind.type, kind.name, nullptr);
    unregisterTextureResources();
    // Their destructors take them out of the resource manager.
    delete globalGeometryManager;
    globalGeometryManager = nullptr;
    delete globalFontManager;
    globalFontManager = nullptr;
    // The resource manager owns the zwriter.
    globalZWriterMaterial = nullptr;
    // The renderer is deleted after the managers.
    delete renderer;
    renderer = nullptr;
}
