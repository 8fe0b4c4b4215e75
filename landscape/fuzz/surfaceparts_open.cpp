// Opens arbitrary bytes as a "sup2" surface-parts file and asks every query of the image.
#include "common/include/dprintf.h"
#include "landscape/include/lSurfaceMerge.h"
#include "platform/win32/paths.h"
#include "tools/fuzz/ScratchFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace
{
// A small merged image: flagged and plain pieces over two levels and three squares.
std::string seed(int squares)
{
    misc::ImageArena pieces(4);
    pieces.open("", 1 << 20);
    SurfaceMaterial* runway = new (pieces) SurfaceMaterial("strip", "Runway");
    SurfaceMaterial* building = new (pieces) SurfaceMaterial("Building_map", "Building");
    std::vector<lSurfaceItem> items;
    for (int i = 0; i < squares; ++i)
    {
        SquareGeometry* g = new (pieces) SquareGeometry();
        const Vector3 v[4] = {{0, 0, 0}, {0, 0, 100.0f + i}, {100, 0, 0}, {100, 0, 100}};
        const IndexTriangle t[2] = {{0, 1, 2}, {1, 3, 2}};
        g->setVertices(v, 4, &pieces);
        g->setTriangles(t, 2, &pieces);
        const SquareKey key(static_cast<int16_t>(i), 1);
        items.emplace_back(key, 3, static_cast<int32_t>(0x80000002u), new (pieces) SquarePart(g, 0, 0, 2, 4, runway));
        items.emplace_back(key, 1, 2, new (pieces) SquarePart(g, 0, 0, 2, 4, building));
    }
    const std::string path = "fuzz_surfaceparts_seed.bin";
    {
        misc::ImageArena out;
        out.open(path.c_str(), 1 << 20);
        mergeSurfaceParts(items, out);
        out.writeFile();
    }
    std::string bytes;
    platform::readWholeFile(path, bytes);
    return bytes;
}
} // namespace

std::vector<std::string> fuzzSeeds()
{
    pDPrintOutputProc = nullptr;
    return {seed(1), seed(3)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pDPrintOutputProc = nullptr;
    const std::string path = "fuzz_surfaceparts_open.bin";
    if (!fuzz_support::writeScratch(path, data, size)) return 0;
    misc::MappedFile file;
    const lSurfaceParts* root = nullptr;
    try
    {
        root = lSurfaceParts::open(path.c_str(), file);
    }
    catch (const misc::error&)
    {
        return 0;
    }
    if (!root) return 0;
    uint32_t sum = 0;
    const lSurfacePart* found[4];
    for (unsigned level = 0; level < 3; ++level) root->dumpLevel(level);
    for (int x = -1; x < 4; ++x)
        for (int z = 0; z < 3; ++z)
        {
            const SquareKey key(static_cast<int16_t>(x), static_cast<int16_t>(z));
            const Vector3 c = squareCenter(key);
            for (unsigned level = 0; level < 3; ++level) root->touchCell(key, level, sum);
            for (float d : {10.0f, 50.0f, 99.0f})
            {
                root->containsPoint("RUNWAY", Vector3(c.x + d, 0, c.z + d));
                root->partsAt(Vector3(c.x + d, 0, c.z + d / 2), found, 4);
            }
        }
    return sum == 0xFFFFFFFFu ? 1 : 0;
}
