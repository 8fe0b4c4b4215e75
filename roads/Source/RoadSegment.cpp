// RoadSegment: points, directions, distances, changes, intersections and fillets of one piece.
#include "roads/include/RoadSegment.h"

#include "math/MathConstants.h"
#include "roads/include/RoadPoint.h"

#include <algorithm>
#include <cmath>

namespace
{
// Used by setTurnArc to fold a heading difference into [-pi, pi].
constexpr float kPi = piF;

// Beyond this many turns from the range an angle is first brought near it with fmod: a step of
// 2pi stops changing a large enough value, and the stepping loops would never end.
constexpr double kFarTurns = 64.0;

// Into [0, 2pi) by steps of the double 2pi, as arcs store their angles.
float wrapHeading(double a)
{
    // A non-finite heading becomes 0, since neither fmod nor the stepping loops could bring it
    // into range.
    if (!std::isfinite(a)) return 0.0f;
    if (std::fabs(a) > kFarTurns * roadTwoPiD) a = std::fmod(a, roadTwoPiD);
    while (a >= roadTwoPiD) a -= roadTwoPiD;
    while (a < 0.0) a += roadTwoPiD;
    return static_cast<float>(a);
}

Vector3 flat(const Vector3& v)
{
    return Vector3(v.x, 0.0f, v.z);
}

float dotXZ(const Vector3& a, const Vector3& b)
{
    return a.x * b.x + a.z * b.z;
}

// The line crossings s in [0, 1] of a + s * d with the circle (centre, r), ascending; the count.
int lineCircleRoots(const Vector3& a, const Vector3& b, const Vector3& centre, float r, float s[2])
{
    const Vector3 d = b - a;
    const Vector3 e = centre - a;
    const float dd = dotXZ(d, d);
    if (std::fabs(dd) < 0.00001f) return 0;
    // The crossings solve dd*s^2 - 2*B*s + (e.e - r^2) = 0 in XZ. Example: a (0,0,0), b (10,0,0),
    // centre (5,0,0), r 2 give dd 100, B 50, disc 2500 - 100*21 = 400, root 20, so s = 0.3 and
    // 0.7, the points x = 3 and x = 7.
    const float B = dotXZ(d, e);
    const float disc = B * B - dd * (dotXZ(e, e) - r * r);
    // Written negated so a NaN discriminant is also rejected.
    if (!(disc >= 0.0f)) return 0;
    const float root = mathf::sqrt(disc);
    int n = 0;
    const float s1 = (B - root) / dd;
    const float s2 = (B + root) / dd;
    if (s1 >= 0.0f && s1 <= 1.0f) s[n++] = s1;
    // A tangent line touches once.
    if (disc > 0.0f && s2 >= 0.0f && s2 <= 1.0f) s[n++] = s2;
    return n;
}
} // namespace

// Steps a by 2pi until it lies in [lo, hi); a value many turns out is first folded with fmod
// relative to lo, and a non-finite value is returned unchanged.
float wrapAngle(float a, float hi, float lo)
{
    if (!std::isfinite(a)) return a;
    if (a >= hi + kFarTurns * roadTwoPiF || a < lo - kFarTurns * roadTwoPiF)
        a = static_cast<float>(double(lo) + std::fmod(double(a) - lo, double(roadTwoPiF)));
    while (a >= hi) a -= roadTwoPiF;
    while (a < lo) a += roadTwoPiF;
    return a;
}

float arcAngle(float a)
{
    // Values already in [0, 2pi], the upper end included, and non-finite values pass through;
    // anything else is wrapped into [0, 2pi).
    if ((a >= 0.0f && a <= roadTwoPiF) || !std::isfinite(a)) return a;
    return wrapHeading(a);
}

// Heading of the XZ projection only; height is ignored.
double headingOf(const Vector3& v)
{
    return Vector3(v.x, 0.0f, v.z).heading();
}

float lengthXZ(const Vector3& v)
{
    return mathf::sqrt(lengthXZSquared(v));
}

float lengthXZSquared(const Vector3& v)
{
    return v.x * v.x + v.z * v.z;
}

