// Segment, user-box, billboard, helper and effect nodes.
#include "ModelTestSupport.h"

#include "Pendrel/Include/Modeler/BillboardNode.h"
#include "Pendrel/Include/Modeler/EffectNode.h"
#include "Pendrel/Include/Modeler/HelperNode.h"
#include "Pendrel/Include/Modeler/SegmentNode.h"
#include "Pendrel/Include/Modeler/UserBoxNode.h"
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Resourcer/FrameMemoryHeap.h"
#include "Pendrel/Include/Resourcer/ResourceManagerImpl.h"
#include "ResourceTestSupport.h"
#include "common/include/Serializer/Serializer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace Graphics;
using modeltest::expectVector;
using modeltest::RecordingInstance;
using modeltest::RecordingIntersectionParser;
using modeltest::RecordingRenderParser;
using modeltest::RecordingSegmentParser;

namespace
{
// A test node with a fixed box. It records the matrix it is parsed with (identity when null) and
// returns true so parsing continues past it.
class Leaf : public ModelNode
{
public:
    explicit Leaf(ModelNode* parent, Box3 box = Box3(Vector3(-1, -1, -1), Vector3(1, 1, 1)))
        : ModelNode(parent), fixed_(box)
    {
        SetMask(7);
    }
    bool Parse(ModelInstance*, ModelParser*, const Matrix4* m, EffectList*) override
    {
        seen.push_back(m ? *m : Matrix4());
        return true;
    }
    // Ignores its children and always takes the box given at construction.
    void UpdateBoundingBox() override { box_ = fixed_; }
    std::vector<Matrix4> seen;

private:
    Box3 fixed_;
};

// Attaches the module before each test and detaches it after, then resets globalFrameHeap.
class WithRenderer : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(graphicsModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr), 1); }
    void TearDown() override
    {
        graphicsModuleEntry(nullptr, DLL_PROCESS_DETACH, nullptr);
        globalFrameHeap.Reset();
    }
    // Camera at `eye` with the frame rows forward x, up y, right z.
    static void setEye(const Vector3& eye)
    {
        ViewParams v(0);
        v.frame = Matrix4(Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1), eye);
        renderer->SetViewParams(v);
    }
};
} // namespace

// Transform (0,0,10) plus instance position (5,0,0) moves the local segment (0,0,0)-(1,0,0) to
// (5,0,10)-(6,0,10) in the reported segment.
TEST(SegmentNodeTest, SegmentParsersTestTheSegmentInWorldSpace)
{
    ModelNode root;
    auto* t = new TransformNode(&root);
    t->SetMatrix(Matrix4(Vector3(0, 0, 10)));
    auto* seg = new SegmentNode(t);
    seg->SetName("gun");
    seg->SetFrom(Vector3(0, 0, 0));
    seg->SetTo(Vector3(1, 0, 0));
    auto* below = new Leaf(seg);
    root.UpdateMasks();
    EXPECT_EQ(seg->GetMask(), 4u);

    RecordingInstance instance;
    instance.SetPosition(Matrix4(Vector3(5, 0, 0)));
    RecordingSegmentParser segments;
    ASSERT_TRUE(root.Parse(&instance, &segments, instance.GetPosition(), nullptr));
    ASSERT_EQ(segments.segments.size(), 1u);
    EXPECT_EQ(segments.segments[0].name, "gun");
    expectVector(segments.segments[0].from, Vector3(5, 0, 10));
    expectVector(segments.segments[0].to, Vector3(6, 0, 10));
    EXPECT_EQ(below->seen.size(), 1u);

    // When the segment parser answers false, the walk stops: the leaf below is not parsed and
    // root.Parse returns false.
    segments.answer = false;
    below->seen.clear();
    EXPECT_FALSE(root.Parse(&instance, &segments, instance.GetPosition(), nullptr));
    EXPECT_TRUE(below->seen.empty());

    RecordingRenderParser render;
    // A render parse passes through the segment node and reaches the leaf.
    EXPECT_TRUE(root.Parse(&instance, &render, instance.GetPosition(), nullptr));
    EXPECT_EQ(below->seen.size(), 1u);

    // A copy is made by Clone followed by CopyFrom; the end point comes across.
    ModelNode* copy = seg->Clone();
    copy->CopyFrom(*seg);
    expectVector(dynamic_cast<SegmentNode*>(copy)->GetTo(), Vector3(1, 0, 0));
}

