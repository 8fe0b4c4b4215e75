// Scene images and the fallback pair: exact bytes of a small scene, save-and-load round trips with
// the same search results, links, empty scenes, damaged images refused, and failed loads and
// saves that leave nothing half done.
#include "ShapeTableSupport.h"
#include "WorldTestSupport.h"
#include "image/include/ImageArena.h"
#include "math/ClipVolume.h"
#include "world/Source/LandObjects/lLandObject.h"
#include "world/Source/Registry/RegStorage.h"
#include "world/Source/Registry/RegisterManager.h"
#include "world/Source/ShapeQuadTree/ShapeQuadStorage.h"
#include "world/Source/Storages/LandObjectStorage.h"
#include "world/Source/Storages/ObjectLink.h"
#include "platform/win32/files.h"
#include "world/Source/Storages/SceneDirectory.h"
#include "world/Source/Storages/SceneFallbackFiles.h"
#include "world/Source/Storages/SceneImage.h"
#include "world/Source/viObjectManager_Implement.h"
#include "tools/testing/HeldRead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using worldtest::box;

namespace
{
const char* const shapesText = "StructureTable\n{\n"
                               " house_a { name = \"house_a\"; file = \"house.cmd\"; life = 100; index = 1; }\n"
                               " tree { name = \"tree\"; file = \"tree.cmd\"; life = 10; index = 2; }\n"
                               " shape_with_a_name_of_thirty_two_ { name = \"shape_with_a_name_of_thirty_two_\"; file = \"long.cmd\"; index = 3; }\n"
                               "}\n";

// Writes the raw bytes of v at offset at in b, in host byte order; b must already reach at +
// sizeof(T), because memcpy does not grow the string.
template <class T>
void put(std::string& b, size_t at, T v)
{
    std::memcpy(&b[at], &v, sizeof v);
}

// Reads a T from the raw bytes at offset at; memcpy is used so that an offset that is not aligned
// still reads correctly.
template <class T>
T get(const std::string& b, size_t at)
{
    T v;
    std::memcpy(&v, &b[at], sizeof v);
    return v;
}

// A self-relative link at `field` to `target`.
void rel(std::string& b, size_t field, size_t target)
{
    // Stores the target minus the field's own offset, so a reader adds the field offset to get the
    // target back; for example, field 40 and target 64 store 24, and field 504 and target 468
    // store -36.
    put<int32_t>(b, field, static_cast<int32_t>(target) - static_cast<int32_t>(field));
}

// An end that names a scene object by id, marked by kind 0.
ObjectLinkEnd objectEnd(int32_t id)
{
    ObjectLinkEnd e;
    e.kind = 0;
    e.id = id;
    return e;
}

// An end that names a file, marked by kind 1; it carries id -1 because it names no object.
ObjectLinkEnd fileEnd(const std::string& name)
{
    ObjectLinkEnd e;
    e.kind = 1;
    e.name = name;
    e.id = -1;
    return e;
}

// Builds a placement turned by angle radians about the vertical axis and set at (x, y, z); with
// angle 0 the three axes are the unit vectors, so the 48 bytes hold only the origin besides ones
// and zeros.
Position placedAt(float x, float y, float z, float angle = 0.0f)
{
    const float c = std::cos(angle), s = std::sin(angle);
    return Position(Vector3(c, 0, -s), Vector3(0, 1, 0), Vector3(s, 0, c), Vector3(x, y, z));
}

// Search callback: adds the id of each object offered to the std::set<int32_t> passed as data, and
// returns true for every object.
bool collect(viObject* o, viSearch*, void* data)
{
    static_cast<std::set<int32_t>*>(data)->insert(o->getId());
    return true;
}

// Each test gets a temporary working folder made current, the shape table from shapesText, fake
// models for the three model files, a fresh registry, and an object manager spanning -1e6 to 1e6
// on every axis.
class SceneTest : public ::testing::Test
{
protected:
    // The shape table must be loaded before any place call looks a shape up by name; the model
    // keys are upper case although the table writes the file names in lower case, and long.cmd
    // shares the tree model.
    void SetUp() override
    {
        tables.write("objects.sht", shapesText);
        ASSERT_TRUE(tables.load()) << worldtest::OutputCapture::text();
        resources.models["HOUSE.CMD"] = &house;
        resources.models["TREE.CMD"] = &tree;
        resources.models["LONG.CMD"] = &tree;
        work.mkdir("Vudur/Terrain/Scenes");
        createRegisterManager();
        manager = createObjectManager(-1e6f, -1e6f, -1e6f, 1e6f, 1e6f, 1e6f);
    }
    void TearDown() override
    {
        // The manager is deleted before the registry, the same order reload uses.
        if (manager) manager->deleteThis();
        if (globalRegisterManager) globalRegisterManager->deleteThis();
    }
    // The tool's "Reload storage": a new manager and registry, nothing in them.
    void reload()
    {
        // The old manager goes before the registry its objects were registered with, and the new
        // registry exists before the new manager is made.
        manager->deleteThis();
        globalRegisterManager->deleteThis();
        createRegisterManager();
        manager = createObjectManager(-1e6f, -1e6f, -1e6f, 1e6f, 1e6f, 1e6f);
    }
    lLandObject* place(const char* shape, const Position& at)
    {
        // FallbackPairIsWrittenAndRead places "TREE" and "HOUSE_A" and still gets only the two
        // lower-case names in its .dmf, so the lookup in getShapeByName matches shape names
        // without regard to case.
        return manager->createLandObject(getShapeByName(shape), at, 1, 0);
    }
    // Takes the land storage to be the manager's first storage; the cast is static, so nothing
    // checks the type.
    LandObjectStorage& land() { return *static_cast<LandObjectStorage*>(manager->storages()[0]); }
    RegLandObjectStorage& registryLand()
    {
        // The registry storage found under the same mask value that every search in these tests
        // passes.
        return *dynamic_cast<RegLandObjectStorage*>(globalRegisterManager->storageByMask(9));
    }
    std::set<int32_t> inBox(const Box3& b)
    {
        // The result is a set, so comparisons between searches ignore the order in which objects
        // are offered and any repeats.
        std::set<int32_t> ids;
        manager->queryBox(b.min, b.max, &collect, &ids, 9);
        return ids;
    }
    std::vector<int32_t> linked(const ObjectLinkEnd& key, bool incoming, int32_t capacity = 16)
    {
        std::vector<viObject*> out(static_cast<size_t>(capacity));
        const int32_t n = manager->findLinks(key, out.data(), capacity, incoming);
        std::vector<int32_t> ids;
        for (int32_t i = 0; i < n; ++i)
            ids.push_back(out[static_cast<size_t>(i)]->getId());
        return ids;
    }
    // Objects 1, 2 and 5 (house_a, tree, house_a); ids 3 and 4 are given back.
    void smallScene()
    {
        place("house_a", placedAt(10, 0, 20));
        place("tree", placedAt(-30, 1, 40, 0.5f));
        lLandObject* three = place("tree", placedAt(0, 0, 0));
        lLandObject* four = place("tree", placedAt(0, 0, 0));
        place("house_a", placedAt(100, 2, -50));
        // Deleting objects 3 and 4 after object 5 exists leaves their slots empty, while the ids
        // still run from 1 to 5.
        delete three;
        delete four;
    }
    // The small scene's image over ids [1, 6), built in memory.
    std::string smallImage(const std::vector<ObjectLink>& links)
    {
        // The arena is opened with 1 << 20 bytes of room, far more than this image needs; only
        // arena.used() bytes are copied, and the copy is made before release while pointerAt(0)
        // still points at the image.
        misc::ImageArena arena(1);
        arena.open(nullptr, 1 << 20);
        // Ids 1 to 6 with the end excluded, so the object table gets five slots.
        EXPECT_NE(buildSceneImage(globalRegisterManager, *land().memoryStorage(), links, 1, 6, arena), nullptr);
        std::string bytes(static_cast<const char*>(arena.pointerAt(0)), static_cast<size_t>(arena.used()));
        arena.release();
        return bytes;
    }
    std::vector<ObjectLink> smallLinks() const
    {
        // Three links give four entries: objects 1, 2 and 5 and the file net.rn2, which both
        // object 1 and object 5 point to.
        return {{objectEnd(1), fileEnd("net.rn2")}, {objectEnd(1), objectEnd(2)}, {objectEnd(5), fileEnd("net.rn2")}};
    }