RoadSegment::RoadSegment()
    : kind(-1), lengthAtEnd(0.0f), start(Vector3()), end(Vector3()), centre(Vector3()), radius(0.0f),
      startAngle(0.0f), endAngle(0.0f), startHandle(Vector3()), endHandle(Vector3()), markAtEnd(0.0f),
      flags(roadDefaultFlags)
{
}

RoadSegment::RoadSegment(const Vector3& a, const Vector3& b) : RoadSegment()
{
    kind = Line;
    start = a;
    end = b;
}

// Lines interpolate in double. Arc points are c + r(sin θ, cos θ) in XZ, so heading 0 points along
// +z and a quarter turn along +x; the height is interpolated linearly between the end heights, not
// taken from the circle.
Vector3d RoadSegment::pointAt(float t) const
{
    const Vector3 s = start, e = end;
    if (!isArc())
        return Vector3d(double(s.x) * (1.0 - t) + double(e.x) * t, double(s.y) * (1.0 - t) + double(e.y) * t,
                        double(s.z) * (1.0 - t) + double(e.z) * t);
    const double theta = angleAt(t);
    const Vector3 c = centre;
    const double r = radius;
    return Vector3d(c.x + r * std::sin(theta), double(s.y * (1.0f - t) + e.y * t), c.z + r * std::cos(theta));
}

float RoadSegment::angleAt(float t) const
{
    // The stored angles always increase from first to last, so a reversed arc counts t from the
    // last angle back.
    const float u = isReversed() ? 1.0f - t : t;
    const float sa = firstAngle(), ea = lastAngle();
    // The arc crosses heading 0, so the last angle is lifted by one turn: first 5.5, last 0.5 and
    // u 0.5 give 2.75 + 3.39 ≈ 6.14, which may exceed 2pi; sin and cos don't mind.
    if (ea < sa) return sa * (1.0f - u) + (ea + roadTwoPiF) * u;
    return sa * (1.0f - u) + ea * u;
}

Vector3 RoadSegment::directionAt(float t) const
{
    if (isArc())
    {
        const float theta = angleAt(t);
        // The derivative of (sin θ, cos θ) is (cos θ, -sin θ), the way of increasing angle; a
        // reversed arc runs the other way.
        Vector3 d(mathf::cos(theta), 0.0f, -mathf::sin(theta));
        return isReversed() ? -d : d;
    }
    Vector3 d = flat(end.get() - start.get());
    return d.normalize();
}

float RoadSegment::angleSpan() const
{
    const float sa = firstAngle(), ea = lastAngle();
    // A span across heading 0 adds one turn: first 5.5 and last 0.5 give 0.5 + 6.283 - 5.5 ≈
    // 1.283.
    return sa <= ea ? ea - sa : ea + roadTwoPiF - sa;
}

float RoadSegment::length() const
{
    if (isArc()) return angleSpan() * radius;
    // Lines are measured in XZ only, so the length ignores any climb.
    return lengthXZ(end.get() - start.get());
}

bool RoadSegment::isShort() const
{
    // Compares the XZ chord with 1, for arcs as well as lines.
    return lengthXZSquared(end.get() - start.get()) < 1.0f;
}

float RoadSegment::signedRadius() const
{
    if (!isArc()) return 0.0f;
    return isReversed() ? -radius.get() : radius.get();
}

void RoadSegment::bounds(Box3& box) const
{
    // Only the two ends; coverBox adds the circle's extreme points for arcs.
    box.extend(start);
    box.extend(end);
}

Box3 RoadSegment::coverBox() const
{
    Box3 box;
    bounds(box);
    if (isArc())
    {
        // The ends and the points of the circle at the quarter angles the arc passes through:
        // a nearly straight arc of a vast radius covers no more than its chord's surroundings.
        const double sa = firstAngle(), ea = lastAngle();
        const Vector3 c = centre;
        const double r = radius.get();
        // The arc runs from its first angle up to its last, across heading 0 when the last is
        // below the first.
        auto within = [&](double a) { return a >= sa && a <= ea; };
        for (int k = 0; k < 4; ++k)
        {
            // The quarter headings k*pi/2 map through pointAt's sin/cos to +z, +x, -z and -x for k
            // = 0 to 3, which the sx and cz picks below reproduce.
            const double a = k * (roadTwoPiD / 4.0);
            // Across heading 0 the arc holds headings at or above the first or at or below the
            // last; otherwise the heading and that heading plus one turn are both tried.
            if (!(ea < sa ? a >= sa || a <= ea : within(a) || within(a + roadTwoPiD))) continue;
            const double sx = k == 1 ? 1.0 : k == 3 ? -1.0 : 0.0, cz = k == 0 ? 1.0 : k == 2 ? -1.0 : 0.0;
            // Uses box.min.y so the added point widens only X and Z, never the height range.
            box.extend(Vector3(static_cast<float>(c.x + r * sx), box.min.y, static_cast<float>(c.z + r * cz)));
        }
    }
    return box;
}

