// Level-of-detail models from .skins files and model descriptions: levels loaded step by step
// and switched by distance, the collision model for queries, skins picked by argument, and bad
// descriptions that fail the model alone.
#include "AssertCapture.h"
#include "ModelTestSupport.h"
#include "ResourceTestSupport.h"
#include "Pendrel/Include/Materials/CustomMaterial.h"
#include "Pendrel/Include/Modeler/FileModelNode.h"
#include "Pendrel/Include/Modeler/HelperNode.h"
#include "Pendrel/Include/Modeler/LodModelNode.h"
#include "Pendrel/Include/Modeler/MultiMaterialNode.h"
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Resourcer/FrameMemoryHeap.h"
#include "Pendrel/Source/Modeler/LOD_Model.h"
#include "Pendrel/Source/Modeler/ModelManager.h"
#include "tools/demo/CmdEncoder.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Graphics;

namespace
{
// Configuration text as the system stores it, with CR LF line ends.
std::string crlf(const std::string& text)
{
    // Inserts a carriage return before every line feed, so "a\nb" becomes "a\r\nb"; text that
    // already holds "\r\n" would get a second carriage return, so callers pass plain "\n" text.
    std::string out;
    for (char c : text)
    {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The name of the level file an item's geometry was read from.
std::string sourceOf(const RenderItem* item)
{
    // An item without geometry yields an empty name, which matches no expected level, so a missing
    // geometry shows up as a mismatch rather than a crash.
    if (!item || !item->geometry) return "";
    const std::string& name = item->geometry->GetName();
    // Keeps the part after the last slash, or the whole name when there is none, and then its
    // first five characters: ".../near.cmd" gives "near." and ".../far_.cmd" gives "far_.". That
    // is why the expected levels end in a dot and the test files have four-letter names.
    const size_t slash = name.find_last_of('/');
    return name.substr(slash == std::string::npos ? 0 : slash + 1, 5);
}

// Each test gets a fresh manager, captured prints and assert reports, and a temporary directory
// with three box models of different sizes and one file that is not a model.
class LodModelTest : public ::testing::Test
{
protected:
    LodModelTest()
    {
        // The module is attached before any kind is registered, and the destructor undoes the
        // steps in reverse order.
        graphicsModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr);
        // Geometry and materials of the "Standart" kind come from the test fakes; a description
        // that names any other kind, such as "NoSuchKind" below, finds no maker.
        scope.manager.registerKind(resourceGeometry, "Standart", modeltest::makeFakeGeometry);
        scope.manager.registerKind(resourceMaterial, "Standart", modeltest::makeDescribedMaterial);
        registerModelLibrary();
        // near, far_ and hits are the near level, far level and collision boxes that the
        // descriptions refer to; broken.cmd is plain text, used wherever a level or collision
        // model has to fail to load.
        dir.write("near.cmd", demo::encodeCmdFile(demo::boxModel(4, 6, 2)));
        dir.write("far_.cmd", demo::encodeCmdFile(demo::boxModel(2, 2, 2)));
        dir.write("hits.cmd", demo::encodeCmdFile(demo::boxModel(8, 8, 8)));
        dir.write("broken.cmd", "not a model");
    }
    ~LodModelTest() override
    {
        unregisterModelLibrary();
        graphicsModuleEntry(nullptr, DLL_PROCESS_DETACH, nullptr);
        // The frame heap is emptied last, so whatever the parses allocated there does not reach
        // the next test.
        globalFrameHeap.Reset();
    }

    LOD_Model* get(const std::string& name)
    {
        // A null result covers both a failed lookup and a resource of another class, so one
        // ASSERT_NE catches either.
        return dynamic_cast<LOD_Model*>(scope.manager.getResource(resourceModel, name));
    }
    void writeText(const std::string& name, const std::string& text) { dir.write(name, crlf(text)); }
    // Quotes a full path in the temporary directory. Descriptions may leave out the .cmd
    // extension, as q("near") does, and the loaded level node is still named dir/"near.cmd".
    std::string q(const std::string& file) const { return "\"" + dir / file + "\""; }
    // The frame has identity axes and the eye as its translation, so an eye at (d, 0, 0) puts the
    // model origin at distance d, and that distance picks the level.
    static void setEye(const Vector3& eye)
    {
        ViewParams v(0);
        v.frame = Matrix4(Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1), eye);
        renderer->SetViewParams(v);
    }
    // The level files of the items a render parse hands out.
    static std::vector<std::string> drawn(Model* m, modeltest::RecordingInstance* instance = nullptr)
    {
        // Parses with a null instance unless one is given; sourceOf reduces each added item to the
        // name of its level file.
        modeltest::RecordingRenderParser parser;
        Matrix4 at;
        m->Parse(instance, &parser, &at, nullptr);
        std::vector<std::string> out;
        for (const auto& e : parser.added) out.push_back(sourceOf(e.item));
        return out;
    }

    restest::ManagerScope scope;
    restest::PrintCapture messages;
    restest::AssertCapture asserts;
    testing_support::TempDir dir;
};

TEST_F(LodModelTest, SkinsFileLevelsLoadStepByStepAndSwitchByDistance)
{
    // Four slots in order: level 0 is near up to 100, level 1 is far_ up to 300.5, slot 2 holds
    // the collision model, and level 3 is near up to 900.
    writeText("house.skins", "models\n{\n"
                             "    lod = {" + q("near") + ", 100};\n"
                             "    lod = {" + q("far_.cmd") + ", 300.5};\n"
                             "    collision = " + q("hits") + ";\n"
                             "    lod = {" + q("near") + ", 900};\n"
                             "}\n");
    LOD_Model* m = get(dir / "house");
    ASSERT_NE(m, nullptr) << messages.text();
    // A name in another case returns the same object, so lookups ignore case and the model is made
    // only once.
    EXPECT_EQ(get(dir / "HOUSE"), m);
    // The collision entry counts as a step, so three lod lines give four steps.
    ASSERT_EQ(m->GetMaxStep(), 4);
    EXPECT_EQ(m->GetStep(), 0);
    auto* root = dynamic_cast<LodModelNode*>(m->GetRootNode());
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(m->GetCollisionNode(), root->GetChild(2));
    EXPECT_GT(m->GetCollisionNode()->GetChildCount(), 0) << "the collision model loads with the description";
    EXPECT_EQ(root->GetChild(0)->GetChildCount(), 0);
    // Distances are read as floats, so 300.5 is kept, and they are indexed by level slot.
    EXPECT_FLOAT_EQ(root->GetLevelDistance(1), 300.5f);

    // Steps load slots in order, and step 1 fills slot 0 only.
    m->LoadToStep(1);
    EXPECT_EQ(m->GetStep(), 1);
    EXPECT_GT(root->GetChild(0)->GetChildCount(), 0);
    EXPECT_EQ(root->GetChild(1)->GetChildCount(), 0);
    // A step past the end is clamped to the slot count, 4.
    m->LoadToStep(10);
    EXPECT_EQ(m->GetStep(), 4);
    EXPECT_GT(root->GetChild(3)->GetChildCount(), 0);
    EXPECT_FLOAT_EQ(m->GetBoundingBox().max.y, 1.0f) << "the test geometry spans -1 to 1";

    struct Case
    {
        float distance;
        const char* level;
    } cases[] = {{50, "near."}, {200, "far_."}, {500, "near."}, {5000, "near."}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.distance);
        setEye(Vector3(c.distance, 0, 0));
        EXPECT_EQ(drawn(m), std::vector<std::string>{c.level}) << "one level drawn, never the collision model";
    }

