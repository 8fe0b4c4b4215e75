// path::PathImpl and path::AirPathImpl, and the heights and normals of RoadSurfacePoint.
#include "roads/include/Path.h"

#include "roads/include/PathNetwork.h"

#include <algorithm>
#include <vector>

namespace
{
// Tested alone by bit6(), and together with raisedBit by normal(), which gives a flat normal on
// raised and ramp segments.
constexpr uint32_t raisedBit = 0x02; // segment above the terrain by its own y
constexpr uint32_t spanBit = 0x08;   // segment spanning between its run's ends
constexpr uint32_t rampBit = 0x40;   // segment joining ordinary road to a raised one
// Segments carrying either bit join one run in height(). Its end heights are taken from the
// terrain at the run's two ends.
constexpr uint32_t raisedOrSpan = raisedBit | spanBit;

// Midpoint of the straight chord from start to end. On an arc this differs from the point at
// parameter 0.5. A raised segment samples the terrain only here, so the whole segment rests on one
// terrain height.
Vector3d midpoint(const RoadSegment& s)
{
    const Vector3 a = s.start, b = s.end;
    return Vector3d((a + b) * 0.5f);
}
} // namespace

// Copies other, moves it by d along the road and recomputes point. Then it puts the shared surface
// sampler at the new XZ, so the sampler agrees with the moved point.
RoadSurfacePoint::RoadSurfacePoint(const RoadSurfacePoint& other, float d) : RoadSurfacePoint(other)
{
    moveBy(d);
    updatePoint();
    surface.SetXZ(static_cast<float>(point.x), static_cast<float>(point.z));
}

// Moves the member sampler to p and reads its height. Afterwards the sampler no longer sits at
// this point, so normal() repositions it before reading a normal.
float RoadSurfacePoint::terrainAt(const Vector3d& p)
{
    surface.SetXZ(static_cast<float>(p.x), static_cast<float>(p.z));
    return surface.GetHeight();
}

// True only when the point lies on a segment and that segment carries rampBit (0x40, which is bit
// 6).
bool RoadSurfacePoint::bit6() const
{
    const RoadSegment* s = getSegment();
    return s && (s->flags & rampBit) != 0;
}

// Without a segment, and on raised or ramp segments, the result is straight up. Otherwise the
// terrain normal at the point's own XZ is used.
Vector3 RoadSurfacePoint::normal()
{
    const RoadSegment* s = getSegment();
    if (!s || (s->flags & (raisedBit | rampBit)) != 0) return Vector3(0.0f, 1.0f, 0.0f);
    updatePoint();
    surface.SetXZ(static_cast<float>(point.x), static_cast<float>(point.z));
    return surface.GetNormal();
}

// Picks one of four cases from the segment's flags: raised, ramp beside a raised neighbour,
// ordinary, and span run. A point with no segment gets 0.
float RoadSurfacePoint::height()
{
    const RoadSegment* s = getSegment();
    if (!s) return 0.0f;
    updatePoint();
    const Vector3d p = point;
    const float t = parameter;
    const uint32_t flags = s->flags;
    // A raised segment keeps its own y as a height above the single terrain sample at its chord
    // midpoint.
    if (flags & raisedBit) return terrainAt(midpoint(*s)) + static_cast<float>(p.y);
    // segment() returns null past either end, so the first and last segments simply have no such
    // neighbour.
    const RoadSegment* next = road->segment(segment + 1);
    const RoadSegment* previous = segment > 0 ? road->segment(segment - 1) : nullptr;
    const bool nextRaised = next && (next->flags & raisedBit);
    const bool previousRaised = previous && (previous->flags & raisedBit);
    // A ramp blends linearly from plain terrain at one end to the deck height at the end touching
    // the raised neighbour. When both neighbours are raised, the next one is used. For example,
    // with deck 12 and terrain 10 at s->end, d1 is 2, so at t 0.5 the height is terrain(p) + 1.
    if ((flags & rampBit) && (nextRaised || previousRaised))
    {
        const RoadSegment& n = nextRaised ? *next : *previous;
        const float deck = terrainAt(midpoint(n)) + static_cast<float>(n.pointAt(0.5f).y);
        float d0 = 0.0f, d1 = 0.0f;
        if (nextRaised)
            d1 = deck - terrainAt(Vector3d(s->end.get()));
        else
            d0 = deck - terrainAt(Vector3d(s->start.get()));
        return terrainAt(p) + (1.0f - t) * d0 + t * d1;
    }
    // Ordinary segments follow the terrain. A ramp with no raised neighbour also falls through to
    // the later tests.
    if ((flags & raisedOrSpan) == 0) return terrainAt(p);
    // Only span segments reach here, since raised ones returned above. The run grows over
    // contiguous neighbours carrying either bit, raised ones included.
    int32_t first = segment, last = segment;
    while (first > 0 && (road->segment(first - 1)->flags & raisedOrSpan)) --first;
    while (last + 1 < road->count() && (road->segment(last + 1)->flags & raisedOrSpan)) ++last;
    const RoadPoint a(road, first, 0.0f), b(road, last, 1.0f);
    const float runLength = a.distanceTo(b);
    // u is the point's fraction of the run's length, with a zero-length run taken as 0. For
    // example, 25 into a run of 100 gives u 0.25, and with ha 10 and hb 30 the base is 15 before
    // p.y is added.
    const float u = runLength > 0.0f ? a.distanceTo(*this) / runLength : 0.0f;
    const float ha = terrainAt(road->segment(first)->pointAt(0.0f));
    const float hb = terrainAt(road->segment(last)->pointAt(1.0f));
    return (1.0f - u) * ha + u * hb + static_cast<float>(p.y);
}