bool RoadSegment::headingWithin(double h) const
{
    const double sa = firstAngle(), ea = lastAngle();
    // Strict bounds: a heading exactly at either end counts as outside, and callers then fall back
    // to the nearer end, which lies at the same place.
    if (ea < sa) return (h > 0.0 && h < ea) || (h < roadTwoPiD && h > sa);
    return sa < h && h < ea;
}

float RoadSegment::distanceTo(const Vector3& p) const
{
    const Vector3 s = start, e = end;
    if (isArc())
    {
        const Vector3 c = centre;
        // Inside the arc's headings the distance is the radial gap |distance to centre − radius|;
        // outside them it is the nearer end's distance.
        if (headingWithin(headingOf(p - c))) return std::fabs(distanceXZ(c, p) - radius);
        return std::min(distanceXZ(s, p), distanceXZ(e, p));
    }
    // In double: the difference of squares loses every digit in float on long segments.
    const double vx = double(p.x) - s.x, vz = double(p.z) - s.z, dx = double(e.x) - s.x, dz = double(e.z) - s.z;
    const double vd = vx * dx + vz * dz;
    // A point behind the start is nearest to the start, one past the end to the end.
    if (vd <= 0.0) return distanceXZ(s, p);
    const double dl = std::sqrt(dx * dx + dz * dz);
    const double projection = vd / dl;
    if (projection > dl) return distanceXZ(e, p);
    // Perpendicular distance by Pythagoras; the max with 0 absorbs a slightly negative difference
    // left by rounding.
    return static_cast<float>(std::sqrt(std::max(0.0, vx * vx + vz * vz - projection * projection)));
}

// Fills only out.point and out.parameter; out.road and out.segment are left as they were.
void RoadSegment::nearestPoint(const Vector3& p, RoadPoint& out) const
{
    const Vector3 s = start, e = end;
    if (isArc())
    {
        const Vector3 c = centre;
        double h = headingOf(p - c);
        if (headingWithin(h))
        {
            const double sa = firstAngle(), ea = lastAngle();
            // Headings past 0 get a turn added so h - first runs from 0 to span: first 5.5, last
            // 0.5 and h 0.2 give 6.483, and t = 0.983 / 1.283 ≈ 0.77.
            double span = ea - sa;
            if (ea < sa)
            {
                if (h > 0.0 && h < ea) h += roadTwoPiD;
                span = ea + roadTwoPiD - sa;
            }
            float t = span != 0.0 ? static_cast<float>((h - sa) / span) : 0.0f;
            if (isReversed()) t = 1.0f - t;
            const Vector3 ray = flat(p - c);
            const float rl = lengthXZ(ray);
            const double y = double(s.y) + double(e.y - s.y) * t;
            // The point is p projected radially onto the circle, at the height interpolated by t;
            // when p sits on the centre there is no ray, so pointAt supplies the XZ position.
            if (rl > 0.0f)
            {
                const double k = double(radius.get()) / rl;
                out.point = Vector3d(c.x + ray.x * k, y, c.z + ray.z * k);
            }
            else
            {
                out.point = pointAt(t);
                out.point.y = y;
            }
            out.parameter = t;
            return;
        }
        // Outside the arc's headings the nearer end is taken, with parameter 0 or 1.
        const bool startNearer = distanceXZSquared(s, p) < distanceXZSquared(e, p);
        out.point = Vector3d(startNearer ? s : e);
        out.parameter = startNearer ? 0.0f : 1.0f;
        return;
    }
    const Vector3 v = flat(p - s), d = flat(e - s);
    const float vd = dotXZ(v, d);
    // Projection is in XZ, but the point returned is interpolated in 3D, height included.
    if (vd <= 0.0f)
    {
        out.point = Vector3d(s);
        out.parameter = 0.0f;
        return;
    }
    const float dl = lengthXZ(d);
    const float projection = vd / dl;
    if (projection > dl)
    {
        out.point = Vector3d(e);
        out.parameter = 1.0f;
        return;
    }
    const float t = projection / dl;
    out.parameter = t;
    out.point = Vector3d(s) + Vector3d(e - s) * t;
}

