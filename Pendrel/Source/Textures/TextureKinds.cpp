// The texture kinds, the texture type manager and "RenormMap".
#include "Pendrel/Include/Textures/TextureKinds.h"

#include "Pendrel/Include/Resourcer/ResourceManagerImpl.h"
#include "Pendrel/Include/Textures/DXCubeTexture.h"
#include "Pendrel/Include/Textures/DXDefTexture.h"
#include "Pendrel/Include/Textures/DXDefTextureManager.h"
#include "Pendrel/Include/Textures/DXFontTexture.h"
#include "Pendrel/Include/Textures/DXProceduralTexture.h"
#include "Pendrel/Include/Textures/DXReferenceTexture.h"
#include "Pendrel/Include/Textures/DXSurface.h"

namespace Graphics
{
DXDefTextureManager* globalTextureManager = nullptr;
DXCubeTexture* globalRenormMap = nullptr;
} // namespace Graphics

void registerTextureResources()
{
    using namespace Graphics;
    if (!resourcer) return;
    resourcer->registerKind(resourceTexture, "Standart", &DXDefTexture::Create);
    resourcer->registerKind(resourceTexture, "FontTexture", &DXFontTexture::Create);
    resourcer->registerKind(resourceTexture, "reference", &DXReferenceTexture::Create);
    resourcer->registerKind(resourceTexture, "Procedural", &DXProceduralTexture::Create);
    resourcer->registerKind(resourceTexture, "ZBuffer", &DXSurface::CreateDepth);
    resourcer->registerKind(resourceTexture, "ZTexture", &DXProceduralTexture::CreateDepth);
    resourcer->registerKind(resourceTexture, "DXDefTexture", &DXDefTexture::Create);
    resourcer->registerKind(resourceTexture, "DXFontTexture", &DXFontTexture::Create);

    if (!resourcer->getTypeManager(resourceTexture))
    {
        globalTextureManager = new DXDefTextureManager("Standart");
        resourcer->setTypeManager(resourceTexture, globalTextureManager);
    }

    globalRenormMap = new DXCubeTexture;
    globalRenormMap->SetName("RenormMap");
    globalRenormMap->Register();
    globalRenormMap->SetDesc(128, 1, 0, D3DFMT_A8R8G8B8);
}

void unregisterTextureResources()
{
    using namespace Graphics;
    if (resourcer) resourcer->registerKind(resourceTexture, "Standart", nullptr);
    // Its destructor takes it out of the resource manager.
    delete globalTextureManager;
    globalTextureManager = nullptr;
    // The resource manager owns and deletes the cube.
    globalRenormMap = nullptr;
}
