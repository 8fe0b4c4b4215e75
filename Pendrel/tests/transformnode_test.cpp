// Transform, animated transform and level-of-detail nodes: placing children, boxes, switching.
#include "ModelTestSupport.h"

#include "Pendrel/Include/Modeler/AnimTransformNode.h"
#include "Pendrel/Include/Modeler/LodModelNode.h"
#include "Pendrel/Include/Modeler/SegmentNode.h"
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Resourcer/FrameMemoryHeap.h"
#include "math/MathConstants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Graphics;
using modeltest::expectVector;
using modeltest::RecordingInstance;
using modeltest::RecordingRenderParser;
using modeltest::RecordingSegmentParser;

namespace
{
// A leaf that records the world matrix each render parse gives it and has a fixed box.
class Leaf : public ModelNode
{
public:
    Leaf(ModelNode* parent, Box3 box = Box3(Vector3(-1, -1, -1), Vector3(1, 1, 1))) : ModelNode(parent), fixed_(box)
    {
        SetMask(1 | 2 | 4);
    }
    bool Parse(ModelInstance*, ModelParser*, const Matrix4* m, EffectList*) override
    {
        seen.push_back(m ? *m : Matrix4());
        return true;
    }
    void UpdateBoundingBox() override { box_ = fixed_; }
    std::vector<Matrix4> seen;

private:
    Box3 fixed_;
};

Matrix4 rotationY(float angle)
{
    Matrix3x4 r;
    r.setIdentity();
    r.rotateY(angle);
    return Matrix4(r);
}

struct FrameHeapReset
{
    ~FrameHeapReset() { globalFrameHeap.Reset(); }
};

// An animated transform under root at the given local matrix, holding one part of the given box.
AnimTransformNode* animatedPart(ModelNode& root, const Matrix4& local, const Box3& part)
{
    auto* anim = new AnimTransformNode(&root);
    anim->SetMatrix(local);
    new Leaf(anim, part);
    return anim;
}
} // namespace

TEST(TransformNodeTest, ChildrenArePlacedThroughTheChainOfLocalMatrices)
{
    FrameHeapReset reset;
    ModelNode root;
    auto* outer = new TransformNode(&root);
    outer->SetMatrix(Matrix4(Vector3(10, 0, 0)));
    auto* inner = new TransformNode(outer);
    inner->SetMatrix(rotationY(halfPiD));
    auto* leaf = new Leaf(inner);
    root.UpdateMasks();
    EXPECT_EQ(inner->FindParentTransform(), outer);
    EXPECT_EQ(outer->FindParentTransform(), nullptr);

    RecordingInstance instance;
    instance.SetPosition(Matrix4(Vector3(0, 5, 0)));
    RecordingRenderParser parser;
    ASSERT_TRUE(root.Parse(&instance, &parser, instance.GetPosition(), nullptr));
    ASSERT_EQ(leaf->seen.size(), 1u);
    // A child point p maps to p x inner x outer x position.
    const Vector3 expected = rotationY(halfPiD).transformPoint(Vector3(1, 0, 0)) + Vector3(10, 5, 0);
    expectVector(leaf->seen[0].transformPoint(Vector3(1, 0, 0)), expected);

    const Matrix4* world = inner->GetWorldMatrix(&instance);
    ASSERT_NE(world, nullptr);
    expectVector(world->transformPoint(Vector3(1, 0, 0)), expected);
}

TEST(TransformNodeTest, BoxesAreMovedByTheLocalMatrixAndEmptyOnesStay)
{
    ModelNode root;
    auto* t = new TransformNode(&root);
    t->SetMatrix(Matrix4(Vector3(0, 10, 0)) * rotationY(0.0f));
    new Leaf(t, Box3(Vector3(0, 0, 0), Vector3(2, 1, 1)));
    auto* empty = new TransformNode(&root);
    empty->SetMatrix(Matrix4(Vector3(100, 100, 100)));
    new ModelNode(empty);
    root.UpdateBoundingBox();
    expectVector(t->GetBoundingBox().min, Vector3(0, 10, 0));
    expectVector(t->GetBoundingBox().max, Vector3(2, 11, 1));
    EXPECT_LT(empty->GetBoundingBox().max.x, empty->GetBoundingBox().min.x);
    expectVector(root.GetBoundingBox().max, Vector3(2, 11, 1));
}

