// Node trees and tracks under damaged stored links, non-finite values and moved subtrees.
#include "ModelTestSupport.h"

#include "Pendrel/Include/Modeler/Animation.h"
#include "Pendrel/Include/Modeler/FastNopNode.h"
#include "Pendrel/Include/Modeler/GeometryNode.h"
#include "Pendrel/Include/Modeler/LodModelNode.h"
#include "Pendrel/Include/Modeler/TransformNode.h"
#include "Pendrel/Include/Resourcer/FrameMemoryHeap.h"
#include "common/include/Factory.h"
#include "common/include/Serializer/CommonSerializer.h"
#include "platform/win32/comptr.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <set>

using namespace Graphics;
using Brastel::Common::CommonBufferizer;
using Brastel::Common::Persistor;
using Brastel::Common::Serializer;
using modeltest::expectVector;
using modeltest::RecordingInstance;
using modeltest::RecordingRenderParser;

namespace
{
const float notANumber = std::numeric_limits<float>::quiet_NaN();

// Makes plain and transform nodes by their stored class names and remembers every node it made.
class RecordingFactory : public Brastel::Common::Factory
{
public:
    Brastel::Common::Identifiable* create(const Brastel::Common::Identifier& id) override
    {
        ModelNode* node = nullptr;
        if (id.getClassName() == Brastel::Common::ClassName<ModelNode>::value) node = new ModelNode;
        if (id.getClassName() == Brastel::Common::ClassName<TransformNode>::value) node = new TransformNode;
        if (node) made.push_back(node);
        return node;
    }
    std::vector<ModelNode*> made;
};

// Writes what a stored node of another class would hold, with links chosen freely; it owns
// nothing, so a stream can name any node as parent or child.
class ForgedNode : public ModelNode
{
public:
    explicit ForgedNode(bool transform = false) : transform_(transform)
    {
        if (transform) setIdentifier(Brastel::Common::classIdentifier<TransformNode>());
        else setIdentifier(Brastel::Common::classIdentifier<ModelNode>());
    }
    void serialize(Serializer& s) override
    {
        std::string name = GetName();
        Brastel::Common::serializeString(s, name);
        ModelNode* parent = forgedParent;
        Brastel::Common::serializePointer(s, parent);
        int32_t index = forgedIndex;
        s << index;
        unsigned long count = static_cast<unsigned long>(forgedChildren.size());
        s << count;
        for (ModelNode* child : forgedChildren) Brastel::Common::serializePointer(s, child);
        uint32_t mask = 1;
        s << mask << mask;
        if (transform_)
        {
            float f = 0.0f;
            for (int i = 0; i < 12; ++i) s << f;
        }
    }

    ModelNode* forgedParent = nullptr;
    int32_t forgedIndex = -1;
    std::vector<ModelNode*> forgedChildren;

private:
    bool transform_;
};

// The bytes `write` puts through a buffer serializer.
std::vector<unsigned char> store(const std::function<void(Serializer&)>& write)
{
    std::vector<unsigned char> block(1 << 14, 0);
    uint32_t used = 0;
    platform::ComPtr<CommonBufferizer> out(CommonBufferizer::Create());
    out->Open(Persistor::Create, block.data(), static_cast<uint32_t>(block.size()));
    write(*out);
    out->Close(used);
    block.resize(used);
    return block;
}

void readBack(std::vector<unsigned char>& block, const std::function<void(Serializer&)>& read,
              Brastel::Common::Factory* factory = nullptr)
{
    platform::ComPtr<CommonBufferizer> in(CommonBufferizer::Create());
    if (factory) in->setFactory(factory);
    in->Open(Persistor::Read, block.data(), static_cast<uint32_t>(block.size()));
    read(*in);
    uint32_t consumed = 0;
    in->Close(consumed);
}

// Every node under `node` once; fails on a node met twice (shared or cyclic ownership).
void collect(ModelNode* node, std::set<ModelNode*>& seen)
{
    for (int32_t i = 0; i < node->GetChildCount(); ++i)
    {
        ModelNode* child = node->GetChild(i);
        if (!child) continue;
        ASSERT_TRUE(seen.insert(child).second) << "a node owned twice";
        EXPECT_EQ(child->GetParent(), node);
        EXPECT_EQ(child->GetIndex(), i);
        collect(child, seen);
    }
}

struct DamagedTree
{
    const char* name;
    // Builds the forged nodes and answers the one written first.
    std::function<ForgedNode*(std::vector<std::unique_ptr<ForgedNode>>&)> build;
};

ForgedNode* forge(std::vector<std::unique_ptr<ForgedNode>>& nodes, bool transform = false)
{
    nodes.push_back(std::make_unique<ForgedNode>(transform));
    return nodes.back().get();
}

void adopt(ForgedNode* parent, ForgedNode* child)
{
    child->forgedParent = parent;
    child->forgedIndex = static_cast<int32_t>(parent->forgedChildren.size());
    parent->forgedChildren.push_back(child);
}

const DamagedTree damagedTrees[] = {
    {"a node listed as its own child",
     [](auto& nodes) {
         ForgedNode* root = forge(nodes);
         root->forgedChildren = {root};
         return root;
     }},
    {"one child in two slots",
     [](auto& nodes) {
         ForgedNode* root = forge(nodes);
         ForgedNode* a = forge(nodes);
         adopt(root, a);
         root->forgedChildren.push_back(a);
         return root;
     }},
    {"one child claimed by two parents",
     [](auto& nodes) {
         ForgedNode* root = forge(nodes);
         ForgedNode* p = forge(nodes);
         ForgedNode* q = forge(nodes);
         ForgedNode* a = forge(nodes);
         adopt(root, p);
         adopt(root, q);
         adopt(p, a);
         q->forgedChildren.push_back(a);
         return root;
     }},
    {"two nodes each the other's parent and child",
     [](auto& nodes) {
         ForgedNode* root = forge(nodes);
         ForgedNode* a = forge(nodes);
         ForgedNode* b = forge(nodes);
         root->forgedChildren = {a};
         adopt(a, b);
         adopt(b, a);
         return root;
     }},
    {"a transform under a cycle of parents",
     [](auto& nodes) {
         ForgedNode* root = forge(nodes);
         ForgedNode* t = forge(nodes, true);
         ForgedNode* p = forge(nodes);
         ForgedNode* q = forge(nodes);
         root->forgedChildren = {t};
         adopt(p, t);
         p->forgedParent = q;
         q->forgedParent = p;
         return root;
     }},
};
} // namespace

