// Models made by name through the model manager: file search by extension, loading, the boxes
// the load measures, remembered misses and clones.
#include "AssertCapture.h"
#include "ModelTestSupport.h"
#include "MeshRecordBlock.h"
#include "ResourceTestSupport.h"
#include "Pendrel/Include/Geometry/DXMesh.h"
#include "Pendrel/Include/Materials/CustomMaterial.h"
#include "Pendrel/Include/Modeler/Animation.h"
#include "Pendrel/Include/Modeler/AnimTransformNode.h"
#include "Pendrel/Include/Modeler/FastNopNode.h"
#include "Pendrel/Include/Modeler/FileModelNode.h"
#include "Pendrel/Include/Modeler/GeometryNode.h"
#include "Pendrel/Include/Modeler/HelperNode.h"
#include "Pendrel/Include/Modeler/MultiMaterialNode.h"
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Resourcer/FrameMemoryHeap.h"
#include "Pendrel/Source/Modeler/DefModel.h"
#include "Pendrel/Source/Modeler/ModelManager.h"
#include "tools/demo/CmdEncoder.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace Graphics;

namespace
{
class DefModelTest : public ::testing::Test
{
protected:
    DefModelTest()
    {
        scope.manager.registerKind(resourceGeometry, "Standart", modeltest::makeFakeGeometry);
        for (const char* kind : {"Standart", "Trees", "TreesUniform"})
            scope.manager.registerKind(resourceMaterial, kind, modeltest::makeDescribedMaterial);
        registerModelLibrary();
        dir.write("box.cmd", demo::encodeCmdFile(demo::boxModel(4, 6, 2)));
        dir.write("odd.txt", "not a model");
    }
    ~DefModelTest() override { unregisterModelLibrary(); }

    DefModel* get(const std::string& name)
    {
        return dynamic_cast<DefModel*>(scope.manager.getResource(resourceModel, name));
    }