    // Queries walk the collision model alone.
    modeltest::RecordingIntersectionParser hits;
    Matrix4 at;
    // A null instance with an intersection parser; the recorded tests show which geometry a query
    // walked.
    m->Parse(nullptr, &hits, &at, nullptr);
    ASSERT_FALSE(hits.tested.empty());
    // find(...) == 0 means the geometry name begins with the hits.cmd path, so no level geometry
    // was tested.
    for (const auto& t : hits.tested) EXPECT_EQ(t.geometry->GetName().find(dir / "hits.cmd"), 0u);

    // Unloading to step 1 empties every level slot after slot 0 but keeps the collision model,
    // even though its slot 2 lies past step 1.
    m->Unload(1);
    EXPECT_EQ(m->GetStep(), 1);
    EXPECT_GT(root->GetChild(0)->GetChildCount(), 0);
    EXPECT_EQ(root->GetChild(1)->GetChildCount(), 0);
    EXPECT_GT(m->GetCollisionNode()->GetChildCount(), 0) << "the collision model stays";
    EXPECT_EQ(root->GetChild(3)->GetChildCount(), 0);
    EXPECT_EQ(root->GetChild(3)->GetName(), dir / "near.cmd") << "the level node stays, ready to load again";
    // Loading to step 4 again refills slot 3 through the node that was kept.
    m->LoadToStep(4);
    EXPECT_GT(root->GetChild(3)->GetChildCount(), 0);

