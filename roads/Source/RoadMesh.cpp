// Road: the point-list approximation and the centre-line and strip meshes cut into the terrain.
#include "roads/include/Road.h"

#include "landscape/include/lSquare.h"
#include "landscape/include/lTerraDispatch.h"
#include "math/MathConstants.h"

#include <algorithm>
#include <cmath>

namespace
{
// Vertex indices of the meshes are 16 bits.
constexpr size_t kMaxMeshVertices = 32768;

float headingDifference(const Vector3& a, const Vector3& b)
{
    return wrapAngle(static_cast<float>(headingOf(a) - headingOf(b)), piF, -piF);
}

// Perpendicular distance of p from the chord s-e; the distance to s for a chord of no length.
float chordDistance(const Vector3& p, const Vector3& s, const Vector3& e)
{
    const float l = (e - s).length();
    if (!(l > 0.0f)) return (p - s).length();
    return (p - s).cross(e - s).length() / l;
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
    int32_t run = -1;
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
            run = r;
            continue;
        }
        const Vector3 s = segments[run].start, e = piece.end;
        const Vector3 pieceEnd = piece.endDirection();
        bool extends = true;
        for (int32_t g = run; g < r && extends; ++g)
        {
            const RoadSegment& inner = segments[g];
            if (chordDistance(inner.end, s, e) > sag) extends = false;
            if (headingDifference(inner.endDirection(), pieceEnd) > maxTurn) extends = false;
        }
        if (!extends)
        {
            list.push_back(piece.start);
            run = r;
        }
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
