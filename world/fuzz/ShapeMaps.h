// Equality of the shape-table maps, field by field (floats by their bits), for the fuzz targets'
// round trips through the binary cache.
#pragma once

#include "world/Source/LandObjects/ShapeTables.h"

#include <cstring>

namespace fuzz_shapes
{
// Comparing bit patterns rather than using == means a NaN read back with the same bits counts as
// equal, where == would always say unequal, and that 0.0f and -0.0f count as different.
inline bool sameFloat(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Every listed field must match: vis and expMass by their bits, the rest by their own ==. The &&
// chain stops at the first mismatch.
inline bool same(const ShapeDescription& a, const ShapeDescription& b)
{
    return a.name == b.name && a.file == b.file && a.life == b.life && sameFloat(a.vis, b.vis) && a.desrt == b.desrt &&
           a.shadow == b.shadow && a.loadFirst == b.loadFirst && a.loadSecond == b.loadSecond &&
           a.fireFirst == b.fireFirst && a.fireSecond == b.fireSecond && sameFloat(a.expMass, b.expMass) &&
           a.drawonmap == b.drawonmap && a.username == b.username && a.index == b.index && a.classname == b.classname &&
           a.positioning == b.positioning && a.destructAnimation == b.destructAnimation &&
           a.collidable == b.collidable && a.blockable == b.blockable;
}

// Both maps are walked in step, so equal maps must also list their keys in the same order. The
// size check comes first so that j never runs past b's end.
inline bool same(const ShadowMap& a, const ShadowMap& b)
{
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
    {
        if (i->first != j->first || i->second.index != j->second.index) return false;
        // All six wing entries are compared, including ones left empty.
        for (int k = 0; k < 6; ++k)
            if (i->second.wings[k] != j->second.wings[k]) return false;
    }
    return true;
}

// There are two levels, table name to shape name to description. Each inner map's size is checked
// before its own walk, for the same reason as the outer check.
inline bool same(const TableMap& a, const TableMap& b)
{
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
    {
        if (i->first != j->first || i->second.size() != j->second.size()) return false;
        for (auto x = i->second.begin(), y = j->second.begin(); x != i->second.end(); ++x, ++y)
            if (x->first != y->first || !same(x->second, y->second)) return false;
    }
    return true;
}
} // namespace fuzz_shapes
