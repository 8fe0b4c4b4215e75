// Terrains for the tests, built with Square::BuildSquare and buildSquaresFile.
#pragma once

#include "landscape/include/lSquaresFile.h"

#include <functional>
#include <map>
#include <set>
#include <string>

namespace terrain_test
{
// Height over a world point (x, z).
using HeightFn = std::function<float(float x, float z)>;

// Builds squares in a memory-only arena that lives as long as the object.
class SquareMaker
{
public:
    SquareMaker() : arena_(8) { arena_.open("", 256 << 20); }

    misc::ImageArena& arena() { return arena_; }

    // A square of key `key` meshed by n by n quads (two triangles each), with world heights
    // from `height` and one material of the surface type `type`.
    // With atCentre every vertex takes the height at the square's centre (a stepped terrain).
    Square* grid(SquareKey key, int n, const HeightFn& height, const char* type = "Land", bool noCheck = false,
                 bool atCentre = false)
    {
        const Vector3 centre = squareCenter(key);
        return gridLocal(
            n,
            [&](float x, float z) {
                return atCentre ? height(centre.x, centre.z) : height(x + centre.x, z + centre.z);
            },
            type, noCheck);
    }

    // The same mesh with heights given in the square's own frame (x and z from -5000 to 5000).
    Square* gridLocal(int n, const HeightFn& localHeight, const char* type = "Land", bool noCheck = false)
    {
        SquareGeometry* g = new (arena_) SquareGeometry();
        std::vector<Vector3> v;
        std::vector<IndexTriangle> t;
        const float step = 10000.0f / static_cast<float>(n);
        for (int i = 0; i <= n; ++i)
            for (int j = 0; j <= n; ++j)
            {
                const float x = -5000.0f + step * static_cast<float>(i);
                const float z = -5000.0f + step * static_cast<float>(j);
                v.emplace_back(x, localHeight(x, z), z);
            }
        auto at = [n](int i, int j) { return static_cast<int16_t>(i * (n + 1) + j); };
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
            {
                t.emplace_back(at(i, j), at(i, j + 1), at(i + 1, j));
                t.emplace_back(at(i + 1, j), at(i, j + 1), at(i + 1, j + 1));
            }
        g->setVertices(v.data(), static_cast<int>(v.size()), &arena_);
        g->setTriangles(t.data(), static_cast<int>(t.size()), &arena_);
        SurfaceMaterial* m = new (arena_) SurfaceMaterial(type, type);
        SquarePart* p = new (arena_) SquarePart(g, 0, 0, static_cast<int32_t>(t.size()), static_cast<int32_t>(v.size()), m);
        Square* s = new (arena_) Square();
        s->BuildSquare(noCheck, {g}, {p}, arena_);
        return s;
    }

private:
    misc::ImageArena arena_;
};

inline float flat(float, float) { return 10.0f; }

// A terrain file of squares (x0..x1) by (z0..z1), inclusive, at layer 0.
struct TerrainSpec
{
    int x0 = 10, x1 = 12, z0 = 16, z1 = 18;
    int quads = 2;
    HeightFn height = flat;
    bool stepped = false;
    std::function<const char*(SquareKey)> type = [](SquareKey) { return "Land"; };
};

inline std::map<lSquareInputKey, const Square*> makeSquares(SquareMaker& maker, const TerrainSpec& spec)
{
    std::map<lSquareInputKey, const Square*> input;
    for (int x = spec.x0; x <= spec.x1; ++x)
        for (int z = spec.z0; z <= spec.z1; ++z)
        {
            const SquareKey key(static_cast<int16_t>(x), static_cast<int16_t>(z));
            input[lSquareInputKey{key, 0, 0}] = maker.grid(key, spec.quads, spec.height, spec.type(key), false, spec.stepped);
        }
    return input;
}

// Writes the file; the test fails on any build error.
inline void writeTerrain(const std::string& path, const TerrainSpec& spec, const Square* default0 = nullptr)
{
    SquareMaker maker;
    std::string errors;
    std::set<SquareKey> failed;
    buildSquaresFile(path.c_str(), nullptr, makeSquares(maker, spec), default0, nullptr, errors, failed);
    if (!errors.empty() || !failed.empty()) throw misc::error("terrain build failed: %s", errors.c_str());
}
} // namespace terrain_test
