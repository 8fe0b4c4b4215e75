// Road: cutting parts out, joining roads, replacing a part and fitting fillets between roads.
#include "roads/include/Road.h"

#include <algorithm>
#include <cmath>
#include <memory>

// Copies the part between a and b into out, in a-to-b direction. It fails when either point has no
// segment or the two lie less than 1 apart along the road.
bool Road::extractBetween(const RoadPoint& a, const RoadPoint& b, Road& out) const
{
    out.clearSegments();
    // Points off the road's segments, before its first as past its last, cut nothing.
    if (!segment(a.segment) || !segment(b.segment)) return false;
    if (std::fabs(a.distanceFromStart() - b.distanceFromStart()) < 1.0f) return false;
    // startMark comes from a as given, before the points are put in road order.
    out.startMark = a.markValue();
    RoadPoint s(this, a.segment, a.parameter), e(this, b.segment, b.parameter);
    const bool exchanged = a.distanceFromStart() > b.distanceFromStart();
    if (exchanged) std::swap(s, e);
    int32_t si = s.segment, ei = e.segment;
    float sp = s.parameter, ep = e.parameter;
    // A start at parameter 1 moves to the next segment's start, and an end at 0 to the previous
    // segment's end, so no zero-length pieces are cut.
    if (sp >= 1.0f)
    {
        ++si;
        sp = 0.0f;
    }
    if (ep <= 0.0f)
    {
        --ei;
        ep = 1.0f;
    }
    if (ei < si || ei >= count() || (ei == si && sp == ep)) return false;
    const float endMark = RoadPoint(this, ei, ep).markValue();
    std::vector<RoadSegment> list;
    // Otherwise, for example, a at 0.3 in segment 2 and b at 0.6 in segment 5 give the rest of 2,
    // whole 3 and 4, and 5 up to 0.6.
    if (si == ei)
    {
        RoadSegment piece;
        segments[si].subSegment(sp, ep, piece);
        piece.markAtEnd = endMark;
        list.push_back(piece);
    }
    else
    {
        RoadSegment head, tail;
        segments[si].subSegment(sp, 1.0f, head);
        head.markAtEnd = segments[si].markAtEnd.get();
        list.push_back(head);
        for (int32_t i = si + 1; i < ei; ++i) list.push_back(segments[i]);
        segments[ei].subSegment(0.0f, ep, tail);
        tail.markAtEnd = endMark;
        list.push_back(tail);
    }
    out.setSegmentsFrom(list);
    // When the points came in reverse road order, the result is turned round so it runs from a to
    // b.
    if (exchanged) out.reverseAll();
    out.removeShortSegments();
    out.recomputeLengths();
    return out.count() > 0;
}

// The caller owns the result, which is null when extraction fails.
Road* Road::extractNew(const RoadPoint& a, const RoadPoint& b) const
{
    auto out = std::make_unique<Road>();
    if (!extractBetween(a, b, *out)) return nullptr;
    return out.release();
}

// replacement is modified: its marks are rescaled onto a's and b's marks. With end mark 50, a at
// 100 and b at 200, a mark of 25 becomes 150. The result is a new road from join, with default
// name, width and attributes.
Road* Road::replacePart(const RoadPoint& a, const RoadPoint& b, Road& replacement) const
{
    const float ma = a.markValue(), mb = b.markValue();
    replacement.resetMarks();
    const float em = replacement.endMark();
    for (RoadSegment& s : replacement.segments) s.markAtEnd = em != 0.0f ? s.markAtEnd * (mb - ma) / em + ma : mb;
    std::unique_ptr<Road> head, tail;
    // A part before a or after b is kept only when a or b is not already the road's end.
    if (a != startPoint()) head.reset(extractNew(startPoint(), a));
    if (b != endPoint()) tail.reset(extractNew(b, endPoint()));
    std::vector<const Road*> pieces;
    if (head) pieces.push_back(head.get());
    pieces.push_back(&replacement);
    if (tail) pieces.push_back(tail.get());
    return join(pieces, std::vector<bool>(pieces.size(), false));
}