    // A clone copies the levels loaded so far and never points into the source model's tree.
    std::unique_ptr<Model> copy(m->Clone());
    ASSERT_NE(copy, nullptr);
    auto* lod = dynamic_cast<LOD_Model*>(copy.get());
    ASSERT_NE(lod, nullptr);
    EXPECT_EQ(lod->GetStep(), 4);
    EXPECT_GT(lod->GetRootNode()->GetChild(3)->GetChildCount(), 0);
    modeltest::expectVector(lod->GetBoundingBox().max, m->GetBoundingBox().max);
    ModelNode* own = lod->GetCollisionNode();
    ASSERT_NE(own, nullptr);
    // The clone's collision node leads back to the clone's own root and is a different node from
    // the source's.
    EXPECT_EQ(own->GetRoot(), lod->GetRootNode());
    EXPECT_GT(own->GetChildCount(), 0);
    EXPECT_NE(own, m->GetCollisionNode());
}

// A clone, and a clone of it, outlive their source and still answer every parse.
TEST_F(LodModelTest, ClonesOutliveTheirSource)
{
    // One level and a collision model give two steps, and loading to 2 fills both before the first
    // clone is made.
    writeText("shed.skins", "models\n{\n    lod = {" + q("near") + ", 100};\n    collision = " + q("hits") + ";\n}\n");
    Model* source = get(dir / "shed");
    ASSERT_NE(source, nullptr);
    source->LoadToStep(2);
    std::unique_ptr<Model> first(source->Clone());
    ASSERT_NE(first, nullptr);
    // The source is deleted before the first clone is cloned, and the first clone before the
    // second is used, so the second relies only on what it copied; the test passes if the calls
    // below complete.
    delete source;
    std::unique_ptr<Model> second(first->Clone());
    ASSERT_NE(second, nullptr);
    first.reset();
    // 5 is past the two steps and is clamped, as in the first test.
    second->LoadToStep(5);
    setEye(Vector3(10, 0, 0));
    drawn(second.get());
    modeltest::RecordingIntersectionParser hits;
    Matrix4 at;
    second->Parse(nullptr, &hits, &at, nullptr);
    second->Unload(0);
}