bool RoadSegment::isWithin(const Vector3& p, float dist) const
{
    if (isArc())
    {
        const float dc = distance(centre, p);
        // Ring test in advance: a point farther than dist from the circle cannot be within dist of
        // the arc.
        if (dc > radius + dist || dc < radius - dist) return false;
    }
    RoadPoint q;
    nearestPoint(p, q);
    const Vector3d d = Vector3d(p) - q.point;
    // The final test uses the 3D gap to the nearest point, so a height difference counts as well.
    return d.x * d.x + d.y * d.y + d.z * d.z <= double(dist) * dist;
}

void RoadSegment::setLine(const Vector3& a, const Vector3& b)
{
    kind = Line;
    start = a;
    end = b;
}

void RoadSegment::setArc(float sa, float ea, const Vector3& c, float r, bool reversed)
{
    kind = Arc;
    // Clears every flag, Town and Span included, leaving at most Reversed.
    flags = 0u;
    sa = wrapHeading(sa);
    ea = wrapHeading(ea);
    if (reversed)
    {
        // The stored angles are kept increasing from first to last; Reversed alone records that
        // the arc runs the other way.
        std::swap(sa, ea);
        flags = uint32_t(Reversed);
    }
    startAngle = sa;
    endAngle = ea;
    centre = c;
    radius = r;
    // The ends are recomputed from the circle; pointAt takes their heights from the previous ends,
    // so the old start and end heights are kept.
    start = pointAt(0.0f).toVector3();
    end = pointAt(1.0f).toVector3();
}

void RoadSegment::reverse()
{
    const Vector3 s = start;
    start = end.get();
    end = s;
    // Arc angles stay as stored; toggling Reversed makes t run from the other end. Handles are not
    // swapped.
    if (isArc()) flags = flags ^ uint32_t(Reversed);
}

void RoadSegment::subSegment(float t0, float t1, RoadSegment& out) const
{
    // The piece starts with chainage 0; the caller is left to set it.
    out.lengthAtEnd = 0.0f;
    out.setAttributes(flags);
    out.kind = kind.get();
    if (!isArc())
    {
        out.start = pointAt(t0).toVector3();
        out.end = pointAt(t1).toVector3();
        return;
    }
    out.centre = centre.get();
    out.radius = radius.get();
    // angleAt may return up to one turn past 2pi across heading 0, which the two checks below fold
    // back once.
    float sa = angleAt(t0), ea = angleAt(t1);
    // The piece runs the way this arc runs.
    out.flags = (out.flags & ~uint32_t(Reversed)) | (flags & Reversed);
    // On a reversed arc angleAt(t0) is the higher angle in stored order, so the pair is swapped to
    // keep first below last.
    if (isReversed()) std::swap(sa, ea);
    if (sa >= roadTwoPiF) sa -= roadTwoPiF;
    if (ea >= roadTwoPiF) ea -= roadTwoPiF;
    out.startAngle = sa;
    out.endAngle = ea;
    // Heights follow this arc's ends.
    const Vector3 s = start, e = end;
    Vector3 a = out.pointAt(0.0f).toVector3(), b = out.pointAt(1.0f).toVector3();
    // out.pointAt would take its heights from out's previous ends, so they are set from this arc's
    // heights at t0 and t1.
    a.y = s.y * (1.0f - t0) + e.y * t0;
    b.y = s.y * (1.0f - t1) + e.y * t1;
    out.start = a;
    out.end = b;
}

// Every point moves, centre and handles included; arc angles need no change under a translation.
void RoadSegment::translate(const Vector3& v)
{
    start = start.get() + v;
    end = end.get() + v;
    centre = centre.get() + v;
    startHandle = startHandle.get() + v;
    endHandle = endHandle.get() + v;
}

