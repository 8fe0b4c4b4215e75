// .cmd models turned into node trees: levels, transforms, materials, shared geometries, collision
// marks, segments and the user box, and damaged models failing their own load.
#include "ModelTestSupport.h"
#include "ResourceTestSupport.h"

#include "Pendrel/Include/Modeler/AnimTransformNode.h"
#include "Pendrel/Include/Modeler/FastNopNode.h"
#include "Pendrel/Include/Modeler/FileModelNode.h"
#include "Pendrel/Include/Modeler/GeometryNode.h"
#include "Pendrel/Include/Modeler/LodModelNode.h"
#include "Pendrel/Include/Modeler/SegmentNode.h"
#include "Pendrel/Include/Modeler/SharedGeometryRegistry.h"
#include "Pendrel/Include/Modeler/UserBoxNode.h"
#include "Pendrel/Source/Modeler/CMD_Node.h"
#include "MaterialTestSupport.h"
#include "Pendrel/Include/Materials/DXDefMaterial.h"
#include "tools/demo/CmdEncoder.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

using namespace Graphics;
using demo::CmdModel;
using demo::CmdNode;

namespace
{
// A geometry that counts its triangles from its lists.
class CountingGeometry : public modeltest::FakeGeometry
{
public:
    // Counts triangles only when primitive is 2: indices / 3, or vertices / 3 when there are no
    // indices. The 36-index box gives 12. Any other primitive gives 0.
    uint32_t GetPrimitiveCount() const override
    {
        return primitive == 2 ? static_cast<uint32_t>((indices.empty() ? vertices.size() : indices.size()) / 3) : 0;
    }
};

// A material that remembers the kind it was made as, with an editable description.
class KindMaterial : public modeltest::FakeMaterial
{
public:
    // Keeps the kind string the factory was called with, so tests can see which material kind the
    // loader asked for.
    explicit KindMaterial(const std::string& k) : kind(k) {}
    // Returns this object's own description, so the settings the loader writes can be read back
    // from description.
    CustomMaterial* GetCustomMaterial() override { return &description; }
    std::string kind;
    CustomMaterial description;
};

// Every geometry kind registered with this factory yields a CountingGeometry. The number and name
// arguments are ignored.
Resource* makeGeometry(int, const std::string&)
{
    return new CountingGeometry;
}
Resource* makeMaterial(int, const std::string& kind)
{
    return new KindMaterial(kind);
}
// Registered as "Bare". It makes a plain fake material without KindMaterial's description, and the
// materials test expects a load of that kind to return false.
Resource* makeBareMaterial(int, const std::string&)
{
    return new modeltest::FakeMaterial;
}

CmdNode meshNode(demo::CmdMesh mesh)
{
    CmdNode node;
    node.kind = CmdNode::mesh;
    node.meshData = std::move(mesh);
    return node;
}

// `triangles` separate triangles, no indices.
demo::CmdMesh triangleMesh(int triangles, float offset = 0)
{
    demo::CmdMesh mesh;
    for (int i = 0; i < triangles; ++i)
    {
        // Triangle i is (x,0,0), (x+1,0,0), (x,1,0) with x = offset + i. A different offset keeps
        // meshes with equal triangle counts from being identical.
        const float x = offset + static_cast<float>(i);
        mesh.positions.push_back({x, 0, 0});
        mesh.positions.push_back({x + 1, 0, 0});
        mesh.positions.push_back({x, 1, 0});
    }
    return mesh;
}

// Builds a group named "moving" whose first child is a transform-chain node holding the items,
// followed by the nodes in then. The loader hangs those later nodes under the chain's innermost
// node.
CmdNode chainOf(std::vector<demo::CmdTransformItem> items, std::vector<CmdNode> then)
{
    CmdNode chain;
    chain.kind = CmdNode::transforms;
    chain.items = std::move(items);
    std::vector<CmdNode> out{chain};
    for (CmdNode& n : then) out.push_back(std::move(n));
    CmdNode group;
    group.name = "moving";
    group.children = std::move(out);
    return group;
}

// Exact float comparison, used for values the loader only copies.
bool sameVector(const Vector3& a, const Vector3& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

template <class T>
std::vector<AnimationKey<T>> keysOf(const Animation<T>* track)
{
    // Steps GetNextKey from −1e30 through the track, then puts any key GetPrevKey returns for
    // −1e30 at the front.
    std::vector<AnimationKey<T>> keys;
    for (const AnimationKey<T>* k = track->GetNextKey(-1e30f); k; k = track->GetNextKey(k->time)) keys.push_back(*k);
    if (const AnimationKey<T>* first = track->GetPrevKey(-1e30f)) keys.insert(keys.begin(), *first);
    return keys;
}

class CmdNodeTest : public ::testing::Test
{
protected:
    CmdNodeTest()
    {
        // Only "Standart" makes geometry, spelled as SetMaterialKind receives it. Three kinds make
        // KindMaterials, and "Bare" makes plain fakes.
        for (const char* kind : {"Standart"}) resourcer->registerKind(resourceGeometry, kind, makeGeometry);
        for (const char* kind : {"Standart", "Trees", "TreesUniform"})
            resourcer->registerKind(resourceMaterial, kind, makeMaterial);
        resourcer->registerKind(resourceMaterial, "Bare", makeBareMaterial);
    }
    ~CmdNodeTest() override
    {
        // Geometries are released while the nodes still exist, because the walk needs them.
        // CMD_Node's material kind, parameter and colour overrides are then reset, since tests
        // change them and they persist across loads.
        for (auto& node : loaded) releaseGeometries(node.get());
        loaded.clear();
        CMD_Node::SetMaterialKind("Standart");
        CMD_Node::SetMaterialParameter(0.0f);
        CMD_Node::SetColorOverrides(nullptr, nullptr, nullptr);
    }

    // Loads the model from a file of its own; the node lives to the end of the test.
    CMD_Node* load(const CmdModel& model, bool expected = true, const std::string& file = "m.cmd")
    {
        dir.write(file, demo::encodeCmdFile(model));
        // Kept in loaded, so pointers returned to the test stay valid until the fixture ends.
        loaded.push_back(std::make_unique<CMD_Node>());
        // The printed messages are shown when the result differs from expected.
        EXPECT_EQ(loaded.back()->LoadFromCMD(dir / file), expected) << messages.text();
        return loaded.back().get();
    }

    static void releaseGeometries(ModelNode* node)
    {
        // A set, so a geometry shared by several nodes is handled once. Each one is then released
        // as many times as the registry reports it in use, bringing its use count to 0.
        std::set<Geometry*> seen;
        std::function<void(ModelNode*)> walk = [&](ModelNode* n) {
            if (!n) return;
            if (auto* g = dynamic_cast<GeometryNode*>(n); g && g->GetGeometry()) seen.insert(g->GetGeometry());
            for (int32_t i = 0; i < n->GetChildCount(); ++i) walk(n->GetChild(i));
        };
        walk(node);
        SharedGeometryRegistry& registry = SharedGeometryRegistry::Instance();
        for (Geometry* g : seen)
            for (int32_t uses = registry.GetUseCount(g); uses > 0; --uses) registry.Release(g);
    }

    restest::ManagerScope scope;
    // Captures the text the loader prints. Tests read and clear it through messages.text().
    restest::PrintCapture messages;
    testing_support::TempDir dir;
    std::vector<std::unique_ptr<CMD_Node>> loaded;
};
} // namespace

TEST_F(CmdNodeTest, ABoxWithLevelsBuildsLevelsSharedPartsSegmentsAndItsBox)
{
    // A 4 × 3 × 2 box in three levels with one texture, plus one segment.
    CmdModel model = demo::boxModel(4, 3, 2, 3, "wall.tga");
    model.segments.push_back({demo::Float3{0, 0, 0}, demo::Float3{0, 3, 0}});
    CMD_Node* node = load(model);
    EXPECT_EQ(node->GetName(), dir / "m.cmd");
    EXPECT_EQ(node->GetFileName(), dir / "m.cmd");
    EXPECT_TRUE(node->GetTextureNames().empty());
    // The node holds the level switch, a node of segments and the user box, in that order.
    ASSERT_EQ(node->GetChildCount(), 3);

    auto* lod = dynamic_cast<LodModelNode*>(node->GetChild(0));
    ASSERT_NE(lod, nullptr);
    // Three levels plus one more child.
    ASSERT_EQ(lod->GetChildCount(), 4);
    Geometry* shared = nullptr;
    for (int32_t level = 0; level < 3; ++level)
    {
        SCOPED_TRACE(level);
        EXPECT_EQ(lod->GetLevelDistance(level), 100.0f * static_cast<float>(level + 1));
        ModelNode* group = lod->GetChild(level);
        ASSERT_EQ(group->GetChildCount(), 1);
        auto* mesh = dynamic_cast<GeometryNode*>(group->GetChild(0));
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->GetName(), group->GetName());
        // Identical meshes share one geometry, named once after the file.
        ASSERT_NE(mesh->GetGeometry(), nullptr);
        if (!shared) shared = mesh->GetGeometry();
        EXPECT_EQ(mesh->GetGeometry(), shared);
        ASSERT_NE(mesh->GetMaterial(), nullptr);
        // The name carries the texture, then f and g values taken from the mesh flags and the
        // material parameter, both 0 here.
        EXPECT_EQ(mesh->GetMaterial()->GetName(), "texture wall.tga f0 g0");
        EXPECT_EQ(mesh->GetMask(), 3u);
    }
    // The shared geometry is named after the file with "0" appended. All three levels hold it, so
    // its use count is 3.
    EXPECT_EQ(shared->GetName(), dir / "m.cmd" + "0");
    EXPECT_EQ(SharedGeometryRegistry::Instance().GetUseCount(shared), 3);
    auto* box = dynamic_cast<CountingGeometry*>(shared);
    ASSERT_NE(box, nullptr);
    // 12 triangles from the box's 36 indices.
    EXPECT_EQ(box->GetPrimitiveCount(), 12u);
    EXPECT_EQ(box->normals.size(), 24u);
    ASSERT_EQ(box->texCoords.size(), 24u);
    EXPECT_EQ(box->texCoords[0].z, 0.0f);
    // Nothing is drawn beyond the last distance.
    EXPECT_EQ(lod->GetChild(3)->GetChildCount(), 0);
    // The last child switches in only beyond 1e19 and holds nothing.
    EXPECT_GT(lod->GetLevelDistance(3), 1e19f);

