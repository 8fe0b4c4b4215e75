// Start points of the triangle walk for a grid of cells over one square, so that a point query
// begins next to its triangle instead of at the square's start triangle.
#pragma once

#include "landscape/include/lSquare.h"

#include <cstdint>
#include <vector>

namespace landscape
{
// For each cell, the state that the walk from the start triangle reaches for every point of the
// cell alike: the walk's decisions up to that state have the same outcome over the whole cell, so
// carrying the walk on from there gives exactly Square::findTrg(-1, ...). Built once per square;
// the square must outlive it. Read-only after construction.
class SquareStartGrid
{
public:
    explicit SquareStartGrid(const Square& square);
    SquareStartGrid(const SquareStartGrid&) = delete;
    SquareStartGrid& operator=(const SquareStartGrid&) = delete;

    const Square& square() const { return square_; }
    // Square::findTrg(-1, x, z, centre), bit for bit.
    int findTrg(float x, float z, const Vector3& centre) const
    {
        if (side_ > 0)
        {
            const float u = (x - gridMin) * scale_, v = (z - gridMin) * scale_;
            if (u >= 0.0f && u < static_cast<float>(side_) && v >= 0.0f && v < static_cast<float>(side_))
            {
                const Cell& c = cells_[static_cast<size_t>(static_cast<int>(u) * side_ + static_cast<int>(v))];
                if (c.answered) return c.triangle;
                return square_.resumeWalk(c.triangle, c.previous, c.steps, x, z, centre);
            }
        }
        return square_.findTrg(-1, x, z, centre);
    }
    // Cells per side; 0 when the square cannot be walked and every query takes the plain walk.
    int side() const { return side_; }
    // Walk steps already taken in the cell holding (x, z), for tests and measurements; -1 outside.
    int stepsAt(float x, float z) const;

    static constexpr float gridMin = -5000.0f;
    static constexpr float gridEdge = 10000.0f;

private:
    struct Cell
    {
        int16_t triangle;
        int16_t previous;
        uint16_t steps;
        // The walk ends at the triangle for every point of the cell.
        uint16_t answered;
    };
    struct State
    {
        int triangle;
        int previous;
        int steps;
        bool settled; // the walk's course is the same for the whole cell to its end
    };
    // The walk over the box of cells [i0, i0 + n) x [j0, j0 + m), from `from`.
    void fill(int i0, int j0, int n, int m, State from);
    State advance(State s, float x0, float x1, float z0, float z1) const;

    const Square& square_;
    int side_ = 0;
    float scale_ = 0.0f;
    std::vector<Cell> cells_;
};
} // namespace landscape
