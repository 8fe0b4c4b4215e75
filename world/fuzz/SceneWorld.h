// One folder, shape database, registry and object manager shared by the scene fuzz targets for the
// whole run. The scene is looked for in the working directory, which is the folder only while a run
// uses it (inFolder): libFuzzer reads and writes a corpus named relative to where it was started.
#pragma once

#include "common/include/dprintf.h"
#include "platform/win32/user.h"
#include "tools/testing/TempDir.h"
#include "world/Source/LandObjects/lTypeObjectManager.h"
#include "world/Source/Registry/RegisterManager.h"
#include "world/Source/Storages/LandObjectStorage.h"
#include "world/Source/viObjectManager_Implement.h"

#include <cstdint>

namespace fuzz_scene
{
inline void quiet(const char*) {}
inline void quietBox(const char*, const char*, UINT) {}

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
        testing_support::ScopedCwd cwd(dir.path());
        createTypeObjectManager();
        globalTypeObjectManager->load("Vudur", "shadows.sht", nullptr);
        createRegisterManager();
        manager = createObjectManager(-1e6f, -1e6f, -1e6f, 1e6f, 1e6f, 1e6f);
    }
    testing_support::ScopedCwd inFolder() const { return testing_support::ScopedCwd(dir.path()); }
    LandObjectStorage& land() { return *static_cast<LandObjectStorage*>(manager->storages()[0]); }

    // Gives the scene back, then deletes the objects it brought to life with ids in [from, to), so
    // runs do not pile up.
    void dropScene(int64_t from, int64_t to)
    {
        land().loadScene("none");
        for (int64_t id = from; id < to; ++id)
            delete globalRegisterManager->getObject(static_cast<int32_t>(id));
    }

    testing_support::TempDir dir;
    viObjectManager_Implement* manager = nullptr;
};

inline World& world()
{
    static World w;
    return w;
}
} // namespace fuzz_scene