    restest::ManagerScope scope;
    restest::PrintCapture messages;
    testing_support::TempDir dir;
};

TEST_F(DefModelTest, NameFindsFileAndLoadMeasuresTree)
{
    DefModel* m = get(dir / "box");
    ASSERT_NE(m, nullptr) << messages.text();
    EXPECT_EQ(m->GetFilePath(), dir / "box.cmd");
    EXPECT_EQ(m->GetName(), dir / "box");
    EXPECT_EQ(m->GetStep(), 0);
    m->LoadToStep(0);
    ASSERT_EQ(m->GetStep(), 1) << messages.text();
    // The tree's box is its geometries' boxes (the test geometry spans -1 to 1); the user box is
    // the file's model box.
    const Box3& b = m->GetBoundingBox();
    EXPECT_FLOAT_EQ(b.max.x - b.min.x, 2);
    EXPECT_FLOAT_EQ(b.max.y - b.min.y, 2);
    EXPECT_FLOAT_EQ(m->GetUserBox().max.x - m->GetUserBox().min.x, 4);
    EXPECT_FLOAT_EQ(m->GetUserBox().max.y - m->GetUserBox().min.y, 6);
    EXPECT_FLOAT_EQ(m->GetRadius(), b.radius());
    EXPECT_GT(m->GetGeometryNodeCount(), 0);
    EXPECT_EQ(get(dir / "BOX"), m) << "registered under the requested name";

    // A clone copies the whole tree, unnamed, and measures the same.
    std::unique_ptr<Model> copy(m->Clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetName(), "");
    EXPECT_EQ(dynamic_cast<DefModel*>(copy.get())->GetGeometryNodeCount(), m->GetGeometryNodeCount());
    modeltest::expectVector(copy->GetBoundingBox().min, b.min);
    modeltest::expectVector(copy->GetBoundingBox().max, b.max);
}

// A part hinged about an axis 2e19 away sweeps a circle whose points' float lengths overflow: the
// model still measures a finite box around every pose and a finite radius.
TEST_F(DefModelTest, AHingeFarOutMeasuresAFiniteBox)
{
    demo::CmdTransformItem hinge;
    hinge.kind = 1;
    hinge.a = {2e19f, 0, 0};
    hinge.b = {2e19f, 1, 0};
    hinge.end = 90;
    hinge.argument1 = 1;
    demo::CmdNode chain;
    chain.kind = demo::CmdNode::transforms;
    chain.items = {hinge};
    demo::CmdNode part;
    part.kind = demo::CmdNode::mesh;
    part.meshData = demo::boxMesh(1, 1, 1);
    demo::CmdNode group;
    group.children = {chain, part};
    demo::CmdModel model;
    model.root.children.push_back(group);
    dir.write("hinge.cmd", demo::encodeCmdFile(model));
    restest::AssertCapture asserts;
    DefModel* m = get(dir / "hinge");
    ASSERT_NE(m, nullptr) << messages.text();
    m->LoadToStep(0);
    ASSERT_EQ(m->GetStep(), 1) << messages.text();
    EXPECT_TRUE(asserts.reports().empty());
    const Box3& b = m->GetBoundingBox();
    for (float bound : {b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z}) EXPECT_TRUE(std::isfinite(bound));
    // The part starts at the origin and turns a quarter about the far axis.
    EXPECT_LE(b.min.x, 0.0f);
    EXPECT_GE(b.max.x, 1.99e19f);
    EXPECT_GE(std::max(-b.min.z, b.max.z), 1.99e19f);
    EXPECT_TRUE(std::isfinite(m->GetRadius()));
    EXPECT_GE(m->GetRadius(), 1.99e19f);
}

TEST_F(DefModelTest, BadRequestsAnswerNull)
{
    EXPECT_EQ(get(""), nullptr);
    EXPECT_EQ(get("#box"), nullptr);
    EXPECT_EQ(messages.text(), "");
    EXPECT_EQ(get(dir / "none"), nullptr);
    EXPECT_EQ(get(dir / "none"), nullptr);
    const std::string line = "ModelManager: can't find " + dir / "none" + "\n";
    EXPECT_EQ(messages.text(), line) << "a miss is reported once";
    // Searched again at the next request: a file written since is found.
    dir.write("none.cmd", demo::encodeCmdFile(demo::boxModel(1, 1, 1)));
    DefModel* late = get(dir / "none");
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(late->GetFilePath(), dir / "none.cmd");
    EXPECT_EQ(messages.text(), line);

    DefModel* odd = get(dir / "odd.txt");
    ASSERT_NE(odd, nullptr);
    odd->LoadToStep(1);
    EXPECT_EQ(odd->GetStep(), 0);
    EXPECT_EQ(odd->GetMaxStep(), 0);
    EXPECT_EQ(odd->GetRadius(), 0.0f);
}

// Every model path is tried with the bare name, then with ".lom", then with ".cmd".
TEST_F(DefModelTest, ExtensionsAreTriedInTurnOverEveryPath)
{
    dir.write("first/house.cmd", "");
    dir.write("second/house.lom", "");
    dir.write("first/shed.lom", "");
    dir.write("second/shed", "");
    dir.write("first/barn.cmd", "");
    const std::string text = "ModelPaths = { \"" + dir / "first/" + "\", \"" + dir / "second/" + "\" };\r\n";
    ConfigParser config;
    ASSERT_TRUE(config.parse(text.c_str(), static_cast<int32_t>(text.size())));
    globalModelManager->OnInitialize(&config);
    for (const auto& [name, file] : std::vector<std::pair<std::string, std::string>>{
             {"house", "second/house.lom"}, {"shed", "second/shed"}, {"barn", "first/barn.cmd"}})
    {
        SCOPED_TRACE(name);
        DefModel* m = get(name);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->GetFilePath(), dir / file);
    }
}

// A renderer that exists but never started has not brought the model paths: a model that is not
// found is reported as not loaded for that reason. Once the renderer's paths come, a miss is a miss.
TEST(ModelManagerWithoutRenderer, AMissSaysTheRendererDidNotStart)
{
    restest::ManagerScope scope;
    graphicsModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr);
    registerModelLibrary();
    restest::PrintCapture messages;
    ASSERT_NE(renderer, nullptr);
    ASSERT_FALSE(renderer->IsInitialized());
    EXPECT_EQ(scope.manager.getResource(resourceModel, "HOUSE.CMD"), nullptr);
    EXPECT_EQ(scope.manager.getResource(resourceModel, "house.cmd"), nullptr);
    EXPECT_EQ(scope.manager.getResource(resourceModel, "TOWER.CMD"), nullptr);
    const std::string notStarted =
        "ModelManager: no model is loaded, since the renderer did not start (the first asked for: HOUSE.CMD)\n";
    EXPECT_EQ(messages.text(), notStarted) << "reported once, whatever the name";

    const std::string text = "ModelPaths = { \"Models/\" };\r\n";
    ConfigParser config;
    ASSERT_TRUE(config.parse(text.c_str(), static_cast<int32_t>(text.size())));
    globalModelManager->OnInitialize(&config);
    EXPECT_EQ(scope.manager.getResource(resourceModel, "HOUSE.CMD"), nullptr);
    EXPECT_EQ(messages.text(), notStarted + "ModelManager: can't find HOUSE.CMD\n");

    unregisterModelLibrary();
    graphicsModuleEntry(nullptr, DLL_PROCESS_DETACH, nullptr);
    globalFrameHeap.Reset();
}

