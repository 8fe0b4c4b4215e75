// SquareCellTable: the cell grid of a square and the proof that fills each cell.
#include "landscape/include/lSquareCells.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace landscape
{
namespace
{
// Unit roundoff of float; an orientation (a · b - c · d over float differences) rounds by less
// than about four of them times |a · b| + |c · d|, bounded here with five.
constexpr double roundoff = 1.0 / 16777216.0;
constexpr double errorFactor = 5.0 * roundoff;
// A product that lands among the subnormal floats rounds by up to half the least of them
// whatever its size: a short edge a few such steps long has no relative bound. Four of them
// cover both products.
constexpr double underflowError = 0x1p-147;
// The proof covers a little more than the square, which queries never leave.
constexpr double squareSlack = 0.05;
// Cells per square side at most.
constexpr int maxSide = 64;
// Steps of the walk explored for one triangle before it is left to the walk.
constexpr int stepBudget = 1024;
constexpr int unknown = -2;
// Corners farther out than this (local x or z) leave the square to the walk.
constexpr float farCorner = 1e6f;

struct Point
{
    double x, z;
};

// A convex polygon: a cell clipped by half-planes (at most 7 corners).
struct Polygon
{
    std::array<Point, 8> p;
    int n = 0;

    double area() const
    {
        double s = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const Point& a = p[static_cast<size_t>(i)];
            const Point& b = p[static_cast<size_t>((i + 1) % n)];
            s += a.x * b.z - a.z * b.x;
        }
        return std::fabs(s) * 0.5;
    }
};

struct Edge
{
    double ux, uz, vx, vz;

    double orient(const Point& q) const { return (vz - uz) * (q.x - ux) - (q.z - uz) * (vx - ux); }
    // Bound on the float rounding of the orientation for |q.x - u.x| <= bx, |q.z - u.z| <= bz.
    double error(double bx, double bz) const
    {
        return errorFactor * (std::fabs(vz - uz) * bx + std::fabs(vx - ux) * bz) + underflowError;
    }
    // The bound over a polygon's corners, which hold the largest distances.
    double error(const Polygon& poly) const
    {
        double bx = 0.0, bz = 0.0;
        for (int i = 0; i < poly.n; ++i)
        {
            bx = std::max(bx, std::fabs(poly.p[static_cast<size_t>(i)].x - ux));
            bz = std::max(bz, std::fabs(poly.p[static_cast<size_t>(i)].z - uz));
        }
        return error(bx, bz);
    }
};

// Keeps the part of the polygon where the edge's orientation is at least `least`.
Polygon clip(const Polygon& in, const Edge& e, double least)
{
    Polygon out;
    for (int i = 0; i < in.n; ++i)
    {
        const Point& a = in.p[static_cast<size_t>(i)];
        const Point& b = in.p[static_cast<size_t>((i + 1) % in.n)];
        const double oa = e.orient(a) - least, ob = e.orient(b) - least;
        if (oa >= 0.0) out.p[static_cast<size_t>(out.n++)] = a;
        if ((oa >= 0.0) != (ob >= 0.0))
        {
            const double f = oa / (oa - ob);
            out.p[static_cast<size_t>(out.n++)] = Point{a.x + (b.x - a.x) * f, a.z + (b.z - a.z) * f};
        }
    }
    return out;
}
} // namespace

// The walk of Square::findTrg from the start triangle, run at once for every point of a polygon:
// where an edge test is not the same for all of them, both ways are followed.
class SquareCellBuilder
{
public:
    SquareCellBuilder(const Square& square, int n) : square_(square), n_(n)
    {
        const SquareGeometry& g = square.geometry;
        edges_.resize(static_cast<size_t>(n) * 3);
        for (int i = 0; i < n; ++i)
        {
            const IndexTriangle& t = g.triangles[i];
            const int16_t corner[3] = {t.a, t.b, t.c};
            for (int k = 0; k < 3; ++k)
            {
                const Vector3& u = g.vertices[static_cast<uint16_t>(corner[k])];
                const Vector3& v = g.vertices[static_cast<uint16_t>(corner[(k + 1) % 3])];
                edges_[static_cast<size_t>(i * 3 + k)] = Edge{u.x, u.z, v.x, v.z};
            }
        }
    }