// The user box has subtree mask 0 and its box of ±50 does not enter the root's box, which stays
// the leaf's 0..1.
TEST(UserBoxNodeTest, IsNeverParsedAndLeavesBoxesAlone)
{
    ModelNode root;
    auto* t = new TransformNode(&root);
    new Leaf(t, Box3(Vector3(0, 0, 0), Vector3(1, 1, 1)));
    auto* user = new UserBoxNode(t);
    user->SetBox(Box3(Vector3(-50, -50, -50), Vector3(50, 50, 50)));
    root.UpdateMasks();
    root.UpdateBoundingBox();
    expectVector(root.GetBoundingBox().min, Vector3(0, 0, 0));
    expectVector(root.GetBoundingBox().max, Vector3(1, 1, 1));
    EXPECT_EQ(user->GetSubtreeMask(), 0u);
    ModelNode* copy = user->Clone();
    copy->CopyFrom(*user);
    expectVector(dynamic_cast<UserBoxNode*>(copy)->GetBox().max, Vector3(50, 50, 50));
}

// The helper at (0,2,0) under the instance at (1,0,0) gives world translation (1,2,0). Parsing
// with render, intersection and segment parsers reports the connector once each, with kinds 1, 2
// and 4 in that order.
TEST_F(WithRenderer, HelperReportsItsConnectorOncePerParseForEveryKind)
{
    ModelNode root;
    auto* helper = new HelperNode(&root);
    helper->SetName("hook");
    helper->SetConnectorType("seat");
    helper->SetMatrix(Matrix4(Vector3(0, 2, 0)));
    auto* leaf = new Leaf(helper);
    root.UpdateMasks();
    EXPECT_EQ(helper->GetSubtreeMask(), 31u);

    RecordingInstance instance;
    instance.SetPosition(Matrix4(Vector3(1, 0, 0)));
    RecordingRenderParser render;
    RecordingIntersectionParser hits;
    RecordingSegmentParser segments;
    for (ModelParser* parser : std::initializer_list<ModelParser*>{&render, &hits, &segments})
        ASSERT_TRUE(root.Parse(&instance, parser, instance.GetPosition(), nullptr));
    ASSERT_EQ(instance.connectors.size(), 3u);
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(instance.connectors[static_cast<size_t>(i)].name, "hook");
        EXPECT_EQ(instance.connectors[static_cast<size_t>(i)].kind, 1 << i);
        expectVector(instance.connectors[static_cast<size_t>(i)].world.translation, Vector3(1, 2, 0));
    }
    EXPECT_EQ(leaf->seen.size(), 3u);
    expectVector(leaf->seen[0].translation, Vector3(1, 2, 0));

    // HelperNode is also a ModelConnector: its type is the connector type "seat" and its name the
    // node name.
    ModelConnector* connector = helper;
    EXPECT_EQ(connector->GetType(), "seat");
    EXPECT_EQ(connector->GetName(), "hook");
    EXPECT_TRUE(connector->IsUsable(nullptr));
    expectVector(connector->GetWorldMatrix(&instance)->translation, Vector3(1, 2, 0));
}

