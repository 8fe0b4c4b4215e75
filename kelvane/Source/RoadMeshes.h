// Render meshes of a road-network file: one record per road strip and crossroad quad of a square.
#pragma once

#include "image/include/ImageElement.h"
#include "image/include/RelArray.h"
#include "image/include/RelPointer.h"
#include "landscape/include/lSquare.h"
#include "math/SquareGrid.h"

#include <cstddef>

namespace kelvane
{
// The mesh's geometry holds vertices, texture set 0 and triangles; its material the names and the
// one texture that the road's surface piece would get. Layout in docs/formats.md.
struct RoadMesh
{
    misc::Packed<SquareKey> key;
    misc::RelPointer<SurfaceMaterial> material;
    misc::RelPointer<SquareGeometry> geometry;
};
static_assert(sizeof(RoadMesh) == 12);
static_assert(offsetof(RoadMesh, material) == 4 && offsetof(RoadMesh, geometry) == 8);

// The first record a build places: the meshes in square order, strips before crossroads.
struct RoadMeshes
{
    misc::RelArray<RoadMesh> meshes;
};
static_assert(sizeof(RoadMeshes) == 8);
} // namespace kelvane

MISC_IMAGE_ELEMENT(kelvane::RoadMesh, misc::layout::RoadMesh);
