// Geometry, multi-material and selector nodes and the shared-geometry registry.
#include "MeshRecordBlock.h"
#include "ModelTestSupport.h"

#include "Pendrel/Include/Geometry/DXMesh.h"
#include "Pendrel/Include/Modeler/MultiMaterialNode.h"
#include "Pendrel/Include/Modeler/SelectorNode.h"
#include "Pendrel/Include/Modeler/SharedGeometryRegistry.h"
#include "Pendrel/Include/Modeler/TransformNode.h"
#include "Pendrel/Include/Resourcer/FrameMemoryHeap.h"
#include "common/include/Serializer/CommonSerializer.h"
#include "platform/win32/comptr.h"

#include <gtest/gtest.h>

using namespace Graphics;
using modeltest::expectVector;
using modeltest::FakeGeometry;
using modeltest::FakeMaterial;
using modeltest::RecordingInstance;
using modeltest::RecordingIntersectionParser;
using modeltest::RecordingRenderParser;
using modeltest::RecordingSegmentParser;

namespace
{
// Resets the global frame heap when the test's scope ends, so frame allocations made while this
// test parses do not carry into the next test.
struct FrameHeapReset
{
    ~FrameHeapReset() { globalFrameHeap.Reset(); }
};

// The selector of a multi-material or selector node gives `value` on argument 0.
void selectBy(Animation<int>* selector, int value)
{
    AnimationKey<int> k;
    k.value = value;
    // Clearing first leaves exactly one key, so a value set by an earlier case of a loop cannot
    // stay behind and change what the node picks.
    selector->ClearKeys();
    selector->AddKey(k);
    // The tests that call this build their instance with one argument value, as
    // RecordingInstance({0.0f}), so index 0 is that value.
    selector->SetArgumentIndex(0);
}
} // namespace

TEST(GeometryNodeTest, RenderParsesGetOneFilledItemPerNode)
{
    FrameHeapReset reset;
    FakeGeometry geometry;
    FakeMaterial material;
    ModelNode root;
    // The transform lifts its subtree to y = 3, which the first item's world translation must
    // show.
    auto* t = new TransformNode(&root);
    t->SetMatrix(Matrix4(Vector3(0, 3, 0)));
    auto* shown = new GeometryNode(t);
    shown->SetGeometry(&geometry);
    shown->SetMaterial(&material);
    new GeometryNode(&root);   // neither geometry nor material: no item
    auto* materialOnly = new GeometryNode(&root);
    materialOnly->SetMaterial(&material);
    // Mask update comes after the tree is built and before the parse that reads it.
    root.UpdateMasks();

    RecordingInstance instance;
    RecordingRenderParser parser;
    EffectList effects;
    // The effect list handed to Parse is expected back, unchanged, in each item's effects field.
    ASSERT_TRUE(root.Parse(&instance, &parser, instance.GetPosition(), &effects));
    // Two items, not three: the shown node and the material-only node, in tree order; the node
    // with neither geometry nor material adds nothing.
    ASSERT_EQ(parser.added.size(), 2u);
    const RenderItem* item = parser.added[0].item;
    EXPECT_EQ(item->geometry, &geometry);
    EXPECT_EQ(item->material, &material);
    EXPECT_EQ(item->effects, &effects);
    ASSERT_TRUE(parser.added[0].hasWorld);
    expectVector(parser.added[0].world.translation, Vector3(0, 3, 0));
    // A node with only a material still gets an item, with its geometry left null.
    EXPECT_EQ(parser.added[1].item->geometry, nullptr);
    EXPECT_EQ(parser.added[1].item->material, &material);
}

TEST(GeometryNodeTest, AParserOutOfItemsStopsTheParse)
{
    FakeGeometry geometry;
    ModelNode root;
    for (int i = 0; i < 5; ++i) (new GeometryNode(&root))->SetGeometry(&geometry);
    root.UpdateMasks();
    RecordingInstance instance;
    // This parser accepts three items and refuses the rest.
    RecordingRenderParser parser(3);
    // The refused fourth add makes Parse answer false and stop, so the fifth node is never offered
    // and the count stays at 3.
    EXPECT_FALSE(root.Parse(&instance, &parser, instance.GetPosition(), nullptr));
    EXPECT_EQ(parser.added.size(), 3u);
}

