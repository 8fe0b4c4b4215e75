// What the renderer module makes known to the resource manager when it is attached: the renderer,
// every resource kind it can create by name, the default type managers and the built-in resources.
#pragma once

class DefResourceManager;

namespace Graphics
{
class DXZWriterMaterial;

// The type managers of geometries and fonts made by registerGraphicsResources; null when another
// was installed first.
extern DefResourceManager* globalGeometryManager;
extern DefResourceManager* globalFontManager;
// "zwriter": the depth-only material.
extern DXZWriterMaterial* globalZWriterMaterial;
} // namespace Graphics

// Creates the renderer, registers the kinds of textures, materials, geometries, fonts and effects,
// installs the default type managers of types 1, 3 and 4 where none is installed, and registers the
// built-in resources. Kinds and resources need a resource manager; without one only the renderer
// is made.
void registerGraphicsResources();
// Removes the kinds of the removal list beside the kind table (the class-named kinds and several
// short names stay registered), deletes the type managers made above and the renderer. The
// built-in resources stay with the resource manager, which deletes them when it is finalised.
void unregisterGraphicsResources();
