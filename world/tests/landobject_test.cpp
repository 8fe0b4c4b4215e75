// Land objects made, placed, boxed and damaged stage by stage; their damage data and the
// registry of damaged objects; scene objects created on demand by the registry.
#include "ShapeTableSupport.h"
#include "WorldTestSupport.h"
#include "common/include/Registry.h"
#include "world/Source/LandObjects/lObjectDynData.h"
#include "world/Source/Registry/RegStorage.h"
#include "world/Source/Registry/RegisterManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using worldtest::box;

namespace
{
// The table the fixture loads: house falls to ruin and ruin to rubble, which names no further
// stage; wall gives SELF as its next stage; shed's next stage, gone, has no model file; low sets
// blockable to 0. The house chain's lives, 100 + 50 + 20, make the 170 that the damage tests
// expect as the house's maximum life.
const char* const structures = "StructureTable\n{\n"
                               " house { file = \"house.cmd\"; life = 100; desrt = \"ruin.cmd\"; index = 1; }\n"
                               " ruin { file = \"ruin.cmd\"; life = 50; desrt = \"rubble.cmd\"; index = 2; }\n"
                               " rubble { file = \"rubble.cmd\"; life = 20; index = 3; }\n"
                               " wall { file = \"wall.cmd\"; life = 100; desrt = \"SELF\"; index = 4; }\n"
                               " shed { file = \"shed.cmd\"; life = 10; desrt = \"gone\"; index = 5; }\n"
                               " gone { name = \"gone\"; life = 5; index = 6; }\n"
                               " low { file = \"low.cmd\"; blockable = 0; life = 1; index = 7; }\n"
                               "}\n";

// Counts stage changes reported for any object it is set on and keeps the last one reported, so a
// test can check both how many stages passed and which object moved.
class Listener : public lStageListener
{
public:
    void stageChanged(lLandObject* o) override
    {
        ++calls;
        last = o;
    }
    int calls = 0;
    lLandObject* last = nullptr;
};

// Keeps every id reported to the death hook, in call order.
class DeathHook : public LandObjectDeathHook
{
public:
    void landObjectDied(int32_t id) override { ids.push_back(id); }
    std::vector<int32_t> ids;
};

// File-scope counters, since the link that holds a Notificator can outlive the statement that made
// it; SetUp zeroes them for each test.
int notices = 0;
int released = 0;
// Counts onDestroyed calls in notices and destructions in released; when built with throws set, it
// throws a _com_error after counting, so a test can see the failure reported while the count still
// rises.
class Notificator : public ILifeEventsNotificator
{
public:
    explicit Notificator(bool throws = false) : throws_(throws) {}
    ~Notificator() override { ++released; }
    void onDestroyed() override
    {
        ++notices;
        if (throws_) throw _com_error(5);
    }

private:
    bool throws_;
};

class LandObjectTest : public ::testing::Test
{
protected:
    // The shape table must be loaded before any object is made; the model map keys are upper-case
    // forms of the table's file names, each bound to a fake model with its own box.
    void SetUp() override
    {
        tables.write("objects.sht", structures);
        ASSERT_TRUE(tables.load()) << worldtest::OutputCapture::text();
        resources.models["HOUSE.CMD"] = &house;
        resources.models["RUIN.CMD"] = &ruin;
        resources.models["RUBBLE.CMD"] = &rubble;
        resources.models["WALL.CMD"] = &wall;
        resources.models["SHED.CMD"] = &shed;
        // A fresh register manager per test, so the first object a test makes gets id 1, as the
        // box test checks.
        createRegisterManager();
        notices = released = 0;
    }
    void TearDown() override
    {
        if (globalRegisterManager) globalRegisterManager->deleteThis();
    }
    // Builds an object from a shape found by name, a placement, a type and a final argument of 0;
    // the pointer is returned raw and the tests do not delete it.
    lLandObject* make(const char* shape, int32_t type, const Position& at = Position())
    {
        auto* o = new lLandObject;
        o->init(getShapeByName(shape), at, type, 0);
        return o;
    }