// A part whose corners, placed in float, overflow to an infinite or no number still gets a finite
// box holding every point of it that the matrix places at a finite place.
TEST(TransformNodeTest, BoxesFarOutStayFiniteAndHoldTheFinitePlaces)
{
    Matrix4 doubledAndTurned; // a turn of 45 degrees about y, then twice the size
    doubledAndTurned.rot[0] = Vector3(1.4142135f, 0, -1.4142135f);
    doubledAndTurned.rot[1] = Vector3(0, 2, 0);
    doubledAndTurned.rot[2] = Vector3(1.4142135f, 0, 1.4142135f);
    struct Case
    {
        const char* name;
        Matrix4 local;
        Box3 part;
        std::vector<Vector3> points; // in the part
    };
    const Case cases[] = {
        {"turned and doubled", doubledAndTurned, Box3(Vector3(-3e38f, 0, -3e38f), Vector3(3e38f, 1, 3e38f)),
         {Vector3(0, 0, 0), Vector3(1e38f, 1, 0), Vector3(-1e38f, 0, 1e38f), Vector3(-1.2e38f, 0, -1.2e38f)}},
        {"moved near the float range", Matrix4(Vector3(3e38f, 0, 0)), Box3(Vector3(-3e38f, 0, 0), Vector3(3e38f, 1, 1)),
         {Vector3(0, 0, 0), Vector3(-3e38f, 1, 1), Vector3(3e37f, 0, 0)}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ModelNode root;
        auto* t = new TransformNode(&root);
        t->SetMatrix(c.local);
        new Leaf(t, c.part);
        root.UpdateBoundingBox();
        const Box3& box = t->GetBoundingBox();
        for (float bound : {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z})
            EXPECT_TRUE(std::isfinite(bound)) << bound;
        for (const Vector3& point : c.points)
        {
            const Vector3 p = c.local.transformPoint(point);
            ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
            EXPECT_TRUE(box.contains(p)) << p.x << ", " << p.y << ", " << p.z;
            EXPECT_TRUE(root.GetBoundingBox().contains(p)) << p.x << ", " << p.y << ", " << p.z;
        }
    }
}

TEST(TransformNodeTest, AnExhaustedFrameHeapStopsTheParse)
{
    FrameHeapReset reset;
    ModelNode root;
    auto* t = new TransformNode(&root);
    auto* leaf = new Leaf(t);
    root.UpdateMasks();
    RecordingInstance instance;
    RecordingRenderParser parser;
    // Fill the heap to its end; the next matrix cannot be had.
    while (globalFrameHeap.Allocate(1 << 20)) {}
    EXPECT_EQ(t->GetTransform(&instance, instance.GetPosition()), nullptr);
    EXPECT_FALSE(root.Parse(&instance, &parser, instance.GetPosition(), nullptr));
    EXPECT_TRUE(leaf->seen.empty());
}

TEST(TransformNodeTest, AnimatedTransformTurnsAboutThePivotOfItsLocalMatrix)
{
    FrameHeapReset reset;
    ModelNode root;
    auto* anim = new AnimTransformNode(&root);
    const Vector3 c(5, 0, 0);
    anim->SetMatrix(Matrix4(c));
    Quaternion quarter;
    quarter.setAxisAngle(Vector3(0, 1, 0), halfPiD);
    AnimationKey<Quaternion> k;
    k.value = quarter;
    anim->GetRotationTrack()->AddKey(k);
    auto* placed = new TransformNode(anim);
    placed->SetMatrix(Matrix4(Vector3(-5, 0, 0)));
    auto* leaf = new Leaf(placed);
    root.UpdateMasks();

    RecordingInstance instance;
    RecordingRenderParser parser;
    ASSERT_TRUE(root.Parse(&instance, &parser, instance.GetPosition(), nullptr));
    ASSERT_EQ(leaf->seen.size(), 1u);
    // The pivot stays, a point one unit beside it turns a quarter about y.
    expectVector(leaf->seen[0].transformPoint(c), c);
    expectVector(leaf->seen[0].transformPoint(c + Vector3(1, 0, 0)),
                 c + rotationY(halfPiD).transformPoint(Vector3(1, 0, 0)));
}

TEST(TransformNodeTest, AnimatedTransformFollowsTracksAtArgumentValues)
{
    FrameHeapReset reset;
    ModelNode root;
    auto* anim = new AnimTransformNode(&root);
    auto* leaf = new Leaf(anim);
    root.UpdateMasks();
    AnimationKey<Vector3> k0;
    k0.kind = interpolationLinear;
    AnimationKey<Vector3> k1;
    k1.time = 1.0f;
    k1.value = Vector3(0, 10, 0);
    anim->GetPositionTrack()->AddKey(k0);
    anim->GetPositionTrack()->AddKey(k1);
    anim->GetPositionTrack()->SetArgumentIndex(2);
    AnimationKey<Vector3> s;
    s.value = Vector3(2, 3, 4);
    anim->GetScaleTrack()->AddKey(s);
    anim->GetScaleTrack()->SetArgumentIndex(0);
    Quaternion quarter;
    quarter.setAxisAngle(Vector3(0, 1, 0), halfPiD);
    AnimationKey<Quaternion> o;
    o.value = quarter;
    anim->GetScaleOrientationTrack()->AddKey(o);
    anim->GetScaleOrientationTrack()->SetArgumentIndex(9);
    EXPECT_EQ(anim->GetArgumentIndex(), 2);

    RecordingInstance instance({0.0f, 0.0f, 0.5f});
    RecordingRenderParser parser;
    ASSERT_TRUE(root.Parse(&instance, &parser, instance.GetPosition(), nullptr));
    ASSERT_EQ(leaf->seen.size(), 1u);
    // Row vectors: the point is moved by the position, then scaled along the turned axes (the
    // position with it): x turned by a quarter about y lies on z and is scaled by 4, y by 3.
    const Vector3 turnedX = rotationY(halfPiD).transformPoint(Vector3(1, 0, 0));
    const Vector3 scaled = rotationY(-halfPiD).transformPoint(
        Vector3(turnedX.x * 2, turnedX.y * 3, turnedX.z * 4));
    expectVector(leaf->seen[0].transformPoint(Vector3(1, 0, 0)), scaled + Vector3(0, 15, 0));

    // The scale orientation alone does nothing.
    anim->RemoveScaleTrack();
    EXPECT_FALSE(anim->HasScaleTrack());
    expectVector(anim->TrackMatrix(&instance).transformPoint(Vector3(1, 0, 0)), Vector3(1, 5, 0));
    anim->RemovePositionTrack();
    anim->RemoveScaleOrientationTrack();
    EXPECT_EQ(anim->GetArgumentIndex(), -1);
}

TEST(TransformNodeTest, AnimatedBoxCoversTheExtremePositionsAndScales)
{
    ModelNode root;
    auto* anim = new AnimTransformNode(&root);
    new Leaf(anim, Box3(Vector3(-1, -1, -1), Vector3(1, 1, 1)));
    AnimationKey<Vector3> k;
    k.value = Vector3(0, 0, 0);
    anim->GetPositionTrack()->AddKey(k);
    k.time = 1.0f;
    k.value = Vector3(10, 0, 0);
    anim->GetPositionTrack()->AddKey(k);
    AnimationKey<Vector3> s;
    s.value = Vector3(1, 3, 1);
    anim->GetScaleTrack()->AddKey(s);
    root.UpdateBoundingBox();
    expectVector(anim->GetBoundingBox().min, Vector3(-1, -3, -1));
    expectVector(anim->GetBoundingBox().max, Vector3(11, 3, 1));
}

// The node's box holds its part in every pose the tracks give, placed by the local matrix: a door
// turning about its hinge, a part turned about two axes, one scaled along a turned axis about a
// pivot, and one moved and turned about a slanted axis in a turned frame. Parts moved so far out
// that their float length overflows, or whose poses reach past the float range, get a finite box
// that holds every finite pose.
TEST(TransformNodeTest, AnimatedBoxHoldsThePartInEveryPose)
{
    auto turn = [](Vector3 axis, float angle) {
        Quaternion q;
        q.setAxisAngle(axis.normalized(), angle);
        return q;
    };
    struct Case
    {
        const char* name;
        Matrix4 local;
        Box3 part;
        std::vector<Quaternion> turns;        // keys at 0, 1, ... on argument 0
        std::vector<Vector3> moves;           // likewise
        std::vector<Vector3> scales;          // likewise
        std::vector<Quaternion> scaleTurns;   // likewise
    };
    Matrix4 slanted = rotationY(0.3f);
    slanted.translation = Vector3(5, 2, -3);
    Matrix4 shrunk;
    shrunk.scale(0.1f);
    const std::vector<Case> cases = {
        {"door about x = 10", Matrix4(Vector3(10, 0, 0)), Box3(Vector3(-1, 0, -0.1f), Vector3(1, 2, 0.1f)),
         {Quaternion(), turn(Vector3(0, 1, 0), 1.5707964f)}, {}, {}, {}},
        {"two axes", Matrix4(Vector3(0, 3, 0)), Box3(Vector3(0, 0, 0), Vector3(2, 1, 1)),
         {turn(Vector3(0, 1, 0), 1.0f), turn(Vector3(1, 0, 0), 2.0f)}, {}, {}, {}},
        {"scaled along a turned z about (20, 0, 0)", Matrix4(Vector3(20, 0, 0)),
         Box3(Vector3(-1, 0, -1), Vector3(1, 1, 1)), {}, {}, {Vector3(1, 1, 1), Vector3(1, 1, 3)},
         {turn(Vector3(0, 1, 0), 0.7f)}},
        {"moved and turned in a turned frame", slanted, Box3(Vector3(1, -1, 2), Vector3(3, 0.5f, 2.5f)),
         {turn(Vector3(1, 1, 0), -0.5f), turn(Vector3(1, 1, 0), 2.5f)}, {Vector3(0, 0, 0), Vector3(0, 4, -1)}, {}, {}},
        {"far out, turned about y", Matrix4(), Box3(Vector3(-1, -1, -1), Vector3(1, 1, 1)),
         {turn(Vector3(0, 1, 0), 0.5f)}, {Vector3(2e19f, 0, 0)}, {}, {}},
        {"far out, turned about two axes", Matrix4(), Box3(Vector3(-1, -1, -1), Vector3(1, 1, 1)),
         {turn(Vector3(0, 1, 0), 1.0f), turn(Vector3(1, 0, 0), 2.0f)}, {Vector3(2e19f, 0, 0)}, {}, {}},
        {"far out, scaled along turned axes", Matrix4(), Box3(Vector3(-1, -1, -1), Vector3(1, 1, 1)), {},
         {Vector3(2e19f, 0, 0)}, {Vector3(1, 1, 1), Vector3(1, 1, 3)}, {turn(Vector3(0, 1, 0), 0.7f)}},
        {"near the float range in a turned frame", slanted, Box3(Vector3(-1, -1, -1), Vector3(1, 1, 1)),
         {turn(Vector3(0, 1, 0), 1.0f), turn(Vector3(1, 0, 0), 2.0f)}, {Vector3(3e38f, 0, 0)}, {}, {}},
        {"scaled past the float range", Matrix4(), Box3(Vector3(-1, -1, -1), Vector3(1, 1, 1)), {},
         {Vector3(3e38f, 0, 0)}, {Vector3(1, 1, 1), Vector3(3, 3, 3)}, {turn(Vector3(0, 1, 0), 0.7f)}},
        // The rounding of a whole turn far out must not carry over to the part once scaled flat.
        {"far out, a whole turn, scaled flat", Matrix4(), Box3(Vector3(1e30f, -1, -1), Vector3(1e30f, 1, 1)),
         {Quaternion().set(-1, 0, 0, 0)}, {}, {Vector3(0, 1, 1)}, {}},
        {"moved past the float range and brought back by the local matrix", shrunk,
         Box3(Vector3(3e38f, -1, -1), Vector3(3e38f, 1, 1)), {}, {Vector3(3e38f, 0, 0)}, {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FrameHeapReset reset;
        ModelNode root;
        auto* anim = animatedPart(root, c.local, c.part);
        auto keys = [](auto* track, const auto& values) {
            for (size_t i = 0; i < values.size(); ++i)
            {
                typename std::remove_reference_t<decltype(*track)>::Key k;
                k.time = static_cast<float>(i);
                k.kind = interpolationLinear;
                k.value = values[i];
                track->AddKey(k);
            }
            track->SetArgumentIndex(0);
        };
        if (!c.turns.empty()) keys(anim->GetRotationTrack(), c.turns);
        if (!c.moves.empty()) keys(anim->GetPositionTrack(), c.moves);
        if (!c.scales.empty()) keys(anim->GetScaleTrack(), c.scales);
        if (!c.scaleTurns.empty()) keys(anim->GetScaleOrientationTrack(), c.scaleTurns);
        root.UpdateBoundingBox();
        const Box3 box = anim->GetBoundingBox();
        bool finite = true;
        for (float bound : {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z})
            finite = finite && std::isfinite(bound);
        if (!finite)
        {
            ADD_FAILURE() << "box " << box.min.x << ", " << box.min.y << ", " << box.min.z << " - " << box.max.x
                          << ", " << box.max.y << ", " << box.max.z;
            continue;
        }
        const Matrix4 identity;
        for (int step = 0; step <= 40; ++step)
        {
            const float t = static_cast<float>(step) / 40.0f * 2.0f - 0.5f;
            RecordingInstance instance({t});
            const Matrix4* world = anim->GetTransform(&instance, &identity);
            ASSERT_NE(world, nullptr);
            for (int i = 0; i < 8; ++i)
            {
                const Vector3 p = world->transformPoint(c.part.corner(i));
                if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
                SCOPED_TRACE(testing::Message() << "argument " << t << " corner " << i);
                // Poses far out are computed in float: their error grows with their distance.
                const float slack =
                    1e-4f + 1e-5f * static_cast<float>(std::hypot(double(p.x), double(p.y), double(p.z)));
                EXPECT_GE(p.x, box.min.x - slack);
                EXPECT_GE(p.y, box.min.y - slack);
                EXPECT_GE(p.z, box.min.z - slack);
                EXPECT_LE(p.x, box.max.x + slack);
                EXPECT_LE(p.y, box.max.y + slack);
                EXPECT_LE(p.z, box.max.z + slack);
            }
        }
        if (c.name[0] == 'd')
        {
            // Turning about the upright hinge keeps the door between its own floor and top.
            EXPECT_NEAR(box.min.y, 0.0f, 1e-5f);
            EXPECT_NEAR(box.max.y, 2.0f, 1e-5f);
            EXPECT_LE(box.max.x, 11.1f);
        }
    }
}

// A 100 x 10 slab hinged at x = 10 is swept only over the angles its keys reach, about the axis
// they turn about: a part that never turns keeps the box of its one pose, a fixed quarter turn
// gives the turned box, a swing the box its corners sweep. Every pose the track gives, also
// between and beyond its keys, stays inside.
TEST(TransformNodeTest, AnimatedBoxIsSweptOverTheAnglesTheKeysReach)
{
    auto turn = [](Vector3 axis, float degrees) {
        Quaternion q;
        q.setAxisAngle(axis, degrees * static_cast<float>(degToRadD));
        return q;
    };
    const Vector3 up(0, 1, 0), along(1, 0, 0);
    const float r60 = std::sqrt(3625.0f), r40 = std::sqrt(1625.0f), r5 = std::sqrt(29.0f);
    struct Case
    {
        const char* name;
        std::vector<Quaternion> keys; // at 0, 1, ... on argument 0
        int kind;
        Box3 expected;
        Box3 part = Box3(Vector3(-60, 0, -5), Vector3(40, 2, 5));
        bool reachesEveryFace = true;
    };
    const std::vector<Case> cases = {
        {"never turns", {turn(up, 0), turn(up, 0)}, interpolationLinear, Box3(Vector3(-50, 0, -5), Vector3(50, 2, 5))},
        {"fixed quarter turn", {turn(up, 90), turn(up, 90)}, interpolationLinear,
         Box3(Vector3(5, 0, -60), Vector3(15, 2, 40))},
        {"swing 0 to 90", {turn(up, 0), turn(up, 90)}, interpolationLinear,
         Box3(Vector3(10 - r60, 0, -r60), Vector3(10 + r40, 2, r40))},
        {"step from 0 to 90", {turn(up, 0), turn(up, 90)}, interpolationStep,
         Box3(Vector3(-50, 0, -60), Vector3(50, 2, 40))},
        {"hinge about x, 0 to 90", {turn(along, 0), turn(along, 90)}, interpolationLinear,
         Box3(Vector3(-50, -5, -r5), Vector3(50, r5, 5))},
        // Keys 37.5 degrees apart, as a loaded file gives them.
        {"swing -30 to 120", {turn(up, -30), turn(up, 7.5f), turn(up, 45), turn(up, 82.5f), turn(up, 120)},
         interpolationLinear, Box3()},
        // From the identity to the negated quarter turn about -y the values pass the far side: the
        // part turns three quarters the other way.
        {"three quarters by a negated key", {turn(up, 0), turn(-up, -90) * -1.0f}, interpolationLinear, Box3()},
        // Its norm is past the float range: it normalises to nothing and turns nothing.
        {"a key too long to normalise", {turn(up, 20) * 3e19f, turn(up, 20) * 3e19f}, interpolationLinear,
         Box3(Vector3(-50, 0, -5), Vector3(50, 2, 5))},
        {"about a slanted axis", {turn(Vector3(1, 2, -1).normalized(), 20), turn(Vector3(-1, -2, 1).normalized(), 60)},
         interpolationLinear, Box3()},
        // Between the keys the values pass by the zero quaternion, where the small part off the
        // axis leads: the part is thrown off the axis there.
        {"past zero, slightly off the axis", {Quaternion().set(1, 0, 1, 5e-6f), Quaternion().set(-1, 0, -1, 5e-6f)},
         interpolationLinear, Box3(), Box3(Vector3(9, -1, -1), Vector3(11, 1, 1)), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FrameHeapReset reset;
        ModelNode root;
        const Box3 slab = c.part;
        auto* anim = animatedPart(root, Matrix4(Vector3(10, 0, 0)), slab);
        for (size_t i = 0; i < c.keys.size(); ++i)
        {
            RotationTrack::Key k;
            k.time = static_cast<float>(i);
            k.kind = c.kind;
            k.value = c.keys[i];
            anim->GetRotationTrack()->AddKey(k);
        }
        anim->GetRotationTrack()->SetArgumentIndex(0);
        root.UpdateBoundingBox();
        const Box3 box = anim->GetBoundingBox();
        if (c.expected.min.x <= c.expected.max.x)
        {
            expectVector(box.min, c.expected.min, 1e-3f);
            expectVector(box.max, c.expected.max, 1e-3f);
        }

        // Every pose inside, and some pose at each face of the box.
        const Matrix4 identity;
        Box3 reached;
        reached.setEmpty();
        const float last = static_cast<float>(c.keys.size() - 1);
        for (int step = 0; step <= 4000; ++step)
        {
            const float t = -0.5f + (last + 1.0f) * static_cast<float>(step) / 4000.0f;
            RecordingInstance instance({t});
            const Matrix4* world = anim->GetTransform(&instance, &identity);
            ASSERT_NE(world, nullptr);
            const Matrix4 pose = *world;
            globalFrameHeap.Reset();
            for (int i = 0; i < 8; ++i)
            {
                const Vector3 p = pose.transformPoint(slab.corner(i));
                reached.merge(Box3(p, p));
                const bool inside = p.x >= box.min.x - 1e-3f && p.y >= box.min.y - 1e-3f && p.z >= box.min.z - 1e-3f &&
                                    p.x <= box.max.x + 1e-3f && p.y <= box.max.y + 1e-3f && p.z <= box.max.z + 1e-3f;
                ASSERT_TRUE(inside) << "argument " << t << " corner " << i;
            }
        }
        if (!c.reachesEveryFace) continue;
        expectVector(reached.min, box.min, 0.01f);
        expectVector(reached.max, box.max, 0.01f);
    }
}

TEST(TransformNodeTest, AnimatedCopyHasItsOwnTracks)
{
    ModelNode root;
    auto* a = new AnimTransformNode(&root);
    a->GetRotationTrack()->SetArgumentIndex(6);
    ModelNode* b = a->Clone();
    b->CopyFrom(*a);
    auto* copy = dynamic_cast<AnimTransformNode*>(b);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->HasRotationTrack());
    EXPECT_FALSE(copy->HasPositionTrack());
    EXPECT_NE(copy->GetRotationTrack(), a->GetRotationTrack());
    EXPECT_EQ(copy->GetArgumentIndex(), 6);
}

TEST(LodModelNodeTest, LevelsAreFoundBySquaredDistance)
{
    LodModelNode lod;
    EXPECT_EQ(lod.FindLevel(0.0f), -1);
    lod.AddLevel(3, 10.0f);
    lod.AddLevel(3, 20.0f);
    ASSERT_EQ(lod.GetLevels().size(), 1u);
    EXPECT_EQ(lod.GetLevels().begin()->first, 400.0f);
    EXPECT_EQ(lod.GetLevelDistance(3), 20.0f);
    EXPECT_EQ(lod.GetLevelDistance(4), 0.0f);

    LodModelNode levels;
    levels.AddLevel(0, 100.0f);
    levels.AddLevel(1, 500.0f);
    levels.AddLevel(2, 1e30f);
    EXPECT_EQ(levels.GetLevels().rbegin()->first, 3.4028235e38f);
    struct Case
    {
        float d2;
        int32_t level;
    };
    for (const Case& c : {Case{9999.0f, 0}, Case{10000.0f, 1}, Case{250000.0f, 2}, Case{1e30f, 2}, Case{3.4e38f, 2}})
    {
        SCOPED_TRACE(c.d2);
        EXPECT_EQ(levels.FindLevel(c.d2), c.level);
    }
}

class LodViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(graphicsModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr), 1);
        lod = new LodModelNode(&root);
        for (int i = 0; i < 3; ++i) leaves[i] = new Leaf(lod);
        lod->AddLevel(0, 100.0f);
        lod->AddLevel(1, 500.0f);
        lod->AddLevel(2, 3.4028235e38f);
        root.UpdateMasks();
    }
    void TearDown() override
    {
        LodModelNode::SetLodScale(1.0f);
        graphicsModuleEntry(nullptr, DLL_PROCESS_DETACH, nullptr);
        globalFrameHeap.Reset();
    }
    // The level drawn with the eye `distance` away along x from the object at `at` (-1 for none).
    int drawnAt(float distance, int kind = 1, float fovH = 1.0f, Vector3 at = Vector3(0, 0, 0))
    {
        ViewParams v(0);
        v.fovH = fovH;
        v.fovV = 0.75f;
        v.frame.translation = at + Vector3(distance, 0, 0);
        renderer->SetViewParams(v);
        for (Leaf* leaf : leaves) leaf->seen.clear();
        RecordingInstance instance;
        RecordingRenderParser render;
        RecordingSegmentParser segment;
        ModelParser* parser = kind == 1 ? static_cast<ModelParser*>(&render) : &segment;
        const Matrix4 placed(at);
        EXPECT_TRUE(root.Parse(&instance, parser, &placed, nullptr));
        int drawn = -1;
        for (int i = 0; i < 3; ++i)
            if (!leaves[i]->seen.empty()) drawn = drawn == -1 ? i : 99;
        return drawn;
    }

    ModelNode root;
    LodModelNode* lod = nullptr;
    Leaf* leaves[3] = {};
};

