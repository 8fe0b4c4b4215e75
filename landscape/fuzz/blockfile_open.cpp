// Opens arbitrary bytes as a block file, then looks entries up and asks a type index over them.
#include "common/include/dprintf.h"
#include "landscape/include/lBlockFile.h"
#include "landscape/include/lGrid.h"
#include "platform/win32/paths.h"
#include "tools/fuzz/ScratchFile.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

// Builds one entry at key (2,3): one mesh of two triangles over a 10 by 10 quad, with a road
// material. It is written out as a block file. The arenas go out of scope before the file is read
// back as the only seed.
std::vector<std::string> fuzzSeeds()
{
    // Turns debug output off.
    pDPrintOutputProc = nullptr;
    const std::string path = "fuzz_blockfile_seed.bin";
    {
        misc::ImageArena input(4);
        input.open("", 1 << 20);
        auto* e = new (input) SurfaceBlockEntry();
        e->key = SquareKey(2, 3);
        e->meshes.create(1, input);
        lBlockGeometry& mesh = e->meshes[0];
        const Vector3 v[4] = {Vector3(0, 0, 0), Vector3(0, 0, 10), Vector3(10, 0, 0), Vector3(10, 0, 10)};
        const IndexTriangle t[2] = {IndexTriangle(0, 1, 2), IndexTriangle(2, 1, 3)};
        mesh.geometry.setVertices(v, 4, &input);
        mesh.geometry.setTriangles(t, 2, &input);
        mesh.parts.create(1, input);
        SquarePart& part = mesh.parts[0];
        part.geometry = &mesh.geometry;
        part.material = new (input) SurfaceMaterial("asphalt", "Road");
        part.triangleCount = 2;
        part.vertexCount = 4;
        misc::ImageArena arena(4);
        arena.open(path.c_str(), 1 << 20);
        auto* root = new (arena) lBlockFile();
        root->build({e}, arena);
        arena.writeFile();
    }
    std::string bytes;
    platform::readWholeFile(path, bytes);
    return {bytes};
}

// Each input is written to a scratch file and opened. A misc::error raised while opening counts as
// a rejected input, not a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pDPrintOutputProc = nullptr;
    const std::string path = "fuzz_blockfile_open.bin";
    if (!fuzz_support::writeScratch(path, data, size)) return 0;
    misc::MappedFile file;
    const lBlockFile* root = nullptr;
    try
    {
        root = openBlockFile(path.c_str(), file);
    }
    catch (const misc::error&)
    {
        return 0;
    }
    if (!root) return 0;
    // A fixed name lookup that runs on every opened file, before the entries are walked.
    int found = root->findByName("2_3_0") != nullptr;
    for (const SurfaceBlockEntry& e : root->entries)
    {
        found += root->findByKey(e.key, e.level) != nullptr;
        found += root->findByName(e.name) != nullptr;
        // A type index over the whole file is built for each entry, keyed by that entry's key, for
        // the Road and Land ids. It is then asked about one point.
        const int32_t ids[] = {surfaceTypeId("Road"), surfaceTypeId("Land")};
        lBlockTypeIndex index;
        index.build(e.key, {root}, ids, 2);
        found += index.contains(ids[0], Vector3(3, 0, 3));
    }
    // The return value depends on found, so the lookups' results are used. It is 1 only when found
    // reaches 12345.
    return found == 12345 ? 1 : 0;
}