    worldtest::OutputCapture out;
    worldtest::ShapeTableFolder tables;
    worldtest::FakeResourceManager resources;
    worldtest::FakeObjectManager manager;
    // Each fake model pairs a bounding box with a second float. The house spans 4 by 3 by 10; the
    // ruin's box runs from y -2 to 1, and a house that becomes a ruin is lifted by 2 so its bottom
    // stays at 0.
    worldtest::FakeModel house{box(0, 0, 0, 4, 3, 10), 5.0f};
    worldtest::FakeModel ruin{box(0, -2, 0, 4, 1, 10), 4.0f};
    worldtest::FakeModel rubble{box(0, 0, 0, 2, 1, 2), 1.0f};
    worldtest::FakeModel wall{box(0, 0, 0, 1, 1, 1), 1.0f};
    worldtest::FakeModel shed{box(0, 0, 0, 1, 1, 1), 1.0f};
};

// Compares all six bounds exactly; on a null box ASSERT_NE ends only this helper, and the calling
// test goes on.
void expectBox(const ClipVolumeBox* b, const Box3& expected)
{
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->bounds().min.x, expected.min.x);
    EXPECT_EQ(b->bounds().min.y, expected.min.y);
    EXPECT_EQ(b->bounds().min.z, expected.min.z);
    EXPECT_EQ(b->bounds().max.x, expected.max.x);
    EXPECT_EQ(b->bounds().max.y, expected.max.y);
    EXPECT_EQ(b->bounds().max.z, expected.max.z);
}
} // namespace

TEST_F(LandObjectTest, FactoriesAreRegisteredBeforeMain)
{
    Brastel::Common::FactoryManager* registry = nullptr;
    // getRegistry fills the pointer, and the Release below gives back that reference.
    getRegistry(&registry);
    ASSERT_NE(registry, nullptr);
    EXPECT_TRUE(registry->isPresent(Brastel::Common::Identifier("class lLandObject")));
    EXPECT_TRUE(registry->isPresent(Brastel::Common::Identifier("class lObjectDynData")));
    registry->Release();

    // The bare factory product has type 0 and no shape until init is called.
    std::unique_ptr<lLandObject> bare(createLandObjectByFactory());
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->getType(), 0);
    EXPECT_EQ(bare->GetShape(), nullptr);

    Position at;
    at.origin = Vector3(1, 2, 3);
    // Creation through the shape table database both registers the object under its id and hands
    // it to the object manager, keeping the requested origin, here z = 3.
    lLandObject* made = tables.db().createObject(getShapeByName("house.cmd"), at, 2);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->getType(), 2);
    EXPECT_EQ(globalRegisterManager->getObject(made->getId()), made);
    EXPECT_TRUE(manager.holds(made));
    EXPECT_EQ(made->getPosition(0.0)->origin.z, 3.0f);
    // A null shape makes creation fail with null rather than yield an object with no shape.
    EXPECT_EQ(tables.db().createObject(nullptr, at, 2), nullptr);
}

TEST_F(LandObjectTest, BoxesAreTheModelBoxPlacedWithASquareFootprint)
{
    lLandObject* o = make("house.cmd", 1);
    // The first object of the test's fresh register manager gets id 1.
    EXPECT_EQ(o->getId(), 1);
    // The square footprint: the model's x span 0..4 is widened to match its z span of 10 about its
    // centre 2, giving -3..7, while y 0..3 and z 0..10 stay.
    expectBox(o->getBox(), box(-3, 0, 0, 7, 3, 10));

    // A quarter turn about y: model x runs along world z, model z against world x.
    Position turned(Vector3(0, 0, 1), Vector3(0, 1, 0), Vector3(-1, 0, 0), Vector3(100, 0, 50));
    // Placed by those axes at (100, 0, 50), a model point (x, y, z) lands at world (100 - z, y, 50
    // + x); the footprint's x -3..7 becomes world z 47..57 and its z 0..10 becomes world x
    // 90..100.
    lLandObject* t = make("house.cmd", 2, turned);
    expectBox(t->getBox(), box(90, 0, 47, 100, 3, 57));
    EXPECT_EQ(t->GetPosition()->translation.x, 100.0f);
    // Row 0 of the placement is the model x axis, (0, 0, 1).
    EXPECT_EQ((*t->GetPosition())[0].z, 1.0f);

    // The recording volume stores the box it is asked about and answers with its preset value, so
    // testVolume is shown to pass the world box, z from 47 and x up to 100, and to return the
    // volume's answer unchanged.
    worldtest::RecordingVolume volume;
    volume.answer = clipInside;
    EXPECT_EQ(t->testVolume(volume), clipInside);
    EXPECT_EQ(volume.asked.min.z, 47.0f);
    EXPECT_EQ(volume.asked.max.x, 100.0f);
    // Only low sets blockable = 0 in the table, and only it answers false here.
    EXPECT_TRUE(o->checkShapeFlag());
    EXPECT_FALSE(make("low.cmd", 2)->checkShapeFlag());
}

