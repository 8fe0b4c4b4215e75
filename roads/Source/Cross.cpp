// path::CrossImpl and path::AirCrossImpl: turns at a crossroad.
#include "roads/include/Cross.h"

#include "roads/include/CrossTurnImage.h"

#include <cmath>
#include <memory>

namespace path
{
// The crossroad's location, or the origin when this crossing has no crossroad attached.
Vector3 CrossImpl::position() const
{
    return crossroad_ ? crossroad_->location() : Vector3();
}

// With no crossroad, no turn is allowed. With no turn table, every pair of links is allowed.
// Otherwise a pair is allowed only when the table has a piece joining the two exits. The direction
// flag from turnPiece is not used here.
bool CrossImpl::canTurn(const RoadLink* fromLink, const RoadLink* toLink, int32_t) const
{
    if (!crossroad_) return false;
    const CrossroadTurnTable* table = crossroad_->turnTable.get();
    if (!table) return true;
    bool reversed = false;
    return table->turnPiece(*crossroad_, fromLink, toLink, reversed) != nullptr;
}

// Returns a new road that the caller owns. It copies the table's template piece, reverses it when
// the piece runs the other way, then rotates it about the origin by turnRotation and only then
// moves it to the crossroad. Rotating after the move would swing the piece around the world origin
// instead of the junction.
Road* CrossImpl::turn(const RoadLink* fromLink, const RoadLink* toLink) const
{
    if (!crossroad_) return nullptr;
    const CrossroadTurnTable* table = crossroad_->turnTable.get();
    if (!table) return nullptr;
    bool reversed = false;
    const Road* piece = table->turnPiece(*crossroad_, fromLink, toLink, reversed);
    if (!piece) return nullptr;
    std::unique_ptr<Road> copy(piece->cloneSegments());
    if (reversed) copy->reverseAll();
    copy->rotateAll(Vector3(), crossroad_->turnRotation);
    copy->translateAll(crossroad_->location());
    // The template's own chainage may not match the copy's geometry.
    copy->recomputeLengths();
    return copy.release();
}

Road* CrossImpl::makeTurn(const Road& roadIn, const Road& roadOut) const
{
    // A road with no segments has no end point or direction to join.
    if (roadIn.count() == 0 || roadOut.count() == 0) return nullptr;
    const Vector3 e = roadIn.segments.back().end;
    const Vector3 s = roadOut.segments[0].start;
    Vector3 d1 = roadIn.endDirection(), d2 = roadOut.startDirection();
    d1.normalize();
    d2.normalize();
    // If the two directions nearly agree, there is no useful corner to round, so the roads are
    // joined by a straight line.
    if (lengthXZSquared(d1 - d2) < 0.1f) return Road::newLineRoad(e, s, roadDefaultFlags);
    const Vector3 w = e - s;
    // This solves e + d1*t = s - d2*u in XZ (Cramer's rule) for the corner where the two lines
    // meet. Example: e=(0,0,0), d1=(0,0,1), s=(5,0,5), d2=(1,0,0) gives w=(-5,0,-5), den=1 and
    // t=5, so the corner is (0,0,5). Parallel lines give den=0, and the non-finite t is caught
    // below.
    const float den = (-d2.z) * d1.x - (-d2.x) * d1.z;
    const float t = (w.z * (-d2.x) - w.x * (-d2.z)) / den;
    float u;
    // u is taken from the larger component of d2 so that the division is never by a near-zero
    // value. In the example above d2.z is 0, so u=(0-5)/(-1)=5, and s-d2*5 is the same corner
    // (0,0,5).
    if (std::fabs(d2.z) < std::fabs(d2.x))
        u = (t * d1.x + w.x) / (-d2.x);
    else
        u = (t * d1.z + w.z) / (-d2.z);
    RoadSegment f(e, e + d1 * t), g(s - d2 * u, s), arc;
    // The straight line is also used when the corner is undefined or no fillet of radius 10 fits
    // between the two legs.
    if (!std::isfinite(t) || !std::isfinite(u) || !arc.fillet(f, g, 10.0f))
        return Road::newLineRoad(e, s, roadDefaultFlags);
    // No attributes; the direction bit that fillet chose stays.
    arc.setAttributes(0u);
    // Chainage is computed for the turn as for every other road, so that walks along it hold.
    auto out = std::make_unique<Road>();
    // The order is lead-in leg, arc, lead-out leg, so the road runs from roadIn's end to roadOut's
    // start.
    out->segments.createOnHeap(3);
    out->segments[0] = f;
    out->segments[1] = arc;
    out->segments[2] = g;
    out->recomputeLengths();
    return out.release();
}

// Air crossings ignore the links and their type; only the crossroad's noAirTurns flag forbids a
// turn.
bool AirCrossImpl::canTurn(const RoadLink*, const RoadLink*, int32_t) const
{
    return crossroad() && (crossroad()->flags & CrossroadNode::noAirTurns) == 0;
}

// Air crossings never build a connecting road.
Road* AirCrossImpl::makeTurn(const Road&, const Road&) const
{
    return nullptr;
}
} // namespace path
