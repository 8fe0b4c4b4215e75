// Node trees: slots and parents, masks, the parse walk by parser kind, range switches, instances.
#include "ModelTestSupport.h"

#include "Pendrel/Include/Modeler/FastNopNode.h"

#include <gtest/gtest.h>

using namespace Graphics;
using modeltest::expectVector;
using modeltest::RecordingInstance;
using modeltest::RecordingIntersectionParser;
using modeltest::RecordingRenderParser;

namespace
{
// A node that records each visit by name and serves the given mask.
class ProbeNode : public ModelNode
{
public:
    ProbeNode(ModelNode* parent, const std::string& name, uint32_t mask, std::vector<std::string>* log)
        : ModelNode(parent), log_(log)
    {
        // The name and mask are set after the base constructor has attached the node to its
        // parent.
        SetName(name);
        SetMask(mask);
    }
    // Each visit is logged before the children are walked. A node named "stop" returns false
    // without visiting its children, and the false is passed up the whole walk.
    bool Parse(ModelInstance* instance, ModelParser* parser, const Matrix4* m, EffectList* effects) override
    {
        log_->push_back(GetName());
        if (GetName() == "stop") return false;
        return ParseChildren(instance, parser, m, effects);
    }

private:
    // The log is not owned and must outlive the node.
    std::vector<std::string>* log_;
};
} // namespace

TEST(ModelNodeTest, ChildrenKeepTheirSlotsWhenMoved)
{
    ModelNode root;
    auto* a = new ModelNode(&root);
    auto* b = new ModelNode(&root);
    auto* other = new ModelNode(&root);
    EXPECT_EQ(a->GetIndex(), 0);
    EXPECT_EQ(b->GetIndex(), 1);
    EXPECT_EQ(a->GetParent(), &root);

    // Moving b leaves an empty slot 1 in root: the count stays 3, and b takes slot 0 under its new
    // parent.
    b->SetParent(other);
    EXPECT_EQ(root.GetChildCount(), 3);
    EXPECT_EQ(root.GetChild(1), nullptr);
    EXPECT_EQ(other->GetChild(0), b);
    EXPECT_EQ(b->GetIndex(), 0);
    EXPECT_EQ(b->GetRoot(), &root);
    // An index outside the slots gives null on either side.
    EXPECT_EQ(root.GetChild(-1), nullptr);
    EXPECT_EQ(root.GetChild(3), nullptr);
}

