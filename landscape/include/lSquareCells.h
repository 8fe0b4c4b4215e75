// SquareCellTable: per cell of a square, the triangles that its start-triangle walk is proven to reach.
#pragma once

#include "landscape/include/lSquare.h"

#include <cstdint>
#include <memory>
#include <new>

namespace landscape
{
// A grid of cells over a square's local area, about two triangles to a cell, each cell holding
// copies of the two triangles that cover most of it. A triangle is copied only when
// Square::findTrg(-1, x, z, centre) is proven, at build time, to answer it for every point of the
// square well inside it (each edge's orientation above a margin that covers its rounding): every
// way the walk can go for such points ends there. Other points (on or near an edge, in a third
// triangle, outside the square) are left to the walk itself, so answers are the walk's, bit for
// bit. A query reads one cell: two adjacent cache lines.
class SquareCellTable
{
public:
    struct Face
    {
        float x[3];
        float z[3];
        float margin[3]; // edge k: orientations above it are positive whatever the rounding
        float y[3];
        // The walk's orientation tests, term for term, each above its margin.
        bool holds(float px, float pz) const
        {
            return (z[1] - z[0]) * (px - x[0]) - (pz - z[0]) * (x[1] - x[0]) > margin[0] &&
                   (z[2] - z[1]) * (px - x[1]) - (pz - z[1]) * (x[2] - x[1]) > margin[1] &&
                   (z[0] - z[2]) * (px - x[2]) - (pz - z[2]) * (x[0] - x[2]) > margin[2];
        }
        // Square::planeHeight of this triangle.
        float planeHeight(float px, float pz) const;
        // Square::getTriangle of this triangle.
        void getTriangle(Vector3& a, Vector3& b, Vector3& c, Vector3& normal) const;
    };
    static_assert(sizeof(Face) == 48);

    // Empty; answers nothing.
    SquareCellTable() = default;
    // Empty when the square cannot walk (no triangles, links missing, a vertex outside its array or
    // far outside the square, more triangles than a link can name).
    explicit SquareCellTable(const Square& square);

    bool empty() const { return !cells_; }
    // The walk's triangle for the local point when the table proves it, else null; `face`
    // receives its index.
    const Face* find(float x, float z, int& face) const
    {
        if (!cells_ || !(x >= -5000.0f && x <= 5000.0f && z >= -5000.0f && z <= 5000.0f)) return nullptr;
        const Cell& cell = cells_[cellOf(x) * side_ + cellOf(z)];
        for (int k = 0; k < 2; ++k)
            if (cell.index[k] >= 0 && cell.face[k].holds(x, z))
            {
                face = cell.index[k];
                return &cell.face[k];
            }
        return nullptr;
    }

private:
    // The indices and the first face share the first line.
    struct alignas(128) Cell
    {
        int32_t index[2] = {-1, -1};
        Face face[2];
    };
    struct Free
    {
        void operator()(Cell* p) const { ::operator delete(p, std::align_val_t(alignof(Cell))); }
    };

    int cellOf(float v) const
    {
        const int i = static_cast<int>((v + 5000.0f) * scale_);
        return i < side_ ? i : side_ - 1;
    }

    std::unique_ptr<Cell[], Free> cells_;
    int32_t side_ = 0; // cells per square side
    float scale_ = 0.0f; // side_ / 10000
};
} // namespace landscape