TEST(GeometryNodeTest, IntersectionParsesTestGeometriesAndSegmentParsesOnlyWalk)
{
    FakeGeometry geometry;
    ModelNode root;
    auto* first = new GeometryNode(&root);
    first->SetName("hull");
    first->SetGeometry(&geometry);
    first->SetMask(3);
    auto* nested = new GeometryNode(first);
    nested->SetName("turret");
    nested->SetGeometry(&geometry);
    nested->SetMask(3);
    auto* bare = new GeometryNode(&root);
    bare->SetMask(3);
    root.UpdateMasks();

    RecordingInstance instance;
    instance.SetPosition(Matrix4(Vector3(7, 0, 0)));
    RecordingIntersectionParser hits;
    // Nodes with mask 3 and a geometry are tested in depth-first order, the nested turret right
    // after its hull; the bare node has no geometry and is skipped.
    ASSERT_TRUE(root.Parse(&instance, &hits, instance.GetPosition(), nullptr));
    ASSERT_EQ(hits.tested.size(), 2u);
    EXPECT_EQ(hits.tested[0].part, "hull");
    EXPECT_EQ(hits.tested[1].part, "turret");
    EXPECT_EQ(hits.tested[0].geometry, &geometry);
    // The instance was built with no argument values, so each test reports a count of 0.
    EXPECT_EQ(hits.tested[0].argumentCount, 0);
    // The instance position alone places the hull, since no transform lies between it and the
    // root.
    expectVector(hits.tested[0].world.translation, Vector3(7, 0, 0));

    hits.tested.clear();
    // A false answer from the parser ends the walk after the hull, so Parse fails and the turret
    // is never tested.
    hits.answer = false;
    EXPECT_FALSE(root.Parse(&instance, &hits, instance.GetPosition(), nullptr));
    EXPECT_EQ(hits.tested.size(), 1u);

    // After the mask change and a new mask update, a segment parse still runs through the whole
    // tree but records no geometry.
    first->SetMask(7);
    root.UpdateMasks();
    RecordingSegmentParser segments;
    EXPECT_TRUE(root.Parse(&instance, &segments, instance.GetPosition(), nullptr));
    EXPECT_TRUE(segments.geometries.empty());
}

TEST(GeometryNodeTest, BoxesMaterialsAndLoadingReachTheResources)
{
    FakeGeometry geometry(Box3(Vector3(0, 0, 0), Vector3(4, 4, 4)));
    FakeMaterial a;
    FakeMaterial b;
    FakeMaterial c;
    ModelNode root;
    auto* g1 = new GeometryNode(&root);
    g1->SetGeometry(&geometry);
    g1->SetMaterial(&a);
    auto* g2 = new GeometryNode(g1);
    g2->SetMaterial(&b);
    auto* g3 = new GeometryNode(&root);
    g3->SetMaterial(&a);

    // The root's box takes in the geometry's box from 0 to 4 on each axis.
    root.UpdateBoundingBox();
    expectVector(root.GetBoundingBox().max, Vector3(4, 4, 4));

    MaterialList list;
    // The nested node's material b comes before its parent's a, and a, used by both g1 and g3,
    // appears only once.
    root.CollectMaterials(list);
    EXPECT_EQ(list, (MaterialList{&b, &a}));

    // Every use of a in the tree becomes c; g2's b is left alone.
    root.ReplaceMaterial(&a, &c);
    EXPECT_EQ(g1->GetMaterial(), &c);
    EXPECT_EQ(g2->GetMaterial(), &b);
    EXPECT_EQ(g3->GetMaterial(), &c);

    // Loading reaches the geometry and the materials still in the tree; a, replaced everywhere, is
    // no longer among them.
    root.LoadTo(2);
    EXPECT_EQ(geometry.step, 2);
    EXPECT_EQ(b.step, 2);
    EXPECT_EQ(c.step, 2);

    ModelNode* copy = g1->Clone();
    // Clone gives a node of the same type and CopyFrom fills it; the copy points at the same
    // geometry and material as its source.
    copy->CopyFrom(*g1);
    auto* g = dynamic_cast<GeometryNode*>(copy);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->GetGeometry(), &geometry);
    EXPECT_EQ(g->GetMaterial(), &c);
}

TEST(GeometryNodeTest, ImagesAreAttachedOnlyInsideTheirBlock)
{
    FakeGeometry geometry;
    GeometryNode node;
    const uint8_t block[64] = {};
    // Without a geometry there is nothing to attach, so the call fails.
    EXPECT_FALSE(node.AttachToImage(block, sizeof block));
    node.SetGeometry(&geometry);
    node.SetDataRef(16, 9);
    uint32_t offset = 0;
    uint32_t parameter = 0;
    node.GetDataRef(offset, parameter);
    EXPECT_EQ(offset, 16u);
    EXPECT_EQ(parameter, 9u);
    // Offset 16 in a 64-byte block gives the geometry the address block + 16 and the remaining 64
    // - 16 = 48 bytes.
    ASSERT_TRUE(node.AttachToImage(block, sizeof block));
    EXPECT_EQ(geometry.image, block + 16);
    EXPECT_EQ(geometry.imageSize, 48u);
    // An offset equal to the block size leaves no bytes, so attaching fails and the geometry's
    // image stays untouched, as the null set just before shows.
    node.SetDataRef(64, 0);
    geometry.image = nullptr;
    EXPECT_FALSE(node.AttachToImage(block, sizeof block));
    EXPECT_EQ(geometry.image, nullptr);
}

