// path::Path: the path network's view of one road; RoadSurfacePoint and RouteEnd, road points
// tied to the terrain for heights and normals along raised roads, ramps and spans.
#pragma once

#include "landscape/include/lPointOnSurface.h"
#include "roads/include/Road.h"
#include "roads/include/RoadPoint.h"

#include <cstdint>
#include <memory>

namespace path
{
class Cross;
class PathImpl;
class PathNetworkImpl;
} // namespace path

// A road point with a landscape point that answers the terrain's heights and normals.
class RoadSurfacePoint : public RoadPoint
{
public:
    RoadSurfacePoint() = default;
    explicit RoadSurfacePoint(const RoadPoint& p) : RoadPoint(p.road, p.segment, p.parameter) {}
    // The road point moved by d along its road.
    RoadSurfacePoint(const RoadPoint& p, float d) : RoadPoint(p, d) {}
    RoadSurfacePoint(const RoadSurfacePoint&) = default;
    RoadSurfacePoint& operator=(const RoadSurfacePoint&) = default;
    // A copy moved by d; the landscape point follows to the moved point's x and z.
    RoadSurfacePoint(const RoadSurfacePoint& other, float d);

    // The ground normal under the point; straight up off the road, on raised segments and ramps.
    Vector3 normal();
    // Height of a vehicle on the road here; 0 without road or segment.
    float height();
    // Flag bit 6 (a ramp) of the segment under the point; false without one.
    bool bit6() const;

    lPointOnSurface surface;

private:
    float terrainAt(const Vector3d& p);
};

// Where a route starts or ends: a road point on its path.
struct RouteEnd : RoadSurfacePoint
{
    path::PathImpl* path = nullptr;
};

namespace path
{
class Path
{
public:
    virtual ~Path() = default;
    virtual const Road* road() const = 0;
    virtual int32_t userValue() const = 0;
};

class PathImpl : public Path
{
public:
    PathImpl() = default;
    // The crossings at both ends are the network's crossings of the road's crossroads.
    PathImpl(const Road* road, const PathNetworkImpl& network);
    PathImpl(const PathImpl&) = delete;
    PathImpl& operator=(const PathImpl&) = delete;

    const Road* road() const override { return road_; }
    int32_t userValue() const override { return userValue_; }
    void setUserValue(int32_t v) { userValue_ = v; }
    Cross* startCross() const { return startCross_; }
    Cross* endCross() const { return endCross_; }

    // Whether a vehicle of the network's kind may drive the road from one link to the other.
    virtual bool isPassable(const RoadLink* fromLink, const RoadLink* toLink, int32_t flags) const;
    // The crossing at the end the point is nearer to (by distance along the road).
    Cross* nearerCross(const RoadPoint& point) const;
    bool touchesCross(const Cross* cross) const { return cross && (cross == startCross_ || cross == endCross_); }
    // The road's end at the crossing; false, with `end` unchanged, for a crossing of another road.
    bool pointAtCross(const Cross* cross, RouteEnd& end);
    // A road of the paths' segments in order becomes this path's road; this path owns it.
    bool concatenate(const PathImpl* const* paths, int32_t count);

private:
    int32_t userValue_ = 0;
    const Road* road_ = nullptr;
    Cross* startCross_ = nullptr;
    Cross* endCross_ = nullptr;
    std::unique_ptr<Road> owned_;
};

// Paths of air networks: raised roads (attribute bit 1) are closed.
class AirPathImpl : public PathImpl
{
public:
    using PathImpl::PathImpl;
    bool isPassable(const RoadLink* fromLink, const RoadLink* toLink, int32_t flags) const override;
};
} // namespace path
