// RoadPoint: walks along a road, chainage, position, direction and the segment's flags.
#include "roads/include/RoadPoint.h"

#include "math/MathConstants.h"
#include "roads/include/Road.h"

#include <algorithm>

RoadPoint::RoadPoint(const RoadPoint& other, float d) : road(other.road), segment(other.segment), parameter(other.parameter)
{
    // Starts from the other point's road, segment and parameter, then walks d along the road;
    // point and dir are not updated.
    moveBy(d);
}

RoadPoint::RoadPoint(const Road* road_, float d)
{
    if (road_) road_->pointAtDistance(d, *this);
}

const RoadSegment* RoadPoint::getSegment() const
{
    return road ? road->segment(segment) : nullptr;
}

// Turns d into a target chainage and scans from the current segment: forward until the target lies
// before a segment's lengthAtEnd, backward while the previous segment still ends at or past it. A
// target past either road end stops at the end segment with the parameter clamped to 0 or 1. Zero
// d, no road or an empty road leave the point as it is.
void RoadPoint::moveBy(float d)
{
    if (d == 0.0f || !road || road->count() == 0) return;
    const float target = distanceFromStart() + d;
    const int32_t last = road->count() - 1;
    int32_t i = std::clamp(segment, int32_t(0), last);
    if (d > 0.0f)
    {
        while (i < last && !(target < road->segment(i)->lengthAtEnd)) ++i;
    }
    else
    {
        while (i > 0 && !(road->segment(i - 1)->lengthAtEnd < target)) --i;
    }
    const RoadSegment& s = *road->segment(i);
    const float l = s.length();
    float t;
    // Example: lengthAtEnd 100, length 40 and target 70 give t = 1 - 30 / 40 = 0.25; a zero-length
    // segment takes 0 or 1 depending on which side of its end the target lies.
    if (l > 0.0f)
        t = 1.0f - (s.lengthAtEnd - target) / l;
    else
        t = target < s.lengthAtEnd ? 0.0f : 1.0f;
    segment = i;
    parameter = std::clamp(t, 0.0f, 1.0f);
}

float RoadPoint::distanceFromStart() const
{
    const RoadSegment* s = getSegment();
    if (!s) return 0.0f;
    // lengthAtEnd is cumulative, so the part of this segment not yet covered is subtracted:
    // lengthAtEnd 100, length 40 and parameter 0.25 give 100 - 30 = 70.
    return s->lengthAtEnd - s->length() * (1.0f - parameter);
}

float RoadPoint::distanceFromEnd(const RoadLink* link) const
{
    // Measured from whichever end the link sits on: the start end gives the chainage itself, any
    // other link or none measures from the far end.
    if (link && link->isStart()) return distanceFromStart();
    return (road ? road->length() : 0.0f) - distanceFromStart();
}

float RoadPoint::markValue() const
{
    const RoadSegment* s = getSegment();
    if (!s) return 0.0f;
    // The mark at this segment's start is the road's startMark for the first segment and the
    // previous segment's markAtEnd otherwise, interpolated linearly by the parameter.
    const float m0 = segment == 0 ? road->startMark.get() : road->segment(segment - 1)->markAtEnd.get();
    return m0 + (s->markAtEnd - m0) * parameter;
}

void RoadPoint::setDistance(float d)
{
    if (road) road->pointAtDistance(d, *this);
}

void RoadPoint::updatePoint()
{
    if (const RoadSegment* s = getSegment()) point = s->pointAt(parameter);
}

Vector3 RoadPoint::direction()
{
    const RoadSegment* s = getSegment();
    // Also stores the result in dir; with no segment it is the unit +x vector.
    dir = s ? s->directionAt(parameter) : Vector3(1.0f, 0.0f, 0.0f);
    return dir;
}

Vector3d RoadPoint::sidePoint(float d)
{
    // Refreshes point and dir first; positive d lies on the side reached by turning the direction
    // by -pi/2 about the vertical axis.
    updatePoint();
    const Vector3 side = direction().rotateY(-halfPiD) * d;
    return point + Vector3d(side);
}

bool RoadPoint::flag(uint32_t mask) const
{
    const RoadSegment* s = getSegment();
    return s && (s->flags & mask) != 0;
}

bool RoadPoint::bit1() const
{
    return flag(RoadSegment::Raised);
}

bool RoadPoint::bit2() const
{
    return flag(RoadSegment::Town);
}

bool RoadPoint::bit3() const
{
    return flag(RoadSegment::Span);
}

bool RoadPoint::hasMaskA() const
{
    return flag(0x0A);
}

// False when there is no segment, so this is not the plain negation of a flag test.
bool RoadPoint::isBit4Clear() const
{
    const RoadSegment* s = getSegment();
    return s && (s->flags & RoadSegment::Bit4) == 0;
}

bool RoadPoint::bit5() const
{
    return flag(RoadSegment::Bit5);
}
