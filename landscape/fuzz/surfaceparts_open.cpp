// Opens arbitrary bytes as a "sup2" surface-parts file and asks every query of the image.
#include "common/include/dprintf.h"
#include "landscape/include/lSurfaceMerge.h"
#include "platform/win32/paths.h"
#include "tools/fuzz/ScratchFile.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// The merged image is written to the seed path and read back after its arena goes out of scope.
// bentLinkSeed reopens that same path.
std::string mergedBytes(const std::vector<lSurfaceItem>& items)
{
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
    return mergedBytes(items);
}

// One flagged piece whose named table's link is bent onto the level cell of the same square.
std::string bentLinkSeed()
{
    misc::ImageArena pieces(4);
    pieces.open("", 1 << 20);
    SurfaceMaterial* runway = new (pieces) SurfaceMaterial("strip", "Runway");
    SquareGeometry* g = new (pieces) SquareGeometry();
    const Vector3 v[4] = {{0, 0, 0}, {0, 0, 10}, {10, 0, 0}, {10, 0, 10}};
    const IndexTriangle t[2] = {{0, 1, 2}, {1, 3, 2}};
    g->setVertices(v, 4, &pieces);
    g->setTriangles(t, 2, &pieces);
    const SquareKey key(0, 1);
    std::string bytes = mergedBytes({{key, 3, static_cast<int32_t>(0x80000002u), new (pieces) SquarePart(g, 0, 0, 2, 4, runway)}});
    misc::MappedFile file;
    const lSurfaceParts* root = lSurfaceParts::open("fuzz_surfaceparts_seed.bin", file);
    if (!root || root->levels.size() < 1 || root->named.size() < 1) return bytes;
    const auto* cell = root->levels[0].cell(key);
    const auto* list = root->named[0].cell(key);
    if (!cell || !*cell || !list) return bytes;
    const char* base = reinterpret_cast<const char*>(root);
    // The root is read from offset 0 of the file, so a distance from the root is a file offset.
    // The value written is the cell's position minus the slot's position: a slot at 200 and a cell
    // at 120 store -80.
    const int64_t link = reinterpret_cast<const char*>(list) - base;
    const int32_t offset = static_cast<int32_t>(reinterpret_cast<const char*>(cell->get()) - base - link);
    // The 4 bytes are written in host byte order into the copy that is returned. The file on disk
    // is left as it was.
    std::memcpy(&bytes[static_cast<size_t>(link)], &offset, 4);
    return bytes;
}
} // namespace

std::vector<std::string> fuzzSeeds()
{
    pDPrintOutputProc = nullptr;
    return {seed(1), seed(3), bentLinkSeed()};
}

// Asks every query over keys x -1 to 3 and z 0 to 2 and levels 0 to 2, which reaches past the
// seeds' ranges. containsPoint is given an upper-case name, which it compares without case.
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
    // The return value depends on sum, so the cell reads are used.
    return sum == 0xFFFFFFFFu ? 1 : 0;
}
