// The texture type manager and the built-in textures the renderer module registers.
#pragma once

class DXDefTextureManager;

namespace Graphics
{
class DXCubeTexture;
class PhongLookup;
class PixFogLookupCube;

// The type manager of textures made by registerTextureResources; null when another was installed
// first.
extern DXDefTextureManager* globalTextureManager;
// "RenormMap": an empty 128 by 128 A8R8G8B8 cube of one level.
extern DXCubeTexture* globalRenormMap;
// "PhongSpecular16": the specular lookup of exponent 16.
extern PhongLookup* globalPhongLookup;
// "PixFogRenorm": the per-pixel fog lookup.
extern PixFogLookupCube* globalPixFogLookup;
} // namespace Graphics

// Registers "FogMap" and "FogMap2", installs a DXDefTextureManager when type 1 has no manager yet
// and registers "RenormMap", "PhongSpecular16" and "PixFogRenorm". Nothing without a resource
// manager.
void registerTextureResources();
// Deletes the type manager made above; the resource manager keeps the built-in textures.
void unregisterTextureResources();
