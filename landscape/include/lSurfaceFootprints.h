// Building footprints per terrain square: the square walk of the surface-parts builder, which
// turns the objects found in each square into flat quads and merges them into a "sup2" file.
#pragma once

#include "landscape/include/lSurfaceMerge.h"
#include "math/Box3.h"
#include "math/Matrix.h"

#include <functional>
#include <string>
#include <vector>

// What the builder needs of one object found in a square. Objects that are not land objects, or
// have no shape, keep drawOnMap false.
struct lFootprintObject
{
    bool drawOnMap = false;
    bool hasUserName = false;
    float vis = 0.0f;
    std::string userName;
    // The model's bounding box, in model space; an object without a model has none.
    bool hasModel = false;
    Box3 modelBox;
    Matrix4 placement;
};

// Quads one part can hold: four vertices each under 16-bit indices. A group with more footprints
// is split into several parts.
constexpr int32_t footprintGroupCapacity = 16384;

// Whether an object is drawn at all (drawonmap, a user name and vis of at least 1.01), and whether
// it goes to the high part (vis of at least 3, or the user name "bridge").
bool footprintQualifies(const lFootprintObject& object);
bool footprintIsHigh(const lFootprintObject& object);

// Builds the low and high footprint parts of one square in the arena (geometries, parts) over the
// shared material and appends their items: level mask 1 for the low parts, 3 for the high ones,
// id 2. Every object is taken; a group of more than footprintGroupCapacity footprints gives one
// part per footprintGroupCapacity. Vertices are relative to the square's centre. Returns the
// number of items appended.
int addSquareFootprints(SquareKey key, const std::vector<lFootprintObject>& objects, SurfaceMaterial& material,
                        misc::ImageArena& arena, std::vector<lSurfaceItem>& items);

// Fills `found` with every object the query volume of the square meets (any type); the objects
// that leave no footprint (footprintQualifies false) may be given as one entry for all of them.
using lFootprintQuery = std::function<void(SquareKey key, const Box3& volume, std::vector<lFootprintObject>& found)>;

// Walks the level-0 squares from min up to max (exclusive), x in the outer loop, queries each and
// prints "." for each square where something was found and "\n<x>" after each row; then merges the
// footprints and writes the surface-parts file. The arenas grow with the region, up to the largest
// image. Raises misc::error, before the walk, for an empty file name, and when the merge or the
// file fails. False when no object made a footprint: the merge has nothing to write, and no file is
// written (an earlier one stays).
bool buildSurfacePartsFile(SquareKey min, SquareKey max, const lFootprintQuery& query, const char* fileName);
