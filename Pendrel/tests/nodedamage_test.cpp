// Node trees and tracks under damaged stored links, non-finite values and moved subtrees.
#include "ModelTestSupport.h"

#include "Pendrel/Include/Modeler/AnimTransformNode.h"
#include "Pendrel/Include/Modeler/Animation.h"
#include "Pendrel/Include/Modeler/BillboardNode.h"
#include "Pendrel/Include/Modeler/FastNopNode.h"
#include "Pendrel/Include/Modeler/GeometryNode.h"
#include "Pendrel/Include/Modeler/HelperNode.h"
#include "Pendrel/Include/Modeler/LodModelNode.h"
#include "Pendrel/Include/Modeler/SelectorNode.h"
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
// A quiet NaN, fed in as a stored key time, a level key, an interpolation fraction and an instance
// argument; it compares unequal to everything, itself included.
const float notANumber = std::numeric_limits<float>::quiet_NaN();

// Makes the node and track classes by their stored class names and remembers every node it made.
class RecordingFactory : public Brastel::Common::Factory
{
public:
    // Each class name is compared against every known class in turn and at most one matches. The
    // three track types go to `tracks` and come back at once. The five node classes go to `made`.
    // Any other name, such as a billboard or helper class, returns null.
    Brastel::Common::Identifiable* create(const Brastel::Common::Identifier& id) override
    {
        using Brastel::Common::ClassName;
        // Held by reference into `id`, which outlives this call, so no string is copied for the
        // comparisons.
        const std::string& name = id.getClassName();
        if (name == ClassName<Animation<int>>::value) return track(new Animation<int>);
        if (name == ClassName<Animation<Vector3>>::value) return track(new Animation<Vector3>);
        if (name == ClassName<Animation<Quaternion>>::value) return track(new Animation<Quaternion>);
        // Stays null unless one of the five node names below matches, so only real nodes reach
        // `made`.
        ModelNode* node = nullptr;
        if (name == ClassName<ModelNode>::value) node = new ModelNode;
        if (name == ClassName<TransformNode>::value) node = new TransformNode;
        if (name == ClassName<AnimTransformNode>::value) node = new AnimTransformNode;
        if (name == ClassName<SelectorNode>::value) node = new SelectorNode;
        if (name == ClassName<LodModelNode>::value) node = new LodModelNode;
        if (node) made.push_back(node);
        return node;
    }
    // Frees every node made that no node holds (each with its subtree), and every track made
    // that no node holds: a read stopped by the serializer's error leaves such pieces behind.
    void freeUnheld()
    {
        // Every node that some made node lists as a child. The node a read returns is listed by no
        // one, so it lands outside this set and is freed with its subtree.
        std::set<ModelNode*> held;
        std::set<AnimationBase*> heldTracks;
        // Both sets are filled before the first delete, so no node is read after an owner above it
        // has already freed it.
        for (ModelNode* node : made)
        {
            for (int32_t i = 0; i < node->GetChildCount(); ++i) held.insert(node->GetChild(i));
            // Only the animated transform and the selector hold tracks here. The four Has checks
            // keep tracks the node lacks out of the set.
            if (auto* animated = dynamic_cast<AnimTransformNode*>(node))
            {
                if (animated->HasPositionTrack()) heldTracks.insert(animated->GetPositionTrack());
                if (animated->HasRotationTrack()) heldTracks.insert(animated->GetRotationTrack());
                if (animated->HasScaleOrientationTrack()) heldTracks.insert(animated->GetScaleOrientationTrack());
                if (animated->HasScaleTrack()) heldTracks.insert(animated->GetScaleTrack());
            }
            // Inserted with no Has check. A null selector track only adds a null entry, which
            // matches no recorded track.
            if (auto* selector = dynamic_cast<SelectorNode*>(node)) heldTracks.insert(selector->GetSelector());
        }
        // A track made by the factory but claimed by no node was left behind by a read that
        // stopped, so it is deleted here directly.
        for (AnimationBase* t : tracks)
            if (!heldTracks.count(t)) delete t;
        for (ModelNode* node : made)
            if (!held.count(node)) delete node;
        // Cleared so that a second call frees nothing twice.
        made.clear();
        tracks.clear();
    }
    // Every node `create` returned, in creation order. The tests walk it after a read to check the
    // links of everything that was built, not only what the returned pointer reaches.
    std::vector<ModelNode*> made;
    std::vector<AnimationBase*> tracks;

private:
    // Inside this function the parameter `made` hides the member of the same name. The pointer
    // goes to `tracks` only.
    template <class T>
    T* track(T* made)
    {
        tracks.push_back(made);
        return made;
    }
};