// Null roads are skipped, and a road with no entry in reversedFlags counts as forward. A reversed
// road adds its segments from last to first, each turned round.
Road* Road::join(const std::vector<const Road*>& roads, const std::vector<bool>& reversedFlags)
{
    std::vector<RoadSegment> list;
    for (size_t i = 0; i < roads.size(); ++i)
    {
        const Road* r = roads[i];
        if (!r) continue;
        if (i < reversedFlags.size() && reversedFlags[i])
        {
            for (int32_t k = r->count(); k-- > 0;)
            {
                list.push_back(r->segments[k]);
                list.back().reverse();
            }
        }
        else
        {
            list.insert(list.end(), r->segments.begin(), r->segments.end());
        }
    }
    auto out = std::make_unique<Road>();
    out->setSegmentsFrom(list);
    out->removeShortSegments();
    out->recomputeLengths();
    return out.release();
}

Road* Road::newLineRoad(const Vector3& a, const Vector3& b, uint32_t roadAttributes)
{
    RoadSegment line(a, b);
    line.flags = 0u;
    auto out = std::make_unique<Road>();
    out->attributes = static_cast<int32_t>(roadAttributes);
    out->setSegmentsFrom({line});
    out->recomputeLengths();
    out->computeBounds();
    return out.release();
}

Road* Road::newSegmentRoad(const RoadSegment& s)
{
    auto out = std::make_unique<Road>();
    out->setSegmentsFrom({s});
    out->recomputeLengths();
    out->computeBounds();
    return out.release();
}

// Also true for a road without segments.
bool Road::hasNoDefaultSegments() const
{
    for (const RoadSegment& s : segments)
        if (s.flags == roadDefaultFlags) return false;
    return true;
}

// Offsets copies of both roads' segments by radius to one side, then to the other. Where the
// offsets cross is the arc's centre, and the tangent points are taken from that centre.
bool Road::filletRoads(const Road& a, const Road& b, float radius, RoadSegment& arc, RoadPoint& pointA, RoadPoint& pointB)
{
    // One pair: b's copy against a's, offset to one side, then the other.
    auto tryPair = [&](int32_t i, int32_t j) {
        for (float side : {radius, -radius})
        {
            RoadSegment ca = a.segments[i], cb = b.segments[j];
            if (!ca.offset(side) || !cb.offset(side)) continue;
            RoadPoint hits[2];
            if (cb.intersect(ca, hits) == 0) continue;
            const Vector3 s = hits[0].point.toVector3();
            pointB = RoadPoint(&b, j, hits[0].parameter);
            RoadPoint onA;
            ca.nearestPoint(s, onA);
            pointA = RoadPoint(&a, i, onA.parameter);
            Vector3 da = pointA.direction(), db = pointB.direction();
            da.y = db.y = 0.0f;
            // The sign of the vertical cross product of the horizontal directions says which way
            // the roads turn, and so which way the arc runs.
            const float turn = da.cross(db).y;
            pointA.updatePoint();
            pointB.updatePoint();
            arc.setArc(static_cast<float>(headingOf(pointA.point.toVector3() - s)),
                       static_cast<float>(headingOf(pointB.point.toVector3() - s)), s, radius, turn < 0.0f);
            return true;
        }
        return false;
    };
    const int32_t na = a.count(), nb = b.count();
    // Either way, pairs near a's end and b's start are tried first, and the first pair that fits
    // is returned.
    if (na < nb)
    {
        for (int32_t j = 0; j < nb; ++j)
            for (int32_t i = na; i-- > 0;)
                if (tryPair(i, j)) return true;
    }
    else
    {
        for (int32_t i = na; i-- > 0;)
            for (int32_t j = 0; j < nb; ++j)
                if (tryPair(i, j)) return true;
    }
    return false;
}
