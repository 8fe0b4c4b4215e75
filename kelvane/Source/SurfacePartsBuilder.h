// The surface-parts mode (-sup): the footprints of a scene's buildings and bridges, per terrain
// square, merged into a surface-parts file.
#pragma once

class viObjectManager;

namespace kelvane
{
enum class SurfacePartsResult
{
    Written,
    NothingToWrite,  // no object made a footprint; no file is written
    NoTerrain,       // no terrain surface to take the squares from; no file is written
};

// Loads the scene, walks the level-0 squares of the terrain's squares file, collects the land
// objects of each square and writes their footprints to the surface-parts file. The two results
// without a file are said on the console; errors of the scene load, the merge and the file pass as
// misc::error. With `loaded`, the caller has just loaded that scene and it is not loaded again.
SurfacePartsResult BuildSurfaceParts(viObjectManager* manager, const char* sceneFile, const char* supFile,
                                     bool loaded = false);
} // namespace kelvane