    const Edge& edge(int triangle, int k) const { return edges_[static_cast<size_t>(triangle * 3 + k)]; }

    // The one triangle the walk reaches for every point of the polygon, or `unknown`.
    int reach(const Polygon& poly)
    {
        poly_ = &poly;
        budget_ = stepBudget;
        return walkFrom(square_.startTriangle, -1, 0);
    }

private:
    enum Sign
    {
        Inside,
        Outside,
        Either
    };

    Sign test(int triangle, int k) const
    {
        const Edge& e = edge(triangle, k);
        const double err = e.error(*poly_);
        double lo = e.orient(poly_->p[0]), hi = lo;
        for (int i = 1; i < poly_->n; ++i)
        {
            const double o = e.orient(poly_->p[static_cast<size_t>(i)]);
            lo = std::min(lo, o);
            hi = std::max(hi, o);
        }
        if (lo > err) return Inside;
        if (hi < -err) return Outside;
        return Either;
    }

    int walkFrom(int cur, int prev, int step)
    {
        if (step >= n_ || --budget_ < 0) return unknown;
        const TriangleLinks& l = square_.links[cur];
        int entry = -1;
        for (int k = 0; k < 3; ++k)
            if (l.edge[k].index == prev)
            {
                entry = k;
                break;
            }
        return decide(cur, step, entry, 0);
    }

    int decide(int cur, int step, int entry, int k)
    {
        for (; k < 3; ++k)
        {
            if (k == entry) continue;
            const Sign s = test(cur, k);
            if (s == Inside) continue;
            const int crossed = cross(cur, k, step);
            if (s == Outside || crossed == unknown) return crossed;
            const int stayed = decide(cur, step, entry, k + 1);
            return stayed == crossed ? crossed : unknown;
        }
        return cur;
    }

    int cross(int cur, int k, int step)
    {
        const FaceLink& link = square_.links[cur].edge[k];
        if (link.side != 0 || link.index < 0 || link.index >= n_) return cur;
        return walkFrom(link.index, cur, step + 1);
    }

    const Square& square_;
    const int n_;
    std::vector<Edge> edges_;
    const Polygon* poly_ = nullptr;
    int budget_ = 0;
};