    testing_support::TempDir work;
    testing_support::ScopedCwd cwd{work.path()};
    worldtest::OutputCapture out;
    worldtest::ShapeTableFolder tables;
    worldtest::FakeResourceManager resources;
    worldtest::FakeModel house{box(-5, 0, -5, 5, 8, 5), 8.0f};
    worldtest::FakeModel tree{box(-1, 0, -1, 1, 6, 1), 6.0f};
    viObjectManager_Implement* manager = nullptr;
};
} // namespace

TEST_F(SceneTest, SmallSceneImageBytes)
{
    // The expected image is written out field by field, then compared byte for byte with what
    // buildSceneImage produced.
    smallScene();
    const std::string bytes = smallImage(smallLinks());

    // Header, names, object table, records, root node, items, entries, entry name, link arrays.
    std::string x(528, '\0');
    // Magic word, then version 3; AnotherVersionIsNotFoundAndThePairIsTried writes 2 here, and the
    // load then treats the file as not found.
    std::memcpy(&x[0], "bsf ", 4);
    put<int32_t>(x, 4, 3);
    put<int32_t>(x, 8, 1);
    // The first id and the end id, 1 and 6, followed by four floats of the manager's ±1e6 range.
    put<int32_t>(x, 12, 6);
    put<float>(x, 16, -1e6f);
    put<float>(x, 20, 1e6f);
    put<float>(x, 24, -1e6f);
    put<float>(x, 28, 1e6f);
    // The same mask value the fixture passes to searches, then the two distinct shape names, which
    // sit in 32-byte slots at 64 and 96.
    put<int32_t>(x, 32, 9);
    put<int32_t>(x, 36, 2);
    rel(x, 40, 64);
    // Five table slots at 128, one for each id from 1 to 5; the root node at 304; and four link
    // entries at 384.
    put<int32_t>(x, 44, 5);
    rel(x, 48, 128);
    rel(x, 52, 304);
    put<int32_t>(x, 56, 4);
    rel(x, 60, 384);
    std::memcpy(&x[64], "HOUSE_A", 7);
    std::memcpy(&x[96], "TREE", 4);
    // Slots hold self-relative offsets to the records; the slots for ids 3 and 4, at 136 and 140,
    // stay zero because those objects were deleted.
    rel(x, 128, 148);
    rel(x, 132, 200);
    rel(x, 144, 252);
    // Each record is 52 bytes: the 48-byte Position, then a self-relative offset to its shape
    // name, so both houses point at the name at 64. Worked: 148 + 52 = 200, 200 + 52 = 252 and 252
    // + 52 = 304, where the root begins.
    const struct
    {
        size_t at;
        Position p;
        size_t name;
    } records[] = {{148, placedAt(10, 0, 20), 64}, {200, placedAt(-30, 1, 40, 0.5f), 96}, {252, placedAt(100, 2, -50), 64}};
    for (const auto& r : records)
    {
        std::memcpy(&x[r.at], &r.p, 48);
        rel(x, r.at + 48, r.name);
    }
    // The y bounds come from the live tree, not from constants; the checks fix the minimum at 0
    // and the maximum at no less than 8, the height of the house model.
    const ShapeQuadTree* root = land().memoryStorage()->getRoot();
    const float bounds[6] = {-1e6f, 1e6f, -1e6f, 1e6f, root->minY(), root->maxY()};
    EXPECT_EQ(bounds[4], 0.0f);
    EXPECT_GE(bounds[5], 8.0f);
    std::memcpy(&x[304], bounds, sizeof bounds);
    // Both words hold 3, the number of objects; the offset at 304 + 48 points to 356, right after
    // the 52-byte node.
    put<int32_t>(x, 304 + 28, 3);
    put<int32_t>(x, 304 + 44, 3);
    rel(x, 304 + 48, 356);
    // Three 8-byte items for ids 1, 2 and 5, with their second words zero; 380 holds 4, the entry
    // count written again right before the entries, which the "count word differs" case alters.
    put<int32_t>(x, 356, 1);
    put<int32_t>(x, 364, 2);
    put<int32_t>(x, 372, 5);
    put<int32_t>(x, 380, 4);
    // Entries: object 1, object 2, object 5, file "net.rn2".
    const size_t e0 = 384, e1 = 412, e2 = 440, e3 = 468;
    put<int32_t>(x, e0 + 8, 1);
    put<int32_t>(x, e0 + 12, 2);
    rel(x, e0 + 16, 504);
    put<int32_t>(x, e1 + 8, 2);
    put<int32_t>(x, e1 + 20, 1);
    rel(x, e1 + 24, 512);
    put<int32_t>(x, e2 + 8, 5);
    put<int32_t>(x, e2 + 12, 1);
    rel(x, e2 + 16, 516);
    // The file entry: kind 1, its name at 496, id -1, and two incoming links, from objects 1 and
    // 5.
    put<int32_t>(x, e3, 1);
    rel(x, e3 + 4, 496);
    put<int32_t>(x, e3 + 8, -1);
    put<int32_t>(x, e3 + 20, 2);
    rel(x, e3 + 24, 520);
    // Eight bytes, so the terminating zero of "net.rn2" is copied too.
    std::memcpy(&x[496], "net.rn2", 8);
    // Link arrays hold self-relative offsets to entries, not ids: object 1's outgoing array lists
    // net.rn2 and then object 2, in the order the links were given.
    rel(x, 504, e3);
    rel(x, 508, e1);
    rel(x, 512, e0);
    rel(x, 516, e3);
    rel(x, 520, e0);
    rel(x, 524, e2);

    // Sizes are compared first so that the byte loop cannot read past bytes; the loop reports the
    // first byte that differs.
    ASSERT_EQ(bytes.size(), x.size());
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ(static_cast<int>(static_cast<unsigned char>(bytes[i])), static_cast<int>(static_cast<unsigned char>(x[i])))
            << "byte " << i;
}

