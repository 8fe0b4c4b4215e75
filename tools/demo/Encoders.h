// Writers of the input formats the system reads but never writes: scene files and road-network
// files, and the CR LF text of configurations and shape tables.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace demo
{
// X, Y and Z axes then the origin, three floats each, as the files store a placement.
using Placement = std::array<float, 12>;

// The identity axes at (x, y, z).
Placement placeAt(float x, float y, float z);

struct SceneGroup
{
    std::string shape;
    std::vector<Placement> placements;
};
struct SceneSquare
{
    int16_t x = 0;
    int16_t z = 0;
    std::vector<SceneGroup> groups;
};
// Header, then each square followed by its groups.
std::string encodeSceneFile(const std::vector<SceneSquare>& squares);

struct RoadItem
{
    std::string shape;
    Placement placement;
};
struct RoadNetwork
{
    int32_t kind = 0;  // 0 roads, 1 railways
    std::string name;  // the network name that links name
    std::vector<RoadItem> items;
    // A straight road from its start to its end with one strip and one centre line in one square,
    // and a crossroad at its start, so that every kind of record is present.
    bool withRoad = true;
    float start[3] = {0, 0, 0};
    float end[3] = {100, 0, 0};
};
std::string encodeRoadNetworkFile(const RoadNetwork& network);

// LF line ends turned into CR LF.
std::string crlf(const std::string& text);
} // namespace demo