TEST_F(LodModelTest, DescriptionsMissingAndFailingLevels)
{
    // Six entries. near and broken make levels. gone does not exist and the 5000-character name
    // cannot be found, so neither gives a level. The upper-case LOD key is not read. far_ at 500
    // makes the third level.
    writeText("models.cfg", "one\n{\n    name = \"tower\";\n"
                            "    lod = {" + q("near") + ", 100};\n"
                            "    lod = {" + q("broken") + ", 200};\n"
                            "    lod = {" + q("gone") + ", 300};\n"
                            "    lod = {\"" + std::string(5000, 'n') + "\", 350};\n"
                            "    LOD = {" + q("far_") + ", 400};\n"
                            "    lod = {" + q("far_") + ", 500};\n"
                            "}\n");
    // The model manager learns where descriptions live from a parsed configuration; OnInitialize
    // reads models.cfg, which names this model "tower".
    const std::string config = crlf("ModelPaths\n{\n    a = \"\";\n}\nModelDescriptions = " + q("models.cfg") + ";\n");
    ConfigParser p;
    ASSERT_TRUE(p.parse(config.c_str(), static_cast<int32_t>(config.size())));
    globalModelManager->OnInitialize(&p);

    // The model is looked up by the name its description gives, not by a file path.
    LOD_Model* m = get("tower");
    ASSERT_NE(m, nullptr) << messages.text();
    EXPECT_EQ(m->GetMaxStep(), 3) << "missing files give no level, \"LOD\" is not \"lod\"";
    // The assert capture records the failed check instead of stopping the test.
    EXPECT_FALSE(asserts.reports().empty()) << "a level without a model file is a failed check";
    // The message names the path as written, without the .cmd extension.
    EXPECT_NE(messages.text().find("LOD_Model: can't find " + dir / "gone"), std::string::npos) << messages.text();
    // broken passes the description check but fails when its step loads; the step still advances
    // to 3, and slot 1 is left null.
    m->LoadToStep(3);
    EXPECT_EQ(m->GetStep(), 3) << "a level that fails still counts";
    auto* root = m->GetRootNode();
    EXPECT_NE(root->GetChild(0), nullptr);
    EXPECT_EQ(root->GetChild(1), nullptr) << "the failed level is dropped";
    EXPECT_NE(root->GetChild(2), nullptr);
    EXPECT_EQ(root->GetChild(2)->GetName(), dir / "far_.cmd");
}

