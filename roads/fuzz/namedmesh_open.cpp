// Opens arbitrary bytes as an "lm  " road map file, then looks entries up and walks their parts.
#include "common/include/dprintf.h"
#include "platform/win32/paths.h"
#include "roads/include/NamedMeshImage.h"
#include "tools/fuzz/ScratchFile.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

std::vector<std::string> fuzzSeeds()
{
    pDPrintOutputProc = nullptr;
    const std::string path = "fuzz_namedmesh_seed.bin";
    {
        misc::ImageArena source(4);
        // This arena has no file name. It only holds the geometry, material and parts that the
        // build copies into the written image.
        source.open("", 1 << 20);
        auto* g = new (source) SquareGeometry();
        // A 10 by 10 square in the y = 0 plane, split into two triangles that share the edge
        // between vertices 1 and 2.
        const Vector3 v[4] = {Vector3(0, 0, 0), Vector3(0, 0, 10), Vector3(10, 0, 0), Vector3(10, 0, 10)};
        const IndexTriangle t[2] = {IndexTriangle(0, 1, 2), IndexTriangle(2, 1, 3)};
        g->setVertices(v, 4, &source);
        g->setTriangles(t, 2, &source);
        auto* m = new (source) SurfaceMaterial("asphalt", "Road");
        const SquarePart* part = new (source) SquarePart(g, 0, 0, 2, 4, m);
        // A part may have no material.
        const SquarePart* bare = new (source) SquarePart(g, 0, 0, 1, 3, nullptr);
        misc::ImageArena arena(4);
        arena.open(path.c_str(), 1 << 20);
        // The three entries give lookups one part with a material, no parts at all, and a part
        // with no material.
        NamedMeshImage::build({{"Junction", {part}}, {"empty", {}}, {"bare", {bare}}}, arena);
        arena.writeFile();
    }
    std::string bytes;
    platform::readWholeFile(path, bytes);
    return {bytes};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pDPrintOutputProc = nullptr;
    const std::string path = "fuzz_namedmesh_open.bin";
    if (!fuzz_support::writeScratch(path, data, size)) return 0;
    misc::MappedFile file;
    const NamedMeshImage* image = nullptr;
    try
    {
        image = openNamedMeshImage(path.c_str(), file);
    }
    catch (const misc::error&)
    {
        return 0;
    }
    if (!image) return 0;
    float sum = 0.0f;
    // findParts gives null when no entry has that name, and then nothing is added.
    if (const misc::RelArray<SquarePart>* parts = image->findParts("Junction"))
        sum += static_cast<float>(parts->size());
    for (int32_t i = 0; i < image->count(); ++i)
    {
        // Entries without a part list come back null and are skipped.
        const misc::RelArray<SquarePart>* parts = image->partsAt(i);
        if (!parts) continue;
        for (const SquarePart& p : *parts)
        {
            const SquareGeometry& g = *p.geometry;
            // The loop runs only when the geometry has triangles at all. Part k reads triangle
            // firstTriangle + k, then that triangle's vertex a: with firstTriangle 0 and
            // triangleCount 2 it reads triangles 0 and 1.
            for (int32_t k = 0; k < p.triangleCount && g.triangles.size(); ++k)
                sum += g.vertices[g.triangles[p.firstTriangle + k].a].x;
            // The material is optional, as in the "bare" seed entry, so it is checked before its
            // textures are counted.
            if (p.material) sum += static_cast<float>(p.material->textures.size());
        }
    }
    return sum == 12345.0f ? 1 : 0;
}