TEST(MultiMaterialNodeTest, TheSelectorPicksTheMaterialAndNoneOutOfRange)
{
    FakeGeometry geometry;
    FakeMaterial materials[3];
    ModelNode root;
    auto* node = new MultiMaterialNode(&root);
    node->SetGeometry(&geometry);
    for (int i = 0; i < 3; ++i) node->SetMaterialAt(i, &materials[i]);
    root.UpdateMasks();
    RecordingInstance instance({0.0f});

    struct Case
    {
        int value;
        Material* expected;
    };
    // Values 5 and -1 fall outside the three materials: the item is still added, but with no
    // material.
    const Case cases[] = {{1, &materials[1]}, {5, nullptr}, {-1, nullptr}, {2, &materials[2]}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        selectBy(node->GetSelector(), c.value);
        RecordingRenderParser parser;
        ASSERT_TRUE(root.Parse(&instance, &parser, instance.GetPosition(), nullptr));
        ASSERT_EQ(parser.added.size(), 1u);
        EXPECT_EQ(parser.added[0].item->material, c.expected);
        EXPECT_EQ(node->GetMaterial(), c.expected);
    }

    MultiMaterialNode grown;
    // Setting index 4 grows the list to five slots, leaving slots 0 to 3 null.
    grown.SetMaterialAt(4, &materials[0]);
    EXPECT_EQ(grown.GetMaterialCount(), 5);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(grown.GetMaterialAt(i), nullptr);
    EXPECT_EQ(grown.GetMaterialAt(4), &materials[0]);
    EXPECT_EQ(grown.GetMaterialAt(-1), nullptr);
    EXPECT_EQ(grown.GetMaterialAt(5), nullptr);

    // A copy switches its materials as the source does, by its own selector.
    auto* copy = dynamic_cast<MultiMaterialNode*>(node->CloneTree(&root));
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->GetSelector(), nullptr);
    EXPECT_NE(copy->GetSelector(), node->GetSelector());
    EXPECT_EQ(copy->GetMaterialCount(), 3);
    EXPECT_EQ(copy->GetGeometry(), &geometry);
    // Selecting differently on each node checks that the two selectors are independent: the
    // source, first in tree order, draws materials[1] and the copy materials[0].
    selectBy(copy->GetSelector(), 0);
    selectBy(node->GetSelector(), 1);
    root.UpdateMasks();
    RecordingRenderParser parser;
    ASSERT_TRUE(root.Parse(&instance, &parser, instance.GetPosition(), nullptr));
    ASSERT_EQ(parser.added.size(), 2u);
    EXPECT_EQ(parser.added[0].item->material, &materials[1]);
    EXPECT_EQ(parser.added[1].item->material, &materials[0]);
}

