// Where the terrain meets the road library: the road library installs its services here, so the
// dispatcher and the point on surface reach road images and path networks without a link cycle.
#pragma once

#include "math/Vector3.h"

#include <cstdint>

struct RoadNetImageHeader; // root of a "rn2 " road-network image (road library)
struct lSurfaceParts;      // root of a "sup2" surface-parts image
namespace path
{
class PathNetwork; // a path network built from road-network files (road library)
}

// The road found by the last road test of a point, kept across moves; the road library fills it.
struct lRoadPosition
{
    const void* road = nullptr;
    int32_t segment = 0;
    float parameter = 0.0f;
    Vector3 point;
};

// Services of the road library. Until one is installed no road network can be loaded, and every
// point is off the roads.
class lRoadNetworkServices
{
public:
    // Kind of an image (0 roads, 1 rails, 2 others).
    virtual int imageKind(const RoadNetImageHeader& image) const = 0;
    // The surface-parts image embedded in a road-network image, or null.
    virtual const lSurfaceParts* embeddedSurfaceParts(const RoadNetImageHeader& image) const = 0;
    // A new empty path network, owned by the caller until destroyPathNetwork.
    virtual path::PathNetwork* createPathNetwork() = 0;
    virtual void destroyPathNetwork(path::PathNetwork* network) = 0;
    // Loads a road-network file into the network; the image lives as long as the network, null
    // when the file cannot be loaded.
    virtual const RoadNetImageHeader* loadNetwork(path::PathNetwork& network, const char* fileName) = 0;
    // Whether the point lies on a road of the image; fills the position on success.
    virtual bool roadAt(const RoadNetImageHeader& image, const Vector3& point, lRoadPosition& position) const = 0;
    // Whether the point still lies within the width of the position's road segment.
    virtual bool stillOnRoad(const lRoadPosition& position, const Vector3& point) const = 0;

protected:
    ~lRoadNetworkServices() = default;
};

// Installs the road library's services (null removes them); not thread-safe.
void setRoadNetworkServices(lRoadNetworkServices* services);
lRoadNetworkServices* getRoadNetworkServices();
