// The demo data tree: configuration, shape tables, one scene file and one road-network file.
#pragma once

#include "tools/demo/Encoders.h"

#include <array>
#include <map>
#include <string>
#include <vector>

namespace demo
{
struct TreeOptions
{
    std::string configName = "Kelvane.cfg";
    std::string result = "demo.bsf";
    // Shapes of the object table; each names the model file <shape>.cmd unless it is in modelless.
    std::vector<std::string> shapes = {"house", "tower", "bridge", "sign"};
    std::vector<std::string> modelless;
    // More keys of a shape's record, as configuration text ("vis = 1.5; drawonmap = true;").
    std::map<std::string, std::string> shapeKeys;
    // Model files written to Vudur/Models/<shape>.cmd (the folder "ModelPaths" lists): boxes of
    // the given width, height and depth standing on y = 0.
    std::map<std::string, std::array<float, 3>> models;
    std::vector<SceneSquare> scene;
    RoadNetwork roads;
    // The "ToDo" section's items, name and file, in order.
    std::vector<std::pair<std::string, std::string>> todo;
    bool withLand = true;
};

// The default demo region: two squares of houses and towers, a road with a bridge and two signs.
// Houses stand on the ground; the tower is placed as given, sunk into it, and the bridge floats
// above it; signs have no model. Houses, the tower and the bridge are drawn on the map.
TreeOptions defaultTree();

// A flat terrain squares file of level-0 squares x0..x1 by z0..z1 at the height; false when the
// landscape library is not in this build or the build fails.
bool writeTerrain(const std::string& path, int x0, int x1, int z0, int z1, float height);

// Writes the tree below `root` (created when missing); false when a file cannot be written.
// Without the terrain library no squares file is written, and "landfile2" names a missing file.
bool writeTree(const std::string& root, const TreeOptions& options);
} // namespace demo
