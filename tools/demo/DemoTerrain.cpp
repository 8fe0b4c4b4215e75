// The demo's terrain squares file, built by the landscape library's own squares-file builder.
#include "tools/demo/DemoTree.h"

#include "landscape/include/lSquaresFile.h"

#include <map>
#include <set>
#include <vector>

namespace demo
{
// Builds one flat square for each key in the inclusive ranges, e.g. 9..12 by 15..17 gives 12
// squares, and returns false if the builder throws or reports errors or failed squares.
bool writeTerrain(const std::string& path, int x0, int x1, int z0, int z1, float height)
{
    // Every geometry, material, part and square is placed in this arena and referenced from input,
    // so it must outlive buildSquaresFile.
    misc::ImageArena arena(8);
    arena.open("", 64 << 20);
    std::map<lSquareInputKey, const Square*> input;
    for (int x = x0; x <= x1; ++x)
        for (int z = z0; z <= z1; ++z)
        {
            const SquareKey key(static_cast<int16_t>(x), static_cast<int16_t>(z));
            // One flat quad of two triangles over the whole square, in square coordinates.
            SquareGeometry* g = new (arena) SquareGeometry();
            // Corners at plus and minus 5000 about the square's centre cover a 10000-unit square.
            std::vector<Vector3> v = {{-5000, height, -5000}, {-5000, height, 5000}, {5000, height, -5000},
                                      {5000, height, 5000}};
            std::vector<IndexTriangle> t = {{0, 1, 2}, {2, 1, 3}};
            g->setVertices(v.data(), static_cast<int>(v.size()), &arena);
            g->setTriangles(t.data(), static_cast<int>(t.size()), &arena);
            SurfaceMaterial* m = new (arena) SurfaceMaterial("Land", "Land");
            SquarePart* p = new (arena) SquarePart(g, 0, 0, 2, 4, m);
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
} // namespace demo
