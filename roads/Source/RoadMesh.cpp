// Road: the point-list approximation and the centre-line and strip meshes cut into the terrain.
#include "roads/include/Road.h"

#include "landscape/include/lSquare.h"
#include "landscape/include/lTerraDispatch.h"
#include "math/MathConstants.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Vertex indices of the meshes are 16 bits.
constexpr size_t kMaxMeshVertices = 32768;

// Heading a minus heading b, rounded to float and wrapped into [-pi, pi).
float headingDifference(double a, double b)
{
    return wrapAngle(static_cast<float>(a - b), piF, -piF);
}

// Perpendicular distance of p from the chord s-e; the distance to s for a chord of no length.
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

// Directions from a run's first point along which a chord passes within sag of every point
// added so far, kept as one cone inside the true set: a direction inside it needs no test of the
// points one by one. The sag is narrowed by the rounding of the float test it stands for.
class ChordCone
{
public:
    void reset()
    {
        open_ = true;
        empty_ = false;
    }

    void add(const Vector3d& q, float sag)
    {
        const double d = lengthD(q);
        const double room = static_cast<double>(sag) - 1e-6 * (d + 1.0);
        if (!(d > room) || empty_) return;
        if (!(room > 0.0))
        {
            empty_ = true;
            return;
        }
        const double beta = std::asin(room / d);
        Vector3d b = q * (1.0 / d);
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

    // True only when the chord along u certainly passes within sag of every point added.
    bool holds(const Vector3d& u) const
    {
        if (empty_ || !(lengthD(u) > 0.0)) return false;
        return open_ || angleBetween(axis_, u) <= half_;
    }

private:
    bool open_ = true;
    bool empty_ = false;
    Vector3d axis_;
    double half_ = 0.0;
};

// a - b in [-pi, pi).
double wrapDifference(double a, double b)
{
    double d = a - b;
    if (d >= roadTwoPiD / 2.0) d -= roadTwoPiD;
    if (d < -roadTwoPiD / 2.0) d += roadTwoPiD;
    return d;
}

void checkMeshSize(const Road& road, size_t vertices)
{
    if (vertices > kMaxMeshVertices)
        throw misc::error("road %.32s: a mesh of %zu vertices exceeds 16-bit indices", road.name, vertices);
}
} // namespace

void Road::approximate(float sag, std::vector<Vector3>& list, float widen, int32_t from, int32_t to, float maxTurn) const
{
    list.clear();
    if (to < 0 || to > count()) to = count();
    if (from < 0 || from >= to) return;
    list.push_back(segments[from].start);
    // The pending run keeps what its pieces ask of the next one: the chord cone of their end
    // points and the spread of their end headings measured from the first piece's.
    // Pieces whose heading is not a number take no part in the heading test; the first piece
    // with one sets the heading that turns are measured from. highHeading is the heading of the
    // piece of the largest turn, from which the turn test is computed as for a single pair.
    int32_t run = -1;
    Vector3 s;
    double firstHeading = 0.0, lowTurn = 0.0, highTurn = 0.0, highHeading = 0.0;
    ChordCone cone;
    auto noteHeading = [&](double h) {
        if (std::isnan(h)) return;
        if (std::isnan(firstHeading))
        {
            firstHeading = highHeading = h;
            return;
        }
        const double turn = wrapDifference(h, firstHeading);
        lowTurn = std::min(lowTurn, turn);
        if (turn > highTurn)
        {
            highTurn = turn;
            highHeading = h;
        }
    };
    auto startRun = [&](int32_t r) {
        run = r;
        s = segments[r].start;
        firstHeading = highHeading = std::numeric_limits<double>::quiet_NaN();
        lowTurn = highTurn = 0.0;
        noteHeading(headingOf(segments[r].endDirection()));
        cone.reset();
        cone.add(Vector3d(segments[r].end.get() - s), sag);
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
        // Headings of the run differ from the first one's by less than pi/2, so differences
        // from r's need no wrapping unless r turns back.
        const double heading = headingOf(piece.endDirection());
        const double turn = wrapDifference(heading, firstHeading);
        const bool reversal = std::fabs(turn) >= halfPiD || highTurn - turn >= halfPiD || turn - lowTurn >= halfPiD;
        bool extends = !reversal && !(headingDifference(highHeading, heading) > maxTurn);
        const Vector3 e = piece.end;
        if (extends && !cone.holds(Vector3d(e - s)))
            for (int32_t g = run; g < r && extends; ++g)
                if (chordDistance(segments[g].end, s, e) > sag) extends = false;
        if (!extends)
        {
            list.push_back(piece.start);
            startRun(r);
            continue;
        }
        noteHeading(heading);
        cone.add(Vector3d(e - s), sag);
    }
    if (run >= 0) list.push_back(segments[to - 1].end);
}

SquarePart* Road::buildCentreLine(const Vector3& origin, float sag, SurfaceMaterial* material, misc::ImageArena& arena) const
{
    std::vector<Vector3> points;
    approximate(sag, points, 0.0f, 0, -1, stripMaxTurn);
    if (points.size() < 2) return nullptr;
    checkMeshSize(*this, points.size());
    std::vector<IndexEdge> edges;
    for (Vector3& p : points) p -= origin;
    for (size_t i = 0; i + 1 < points.size(); ++i)
        edges.emplace_back(static_cast<int16_t>(i), static_cast<int16_t>(i + 1));
    SquareGeometry* g = new (arena) SquareGeometry();
    g->setVertices(points.data(), static_cast<int>(points.size()), &arena);
    g->setSegments(edges.data(), static_cast<int>(edges.size()), &arena);
    return new (arena) SquarePart(g, 0, 0, static_cast<int32_t>(edges.size()), static_cast<int32_t>(points.size()), material);
}

SquarePart* Road::buildStrip(int32_t from, int32_t to, const Vector3& origin, float sag, float stripWidth, float vScale,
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
        vertices[2 * i] = points[i] + side - origin;
        vertices[2 * i + 1] = points[i] - side - origin;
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