TEST_F(LodModelTest, SkinsPickMaterialsByArgument)
{
    // Three skins under argument 3. At value 0, the "TEXTURE wall.tga f0 g0" material becomes
    // red.tga. At 0.5 it becomes blue.tga, and that skin also has an entry of an unregistered
    // kind. The third skin has no value.
    writeText("car.skins", "models\n{\n    lod = {" + q("near") + ", 100};\n}\n"
                           "argument\n{\n    argument = 3;\n"
                           "    skin\n    {\n        value = 0;\n"
                           "        material = {\"TEXTURE wall.tga f0 g0\", \"Standart\", \"red.tga\"};\n"
                           "        material = {\"other\", \"Standart\", \"x.tga\"};\n    }\n"
                           "    skin\n    {\n        value = 0.5;\n"
                           "        material = {\"texture wall.tga F0 G0\", \"Standart\", \"blue.tga\"};\n"
                           "        material = {\"texture wall.tga f0 g0\", \"NoSuchKind\", \"green.tga\"};\n    }\n"
                           "    skin\n    {\n        material = {\"texture wall.tga f0 g0\", \"Standart\", \"w.tga\"};\n    }\n"
                           "}\n");
    LOD_Model* m = get(dir / "car");
    ASSERT_NE(m, nullptr);
    // Skin names are matched without regard to case, so every spelling here names the same skin.
    ASSERT_NE(m->FindSkin("Texture Wall.tga F0 G0"), nullptr);
    // Three entries: red from value 0, and blue and the NoSuchKind entry from 0.5; the valueless
    // skin adds none, and "other" is a skin of its own.
    EXPECT_EQ(m->FindSkin("texture wall.tga f0 g0")->entries.size(), 3u) << "a skin without a value is skipped";
    m->LoadToStep(1);
    // Argument index 3 means four arguments, indices 0 to 3.
    ASSERT_EQ(m->GetArgumentCount(), 4);

    setEye(Vector3(10, 0, 0));
    struct Case
    {
        float value;
        const char* material;
    } cases[] = {{0.2f, "TEXTURE wall.tga f0 g0 Standart red.tga"},
                 {0.7f, "TEXTURE wall.tga f0 g0 Standart blue.tga"},
                 {5.0f, "TEXTURE wall.tga f0 g0 Standart blue.tga"}};
    auto expectSkins = [&](Model* model) {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.value);
            // The fourth argument, index 3, is the one the skins read.
            modeltest::RecordingInstance instance({0, 0, 0, c.value});
            modeltest::RecordingRenderParser parser;
            Matrix4 at;
            model->Parse(&instance, &parser, &at, nullptr);
            ASSERT_EQ(parser.added.size(), 1u);
            ASSERT_NE(parser.added[0].item->material, nullptr);
            EXPECT_EQ(parser.added[0].item->material->GetName(), c.material);
            EXPECT_NE(parser.added[0].item->geometry, nullptr);
        }
    };
    expectSkins(m);
    // A copy has no skins: at every argument it draws the file's own material, the one the skin is
    // named after, before and after it loads its level again. The source keeps its skins.
    {
        std::unique_ptr<Model> copy(m->Clone());
        ASSERT_NE(copy, nullptr);
        for (const char* when : {"copy", "copy loaded again"})
        {
            SCOPED_TRACE(when);
            for (const Case& c : cases)
            {
                SCOPED_TRACE(c.value);
                modeltest::RecordingInstance instance({0, 0, 0, c.value});
                modeltest::RecordingRenderParser parser;
                Matrix4 at;
                copy->Parse(&instance, &parser, &at, nullptr);
                ASSERT_EQ(parser.added.size(), 1u);
                ASSERT_NE(parser.added[0].item->material, nullptr);
                // The copy's material is found as a skin of the source, so it is the file's own
                // material named after the skin, not a skinned one.
                EXPECT_NE(m->FindSkin(parser.added[0].item->material->GetName()), nullptr)
                    << parser.added[0].item->material->GetName();
                EXPECT_NE(parser.added[0].item->geometry, nullptr);
            }
            copy->Unload(0);
            copy->LoadToStep(1);
        }
        expectSkins(m);
    }
    // Reloading a level skins it once more without piling up nodes.
    m->Unload(0);
    m->LoadToStep(1);
    modeltest::RecordingInstance instance({0, 0, 0, 0.7f});
    modeltest::RecordingRenderParser parser;
    Matrix4 at;
    m->Parse(&instance, &parser, &at, nullptr);
    // Exactly one item is drawn; a reload that left a second skinned node would draw two.
    ASSERT_EQ(parser.added.size(), 1u);
    EXPECT_EQ(parser.added[0].item->material->GetName(), "TEXTURE wall.tga f0 g0 Standart blue.tga");
}

namespace
{
// A level-of-detail model given a tree in code.
class GivenLodModel : public LOD_Model
{
public:
    // Places the given tree as the model's root and then calls AnalyseLoadedTree on it, so the
    // model's skins reach a tree built in code.
    void Give(ModelNode* root)
    {
        root_ = root;
        AnalyseLoadedTree();
    }
};
} // namespace