// Whatever the links of a stored tree say, what is read is a tree: every node has one owner,
// parents lead to a root, and the nodes no one owns can be freed once each.
TEST(DamagedNodeStoreTest, ForgedLinksReadBackAsATree)
{
    for (const DamagedTree& damaged : damagedTrees)
    {
        SCOPED_TRACE(damaged.name);
        std::vector<std::unique_ptr<ForgedNode>> forged;
        ForgedNode* top = damaged.build(forged);
        std::vector<unsigned char> block = store([&](Serializer& s) {
            ModelNode* node = top;
            Brastel::Common::serializePointer(s, node);
        });

        platform::ComPtr<RecordingFactory> factory(new RecordingFactory);
        ModelNode* read = nullptr;
        readBack(block, [&](Serializer& s) { Brastel::Common::serializePointer(s, read); }, factory.get());
        ASSERT_NE(read, nullptr);

        std::set<ModelNode*> owned;
        for (ModelNode* node : factory->made)
        {
            EXPECT_NE(node->GetRoot(), nullptr);
            std::set<ModelNode*> below;
            collect(node, below);
            for (int32_t i = 0; i < node->GetChildCount(); ++i)
            {
                ModelNode* child = node->GetChild(i);
                if (!child) continue;
                ASSERT_TRUE(owned.insert(child).second) << "two owners";
            }
        }
        if (HasFatalFailure()) return;
        for (ModelNode* node : factory->made)
            if (!owned.count(node)) delete node;
    }
}

TEST(DamagedNodeStoreTest, NonFiniteTimesInAStoredTrackAreLeftOut)
{
    std::vector<unsigned char> block = store([](Serializer& s) {
        unsigned long count = 3;
        s << count;
        for (float time : {notANumber, 1.0f, 2.0f})
        {
            float own = time;
            int32_t kind = interpolationLinear;
            float value = time * 10.0f;
            s << time << own << kind << value;
        }
        int32_t argument = 0;
        s << argument;
    });
    Animation<float> track;
    readBack(block, [&](Serializer& s) { track.serialize(s); });
    EXPECT_EQ(track.GetKeyCount(), 2);
    EXPECT_FLOAT_EQ(track.GetValue(1.5f), 15.0f);
    EXPECT_EQ(track.GetArgumentIndex(), 0);
}

TEST(DamagedNodeStoreTest, NonFiniteLevelKeysAreLeftOut)
{
    std::vector<unsigned char> block = store([](Serializer& s) {
        ModelNode plain;
        plain.serialize(s);
        unsigned long count = 3;
        s << count;
        const std::pair<float, int32_t> levels[] = {{notANumber, 0}, {100.0f, 1}, {400.0f, 2}};
        for (auto [key, child] : levels) s << key << child;
    });
    LodModelNode lod;
    readBack(block, [&](Serializer& s) { lod.serialize(s); });
    EXPECT_EQ(lod.GetLevelDistance(0), 0.0f);
    EXPECT_EQ(lod.GetLevelDistance(1), 10.0f);
    EXPECT_EQ(lod.GetLevelDistance(2), 20.0f);
    EXPECT_EQ(lod.FindLevel(150.0f), 2);
}