    ModelNode* segments = node->GetChild(1);
    ASSERT_EQ(segments->GetChildCount(), 1);
    auto* segment = dynamic_cast<SegmentNode*>(segments->GetChild(0));
    ASSERT_NE(segment, nullptr);
    modeltest::expectVector(segment->GetTo(), Vector3(0, 3, 0));
    auto* userBox = dynamic_cast<UserBoxNode*>(node->GetChild(2));
    ASSERT_NE(userBox, nullptr);
    // The user box takes the model's boxMin and boxMax.
    modeltest::expectVector(userBox->GetBox().min, Vector3(model.boxMin[0], model.boxMin[1], model.boxMin[2]));
    modeltest::expectVector(userBox->GetBox().max, Vector3(model.boxMax[0], model.boxMax[1], model.boxMax[2]));

    // A second file with the same mesh uses the same geometry and names none.
    CMD_Node* again = load(model, true, "n.cmd");
    // Path: level switch, then its first level, then that level's mesh.
    auto* first = dynamic_cast<GeometryNode*>(again->GetChild(0)->GetChild(0)->GetChild(0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetGeometry(), shared);
    // The material is the same object too, found again under its name.
    EXPECT_EQ(first->GetMaterial(), dynamic_cast<GeometryNode*>(lod->GetChild(0)->GetChild(0))->GetMaterial());
}

TEST_F(CmdNodeTest, TransformChainsBecomeAnimatedTransformsOutermostLast)
{
    // Kind 1 turns about the line from a to b, from start to end degrees. argument0 and argument1
    // give the times 0 and 1, and argument gives index 4.
    demo::CmdTransformItem turn;
    turn.kind = 1;
    turn.a = {0, 0, 0};
    turn.b = {0, 2, 0};
    turn.start = 0;
    turn.end = 90;
    turn.argument0 = 0;
    turn.argument1 = 1;
    turn.argument = 4;
    // Kind 0 slides: start 1 and end 5 along the unit direction of b − a give positions (1,0,0)
    // and (5,0,0), at times 0 and 2.
    demo::CmdTransformItem slide;
    slide.kind = 0;
    slide.a = {0, 0, 0};
    slide.b = {3, 0, 0};
    slide.start = 1;
    slide.end = 5;
    slide.argument0 = 0;
    slide.argument1 = 2;
    slide.reverse = 1;
    slide.argument = 2;
    demo::CmdTransformItem gate;
    // Kind 3 becomes a range switch. argument0 and argument1 are its bounds, and argument is its
    // index.
    gate.kind = 3;
    gate.argument0 = 0.25f;
    gate.argument1 = 0.75f;
    gate.argument = 6;
    CmdModel model;
    // Items are listed as turn, slide, gate. Since the last is outermost, gate wraps slide and
    // slide wraps turn, and the six triangles end up under the turn's back-translation node.
    model.root.children.push_back(chainOf({turn, slide, gate}, {meshNode(triangleMesh(6))}));
    CMD_Node* node = load(model);

    ModelNode* group = node->GetChild(0);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->GetName(), "moving");
    // The last item is the outermost: the range switch, then the slide, then the turn.
    auto* range = dynamic_cast<FastNopNode*>(group->GetChild(0));
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->GetMinimum(), 0.25f);
    EXPECT_EQ(range->GetMaximum(), 0.75f);
    EXPECT_EQ(range->GetArgumentIndex(), 6);

    auto* move = dynamic_cast<AnimTransformNode*>(range->GetChild(0));
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(move->GetArgumentIndex(), 2);
    // The reverse flag swaps the times, not the values.
    const auto moves = keysOf(move->GetPositionTrack());
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[0].time, 0.0f);
    modeltest::expectVector(moves[0].value, Vector3(5, 0, 0));
    EXPECT_EQ(moves[1].time, 2.0f);
    modeltest::expectVector(moves[1].value, Vector3(1, 0, 0));

    auto* pivot = dynamic_cast<AnimTransformNode*>(move->GetChild(0));
    ASSERT_NE(pivot, nullptr);
    // The pivot node is shifted by (0,1,0), and the node after it, back, undoes the shift with
    // (0,−1,0).
    modeltest::expectVector(pivot->GetMatrix()->translation, Vector3(0, 1, 0));
    const auto turns = keysOf(pivot->GetRotationTrack());
    // 90° split into three 30° steps gives four keys, at times 0, 1/3, 2/3 and 1.
    ASSERT_EQ(turns.size(), 4u);
    for (size_t i = 0; i < turns.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_NEAR(turns[i].time, static_cast<float>(i) / 3.0f, 1e-5f);
        // A unit quaternion's angle is 2·acos(w); here it is converted to degrees and key i should
        // read 30·i.
        EXPECT_NEAR(2.0f * std::acos(turns[i].value.w) * 180.0f / 3.1415927f, 30.0f * static_cast<float>(i), 1e-2f);
    }
    EXPECT_EQ(pivot->GetRotationTrack()->GetArgumentIndex(), 4);
    auto* back = dynamic_cast<TransformNode*>(pivot->GetChild(0));
    ASSERT_NE(back, nullptr);
    // back is a plain TransformNode, not an animated one.
    EXPECT_EQ(dynamic_cast<AnimTransformNode*>(back), nullptr);
    modeltest::expectVector(back->GetMatrix()->translation, Vector3(0, -1, 0));
    // Records after the chain hang under its innermost node.
    ASSERT_NE(dynamic_cast<GeometryNode*>(back->GetChild(0)), nullptr);
}

