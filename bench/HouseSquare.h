// The scene the scene benchmarks load: n houses on square (10, 16), in rows of a thousand 30 m
// apart, the rows 2 m apart.
#pragma once

#include "tools/demo/Encoders.h"

#include <cstdint>
#include <utility>

namespace bench
{
inline demo::SceneSquare houseSquare(int64_t n)
{
    demo::SceneSquare square;
    square.x = 10;
    square.z = 16;
    demo::SceneGroup group{"house", {}};
    group.placements.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i)
        group.placements.push_back(demo::placeAt(static_cast<float>(i % 1000) * 30.0f + 5.0f, 0.0f,
                                                 static_cast<float>(i / 1000) * 2.0f + 5.0f));
    square.groups.push_back(std::move(group));
    return square;
}
} // namespace bench