// Writes what a stored node of the given class would hold, with links chosen freely and the
// class's own fields written by `tail`; it owns nothing, so a stream can name any node as
// parent or child.
class ForgedNode : public ModelNode
{
public:
    // The identifier decides which class the factory builds on reading. Passing a TransformNode,
    // AnimTransformNode or SelectorNode identifier makes the stored bytes stand for that class,
    // followed by whatever `tail` writes.
    explicit ForgedNode(const Brastel::Common::Identifier& id = Brastel::Common::classIdentifier<ModelNode>())
    {
        setIdentifier(id);
    }
    // Writes name, parent pointer, index, child count, child pointers, two masks, then `tail`. The
    // stream links come only from the forged fields, never from the real ModelNode links, which
    // stay empty.
    void serialize(Serializer& s) override
    {
        std::string name = GetName();
        Brastel::Common::serializeString(s, name);
        // Written as a pointer, so it may name any node: one that does not list this node, itself,
        // or one reachable only through parent links.
        ModelNode* parent = forgedParent;
        Brastel::Common::serializePointer(s, parent);
        int32_t index = forgedIndex;
        // Written exactly as forged, which is -1 for a node no one adopted, even when a parent
        // lists it.
        s << index;
        // The count is the forged vector's size, duplicates and self-references included. It has
        // the same unsigned long type the hand-written track and level streams use for their
        // counts.
        unsigned long count = static_cast<unsigned long>(forgedChildren.size());
        s << count;
        for (ModelNode* child : forgedChildren) Brastel::Common::serializePointer(s, child);
        // Both masks are written as 1 for every forged node, whatever its children hold.
        uint32_t mask = 1;
        s << mask << mask;
        // Without a tail, as for a plain forged ModelNode, nothing follows the masks.
        if (tail) tail(s);
    }

    ModelNode* forgedParent = nullptr;
    int32_t forgedIndex = -1;
    std::vector<ModelNode*> forgedChildren;
    std::function<void(Serializer&)> tail;
};

// Twelve zero floats. They form the whole tail of a forged TransformNode and the start of a forged
// AnimTransformNode's tail, ahead of its four track pointers.
void writeIdentity(Serializer& s)
{
    float f = 0.0f;
    for (int i = 0; i < 12; ++i) s << f;
}

// The bytes `write` puts through a buffer serializer.
std::vector<unsigned char> store(const std::function<void(Serializer&)>& write)
{
    // A 16 KiB zeroed block, which must hold the whole write. The tree written below stays well
    // under it.
    std::vector<unsigned char> block(1 << 14, 0);
    uint32_t used = 0;
    platform::ComPtr<CommonBufferizer> out(CommonBufferizer::Create());
    out->Open(Persistor::Create, block.data(), static_cast<uint32_t>(block.size()));
    write(*out);
    out->Close(used);
    // Cut to the bytes actually written, so the cut-short test can try every prefix of the real
    // stream and nothing beyond it.
    block.resize(used);
    return block;
}

void readBack(std::vector<unsigned char>& block, const std::function<void(Serializer&)>& read,
              Brastel::Common::Factory* factory = nullptr)
{
    platform::ComPtr<CommonBufferizer> in(CommonBufferizer::Create());
    // Streams holding only a track need no factory. Node streams need one to build nodes from
    // class names.
    if (factory) in->setFactory(factory);
    in->Open(Persistor::Read, block.data(), static_cast<uint32_t>(block.size()));
    read(*in);
    uint32_t consumed = 0;
    in->Close(consumed);
}

// Every node under `node` once; fails on a node met twice (shared or cyclic ownership).
void collect(ModelNode* node, std::set<ModelNode*>& seen)
{
    // Null children are passed over; the links of every other child must point back here.
    for (int32_t i = 0; i < node->GetChildCount(); ++i)
    {
        ModelNode* child = node->GetChild(i);
        if (!child) continue;
        // An ASSERT inside a void helper returns only from this call. Callers check
        // HasFatalFailure or HasFailure to stop.
        ASSERT_TRUE(seen.insert(child).second) << "a node owned twice";
        EXPECT_EQ(child->GetParent(), node);
        EXPECT_EQ(child->GetIndex(), i);
        // A cycle below `node` meets a node already in `seen` and stops at the assert, so the
        // recursion ends.
        collect(child, seen);
    }
}

