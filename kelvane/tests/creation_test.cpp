// The two creation passes over the object list, and the links they leave for the save.
#include "KelvaneTestSupport.h"

#include "kelvane/Source/ObjectCreation.h"
#include "world/Source/LandObjects/lTypeObjectManager.h"
#include "world/Source/Registry/RegStorage.h"

#include <gtest/gtest.h>

#include <deque>
#include <strings.h>

using kelvane::collectLinks;
using kelvane::createSceneObjects;
using kelvane::nothingCreatedReason;

namespace
{
// Appends an entry with the given shape and saved id, where -1 stands for no saved id, and returns
// it so that a test can point links at it.
SceneObjectEntry& add(SceneObjectList& list, const char* shape, int32_t id)
{
    SceneObjectEntry& e = list.emplace_back();
    e.shapeName = shape;
    e.id = id;
    return e;
}

// Collects the ids in list order, so that index i is the id of the i-th entry added.
std::vector<int32_t> idsOf(const SceneObjectList& list)
{
    std::vector<int32_t> ids;
    for (const auto& e : list) ids.push_back(e.id);
    return ids;
}
} // namespace

// Each test gets its own registry for the duration of the test, plus a fake object manager whose
// `missing` set names the shapes it refuses to create.
class Creation : public ::testing::Test
{
protected:
    kelvanetest::ScopedRegistry registry;
    kelvanetest::FakeObjectManager manager;
};

// Saved ids 7 and 3 are kept as they are, and only these two count as fixed. The two entries with
// -1 receive fresh ids above the highest saved id, 7, and the two fresh ids differ.
TEST_F(Creation, SavedIdsAreKeptAndFreshIdsComeAfterThem)
{
    SceneObjectList list;
    add(list, "house", -1);
    add(list, "house", 7);
    add(list, "tower", 3);
    add(list, "tower", -1);
    auto counts = createSceneObjects(&manager, list);
    EXPECT_EQ(counts.created, 4);
    EXPECT_EQ(counts.fixed, 2);
    EXPECT_EQ(counts.notCreated, 0);
    auto ids = idsOf(list);
    EXPECT_EQ(ids[1], 7);
    EXPECT_EQ(ids[2], 3);
    EXPECT_GT(ids[0], 7);
    EXPECT_GT(ids[3], 7);
    EXPECT_NE(ids[0], ids[3]);
    for (int32_t id : ids) EXPECT_NE(globalRegisterManager->getObject(id), nullptr) << id;
}

// When three entries share saved id 5, only the first keeps it and counts as fixed. The other two
// get distinct fresh ids above 5, and all three objects are still created.
TEST_F(Creation, TwoEntriesWithOneSavedIdKeepBothObjects)
{
    SceneObjectList list;
    add(list, "house", 5);
    add(list, "sign", 5);
    add(list, "tower", 5);
    auto counts = createSceneObjects(&manager, list);
    EXPECT_EQ(counts.created, 3);
    EXPECT_EQ(counts.fixed, 1);
    EXPECT_EQ(counts.notCreated, 0);
    auto ids = idsOf(list);
    EXPECT_EQ(ids[0], 5);
    EXPECT_GT(ids[1], 5);
    EXPECT_GT(ids[2], 5);
    EXPECT_NE(ids[1], ids[2]);
    // All three objects are alive in the registry under the ids the list reports.
    for (int32_t id : ids)
    {
        Registered* o = globalRegisterManager->getObject(id);
        ASSERT_NE(o, nullptr) << id;
        EXPECT_EQ(o->getId(), id);
    }
}

// The refused id is never registered. The entry instead gets a fresh id strictly between 0 and
// 2000000, and it does not count as fixed.
TEST_F(Creation, IdTheRegistryRefusesIsGivenAFreshOne)
{
    // Outside the land range, and its last id, which no saved scene can hold.
    for (int32_t refused : {2000001, 2000000})
    {
        SCOPED_TRACE(refused);
        SceneObjectList list;
        add(list, "house", refused);
        auto counts = createSceneObjects(&manager, list);
        EXPECT_EQ(counts.created, 1);
        EXPECT_EQ(counts.fixed, 0);
        EXPECT_EQ(counts.notCreated, 0);
        EXPECT_GT(list.front().id, 0);
        EXPECT_LT(list.front().id, 2000000);
        EXPECT_EQ(globalRegisterManager->getObject(refused), nullptr);
    }
}

namespace
{
// The smallest registered object: fills the land range cheaply.
class Filler : public Registered
{
public:
    // Constructing a Filler registers it, and it takes the next free id.
    Filler() : Registered(1) {}
};
} // namespace

TEST_F(Creation, WithTheLandRangeFullAnObjectWithoutAnIdIsNotCreated)
{
    // Fills ids 1 to 1999999. That leaves only 2000000, which the registry refuses, so no fresh id
    // is left for the new object.
    std::deque<Filler> fill(1999999);
    ASSERT_EQ(fill.back().getId(), 1999999);
    SceneObjectList list;
    add(list, "house", -1);
    auto counts = createSceneObjects(&manager, list);
    EXPECT_EQ(counts.created, 0);
    EXPECT_EQ(counts.notCreated, 1);
    // An entry that was not created keeps -1 as its id.
    EXPECT_EQ(list.front().id, -1);
    EXPECT_EQ(globalRegisterManager->getObject(2000000), nullptr);
    // The storage count still equals the number of fillers, so the failed attempt registered
    // nothing.
    EXPECT_EQ(globalRegisterManager->storageByMask(9)->GetCount(), 1999999);
}