TEST_F(LandObjectTest, OnlyObjectsOutsideTheSceneTypesMove)
{
    Position there;
    there.origin = Vector3(20, 0, 0);
    // Types 1 and 8 both stay where they were made: origin x stays 0 and the box is unchanged
    // after moveTo.
    for (int32_t type : {1, 8})
    {
        SCOPED_TRACE(type);
        lLandObject* o = make("house.cmd", type);
        o->moveTo(there);
        EXPECT_EQ(o->getPosition(0.0)->origin.x, 0.0f);
        expectBox(o->getBox(), box(-3, 0, 0, 7, 3, 10));
    }
    lLandObject* m = make("house.cmd", 2);
    // Taking the removal count first shows that a move takes the object out of the manager once
    // and puts it back, since it is still held afterwards.
    const int removes = manager.removes;
    m->moveTo(there);
    EXPECT_EQ(manager.removes, removes + 1);
    EXPECT_TRUE(manager.holds(m));
    EXPECT_EQ(m->GetPosition()->translation.x, 20.0f);
    // The box follows the move by 20 in x: -3..7 becomes 17..27.
    expectBox(m->getBox(), box(17, 0, 0, 27, 3, 10));
}

TEST_F(LandObjectTest, DamageStepsThroughTheDestructionStages)
{
    Listener listener;
    DeathHook hook;
    // The hook is global; the test sets it back to null at its end, before its locals go away.
    landObjectDeathHook = &hook;
    lLandObject* o = make("house.cmd", 1);
    o->setStageListener(&listener);
    EXPECT_EQ(o->getLife(), 100);
    // Remaining life counts the current stage and every later one, 100 + 50 + 20 = 170, and before
    // any damage it equals the maximum.
    EXPECT_EQ(o->getRemainingLife(), 170.0f);
    EXPECT_EQ(o->getMaxLife(), 170.0f);
    // Damage data is made only when first needed; an untouched object has none.
    EXPECT_EQ(o->peekDynData(), nullptr);
    EXPECT_FALSE(o->isDestroyed());

    o->damage(30);
    ASSERT_NE(o->peekDynData(), nullptr);
    EXPECT_EQ(o->getLife(), 70);
    // After 30 damage, 70 left in the house stage plus 50 and 20 for ruin and rubble gives 140; a
    // stage that survives calls no listener.
    EXPECT_EQ(o->getRemainingLife(), 140.0f);
    EXPECT_EQ(listener.calls, 0);

    // 500 is far beyond the 70 left, yet only one stage passes: the object becomes a ruin with the
    // ruin's full life of 50, the listener and the death hook each hear of it once, and the hook
    // gets id 1.
    o->damage(500);
    EXPECT_EQ(o->GetShape(), getShapeByName("ruin.cmd"));
    EXPECT_EQ(o->getLife(), 50);
    EXPECT_EQ(listener.calls, 1);
    EXPECT_EQ(listener.last, o);
    EXPECT_EQ(hook.ids, std::vector<int32_t>{1});
    // The ruin's bottom lies where the house's lay.
    EXPECT_EQ(o->getPosition(0.0)->origin.y, 2.0f);
    // With the ruin raised by 2, its model y of -2..1 maps to world 0..3 and the footprint is as
    // before, so the world box equals the house's.
    expectBox(o->getBox(), box(-3, 0, 0, 7, 3, 10));
    EXPECT_EQ(ruin.loads.back(), 1);
    // The object now draws with the ruin's model.
    EXPECT_EQ(o->GetModel(), &ruin);

    // Exactly the ruin's 50 ends that stage, so the object moves on to rubble.
    o->damage(50);
    EXPECT_EQ(o->GetShape(), getShapeByName("rubble.cmd"));
    // Rubble names no next stage, so 25 against its 20 leaves it at life 0, destroyed, with no
    // model and no remaining life, while the maximum still reports the whole chain's 170.
    o->damage(25);
    EXPECT_EQ(o->GetShape(), getShapeByName("rubble.cmd"));
    EXPECT_EQ(o->getLife(), 0);
    EXPECT_TRUE(o->isDestroyed());
    EXPECT_EQ(o->GetModel(), nullptr);
    EXPECT_EQ(o->getRemainingLife(), 0.0f);
    EXPECT_EQ(o->getMaxLife(), 170.0f);
    // Three notices: ruin, rubble and the destruction.
    EXPECT_EQ(listener.calls, 3);
    // A destroyed object raises no more stage notices.
    o->damage(10);
    EXPECT_EQ(listener.calls, 3);

    // restore drops the damage data and brings back the first shape, its life of 100, the original
    // y of 0 and the house model.
    o->restore();
    EXPECT_EQ(o->peekDynData(), nullptr);
    EXPECT_EQ(o->GetShape(), getShapeByName("house.cmd"));
    EXPECT_EQ(o->getLife(), 100);
    EXPECT_EQ(o->getPosition(0.0)->origin.y, 0.0f);
    EXPECT_EQ(o->GetModel(), &house);
    // A second restore on an undamaged object changes nothing.
    o->restore();
    EXPECT_EQ(o->GetShape(), getShapeByName("house.cmd"));
    landObjectDeathHook = nullptr;
}

