// The tests every placement read from an input file passes before it becomes an entry.
#pragma once

#include "math/Position.h"

#include <cmath>

namespace kelvane
{
// Half the side of the world box the tool's object managers are made over: -1,000,000 to
// +1,000,000 on every axis.
constexpr float kWorldExtent = 1000000.0f;

// True when the origin lies in the world box (its faces included): the storages and their searches
// cover that box only, and an object beyond it would be met by searches far from where it stands.
inline bool isInWorldBox(const Position& p)
{
    for (float v : {p.origin.x, p.origin.y, p.origin.z})
        if (!(std::fabs(v) <= kWorldExtent)) return false;
    return true;
}
} // namespace kelvane