TEST_F(DefModelTest, UnregisterStopsServingModels)
{
    unregisterModelLibrary();
    EXPECT_EQ(scope.manager.createResource(resourceModel, "Standart"), nullptr);
    EXPECT_EQ(get(dir / "box"), nullptr);
    registerModelLibrary();
}
} // namespace

TEST_F(DefModelTest, BadPathsAndDescriptionsAreReportedAndSkipped)
{
    dir.write("descriptions.cfg", "house { name = \"house\"; level = 1; }\r\n"
                                  "nameless { level = 2; }\r\n"
                                  "numbered { name = 5; }\r\n"
                                  "again { name = \"HOUSE\"; level = 3; }\r\n"
                                  "tower { name = \"tower\"; }\r\n");
    const std::string text = "ModelPaths = { 7, \"" + dir.path() + "/\" };\r\nModelDescriptions = \"" +
                             dir / "descriptions.cfg" + "\";\r\n";
    ConfigParser config;
    ASSERT_TRUE(config.parse(text.c_str(), static_cast<int32_t>(text.size())));
    globalModelManager->OnInitialize(&config);

    EXPECT_EQ(globalModelManager->GetModelPaths(), (std::vector<std::string>{"", dir.path() + "/"}));
    EXPECT_NE(get("box"), nullptr) << "found along the path that is a text";
    const ConfigParser::iterator* house = globalModelManager->FindDescription("House");
    ASSERT_NE(house, nullptr);
    EXPECT_EQ(house->name(), "house") << "the first of two equal names wins";
    EXPECT_NE(globalModelManager->FindDescription("tower"), nullptr) << "items after bad ones are read";
    EXPECT_EQ(globalModelManager->FindDescription("5"), nullptr);
    const std::string said = messages.text();
    EXPECT_NE(said.find("ModelManager: a model path that is not a text is skipped"), std::string::npos) << said;
    EXPECT_NE(said.find("ModelManager: a model description without a name is skipped"), std::string::npos) << said;

    // A description file that does not parse leaves no descriptions and stops nothing.
    dir.write("descriptions.cfg", "house { name = \"house\" \r\n");
    globalModelManager->OnInitialize(&config);
    EXPECT_EQ(globalModelManager->FindDescription("house"), nullptr);
    EXPECT_NE(get("box"), nullptr);
}

// Argument numbers come from model files; one far past any real argument must not size the range
// array after it.
TEST(DefModelArgumentTest, HugeArgumentNumbersAreNotRanged)
{
    restest::PrintCapture messages;
    for (int32_t argument : {INT32_MAX, 1 << 24})
    {
        SCOPED_TRACE(argument);
        DefModel m;
        FastNopNode range;
        range.SetRange(0.0f, 1.0f, argument);
        m.AnalyseFastNop(&range);
        Animation<float> track;
        track.SetArgumentIndex(argument);
        m.AnalyseAnimation(&track);
        EXPECT_EQ(m.GetArgumentCount(), 0);

        range.SetRange(0.0f, 1.0f, 2);
        m.AnalyseFastNop(&range);
        EXPECT_EQ(m.GetArgumentCount(), 3) << "small numbers are still ranged";
    }
    EXPECT_NE(messages.text().find("DefModel: "), std::string::npos) << messages.text();
}