TEST_F(CmdNodeTest, RotationsGetKeysAtMostFortyFiveDegreesApartAndScalesTurnOntoTheirLine)
{
    struct Case
    {
        float start;
        float end;
        size_t keys;
    };
    // The key counts in these cases fit floor(|end − start| / 45) + 2. 90° gives 4 and 45° gives
    // 3. No turn gives 2. The 180° swing from 90 to −90 gives 6 keys, 36° apart.
    for (const Case& c : {Case{0, 90, 4}, Case{0, 45, 3}, Case{30, 30, 2}, Case{90, -90, 6}})
    {
        SCOPED_TRACE(c.end);
        demo::CmdTransformItem turn;
        turn.kind = 1;
        turn.b = {1, 0, 0};
        turn.start = c.start;
        turn.end = c.end;
        turn.argument1 = 1;
        CmdModel model;
        model.root.children.push_back(chainOf({turn}, {}));
        CMD_Node* node = load(model);
        auto* pivot = dynamic_cast<AnimTransformNode*>(node->GetChild(0)->GetChild(0));
        ASSERT_NE(pivot, nullptr);
        const auto keys = keysOf(pivot->GetRotationTrack());
        ASSERT_EQ(keys.size(), c.keys);
        // w is clamped because rounding can push it just past 1, where acos is undefined. The
        // angle read this way has no sign, so it is compared with |end|.
        const float last = 2.0f * std::acos(std::clamp(keys.back().value.w, -1.0f, 1.0f)) * 180.0f / 3.1415927f;
        EXPECT_NEAR(last, std::fabs(c.end), 1e-2f);
    }

    // Kind 2 scales along the line from a to b, from start 1 to end 3. Once the x axis is turned
    // onto that line, the last scale key is (3,1,1).
    demo::CmdTransformItem stretch;
    stretch.kind = 2;
    stretch.a = {1, 0, 0};
    stretch.b = {1, 0, 4};
    stretch.start = 1;
    stretch.end = 3;
    stretch.argument1 = 1;
    stretch.argument = 5;
    CmdModel model;
    model.root.children.push_back(chainOf({stretch}, {}));
    CMD_Node* node = load(model);
    auto* scaled = dynamic_cast<AnimTransformNode*>(node->GetChild(0)->GetChild(0));
    ASSERT_NE(scaled, nullptr);
    // The scaled node is shifted to a, (1,0,0), and its child moves back by −a.
    modeltest::expectVector(scaled->GetMatrix()->translation, Vector3(1, 0, 0));
    const auto orientation = keysOf(scaled->GetScaleOrientationTrack());
    ASSERT_EQ(orientation.size(), 1u);
    // A single step key keeps the orientation fixed over time.
    EXPECT_EQ(orientation[0].kind, interpolationStep);
    // A quarter turn about x cross (b - a), the -y axis.
    EXPECT_NEAR(orientation[0].value.w, std::sqrt(0.5f), 1e-5f);
    modeltest::expectVector(orientation[0].value.v, Vector3(0, -std::sqrt(0.5f), 0));
    const auto scales = keysOf(scaled->GetScaleTrack());
    ASSERT_EQ(scales.size(), 2u);
    modeltest::expectVector(scales[1].value, Vector3(3, 1, 1));
    // Both tracks follow the item's argument index 5.
    EXPECT_EQ(scaled->GetScaleTrack()->GetArgumentIndex(), 5);
    EXPECT_EQ(scaled->GetScaleOrientationTrack()->GetArgumentIndex(), 5);
    auto* back = dynamic_cast<TransformNode*>(scaled->GetChild(0));
    ASSERT_NE(back, nullptr);
    modeltest::expectVector(back->GetMatrix()->translation, Vector3(-1, 0, 0));
}

