// RoadPoint: a position on a road, a segment index and a parameter within that segment.
#pragma once

#include "math/Vector3.h"
#include "roads/include/Vector3d.h"

#include <cstdint>

struct Road;
struct RoadLink;
struct RoadSegment;

class RoadPoint
{
public:
    Vector3d point;       // valid after updatePoint
    Vector3 dir;          // cache of direction()
    const Road* road = nullptr;
    int32_t segment = 0;
    float parameter = 0.0f;

    RoadPoint() = default;
    RoadPoint(const Road* road_, int segment_, float parameter_)
        : road(road_), segment(segment_), parameter(parameter_)
    {
    }
    // A copy of other's road, segment and parameter moved by d along the road.
    RoadPoint(const RoadPoint& other, float d);
    // The point at distance d from the road's start.
    RoadPoint(const Road* road_, float d);
    RoadPoint(const RoadPoint&) = default;
    RoadPoint& operator=(const RoadPoint&) = default;

    // Segment index, then parameter; roads are not compared.
    bool operator<(const RoadPoint& o) const
    {
        return segment != o.segment ? segment < o.segment : parameter < o.parameter;
    }
    bool operator==(const RoadPoint& o) const
    {
        return road == o.road && segment == o.segment && parameter == o.parameter;
    }
    bool operator!=(const RoadPoint& o) const { return !(*this == o); }

    // The segment under the point; null without road or with an index past the road's segments.
    const RoadSegment* getSegment() const;

    // Walks d along the road (point not updated).
    void moveBy(float d);
    float distanceFromStart() const;
    float distanceTo(const RoadPoint& other) const { return other.distanceFromStart() - distanceFromStart(); }
    // From the crossroad the link stands for: from the start when it is the road's start link.
    float distanceFromEnd(const RoadLink* link) const;
    float markValue() const;
    void setDistance(float d);
    void updatePoint();
    // Unit direction of the road here, cached; (1, 0, 0) without road or segment.
    Vector3 direction();
    // The updated point moved sideways by d (to the right of the direction for positive d).
    Vector3d sidePoint(float d);

    bool bit1() const;
    bool bit2() const;
    bool bit3() const;
    bool hasMaskA() const;
    bool isBit4Clear() const;
    bool bit5() const;

private:
    bool flag(uint32_t mask) const;
};