TEST(SelectorNodeTest, ShowsOneChildAllOrNone)
{
    std::vector<int> drawn;
    FakeGeometry geometry;
    ModelNode root;
    auto* selector = new SelectorNode(&root);
    std::vector<GeometryNode*> children;
    for (int i = 0; i < 4; ++i)
    {
        children.push_back(new GeometryNode(selector));
        children.back()->SetGeometry(&geometry);
        children.back()->SetName(std::to_string(i));
    }
    auto* after = new GeometryNode(&root);
    after->SetGeometry(&geometry);
    after->SetName("after");
    root.UpdateMasks();
    RecordingInstance instance({0.0f});

    struct Case
    {
        int value;
        bool showAll;
        std::vector<std::string> drawn;
    };
    // Value 2 shows only child 2, and with showAll all four; -1 and the out-of-range 4 show no
    // child, even with showAll. The sibling after the selector is parsed in every case.
    const Case cases[] = {
        {2, false, {"2", "after"}},
        {2, true, {"0", "1", "2", "3", "after"}},
        {-1, true, {"after"}},
        {-1, false, {"after"}},
        {4, false, {"after"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.value << (c.showAll ? " all" : ""));
        selectBy(selector->GetSelector(), c.value);
        selector->SetShowAll(c.showAll);
        RecordingIntersectionParser parser;
        // The selector serves intersection parses too.
        for (GeometryNode* child : children) child->SetMask(3);
        after->SetMask(3);
        root.UpdateMasks();
        ASSERT_TRUE(root.Parse(&instance, &parser, instance.GetPosition(), nullptr));
        std::vector<std::string> names;
        for (const auto& t : parser.tested) names.push_back(t.part);
        EXPECT_EQ(names, c.drawn);
    }
    // selectBy set the argument index to 0, and it remains after all the cases.
    EXPECT_EQ(selector->GetArgumentIndex(), 0);

    ModelNode* copy = selector->Clone();
    copy->CopyFrom(*selector);
    auto* s = dynamic_cast<SelectorNode*>(copy);
    ASSERT_NE(s, nullptr);
    EXPECT_NE(s->GetSelector(), selector->GetSelector());
    // The copy's own selector keeps the source's last value, 4, and its showAll flag is the last
    // case's false.
    EXPECT_EQ(s->GetSelector()->GetValue(0.0f), 4);
    EXPECT_FALSE(s->GetShowAll());
}

TEST(SelectorNodeTest, ASelectorReadAsNullShowsEveryChild)
{
    // A stream with a selector node's sequence whose selector reference is null.
    unsigned char block[256];
    // The stream writes into the 256-byte block; Close reports how many bytes it used.
    platform::ComPtr<Brastel::Common::CommonBufferizer> out(Brastel::Common::CommonBufferizer::Create());
    out->Open(Brastel::Common::Persistor::Create, block, sizeof block);
    ModelNode plain;
    plain.SetMask(1);
    // The base node's fields come first, then a null selector reference, then the showAll flag,
    // the order a selector node reads them back.
    plain.serialize(*out);
    Animation<int>* none = nullptr;
    Brastel::Common::serializePointer(*out, none);
    bool showAll = false;
    *out << showAll;
    uint32_t used = 0;
    out->Close(used);

    // Reading restores the stored (null) parent, so the node joins its tree afterwards.
    auto* selector = new SelectorNode;
    platform::ComPtr<Brastel::Common::CommonBufferizer> in(Brastel::Common::CommonBufferizer::Create());
    in->Open(Brastel::Common::Persistor::Read, block, used);
    selector->serialize(*in);
    uint32_t read = 0;
    in->Close(read);
    // Reading consumes exactly the bytes written, so the selector node reads the same fields in
    // the same order.
    ASSERT_EQ(read, used);
    EXPECT_EQ(selector->GetSelector(), nullptr);
    // With no selector, the argument index reads back as -1.
    EXPECT_EQ(selector->GetArgumentIndex(), -1);
    ModelNode root;
    selector->SetParent(&root);

    FakeGeometry geometry;
    for (int i = 0; i < 2; ++i) (new GeometryNode(selector))->SetGeometry(&geometry);
    root.UpdateMasks();
    RecordingInstance instance({1.0f});
    RecordingRenderParser parser;
    ASSERT_TRUE(root.Parse(&instance, &parser, instance.GetPosition(), nullptr));
    // A null selector shows both children, with no key to choose one of them.
    EXPECT_EQ(parser.added.size(), 2u);

    ModelNode* copy = selector->Clone();
    copy->CopyFrom(*selector);
    // The copy keeps the null selector instead of making one.
    EXPECT_EQ(dynamic_cast<SelectorNode*>(copy)->GetSelector(), nullptr);
}

TEST(SharedGeometryRegistryTest, IdenticalListsFindOneCountedGeometry)
{
    SharedGeometryRegistry& registry = SharedGeometryRegistry::Instance();
    auto* geometry = new FakeGeometry;
    geometry->vertices = {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0)};
    geometry->indices = {0, 1, 2};
    geometry->normals = {Vector3(0, 0, 1), Vector3(0, 0, 1), Vector3(0, 0, 1)};
    registry.Add(geometry);
    // Each Add of the same geometry raises its use count; the null Add leaves that count at 2.
    registry.Add(geometry);
    registry.Add(nullptr);
    EXPECT_EQ(registry.GetUseCount(geometry), 2);

    std::vector<Vector3> vertices = geometry->vertices;
    std::vector<uint16_t> indices = geometry->indices;
    std::vector<Vector3> normals = geometry->normals;
    const std::vector<Vector3> noCoordinates;
    EXPECT_EQ(registry.Find(2, vertices, indices, normals, noCoordinates), geometry);
    // Lists that match still find nothing when the first argument differs.
    EXPECT_EQ(registry.Find(1, vertices, indices, normals, noCoordinates), nullptr);
    normals[1].z = 0.5f;
    EXPECT_EQ(registry.Find(2, vertices, indices, normals, noCoordinates), nullptr);
    indices.pop_back();
    // The original normals are passed here so that the only difference is the dropped index.
    EXPECT_EQ(registry.Find(2, vertices, indices, geometry->normals, noCoordinates), nullptr);

    registry.Release(geometry);
    EXPECT_EQ(registry.GetUseCount(geometry), 1);
    // Each Release lowers the count; at zero the entry goes and Find no longer returns it.
    registry.Release(geometry);   // the last use destroys it (ASan checks)
    EXPECT_EQ(registry.GetUseCount(geometry), 0);
    EXPECT_EQ(registry.Find(2, vertices, indices, noCoordinates, noCoordinates), nullptr);
    registry.Release(new FakeGeometry);   // not registered: destroyed at once
    registry.Release(nullptr);
}