namespace
{
// A model given its tree directly, analysed as a completed load leaves it.
class GivenModel : public DefModel
{
public:
    void Give(ModelNode* root)
    {
        root_ = root;
        AnalyseLoadedTree();
    }
};

// root: a transform moved 5 along x over a geometry and the connectors "Seat", "Door" and "seat";
// an animated transform moved by argument 2 over another geometry.
ModelNode* buildTree(Geometry* geometry)
{
    auto* root = new ModelNode;
    auto* moved = new TransformNode(root);
    moved->SetMatrix(Matrix4(Vector3(5, 0, 0)));
    auto* still = new GeometryNode(moved);
    still->SetGeometry(geometry);
    still->SetMask(1 | 2 | 4);
    for (const char* name : {"Seat", "Door", "seat"})
        (new HelperNode(moved))->SetName(name);
    auto* anim = new AnimTransformNode(root);
    AnimationKey<Vector3> k;
    k.kind = interpolationLinear;
    anim->GetPositionTrack()->AddKey(k);
    k.time = 0.75f;
    k.value = Vector3(0, 4, 0);
    anim->GetPositionTrack()->AddKey(k);
    anim->GetPositionTrack()->SetArgumentIndex(2);
    auto* moving = new GeometryNode(anim);
    moving->SetGeometry(geometry);
    moving->SetMask(1 | 2 | 4);
    return root;
}

HelperNode* helperOf(ModelConnector* c)
{
    return dynamic_cast<HelperNode*>(c);
}
} // namespace

// Of two connectors of one name the later is found; all of them go with the tree.
TEST(DefModelTreeTest, ConnectorsFollowTheTree)
{
    modeltest::FakeGeometry geometry;
    GivenModel model;
    model.Give(buildTree(&geometry));
    ASSERT_EQ(model.GetConnectorCount(), 3);
    EXPECT_EQ(model.FindConnector("SEAT"), model.GetConnector(2));
    EXPECT_EQ(helperOf(model.FindConnector("seat"))->ModelNode::GetName(), "seat");
    EXPECT_EQ(helperOf(model.FindConnector("door")), helperOf(model.GetConnector(1)));
    model.Unload(0);
    EXPECT_EQ(model.GetStep(), 0);
    EXPECT_EQ(model.GetConnectorCount(), 0);
    EXPECT_EQ(model.FindConnector("seat"), nullptr);
    EXPECT_EQ(model.FindConnector("door"), nullptr);
}