void RoadSegment::rotateAbout(const Vector3& pivot, float a)
{
    // Each point turns about the pivot around the vertical axis; arc angles shift by the same a
    // and are rewrapped below.
    auto turn = [&](misc::Packed<Vector3>& p) { p = (p.get() - pivot).rotateY(a) + pivot; };
    turn(start);
    turn(end);
    turn(centre);
    turn(startHandle);
    turn(endHandle);
    if (isArc())
    {
        startAngle = wrapHeading(double(firstAngle()) + a);
        endAngle = wrapHeading(double(lastAngle()) + a);
    }
}

// An arc moves rigidly and the other end is returned. A line moves its near end and handle by v;
// when v is longer than slack times the length (measured before the move), the far end and handle
// are dragged by the excess along v. Example: length 10, slack 0.5, |v| = 8 gives reach 5 and a
// 3-unit drag.
Vector3 RoadSegment::moveEnd(bool first, const Vector3& target, float slack)
{
    const Vector3 v = target - (first ? start.get() : end.get());
    if (isArc())
    {
        translate(v);
        return first ? end.get() : start.get();
    }
    const float reach = length() * slack;
    misc::Packed<Vector3>& near = first ? start : end;
    misc::Packed<Vector3>& nearHandle = first ? startHandle : endHandle;
    misc::Packed<Vector3>& far = first ? end : start;
    misc::Packed<Vector3>& farHandle = first ? endHandle : startHandle;
    near = near.get() + v;
    nearHandle = nearHandle.get() + v;
    const float vl = v.length();
    if (vl > reach && vl > 0.0f)
    {
        const Vector3 drag = v * ((vl - reach) / vl);
        far = far.get() + drag;
        farHandle = farHandle.get() + drag;
    }
    return far.get();
}

bool RoadSegment::offset(float dist)
{
    if (isArc())
    {
        // The radius grows or shrinks depending on which way the arc runs; an arc whose radius
        // would go negative is refused and left unchanged.
        const float r = isReversed() ? radius - dist : radius + dist;
        if (r < 0.0f) return false;
        radius = r;
        const Vector3 s = start, e = end;
        Vector3 a = pointAt(0.0f).toVector3(), b = pointAt(1.0f).toVector3();
        // Only XZ follows the new radius; the ends keep their heights.
        a.y = s.y;
        b.y = e.y;
        start = a;
        end = b;
        return true;
    }
    // Lines move sideways along the direction turned by -pi/2, the same side as
    // RoadPoint::sidePoint.
    const Vector3 side = directionAt(0.0f).rotateY(-halfPiD) * dist;
    start = start.get() + side;
    end = end.get() + side;
    return true;
}

bool RoadSegment::straightenIfFlat()
{
    // An arc whose sag at 0.5 needs only one piece becomes a line between its current ends; lines
    // always pass. Flags are left as they were.
    if (pieceCount(0.5f, 0.0f) > 1) return false;
    kind = Line;
    return true;
}

// Pieces for a polyline whose chords stay within sag of the widened circle: step = acos((r -
// sag)/r), pieces = floor(span/step) + 1, capped at maxPieces. Example: r 100, sag 2 gives
// acos(0.98) ≈ 0.2003, and a quarter arc 1.5708 / 0.2003 ≈ 7.84, so 8 pieces. Lines and
// nonpositive radii give 1; no positive sag gives maxPieces.
int RoadSegment::pieceCount(float sag, float widen) const
{
    if (!isArc()) return 1;
    const float r = radius + widen;
    if (!(r > 0.0f)) return 1;
    if (!(sag > 0.0f)) return maxPieces;
    const float ratio = std::clamp((r - sag) / r, -1.0f, 1.0f);
    const float step = mathf::acos(ratio);
    const float n = angleSpan() / step;
    if (!(n < float(maxPieces - 1))) return maxPieces;
    return static_cast<int>(n) + 1;
}

void RoadSegment::appendPoints(float sag, std::vector<Vector3>& list, float widen) const
{
    const int n = pieceCount(sag, widen);
    // Starts at k = 1, so t = 0 is not added; consecutive segments chain without repeating a
    // joint, and the caller adds the very first point. widen changes only the count, not where the
    // points lie.
    for (int k = 1; k <= n; ++k)
        list.push_back(pointAt(static_cast<float>(k) / static_cast<float>(n)).toVector3());
}