TEST_F(SceneTest, SavedSceneHasTheWholeLandRangeInItsTable)
{
    smallScene();
    // A path with backslashes is accepted; the header's first id and end id stay 1 and 6, yet the
    // table gets 1999999 slots, the whole land id range.
    ASSERT_TRUE(manager->saveScene("Vudur\\Terrain\\Scenes\\small.bsf", 0, smallLinks()));
    const std::string bytes = work.read("Vudur/Terrain/Scenes/small.bsf");
    ASSERT_GT(bytes.size(), 64u);
    EXPECT_EQ(get<int32_t>(bytes, 8), 1);
    EXPECT_EQ(get<int32_t>(bytes, 12), 6);
    EXPECT_EQ(get<int32_t>(bytes, 44), 1999999);
    // Nothing but the saved image beside it: the temporary file was renamed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work / "Vudur/Terrain/Scenes"),
                            std::filesystem::directory_iterator()),
              1);

    reload();
    // The scene is saved under Vudur/Terrain/Scenes and loaded by its bare file name.
    ASSERT_TRUE(land().loadScene("small.bsf"));
    const SceneImageView* view = land().sceneImageView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->tableCount(), 1999999);
    const SceneShapeName* name = nullptr;
    ASSERT_NE(view->sceneImageObjectById(5, &name), nullptr);
    EXPECT_EQ(SceneImageView::nameText(*name), "HOUSE_A");
    // Id 3 has an empty slot, while ids 0 and 2000000 lie outside the table; all three give null.
    EXPECT_EQ(view->sceneImageObjectById(3), nullptr);
    EXPECT_EQ(view->sceneImageObjectById(0), nullptr);
    EXPECT_EQ(view->sceneImageObjectById(2000000), nullptr);
    // A new object takes the first id after the scene's.
    EXPECT_EQ(place("tree", placedAt(0, 0, 0))->getId(), 6);
}

TEST_F(SceneTest, RoundTripGivesTheSameObjectsToEverySearch)
{
    // A fixed seed gives the same 400 placements on every run.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> pos(-3000.0f, 3000.0f), turn(0.0f, 3.0f);
    for (int i = 0; i < 400; ++i)
        place(i % 3 ? "tree" : "house_a", placedAt(pos(rng), 0.0f, pos(rng), turn(rng)));
    // The tree must be more than two levels deep, so that searches of the loaded scene walk child
    // nodes too.
    ASSERT_GT(land().memoryStorage()->getRoot()->statistics().maxlevel, 2);
    // The first box holds every object and the second only the origin; the 30 boxes added below
    // widen by 50 per step, so the first of them has no width in x.
    std::vector<Box3> boxes = {box(-1e5f, -100, -1e5f, 1e5f, 100, 1e5f), box(-10, -10, -10, 10, 10, 10)};
    for (int i = 0; i < 30; ++i)
    {
        const float x = pos(rng), z = pos(rng);
        boxes.push_back(box(x, 0, z, x + 50.0f * static_cast<float>(i), 3, z + 300));
    }
    std::vector<std::set<int32_t>> before;
    for (const Box3& b : boxes)
        before.push_back(inBox(b));
    std::set<int32_t> alongSegment;
    manager->querySegment(Vector3(-3000, 2, -3000), Vector3(3000, 2, 3000), &collect, &alongSegment, 9);
    std::map<int32_t, std::pair<std::string, Vector3>> placed;
    // The first box holds every object, so every placed object has its shape name and origin
    // recorded.
    for (int32_t id : before[0])
    {
        auto* o = dynamic_cast<lLandObject*>(globalRegisterManager->getObject(id));
        placed[id] = {o->GetShape()->name, o->getPosition(0)->origin};
    }
    ASSERT_EQ(placed.size(), 400u);
    char report[256];
    land().Report(report);
    const std::string memoryLine = report;

    // Saved with no links under a name without an extension, then loaded with an upper-case name;
    // loadScene is expected to return 0 here.
    ASSERT_TRUE(manager->saveScene("Vudur/Terrain/Scenes/round", 0, {}));
    reload();
    EXPECT_EQ(manager->loadScene("ROUND", 0), 0);
    ASSERT_TRUE(land().isSceneLoaded());
    EXPECT_EQ(land().GetCount(), 400);
    land().Report(report);
    // After the load, the report line keeps the memory storage's numbers word for word, under the
    // file storage's name.
    EXPECT_EQ(std::string(report), "\tShapeQuadFileStorage" + memoryLine.substr(std::strlen("\tShapeQuadStorage")));

    // A small search creates only the objects it reaches.
    EXPECT_EQ(inBox(boxes[2]), before[2]);
    // Objects of a loaded scene are made only when a search reaches them, so one small search
    // leaves fewer than 400 in the registry.
    EXPECT_LT(registryLand().GetCount(), 400);
    for (size_t i = 0; i < boxes.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(inBox(boxes[i]), before[i]);
    }
    std::set<int32_t> segmentAfter;
    manager->querySegment(Vector3(-3000, 2, -3000), Vector3(3000, 2, 3000), &collect, &segmentAfter, 9);
    EXPECT_EQ(segmentAfter, alongSegment);
    // Each recorded id must now yield an object with the same shape and the same x and z, compared
    // exactly; y is not checked.
    for (const auto& [id, what] : placed)
    {
        auto* o = dynamic_cast<lLandObject*>(globalRegisterManager->getObject(id));
        ASSERT_NE(o, nullptr) << id;
        EXPECT_EQ(o->GetShape()->name, what.first);
        EXPECT_EQ(o->getPosition(0)->origin.x, what.second.x);
        EXPECT_EQ(o->getPosition(0)->origin.z, what.second.z);
    }
}