TEST_F(LodViewTest, RenderParsesShowOneLevelByDistanceFromTheEye)
{
    struct Case
    {
        float distance;
        int level;
    };
    for (const Case& c : {Case{0.0f, 0}, Case{99.0f, 0}, Case{100.0f, 1}, Case{499.0f, 1}, Case{600.0f, 2}})
    {
        SCOPED_TRACE(c.distance);
        EXPECT_EQ(drawnAt(c.distance), c.level);
    }
    LodModelNode::SetLodScale(2.0f);
    EXPECT_FLOAT_EQ(LodModelNode::GetLodScale(), 2.0f);
    EXPECT_EQ(drawnAt(199.0f), 0);
    EXPECT_EQ(drawnAt(200.0f), 1);
}

// The distance is the eye's from the object, scaled by the horizontal field of view (2 here: the
// switches come at half the distance).
TEST_F(LodViewTest, TheDistanceIsFromTheObjectScaledByTheHorizontalFieldOfView)
{
    const Vector3 at(3000, 40, -7000);
    for (const auto& [distance, level] : std::vector<std::pair<float, int>>{{0, 0}, {49, 0}, {51, 1}, {249, 1}, {251, 2}})
    {
        SCOPED_TRACE(distance);
        EXPECT_EQ(drawnAt(distance, 1, 2.0f, at), level);
    }
}