const char* RoadSegment::textureName(int roadKind, int size) const
{
    // Span and raised segments get no texture, nor does any kind other than 0 or 1; size 1 picks
    // the RB variant, which the surface build uses for its big material.
    if ((flags & (Span | Raised)) != 0) return nullptr;
    if (roadKind == 1) return "railroad2.tga";
    if (roadKind != 0) return nullptr;
    if (flags & Town) return size == 1 ? "town_RB_0.tga" : "town_R_0.tga";
    return size == 1 ? "RB_0.tga" : "R_0.tga";
}

// hits must hold two entries for an arc and one for a line; only point and parameter are filled.
int RoadSegment::intersectLine(const Vector3& a, const Vector3& b, RoadPoint* hits) const
{
    if (isArc())
    {
        float s[2];
        const int roots = lineCircleRoots(a, b, centre, radius, s);
        int n = 0;
        for (int i = 0; i < roots; ++i)
        {
            const Vector3 crossing = a + (b - a) * s[i];
            RoadPoint q;
            nearestPoint(crossing, q);
            // A crossing outside the arc's headings snaps to an end.
            if (q.parameter == 0.0f || q.parameter == 1.0f) continue;
            hits[n].point = q.point;
            hits[n].parameter = q.parameter;
            ++n;
        }
        return n;
    }
    const Vector3 p = start, r = end.get() - p, s = b - a;
    // 2D cross product in XZ; zero means the lines are parallel, with no crossing reported.
    const float den = r.x * s.z - r.z * s.x;
    if (den == 0.0f) return 0;
    const float w = ((a.x - p.x) * s.z - (a.z - p.z) * s.x) / den;
    if (!(w >= 0.0f && w <= 1.0f)) return 0;
    const Vector3 crossing = p + r * w;
    // Divides by the larger component of the other line's direction to avoid dividing by a value
    // near zero.
    const float u = std::fabs(s.x) > std::fabs(s.z) ? (crossing.x - a.x) / s.x : (crossing.z - a.z) / s.z;
    if (!(u >= 0.0f && u <= 1.0f)) return 0;
    hits[0].parameter = w;
    // The hit's point comes from this segment, so its height is this segment's height.
    hits[0].point = pointAt(w);
    return 1;
}

int RoadSegment::intersectCircle(const Vector3& c, float r, float out[2]) const
{
    // Unused slots hold -1.
    out[0] = out[1] = -1.0f;
    float found[2];
    int n = 0;
    if (isArc())
    {
        const Vector3 cc = centre;
        const float R = radius;
        const float D = distanceXZ(c, cc);
        // Rejects circles too far apart, one inside the other, or a degenerate distance or radius.
        if (r + R < D || r > R + D || R > r + D || D < 0.0001f || R < 0.0001f) return 0;
        const double base = headingOf(c - cc);
        const double cosine = std::clamp((double(R) * R + double(D) * D - double(r) * r) / (2.0 * R * D), -1.0, 1.0);
        // The law of cosines gives the angle at this arc's centre between the other centre and
        // each crossing: R = D = r = 5 give cos 0.5, alpha = pi/3.
        const double alpha = std::acos(cosine);
        const double sa = firstAngle(), ea = lastAngle();
        const double span = angleSpan();
        for (double h : {base - alpha, base + alpha})
        {
            h = wrapHeading(h);
            const bool within = ea < sa ? (h >= sa || h <= ea) : (h >= sa && h <= ea);
            if (!within) continue;
            // Headings past 0 on an arc crossing 0 are lifted by a turn, so t runs from 0 to 1
            // along the stored angles.
            if (h < sa) h += roadTwoPiD;
            float t = span != 0.0 ? static_cast<float>((h - sa) / span) : 0.0f;
            if (isReversed()) t = 1.0f - t;
            found[n++] = t;
        }
    }
    else
    {
        n = lineCircleRoots(start, end, c, r, found);
    }
    // Sorted ascending in t, like lineCircleRoots, whatever the heading order was.
    if (n == 2 && found[1] < found[0]) std::swap(found[0], found[1]);
    for (int i = 0; i < n; ++i) out[i] = found[i];
    return n;
}

