// The texture type manager and the built-in computed textures.
#include "Pendrel/Include/Textures/TextureKinds.h"

#include "Pendrel/Include/Lookups/FogMeltTexture.h"
#include "Pendrel/Include/Lookups/PhongLookup.h"
#include "Pendrel/Include/Lookups/PixFogLookupCube.h"
#include "Pendrel/Include/Resourcer/ResourceManagerImpl.h"
#include "Pendrel/Include/Textures/DXCubeTexture.h"
#include "Pendrel/Include/Textures/DXDefTextureManager.h"

#include <utility>

namespace Graphics
{
// Set by registerTextureResources; it stays null when a texture type manager already existed, and
// unregisterTextureResources deletes it.
DXDefTextureManager* globalTextureManager = nullptr;
// Pointers to the registered built-in textures; unregisterTextureResources only clears them.
DXCubeTexture* globalRenormMap = nullptr;
PhongLookup* globalPhongLookup = nullptr;
PixFogLookupCube* globalPixFogLookup = nullptr;
} // namespace Graphics

void registerTextureResources()
{
    using namespace Graphics;
    // Without a resource manager nothing is created or registered, and the globals keep their
    // values.
    if (!resourcer) return;
    // Both fog ramps are allocated here and registered under their names.
    for (auto [ramp, name] : {std::pair<Resource*, const char*>{new FogMeltTexture, "FogMap"},
                              std::pair<Resource*, const char*>{new FogMeltTexture2, "FogMap2"}})
    {
        ramp->SetName(name);
        ramp->Register();
    }

    // A manager already set for textures is kept; a new one is made only when none exists.
    if (!resourcer->getTypeManager(resourceTexture))
    {
        globalTextureManager = new DXDefTextureManager("Standart");
        resourcer->setTypeManager(resourceTexture, globalTextureManager);
    }

    // Each built-in is named and registered before SetDesc gives its description.
    globalRenormMap = new DXCubeTexture;
    globalRenormMap->SetName("RenormMap");
    globalRenormMap->Register();
    globalRenormMap->SetDesc(128, 1, 0, D3DFMT_A8R8G8B8);
    globalPhongLookup = new PhongLookup;
    globalPhongLookup->SetName("PhongSpecular16");
    globalPhongLookup->Register();
    globalPhongLookup->SetDesc(128, 1, 0, D3DFMT_A8R8G8B8);
    // The exponent 16 matches the number in its registered name.
    globalPhongLookup->SetExponent(16.0f);
    globalPixFogLookup = new PixFogLookupCube;
    globalPixFogLookup->SetName("PixFogRenorm");
    globalPixFogLookup->Register();
    globalPixFogLookup->SetDesc(128, 1, 0, D3DFMT_A8R8G8B8);
}

void unregisterTextureResources()
{
    using namespace Graphics;
    // Its destructor takes it out of the resource manager.
    delete globalTextureManager;
    // Cleared so that a second call deletes nothing.
    globalTextureManager = nullptr;
    // The resource manager owns and deletes the built-in textures.
    globalRenormMap = nullptr;
    globalPhongLookup = nullptr;
    globalPixFogLookup = nullptr;
}