namespace path
{
// Crosses are looked up by crossroad, so they must already be registered. addNetwork builds an
// image's crosses before its paths. A crossroad with no cross leaves the pointer null.
PathImpl::PathImpl(const Road* road, const PathNetworkImpl& network) : road_(road)
{
    if (!road) return;
    startCross_ = network.crossOfCrossroad(road->startLink.crossroad.get());
    endCross_ = network.crossOfCrossroad(road->endLink.crossroad.get());
}

bool PathImpl::isPassable(const RoadLink*, const RoadLink*, int32_t) const
{
    return true;
}

// Points past half the road's length belong to the end cross; exactly half belongs to the start.
// Without a road, half is 0, so any positive distance picks the end.
Cross* PathImpl::nearerCross(const RoadPoint& point) const
{
    const float half = road_ ? road_->length() * 0.5f : 0.0f;
    return half < point.distanceFromStart() ? endCross_ : startCross_;
}

// Sets only the RoadPoint part of end, plus its path. On a road whose two ends share one cross,
// the start wins. A cross at neither end leaves end untouched and returns false.
bool PathImpl::pointAtCross(const Cross* cross, RouteEnd& end)
{
    if (!cross || !road_) return false;
    if (cross == startCross_)
        static_cast<RoadPoint&>(end) = road_->startPoint();
    else if (cross == endCross_)
        static_cast<RoadPoint&>(end) = road_->endPoint();
    else
        return false;
    end.path = this;
    return true;
}

// Builds a new owned road from the segments of the given paths' roads, in order, skipping null
// paths and roads. Chainage is recomputed. Segment flags and marks are copied unchanged. The
// crosses found at construction are kept.
bool PathImpl::concatenate(const PathImpl* const* paths, int32_t count)
{
    std::vector<RoadSegment> list;
    for (int32_t i = 0; i < count; ++i)
    {
        const Road* r = paths[i] ? paths[i]->road() : nullptr;
        if (r) list.insert(list.end(), r->segments.begin(), r->segments.end());
    }
    auto joined = std::make_unique<Road>();
    if (!list.empty())
    {
        joined->segments.createOnHeap(static_cast<int32_t>(list.size()));
        std::copy(list.begin(), list.end(), joined->segments.begin());
        joined->recomputeLengths();
    }
    // road_ is repointed before owned_ is replaced, which frees any road made by an earlier call.
    road_ = joined.get();
    owned_ = std::move(joined);
    return true;
}

// Passable only when the road exists and attribute bit 0x2 is clear. The links and the third
// argument are not consulted.
bool AirPathImpl::isPassable(const RoadLink*, const RoadLink*, int32_t) const
{
    const Road* r = road();
    return r && (r->attributes & 0x2) == 0;
}
} // namespace path
