// World object classes: manager membership, model bounds, volume tests, placement and nodes.
#include "WorldTestSupport.h"
#include "math/Position.h"
#include "world/Source/Registry/RegisterManager.h"

#include <gtest/gtest.h>

namespace
{
// Test shape whose placement the test sets directly and whose model pointer can be set without the
// resource manager.
class Shape : public viObjectShape
{
public:
    explicit Shape(int32_t type) : viObjectShape(type) {}
    const Position* getPosition(double) override { return &position; }
    void useModel(Graphics::Model* m) { model_ = m; }
    Position position;
};

class Flat : public viObjectFlatShape
{
public:
    Flat() : viObjectFlatShape(0) {}
    const Position* getPosition(double) override { return &position; }
    // A null volume means the flat shape has no volume of its own.
    ClipVolume* getFlatVolume() override { return volume; }
    Position position;
    ClipVolume* volume = nullptr;
};

class Node : public viObjectNode
{
public:
    explicit Node(Node* parent = nullptr) : viObjectNode(0, parent) {}
    const Position* getPosition(double) override { return &position; }
    Position position;
};

class ObjectsTest : public ::testing::Test
{
protected:
    void SetUp() override { createRegisterManager(); }
    void TearDown() override
    {
        if (globalRegisterManager) globalRegisterManager->deleteThis();
    }
    // Tests rely on this being the global object manager; the test without a manager points the
    // global back at it.
    worldtest::FakeObjectManager manager;
};
} // namespace

TEST_F(ObjectsTest, TypedObjectsAreRegisteredAndStoredWhileTyped)
{
    auto* s = new Shape(0x2);
    // Registration on construction gives ids that depend on the type: type 0x2 gets 8000001 here,
    // and type 0x4 gets 7000001 below.
    EXPECT_EQ(s->getId(), 8000001);
    EXPECT_TRUE(manager.holds(s));
    EXPECT_EQ(s->getSerial(), -1);

    // A new type leaves the manager and the registry, then joins both again.
    const int removes = manager.removes;
    // A new type costs one removal from the manager before the object is added back.
    EXPECT_TRUE(s->setType(0x4));
    EXPECT_EQ(manager.removes, removes + 1);
    EXPECT_EQ(s->getId(), 7000001);
    EXPECT_TRUE(manager.holds(s));

    // The given id replaces the one the object had, and the registry resolves it to this object.
    EXPECT_TRUE(s->registerWithId(0x4, 7000500));
    EXPECT_EQ(globalRegisterManager->getObject(7000500), s);
    EXPECT_TRUE(manager.holds(s));

    // Type 0 removes the object from the manager, clears its id and makes setType return false.
    EXPECT_TRUE(s->setType(0) == false);
    EXPECT_FALSE(manager.holds(s));
    EXPECT_EQ(s->getId(), 0);
    delete s;

    Shape untyped(0);
    EXPECT_FALSE(manager.holds(&untyped));
    // An object without a type is never put into the manager and cannot be added to it.
    EXPECT_FALSE(untyped.addToManager());
}

TEST_F(ObjectsTest, WithoutRegistryOrManagerObjectsStayUsable)
{
    globalRegisterManager->deleteThis();
    globalObjectManager = nullptr;
    Shape s(0x2);
    // With no registry the object gets id 0, and both ways of registering report failure.
    EXPECT_EQ(s.getId(), 0);
    EXPECT_FALSE(s.registerSelf());
    EXPECT_FALSE(s.registerWithId(0x2, 8000005));
    globalObjectManager = &manager;
}

TEST_F(ObjectsTest, BoundsAreCopiedOnlyWhenTheRadiusChanges)
{
    worldtest::FakeModel model(worldtest::box(-1, 0, -2, 1, 3, 2), 4.0f);
    Shape s(0);
    // With no model the bounds are all zero.
    const ModelBounds& none = s.getBounds(0.0);
    EXPECT_EQ(none.radius, 0.0f);
    EXPECT_EQ(none.box.max.x, 0.0f);

    s.useModel(&model);
    EXPECT_EQ(s.getBounds(0.0).radius, 4.0f);
    EXPECT_EQ(s.getBounds(0.0).box.max.y, 3.0f);
    // Two getBounds calls with the same radius read the model's box only once.
    EXPECT_EQ(model.boxReads, 1);
    // The radius changes from 4 to 5, so the next call copies the box again.
    model.setBox(worldtest::box(0, 0, 0, 9, 9, 9), 5.0f);
    EXPECT_EQ(s.getBounds(0.0).box.max.x, 9.0f);
    EXPECT_EQ(model.boxReads, 2);
}

