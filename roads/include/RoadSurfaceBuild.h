// The road surface build: roads and junctions of a road-network image cut per terrain square into
// strips, centre lines and junction meshes draped on the terrain, merged into a "sup2" image.
#pragma once

#include "landscape/include/lSurfaceMerge.h"
#include "roads/include/RoadNetImage.h"

#include <vector>

// The pieces of every square of the image, built in the scratch arena with their materials; the
// build merges them. The terrain comes from the terrain dispatcher's surface, when there is one.
void collectRoadSurfaceItems(const RoadNetImageHeader& image, misc::ImageArena& scratch,
                             std::vector<lSurfaceItem>& items);
