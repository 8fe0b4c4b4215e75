// The normal build's stages over 10,000 to 1,000,000 placements: import of a scene file, and the
// creation of every object on a flat terrain, as live objects and as compact records.
#include "bench/HouseSquare.h"
#include "kelvane/Source/ObjectCreation.h"
#include "kelvane/Source/SceneFile.h"
#include "landscape/include/lSurface.h"
#include "landscape/include/lTerraDispatch.h"
#include "platform/win32/paths.h"
#include "tools/demo/DemoTree.h"
#include "world/Source/LandObjects/lTypeObjectManager.h"
#include "world/Source/Registry/RegisterManager.h"
#include "world/Source/Storages/LandSceneRecords.h"
#include "world/Source/viObjectManager_Implement.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <random>

namespace
{
// A folder with the shape table, a flat terrain of squares 10..13 by 16..18 and a scene file
// of n placements spread over it.
struct Fixture
{
    // Removed with all its contents when the Fixture is destroyed.
    std::filesystem::path dir;

    explicit Fixture(int64_t n)
    {
        // The random number in the folder name keeps two runs from sharing each other's folder, or
        // deleting it.
        dir = std::filesystem::temp_directory_path() / ("kelvane-bench-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(dir / "Vudur");
        std::string table = demo::crlf("StructureTable\n{\n    house { file = \"house.cmd\"; name = \"house\"; }\n}\n");
        platform::writeFileAtomic((dir / "Vudur/objects.sht").string(), table.data(), table.size());
        demo::writeTerrain((dir / "land.sqr").string(), 10, 13, 16, 18, 10.0f);
        std::string bytes = demo::encodeSceneFile({bench::houseSquare(n)});
        platform::writeFileAtomic((dir / "scene.scn").string(), bytes.data(), bytes.size());
    }
    // The error_code overload of remove_all reports a failure through ec instead of throwing out
    // of a destructor.
    ~Fixture()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

void import(benchmark::State& state)
{
    // The scene file is written once for all iterations. Each iteration opens and imports it into
    // fresh lists, so nothing carries over between rounds.
    Fixture f(state.range(0));
    std::string path = (f.dir / "scene.scn").string();
    for (auto _ : state)
    {
        kelvane::SceneFile file;
        file.open(path.c_str());
        SceneObjectList objects;
        SceneLinkList links;
        std::string errors;
        benchmark::DoNotOptimize(file.import(nullptr, objects, links, errors));
    }
    // One item per placement imported.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Live objects (the path of a build over a saved scene), or compact records (a first build).
void createAll(benchmark::State& state, bool asRecords)
{
    // Everything before the loop is set up once: the shape table, the terrain surface registered
    // as the land surface, and the imported object list that every round reuses.
    Fixture f(state.range(0));
    createTypeObjectManager()->load((f.dir / "Vudur").string().c_str(), "shadows.sht", nullptr);
    setTerraDispatch(createTerraDispatch());
    landscape::lSurface* surface = getTerraDispatch()->createSurface();
    surface->open(nullptr, (f.dir / "land.sqr").string().c_str());
    setLandSurface(surface);

    kelvane::SceneFile file;
    file.open((f.dir / "scene.scn").string().c_str());
    SceneObjectList objects;
    SceneLinkList links;
    std::string errors;
    file.import(nullptr, objects, links, errors);
    for (auto _ : state)
    {
        state.PauseTiming();
        // Every round starts with each object's id at -1 and with a new register manager and
        // object manager, all outside the timing.
        for (auto& e : objects) e.id = -1;
        createRegisterManager();
        createObjectManager(-1e6f, -1e6f, -1e6f, 1e6f, 1e6f, 1e6f);
        state.ResumeTiming();
        kelvane::CreationCounts counts;
        std::unique_ptr<LandSceneRecords> records;
        if (asRecords)
            records = kelvane::recordSceneObjects(globalObjectManager, objects, counts);
        else
            counts = kelvane::createSceneObjects(globalObjectManager, objects);
        // A round that creates a different number of objects than there are placements marks the
        // run as failed.
        if (counts.created != state.range(0)) state.SkipWithError("not every object was created");
        // Freeing the records and deleting both managers stay out of the timing. The globals are
        // set back to null once their objects are deleted.
        state.PauseTiming();
        records.reset();
        state.ResumeTiming();
        state.PauseTiming();
        globalObjectManager->deleteThis();
        globalObjectManager = nullptr;
        globalRegisterManager->deleteThis();
        globalRegisterManager = nullptr;
        state.ResumeTiming();
    }
    // Undoes the setup made before the loop: the land surface is cleared, then the type object
    // manager is destroyed.
    setLandSurface(nullptr);
    destroyTypeObjectManager(globalTypeObjectManager);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void creation(benchmark::State& state)
{
    createAll(state, false);
}

void records(benchmark::State& state)
{
    createAll(state, true);
}
} // namespace

BENCHMARK(import)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
// Runs one iteration per size, since each round creates every object anew, up to a million of
// them.
BENCHMARK(creation)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(records)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