SquareCellTable::SquareCellTable(const Square& square)
{
    const int n = square.triangleCount();
    const SquareGeometry& g = square.geometry;
    if (n <= 0 || n > 32767 || static_cast<int>(square.links.size()) < n) return;
    if (square.startTriangle < 0 || square.startTriangle >= n) return;
    const int vertexCount = static_cast<int>(g.vertices.size());
    for (int i = 0; i < n; ++i)
    {
        const IndexTriangle& t = g.triangles[i];
        for (int16_t v : {t.a, t.b, t.c})
        {
            if (static_cast<uint16_t>(v) >= vertexCount) return;
            const Vector3& p = g.vertices[static_cast<uint16_t>(v)];
            // Far corners could overflow the float orientations the proof bounds.
            if (!(std::fabs(p.x) <= farCorner && std::fabs(p.z) <= farCorner) || !std::isfinite(p.y)) return;
        }
    }

    const int side = std::clamp(static_cast<int>(std::lround(std::sqrt(n / 2.0))), 1, maxSide);
    const size_t count = static_cast<size_t>(side) * static_cast<size_t>(side);
    Cell* cells = static_cast<Cell*>(::operator new(sizeof(Cell) * count, std::align_val_t(alignof(Cell))));
    for (size_t c = 0; c < count; ++c) new (&cells[c]) Cell();
    std::unique_ptr<Cell[], Free> owned(cells);
    SquareCellBuilder builder(square, n);
    // Query points lie in the square.
    constexpr double half = 5000.0 + squareSlack;
    const double cell = 10000.0 / side;
    std::vector<double> best(count * 2, 0.0);
    for (int i = 0; i < n; ++i)
    {
        const IndexTriangle& t = g.triangles[i];
        const int16_t corner[3] = {t.a, t.b, t.c};
        Face f;
        double least[3];
        for (int k = 0; k < 3; ++k)
        {
            const Vector3& p = g.vertices[static_cast<uint16_t>(corner[k])];
            f.x[k] = p.x;
            f.y[k] = p.y;
            f.z[k] = p.z;
            // A float orientation above three bounds for anywhere in the square puts the exact
            // one above two: the proof covers every point of the square above one and a half.
            const Edge& e = builder.edge(i, k);
            const double err = e.error(half + std::fabs(e.ux), half + std::fabs(e.uz));
            f.margin[k] = static_cast<float>(3.0 * err);
            least[k] = 1.5 * err;
        }
        Polygon inside;
        inside.n = 4;
        inside.p[0] = {-half, -half};
        inside.p[1] = {half, -half};
        inside.p[2] = {half, half};
        inside.p[3] = {-half, half};
        for (int k = 0; k < 3 && inside.n >= 3; ++k) inside = clip(inside, builder.edge(i, k), least[k]);
        if (inside.n < 3 || builder.reach(inside) != i) continue;

        double lowX = half, highX = -half, lowZ = half, highZ = -half;
        for (int k = 0; k < inside.n; ++k)
        {
            lowX = std::min(lowX, inside.p[static_cast<size_t>(k)].x);
            highX = std::max(highX, inside.p[static_cast<size_t>(k)].x);
            lowZ = std::min(lowZ, inside.p[static_cast<size_t>(k)].z);
            highZ = std::max(highZ, inside.p[static_cast<size_t>(k)].z);
        }
        const auto cellRange = [side, cell](double lo, double hi, int& first, int& last) {
            first = std::max(0, static_cast<int>(std::floor((lo + 5000.0) / cell)));
            last = std::min(side - 1, static_cast<int>(std::floor((hi + 5000.0) / cell)));
        };
        int x0, x1, z0, z1;
        cellRange(lowX, highX, x0, x1);
        cellRange(lowZ, highZ, z0, z1);
        for (int cx = x0; cx <= x1; ++cx)
            for (int cz = z0; cz <= z1; ++cz)
            {
                // The share of the cell the triangle answers for ranks it among the cell's copies.
                const double ax = -5000.0 + cx * cell, bx = ax + cell, az = -5000.0 + cz * cell, bz = az + cell;
                Polygon part;
                part.n = 4;
                part.p[0] = {ax, az};
                part.p[1] = {bx, az};
                part.p[2] = {bx, bz};
                part.p[3] = {ax, bz};
                for (int k = 0; k < 3 && part.n >= 3; ++k) part = clip(part, builder.edge(i, k), least[k]);
                if (part.n < 3) continue;
                const double area = part.area();
                const size_t c = static_cast<size_t>(cx) * static_cast<size_t>(side) + static_cast<size_t>(cz);
                if (area <= best[c * 2 + 1]) continue;
                Cell& slot = cells[c];
                if (area > best[c * 2])
                {
                    slot.face[1] = slot.face[0];
                    slot.index[1] = slot.index[0];
                    best[c * 2 + 1] = best[c * 2];
                    slot.face[0] = f;
                    slot.index[0] = i;
                    best[c * 2] = area;
                }
                else
                {
                    slot.face[1] = f;
                    slot.index[1] = i;
                    best[c * 2 + 1] = area;
                }
            }
    }
    cells_ = std::move(owned);
    side_ = side;
    scale_ = static_cast<float>(side) / 10000.0f;
}

float SquareCellTable::Face::planeHeight(float px, float pz) const
{
    return planeHeightOf(Vector3(x[0], y[0], z[0]), Vector3(x[1], y[1], z[1]), Vector3(x[2], y[2], z[2]), px, pz);
}

void SquareCellTable::Face::getTriangle(Vector3& a, Vector3& b, Vector3& c, Vector3& normal) const
{
    a = Vector3(x[0], y[0], z[0]);
    b = Vector3(x[1], y[1], z[1]);
    c = Vector3(x[2], y[2], z[2]);
    normal = faceNormalOf(a, b, c);
}
} // namespace landscape