// A clone holds a copy of the whole tree: the same boxes, centre, radius, argument ranges and
// connectors, all its own, and it outlives its source, which is left as it was.
TEST(DefModelTreeTest, ACloneCopiesTheWholeTree)
{
    modeltest::FakeGeometry geometry;
    auto source = std::make_unique<GivenModel>();
    source->Give(buildTree(&geometry));
    ModelNode* sourceRoot = source->GetRootNode();
    const int children = sourceRoot->GetChildCount();
    std::unique_ptr<Model> made(source->Clone());
    auto* copy = dynamic_cast<DefModel*>(made.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(sourceRoot->GetChildCount(), children);
    EXPECT_EQ(sourceRoot->GetChild(0)->GetChildCount(), 4);
    ASSERT_NE(copy->GetRootNode(), sourceRoot);

    EXPECT_EQ(copy->GetNodeCount(), source->GetNodeCount());
    EXPECT_EQ(copy->GetGeometryNodeCount(), 2);
    modeltest::expectVector(copy->GetBoundingBox().min, source->GetBoundingBox().min);
    modeltest::expectVector(copy->GetBoundingBox().max, source->GetBoundingBox().max);
    modeltest::expectVector(copy->GetBoundingBox().max, Vector3(6, 5, 1));
    modeltest::expectVector(copy->GetUserBox().min, source->GetUserBox().min);
    modeltest::expectVector(copy->GetCenter(), source->GetCenter());
    EXPECT_FLOAT_EQ(copy->GetRadius(), source->GetRadius());
    ASSERT_EQ(copy->GetArgumentCount(), 3);
    EXPECT_FLOAT_EQ(copy->GetArgumentMax(2), 0.75f);
    ASSERT_EQ(copy->GetConnectorCount(), 3);
    for (int i = 0; i < 3; ++i)
    {
        HelperNode* mine = helperOf(copy->GetConnector(i));
        ASSERT_NE(mine, nullptr);
        EXPECT_EQ(mine->GetRoot(), copy->GetRootNode());
        EXPECT_EQ(mine->ModelNode::GetName(), helperOf(source->GetConnector(i))->ModelNode::GetName());
    }
    EXPECT_EQ(copy->FindConnector("Seat"), copy->GetConnector(2));

    source.reset();
    modeltest::RecordingInstance instance({0, 0, 0.75f});
    modeltest::RecordingRenderParser parser;
    const Matrix4 at;
    copy->Parse(&instance, &parser, &at, nullptr);
    globalFrameHeap.Reset();
    ASSERT_EQ(parser.added.size(), 2u);
    modeltest::expectVector(parser.added[0].world.translation, Vector3(5, 0, 0));
    modeltest::expectVector(parser.added[1].world.translation, Vector3(0, 4, 0));
}

// A part taking material 0 from argument 0 and material 1 from argument 1 of argument 2: a clone,
// made before the source ever drew, has the same ranges and draws as the source does, also once
// the source is gone.
TEST(DefModelTreeTest, ACloneSwitchesMaterialsAsItsSource)
{
    modeltest::FakeGeometry geometry;
    modeltest::FakeMaterial red, blue;
    auto* root = new ModelNode;
    auto* part = new MultiMaterialNode(root);
    part->SetGeometry(&geometry);
    part->SetMaterialAt(0, &red);
    part->SetMaterialAt(1, &blue);
    Animation<int>* selector = part->GetSelector();
    for (int v : {0, 1})
    {
        AnimationKey<int> k;
        k.time = static_cast<float>(v);
        k.value = v;
        selector->AddKey(k);
    }
    selector->SetArgumentIndex(2);
    auto source = std::make_unique<GivenModel>();
    source->Give(root);
    std::unique_ptr<Model> copy(source->Clone());
    ASSERT_NE(copy, nullptr);

    auto drawnAt = [](Model* m, float argument) -> Material* {
        modeltest::RecordingInstance instance({0, 0, argument});
        modeltest::RecordingRenderParser parser;
        const Matrix4 at;
        m->Parse(&instance, &parser, &at, nullptr);
        globalFrameHeap.Reset();
        return parser.added.size() == 1 ? parser.added[0].item->material : nullptr;
    };
    for (Model* m : {static_cast<Model*>(source.get()), copy.get()})
    {
        SCOPED_TRACE(m == copy.get() ? "copy" : "source");
        ASSERT_EQ(m->GetArgumentCount(), 3);
        EXPECT_FLOAT_EQ(m->GetArgumentMin(2), 0.0f);
        EXPECT_FLOAT_EQ(m->GetArgumentMax(2), 1.0f);
        EXPECT_EQ(drawnAt(m, 0.0f), &red);
        EXPECT_EQ(drawnAt(m, 1.0f), &blue);
    }
    source.reset();
    EXPECT_EQ(drawnAt(copy.get(), 0.0f), &red);
    EXPECT_EQ(drawnAt(copy.get(), 1.0f), &blue);
}


namespace
{
Resource* makeMesh(int, const std::string&)
{
    return new DXMesh;
}
} // namespace

// The geometries of a model read from a .lom file read their mesh records in the file's bytes:
// a clone, and a clone of it, keep them readable after the source has unloaded.
TEST_F(DefModelTest, ClonesOfALomModelOutliveTheirSource)
{
    scope.manager.registerKind(resourceGeometry, "DXMesh", makeMesh);
    meshtest::RecordSpec spec = meshtest::unitSquare();
    spec.lead = 24;
    spec.positions[2] = Vector3(1, 3, 1);
    const std::vector<unsigned char> block = meshtest::recordBlock(spec);
    {
        DXMesh mesh;
        FileModelNode root;
        auto* hull = new GeometryNode(new ModelNode(&root));
        hull->SetName("hull");
        hull->SetGeometry(&mesh);
        hull->SetDataRef(24, 0);
        ASSERT_TRUE(root.Save(dir / "hull.lom", std::vector<uint8_t>(block.begin(), block.end())));
    }
    DefModel* source = get(dir / "hull");
    ASSERT_NE(source, nullptr);
    source->LoadToStep(1);
    ASSERT_NE(source->GetRootNode(), nullptr) << messages.text();
    std::unique_ptr<Model> copy(source->Clone());
    ASSERT_NE(copy, nullptr);
    source->Unload(0);
    EXPECT_EQ(source->Clone(), nullptr);
    std::unique_ptr<Model> second(copy->Clone());
    copy.reset();
    auto* hull = dynamic_cast<GeometryNode*>(dynamic_cast<DefModel*>(second.get())->GetRootNode()->GetChild(0)->GetChild(0));
    ASSERT_NE(hull, nullptr);
    std::vector<Vector3> positions;
    ASSERT_TRUE(hull->GetGeometry()->ReadPositions(positions));
    ASSERT_EQ(positions.size(), 4u);
    EXPECT_EQ(positions[2].y, 3.0f);
}