// A multi-material node whose first material is named after a skin is skinned in place; a copy of
// the model, which has no skins, switches the node's own materials by its own selector.
TEST_F(LodModelTest, ACopyOfASkinnedSelectionSwitchesItsOwnMaterials)
{
    // Argument index 2 selects the skin, and its only skin, at value 0, replaces materials named
    // "leather".
    writeText("seat.skins", "argument\n{\n    argument = 2;\n"
                            "    skin { value = 0; material = {\"leather\", \"Standart\", \"l.tga\"}; }\n}\n");
    GivenLodModel source;
    // The skins are read before any tree exists; Give supplies the tree afterwards.
    ASSERT_TRUE(source.ReadSkinsFile(dir / "seat.skins", nullptr));
    modeltest::FakeGeometry geometry;
    modeltest::FakeMaterial red, blue;
    // Named "Leather", so it matches the skin only if names are compared without regard to case.
    red.SetName("Leather");
    blue.SetName("blue");
    auto* root = new LodModelNode;
    auto* part = new MultiMaterialNode(new ModelNode(root));
    part->SetGeometry(&geometry);
    part->SetMaterialAt(0, &red);
    part->SetMaterialAt(1, &blue);
    // Selector keys at times 0 and 1 pick material slots 0 and 1; argument 1 drives the selector.
    for (int v : {0, 1})
    {
        AnimationKey<int> k;
        k.time = static_cast<float>(v);
        k.value = v;
        part->GetSelector()->AddKey(k);
    }
    part->GetSelector()->SetArgumentIndex(1);
    // One level reaching out to 100, which the eye at 10 selects.
    root->AddLevel(0, 100.0f);
    source.Give(root);
    setEye(Vector3(10, 0, 0));
    std::unique_ptr<Model> copy(source.Clone());
    ASSERT_NE(copy, nullptr);

    // The arguments are {0, own, skin}: index 1 drives the node's selector, and index 2 drives the
    // skin.
    auto drawnAt = [](Model* m, float own, float skin) -> std::string {
        modeltest::RecordingInstance instance({0, own, skin});
        modeltest::RecordingRenderParser parser;
        const Matrix4 at;
        m->Parse(&instance, &parser, &at, nullptr);
        // Emptied after each parse, so items from one call do not pile up across calls.
        globalFrameHeap.Reset();
        // Returns an empty name unless exactly one item with a material was drawn.
        return parser.added.size() == 1 && parser.added[0].item->material ? parser.added[0].item->material->GetName()
                                                                            : "";
    };
    // The source draws the skin's material in place of Leather.
    EXPECT_EQ(drawnAt(&source, 0.0f, 0.0f), "leather Standart l.tga");
    // The copy has no skins, so it keeps Leather at selector 0 and switches to blue at selector 1.
    EXPECT_EQ(drawnAt(copy.get(), 0.0f, 0.0f), "Leather");
    EXPECT_EQ(drawnAt(copy.get(), 1.0f, 0.0f), "blue");
}

TEST_F(LodModelTest, BadValuesFailTheModelAlone)
{
    // Each argument case gets a valid models section first, so the argument block alone is what
    // fails.
    const std::string level = "models\n{\n    lod = {" + q("near") + ", 100};\n}\n";
    // Each case breaks one rule: a distance that is text, negative or missing; a collision entry
    // that is a number; an argument that is text, real, negative or 2147483647 (the largest
    // int32); a material with two fields; a value that is text; a file cut off after its first
    // brace.
    struct Case
    {
        const char* name;
        std::string text;
    } cases[] = {
        {"distance", "models\n{\n    lod = {" + q("near") + ", \"far\"};\n}\n"},
        {"negative distance", "models\n{\n    lod = {" + q("near") + ", -100};\n}\n"},
        {"lod without distance", "models\n{\n    lod = {" + q("near") + "};\n}\n"},
        {"collision number", "models\n{\n    collision = 5;\n}\n"},
        {"argument text", level + "argument\n{\n    argument = \"3\";\n}\n"},
        {"argument real", level + "argument\n{\n    argument = 1.5;\n}\n"},
        {"negative argument",
         level + "argument\n{\n    argument = -2;\n    skin { value = 0; material = {\"a\", \"Standart\", \"t\"}; }\n}\n"},
        {"huge argument",
         level + "argument\n{\n    argument = 2147483647;\n"
                 "    skin { value = 0; material = {\"TEXTURE wall.tga f0 g0\", \"Standart\", \"t\"}; }\n}\n"},
        {"short material", level + "argument\n{\n    argument = 1;\n    skin { value = 0; material = {\"a\", \"b\"}; }\n}\n"},
        {"value text", level + "argument\n{\n    argument = 1;\n    skin { value = \"x\"; material = {\"a\", \"b\", \"c\"}; }\n}\n"},
        {"unreadable", "models\n{\n"},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case gets a new file name, so each lookup reads its own text instead of returning a
        // model already made.
        const std::string name = "bad" + std::to_string(index++);
        writeText(name + ".skins", c.text);
        // Cleared so that the message check sees only this case's output.
        messages.text().clear();
        LOD_Model* m = get(dir / name);
        // A bad description still yields a model, but with no levels, no root and no skins, and
        // loading it does nothing.
        ASSERT_NE(m, nullptr) << "the model is answered, empty";
        EXPECT_EQ(m->GetMaxStep(), 0);
        EXPECT_EQ(m->GetRootNode(), nullptr);
        EXPECT_EQ(m->FindSkin("a"), nullptr);
        EXPECT_NE(messages.text().find("LOD_Model: "), std::string::npos) << messages.text();
        m->LoadToStep(3);
        EXPECT_EQ(m->GetStep(), 0);
    }
}