TEST_F(CmdNodeTest, MaterialsAreNamedAfterTheirTextureAndSettings)
{
    struct Case
    {
        const char* name;
        const char* kind;
        std::string texture;
        uint32_t flags;
        std::string material; // empty: no material
        std::string madeAs;   // the kind a new material is made as
    };
    // In the first case, flags 0x803 (2051) give f2050 and parameter 15.9 gives g15. So the name
    // drops the lowest flag bit and the fraction of the parameter.
    const Case cases[] = {
        {"plain texture", "Standart", "wall.tga", 0x803, "texture wall.tga f2050 g15", "Standart"},
        {"tree with trees kind", "Trees", "APPLE.TGA", 0, "trees APPLE.TGA", "Trees"},
        {"tree with the standard kind", "Standart", "tree_topol.TGA", 0, "trees uniform tree_topol.TGA", "TreesUniform"},
        {"sub-tree, only fetched", "Trees", "R_FOR_T.TGA", 0, "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CMD_Node::SetMaterialKind(c.kind);
        CMD_Node::SetMaterialParameter(15.9f);
        demo::CmdMesh mesh = triangleMesh(2);
        mesh.texture = 0;
        mesh.flags = c.flags;
        CmdModel model;
        model.textures = {c.texture};
        model.root.children.push_back(meshNode(mesh));
        CMD_Node* node = load(model);
        auto* g = dynamic_cast<GeometryNode*>(node->GetChild(0));
        ASSERT_NE(g, nullptr);
        if (c.material.empty())
        {
            EXPECT_EQ(g->GetMaterial(), nullptr);
            // Under the Trees kind this texture is only fetched. With no material of that name
            // registered, none is made and the mesh has no material.
            EXPECT_FALSE(resourcer->hasResource(resourceMaterial, "hmaterial SubTrees Land " + c.texture));
            continue;
        }
        auto* m = dynamic_cast<KindMaterial*>(g->GetMaterial());
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->GetName(), c.material);
        // A tree texture under the "Standart" kind is made as TreesUniform.
        EXPECT_EQ(m->kind, c.madeAs);
        EXPECT_TRUE(m->IsRegistered());
        // Tree materials are not hit by intersection queries.
        EXPECT_EQ(g->GetMask(), c.material.rfind("tree", 0) == 0 ? 1u : 3u);
    }

    // An existing sub-tree material is fetched by its name.
    auto* existing = new KindMaterial("Trees");
    // The registered name uses the lowercase texture name that the model below gives.
    existing->SetName("hmaterial SubTrees Land r_for_t.tga");
    existing->Register();
    demo::CmdMesh mesh = triangleMesh(2);
    mesh.texture = 0;
    CmdModel model;
    model.textures = {"r_for_t.tga"};
    model.root.children.push_back(meshNode(mesh));
    EXPECT_EQ(dynamic_cast<GeometryNode*>(load(model)->GetChild(0))->GetMaterial(), existing);

    // Without a texture: a new unnamed material of the material kind for each mesh.
    mesh.texture = -1;
    model.root.children = {meshNode(mesh), meshNode(mesh)};
    CMD_Node* node = load(model);
    auto* first = dynamic_cast<KindMaterial*>(dynamic_cast<GeometryNode*>(node->GetChild(0))->GetMaterial());
    auto* second = dynamic_cast<KindMaterial*>(dynamic_cast<GeometryNode*>(node->GetChild(1))->GetMaterial());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Two meshes without a texture get two separate material objects.
    EXPECT_NE(first, second);
    EXPECT_EQ(first->GetName(), "");
}