struct DamagedTree
{
    // Shown through SCOPED_TRACE so a failure names its case.
    const char* name;
    // Builds the forged nodes and answers the one written first.
    std::function<ForgedNode*(std::vector<std::unique_ptr<ForgedNode>>&)> build;
};

// `nodes` owns every forged node. The raw pointer returned stays valid while the vector grows,
// because only the unique_ptrs move.
ForgedNode* forge(std::vector<std::unique_ptr<ForgedNode>>& nodes, bool transform = false)
{
    nodes.push_back(std::make_unique<ForgedNode>());
    if (transform)
    {
        // A transform flag switches the node to TransformNode's identifier and gives it the
        // zero-matrix tail, so the stream carries a transform's fields.
        nodes.back()->setIdentifier(Brastel::Common::classIdentifier<TransformNode>());
        nodes.back()->tail = writeIdentity;
    }
    return nodes.back().get();
}

// Links both ways consistently. The child's index is its slot before the push: 0 for the first
// child, 1 for the second.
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
         // The root lists itself, while its own parent link stays null.
         root->forgedChildren = {root};
         return root;
     }},
    {"one child in two slots",
     [](auto& nodes) {
         ForgedNode* root = forge(nodes);
         ForgedNode* a = forge(nodes);
         adopt(root, a);
         // `a` fills slot 1 as well, though its index still says 0.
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
         // `q` lists `a`, but `a`'s parent link names `p`.
         q->forgedChildren.push_back(a);
         return root;
     }},
    {"two nodes each the other's parent and child",
     [](auto& nodes) {
         ForgedNode* root = forge(nodes);
         ForgedNode* a = forge(nodes);
         ForgedNode* b = forge(nodes);
         // Root lists `a`, whose parent link names `b`. `a` and `b` each list the other, so
         // following children from root loops.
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
         // Root lists `t`, but `t` names `p` as parent. `p` and `q` are each other's parent and
         // are reached only through parent links.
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
        // Only the top pointer is written. Every other node enters the stream through the pointers
        // its forged owner writes.
        std::vector<unsigned char> block = store([&](Serializer& s) {
            ModelNode* node = top;
            Brastel::Common::serializePointer(s, node);
        });

        // A fresh factory per case, so `made` holds only this case's nodes.
        platform::ComPtr<RecordingFactory> factory(new RecordingFactory);
        ModelNode* read = nullptr;
        // A node stored in two places fails the read; whatever reads is a tree.
        try
        {
            readBack(block, [&](Serializer& s) { Brastel::Common::serializePointer(s, read); }, factory.get());
        }
        catch (const char* why)
        {
            // Refusing is one accepted outcome. The nodes built before the throw are freed, and
            // the next case runs.
            EXPECT_STREQ(why, "ModelNode: a node is stored in two places");
            factory->freeUnheld();
            continue;
        }
        ASSERT_NE(read, nullptr);

        // Shared across all made nodes, so a child listed by two different made nodes fails here
        // even when each node's own subtree looks fine.
        std::set<ModelNode*> owned;
        for (ModelNode* node : factory->made)
        {
            // Also checked for nodes reached only through parent links, such as `p` and `q` in the
            // last case.
            EXPECT_NE(node->GetRoot(), nullptr);
            std::set<ModelNode*> below;
            // Called on every made node, not only `read`, so the links of leftover nodes are
            // checked too.
            collect(node, below);
            for (int32_t i = 0; i < node->GetChildCount(); ++i)
            {
                ModelNode* child = node->GetChild(i);
                if (!child) continue;
                ASSERT_TRUE(owned.insert(child).second) << "two owners";
            }
        }
        // After a failed ownership check the nodes are left unfreed, rather than freeing a tree
        // whose ownership failed the checks.
        if (HasFatalFailure()) return;
        factory->freeUnheld();
    }
}