TEST_F(ObjectsTest, VolumeTestsUseACubeOfTwiceTheRadiusOrTheFlatVolume)
{
    worldtest::FakeModel model(worldtest::box(-5, -5, -5, 5, 5, 5), 5.0f);
    Shape s(0);
    s.useModel(&model);
    s.position.origin = Vector3(10, 0, 10);
    worldtest::RecordingVolume volume;
    volume.answer = clipInside;
    // Radius 5 at origin (10, 0, 10) gives a cube reaching 10 from the origin on each axis: x from
    // 0, y from -10, z up to 20.
    EXPECT_EQ(s.testVolume(volume), clipInside);
    EXPECT_EQ(volume.asked.min.x, 0.0f);
    EXPECT_EQ(volume.asked.min.y, -10.0f);
    EXPECT_EQ(volume.asked.max.z, 20.0f);

    Flat f;
    // A flat shape with no volume is outside, whatever answer the recording volume has been set to
    // return.
    EXPECT_EQ(f.testVolume(volume), clipOutside);
    ClipVolumeBox own(1, 2, 3, 4, 5, 6);
    f.volume = &own;
    volume.answer = clipIntersect;
    // With its own box, the box's corners (1, 2, 3) to (4, 5, 6) are what the volume is asked
    // about.
    EXPECT_EQ(f.testVolume(volume), clipIntersect);
    EXPECT_EQ(volume.asked.min.z, 3.0f);
    EXPECT_EQ(volume.asked.max.x, 4.0f);
}

TEST_F(ObjectsTest, PlacementArgumentsAndDrawing)
{
    worldtest::FakeResourceManager resources;
    worldtest::FakeModel model(worldtest::box(0, 0, 0, 1, 1, 1), 1.0f);
    resources.models["HOUSE.CMD"] = &model;
    Shape s(0);
    EXPECT_EQ(s.setModelByName("HOUSE.CMD"), &model);
    // The request carries a prefix before the name.
    EXPECT_EQ(resources.requests.back(), "6:HOUSE.CMD");

    Position p(Vector3(0, 0, 1), Vector3(0, 1, 0), Vector3(-1, 0, 0), Vector3(7, 8, 9));
    s.setPosition(p);
    // The matrix rows are the position's axes, with w set to 1; getPoint gives its origin (7, 8,
    // 9).
    const Matrix4& m = *s.GetPosition();
    EXPECT_EQ(m[0].z, 1.0f);
    EXPECT_EQ(m[2].x, -1.0f);
    EXPECT_EQ(m.w, 1.0f);
    Vector3d point = s.getPoint();
    EXPECT_EQ(point.x, 7.0);
    EXPECT_EQ(point.z, 9.0);

    EXPECT_EQ(s.GetArguments()->size(), 120);
    // Every shape returns the same argument block of 120 entries.
    EXPECT_EQ(s.GetArguments(), Shape(0).GetArguments());

    // The object's own draw record replaces the caller's only in the frame it marked.
    ModelDrawCache callers;
    s.draw(nullptr, nullptr, &callers);
    EXPECT_EQ(model.parsedCache, &callers);
    EXPECT_EQ(model.parsedBy, static_cast<Graphics::ModelInstance*>(&s));
    resources.frame = 4;
    // Only the first mark in a frame returns true; the draw that follows uses the object's own
    // cache instead of the caller's.
    EXPECT_TRUE(s.markDrawFrame());
    EXPECT_FALSE(s.markDrawFrame());
    s.draw(nullptr, nullptr, &callers);
    EXPECT_EQ(model.parsedCache, &s.getDrawCache());
}

TEST_F(ObjectsTest, ChildSlotsGrowAndAreReused)
{
    Node parent;
    Node a(&parent), b(&parent), c(&parent);
    // Slots are handed out in the order 0, 2, 1, and the child count covers the highest slot used.
    EXPECT_EQ(a.childSlot, 0);
    EXPECT_EQ(b.childSlot, 2);
    EXPECT_EQ(c.childSlot, 1);
    EXPECT_EQ(parent.getChildCount(), 3);

    Node d(&parent);
    // Growing past three slots puts the next child at 6, raises the count to 7 and leaves 3 and 4
    // empty.
    EXPECT_EQ(d.childSlot, 6);
    EXPECT_EQ(parent.getChildCount(), 7);
    Node e(&parent);
    EXPECT_EQ(e.childSlot, 5);
    EXPECT_EQ(parent.getChild(5), &e);
    EXPECT_EQ(parent.getChild(3), nullptr);
    // Slots outside the count return null rather than failing.
    EXPECT_EQ(parent.getChild(99), nullptr);

    Node other;
    b.setParent(&other);
    // Moving b to another parent frees slot 2 in the old one.
    EXPECT_EQ(parent.getChild(2), nullptr);
    EXPECT_EQ(other.getChild(b.childSlot), &b);
    EXPECT_EQ(b.getParent(), &other);
    {
        Node gone(&other);
        EXPECT_EQ(other.getChild(gone.childSlot), &gone);
    }
    // Destroying a child empties its slot in the parent.
    EXPECT_EQ(other.getChild(1), nullptr);
}

TEST_F(ObjectsTest, ANodeLetsItsChildrenGo)
{
    auto* parent = new Node;
    Node child(parent);
    delete parent;
    // Deleting a parent clears the parent pointer of every child it still has.
    EXPECT_EQ(child.getParent(), nullptr);
}