// Appends to hits without clearing them, testing the sides k to k+1 with the last wrapping to
// corner 0; only the new hits are sorted, by RoadPoint's ordering, and their count is returned.
int RoadSegment::intersectQuad(const Vector3 corners[4], std::vector<RoadPoint>& hits) const
{
    const size_t first = hits.size();
    for (int k = 0; k < 4; ++k)
    {
        RoadPoint found[2];
        const int n = intersectLine(corners[k], corners[(k + 1) % 4], found);
        hits.insert(hits.end(), found, found + n);
    }
    std::stable_sort(hits.begin() + static_cast<ptrdiff_t>(first), hits.end());
    return static_cast<int>(hits.size() - first);
}

int RoadSegment::intersect(const RoadSegment& other, RoadPoint* hits) const
{
    // Two arcs are never intersected.
    if (isArc() && other.isArc()) return 0;
    if (!isArc() && other.isArc())
    {
        const int n = other.intersectLine(start, end, hits);
        // The arc's intersectLine reports parameters on the arc, so each hit is projected back
        // onto this line to give this segment's parameter.
        for (int i = 0; i < n; ++i) nearestPoint(hits[i].point.toVector3(), hits[i]);
        return n;
    }
    // Here the other segment is used only by its chord from start to end.
    return intersectLine(other.start, other.end, hits);
}

void RoadSegment::setTurnArc(const Vector3& point, const Vector3& inDir, const Vector3& outDir, float r)
{
    // The heading change folded into [-pi, pi] tells which side the turn goes.
    double diff = headingOf(outDir) - headingOf(inDir);
    if (diff < -kPi) diff += roadTwoPiD;
    if (diff > kPi) diff -= roadTwoPiD;
    // The centre lies r along the normal on the turning side, and the arc starts at the heading
    // from the centre back to point, so it begins at point.
    Vector3 n = inDir.rotateY(halfPiD);
    n.normalize();
    if (diff < 0.0) n = -n;
    n *= r;
    const double sa = headingOf(-n);
    setArc(static_cast<float>(sa), static_cast<float>(sa + diff), point + n, r, diff < 0.0);
}

void RoadSegment::setTurnArcSide(const Vector3& point, const Vector3& inDir, const Vector3& outDir, float r,
                                 bool sideFlag)
{
    double diff = headingOf(outDir) - headingOf(inDir);
    // Folded into [0, 2pi) only; the side comes from sideFlag, not from the sign of the turn.
    if (diff < 0.0) diff += roadTwoPiD;
    Vector3 n = inDir.rotateY(halfPiD);
    n.normalize();
    if (!sideFlag) n = -n;
    n *= r;
    const double sa = headingOf(-n);
    setArc(static_cast<float>(sa), static_cast<float>(sa + diff), point + n, r, !sideFlag);
}

bool RoadSegment::fillet(RoadSegment& a, RoadSegment& b, float r)
{
    RoadPoint hits[2];
    int n = 0;
    // Both segments are offset by r, then by -r if needed; the first side whose offset copies
    // cross gives the fillet centre. A side whose arc offset fails is skipped.
    for (float side : {r, -r})
    {
        RoadSegment ca = a, cb = b;
        if (!ca.offset(side) || !cb.offset(side)) continue;
        n = ca.intersect(cb, hits);
        if (n > 0) break;
    }
    // On failure a and b are left unchanged.
    if (n == 0) return false;
    const Vector3 s = hits[0].point.toVector3();
    // The turn's sign is taken from the untrimmed ends.
    const float turn = a.endDirection().cross(b.endDirection()).y;
    RoadPoint pa, pb;
    // The centre's nearest points on the originals are the tangent points; a is cut to end there
    // and b to start there.
    a.nearestPoint(s, pa);
    b.nearestPoint(s, pb);
    RoadSegment cutA, cutB;
    a.subSegment(0.0f, pa.parameter, cutA);
    b.subSegment(pb.parameter, 1.0f, cutB);
    a = cutA;
    b = cutB;
    // This segment becomes the arc about that centre, from the heading toward a's new end to the
    // heading toward b's new start, reversed for a negative turn.
    setArc(static_cast<float>(headingOf(a.end.get() - s)), static_cast<float>(headingOf(b.start.get() - s)), s, r,
           turn < 0.0f);
    return true;
}