// A stored track named by two owners fails the read; no track gets two owners.
TEST(DamagedNodeStoreTest, ATrackNamedTwiceFailsTheRead)
{
    // These stack tracks only supply stored bytes. The factory makes new tracks on reading, and
    // freeUnheld deletes only those.
    Animation<Vector3> move;
    move.AddKey({0.0f, interpolationStep, Vector3(1, 2, 3)});
    move.SetArgumentIndex(4);
    Animation<int> pick;
    pick.AddKey({0.0f, interpolationStep, 1});
    pick.SetArgumentIndex(3);

    ForgedNode root;
    ForgedNode animated(Brastel::Common::classIdentifier<AnimTransformNode>());
    // The matrix, then four track pointers. The first and fourth both name `move`, so one node
    // claims the same stored track twice.
    animated.tail = [&](Serializer& s) {
        writeIdentity(s);
        Animation<Vector3>* position = &move;
        Animation<Quaternion>* none = nullptr;
        Brastel::Common::serializePointer(s, position);
        Brastel::Common::serializePointer(s, none);
        Brastel::Common::serializePointer(s, none);
        Brastel::Common::serializePointer(s, position);
    };
    ForgedNode first(Brastel::Common::classIdentifier<SelectorNode>());
    ForgedNode second(Brastel::Common::classIdentifier<SelectorNode>());
    for (ForgedNode* selector : {&first, &second})
    {
        // Both selectors write a pointer to `pick`, so one stored track is claimed by two nodes.
        selector->tail = [&](Serializer& s) {
            Animation<int>* track = &pick;
            Brastel::Common::serializePointer(s, track);
            bool showAll = false;
            s << showAll;
        };
    }
    for (ForgedNode* child : {&animated, &first, &second})
    {
        child->forgedParent = &root;
        child->forgedIndex = static_cast<int32_t>(root.forgedChildren.size());
        root.forgedChildren.push_back(child);
    }
    std::vector<unsigned char> block = store([&](Serializer& s) {
        ModelNode* node = &root;
        Brastel::Common::serializePointer(s, node);
    });

    platform::ComPtr<RecordingFactory> factory(new RecordingFactory);
    ModelNode* read = nullptr;
    bool refused = false;
    try
    {
        readBack(block, [&](Serializer& s) { Brastel::Common::serializePointer(s, read); }, factory.get());
    }
    catch (const char* why)
    {
        refused = true;
        EXPECT_STREQ(why, "ModelNode: a track is stored in two places");
    }
    // Unlike the tree test, a read that succeeds fails here.
    EXPECT_TRUE(refused);
    // Frees the nodes and tracks built before the throw. The stack tracks `move` and `pick` are
    // not in `tracks` and are not touched.
    factory->freeUnheld();
}

