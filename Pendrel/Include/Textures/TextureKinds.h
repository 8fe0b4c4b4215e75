// The texture kinds the renderer module makes known to the resource manager, the texture type
// manager and the built-in direction cube.
#pragma once

class DXDefTextureManager;

namespace Graphics
{
class DXCubeTexture;

// The type manager of textures made by registerTextureResources; null when another was installed
// first.
extern DXDefTextureManager* globalTextureManager;
// "RenormMap": an empty 128 by 128 A8R8G8B8 cube of one level.
extern DXCubeTexture* globalRenormMap;
} // namespace Graphics

// Registers the kinds "Standart", "FontTexture", "reference", "Procedural", "ZBuffer", "ZTexture",
// "DXDefTexture" and "DXFontTexture" of type 1,
// installs a DXDefTextureManager when type 1 has no manager yet and registers "RenormMap". Nothing
// without a resource manager.
void registerTextureResources();
// Removes the kind "Standart" of type 1 (the others stay) and deletes the type manager made above.
void unregisterTextureResources();
