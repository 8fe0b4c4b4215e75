// The test every placement read from an input file passes before it becomes an entry.
#pragma once

#include "math/Position.h"

#include <cmath>

namespace kelvane
{
// True when all twelve values (axes and origin) are finite: an infinite or NaN placement has no
// place in the world and no box that a search could meet.
inline bool isFinitePlacement(const Position& p)
{
    for (const Vector3* v : {&p.X, &p.Y, &p.Z, &p.origin})
        if (!std::isfinite(v->x) || !std::isfinite(v->y) || !std::isfinite(v->z)) return false;
    return true;
}
} // namespace kelvane
