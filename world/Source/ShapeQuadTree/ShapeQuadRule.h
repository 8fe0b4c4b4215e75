// Where the shape quad tree puts an object: the cells of a node's children, whether a node keeps an
// object or hands it down, and when a node splits. The in-memory tree and the land records of a
// scene being built both place objects by it, so that the trees they save are one.
#pragma once

#include "math/Box3.h"
#include "math/ClipVolume.h"

#include <cmath>
#include <cstdint>

struct ShapeQuadCell
{
    // The deepest level a node may have (the root is level 1): a cell at this level never splits,
    // whatever the root's size.
    static constexpr int maxLevels = 32;

    float x0, x1, z0, z1;

    // Wider or deeper than the cell.
    bool tooBig(const Box3& b) const { return x1 - x0 < b.max.x - b.min.x || z1 - z0 < b.max.z - b.min.z; }

    // The node of this cell keeps the object rather than hand it to its children: it is too big,
    // a bound is infinite or NaN (it would meet every child at every level, and a NaN height
    // widens no cell's height range), or the node is the root and the object reaches past its
    // rectangle (a search that meets only the part outside enters no child).
    bool keeps(const Box3& b, bool root) const
    {
        for (float v : {b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z})
            if (!std::isfinite(v)) return true;
        if (root && (b.min.x < x0 || b.max.x > x1 || b.min.z < z0 || b.max.z > z1)) return true;
        return tooBig(b);
    }

    // Whether the node of this cell, at `level` and with `count` objects taken through it, splits.
    bool splits(int32_t count, int level) const
    {
        return count > 10 && (x1 - x0 > 100.0f || z1 - z0 > 100.0f) && level < maxLevels;
    }
};

// The cells of a node's four children: child i takes x half i / 2 and z half i % 2.
struct ShapeQuadChildren
{
    explicit ShapeQuadChildren(const ShapeQuadCell& c)
    {
        const float hx = (c.x1 - c.x0) / 2.0f;
        const float hz = (c.z1 - c.z0) / 2.0f;
        for (int k = 0; k < 2; ++k)
        {
            x0[k] = c.x0 + static_cast<float>(k) * hx;
            z0[k] = c.z0 + static_cast<float>(k) * hz;
        }
        // The high halves end where the cell ends: far from the origin the middle plus the half
        // may round short of it, and a strip between the children would hide what lies there
        // from the searches.
        x1[0] = x0[0] + hx;
        x1[1] = c.x1;
        z1[0] = z0[0] + hz;
        z1[1] = c.z1;
    }
    ShapeQuadCell cell(int i) const { return {x0[i / 2], x1[i / 2], z0[i % 2], z1[i % 2]}; }

    // Hands an object to each child whose cell `test` (x0, z0, x1, z1 -> ClipResult) does not put
    // outside, in child order, as take(index, covered); after a child that holds the whole object
    // no other child is tried. False when no child takes it.
    template <class Test, class Take>
    bool handDown(Test&& test, Take&& take) const
    {
        bool taken = false;
        for (int i = 0; i < 4; ++i)
        {
            const ClipResult r = test(x0[i / 2], z0[i % 2], x1[i / 2], z1[i % 2]);
            if (r == clipOutside) continue;
            take(i, r == clipInside);
            taken = true;
            if (r == clipVolumeInside) break;
        }
        return taken;
    }

    float x0[2], x1[2], z0[2], z1[2];
};

// Where an object that arrives at a node goes: false when the node keeps it (the node has no
// children, the object comes covering the cell, or the cell keeps it), else it is handed down as
// ShapeQuadChildren::handDown does, and false when no child takes it either (it lies outside the
// tree's rectangle).
template <class Test, class Take>
bool shapeQuadHandDown(const ShapeQuadCell& cell, bool root, bool hasChildren, bool covered, const Box3& box,
                       Test&& test, Take&& take)
{
    if (!hasChildren || covered || cell.keeps(box, root)) return false;
    return ShapeQuadChildren(cell).handDown(test, take);
}
