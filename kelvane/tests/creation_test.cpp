// The two creation passes over the object list, and the links they leave for the save.
#include "KelvaneTestSupport.h"

#include "kelvane/Source/ObjectCreation.h"
#include "world/Source/Registry/RegStorage.h"

#include <gtest/gtest.h>

#include <deque>

using kelvane::collectLinks;
using kelvane::createSceneObjects;

namespace
{
SceneObjectEntry& add(SceneObjectList& list, const char* shape, int32_t id)
{
    SceneObjectEntry& e = list.emplace_back();
    e.shapeName = shape;
    e.id = id;
    return e;
}

std::vector<int32_t> idsOf(const SceneObjectList& list)
{
    std::vector<int32_t> ids;
    for (const auto& e : list) ids.push_back(e.id);
    return ids;
}
} // namespace

class Creation : public ::testing::Test
{
protected:
    kelvanetest::ScopedRegistry registry;
    kelvanetest::FakeObjectManager manager;
};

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
    Filler() : Registered(1) {}
};
} // namespace

TEST_F(Creation, WithTheLandRangeFullAnObjectWithoutAnIdIsNotCreated)
{
    std::deque<Filler> fill(1999999);
    ASSERT_EQ(fill.back().getId(), 1999999);
    SceneObjectList list;
    add(list, "house", -1);
    auto counts = createSceneObjects(&manager, list);
    EXPECT_EQ(counts.created, 0);
    EXPECT_EQ(counts.notCreated, 1);
    EXPECT_EQ(list.front().id, -1);
    EXPECT_EQ(globalRegisterManager->getObject(2000000), nullptr);
    EXPECT_EQ(globalRegisterManager->storageByMask(9)->GetCount(), 1999999);
}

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
    auto saved = collectLinks(links);
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].first.kind, 0);
    EXPECT_EQ(saved[0].first.id, -1);
    EXPECT_EQ(saved[0].second.kind, 1);
    EXPECT_EQ(saved[0].second.name, "Road-1");
    EXPECT_EQ(saved[0].second.id, -1);
    EXPECT_EQ(saved[1].first.id, house.id);
    EXPECT_GT(house.id, 0);
}

TEST_F(Creation, EmptyListCreatesNothing)
{
    SceneObjectList list;
    auto counts = createSceneObjects(&manager, list);
    EXPECT_EQ(counts.created, 0);
    EXPECT_EQ(counts.notCreated, 0);
    EXPECT_EQ(manager.createCalls, 0);
    EXPECT_TRUE(collectLinks({}).empty());
}