// With the eye at the origin and identity frame rows, a render parse replaces the board's axes and
// keeps its translation (10,0,0). An intersection parse skips the local matrix.
TEST_F(WithRenderer, BillboardTurnsForRenderParsesOnly)
{
    setEye(Vector3(0, 0, 0));
    ModelNode root;
    auto* board = new BillboardNode(&root);
    board->SetMatrix(Matrix4(Vector3(10, 0, 0)));
    board->SetAxisMode(4);
    auto* leaf = new Leaf(board);
    root.UpdateMasks();
    RecordingInstance instance;

    RecordingRenderParser render;
    ASSERT_TRUE(root.Parse(&instance, &render, instance.GetPosition(), nullptr));
    RecordingIntersectionParser hits;
    ASSERT_TRUE(root.Parse(&instance, &hits, instance.GetPosition(), nullptr));
    ASSERT_EQ(leaf->seen.size(), 2u);
    // Facing mode 1: the camera frame's rows replace the axes; the translation stays.
    expectVector(leaf->seen[0][0], Vector3(1, 0, 0));
    expectVector(leaf->seen[0].translation, Vector3(10, 0, 0));
    // Intersection parses see the parent's matrix, without the local one.
    expectVector(leaf->seen[1].translation, Vector3(0, 0, 0));

    // In axis mode 0 a render parse also sees only the parent's matrix.
    board->SetAxisMode(0);
    leaf->seen.clear();
    ASSERT_TRUE(root.Parse(&instance, &render, instance.GetPosition(), nullptr));
    expectVector(leaf->seen[0].translation, Vector3(0, 0, 0));
}

// With the eye at (0,0,-10) and the board at the origin, row 0 points from the eye to the board,
// (0,0,1), row 1 is up, and row 2 is up × forward.
TEST_F(WithRenderer, BillboardFacesFromTheEyeAndAvoidsTheUpRow)
{
    ModelNode root;
    auto* board = new BillboardNode(&root);
    board->SetFacingMode(2);
    new Leaf(board);
    root.UpdateBoundingBox();

    setEye(Vector3(0, 0, -10));
    Matrix4 q;
    board->ComputeFacing(q, nullptr);
    expectVector(q[0], Vector3(0, 0, 1));
    expectVector(q[2], Vector3(0, 1, 0).cross(Vector3(0, 0, 1)));
    expectVector(q[1], Vector3(0, 1, 0));

    // Straight above the eye the up row cannot be used; the right row builds the frame.
    setEye(Vector3(0, -10, 0));
    Matrix4 above;
    board->ComputeFacing(above, nullptr);
    // Here forward (0,1,0) is parallel to up, so row 1 is (0,1,0) × (0,0,1) = (1,0,0) and row 2 is
    // (1,0,0) × (0,1,0) = (0,0,1).
    expectVector(above[0], Vector3(0, 1, 0));
    expectVector(above[1], Vector3(0, 1, 0).cross(Vector3(0, 0, 1)));
    expectVector(above[2], above[1].cross(above[0]));
}

TEST_F(WithRenderer, BillboardAxisModesPlaceTheFacingRows)
{
    setEye(Vector3(0, 0, 0));
    ViewParams v(0);
    // Frame rows: forward (0,0,1), up (0,1,0), right (-1,0,0). This replaces the frame setEye set.
    v.frame = Matrix4(Vector3(0, 0, 1), Vector3(0, 1, 0), Vector3(-1, 0, 0), Vector3(0, 0, 0));
    renderer->SetViewParams(v);
    const Matrix4& q = v.frame;
    struct Case
    {
        int mode;
        Vector3 rows[3];
    };
    // Modes 4 and 7 copy the rows as they are, 5 and 6 rotate them, and 8 gives identity rows.
    // With this frame, mode 2 yields (0,0,1), (0,1,0), (-1,0,0).
    const Case cases[] = {
        {4, {q[0], q[1], q[2]}},
        {5, {q[2], q[0], q[1]}},
        {6, {q[1], q[2], q[0]}},
        {7, {q[0], q[1], q[2]}},
        {8, {Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1)}},
        // Keeps y: row 0 = facing, then z and x rebuilt from it.
        {2, {Vector3(0, 1, 0).cross(Vector3(0, 0, 1).cross(Vector3(0, 1, 0))), Vector3(0, 1, 0),
             Vector3(0, 0, 1).cross(Vector3(0, 1, 0))}},
    };
    BillboardNode board;
    board.SetMatrix(Matrix4(Vector3(3, 0, 0)));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        board.SetAxisMode(c.mode);
        const Matrix4 identity;
        // With an identity parent the result holds the chosen rows and the board's own translation
        // (3,0,0).
        const Matrix4* m = board.GetTransform(nullptr, &identity);
        ASSERT_NE(m, nullptr);
        for (int r = 0; r < 3; ++r) expectVector((*m)[r], c.rows[r]);
        expectVector(m->translation, Vector3(3, 0, 0));
    }
}