TEST_F(LodViewTest, OtherParsesWalkEveryLevel)
{
    EXPECT_EQ(drawnAt(0.0f, 4), 99);
    for (Leaf* leaf : leaves) EXPECT_EQ(leaf->seen.size(), 1u);
}

TEST_F(LodViewTest, WithoutLevelsNothingIsDrawnAndTheWalkGoesOn)
{
    auto* bare = new LodModelNode(&root);
    new Leaf(bare);
    auto* after = new Leaf(&root);
    root.UpdateMasks();
    drawnAt(0.0f);
    EXPECT_EQ(after->seen.size(), 1u);
}


// Keys that are no numbers give no place, and a kind other than step and linear gives the zero
// value between its keys (here: no move and no size at all): the box still holds every pose.
TEST(TransformNodeTest, AnimatedBoxHoldsEveryPoseOfDamagedTracks)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        std::vector<Vector3> moves;   // keys at 0, 1, ... on argument 0
        std::vector<Vector3> scales;  // likewise
        int kind;
    };
    const std::vector<Case> cases = {
        {"first move not a number", {Vector3(nan, 0, 0), Vector3(1, 1, 1)}, {}, interpolationLinear},
        {"first scale not a number", {}, {Vector3(nan, 1, 1), Vector3(1, 1, 1)}, interpolationLinear},
        {"move at infinity", {Vector3(inf, 0, 0), Vector3(1, 1, 1)}, {}, interpolationLinear},
        {"kind 7", {Vector3(5, 0, 0), Vector3(9, 0, 0)}, {Vector3(2, 2, 2), Vector3(3, 3, 3)}, 7},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FrameHeapReset reset;
        ModelNode root;
        const Box3 part(Vector3(1, 0, -1), Vector3(2, 1, 1));
        auto* anim = animatedPart(root, Matrix4(Vector3(10, 0, 0)), part);
        auto keys = [&](PositionTrack* track, const std::vector<Vector3>& values) {
            for (size_t i = 0; i < values.size(); ++i)
            {
                PositionTrack::Key k;
                k.time = static_cast<float>(i);
                k.kind = c.kind;
                k.value = values[i];
                track->AddKey(k);
            }
            track->SetArgumentIndex(0);
        };
        if (!c.moves.empty()) keys(anim->GetPositionTrack(), c.moves);
        if (!c.scales.empty()) keys(anim->GetScaleTrack(), c.scales);
        root.UpdateBoundingBox();
        const Box3 box = anim->GetBoundingBox();
        for (float v : {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z}) ASSERT_TRUE(std::isfinite(v));
        const Matrix4 identity;
        for (float t : {-0.5f, 0.0f, 0.5f, 1.0f, 1.5f})
        {
            RecordingInstance instance({t});
            const Matrix4* world = anim->GetTransform(&instance, &identity);
            for (int i = 0; i < 8; ++i)
            {
                const Vector3 p = world->transformPoint(part.corner(i));
                if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
                SCOPED_TRACE(testing::Message() << "argument " << t << " corner " << i);
                EXPECT_TRUE(p.x >= box.min.x - 1e-4f && p.x <= box.max.x + 1e-4f);
                EXPECT_TRUE(p.y >= box.min.y - 1e-4f && p.y <= box.max.y + 1e-4f);
                EXPECT_TRUE(p.z >= box.min.z - 1e-4f && p.z <= box.max.z + 1e-4f);
            }
        }
    }
}
