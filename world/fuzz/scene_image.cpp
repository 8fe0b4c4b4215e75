// Fuzz target: arbitrary bytes mapped as a scene image through the land-object storage, then a box
// search, a segment search and link lookups over it; a bad image must raise misc::error.
#include "image/include/ImageArena.h"
#include "image/include/error.h"
#include "world/Source/LandObjects/lLandObject.h"
#include "world/Source/Registry/RegisterManager.h"
#include "world/Source/Storages/LandObjectStorage.h"
#include "world/Source/Storages/ObjectLink.h"
#include "world/Source/Storages/SceneImage.h"
#include "world/fuzz/SceneWorld.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace
{
using fuzz_scene::World;
using fuzz_scene::world;

// This is the visitor for queryBox and querySegment; data must point to a std::set<viObject*>.
// Because a set drops repeats, an object hit by both searches and by link lookups is held once.
bool collect(viObject* o, viSearch*, void* data)
{
    static_cast<std::set<viObject*>*>(data)->insert(o);
    return true;
}

// This builds one link end from its three fields. The seeds use kind 0 with an object id, and kind
// 1 with id -1 and the file name.
ObjectLinkEnd end(int32_t kind, int32_t id, const char* name)
{
    ObjectLinkEnd e;
    e.kind = kind;
    e.id = id;
    e.name = name;
    return e;
}
} // namespace

// The seed objects are made inside the folder so that getShapeByName finds house and tree in the
// shared shape table. For example, i = 0 sits at x -300, z 0 and i = 11 at x 250, z 80, since z
// cycles 0, 40, 80.
std::vector<std::string> fuzzSeeds()
{
    World& w = world();
    const auto cwd = w.inFolder();
    // Twelve objects split the root; links between objects and a file.
    std::vector<lLandObject*> made;
    for (int i = 0; i < 12; ++i)
    {
        Position at;
        at.origin = Vector3(-300.0f + 50.0f * static_cast<float>(i), 0.0f, 40.0f * static_cast<float>(i % 3));
        made.push_back(w.manager->createLandObject(getShapeByName(i % 2 ? "house" : "tree"), at, 1, 0));
    }
    // Three links join objects to objects or to the file. The last has an object end with id -1.
    const std::vector<ObjectLink> links = {{end(0, 1, ""), end(0, 2, "")},
                                           {end(0, 1, ""), end(1, -1, "net.rn2")},
                                           {end(0, 3, ""), end(1, -1, "net.rn2")},
                                           {end(0, -1, ""), end(0, 4, "")}};
    std::vector<std::string> seeds;
    // This makes two seeds from the same twelve objects: the image without links, then with the
    // four links.
    for (int withLinks = 0; withLinks < 2; ++withLinks)
    {
        // A fresh one-megabyte arena per seed; only its used bytes are copied out before release.
        misc::ImageArena arena(1);
        arena.open(nullptr, 1 << 20);
        buildSceneImage(globalRegisterManager, *w.land().memoryStorage(), withLinks ? links : std::vector<ObjectLink>{}, 1,
                        14, arena);
        seeds.emplace_back(static_cast<const char*>(arena.pointerAt(0)), static_cast<size_t>(arena.used()));
        arena.release();
    }
    // The objects are deleted only after both images are built, so both seeds record the same
    // twelve objects.
    for (lLandObject* o : made)
        delete o;
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    World& w = world();
    const auto cwd = w.inFolder();
    // The bytes go where loadScene("fuzz") looks, relative to the folder, which is why inFolder
    // must hold for the whole call.
    w.dir.write("Vudur/Terrain/Scenes/fuzz", std::string(reinterpret_cast<const char*>(data), size));
    std::set<viObject*> found;
    // If the load fails or throws before these are set, both stay 0. dropScene then gets [1, 0)
    // and deletes nothing.
    int64_t first = 0, count = 0;
    try
    {
        if (w.land().loadScene("fuzz"))
        {
            // Every object the scene can bring to life has an id of its table.
            first = w.land().sceneImageView()->firstId();
            count = w.land().sceneImageView()->tableCount();
            w.manager->queryBox(Vector3(-500, -100, -500), Vector3(500, 100, 500), &collect, &found, 9);
            // This segment runs along x at y 1, z 0, past the seed objects whose i % 3 is 0.
            w.manager->querySegment(Vector3(-1e5f, 1, 0), Vector3(1e5f, 1, 0), &collect, &found, 9);
            viObject* out[8];
            // The keys include an id of -1 and an empty file name, so lookups also run for ends
            // the image may not hold.
            const ObjectLinkEnd keys[] = {end(0, 1, ""), end(0, -1, ""), end(1, -1, "net.rn2"), end(1, -1, "")};
            for (const ObjectLinkEnd& k : keys)
                for (bool incoming : {false, true})
                {
                    const int32_t n = w.manager->findLinks(k, out, 8, incoming);
                    for (int32_t i = 0; i < n; ++i)
                        found.insert(out[i]);
                }
            char line[256];
            w.land().Report(line);
        }
    }
    catch (const misc::error&)
    {
    }
    // Objects with ids from the table's range are deleted before the next input. For example,
    // first 5 and count 12 give ids 5 to 16, and the cap bounds the loop when the table count is
    // huge.
    w.dropScene(std::max<int64_t>(first, 1), std::min<int64_t>(first + count, 2000001));
    return 0;
}