// A part so far out that the float length of its corner overflows still gives a finite cube.
TEST(BillboardNodeTest, BoxBecomesACubeOfItsRadius)
{
    struct Case
    {
        Box3 part;
        Vector3 centre;
        float radius;
    };
    // The half-size is radius / 2, centred on the part's centre. Radius is the length of the max
    // corner: sqrt(11) for (3,1,1). For 4e19 the squared length, 1.6e39, exceeds the float range,
    // yet 4e19 is expected.
    const Case cases[] = {
        {Box3(Vector3(1, 1, 1), Vector3(3, 1, 1)), Vector3(2, 1, 1), Vector3(3, 1, 1).length()},
        {Box3(Vector3(2e19f, 0, 0), Vector3(4e19f, 0, 0)), Vector3(3e19f, 0, 0), 4e19f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.radius);
        ModelNode root;
        auto* board = new BillboardNode(&root);
        new Leaf(board, c.part);
        root.UpdateBoundingBox();
        const Vector3 half(c.radius / 2, c.radius / 2, c.radius / 2);
        // Relative tolerance: 1e-4 for small radii, 4e15 for 4e19.
        const float tolerance = 1e-4f * std::max(1.0f, c.radius);
        expectVector(board->GetBoundingBox().min, c.centre - half, tolerance);
        expectVector(board->GetBoundingBox().max, c.centre + half, tolerance);
    }
}

namespace
{
// An effect kind that records the parameters it reads.
class TestEffect : public restest::TestResource
{
public:
    TestEffect() : restest::TestResource(nullptr, resourceEffect) {}
    // Records whether serialize was called with a loading serializer.
    void serialize(Brastel::Common::Serializer& s) override { serialized = s.isLoading(); }
    bool serialized = false;
};
// Factory in the form registerKind takes; it ignores the type and name.
Resource* makeTestEffect(int, const std::string&)
{
    return new TestEffect;
}
} // namespace

TEST(EffectNodeTest, CreatesARegisteredEffectOrNull)
{
    restest::ManagerScope scope;
    resourcer->registerKind(resourceEffect, "glow", makeTestEffect);

    EffectNode node;
    node.SetName("lamp");
    EXPECT_EQ(node.GetMask(), 16u);
    node.SetEffectKind("no such kind");
    // An unregistered kind gives null.
    EXPECT_EQ(node.CreateEffect("fx "), nullptr);

    node.SetEffectKind("glow");
    node.SetEffectParameter(3);
    // The effect is created by kind, loaded through serialize, named prefix + node name ("fx
    // lamp") and registered under that name.
    Resource* effect = node.CreateEffect("fx ");
    ASSERT_NE(effect, nullptr);
    EXPECT_TRUE(static_cast<TestEffect*>(effect)->serialized);
    EXPECT_EQ(effect->GetName(), "fx lamp");
    EXPECT_TRUE(effect->IsRegistered());
    EXPECT_EQ(resourcer->getResource(resourceEffect, "fx lamp"), effect);
    EXPECT_EQ(node.GetEffectParameter(), 3);

    // A copy is an effect node that makes the same effect.
    node.SetMatrix(Matrix4(Vector3(1, 2, 3)));
    // Clone plus CopyFrom carries over the kind, parameter, mask, matrix and node name, so the
    // copy's effect is "copy lamp".
    std::unique_ptr<ModelNode> clone(node.Clone());
    clone->CopyFrom(node);
    auto* copy = dynamic_cast<EffectNode*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetEffectKind(), "glow");
    EXPECT_EQ(copy->GetEffectParameter(), 3);
    EXPECT_EQ(copy->GetMask(), 16u);
    expectVector(copy->GetMatrix()->translation, Vector3(1, 2, 3));
    Resource* again = copy->CreateEffect("copy ");
    ASSERT_NE(dynamic_cast<TestEffect*>(again), nullptr);
    EXPECT_EQ(again->GetName(), "copy lamp");
}
