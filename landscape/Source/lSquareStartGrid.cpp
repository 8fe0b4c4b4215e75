// SquareStartGrid: the triangle walk run once over boxes of cells, halving a box where the walk's
// next decision differs inside it.
#include "landscape/include/lSquareStartGrid.h"

#include <cmath>

namespace landscape
{
namespace
{
// Cells per side: about four per triangle, at most 32 by 32.
int gridSide(int triangles)
{
    int side = 4;
    while (side * side < 4 * triangles && side < 32) side *= 2;
    return side;
}

// Every query point that lands in a cell lies within this distance of the cell's box.
constexpr float cellPad = 1.0f;

// Coordinates past which products of the orientation test could overflow.
bool tame(const Vector3& v)
{
    return std::fabs(v.x) <= 1e15f && std::fabs(v.z) <= 1e15f;
}

enum class Side
{
    inside,
    outside,
    mixed
};

// The rounded orientation test is monotonic in x and in z (each operation rounds monotonically),
// so over a box its values lie between those at the corners.
Side sideOver(const Vector3& u, const Vector3& v, float x0, float x1, float z0, float z1)
{
    const float o[4] = {edgeOrientXZ(u, v, x0, z0), edgeOrientXZ(u, v, x0, z1), edgeOrientXZ(u, v, x1, z0),
                        edgeOrientXZ(u, v, x1, z1)};
    int out = 0, in = 0;
    for (float f : o)
    {
        if (f < 0.0f) ++out;
        if (f >= 0.0f) ++in;
    }
    return out == 4 ? Side::outside : (in == 4 ? Side::inside : Side::mixed);
}
} // namespace

SquareStartGrid::SquareStartGrid(const Square& square) : square_(square)
{
    const int n = square.triangleCount();
    const int start = square.startTriangle;
    if (n <= 0 || n > squareMaxLinkedTriangles || start < 0 || start >= n || square.links.size() < n) return;
    side_ = gridSide(n);
    scale_ = static_cast<float>(side_) / gridEdge;
    cells_.resize(static_cast<size_t>(side_) * static_cast<size_t>(side_));
    fill(0, 0, side_, side_, State{start, -1, 0, false});
}

SquareStartGrid::State SquareStartGrid::advance(State s, float x0, float x1, float z0, float z1) const
{
    const Square& q = square_;
    const int n = q.triangleCount();
    const int vertexCount = q.geometry.vertices.size();
    for (; s.steps < n; ++s.steps)
    {
        const IndexTriangle& t = q.geometry.triangles[s.triangle];
        const int ia = static_cast<uint16_t>(t.a), ib = static_cast<uint16_t>(t.b), ic = static_cast<uint16_t>(t.c);
        if (ia >= vertexCount || ib >= vertexCount || ic >= vertexCount) return s;
        const Vector3& a = q.geometry.vertices[ia];
        const Vector3& b = q.geometry.vertices[ib];
        const Vector3& c = q.geometry.vertices[ic];
        if (!tame(a) || !tame(b) || !tame(c)) return s;
        const TriangleLinks& l = q.links[s.triangle];
        const int entry = Square::entryEdge(l, s.previous);
        const Vector3* ends[3][2] = {{&a, &b}, {&b, &c}, {&c, &a}};
        int cross = -1;
        for (int k = 0; k < 3 && cross < 0; ++k)
        {
            if (k == entry) continue;
            const Side side = sideOver(*ends[k][0], *ends[k][1], x0, x1, z0, z1);
            if (side == Side::mixed) return s;
            if (side == Side::outside) cross = k;
        }
        if (cross < 0) return {s.triangle, s.previous, s.steps, true};
        const FaceLink& link = l.edge[cross];
        if (link.side != 0 || link.index < 0 || link.index >= n) return {s.triangle, s.previous, s.steps, true};
        s.previous = s.triangle;
        s.triangle = link.index;
    }
    s.settled = true;
    return s;
}

void SquareStartGrid::fill(int i0, int j0, int n, int m, State from)
{
    const float w = gridEdge / static_cast<float>(side_);
    const float x0 = gridMin + w * static_cast<float>(i0) - cellPad;
    const float x1 = gridMin + w * static_cast<float>(i0 + n) + cellPad;
    const float z0 = gridMin + w * static_cast<float>(j0) - cellPad;
    const float z1 = gridMin + w * static_cast<float>(j0 + m) + cellPad;
    const State s = advance(from, x0, x1, z0, z1);
    if (!s.settled && (n > 1 || m > 1))
    {
        const int n0 = (n + 1) / 2, m0 = (m + 1) / 2;
        fill(i0, j0, n0, m0, s);
        if (n > n0) fill(i0 + n0, j0, n - n0, m0, s);
        if (m > m0) fill(i0, j0 + m0, n0, m - m0, s);
        if (n > n0 && m > m0) fill(i0 + n0, j0 + m0, n - n0, m - m0, s);
        return;
    }
    // A walk that ran out of steps ends in the scan, which each point makes for itself.
    const bool answered = s.settled && s.steps < square_.triangleCount();
    const Cell cell{static_cast<int16_t>(s.triangle), static_cast<int16_t>(s.previous), static_cast<uint16_t>(s.steps),
                    static_cast<uint16_t>(answered)};
    for (int i = i0; i < i0 + n; ++i)
        for (int j = j0; j < j0 + m; ++j) cells_[static_cast<size_t>(i * side_ + j)] = cell;
}

int SquareStartGrid::stepsAt(float x, float z) const
{
    if (side_ == 0) return -1;
    const float u = (x - gridMin) * scale_, v = (z - gridMin) * scale_;
    if (!(u >= 0.0f && u < static_cast<float>(side_) && v >= 0.0f && v < static_cast<float>(side_))) return -1;
    return cells_[static_cast<size_t>(static_cast<int>(u) * side_ + static_cast<int>(v))].steps;
}
} // namespace landscape
