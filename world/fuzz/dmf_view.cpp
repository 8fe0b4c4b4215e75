// Fuzz target: arbitrary bytes as the .dmf file of a scene (no image, no .csf beside it), loaded
// through the land-object storage; its objects are brought to life by id and walked, and the view
// is read record by record. A bad file must raise misc::error.
#include "common/include/dprintf.h"
#include "image/include/error.h"
#include "platform/win32/user.h"
#include "tools/testing/TempDir.h"
#include "world/Source/LandObjects/lLandObject.h"
#include "world/Source/LandObjects/lTypeObjectManager.h"
#include "world/Source/Registry/RegisterManager.h"
#include "world/Source/Storages/LandObjectStorage.h"
#include "world/Source/Storages/SceneFallbackFiles.h"
#include "world/Source/viObjectManager_Implement.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
void quiet(const char*) {}
void quietBox(const char*, const char*, UINT) {}

// One folder, shape database, registry and manager for the whole run; the working directory is
// the folder, where the scene is looked for.
struct World
{
    World()
    {
        pDPrintOutputProc = quiet;
        platform::setMessageBoxHook(quietBox);
        dir.write("Vudur/objects.sht", "StructureTable\r\n{\r\n"
                                       "    house { name = \"house\"; file = \"house.cmd\"; index = 1; }\r\n"
                                       "    tree { name = \"tree\"; file = \"tree.cmd\"; index = 2; }\r\n}\r\n");
        dir.mkdir("Vudur/Terrain/Scenes");
        cwd = std::make_unique<testing_support::ScopedCwd>(dir.path());
        createTypeObjectManager();
        globalTypeObjectManager->load("Vudur", "shadows.sht", nullptr);
        createRegisterManager();
        manager = createObjectManager(-1e6f, -1e6f, -1e6f, 1e6f, 1e6f, 1e6f);
    }
    LandObjectStorage& land() { return *static_cast<LandObjectStorage*>(manager->storages()[0]); }

    testing_support::TempDir dir;
    std::unique_ptr<testing_support::ScopedCwd> cwd;
    viObjectManager_Implement* manager = nullptr;
};

World& world()
{
    static World w;
    return w;
}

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
    // Ids from the lowest int32 up: the extremes are then ids of the file.
    if (!seeds.empty() && seeds[0].size() >= 24)
    {
        std::string low = seeds[0];
        const int32_t first = INT32_MIN;
        std::memcpy(&low[20], &first, 4);
        seeds.push_back(low);
    }
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    World& w = world();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    w.dir.write("Vudur/Terrain/fuzz.dmf", bytes);
    int64_t first = 0, end = 0;
    {
        DmfView view;
        try
        {
            if (view.open((w.dir.path() + "/Vudur/Terrain/fuzz.dmf").c_str()))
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
    // Gives the scene back, then deletes the objects it brought to life, so runs do not pile up.
    w.land().loadScene("none");
    for (int64_t id = from; id < to; ++id)
        delete globalRegisterManager->getObject(static_cast<int32_t>(id));
    return 0;
}