TEST_F(CmdNodeTest, ShortAndBackwardAxesStillGiveUnitTurns)
{
    struct Case
    {
        const char* name;
        int32_t kind; // 1 rotation, 2 scale
        demo::Float3 b;
    };
    const Case cases[] = {
        {"rotation about a very short axis", 1, {0, 2e-6f, 0}},
        {"scale along a very short line", 2, {0, 2e-6f, 0}},
        {"scale along the negative x axis", 2, {-4, 0, 0}},
        {"scale along a nearly negative x axis", 2, {-4, 1e-6f, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        demo::CmdTransformItem item;
        item.kind = c.kind;
        item.b = c.b;
        item.start = 1;
        item.end = 90;
        item.argument1 = 1;
        CmdModel model;
        model.root.children.push_back(chainOf({item}, {}));
        auto* n = dynamic_cast<AnimTransformNode*>(load(model)->GetChild(0)->GetChild(0));
        ASSERT_NE(n, nullptr);
        const auto keys = keysOf(c.kind == 1 ? n->GetRotationTrack() : n->GetScaleOrientationTrack());
        ASSERT_FALSE(keys.empty());
        for (const auto& k : keys)
        {
            const Quaternion& q = k.value;
            EXPECT_NEAR(q.w * q.w + q.v.dot(q.v), 1.0f, 1e-4f);
        }
        if (c.kind == 2)
        {
            // The x axis is turned onto the line (either sense of the row convention).
            Matrix3x4 turn;
            keys[0].value.toMatrix(turn);
            Vector3 x(1, 0, 0);
            x.rotateBy(turn);
            const Vector3 line = Vector3(c.b[0], c.b[1], c.b[2]).normalized();
            EXPECT_NEAR(std::fabs(x.dot(line)), 1.0f, 1e-3f);
        }
    }
}

TEST_F(CmdNodeTest, NewMaterialsTakeTheMeshSettingsAndSharedOnesStayAsTheyAre)
{
    // This texture, named like the model's only texture, is the one the new material is expected
    // to bind in slot 0.
    mattest::FakeTexture wall("wall.tga");
    const Vector3 forcedDiffuse(0.1f, 0.2f, 0.3f);
    struct Case
    {
        const char* name;
        uint32_t flags;
        bool forceDiffuse;
        bool twoSided;
        bool lighting;
    };
    const Case cases[] = {
        {"no switches", 0x0, false, false, false},
        {"lit", 0x2, false, false, true},
        {"two-sided and lit, diffuse forced", 0x802, true, true, true},
        {"two-sided only, other bits ignored", 0x801, false, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The parameter becomes the specular power, 12.5.
        CMD_Node::SetMaterialParameter(12.5f);
        // When the second override is given, it replaces the mesh diffuse colour in a newly made
        // material.
        CMD_Node::SetColorOverrides(nullptr, c.forceDiffuse ? &forcedDiffuse : nullptr, nullptr);
        demo::CmdMesh mesh = triangleMesh(1);
        mesh.texture = 0;
        mesh.flags = c.flags;
        mesh.ambient = {0.25f, 0.5f, 0.75f};
        mesh.diffuse = {0.9f, 0.8f, 0.7f};
        mesh.specular = {0.4f, 0.3f, 0.2f};
        CmdModel model;
        model.textures = {"wall.tga"};
        model.root.children.push_back(meshNode(mesh));
        auto* g = dynamic_cast<GeometryNode*>(load(model)->GetChild(0));
        ASSERT_NE(g, nullptr);
        auto* m = dynamic_cast<KindMaterial*>(g->GetMaterial());
        ASSERT_NE(m, nullptr);
        CustomMaterial& d = m->description;
        const Vector3 diffuse = c.forceDiffuse ? forcedDiffuse : Vector3(0.9f, 0.8f, 0.7f);
        EXPECT_TRUE(sameVector(*d.GetAmbient(), Vector3(0.25f, 0.5f, 0.75f)));
        EXPECT_TRUE(sameVector(*d.GetDiffuse(), diffuse));
        EXPECT_TRUE(sameVector(*d.GetSpecular(), Vector3(0.4f, 0.3f, 0.2f)));
        EXPECT_EQ(d.GetSpecularPower(), 12.5f);
        EXPECT_EQ(d.GetTexture(0), &wall);
        EXPECT_EQ(d.IsTwoSided(), c.twoSided);
        EXPECT_EQ(d.IsLighting(), c.lighting);

        // A second model naming the same material shares it unchanged.
        mesh.ambient = {1, 1, 1};
        model.root.children = {meshNode(mesh)};
        CMD_Node::SetColorOverrides(nullptr, nullptr, nullptr);
        EXPECT_EQ(dynamic_cast<GeometryNode*>(load(model, true, "again.cmd")->GetChild(0))->GetMaterial(), m);
        EXPECT_TRUE(sameVector(*d.GetAmbient(), Vector3(0.25f, 0.5f, 0.75f)));
        EXPECT_TRUE(sameVector(*d.GetDiffuse(), diffuse));
    }

    // Without a texture nothing is bound; a material without a description fails the load.
    demo::CmdMesh bare = triangleMesh(1);
    CmdModel model;
    model.root.children.push_back(meshNode(bare));
    auto* plain = dynamic_cast<KindMaterial*>(dynamic_cast<GeometryNode*>(load(model)->GetChild(0))->GetMaterial());
    ASSERT_NE(plain, nullptr);
    // With texture −1 nothing is bound, so the texture list stays empty.
    EXPECT_EQ(plain->description.GetTextureListSize(), 0);
    CMD_Node::SetMaterialKind("Bare");
    // Under "Bare" the loader receives a plain FakeMaterial, and this load must return false.
    load(model, false, "bare.cmd");

    // A fetched sub-tree material is marked as one.
    auto* subTrees = new DXDefMaterial;
    subTrees->SetName("hmaterial SubTrees Land r_for_t.tga");
    subTrees->Register();
    CMD_Node::SetMaterialKind("Trees");
    bare.texture = 0;
    model.textures = {"r_for_t.tga"};
    model.root.children = {meshNode(bare)};
    EXPECT_EQ(dynamic_cast<GeometryNode*>(load(model, true, "sub.cmd")->GetChild(0))->GetMaterial(), subTrees);
    EXPECT_EQ(subTrees->GetFlags() & 64u, 64u);
}

TEST_F(CmdNodeTest, CollisionMarksGoToTheWholeModelOrOneLevel)
{
    // Level i's mesh is offset by 10000 × i on x, so no two levels share a geometry even when
    // their triangle counts match.
    const auto levels = [](std::vector<int> triangles) {
        CmdModel model;
        CmdNode lod;
        lod.kind = CmdNode::lod;
        for (size_t i = 0; i < triangles.size(); ++i)
        {
            CmdNode level;
            level.name = "level" + std::to_string(i);
            level.children.push_back(meshNode(triangleMesh(triangles[i], static_cast<float>(10000 * i))));
            lod.levels.push_back(level);
            lod.distances.push_back(100.0f * static_cast<float>(i + 1));
        }
        model.root.children.push_back(lod);
        return model;
    };
    struct Case
    {
        const char* name;
        std::vector<int> triangles;
        int marked; // the level marked, -1 all
    };
    const Case cases[] = {
        {"small model whole", {150}, -1},
        {"first fitting level", {2820, 180}, 1},
        {"last large level", {300, 250, 3}, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CMD_Node* node = load(levels(c.triangles));
        ModelNode* lod = node->GetChild(0);
        for (size_t i = 0; i < c.triangles.size(); ++i)
        {
            auto* g = dynamic_cast<GeometryNode*>(lod->GetChild(static_cast<int32_t>(i))->GetChild(0));
            ASSERT_NE(g, nullptr);
            const bool marked = c.marked < 0 || c.marked == static_cast<int>(i);
            // Marked meshes carry mask 3 and unmarked ones carry 1. Which level is marked depends
            // only on the triangle counts in the case.
            EXPECT_EQ(g->GetMask(), marked ? 3u : 1u) << i;
        }
    }
    // A null node counts 0 triangles.
    EXPECT_EQ(CMD_Node::CountTriangles(nullptr, 10), 0);
}

TEST_F(CmdNodeTest, AModelTheLoaderCannotBuildFailsItsOwnLoad)
{
    const auto withItem = [](demo::CmdTransformItem item) {
        CmdModel model;
        model.root.children.push_back(chainOf({item}, {}));
        return model;
    };
    demo::CmdTransformItem still;
    still.kind = 1;
    // a equals b, so there is no axis. flat reuses the same item as a scale, which then has no
    // line.
    still.a = still.b = {2, 2, 2};
    still.end = 90;
    demo::CmdTransformItem flat = still;
    flat.kind = 2;
    demo::CmdTransformItem spin;
    spin.kind = 1;
    spin.b = {0, 1, 0};
    // At no more than 45° per key, a turn of 1e9 degrees would need over 22 million keys.
    spin.end = 1e9f;
    demo::CmdTransformItem odd;
    odd.kind = 7;
    demo::CmdMesh textured = triangleMesh(1);
    // Index 2 with only two names, so the valid indices are 0 and 1.
    textured.texture = 2;
    CmdModel beyondNames;
    beyondNames.textures = {"a.tga", "b.tga"};
    beyondNames.root.children.push_back(meshNode(textured));

    struct Case
    {
        const char* name;
        CmdModel model;
        const char* why;
    };
    const Case cases[] = {
        {"rotation about one point", withItem(still), "coincident"},
        {"scale along one point", withItem(flat), "coincident"},
        {"rotation of endless keys", withItem(spin), "too many keys"},
        {"transform of unknown kind", withItem(odd), "unknown kind 7"},
        {"texture beyond the names", beyondNames, "texture index 2"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Cleared so each case's reason is looked for in its own output only.
        messages.text().clear();
        CMD_Node* node = load(c.model, false);
        EXPECT_NE(messages.text().find(c.why), std::string::npos) << messages.text();
        // Every failure also prints the general failed-load line with the file path.
        EXPECT_NE(messages.text().find("LoadFromCMD: failed to load " + dir / "m.cmd" + "\n"), std::string::npos);
        // No user box is added to a failed model.
        for (int32_t i = 0; i < node->GetChildCount(); ++i)
            EXPECT_EQ(dynamic_cast<UserBoxNode*>(node->GetChild(i)), nullptr);
    }

    messages.text().clear();
    CMD_Node missing;
    // A missing file prints the same line and leaves the node without children.
    EXPECT_FALSE(missing.LoadFromCMD(dir / "none.cmd"));
    EXPECT_NE(messages.text().find("LoadFromCMD: failed to load " + dir / "none.cmd"), std::string::npos);
    EXPECT_EQ(missing.GetChildCount(), 0);
}

TEST_F(CmdNodeTest, ALoadedModelWrittenToANodeTreeFileReadsBack)
{
    // Reading makes the stored kinds by the class names the test resources give.
    resourcer->registerKind(resourceGeometry, "FakeGeometry", makeGeometry);
    resourcer->registerKind(resourceMaterial, "FakeMaterial", makeMaterial);
    demo::CmdTransformItem gate;
    gate.kind = 3;
    gate.argument0 = 1;
    gate.argument1 = 2;
    demo::CmdTransformItem turn;
    turn.kind = 1;
    turn.b = {0, 1, 0};
    turn.end = 90;
    turn.argument1 = 1;
    CmdModel model = demo::boxModel(2, 2, 2, 2, "wall.tga");
    model.root.children.push_back(chainOf({turn, gate}, {meshNode(triangleMesh(3))}));
    model.segments.push_back({demo::Float3{0, 0, 0}, demo::Float3{0, 2, 0}});

    dir.write("m.cmd", demo::encodeCmdFile(model));
    FileModelNode file;
    // The node is made under file and is not kept in loaded, so the fixture destructor will not
    // release its geometries.
    auto* loaded = new CMD_Node(&file);
    ASSERT_TRUE(loaded->LoadFromCMD(dir / "m.cmd")) << messages.text();
    // Writes the whole tree under file to m.lom.
    ASSERT_TRUE(file.Save(dir / "m.lom", {}));

    FileModelNode read;
    ASSERT_TRUE(read.Load(dir / "m.lom")) << messages.text();
    auto* copy = dynamic_cast<CMD_Node*>(read.GetChild(0));
    ASSERT_NE(copy, nullptr);
    // The read copy keeps the .cmd path as both its name and its file name.
    EXPECT_EQ(copy->GetName(), dir / "m.cmd");
    EXPECT_EQ(copy->GetFileName(), dir / "m.cmd");
    ASSERT_EQ(copy->GetChildCount(), loaded->GetChildCount());
    // The same shape of tree, class by class and name by name.
    std::function<void(ModelNode*, ModelNode*)> same = [&](ModelNode* a, ModelNode* b) {
        ASSERT_EQ(a == nullptr, b == nullptr);
        if (!a) return;
        EXPECT_EQ(a->getIdentifier().getClassName(), b->getIdentifier().getClassName());
        EXPECT_EQ(a->GetName(), b->GetName());
        EXPECT_EQ(a->GetMask(), b->GetMask());
        ASSERT_EQ(a->GetChildCount(), b->GetChildCount());
        for (int32_t i = 0; i < a->GetChildCount(); ++i) same(a->GetChild(i), b->GetChild(i));
    };
    same(loaded, copy);
    auto* mesh = dynamic_cast<GeometryNode*>(copy->GetChild(0)->GetChild(0)->GetChild(0));
    ASSERT_NE(mesh, nullptr);
    ASSERT_NE(mesh->GetMaterial(), nullptr);
    EXPECT_EQ(mesh->GetMaterial()->GetName(), "texture wall.tga f0 g0");
    // The tree was built outside loaded, so its geometries are released here.
    releaseGeometries(&file);
}