// A stored tree cut short anywhere reads without harm (or stops with the serializer's error),
// and what was read can be freed.
TEST(DamagedNodeStoreTest, ATreeCutShortAnywhereReadsSafely)
{
    ModelNode root;
    // Uses each of the five node classes the factory can make, plus tracks of three types, so
    // every kind of stored field gets cut somewhere.
    auto* arm = new TransformNode(&root);
    arm->SetMatrix(Matrix4(Vector3(1, 2, 3)));
    auto* door = new AnimTransformNode(arm);
    door->GetPositionTrack()->AddKey({0.0f, interpolationLinear, Vector3(0, 1, 0)});
    door->GetRotationTrack()->AddKey({1.0f, interpolationStep, Quaternion()});
    auto* lod = new LodModelNode(&root);
    lod->AddLevel(0, 10.0f);
    auto* selector = new SelectorNode(lod);
    selector->GetSelector()->AddKey({0.0f, interpolationStep, 0});
    new ModelNode(selector);
    // Masks are brought up to date before the tree is written.
    root.UpdateMasks();
    const std::vector<unsigned char> whole = store([&](Serializer& s) {
        ModelNode* node = &root;
        Brastel::Common::serializePointer(s, node);
    });

    // Every prefix length, from the empty block up to one byte short of the whole stream.
    for (size_t size = 0; size < whole.size(); ++size)
    {
        SCOPED_TRACE(size);
        std::vector<unsigned char> block(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
        platform::ComPtr<RecordingFactory> factory(new RecordingFactory);
        ModelNode* read = nullptr;
        // The buffer serializer throws when the data end too early.
        try
        {
            readBack(block, [&](Serializer& s) { Brastel::Common::serializePointer(s, read); }, factory.get());
        }
        catch (const char*)
        {
        }
        for (ModelNode* node : factory->made)
        {
            std::set<ModelNode*> below;
            collect(node, below);
        }
        factory->freeUnheld();
        // Stops at the first failing size, so SCOPED_TRACE names one length instead of repeating
        // the failure for every later prefix.
        if (HasFailure()) return;
    }
}

TEST(DamagedNodeStoreTest, NonFiniteTimesInAStoredTrackAreLeftOut)
{
    // A stored float track by hand: count 3, then per key the time, a second float equal to it,
    // the interpolation kind and the value, then the argument index. The NaN key's value is NaN
    // too, since NaN × 10 is NaN.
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
    // The NaN key is dropped and the keys at 1 and 2 stay, holding values 10 and 20.
    EXPECT_EQ(track.GetKeyCount(), 2);
    // At 1.5, linear interpolation between 10 and 20 gives 15, which shows the remaining keys kept
    // their order.
    EXPECT_FLOAT_EQ(track.GetValue(1.5f), 15.0f);
    EXPECT_EQ(track.GetArgumentIndex(), 0);
}

TEST(DamagedNodeStoreTest, NonFiniteLevelKeysAreLeftOut)
{
    // The stored fields of a default ModelNode with no children come first, then three (key,
    // child) pairs whose first key is NaN.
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
    // The NaN key's level reports distance 0, and the stored keys 100 and 400 read back as
    // distances 10 and 20, whose squares they are.
    EXPECT_EQ(lod.GetLevelDistance(0), 0.0f);
    EXPECT_EQ(lod.GetLevelDistance(1), 10.0f);
    EXPECT_EQ(lod.GetLevelDistance(2), 20.0f);
    EXPECT_EQ(lod.FindLevel(150.0f), 2);
}

// A NaN time names no key: it neither replaces nor removes the keys a track has.
TEST(DamagedTrackTest, NaNTimesLeaveTheKeysAlone)
{
    // The same NaN time goes to both AddKey and RemoveKey, one case each.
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
        // The midpoint still interpolates between the original keys: 10 + 0.5 × (20 − 10) = 15.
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
    // In float, INT_MAX rounds up to 2147483648, one past INT_MAX, so even equal ends need
    // clamping. Other cases: 0 + 3 × INT_MAX clamps to INT_MAX; 100 × −1e30 clamps to INT_MIN; −7
    // + 0.75 × 14 = 3.5 reads 3.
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
        // Interpolate is called directly on two keys at times 0 and 1, so `x` acts as the fraction
        // between them, including values far outside 0..1.
        EXPECT_EQ(track.Interpolate(a, b, c.x), c.expected);
    }
}

// A NaN argument lies in no range.
TEST(DamagedTrackTest, ARangeSwitchSkipsANaNArgument)
{
    ModelNode root;
    auto* range = new FastNopNode(&root);
    // The range 0 to 1 is read from argument 0, which the instance below sets to NaN.
    range->SetRange(0.0f, 1.0f, 0);
    modeltest::FakeMaterial material;
    (new GeometryNode(range))->SetMaterial(&material);
    root.UpdateMasks();
    RecordingInstance instance({notANumber});
    RecordingRenderParser parser;
    // A NaN argument is not a parse failure: the parse succeeds and only the range's subtree is
    // left out.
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
    // The moved node's translation of 1 on x plus the instance's 5 on y gives (1, 5, 0). Under the
    // new arm's 100, it gives (101, 5, 0). The old arm's 10 appears in neither.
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
        // `between` carries `moved` with it to the new place.
        between->SetParent(place);
        // The old arm is freed before the world matrix is asked for, so a correct result cannot
        // come from it.
        oldRoot.DeleteChildren();

        RecordingInstance instance;
        instance.SetPosition(Matrix4(Vector3(0, 5, 0)));
        const Matrix4* world = moved->GetWorldMatrix(&instance);
        ASSERT_NE(world, nullptr);
        expectVector(world->translation, c.expected);
        // The nearest TransformNode above `moved`: the new arm, or none under the plain root,
        // since `between` is a plain node.
        EXPECT_EQ(moved->FindParentTransform(), c.underTransform ? place : nullptr);
        // Reset after each case so frame-heap space used here does not carry into the next case.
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
    // Moving under itself, under its child and under its grandchild are each tried in turn on the
    // same tree.
    for (ModelNode* target : {a, b, c})
    {
        SCOPED_TRACE(target == a ? "itself" : target == b ? "its child" : "its grandchild");
        a->SetParent(target);
        EXPECT_EQ(a->GetParent(), &root);
        EXPECT_EQ(root.GetChild(0), a);
        EXPECT_EQ(a->GetRoot(), &root);
        // Counts are unchanged: `a` keeps `b`, `b` keeps `c`, and `c` stays childless.
        EXPECT_EQ(target->GetChildCount(), target == c ? 0 : 1);
    }
}

