// A square grid of crossroads joined by two-segment roads with a bent middle, some roads left
// out; the same generator as grid_routes.py, which computes the table of expected routes.
#pragma once

#include "NetworkFixture.h"

#include <cmath>
#include <cstdint>

namespace fixture
{
class Lcg
{
public:
    explicit Lcg(uint32_t seed) : state_(seed) {}
    uint32_t next()
    {
        state_ = static_cast<uint32_t>((uint64_t(state_) * 1103515245u + 12345u) % 2147483648u);
        return state_ >> 4;
    }

private:
    uint32_t state_;
};

struct GridNetwork
{
    static constexpr float spacing = 2000.0f;
    NetworkSpec spec;
    // Continues where the roads left off, for drawing queries.
    Lcg rng{7};

    explicit GridNetwork(int size, uint32_t seed = 7) : rng(seed)
    {
        for (int j = 0; j < size; ++j)
            for (int i = 0; i < size; ++i)
                spec.crossroads.emplace_back(static_cast<float>(i) * spacing, 0.0f, static_cast<float>(j) * spacing);
        for (int j = 0; j < size; ++j)
            for (int i = 0; i < size; ++i)
                for (const auto& [di, dj] : {std::pair{1, 0}, std::pair{0, 1}})
                {
                    if (i + di >= size || j + dj >= size) continue;
                    const float offset = static_cast<float>(static_cast<int>(rng.next() % 1001) - 500);
                    const bool dropped = rng.next() % 6 == 0;
                    if (dropped) continue;
                    const Vector3 a = spec.crossroads[static_cast<size_t>(j * size + i)];
                    const Vector3 b = spec.crossroads[static_cast<size_t>((j + dj) * size + i + di)];
                    Vector3 mid = (a + b) * 0.5f;
                    if (di) mid.z += offset;
                    else mid.x -= offset;
                    RoadSpec road;
                    road.segments = {RoadSegment(a, mid), RoadSegment(mid, b)};
                    for (RoadSegment& s : road.segments) s.flags = 0u;
                    road.startCrossroad = j * size + i;
                    road.endCrossroad = (j + dj) * size + i + di;
                    spec.roads.push_back(road);
                }
    }
};
} // namespace fixture