// The ghost with a saved id counts as not created twice, and the ghost without one counts once,
// which gives 3. The ghost's id is reset to -1.
TEST_F(Creation, MissingShapeWithAnIdCountsTwiceAndLinksCarryNone)
{
    manager.missing.insert("ghost");
    SceneObjectList list;
    SceneObjectEntry& ghost = add(list, "ghost", 4);
    SceneObjectEntry& house = add(list, "house", -1);
    add(list, "ghost", -1);
    auto counts = createSceneObjects(&manager, list);
    EXPECT_EQ(counts.created, 1);
    EXPECT_EQ(counts.fixed, 0);
    EXPECT_EQ(counts.notCreated, 3);
    EXPECT_EQ(ghost.id, -1);

    // The first link ties the ghost to a file end, and the second ties the house to the same file
    // end.
    SceneLinkList links;
    SceneLink a;
    a.first.entry = &ghost;
    a.second.kind = SceneLinkEnd::File;
    a.second.name = "Road-1";
    links.push_back(a);
    SceneLink b;
    b.first.entry = &house;
    b.second.kind = SceneLinkEnd::File;
    b.second.name = "Road-1";
    links.push_back(b);
    // Both links are kept. An end whose entry was not created is saved with id -1. An entry end is
    // saved with kind 0, and a file end is saved with kind 1, its name and id -1.
    auto saved = collectLinks(links);
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].first.kind, 0);
    EXPECT_EQ(saved[0].first.id, -1);
    EXPECT_EQ(saved[0].second.kind, 1);
    EXPECT_EQ(saved[0].second.name, "Road-1");
    EXPECT_EQ(saved[0].second.id, -1);
    // The house's end carries the fresh id it was created under.
    EXPECT_EQ(saved[1].first.id, house.id);
    EXPECT_GT(house.id, 0);
}

// An empty list never reaches the manager, and an empty link list yields no saved links.
TEST_F(Creation, EmptyListCreatesNothing)
{
    SceneObjectList list;
    auto counts = createSceneObjects(&manager, list);
    EXPECT_EQ(counts.created, 0);
    EXPECT_EQ(counts.notCreated, 0);
    EXPECT_EQ(manager.createCalls, 0);
    EXPECT_TRUE(collectLinks({}).empty());
}

namespace
{
// An object-type database that knows one shape, by name without regard to case.
class OneShapeTypes : public lTypeObjectManager
{
public:
    // Installs itself as the global type database and restores the previous one on destruction, so
    // instances must end in the reverse order of their creation.
    explicit OneShapeTypes(const char* name) : kept_(globalTypeObjectManager)
    {
        shape_.name = name;
        globalTypeObjectManager = this;
    }
    ~OneShapeTypes() override { globalTypeObjectManager = kept_; }
    bool load(const char*, const char*, const char*) override { return true; }
    const char* typeName(int32_t, int32_t) override { return nullptr; }
    int32_t reserved(int32_t, int32_t) override { return 0; }
    int32_t life(int32_t, int32_t) override { return 0; }
    const char* valueA(int32_t, int32_t) override { return nullptr; }
    int32_t valueB(int32_t, int32_t) override { return 0; }
    int32_t destroyedIndex(int32_t, int32_t) override { return 0; }
    wShape* getShape(int32_t, int32_t) override { return nullptr; }
    wShape* findShape(const char* name) override
    {
        // A null name finds nothing.
        return name && strcasecmp(name, shape_.name.c_str()) == 0 ? &shape_ : nullptr;
    }
    void listShapes(std::list<wShape*>& shapes) override { shapes.assign(1, &shape_); }
    wShape* scanShape(const char*) override { return nullptr; }
    lLandObject* createObject(wShape*, const Position&, int32_t) override { return nullptr; }
    Graphics::Model* getModel(wShape*) override { return nullptr; }

private:
    lTypeObjectManager* kept_;
    wShape shape_;
};
} // namespace

// A list of objects none of which was made is no result; the reason tells unknown shapes (with what
// the shape folder lacked, when it lacked a table) from objects whose creation failed.
TEST_F(Creation, NothingCreatedFromObjectsIsRefusedWithItsReason)
{
    // "HOUSE" matches the lower-case "house" of the cases.
    OneShapeTypes types("HOUSE");
    const std::string noTable = "Vudur\\ holds no shape table";
    struct Case
    {
        const char* name;
        std::vector<const char*> shapes;
        std::set<std::string> notMade;
        std::string note;
        std::string reason;
    };
    // A list with no entries, and a list in which at least one object was made, both give an empty
    // reason. When no shape is known, the reason names the shape tables if the note is empty, or
    // else appends the note. When some shape is known but nothing was made, the reason says
    // creation failed and ignores the note.
    const std::vector<Case> cases = {
        {"no object", {}, {}, noTable, ""},
        {"one of two made", {"house", "tower"}, {"tower"}, "", ""},
        {"shapes unknown, a table", {"tower", "tower", "pylon"}, {"tower", "pylon"}, "",
         "none of the 3 object(s) has a shape in the shape tables"},
        {"shapes unknown, no table", {"tower", "pylon"}, {"tower", "pylon"}, noTable,
         "none of the 2 object(s) has a shape: " + noTable},
        {"a shape known, none made", {"tower", "house"}, {"tower", "house"}, noTable,
         "none of the 2 object(s) could be created"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Shapes in `notMade` are refused by the fake manager even when the type database knows
        // them.
        manager.missing = c.notMade;
        SceneObjectList list;
        for (const char* shape : c.shapes) add(list, shape, -1);
        const auto counts = createSceneObjects(&manager, list);
        EXPECT_EQ(nothingCreatedReason(list, counts, c.note), c.reason);
    }
}