TEST_F(LodModelTest, FailedCollisionModelIsReportedAndQueriesUseTheLevels)
{
    // The collision model is broken.cmd, which is not a model.
    writeText("wall.skins", "models\n{\n    lod = {" + q("near") + ", 100};\n    collision = " + q("broken") + ";\n}\n");
    LOD_Model* m = get(dir / "wall");
    ASSERT_NE(m, nullptr);
    // The message names the path with the .cmd extension added.
    EXPECT_NE(messages.text().find("LOD_Model: can't load the collision model " + dir / "broken.cmd"), std::string::npos)
        << messages.text();
    // The collision node is null, yet its slot still counts as a step, which gives two.
    EXPECT_EQ(m->GetCollisionNode(), nullptr);
    EXPECT_EQ(m->GetMaxStep(), 2);
    m->LoadToStep(2);
    modeltest::RecordingIntersectionParser hits;
    Matrix4 at;
    // Without a collision model, queries still test geometry, and it can only come from the loaded
    // level.
    m->Parse(nullptr, &hits, &at, nullptr);
    EXPECT_FALSE(hits.tested.empty());

    // Made through the kind, a model starts empty.
    std::unique_ptr<Resource> empty(scope.manager.createResource(resourceModel, "LOD Model"));
    ASSERT_NE(dynamic_cast<LOD_Model*>(empty.get()), nullptr);
    EXPECT_EQ(empty->GetMaxStep(), 0);
    EXPECT_EQ(empty->GetClassName(), "DefModel");
}
} // namespace

// Connectors live in the levels: freed with them and found again when they load again; a level
// that stays keeps its connector.
TEST_F(LodModelTest, ConnectorsGoWithTheLevelsThatHoldThem)
{
    // Each file holds a transform with a helper named Seat or Door, and the model later finds that
    // helper as a connector.
    for (const char* name : {"Seat", "Door"})
    {
        FileModelNode file;
        auto* hull = new TransformNode(&file);
        hull->SetMatrix(Matrix4(Vector3(0, 1, 0)));
        (new HelperNode(hull))->SetName(name);
        // Saved with an empty data block.
        ASSERT_TRUE(file.Save(dir / (std::string(name) + ".lom"), {}));
    }
    // Seat.lom is level 0, and Door.lom is level 1.
    writeText("chair.skins",
              "models\n{\n    lod = {" + q("Seat.lom") + ", 100};\n    lod = {" + q("Door.lom") + ", 200};\n}\n");
    LOD_Model* m = get(dir / "chair");
    ASSERT_NE(m, nullptr);
    // Two rounds check that connectors removed by an unload are found again when their level
    // reloads.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        m->LoadToStep(2);
        ASSERT_EQ(m->GetStep(), 2);
        EXPECT_EQ(m->GetConnectorCount(), 2);
        // Lookup ignores case, while the connector keeps the name it was saved with.
        ModelConnector* seat = m->FindConnector("SEAT");
        ASSERT_NE(seat, nullptr);
        EXPECT_EQ(seat->GetName(), "Seat");
        ASSERT_NE(m->FindConnector("door"), nullptr);

        m->Unload(1);
        ASSERT_EQ(m->GetStep(), 1);
        ASSERT_EQ(m->GetConnectorCount(), 1);
        // The same pointer is returned, because unloading level 1 leaves level 0's connector in
        // place rather than remaking it.
        EXPECT_EQ(m->GetConnector(0), seat);
        EXPECT_EQ(m->FindConnector("seat"), seat) << "the first level is still loaded";
        EXPECT_EQ(m->FindConnector("door"), nullptr);

        m->Unload(0);
        EXPECT_EQ(m->GetConnectorCount(), 0);
        EXPECT_EQ(m->FindConnector("seat"), nullptr);
    }
}