TEST(SharedGeometryRegistryTest, AGeometryDestroyedElsewhereLeavesNoEntry)
{
    SharedGeometryRegistry& registry = SharedGeometryRegistry::Instance();
    auto* gone = new FakeGeometry;
    gone->vertices = {Vector3(0, 0, 0), Vector3(2, 0, 0), Vector3(0, 2, 0)};
    gone->indices = {0, 1, 2};
    registry.Add(gone);
    registry.Add(gone);
    const std::vector<Vector3> vertices = gone->vertices;
    const std::vector<uint16_t> indices = gone->indices;
    const std::vector<Vector3> none;
    // The registry's count is 2 at this point, yet deleting the geometry directly must still
    // remove its entry.
    delete gone; // as the resource manager does when it is finalised
    EXPECT_EQ(registry.Find(2, vertices, indices, none, none), nullptr);

    // The same lists again: a new entry, compared without touching the destroyed one (ASan checks).
    auto* again = new FakeGeometry;
    again->vertices = vertices;
    again->indices = indices;
    registry.Add(again);
    // The same lists now find only the new geometry, and one Release brings its single use to 0.
    EXPECT_EQ(registry.Find(2, vertices, indices, none, none), again);
    registry.Release(again);
    EXPECT_EQ(registry.GetUseCount(again), 0);
}

// A mesh drawn from a model file's record is counted under a key of its own: its (unused, empty)
// description is not its key, so two different records never share one entry and no list finds one.
TEST(SharedGeometryRegistryTest, RecordMeshesAreCountedEachUnderItsOwnKey)
{
    SharedGeometryRegistry& registry = SharedGeometryRegistry::Instance();
    meshtest::RecordSpec tall = meshtest::unitSquare();
    // Only the third position differs, which is enough to tell the two records apart.
    tall.positions[2] = Vector3(1, 7, 1);
    const std::vector<unsigned char> squareBlock = meshtest::recordBlock(meshtest::unitSquare());
    const std::vector<unsigned char> tallBlock = meshtest::recordBlock(tall);
    auto* square = new DXMesh;
    auto* other = new DXMesh;
    ASSERT_TRUE(square->SetFromImage(squareBlock.data(), squareBlock.size()));
    ASSERT_TRUE(other->SetFromImage(tallBlock.data(), tallBlock.size()));
    registry.Add(square);
    registry.Add(other);
    // Two Adds of other and one of square give separate counts of 2 and 1, so the two records
    // never share an entry.
    registry.Add(other);
    EXPECT_EQ(registry.GetUseCount(square), 1);
    EXPECT_EQ(registry.GetUseCount(other), 2);
    const std::vector<Vector3> zeros(20, Vector3(0, 0, 0));
    const std::vector<uint16_t> noIndices;
    const std::vector<Vector3> none;
    // Twenty zero positions match neither record's empty description, so no list finds these
    // meshes.
    EXPECT_EQ(registry.Find(customTriangles, zeros, noIndices, none, none), nullptr);

    // Registering asked questions only: the record still gives the mesh its positions.
    std::vector<Vector3> positions;
    ASSERT_TRUE(other->ReadPositions(positions));
    ASSERT_EQ(positions.size(), 4u);
    // The third position read from the record is still (1, 7, 1), so registering did not change
    // the mesh's data.
    EXPECT_EQ(positions[2].y, 7.0f);
    other->SetIndices({0, 1, 2});
    other->LoadToStep(1);
    EXPECT_EQ(other->GetMaxStep(), 0) << "the description has no positions of its own";

    registry.Release(other);
    EXPECT_EQ(registry.GetUseCount(other), 1);
    // These calls take other from 1 to 0 and square from 1 to 0.
    registry.Release(other);
    registry.Release(square);   // the last uses destroy them (ASan checks)
}
