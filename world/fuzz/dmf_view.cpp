// Fuzz target: arbitrary bytes as the .dmf file of a scene (no image, no .csf beside it), loaded
// through the land-object storage; its objects are brought to life by id and walked, and the view
// is read record by record. A bad file must raise misc::error.
#include "image/include/error.h"
#include "world/Source/LandObjects/lLandObject.h"
#include "world/Source/Registry/RegisterManager.h"
#include "world/Source/Storages/LandObjectStorage.h"
#include "world/Source/Storages/SceneFallbackFiles.h"
#include "world/fuzz/SceneWorld.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using fuzz_scene::World;
using fuzz_scene::world;

// Every record the view hands out lies in the file; names are read to their end.
void readRecords(const DmfView& view)
{
    const int64_t first = view.firstId(), end = view.endId();
    for (int64_t id : {first - 1, end, end + 1, int64_t(INT32_MIN), int64_t(INT32_MAX)})
        if ((id < first || id >= end) && view.record(id)) __builtin_trap();
    for (int64_t id = first; id < end && id < first + 4096; ++id)
    {
        const DmfObjectRecord* r = view.record(id);
        if (!r) __builtin_trap();
        if (const DmfName* n = view.name(*r))
        {
            volatile char sum = 0;
            for (char c : n->name) sum = static_cast<char>(sum + c);
        }
        std::string shape;
        Position at;
        view.objectById(static_cast<uint32_t>(id), shape, at);
    }
}
} // namespace

std::vector<std::string> fuzzSeeds()
{
    World& w = world();
    const auto cwd = w.inFolder();
    std::vector<lLandObject*> made;
    for (int i = 0; i < 12; ++i)
    {
        Position at;
        at.origin = Vector3(-300.0f + 50.0f * static_cast<float>(i), 0.0f, 40.0f * static_cast<float>(i % 3));
        made.push_back(w.manager->createLandObject(getShapeByName(i % 2 ? "house" : "tree"), at, 1, 0));
    }
    // Two objects gone leave empty records between the others.
    delete made[3];
    delete made[7];
    std::vector<std::string> seeds;
    const uint32_t stamp[2] = {1, 2};
    for (uint32_t first : {1u, 4u})
    {
        const std::string path = w.dir.path() + "/seed.dmf";
        if (writeDmf(globalRegisterManager, first, 14, stamp, path.c_str())) seeds.push_back(w.dir.read("seed.dmf"));
    }
    for (size_t i = 0; i < made.size(); ++i)
        if (i != 3 && i != 7) delete made[i];
    // Ranges at either end of the int32 ids: the first record may be INT32_MIN, the last INT32_MAX.
    for (int32_t first : {INT32_MIN, INT32_MAX})
        if (!seeds.empty() && seeds.front().size() >= 32)
        {
            std::string edge = seeds.front();
            const int32_t count = 1;
            std::memcpy(&edge[16], &count, 4);
            std::memcpy(&edge[20], &first, 4);
            seeds.push_back(edge);
        }
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    World& w = world();
    const auto cwd = w.inFolder();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    w.dir.write("Vudur/Terrain/fuzz.dmf", bytes);
    int64_t first = 0, end = 0;
    {
        DmfView view;
        try
        {
            if (view.open((w.dir.path() + "/Vudur/Terrain/fuzz.dmf").c_str(),
                          Box3(Vector3(-1e6f, -1e6f, -1e6f), Vector3(1e6f, 1e6f, 1e6f))))
            {
                first = view.firstId();
                end = view.endId();
                readRecords(view);
            }
        }
        catch (const misc::error&)
        {
        }
    }

    // The ids the registry may bring to life: the file's, inside the land range, a few hundred.
    const int64_t from = std::max<int64_t>(first, 1);
    const int64_t to = std::min<int64_t>({end, from + 256, 2000000});
    try
    {
        if (w.land().loadScene("fuzz"))
        {
            for (int64_t id = from; id < to; ++id)
                if (Registered* o = globalRegisterManager->getObject(static_cast<int32_t>(id)))
                    if (o->getId() != id) __builtin_trap();
            viObject* found[16];
            w.manager->queryBox(Vector3(-500, -100, -500), Vector3(500, 100, 500), found, 16, 9);
        }
    }
    catch (const misc::error&)
    {
    }
    w.dropScene(from, to);
    return 0;
}
