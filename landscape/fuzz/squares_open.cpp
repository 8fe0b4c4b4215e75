// Opens arbitrary bytes as a squares file and queries it; a file that opens answers every
// triangle query with a triangle of the square holding the point, or with none. The input is the file without its 4096
// reserved bytes (offsets 44 to 4139), which are put back as zeros, so short inputs reach the
// records behind the root.
#include "common/include/dprintf.h"
#include "landscape/include/lPointOnSurface.h"
#include "landscape/include/lSurface.h"
#include "landscape/include/lTerraDispatch.h"
#include "platform/win32/paths.h"
#include "tools/fuzz/ScratchFile.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace
{
// Input bytes before this offset are kept in place. The reserved span of the root starts here.
constexpr size_t headBytes = 44;

// Inputs of at least headBytes bytes get sizeof(lSquaresFile) - headBytes zero bytes inserted at
// offset 44. Shorter inputs pass through unchanged. With the root ending at offset 4139, a
// 100-byte input becomes 4196 bytes.
std::string fileOf(const uint8_t* data, size_t size)
{
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (bytes.size() >= headBytes) bytes.insert(headBytes, std::string(sizeof(lSquaresFile) - headBytes, '\0'));
    return bytes;
}

// A small well-formed file, built the way terrains are built, without its reserved bytes.
std::string seed(int squares, int quads)
{
    // Each square is a grid of quads by quads cells spanning -5000 to 5000 on x and z. Heights are
    // a*10+i, so the squares differ. Materials alternate Land and Sea, and the keys run (10+i,
    // 16).
    misc::ImageArena arena(8);
    arena.open("", 16 << 20);
    std::map<lSquareInputKey, const Square*> input;
    for (int i = 0; i < squares; ++i)
    {
        SquareGeometry* g = new (arena) SquareGeometry();
        std::vector<Vector3> v;
        std::vector<IndexTriangle> t;
        // With quads 2 the step is 5000, giving vertices at -5000, 0 and 5000: 9 vertices and 8
        // triangles.
        const float step = 10000.0f / static_cast<float>(quads);
        for (int a = 0; a <= quads; ++a)
            for (int b = 0; b <= quads; ++b)
                v.emplace_back(-5000.0f + step * a, static_cast<float>(a * 10 + i), -5000.0f + step * b);
        for (int a = 0; a < quads; ++a)
            for (int b = 0; b < quads; ++b)
            {
                // p is the vertex at the quad's corner and r the length of a vertex row. With
                // quads 1, p is 0 and r is 2, giving triangles (0,1,2) and (2,1,3).
                const int16_t p = static_cast<int16_t>(a * (quads + 1) + b);
                const int16_t r = static_cast<int16_t>(quads + 1);
                t.emplace_back(p, p + 1, p + r);
                t.emplace_back(p + r, p + 1, p + r + 1);
            }
        g->setVertices(v.data(), static_cast<int>(v.size()), &arena);
        g->setTriangles(t.data(), static_cast<int>(t.size()), &arena);
        SurfaceMaterial* m = new (arena) SurfaceMaterial("m", i % 2 ? "Sea" : "Land");
        SquarePart* part = new (arena) SquarePart(g, 0, 0, static_cast<int32_t>(t.size()), static_cast<int32_t>(v.size()), m);
        Square* s = new (arena) Square();
        s->BuildSquare(false, {g}, {part}, arena);
        input[lSquareInputKey{SquareKey(static_cast<int16_t>(10 + i), 16), 0, 0}] = s;
    }
    const std::string path = "fuzz_squares_seed.bin";
    std::string errors;
    std::set<SquareKey> failed;
    // Build errors and failed keys are collected but not examined.
    buildSquaresFile(path.c_str(), nullptr, input, nullptr, nullptr, errors, failed);
    std::string bytes;
    platform::readWholeFile(path, bytes);
    // Removes the reserved span so that fileOf can put it back. A file shorter than the root is
    // returned whole.
    if (bytes.size() >= sizeof(lSquaresFile)) bytes.erase(headBytes, sizeof(lSquaresFile) - headBytes);
    return bytes;
}

// Probes keys one step below the range, at its edges and in its middle, with x also at max.x. Each
// probe uses offsets from the square centre reaching almost to its edges.
void query(landscape::lSurface& surface)
{
    SquareKey min, max;
    surface.getSquareRange(min, max);
    const int xs[] = {min.x - 1, min.x, (min.x + max.x) / 2, max.x - 1, max.x};
    const int zs[] = {min.z - 1, min.z, (min.z + max.z) / 2, max.z - 1};
    Vector3 a, b, c, n, pts[16];
    for (int x : xs)
        for (int z : zs)
        {
            const SquareKey key(static_cast<int16_t>(x), static_cast<int16_t>(z));
            const Vector3 centre = squareCenter(key);
            for (float d : {-4999.0f, -1234.5f, 0.0f, 2500.0f, 4999.5f})
            {
                surface.getHeight(centre.x + d, centre.z - d);
                surface.getTriangleAt(centre.x + d, centre.z + d, a, b, c, n);
                surface.getSurfaceType(centre.x - d, centre.z + d);
                int face;
                SquareKey k;
                surface.findFace(centre.x + d, centre.z, face, k);
                // The face found is one of the triangles of the square it names.
                landscape::lSurface::lSquare* cached = surface.getSquare(k);
                const Square* found = cached && cached->layer0 ? cached->layer0->square : nullptr;
                // A face of -1 means none. Any other face must be below the triangle count of the
                // layer-0 square cached under k, and __builtin_trap aborts the run when this
                // fails.
                if (face < -1 || (face >= 0 && (!found || face >= found->triangleCount()))) __builtin_trap();
                surface.getTriangle(k, face, a, b, c, n);
                lPointOnSurface p;
                p.SetXZ(centre.x + d, centre.z + d * 0.5f);
                p.GetHeight();
                p.IsWaterArea();
                p.IsRunway();
            }
            // These segments span several squares, so the intersections cross square borders.
            surface.intersect(Vector3(centre.x - 4000, 500, centre.z - 3000), Vector3(centre.x + 25000, -500, centre.z + 17000), &a);
            surface.intersectAll(Vector3(centre.x - 4000, 0, centre.z - 3000), Vector3(centre.x + 25000, 0, centre.z + 7000), pts, 16);
            for (unsigned layer = 0; layer < 4; ++layer)
            {
                surface.findSquare(key, layer);
                surface.getMaxHeight(key, layer);
            }
            // The region key halves the coordinates with an arithmetic shift: -1 stays -1 and 5
            // becomes 2.
            surface.getRegion(SquareKey(static_cast<int16_t>(x >> 1), static_cast<int16_t>(z >> 1)));
            // This uses the global dispatch that the harness sets up on its first input.
            getTerraDispatch()->prefetchSquare(key, 0);
        }
    surface.getMaxHeightAround(squareCenter(min).x, squareCenter(min).z, 6000);
}
} // namespace

std::vector<std::string> fuzzSeeds()
{
    return {seed(1, 1), seed(1, 2), seed(2, 1)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Runs once per process. The dispatch and its surface are reused for every input, and each
    // input closes the surface after querying.
    static lTerraDispatch* dispatch = [] {
        pDPrintOutputProc = nullptr; // damaged meshes report their walks; not wanted here
        lTerraDispatch* d = createTerraDispatch();
        setTerraDispatch(d);
        d->createSurface();
        return d;
    }();
    const std::string path = "fuzz_squares_open.bin";
    const std::string bytes = fileOf(data, size);
    if (!fuzz_support::writeScratch(path, bytes.data(), bytes.size())) return 0;
    landscape::lSurface& surface = *dispatch->getSurface();
    try
    {
        surface.open(nullptr, path.c_str());
    }
    catch (const misc::error&)
    {
        return 0;
    }
    query(surface);
    surface.close();
    return 0;
}