// A clone's levels load their files like the source's: those not loaded when it was made, and
// every one again after an unload.
TEST_F(LodModelTest, ClonedLevelsLoadTheirFiles)
{
    // barn has two levels, and the source loads only the first before it is cloned.
    writeText("barn.skins", "models\n{\n    lod = {" + q("near") + ", 100};\n    lod = {" + q("far_.cmd") + ", 300};\n}\n");
    LOD_Model* source = get(dir / "barn");
    ASSERT_NE(source, nullptr);
    source->LoadToStep(1);
    std::unique_ptr<Model> copy(source->Clone());
    auto* lod = dynamic_cast<LOD_Model*>(copy.get());
    ASSERT_NE(lod, nullptr);
    // Unloading to 1 leaves level 1 to be loaded from its file for the first time in the clone;
    // unloading to 0 makes both levels reload.
    for (int unloadTo : {1, 0})
    {
        SCOPED_TRACE(unloadTo);
        lod->Unload(unloadTo);
        lod->LoadToStep(2);
        EXPECT_EQ(lod->GetStep(), 2);
        ModelNode* root = lod->GetRootNode();
        ASSERT_EQ(root->GetChildCount(), 2);
        for (int level = 0; level < 2; ++level)
        {
            ASSERT_NE(root->GetChild(level), nullptr);
            EXPECT_GT(root->GetChild(level)->GetChildCount(), 0) << level;
        }
    }
}

// A level that failed to load leaves an empty slot: a copy keeps every slot, so its levels and
// its collision model stay where the source has them.
TEST_F(LodModelTest, ClonesKeepEmptySlots)
{
    // Slot 1 is broken.cmd, so it stays null after loading; far_ is in slot 2, and the hits
    // collision model is in slot 3.
    writeText("mill.skins", "models\n{\n    lod = {" + q("near") + ", 100};\n    lod = {" + q("broken") + ", 200};\n"
                            "    lod = {" + q("far_") + ", 300};\n    collision = " + q("hits") + ";\n}\n");
    LOD_Model* source = get(dir / "mill");
    ASSERT_NE(source, nullptr);
    source->LoadToStep(4);
    ASSERT_EQ(source->GetRootNode()->GetChild(1), nullptr);
    std::unique_ptr<Model> made(source->Clone());
    auto* copy = dynamic_cast<LOD_Model*>(made.get());
    ASSERT_NE(copy, nullptr);
    ModelNode* root = copy->GetRootNode();
    // All four slots survive, the null one included, so the slot numbers match the source's.
    ASSERT_EQ(root->GetChildCount(), 4);
    EXPECT_EQ(copy->GetMaxStep(), 4);
    EXPECT_EQ(root->GetChild(1), nullptr);
    for (int slot : {0, 2, 3})
    {
        ASSERT_NE(root->GetChild(slot), nullptr) << slot;
        EXPECT_EQ(root->GetChild(slot)->GetName(), source->GetRootNode()->GetChild(slot)->GetName()) << slot;
    }
    ASSERT_NE(copy->GetCollisionNode(), nullptr);
    EXPECT_EQ(copy->GetCollisionNode(), root->GetChild(3));

    // 250 is past 100 and 200 and under 300, so the level drawn is far_ in slot 2.
    setEye(Vector3(250, 0, 0));
    EXPECT_EQ(drawn(copy), std::vector<std::string>{"far_."});
    modeltest::RecordingIntersectionParser hits;
    Matrix4 at;
    copy->Parse(nullptr, &hits, &at, nullptr);
    ASSERT_FALSE(hits.tested.empty());
    for (const auto& t : hits.tested) EXPECT_EQ(t.geometry->GetName().find(dir / "hits.cmd"), 0u);
}