// A NaN time names no key: it neither replaces nor removes the keys a track has.
TEST(DamagedTrackTest, NaNTimesLeaveTheKeysAlone)
{
    const std::pair<const char*, std::function<void(Animation<float>&)>> cases[] = {
        {"add", [](Animation<float>& t) { t.AddKey({notANumber, interpolationStep, 99.0f}); }},
        {"remove", [](Animation<float>& t) { t.RemoveKey(notANumber); }},
    };
    for (const auto& [name, act] : cases)
    {
        SCOPED_TRACE(name);
        Animation<float> track;
        track.AddKey({0.0f, interpolationLinear, 10.0f});
        track.AddKey({1.0f, interpolationLinear, 20.0f});
        act(track);
        EXPECT_EQ(track.GetKeyCount(), 2);
        EXPECT_FLOAT_EQ(track.GetValue(0.0f), 10.0f);
        EXPECT_FLOAT_EQ(track.GetValue(0.5f), 15.0f);
        EXPECT_FLOAT_EQ(track.GetValue(1.0f), 20.0f);
    }
}

// Integer tracks interpolate in floating point; results beyond int saturate and NaN reads 0.
TEST(DamagedTrackTest, IntegerInterpolationStaysInRange)
{
    struct Case
    {
        int from;
        int to;
        float x;
        int expected;
    };
    const Case cases[] = {
        {INT_MAX, INT_MAX, 0.5f, INT_MAX},
        {INT_MIN, INT_MIN, 0.5f, INT_MIN},
        {0, INT_MAX, 3.0f, INT_MAX},
        {0, 100, -1e30f, INT_MIN},
        {0, 100, notANumber, 0},
        {0, 100, 1e30f, INT_MAX},
        {-7, 7, 0.75f, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.from << " to " << c.to << " at " << c.x);
        Animation<int> track;
        const AnimationKey<int> a{0.0f, interpolationLinear, c.from};
        const AnimationKey<int> b{1.0f, interpolationLinear, c.to};
        EXPECT_EQ(track.Interpolate(a, b, c.x), c.expected);
    }
}

// A NaN argument lies in no range.
TEST(DamagedTrackTest, ARangeSwitchSkipsANaNArgument)
{
    ModelNode root;
    auto* range = new FastNopNode(&root);
    range->SetRange(0.0f, 1.0f, 0);
    modeltest::FakeMaterial material;
    (new GeometryNode(range))->SetMaterial(&material);
    root.UpdateMasks();
    RecordingInstance instance({notANumber});
    RecordingRenderParser parser;
    EXPECT_TRUE(root.Parse(&instance, &parser, instance.GetPosition(), nullptr));
    EXPECT_TRUE(parser.added.empty());
}

// A moved transform places its children through the transforms above its new place, and the
// transforms above its old place may be gone by then.
TEST(MovedNodeTest, AMovedTransformFollowsItsNewAncestors)
{
    struct Case
    {
        const char* name;
        bool underTransform;
        Vector3 expected;
    };
    const Case cases[] = {
        {"under a plain node", false, Vector3(1, 5, 0)},
        {"under a transform", true, Vector3(101, 5, 0)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ModelNode oldRoot;
        auto* oldArm = new TransformNode(&oldRoot);
        oldArm->SetMatrix(Matrix4(Vector3(10, 0, 0)));
        auto* between = new ModelNode(oldArm);
        auto* moved = new TransformNode(between);
        moved->SetMatrix(Matrix4(Vector3(1, 0, 0)));

        ModelNode newRoot;
        ModelNode* place = &newRoot;
        if (c.underTransform)
        {
            auto* arm = new TransformNode(&newRoot);
            arm->SetMatrix(Matrix4(Vector3(100, 0, 0)));
            place = arm;
        }
        between->SetParent(place);
        oldRoot.DeleteChildren();

        RecordingInstance instance;
        instance.SetPosition(Matrix4(Vector3(0, 5, 0)));
        const Matrix4* world = moved->GetWorldMatrix(&instance);
        ASSERT_NE(world, nullptr);
        expectVector(world->translation, c.expected);
        EXPECT_EQ(moved->FindParentTransform(), c.underTransform ? place : nullptr);
        globalFrameHeap.Reset();
    }
}

// A node cannot be moved under itself or its own subtree: that would make it own itself.
TEST(MovedNodeTest, MovingANodeIntoItsOwnSubtreeIsRefused)
{
    ModelNode root;
    auto* a = new ModelNode(&root);
    auto* b = new ModelNode(a);
    auto* c = new ModelNode(b);
    for (ModelNode* target : {a, b, c})
    {
        SCOPED_TRACE(target == a ? "itself" : target == b ? "its child" : "its grandchild");
        a->SetParent(target);
        EXPECT_EQ(a->GetParent(), &root);
        EXPECT_EQ(root.GetChild(0), a);
        EXPECT_EQ(a->GetRoot(), &root);
        EXPECT_EQ(target->GetChildCount(), target == c ? 0 : 1);
    }
}
