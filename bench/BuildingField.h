// The tree the tool benchmarks run on: n buildings with box models in a square grid over a rolling
// terrain of 10 by 10 squares, each a mesh of 64 by 64 cells; one in twenty is a tower placed at
// height 0, sunk into the ground, and one in twenty a bridge floating above it, the rest houses
// seated on it.
#pragma once

#include "image/include/ImageArena.h"
#include "landscape/include/lGrid.h"
#include "landscape/include/lSquaresFile.h"
#include "tools/demo/DemoTree.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace bench
{
constexpr float fieldEdge = 100000.0f;
constexpr float fieldGround = 10.0f;
constexpr int fieldCells = 64;

// Ground height of the field: a gentle swell of 5 m around fieldGround, flat enough that a
// seated house's corners stay within centimetres of it.
inline float fieldHeight(float x, float z)
{
    return fieldGround + 5.0f * std::sin(x / 700.0f) * std::cos(z / 900.0f);
}

// The terrain squares file of the field's squares; false when the build fails.
inline bool writeFieldTerrain(const std::string& path)
{
    const SquareKey low = worldToSquareKey(0.0f, 0.0f, 0);
    const SquareKey high = worldToSquareKey(fieldEdge - 1.0f, fieldEdge - 1.0f, 0);
    misc::ImageArena arena(8);
    arena.open("", 512 << 20);
    std::map<lSquareInputKey, const Square*> input;
    const int side = fieldCells + 1;
    const float cell = gridSquareEdge / static_cast<float>(fieldCells);
    for (int x = low.x; x <= high.x; ++x)
        for (int z = low.z; z <= high.z; ++z)
        {
            const SquareKey key(static_cast<int16_t>(x), static_cast<int16_t>(z));
            const Vector3 centre = squareCenter(key);
            std::vector<Vector3> v;
            for (int i = 0; i < side; ++i)
                for (int j = 0; j < side; ++j)
                {
                    const float vx = -0.5f * gridSquareEdge + cell * static_cast<float>(i);
                    const float vz = -0.5f * gridSquareEdge + cell * static_cast<float>(j);
                    v.push_back({vx, fieldHeight(centre.x + vx, centre.z + vz), vz});
                }
            std::vector<IndexTriangle> t;
            auto at = [side](int i, int j) { return static_cast<int16_t>(i * side + j); };
            for (int i = 0; i < fieldCells; ++i)
                for (int j = 0; j < fieldCells; ++j)
                {
                    t.push_back({at(i, j), at(i, j + 1), at(i + 1, j)});
                    t.push_back({at(i + 1, j), at(i, j + 1), at(i + 1, j + 1)});
                }
            SquareGeometry* g = new (arena) SquareGeometry();
            g->setVertices(v.data(), static_cast<int>(v.size()), &arena);
            g->setTriangles(t.data(), static_cast<int>(t.size()), &arena);
            SurfaceMaterial* m = new (arena) SurfaceMaterial("Land", "Land");
            SquarePart* p = new (arena)
                SquarePart(g, 0, 0, static_cast<int32_t>(t.size()), static_cast<int32_t>(v.size()), m);
            Square* s = new (arena) Square();
            s->BuildSquare(false, {g}, {p}, arena);
            input[lSquareInputKey{key, 0, 0}] = s;
        }
    std::string errors;
    std::set<SquareKey> failed;
    try
    {
        buildSquaresFile(path.c_str(), nullptr, input, nullptr, nullptr, errors, failed);
    }
    catch (const misc::error&)
    {
        return false;
    }
    return errors.empty() && failed.empty();
}

inline demo::TreeOptions buildingField(int64_t n)
{
    demo::TreeOptions o = demo::defaultTree();
    o.todo = {{"scene", "Input\\region.scn"}};
    o.scene.clear();
    const int64_t side = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(std::sqrt(static_cast<double>(n)))));
    const float spacing = fieldEdge / static_cast<float>(side);
    std::map<std::pair<int16_t, int16_t>, demo::SceneSquare> squares;
    for (int64_t i = 0; i < n; ++i)
    {
        const float x = (static_cast<float>(i % side) + 0.5f) * spacing;
        const float z = (static_cast<float>(i / side) + 0.5f) * spacing;
        const SquareKey key = worldToSquareKey(x, z, 0);
        demo::SceneSquare& square = squares[{key.x, key.z}];
        square.x = key.x;
        square.z = key.z;
        if (square.groups.empty()) square.groups = {{"house", {}}, {"tower", {}}, {"bridge", {}}};
        const int64_t kind = i % 20;
        if (kind == 0) square.groups[1].placements.push_back(demo::placeAt(x, 0.0f, z));
        else if (kind == 10) square.groups[2].placements.push_back(demo::placeAt(x, fieldGround + 20.0f, z));
        else square.groups[0].placements.push_back(demo::placeAt(x, 0.0f, z));
    }
    for (auto& [key, square] : squares) o.scene.push_back(std::move(square));
    return o;
}

// Writes the field's tree below `root` with its terrain; false when a file cannot be written.
inline bool writeBuildingField(const std::string& root, int64_t n)
{
    return demo::writeTree(root, buildingField(n)) && writeFieldTerrain(root + "/Vudur/Terrain/demo.sqr");
}
} // namespace bench