TEST_F(LandObjectTest, StagesThatEndTheChain)
{
    Listener listener;
    lLandObject* w = make("wall.cmd", 1);
    w->setStageListener(&listener);
    // SELF adds no stage after the wall, so the wall's maximum is its own 100, before and after it
    // is destroyed.
    EXPECT_EQ(w->getMaxLife(), 100.0f);
    // 500 takes the wall to 0 with one notice, and the shape stays the wall.
    w->damage(500);
    EXPECT_EQ(w->getLife(), 0);
    EXPECT_EQ(w->GetShape(), getShapeByName("wall.cmd"));
    EXPECT_EQ(listener.calls, 1);
    EXPECT_EQ(w->getMaxLife(), 100.0f);

    // The shed's stage has no model file: the damage ends at life 0 and the shape stays.
    lLandObject* s = make("shed.cmd", 1);
    s->setStageListener(&listener);
    s->damage(10);
    EXPECT_EQ(s->getLife(), 0);
    EXPECT_EQ(s->GetShape(), getShapeByName("shed.cmd"));
    // The count is still the wall's single notice, so ending the shed raised none.
    EXPECT_EQ(listener.calls, 1);
}

TEST_F(LandObjectTest, NegativeDamageHealsWithoutWrapping)
{
    // Each step starts from the life the one before left.
    struct Step
    {
        const char* name;
        int32_t amount;
        int32_t life;
    };
    // Worked through: 100 - 30 = 70; 70 + 20 = 90; 90 + 50 = 140, above the house's life of 100;
    // negating INT32_MIN does not fit in 32 bits, yet life saturates at INT32_MAX instead of
    // wrapping; further healing stays there, and 1 damage leaves INT32_MAX - 1.
    const Step steps[] = {
        {"damage", 30, 70},
        {"heal", -20, 90},
        {"heal past the shape's life", -50, 140},
        {"most negative amount", INT32_MIN, INT32_MAX},
        {"heal at the top", -1, INT32_MAX},
        {"damage from the top", 1, INT32_MAX - 1},
    };
    lLandObject* o = make("house.cmd", 1);
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.name);
        o->damage(s.amount);
        EXPECT_EQ(o->getLife(), s.life);
        // No step, not even the largest heal, changes the stage.
        EXPECT_EQ(o->GetShape(), getShapeByName("house.cmd"));
    }
    lLandObject* p = make("house.cmd", 1);
    // A float heal of -3e9 lies outside the 32-bit range; the result saturates to INT32_MAX as
    // well and the object stays alive.
    p->damageAt(-3e9f, 0, 0, 0);
    EXPECT_EQ(p->getLife(), INT32_MAX);
    EXPECT_FALSE(p->isDestroyed());
}