TEST_F(SceneTest, LinksOfALoadedScene)
{
    smallScene();
    const std::string longName = "Vudur\\Roads\\a_road_network_with_a_long_name.rn2";
    std::vector<ObjectLink> links = smallLinks();
    // Adds a long file name, a second copy of the 1→2 link, and a link from an id -1 end to object
    // 5.
    links.push_back({objectEnd(2), fileEnd(longName)});
    links.push_back({objectEnd(1), objectEnd(2)});
    links.push_back({objectEnd(-1), objectEnd(5)});
    // Links given to saveScene are not held by the live manager: object 1 has no links before the
    // save.
    EXPECT_EQ(linked(objectEnd(1), false), std::vector<int32_t>{});
    ASSERT_TRUE(manager->saveScene("Vudur/Terrain/Scenes/linked", 0, links));
    reload();
    manager->loadScene("linked", 0);

    // The duplicate link is kept, so object 1 gives 2 twice; with capacity 1 only the first is
    // written.
    EXPECT_EQ(linked(objectEnd(1), false), (std::vector<int32_t>{2, 2}));
    EXPECT_EQ(linked(objectEnd(1), false, 1), std::vector<int32_t>{2});
    EXPECT_EQ(linked(objectEnd(2), true), (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(linked(fileEnd("net.rn2"), true), (std::vector<int32_t>{1, 5}));
    EXPECT_EQ(linked(fileEnd(longName), true), std::vector<int32_t>{2});
    // A file end has no outgoing links, and a file that no link names gives none.
    EXPECT_EQ(linked(fileEnd("net.rn2"), false), std::vector<int32_t>{});
    EXPECT_EQ(linked(fileEnd("other.rn2"), true), std::vector<int32_t>{});
    // An end for an object that was not created links to 5, and sorts after every real id.
    EXPECT_EQ(linked(objectEnd(-1), false), std::vector<int32_t>{5});
    // Object 5 reports no incoming links, even though the -1 end links to it.
    EXPECT_EQ(linked(objectEnd(5), true), std::vector<int32_t>{});
    const SceneImageHeader* h = land().sceneImage();
    // Six entries: objects 1, 2 and 5, then the -1 end, then the long file name, which begins with
    // an upper-case V, and net.rn2 last.
    ASSERT_EQ(h->entries.size(), 6);
    EXPECT_EQ(h->entries[3].id.get(), -1);
    EXPECT_EQ(h->entries[4].kind.get(), 1);
    EXPECT_STREQ(h->entries[4].name.get(), longName.c_str());
    // findSceneEntry finds a file by kind and name, or an object by its id alone.
    EXPECT_EQ(land().sceneImageView()->findSceneEntry(1, "net.rn2"), &h->entries[5]);
    EXPECT_EQ(land().sceneImageView()->findSceneEntry(5), &h->entries[2]);
}

TEST_F(SceneTest, EmptyScene)
{
    // A scene with no objects has end id 0, no names, and no entries, with a zero entry offset.
    ASSERT_TRUE(manager->saveScene("Vudur/Terrain/Scenes/empty", 0, {}));
    const std::string bytes = work.read("Vudur/Terrain/Scenes/empty");
    EXPECT_EQ(get<int32_t>(bytes, 12), 0);
    EXPECT_EQ(get<int32_t>(bytes, 36), 0);
    EXPECT_EQ(get<int32_t>(bytes, 56), 0);
    EXPECT_EQ(get<int32_t>(bytes, 60), 0);
    // This tree takes id 1 before the load; loading the empty image keeps it countable and
    // findable.
    place("tree", placedAt(1, 0, 1));
    ASSERT_TRUE(land().loadScene("empty"));
    EXPECT_EQ(land().sceneImage()->root->count.get(), 0);
    EXPECT_EQ(land().GetCount(), 1);
    EXPECT_EQ(inBox(box(-1e5f, -10, -1e5f, 1e5f, 10, 1e5f)).size(), 1u);
    EXPECT_EQ(linked(objectEnd(1), false), std::vector<int32_t>{});
    // The image has no ids; the next id stays past the tree placed before the load.
    EXPECT_EQ(registryLand().firstId(), 1u);
    EXPECT_EQ(registryLand().nextId(), 2u);
}

TEST_F(SceneTest, FallbackPairIsWrittenAndRead)
{
    // Ids: 1 house, 2 tree, 3 deleted, 4 house, and 5 to 16 for the twelve trees below, so 15
    // objects are saved and 16 records written.
    place("house_a", placedAt(10, 0, 10));
    place("TREE", placedAt(20, 0, 20));
    delete place("tree", placedAt(0, 0, 0));
    place("HOUSE_A", placedAt(30, 0, 30));
    // Enough objects in one cell to split the root.
    for (int i = 0; i < 12; ++i)
        place("tree", placedAt(-500.0f + 80.0f * static_cast<float>(i), 0, -400));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(land().saveFallbackPair("pair"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Save objects.dmf...\nOk\nSave 15 objects to objectstorage.csf...\nOk\n");

    const std::string dmf = work.read("Vudur/Terrain/pair.dmf");
    ASSERT_GE(dmf.size(), 32u);
    // Offsets in the .dmf are absolute: 2 names, 16 records from id 1, names at 32 and records at
    // 96.
    EXPECT_EQ(get<int32_t>(dmf, 0), 1);
    EXPECT_EQ(get<int32_t>(dmf, 12), 2);
    EXPECT_EQ(get<int32_t>(dmf, 16), 16);
    EXPECT_EQ(get<int32_t>(dmf, 20), 1);
    EXPECT_EQ(get<int32_t>(dmf, 24), 32);
    EXPECT_EQ(get<int32_t>(dmf, 28), 96);
    EXPECT_EQ(std::string(&dmf[32], 32), std::string("house_a") + std::string(25, '\0'));
    EXPECT_EQ(std::string(&dmf[64], 32), std::string("tree") + std::string(28, '\0'));
    ASSERT_EQ(dmf.size(), 96u + 16 * 52);
    // Each 52-byte record ends with a shape index: 0 for house_a, 1 for tree, and -1 for the
    // deleted id 3, whose placement is zeroed; id 4's origin x at +36 is 30.
    EXPECT_EQ(get<int32_t>(dmf, 96 + 48), 0);
    EXPECT_EQ(get<int32_t>(dmf, 96 + 52 + 48), 1);
    EXPECT_EQ(get<int32_t>(dmf, 96 + 2 * 52 + 48), -1);
    EXPECT_EQ(dmf.substr(96 + 2 * 52, 48), std::string(48, '\0'));
    EXPECT_EQ(get<int32_t>(dmf, 96 + 3 * 52 + 48), 0);
    EXPECT_EQ(get<float>(dmf, 96 + 3 * 52 + 36), 30.0f);

    const std::string csf = work.read("Vudur/Terrain/pair.csf");
    // The word at 32 gives the root at 36; a node's word at +32 is its self-relative parent
    // offset, 0 at the root, and +36 is the offset of its child table relative to the node.
    const int32_t root = get<int32_t>(csf, 32);
    ASSERT_EQ(root, 36);
    EXPECT_EQ(get<int32_t>(csf, root + 32), 0);
    const int32_t table = get<int32_t>(csf, root + 36);
    ASSERT_NE(table, 0);
    for (int i = 0; i < 4; ++i)
    {
        const int32_t child = root + get<int32_t>(csf, static_cast<size_t>(root + table + 4 * i));
        // Each of the four children leads back to the root through its word at +32.
        EXPECT_EQ(child + get<int32_t>(csf, static_cast<size_t>(child + 32)), root) << i;
    }

    const std::set<int32_t> before = inBox(box(-1e5f, -10, -1e5f, 1e5f, 10, 1e5f));
    reload();
    // There is no "pair" scene image, so the load prints the error, then reads the pair files; no
    // image is mapped, yet a scene counts as loaded.
    EXPECT_TRUE(land().loadScene("pair"));
    EXPECT_TRUE(out.printed("Error: scene file pair not found\n"));
    EXPECT_EQ(land().sceneImage(), nullptr);
    EXPECT_TRUE(land().isSceneLoaded());
    EXPECT_EQ(inBox(box(-1e5f, -10, -1e5f, 1e5f, 10, 1e5f)), before);
    EXPECT_EQ(linked(objectEnd(1), false), std::vector<int32_t>{});
    // The next id is 17, one past the 16 records.
    EXPECT_EQ(registryLand().nextId(), 17u);
}

TEST_F(SceneTest, FallbackStampsAndEmptyTree)
{
    // The two stamp words land at offsets 4 and 8 of both files.
    const uint32_t stamp[2] = {5, 7};
    ASSERT_TRUE(writeCsf(*land().memoryStorage(), stamp, "Vudur/Terrain/t.csf"));
    // Ids from 1 to 1 are an empty range, so the .dmf has no records.
    ASSERT_TRUE(writeDmf(globalRegisterManager, 1, 1, stamp, "Vudur/Terrain/t.dmf"));
    for (const char* f : {"Vudur/Terrain/t.csf", "Vudur/Terrain/t.dmf"})
    {
        SCOPED_TRACE(f);
        const std::string bytes = work.read(f);
        EXPECT_EQ(get<uint32_t>(bytes, 4), 5u);
        EXPECT_EQ(get<uint32_t>(bytes, 8), 7u);
    }
    const std::string csf = work.read("Vudur/Terrain/t.csf");
    // Header, one node and no items or child table.
    ASSERT_EQ(csf.size(), 36u + 48u);
    // The single node has no child table, and its word at +44 holds 48, the node's size.
    EXPECT_EQ(get<int32_t>(csf, 36 + 36), 0);
    EXPECT_EQ(get<int32_t>(csf, 36 + 44), 48);
    DmfView view;
    const Box3 world(Vector3(-1e6f, -1e6f, -1e6f), Vector3(1e6f, 1e6f, 1e6f));
    ASSERT_TRUE(view.open("Vudur/Terrain/t.dmf", world));
    // An empty range has no record for id 1, and opening a missing file fails.
    EXPECT_EQ(view.record(1), nullptr);
    EXPECT_FALSE(view.open("Vudur/Terrain/none.dmf", world));
}

TEST_F(SceneTest, DamagedImagesAreRefusedAndLeaveNoScene)
{
    smallScene();
    const std::string good = smallImage(smallLinks());
    struct Case
    {
        const char* name;
        std::function<void(std::string&)> damage;
        const char* error;
    };
    // Each case damages a copy of the good image at offsets from the layout traced in
    // SmallSceneImageBytes, and names a phrase the error message must contain. Worked: cutting at
    // 140 stops inside the table at 128, cutting at 450 stops inside the entry at 440, and
    // -1000000.06f is the float one step of 0.0625 below -1e6.
    const Case cases[] = {
        {"shorter than its header", [](std::string& b) { b.resize(40); }, "try outside file access"},
        {"cut in the table", [](std::string& b) { b.resize(140); }, "scene object table"},
        {"cut in the entries", [](std::string& b) { b.resize(450); }, "scene link entries"},
        {"huge object table", [](std::string& b) { put<int32_t>(b, 44, 0x7fffffff); }, "scene object table"},
        {"negative name count", [](std::string& b) { put<int32_t>(b, 36, -3); }, "scene shape names"},
        {"record outside", [](std::string& b) { rel(b, 132, 100000); }, "scene object record"},
        {"name outside", [](std::string& b) { rel(b, 148 + 48, 520); }, "scene shape name"},
        // The world box is -1e6 to 1e6: a placement beyond it, or not a number, is met nowhere it stands.
        {"axis not a number", [](std::string& b) { put<float>(b, 148 + 16, NAN); }, "(placement not finite)"},
        {"origin infinite", [](std::string& b) { put<float>(b, 148 + 44, -INFINITY); }, "(placement not finite)"},
        {"origin far out", [](std::string& b) { put<float>(b, 148 + 36, 1e20f); }, "(origin outside the world box)"},
        {"origin just below the box", [](std::string& b) { put<float>(b, 148 + 40, -1000000.06f); },
         "(origin outside the world box)"},
        {"count word differs", [](std::string& b) { put<int32_t>(b, 380, 3); }, "scene link entries"},
        {"name without end", [](std::string& b) { rel(b, 468 + 4, 524); }, "no terminator"},
        {"link between entries", [](std::string& b) { rel(b, 504, 470); }, "not at an entry"},
        {"link outside the entries", [](std::string& b) { rel(b, 504, 304); }, "not at an entry"},
        {"null link", [](std::string& b) { put<int32_t>(b, 508, 0); }, "not at an entry"},
        {"entries out of order", [](std::string& b) { put<int32_t>(b, 412 + 8, 7); }, "out of order"},
        {"root outside", [](std::string& b) { rel(b, 52, 600); }, "quad tree root"},
        {"items outside", [](std::string& b) { put<int32_t>(b, 304 + 44, 300); }, "quad tree items"},
    };
    // A good scene is loaded before every bad one, so a failed load must also drop the scene that
    // was already there.
    ASSERT_TRUE(manager->saveScene("Vudur/Terrain/Scenes/good", 0, smallLinks()));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string bad = good;
        c.damage(bad);
        work.write("Vudur/Terrain/Scenes/bad", bad);
        ASSERT_TRUE(land().loadScene("good"));
        try
        {
            manager->loadScene("bad", 0);
            ADD_FAILURE() << "no error";
        }
        catch (const misc::error& e)
        {
            EXPECT_NE(std::string(e.message()).find(c.error), std::string::npos) << e.message();
            // The message names the file with an upper-case Scenes folder and a backslash.
            EXPECT_NE(std::string(e.message()).find("SCENES\\bad"), std::string::npos) << e.message();
        }
        EXPECT_EQ(land().sceneImage(), nullptr);
        EXPECT_FALSE(land().isSceneLoaded());
        EXPECT_FALSE(registryLand().sceneLoaded());
        EXPECT_EQ(land().loadedFileStorage(), nullptr);
        // The objects in memory are still found, and nothing reads the unmapped image.
        EXPECT_EQ(inBox(box(-1e5f, -10, -1e5f, 1e5f, 10, 1e5f)).size(), 3u);
        EXPECT_EQ(linked(objectEnd(1), false), std::vector<int32_t>{});
    }
}

TEST_F(SceneTest, AnotherVersionIsNotFoundAndThePairIsTried)
{
    smallScene();
    std::string image = smallImage({});
    // Only the version word differs from a good image, yet the file counts as not found and the
    // load falls back to pair files that do not exist, so it returns false.
    put<int32_t>(image, 4, 2);
    work.write("Vudur/Terrain/Scenes/old", image);
    ASSERT_TRUE(manager->saveScene("Vudur/Terrain/Scenes/good", 0, {}));
    ASSERT_TRUE(land().loadScene("good"));

    EXPECT_FALSE(land().loadScene("old"));
    EXPECT_TRUE(out.printed("Error: scene file old not found\n"));
    EXPECT_FALSE(land().isSceneLoaded());
    EXPECT_TRUE(land().isInitialised());
    EXPECT_FALSE(registryLand().sceneLoaded());
    EXPECT_EQ(land().sceneImage(), nullptr);
    // The storage stays initialised and keeps the three objects made in memory.
    EXPECT_EQ(land().GetCount(), 3);

    // A .dmf shorter than its header is an error, and leaves no scene either.
    work.write("Vudur/Terrain/old.dmf", std::string(20, '\1'));
    ASSERT_TRUE(land().loadScene("good"));
    EXPECT_THROW(land().loadScene("old"), misc::error);
    EXPECT_FALSE(land().isSceneLoaded());
    EXPECT_FALSE(registryLand().sceneLoaded());
    // Object records reaching past the end of the file.
    std::string dmf(32, '\0');
    put<int32_t>(dmf, 16, 1000);
    put<int32_t>(dmf, 28, 32);
    work.write("Vudur/Terrain/old.dmf", dmf);
    EXPECT_THROW(land().loadScene("old"), misc::error);

    // Records of ids 100 and 101: a house_a, and an id without an object whose placement is not read.
    // The world box is -1e6 to 1e6: a house beyond it, or not a number, makes the file damaged.
    dmf.assign(64 + 2 * 52, '\0');
    put<int32_t>(dmf, 0, 1);
    put<int32_t>(dmf, 12, 1);
    put<int32_t>(dmf, 16, 2);
    put<int32_t>(dmf, 20, 100);
    put<int32_t>(dmf, 24, 32);
    put<int32_t>(dmf, 28, 64);
    std::memcpy(&dmf[32], "house_a", 7);
    for (int i : {0, 4, 8}) put<float>(dmf, 64 + static_cast<size_t>(i) * 4, 1.0f);
    put<int32_t>(dmf, 64 + 48, 0);
    put<float>(dmf, 64 + 52, NAN);
    put<int32_t>(dmf, 64 + 52 + 48, -1);
    const struct
    {
        size_t at;
        float value;
        const char* error;
    } places[] = {{64 + 36, 1e6f, nullptr},
                  {64 + 36, 1e20f, "bad .dmf object record of id 100 (origin outside the world box)"},
                  {64 + 44, -1000000.06f, "bad .dmf object record of id 100 (origin outside the world box)"},
                  {64 + 4, INFINITY, "bad .dmf object record of id 100 (placement not finite)"}};
    for (const auto& p : places)
    {
        SCOPED_TRACE(p.value);
        std::string bytes = dmf;
        put<float>(bytes, p.at, p.value);
        work.write("Vudur/Terrain/old.dmf", bytes);
        ASSERT_TRUE(land().loadScene("good"));
        if (!p.error)
        {
            EXPECT_TRUE(land().loadScene("old"));
            EXPECT_NE(globalRegisterManager->getObject(100), nullptr);
            // Id 101 has no object because its shape index is -1.
            EXPECT_EQ(globalRegisterManager->getObject(101), nullptr);
            continue;
        }
        try
        {
            land().loadScene("old");
            ADD_FAILURE() << "no error";
        }
        catch (const misc::error& e)
        {
            EXPECT_NE(std::string(e.message()).find(p.error), std::string::npos) << e.message();
            EXPECT_NE(std::string(e.message()).find("old.dmf"), std::string::npos) << e.message();
        }
        EXPECT_FALSE(land().isSceneLoaded());
        EXPECT_FALSE(registryLand().sceneLoaded());
    }
}

TEST_F(SceneTest, FailedSavesKeepTheEarlierFile)
{
    smallScene();
    ASSERT_TRUE(manager->saveScene("Vudur/Terrain/Scenes/keep", 0, smallLinks()));
    const std::string before = work.read("Vudur/Terrain/Scenes/keep");

    // This name is 32 characters long, so the save below fails with "at most 31", and the earlier
    // file must stay as it was.
    lLandObject* longName = place("shape_with_a_name_of_thirty_two_", placedAt(0, 0, 0));
    ASSERT_NE(longName, nullptr);
    try
    {
        manager->saveScene("Vudur/Terrain/Scenes/keep", 0, {});
        ADD_FAILURE() << "no error";
    }
    catch (const misc::error& e)
    {
        EXPECT_NE(std::string(e.message()).find("at most 31"), std::string::npos) << e.message();
    }
    EXPECT_EQ(work.read("Vudur/Terrain/Scenes/keep"), before);
    const uint32_t stamp[2] = {0, 0};
    // writeDmf over ids 1 to 10 meets the same long name and leaves no keep.dmf; the Scenes folder
    // still holds only keep, with no leftover temporary file.
    EXPECT_THROW(writeDmf(globalRegisterManager, 1, 10, stamp, "Vudur/Terrain/keep.dmf"), misc::error);
    EXPECT_FALSE(std::filesystem::exists(work / "Vudur/Terrain/keep.dmf"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work / "Vudur/Terrain/Scenes"),
                            std::filesystem::directory_iterator()),
              1);
    delete longName;

    // A file that cannot be written, or a name too long for a file, is an error naming it with the
    // reason; no name, or no registry, is a scene not saved.
    const std::string tooLong(300, 'n');
    const struct
    {
        std::string name;
        std::string reason;
    } unwritable[] = {{"no/such/folder/scene", "No such file or directory"}, {tooLong, "File name too long"}};
    for (const auto& c : unwritable)
    {
        SCOPED_TRACE(c.reason);
        try
        {
            manager->saveScene(c.name.c_str(), 0, {});
            ADD_FAILURE() << "no error";
        }
        catch (const misc::error& e)
        {
            EXPECT_STREQ(e.message(), ("Scene " + c.name + " not written: " + c.name + " cannot be created: " + c.reason)
                                          .c_str());
        }
    }
    // A scene larger than one image: said with its size and the limit, and nothing written.
    land().setImageLimit(200);
    try
    {
        manager->saveScene("Vudur/Terrain/Scenes/keep", 0, smallLinks());
        ADD_FAILURE() << "no error";
    }
    catch (const misc::error& e)
    {
        EXPECT_STREQ(e.message(), ("Scene Vudur/Terrain/Scenes/keep not saved: its 3 objects and " +
                                   std::to_string(smallLinks().size()) +
                                   " links need more than the 200 bytes one scene image holds")
                                      .c_str());
    }
    EXPECT_EQ(work.read("Vudur/Terrain/Scenes/keep"), before);
    // The limit is set back before the remaining saves.
    land().setImageLimit(sceneImageArenaSize);
    // An empty name returns false, and so does a save after the registry is deleted; neither
    // throws.
    EXPECT_FALSE(manager->saveScene("", 0, {}));
    globalRegisterManager->deleteThis();
    EXPECT_FALSE(manager->saveScene("Vudur/Terrain/Scenes/keep", 0, {}));
    EXPECT_EQ(work.read("Vudur/Terrain/Scenes/keep"), before);
}

TEST_F(SceneTest, TheStorageGivesTheSceneBackWhenItDies)
{
    smallScene();
    ASSERT_TRUE(manager->saveScene("Vudur/Terrain/Scenes/s", 0, {}));
    reload();
    ASSERT_TRUE(land().loadScene("s"));
    EXPECT_TRUE(registryLand().sceneLoaded());
    // Deleting the manager clears the registry's loaded-scene flag and drops the scene's objects.
    manager->deleteThis();
    manager = nullptr;
    EXPECT_FALSE(registryLand().sceneLoaded());
    EXPECT_EQ(globalRegisterManager->getObject(5), nullptr);
    // A new manager is made so that TearDown has one to delete.
    manager = createObjectManager(-1e6f, -1e6f, -1e6f, 1e6f, 1e6f, 1e6f);
}

namespace
{
// The state shared with the callback: the action to run, how often each id was offered, and the
// number of calls so far.
struct Offers
{
    std::function<void()> change;
    std::map<int32_t, int> counts;
    int calls = 0;
};

bool countAndChange(viObject* o, viSearch*, void* data)
{
    auto* offers = static_cast<Offers*>(data);
    ++offers->counts[o->getId()];
    // change runs once, when the second object is offered, so the search is already part way
    // through.
    if (++offers->calls == 2) offers->change();
    return true;
}
} // namespace

// A handler that empties the land storage or loads a scene in the middle of a search, over the
// objects made in this run or over a loaded scene: the walk goes on over what it was reading and
// offers no object twice.
TEST_F(SceneTest, ASearchHandlerMayEmptyTheLandStorageOrLoadAScene)
{
    struct Case
    {
        const char* name;
        bool loaded;
        bool load;
    };
    const Case cases[] = {
        {"made objects, emptied", false, false},
        {"made objects, a scene loaded", false, true},
        {"loaded scene, emptied", true, false},
        {"loaded scene, loaded again", true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> pos(-3000.0f, 3000.0f);
        // 120 trees are placed in each case; reload at the end of each loop empties the manager
        // for the next case.
        for (int i = 0; i < 120; ++i)
            place("tree", placedAt(pos(rng), 0.0f, pos(rng)));
        ASSERT_TRUE(manager->saveScene("Vudur/Terrain/Scenes/many", 0, {}));
        if (c.loaded)
        {
            reload();
            ASSERT_TRUE(land().loadScene("many"));
        }
        Offers offers;
        offers.change = [&] {
            if (c.load)
                manager->loadScene("many", 0);
            else
                manager->removeObjects(9);
            // Allocations that take freed blocks again.
            std::vector<std::unique_ptr<char[]>> litter;
            for (int k = 0; k < 64; ++k)
                litter.push_back(std::make_unique<char[]>(static_cast<size_t>(16 + 8 * k)));
        };
        // Every id offered must be offered only once, in all four cases.
        manager->queryBox(Vector3(-1e5f, -100, -1e5f), Vector3(1e5f, 100, 1e5f), &countAndChange, &offers, 9);
        EXPECT_GE(offers.calls, 2);
        for (const auto& [id, n] : offers.counts)
            EXPECT_EQ(n, 1) << id;
        if (c.load)
        {
            // After a scene is loaded in the middle of a search, a new search finds all 120
            // objects.
            EXPECT_EQ(inBox(box(-1e5f, -100, -1e5f, 1e5f, 100, 1e5f)).size(), 120u);
        }
        reload();
    }
}

// The high-detail list is read in one read, as one state of the file: one that grows while it is
// read gives no list, and a line says why.
TEST(SceneDirectory, AHighListChangedWhileItIsReadGivesNone)
{
    testing_support::TempDir dir;
    testing_support::ScopedCwd cwd(dir.path());
    dir.write("Vudur/Terrain/Scenes/high.ini", "first.sc\r\nsecond.sc\r\n");
    std::vector<std::string> lines = {"as it was"};
    {
        worldtest::OutputCapture printed;
        // readWhileChanged appends a line during the read; the list comes back empty with one
        // printed line, and a read made afterwards gives all three names.
        EXPECT_TRUE(testing_support::readWhileChanged(
            dir / "Vudur/Terrain/Scenes/high.ini",
            [](const std::string& path) { std::ofstream(path, std::ios::app | std::ios::binary) << "third.sc\r\n"; },
            [&] { lines = readHighSceneList(); }));
        EXPECT_EQ(worldtest::OutputCapture::text(),
                  ".\\Vudur\\Terrain\\Scenes\\high.ini cannot be read: the file changed while it was read\n");
    }
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(readHighSceneList().size(), 3u);
}

TEST(SceneDirectory, HighListSceneFilesAndStamp)
{
    testing_support::TempDir dir;
    testing_support::ScopedCwd cwd(dir.path());
    EXPECT_STREQ(highSceneDirectory(), "Vudur\\Terrain\\Scenes\\High\\");
    EXPECT_TRUE(readHighSceneList().empty());
    // Lines are split on CRLF or a bare LF, and a blank line is kept; the 250 x's come back as 199
    // and then 51, so a line holds at most 199 characters, and a last line with no line end is
    // kept.
    dir.write("Vudur/Terrain/Scenes/high.ini", "first.sc\r\nsecond.sc\r\n\r\n" + std::string(250, 'x') + "\nlast");
    const std::vector<std::string> lines = readHighSceneList();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "first.sc");
    EXPECT_EQ(lines[1], "second.sc");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], std::string(199, 'x'));
    EXPECT_EQ(lines[4], std::string(51, 'x'));
    EXPECT_EQ(lines[5], "last");

    dir.write("Vudur/Terrain/Scenes/High/B.SC", "b");
    dir.write("Vudur/Terrain/Scenes/High/a.sc", "a");
    dir.write("Vudur/Terrain/Scenes/High/c.scn", "c");
    // Only files ending in .sc are listed, matched without regard to case, lower-cased, sorted,
    // and joined with backslashes; c.scn is left out.
    const std::vector<std::string> files = listSceneFiles(highSceneDirectory());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], "Vudur\\Terrain\\Scenes\\High\\a.sc");
    EXPECT_EQ(files[1], "Vudur\\Terrain\\Scenes\\High\\b.sc");

    // Times whose low halves overflow when summed.
    const auto setTime = [&dir](const std::string& rel, int64_t seconds) {
        std::filesystem::last_write_time(dir / rel, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(
                                                        std::chrono::seconds(seconds))));
        return platform::fileTimeFromUnix(seconds, 0);
    };
    const FILETIME a = setTime("Vudur/Terrain/Scenes/High/a.sc", 1000000000);
    const FILETIME b = setTime("Vudur/Terrain/Scenes/High/B.SC", 1300000000);
    // The missing file adds nothing to the sum.
    ShapeTableStamp s = sceneCacheStamp({files[0], files[1], "Vudur\\Terrain\\Scenes\\High\\missing.sc"});
    // The low halves are summed modulo 2^32, and the high halves are summed with no carry from the
    // low.
    EXPECT_EQ(s.low, a.dwLowDateTime + b.dwLowDateTime);
    EXPECT_EQ(s.high, a.dwHighDateTime + b.dwHighDateTime);
    dir.write("Vudur/Terrain/Scenes/etl.fsc", "");
    const FILETIME e = setTime("Vudur/Terrain/Scenes/etl.fsc", 1500000000);
    // Once etl.fsc exists, its time is added to the listed files' times.
    s = sceneCacheStamp({files[0]});
    EXPECT_EQ(s.low, a.dwLowDateTime + e.dwLowDateTime);
    EXPECT_EQ(s.high, a.dwHighDateTime + e.dwHighDateTime);
}

TEST(SceneDirectory, EtlSpanIsOnTheGroundOnly)
{
    // The y values are ignored; the cases fit a horizontal distance of at most 1000, for example
    // 600 across and 800 along make exactly 1000, while 801 along or 1001 across falls outside.
    EXPECT_TRUE(isWithinEtlSpan(Vector3(0, 0, 0), Vector3(600, 5000, 800)));
    EXPECT_FALSE(isWithinEtlSpan(Vector3(0, 0, 0), Vector3(600, 0, 801)));
    EXPECT_TRUE(isWithinEtlSpan(Vector3(-10, 0, -10), Vector3(-10, -3000, 990)));
    EXPECT_FALSE(isWithinEtlSpan(Vector3(500, 0, 0), Vector3(-501, 0, 0)));
}
