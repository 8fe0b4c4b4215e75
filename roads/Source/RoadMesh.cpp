// Road: the point-list approximation and the centre-line and strip meshes cut into the terrain.
#include "roads/include/Road.h"

#include "landscape/include/lSquare.h"
#include "landscape/include/lTerraDispatch.h"
#include "math/MathConstants.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>

namespace
{
// Vertex indices of the meshes are 16 bits.
constexpr size_t kMaxMeshVertices = 32768;

// Unit roundoff of float arithmetic.
constexpr double kFloatEps = 1.0 / 16777216.0;
// Coordinates from here on may overflow the float products of the chord test.
constexpr double kFarCoordinate = 1e9;
// Quarter turn at which a run turns back.
constexpr float kQuarterTurn = piF / 2.0f;

thread_local uint64_t pointTests = 0;

// Heading a minus heading b, rounded to float and wrapped into [-pi, pi).
float headingDifference(double a, double b)
{
    return wrapAngle(static_cast<float>(a - b), piF, -piF);
}

// Perpendicular distance of p from the line through s and e; the distance to s for a chord of no
// length.
float chordDistance(const Vector3& p, const Vector3& s, const Vector3& e)
{
    const float l = (e - s).length();
    if (!(l > 0.0f)) return (p - s).length();
    return (p - s).cross(e - s).length() / l;
}

double dotD(const Vector3d& a, const Vector3d& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

Vector3d crossD(const Vector3d& a, const Vector3d& b)
{
    return Vector3d(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

double lengthD(const Vector3d& v)
{
    return std::sqrt(dotD(v, v));
}

// Angle between two vectors of any length, accurate for small angles.
double angleBetween(const Vector3d& a, const Vector3d& b)
{
    return std::atan2(lengthD(crossD(a, b)), dotD(a, b));
}

bool nearCoordinates(const Vector3& v)
{
    return std::fabs(v.x) < kFarCoordinate && std::fabs(v.y) < kFarCoordinate && std::fabs(v.z) < kFarCoordinate;
}

bool hasNaN(const Vector3& v)
{
    return std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z);
}

// What the points of a run, taken from its first point s, ask of a chord from s: the float test
// of each point's distance from the chord must stay within sag.
// The chord directions along which every point certainly passes are kept as one cone inside the
// true set. A point's cap holds the directions that pass it within its room: the sag less what
// the float test can round up by for a chord in that cap. A chord outside the cone needs the
// points tested one by one, as do all chords once a point's coordinates are too large to bound.
class ChordCone
{
public:
    void reset()
    {
        open_ = true;
        empty_ = false;
        maxReach_ = 0.0f;
    }

    // q is the point minus s, as the float test takes it.
    void add(const Vector3& q, float sag)
    {
        // A chord of no length measures the distance from s, which the float length gives.
        const float reach = q.length();
        if (reach > maxReach_) maxReach_ = reach;
        // The float test of a point that is not a number never fails.
        if (hasNaN(q) || empty_) return;
        if (!nearCoordinates(q))
        {
            empty_ = true;
            return;
        }
        const Vector3d v(q);
        const double d = lengthD(v);
        const double ax = std::fabs(v.x), ay = std::fabs(v.y), az = std::fabs(v.z);
        // The float products of the cross product round by up to |q_i| |u_j| each; over a chord
        // within the cap they come to this share of the sag and 2 (|q_i| |q_j| summed) / |q|.
        const double spread = d > 0.0 ? 2.0 * (ax * ay + ax * az + ay * az) / d : 0.0;
        const double room = static_cast<double>(sag) * (1.0 - 2e-6) - 2.1 * kFloatEps * spread - 1e-11;
        if (!(d > room)) return;
        if (!(room > 0.0))
        {
            empty_ = true;
            return;
        }
        // The margin holds the rounding of the cone's own arithmetic.
        const double beta = std::asin(room / d) - 1e-11;
        if (!(beta > 0.0))
        {
            empty_ = true;
            return;
        }
        Vector3d b = v * (1.0 / d);
        if (open_)
        {
            open_ = false;
            axis_ = b;
            half_ = beta;
            return;
        }
        if (dotD(b, axis_) < 0.0) b = b * -1.0;
        const double delta = angleBetween(axis_, b);
        if (delta + beta <= half_)
        {
            axis_ = b;
            half_ = beta;
            return;
        }
        if (delta + half_ <= beta) return;
        if (delta >= half_ + beta)
        {
            empty_ = true;
            return;
        }
        // The largest cone inside both, centred on the great circle through the two axes.
        const Vector3d w = b - axis_ * dotD(axis_, b);
        const double wl = lengthD(w);
        if (!(wl > 1e-15))
        {
            half_ = std::min(half_, beta);
            return;
        }
        const double lo = std::max(-half_, delta - beta), hi = std::min(half_, delta + beta);
        const double m = 0.5 * (lo + hi);
        axis_ = axis_ * std::cos(m) + w * (std::sin(m) / wl);
        half_ = 0.5 * (hi - lo) * (1.0 - 1e-9);
    }

    // True only when the float test of every point added passes for the chord u, the end point
    // minus s.
    bool holds(const Vector3& u, float sag) const
    {
        if (!(u.length() > 0.0f)) return !(maxReach_ > sag);
        if (empty_ || hasNaN(u) || !nearCoordinates(u)) return false;
        const Vector3d w(u);
        // Below this the float test's underflow is no longer within the room's margin.
        if (!(lengthD(w) >= 1e-6)) return false;
        return open_ || angleBetween(axis_, w) <= half_;
    }

private:
    bool open_ = true;
    bool empty_ = false;
    float maxReach_ = 0.0f;
    Vector3d axis_;
    double half_ = 0.0;
};

// The headings of a run's pieces, against which a new piece's heading is tested as the pairwise
// test does: the turn from each, rounded to float and wrapped into [-pi, pi), breaks the run when
// it passes the turn limit or reaches a quarter turn either way.
// The turn is monotone in the heading within each of the three ranges that the wrap tells apart,
// so the smallest and largest heading of each range hold the extreme turns.
class RunTurns
{
public:
    void reset() { headings_.clear(); }

    // Headings that are not numbers give turns that break nothing.
    void add(double h)
    {
        if (!std::isnan(h)) headings_.insert(h);
    }

    bool breaks(double h, float maxTurn) const
    {
        if (std::isnan(h) || headings_.empty()) return false;
        const auto rounded = [h](double g) { return static_cast<float>(g - h); };
        // The first heading whose difference from h rounds to bound or more.
        const auto firstFrom = [&](float bound) {
            auto it = headings_.lower_bound(h + static_cast<double>(bound));
            while (it != headings_.begin() && rounded(*std::prev(it)) >= bound) --it;
            while (it != headings_.end() && !(rounded(*it) >= bound)) ++it;
            return it;
        };
        const auto low = firstFrom(-piF), high = firstFrom(piF);
        float most = -std::numeric_limits<float>::infinity(), least = std::numeric_limits<float>::infinity();
        const auto extremes = [&](std::set<double>::const_iterator first, std::set<double>::const_iterator last) {
            if (first == last) return;
            for (const double g : {*first, *std::prev(last)})
            {
                const float turn = headingDifference(g, h);
                most = std::max(most, turn);
                least = std::min(least, turn);
            }
        };
        extremes(headings_.begin(), low);
        extremes(low, high);
        extremes(high, headings_.end());
        return most > maxTurn || most >= kQuarterTurn || least <= -kQuarterTurn;
    }

private:
    std::set<double> headings_;
};

void checkMeshSize(const Road& road, size_t vertices)
{
    if (vertices > kMaxMeshVertices)
        throw misc::error("road %.32s: a mesh of %zu vertices exceeds 16-bit indices", road.name, vertices);
}
} // namespace

uint64_t Road::approximationPointTests()
{
    return pointTests;
}

void Road::approximate(float sag, std::vector<Vector3>& list, float widen, int32_t from, int32_t to, float maxTurn) const
{
    list.clear();
    if (to < 0 || to > count()) to = count();
    if (from < 0 || from >= to) return;
    list.push_back(segments[from].start);
    // The pending run from its first piece run and start point s; what its pieces ask of the next
    // one is kept in the cone of chords and the set of headings.
    int32_t run = -1;
    Vector3 s;
    ChordCone cone;
    RunTurns turns;
    auto startRun = [&](int32_t r) {
        run = r;
        s = segments[r].start;
        turns.reset();
        turns.add(headingOf(segments[r].endDirection()));
        cone.reset();
        cone.add(segments[r].end.get() - s, sag);
    };
    for (int32_t r = from; r < to; ++r)
    {
        const RoadSegment& piece = segments[r];
        if (piece.isArc() && piece.pieceCount(sag, 0.0f) >= 2)
        {
            if (run >= 0) list.push_back(piece.start);
            run = -1;
            piece.appendPoints(sag, list, widen);
            continue;
        }
        if (run < 0)
        {
            startRun(r);
            continue;
        }
        const double heading = headingOf(piece.endDirection());
        bool extends = !turns.breaks(heading, maxTurn);
        const Vector3 e = piece.end;
        if (extends && !cone.holds(e - s, sag))
            for (int32_t g = r; g-- > run && extends;)
            {
                ++pointTests;
                if (chordDistance(segments[g].end, s, e) > sag) extends = false;
            }
        if (!extends)
        {
            list.push_back(piece.start);
            startRun(r);
            continue;
        }
        turns.add(heading);
        cone.add(e - s, sag);
    }
    if (run >= 0) list.push_back(segments[to - 1].end);
}

SquarePart* Road::buildCentreLine(const SquareSpot& square, float sag, SurfaceMaterial* material,
                                  misc::ImageArena& arena) const
{
    std::vector<Vector3> points;
    approximate(sag, points, 0.0f, 0, -1, stripMaxTurn);
    if (points.size() < 2) return nullptr;
    checkMeshSize(*this, points.size());
    std::vector<IndexEdge> edges;
    for (Vector3& p : points) p = square.localOf(p);
    for (size_t i = 0; i + 1 < points.size(); ++i)
        edges.emplace_back(static_cast<int16_t>(i), static_cast<int16_t>(i + 1));
    SquareGeometry* g = new (arena) SquareGeometry();
    g->setVertices(points.data(), static_cast<int>(points.size()), &arena);
    g->setSegments(edges.data(), static_cast<int>(edges.size()), &arena);
    return new (arena) SquarePart(g, 0, 0, static_cast<int32_t>(edges.size()), static_cast<int32_t>(points.size()), material);
}

SquarePart* Road::buildStrip(int32_t from, int32_t to, const SquareSpot& square, float sag, float stripWidth, float vScale,
                             float uScale, SurfaceMaterial* material, misc::ImageArena& arena) const
{
    if (to < 0 || to > count()) to = count();
    std::vector<Vector3> points;
    approximate(sag, points, stripWidth, from, to, stripMaxTurn);
    if (points.size() < 2) return nullptr;

    lTerraDispatch* dispatch = getTerraDispatch();
    if (landscape::lSurface* surface = dispatch ? dispatch->getSurface() : nullptr)
    {
        std::vector<Vector3> refined;
        std::vector<Vector3> crossings(1000);
        for (size_t k = 0; k + 1 < points.size(); ++k)
        {
            if (refined.empty() || distanceXZSquared(refined.back(), points[k]) > 1.0f) refined.push_back(points[k]);
            const int n = surface->intersectAll(points[k], points[k + 1], crossings.data(), 1000);
            for (int i = 0; i < std::clamp(n, 0, 1000); ++i)
            {
                Vector3 c = crossings[static_cast<size_t>(i)];
                c.y = 0.0f;
                if (distanceXZSquared(refined.back(), c) <= 1.0f)
                    refined.back() = c;
                else
                    refined.push_back(c);
            }
        }
        if (distanceXZSquared(refined.back(), points.back()) > 1.0f) refined.push_back(points.back());
        points.swap(refined);
        if (points.size() < 2) return nullptr;
    }
    const size_t n = points.size();
    checkMeshSize(*this, 2 * n);

    std::vector<Vector3> tangents(n);
    tangents[0] = segments[from].startDirection();
    tangents[n - 1] = segments[to - 1].endDirection();
    for (size_t i = 1; i + 1 < n; ++i)
        tangents[i] = (points[i] - points[i - 1]).normalizedSafe() + (points[i + 1] - points[i]).normalizedSafe();
    for (Vector3& t : tangents)
    {
        t.y = 0.0f;
        t.normalize();
    }

    std::vector<Vector3> vertices(2 * n);
    std::vector<TexCoord> uv(2 * n);
    std::vector<IndexTriangle> triangles;
    float along = 0.0f;
    for (size_t i = 0; i < n; ++i)
    {
        if (i > 0) along += (points[i] - points[i - 1]).length();
        const Vector3 side = tangents[i].rotateY(halfPiD) * (stripWidth / 2.0f);
        vertices[2 * i] = square.localOf(points[i] + side);
        vertices[2 * i + 1] = square.localOf(points[i] - side);
        uv[2 * i] = TexCoord{0.5f - uScale, vScale * along};
        uv[2 * i + 1] = TexCoord{0.5f + uScale, vScale * along};
    }
    for (size_t i = 0; i + 1 < n; ++i)
    {
        const auto v = static_cast<int16_t>(2 * i);
        triangles.emplace_back(v, static_cast<int16_t>(v + 1), static_cast<int16_t>(v + 2));
        triangles.emplace_back(static_cast<int16_t>(v + 1), static_cast<int16_t>(v + 3), static_cast<int16_t>(v + 2));
    }
    SquareGeometry* g = new (arena) SquareGeometry();
    g->setVertices(vertices.data(), static_cast<int>(vertices.size()), &arena);
    g->setUV(0, uv.data(), static_cast<int>(uv.size()), &arena);
    g->setTriangles(triangles.data(), static_cast<int>(triangles.size()), &arena);
    return new (arena) SquarePart(g, 0, 0, static_cast<int32_t>(triangles.size()), static_cast<int32_t>(vertices.size()),
                                  material);
}