TEST_F(LandObjectTest, HitsDamageRecordsAndKill)
{
    lLandObject* o = make("house.cmd", 1);
    HitDescription hit;
    hit.damage = 40;
    // A hit applies its damage field: 100 - 40 = 60.
    o->hit(&hit, 0);
    EXPECT_EQ(o->getLife(), 60);
    // 10.9 takes away 10, so the fraction is dropped: 60 becomes 50.
    o->damageAt(10.9f, 0, 0, 0);
    EXPECT_EQ(o->getLife(), 50);
    // A NaN amount is followed by a huge one; only the outcome of both, the ruin stage, is
    // checked.
    o->damageAt(std::nanf(""), 0, 0, 0);
    o->damageAt(1e30f, 0, 0, 0);
    EXPECT_EQ(o->GetShape(), getShapeByName("ruin.cmd"));
    // kill from the ruin advances one stage, to rubble, not to destruction.
    o->kill();
    EXPECT_EQ(o->GetShape(), getShapeByName("rubble.cmd"));

    DamageRecord r;
    // A damage record whose w2 holds the object's id gives the object back as its source.
    r.w2 = o->getId();
    EXPECT_EQ(r.getSource(), o);
}

TEST_F(LandObjectTest, DamageDataRemembersTheStartAndSharesTheLink)
{
    Position at;
    at.origin = Vector3(5, 6, 7);
    lLandObject* o = make("house.cmd", 1, at);
    // No shared link is set until setSharedLink.
    EXPECT_FALSE(*o->getSharedLink());
    // getDynData makes the damage data on request; its life is the whole chain's 170, not the
    // stage's 100, and it keeps the owner and the shape and position the object started with.
    lObjectDynData* d = o->getDynData();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->getLife(), 170);
    EXPECT_EQ(d->getOwner(), o);
    EXPECT_EQ(d->getInitialShape(), getShapeByName("house.cmd"));
    EXPECT_EQ(d->getInitialPosition().origin.y, 6.0f);

    auto* n = new Notificator;
    o->setSharedLink(WDBPtr<IShared>(n));
    EXPECT_EQ(o->getSharedLink()->get(), n);
    // With one life point left, 5 damage ends the house stage and the link's notificator hears
    // onDestroyed once; released stays 0 because the link still holds it.
    o->setLife(1);
    o->damage(5);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(released, 0);

    lLandObject* thrower = make("wall.cmd", 1);
    thrower->setSharedLink(WDBPtr<IShared>(new Notificator(true)));
    // The wall's 100 damage brings it to 0; the thrown _com_error does not escape damage, the
    // count still rises and the failure is printed.
    thrower->damage(100);
    EXPECT_EQ(notices, 2);
    EXPECT_TRUE(out.printed("death notice failed"));

    // Destroying the objects deletes their damage data, which lets the links go.
    globalRegisterManager->destroyObjects(9);
    EXPECT_EQ(released, 2);

    lObjectDynData a, b;
    // Assigning one damage data object to another throws a const char*.
    EXPECT_THROW(a = b, const char*);
}