// A billboard over nothing with a box keeps an empty box and adds nothing to its parent's.
TEST(DegenerateNodeTest, ABillboardWithoutABoxStaysEmpty)
{
    ModelNode root;
    auto* board = new BillboardNode(&root);
    new ModelNode(board);
    auto* placed = new TransformNode(&root);
    placed->SetMatrix(Matrix4(Vector3(5, 0, 0)));
    auto* leaf = new GeometryNode(placed);
    modeltest::FakeGeometry geometry;
    leaf->SetGeometry(&geometry);
    root.UpdateBoundingBox();
    // Max below min marks the empty box the billboard keeps over its plain child.
    EXPECT_LT(board->GetBoundingBox().max.x, board->GetBoundingBox().min.x);
    // The root's box is only the leaf's box moved 5 along x, from 4 to 6. The empty billboard box
    // widened nothing.
    expectVector(root.GetBoundingBox().min, Vector3(4, -1, -1));
    expectVector(root.GetBoundingBox().max, Vector3(6, 1, 1));
}

namespace
{
// Records the matrices a parse hands it.
class MatrixLeaf : public ModelNode
{
public:
    explicit MatrixLeaf(ModelNode* parent) : ModelNode(parent) { SetMask(1 | 2 | 4); }
    // Records the matrix pointer it was handed and reports success without going further down.
    bool Parse(ModelInstance*, ModelParser*, const Matrix4* m, EffectList*) override
    {
        seen.push_back(m);
        return true;
    }
    // One entry per Parse call. A null entry would mean a node handed down a null matrix.
    std::vector<const Matrix4*> seen;
};
} // namespace

// With the frame heap used up, every node that places its children stops the parse instead of
// handing them a null matrix; a helper reports no connector then.
TEST(DegenerateNodeTest, AnExhaustedFrameHeapStopsEveryPlacingNode)
{
    struct Case
    {
        const char* name;
        std::function<TransformNode*(ModelNode*)> make;
    };
    const Case cases[] = {
        {"animated transform",
         [](ModelNode* p) {
             // Each case returns its node as a TransformNode. The rotation key gives the animated
             // node a track to evaluate when placing.
             auto* n = new AnimTransformNode(p);
             n->GetRotationTrack()->AddKey({0.0f, interpolationStep, Quaternion()});
             return n;
         }},
        {"billboard", [](ModelNode* p) { return new BillboardNode(p); }},
        {"helper", [](ModelNode* p) { return new HelperNode(p); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ModelNode root;
        TransformNode* placing = c.make(&root);
        // The leaf sits under a plain transform inside the placing node, so the matrix it would
        // get is derived from the placing node's.
        auto* leaf = new MatrixLeaf(new TransformNode(placing));
        root.UpdateMasks();
        RecordingInstance instance;
        RecordingRenderParser parser;
        // Allocates 1 MiB blocks until Allocate returns null, leaving the heap unable to serve
        // another block of that size.
        while (globalFrameHeap.Allocate(1 << 20)) {}
        EXPECT_EQ(placing->GetWorldMatrix(&instance), nullptr);
        EXPECT_FALSE(root.Parse(&instance, &parser, instance.GetPosition(), nullptr));
        EXPECT_TRUE(leaf->seen.empty());
        // Also checks that the helper case recorded no connector while the heap was used up.
        EXPECT_TRUE(instance.connectors.empty());
        globalFrameHeap.Reset();
        // After Reset the same tree parses and hands the leaf exactly one non-null matrix, so the
        // earlier refusal came from the heap alone.
        EXPECT_TRUE(root.Parse(&instance, &parser, instance.GetPosition(), nullptr));
        ASSERT_EQ(leaf->seen.size(), 1u);
        EXPECT_NE(leaf->seen[0], nullptr);
        globalFrameHeap.Reset();
    }
}