TEST(ModelNodeTest, SubtreeMasksGuideTheWalkByParserKind)
{
    std::vector<std::string> log;
    ModelNode root;
    auto* plain = new ProbeNode(&root, "plain", 0, &log);
    new ProbeNode(plain, "deepRender", 1, &log);
    auto* hit = new ProbeNode(&root, "hit", 2, &log);
    new ProbeNode(hit, "segment", 4, &log);
    new ProbeNode(&root, "nothing", 0, &log);
    auto* moved = new ProbeNode(&root, "moved", 1, &log);
    moved->SetParent(nullptr);
    // The subtree mask is the OR of a node's mask and its children's: 1 from deepRender, 2 from
    // hit and 4 from segment give 7.
    root.UpdateMasks();
    delete moved;
    EXPECT_EQ(root.GetSubtreeMask(), 7u);
    EXPECT_EQ(plain->GetSubtreeMask(), 1u);

    struct Case
    {
        int kind;
        std::vector<std::string> visited;
    };
    // A node is entered when its subtree mask shares a bit with the parser kind. Kind 1 enters
    // plain (mask 0 but subtree 1) and skips hit (subtree 6); kind 2 enters hit but not segment.
    const Case cases[] = {
        {1, {"plain", "deepRender"}},
        {2, {"hit"}},
        {4, {"hit", "segment"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.kind);
        log.clear();
        // The parser only carries a kind; everything else is ModelParser's default behaviour.
        struct KindParser : ModelParser
        {
            explicit KindParser(int k) : ModelParser(k) {}
        } kindParser(c.kind);
        EXPECT_TRUE(root.Parse(nullptr, &kindParser, nullptr, nullptr));
        EXPECT_EQ(log, c.visited);
    }

    // Clearing bit 1 updates the subtree masks too: 7 becomes 6 at the root and 1 becomes 0 at
    // plain.
    root.ClearMask(1);
    EXPECT_EQ(root.GetSubtreeMask(), 6u);
    EXPECT_EQ(plain->GetSubtreeMask(), 0u);
}

TEST(ModelNodeTest, FalseFromAChildStopsTheWholeWalk)
{
    std::vector<std::string> log;
    ModelNode root;
    auto* first = new ProbeNode(&root, "first", 1, &log);
    new ProbeNode(first, "stop", 1, &log);
    new ProbeNode(&root, "after", 1, &log);
    root.UpdateMasks();
    RecordingRenderParser parser;
    // "after" is never visited because the false from "stop" ends the walk through first and root.
    EXPECT_FALSE(root.Parse(nullptr, &parser, nullptr, nullptr));
    EXPECT_EQ(log, (std::vector<std::string>{"first", "stop"}));
}

TEST(ModelNodeTest, BoundingBoxIsTheUnionOfTheChildren)
{
    struct BoxNode : ModelNode
    {
        BoxNode(ModelNode* parent, Box3 b) : ModelNode(parent), fixed(b) {}
        // Each box node reports a fixed box in place of computing one.
        void UpdateBoundingBox() override { box_ = fixed; }
        Box3 fixed;
    };
    ModelNode root;
    auto* mid = new ModelNode(&root);
    new BoxNode(mid, Box3(Vector3(-1, 0, 0), Vector3(1, 1, 1)));
    new BoxNode(&root, Box3(Vector3(0, -2, 0), Vector3(3, 0, 0)));
    new ModelNode(&root);
    // The union of the two boxes is (-1,-2,0) to (3,1,1). The child with no box of its own leaves
    // that union as it is.
    root.UpdateBoundingBox();
    expectVector(root.GetBoundingBox().min, Vector3(-1, -2, 0));
    expectVector(root.GetBoundingBox().max, Vector3(3, 1, 1));
}

TEST(ModelNodeTest, CloneJoinsTheParentAndCopyTakesNameAndMasks)
{
    ModelNode root;
    auto* a = new FastNopNode(&root);
    a->SetName("door");
    a->SetMask(2);
    a->SetRange(0.25f, 0.5f, 3);
    a->UpdateMasks();
    // Clone makes the same dynamic type and attaches it to the same parent in the next slot, but
    // copies no name.
    ModelNode* b = a->Clone();
    ASSERT_NE(dynamic_cast<FastNopNode*>(b), nullptr);
    EXPECT_EQ(b->GetParent(), &root);
    EXPECT_EQ(root.GetChild(1), b);
    EXPECT_EQ(b->GetName(), "");
    // CopyFrom brings over the name, the mask, the subtree mask and the range's argument index.
    b->CopyFrom(*a);
    EXPECT_EQ(b->GetName(), "door");
    EXPECT_EQ(b->GetMask(), 2u);
    EXPECT_EQ(b->GetSubtreeMask(), 2u);
    EXPECT_EQ(b->GetArgumentIndex(), 3);
    EXPECT_EQ(b->getIdentifier().getClassName(), "class Graphics::FastNopNode");
    EXPECT_EQ(root.getIdentifier().getClassName(), "class Graphics::ModelNode");
}

TEST(ModelNodeTest, RangeSwitchShowsChildrenInsideItsBoundsOnly)
{
    std::vector<std::string> log;
    ModelNode root;
    auto* range = new FastNopNode(&root);
    // Children are shown while argument 1 lies within [0, 1].
    range->SetRange(0.0f, 1.0f, 1);
    new ProbeNode(range, "inside", 1, &log);
    root.UpdateMasks();

    struct Case
    {
        std::vector<float> arguments;
        bool shown;
    };
    // Both bounds are inclusive. A missing argument reads as 0, which lies inside the range, so
    // the children are shown.
    const Case cases[] = {
        {{9.0f, 0.0f}, true},       {{9.0f, 1.0f}, true},     {{9.0f, 1.0001f}, false},
        {{9.0f, -0.0001f}, false},  {{9.0f}, true},           {{}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.arguments.size() > 1 ? c.arguments[1] : -99.0f);
        log.clear();
        RecordingInstance instance(c.arguments);
        RecordingRenderParser parser;
        EXPECT_TRUE(root.Parse(&instance, &parser, nullptr, nullptr));
        EXPECT_EQ(log.size(), c.shown ? 1u : 0u);
    }
}

TEST(ModelNodeTest, ArgumentsReadZeroOutsideTheArray)
{
    RecordingInstance instance({2.5f, 3.5f});
    EXPECT_EQ(argumentAt(&instance, 1), 3.5f);
    // Negative and far-too-large indices both read 0, as does a null instance.
    for (int index : {-1, -1000, 2, 1 << 30}) EXPECT_EQ(argumentAt(&instance, index), 0.0f) << index;
    EXPECT_EQ(argumentAt(nullptr, 0), 0.0f);
}

TEST(ModelNodeTest, ArgumentValueHoldsAFloatOrAPointer)
{
    // A float and a pointer share storage of exactly pointer size.
    static_assert(sizeof(ArgumentValue) == sizeof(void*));
    ArgumentValue v;
    EXPECT_EQ(static_cast<float>(v), 0.0f);
    int target = 0;
    v.setPointer(&target);
    EXPECT_EQ(v.pointer(), &target);
    v = -1.5f;
    EXPECT_EQ(static_cast<float>(v), -1.5f);
    // The pointer read after storing a float is the same as for any other ArgumentValue holding
    // that float.
    EXPECT_EQ(v.pointer(), ArgumentValue(-1.5f).pointer());
}

TEST(ModelNodeTest, ModelInstanceImplAnswersItsFields)
{
    ModelInstanceImpl instance;
    EXPECT_EQ(instance.GetModel(), nullptr);
    EXPECT_EQ(instance.GetArguments()->size(), 0);
    expectVector(instance.GetPosition()->translation, Vector3(0, 0, 0));
    instance.SetPosition(Matrix4(Vector3(1, 2, 3)));
    expectVector(instance.GetPosition()->translation, Vector3(1, 2, 3));
}