TEST_F(LandObjectTest, TheRegistryOfDamagedObjectsRestoresThemAll)
{
    lDynObjectManager* dyn = createDynObjectManager();
    // Creating the manager also sets the global that damaged objects are filed in.
    ASSERT_EQ(globalDynObjectManager, dyn);
    // The concrete type gives access to count and holds.
    auto* impl = dynamic_cast<lDynObjectManagerImpl*>(dyn);
    std::vector<lLandObject*> objects;
    for (int i = 0; i < 3; ++i)
    {
        Position at;
        at.origin = Vector3(static_cast<float>(i * 10), 0, 0);
        objects.push_back(make("house.cmd", 1, at));
    }
    // The wall is never damaged and so never enters the registry.
    make("wall.cmd", 1);
    // 120 against the house's 100 turns each house into a ruin and files each in the registry,
    // giving a count of 3.
    for (lLandObject* o : objects) o->damage(120);
    EXPECT_EQ(impl->count(), 3u);
    for (lLandObject* o : objects) EXPECT_EQ(o->GetShape(), getShapeByName("ruin.cmd"));

    // restoreAll empties the registry and returns every house to its first shape, without damage
    // data, at its original x of 0, 10 or 20 and y of 0, undoing the ruin's lift of 2.
    dyn->restoreAll();
    EXPECT_EQ(impl->count(), 0u);
    for (size_t i = 0; i < objects.size(); ++i)
    {
        EXPECT_EQ(objects[i]->GetShape(), getShapeByName("house.cmd"));
        EXPECT_EQ(objects[i]->peekDynData(), nullptr);
        EXPECT_EQ(objects[i]->getPosition(0.0)->origin.x, static_cast<float>(i * 10));
        EXPECT_EQ(objects[i]->getPosition(0.0)->origin.y, 0.0f);
    }

    // Even 1 damage makes damage data and files the object again.
    objects[0]->damage(1);
    EXPECT_TRUE(impl->holds(objects[0]));
    // Destroying the land objects takes them out of the registry too.
    globalRegisterManager->destroyObjects(9);
    EXPECT_EQ(impl->count(), 0u);
    // deleteThis clears the global as well.
    dyn->deleteThis();
    EXPECT_EQ(globalDynObjectManager, nullptr);
}

namespace
{
// Answers for ids 1 to 100 only, placing each at x equal to its id; id 13 names a shape the table
// lacks.
class Scene : public LandSceneSource
{
public:
    bool objectById(uint32_t id, std::string& shapeName, Position& placement) const override
    {
        if (id < 1 || id > 100) return false;
        shapeName = id == 13 ? "no such shape" : "HOUSE.CMD";
        placement = Position();
        placement.origin = Vector3(static_cast<float>(id), 0, 0);
        return true;
    }
};
} // namespace

TEST_F(LandObjectTest, SceneObjectsComeToLifeWhenLookedUp)
{
    // The storage found by mask 9 is the land object storage.
    auto* land = dynamic_cast<RegLandObjectStorage*>(globalRegisterManager->storageByMask(9));
    ASSERT_NE(land, nullptr);
    Scene scene;
    // Attaching creates no object through the manager: its creation count reaches 1 only after the
    // first lookup below.
    EXPECT_TRUE(land->attachScene(&scene, 1, 101));
    EXPECT_TRUE(land->sceneLoaded());

    // Looking up id 50 makes its object on demand: type 1, placed at x 50, one creation in the
    // manager; a second lookup returns the same object.
    Registered* fifty = globalRegisterManager->getObject(50);
    ASSERT_NE(fifty, nullptr);
    EXPECT_EQ(fifty->getId(), 50);
    EXPECT_EQ(fifty->getType(), 1);
    EXPECT_EQ(manager.created, 1);
    EXPECT_EQ(static_cast<lLandObject*>(fifty)->getPosition(0.0)->origin.x, 50.0f);
    EXPECT_EQ(globalRegisterManager->getObject(50), fifty);
    // Id 13's shape cannot be found, so no object exists for it.
    EXPECT_EQ(globalRegisterManager->getObject(13), nullptr);

    int walked = 0;
    Registered* first = globalRegisterManager->nextObject(0, 9);
    // The walk stops on null or when the next object would be the first again, so a walk that
    // wraps around counts each object once.
    for (Registered* o = first; o; o = globalRegisterManager->nextObject(o->getId(), 9))
    {
        ++walked;
        if (globalRegisterManager->nextObject(o->getId(), 9) == first) break;
    }
    // 99 is the scene's 100 ids less id 13.
    EXPECT_EQ(walked, 99);
    EXPECT_EQ(land->GetCount(), 99);

    // A new object takes the first id after the scene's.
    lLandObject* added = make("house.cmd", 1);
    EXPECT_EQ(added->getId(), 101);
}
