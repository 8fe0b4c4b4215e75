// Tree models (identity, steps, wind) and forests read from .stf files written here: placements,
// the species they ask for, the forest item and the trees a parse visits.
#include "ModelTestSupport.h"
#include "ResourceTestSupport.h"
#include "Pendrel/Include/Materials/CustomMaterial.h"
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Resourcer/FrameMemoryHeap.h"
#include "Pendrel/Source/Modeler/ForestModel.h"
#include "Pendrel/Source/Modeler/ModelManager.h"
#include "Pendrel/Source/Modeler/TreeModel.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>

using namespace Graphics;

namespace
{
// A tree with a unit box that records where it is parsed.
class RecordingTree : public TreeModel
{
public:
    // The fixed box spans 2 in x and z and 0 to 2 in y, so a tree at (x, y, z) widens the forest
    // box by 1 sideways and 2 upward.
    const Box3& GetBoundingBox() const override { return box; }
    // Records each call so tests can see which parser kind visited the tree and at which
    // transform; a null transform is stored as a default Matrix4.
    void Parse(ModelInstance*, ModelParser* parser, const Matrix4* at, ModelDrawCache*) override
    {
        visits.push_back({parser->GetKind(), at ? *at : Matrix4()});
    }
    struct Visit
    {
        int kind;
        Matrix4 at;
    };
    Box3 box{Vector3(-1, 0, -1), Vector3(1, 2, 1)};
    std::vector<Visit> visits;
};

// Factory with the signature the manager's registerKind takes; both arguments are ignored, so
// every species and seed gets a fresh RecordingTree.
Resource* makeRecordingTree(int, const std::string&)
{
    return new RecordingTree;
}

void expectVector(const Vector3& a, const Vector3& b)
{
    modeltest::expectVector(a, b);
}

// File names are searched lower-cased; the folders match whatever their case.
std::string lower(std::string text)
{
    // The cast to unsigned char keeps std::tolower defined for bytes above 127, which a plain char
    // could pass as negative.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Init splits a trailing integer off as the seed and keeps the rest, trimmed, as the tree file;
// blanks inside the file name stay.
TEST(TreeModelTest, IdentityStepsAndWind)
{
    struct Case
    {
        const char* text;
        const char* file;
        // A missing seed gives 1, and so does one too large for an int, as in "big.spt
        // 99999999999", where the number is still dropped from the file name.
        int seed;
    } cases[] = {{"trees/oak.spt 7", "trees/oak.spt", 7},
                 {"trees/oak.spt", "trees/oak.spt", 1},
                 {"  pine.spt   -3 ", "pine.spt", -3},
                 {"big.spt 99999999999", "big.spt", 1},
                 {"my trees/oak 2.spt 12", "my trees/oak 2.spt", 12},
                 {"my trees/oak.spt", "my trees/oak.spt", 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        TreeModel tree;
        // Set before Init to check that Init leaves the name alone.
        tree.SetName("kept");
        EXPECT_TRUE(tree.Init(c.text));
        EXPECT_EQ(tree.GetTreeFile(), c.file);
        EXPECT_EQ(tree.GetSeed(), c.seed);
        EXPECT_EQ(tree.GetName(), "kept");
    }

    TreeModel tree;
    const std::string longName(5000, 'w');
    // A 5000-character file name is kept whole, so parsing has no fixed-size buffer limit.
    EXPECT_TRUE(tree.Init(longName + " 4"));
    EXPECT_EQ(tree.GetTreeFile(), longName);
    EXPECT_EQ(tree.GetSeed(), 4);
    EXPECT_EQ(tree.GetClassName(), "Tree");
    EXPECT_EQ(tree.GetMode(), 2);

    // Step 0 of 1 whatever is done; a load passes its step to both resources of every part.
    restest::TestResource a, b;
    // Part list 2 gets one part holding two resources; LoadTo then passes its step to both.
    tree.GetParts(2).push_back({&a, &b});
    tree.LoadTo(0);
    EXPECT_EQ(a.GetStep(), 0);
    tree.LoadTo(2);
    tree.LoadToStep(1);
    EXPECT_EQ(a.GetStep(), 2);
    EXPECT_EQ(b.GetStep(), 2);
    // The tree itself reports step 0 with a maximum of 1, whatever LoadTo and LoadToStep were
    // given.
    EXPECT_EQ(tree.GetStep(), 0);
    EXPECT_EQ(tree.GetMaxStep(), 1);
    EXPECT_EQ(tree.Clone(), nullptr);

    modeltest::RecordingRenderParser render;
    Matrix4 at;
    tree.Parse(nullptr, &render, &at, nullptr);
    // A bare tree adds no render item of its own.
    EXPECT_TRUE(render.added.empty());

    tree.AdvanceWind(1.0f);
    tree.AdvanceWind(3.0f);
    // Each AdvanceWind call is counted; the strengths the test expects do not depend on the times
    // passed.
    EXPECT_EQ(tree.GetWind().GetAdvanceCount(), 2);
    EXPECT_FLOAT_EQ(tree.GetWind().GetTargetStrength(), 0.8f);
    EXPECT_FLOAT_EQ(tree.GetWind().GetStrength(), 0.8f);
}

TEST(ForestFileTest, PlacementsGroupByGroup)
{
    // A header is species name, species number, two more numbers, then x y z and a count of lines
    // that follow with x y z; the position is stored as (x, -z, y), so "10 20 5" becomes (10, -5,
    // 20).
    const std::string text = "oak 7 0 0 10 20 5 2\n"
                             "30 40 0\n"
                             "50 60 1\n"
                             "fir 2 1.5 2.5 0 0 0 2\n"
                             "7 8 9\n"
                             "oak 9 0 0 1 1 1 0\n"
                             "bad header line\n"
                             "oak 3 0 0 5 5 5 0\n";
    // The trailing count 2 on "oak 7" adds two more trees, so that group gives three placements
    // and the fir group gives two.
    const auto placements = ForestModel::ReadPlacements(text);
    struct Expected
    {
        const char* species;
        Vector3 at;
    } expected[] = {{"oak 7", Vector3(10, -5, 20)}, {"oak 7", Vector3(30, 0, 40)}, {"oak 7", Vector3(50, -1, 60)},
                    {"fir 2", Vector3(0, 0, 0)},    {"fir 2", Vector3(7, -9, 8)},   {"oak 9", Vector3(1, -1, 1)}};
    // "bad header line" ends reading, so "oak 3" after it is never reached: 3 + 2 + 1 = 6
    // placements.
    ASSERT_EQ(placements.size(), std::size(expected)) << "reading stops at the header that does not read";
    for (size_t i = 0; i < placements.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(placements[i].species, expected[i].species);
        expectVector(placements[i].position, expected[i].at);
    }
    EXPECT_TRUE(ForestModel::ReadPlacements("").empty());
    // A count of 2147483647 with one incomplete line after it still returns just the header's
    // tree.
    EXPECT_EQ(ForestModel::ReadPlacements("a 1 0 0 0 0 0 2147483647\n1 2").size(), 1u) << "no hang on a huge count";
}

// A tree that cannot be placed is left out, so the forest's box, centre and radius stay finite;
// the group goes on after it.
TEST(ForestFileTest, NonFinitePositionsPlaceNoTree)
{
    // Only the position numbers must be finite: "oak 7" keeps its tree despite nan and inf in the
    // two unused slots.
    const auto placements = ForestModel::ReadPlacements("oak 7 nan inf 1 2 3 0\n"
                                                        "oak 8 0 0 nan 1 2 3\n"
                                                        "1 inf 3\n"
                                                        "-inf 0 0\n"
                                                        "4 5 6\n"
                                                        "oak 9 0 0 1e39 0 0 1\n"
                                                        "7 8 NAN\n"
                                                        "oak 10 0 0 1 1 1 0\n");
    // Kept are oak 7's header, oak 8's "4 5 6" line (its header and first two lines are not
    // finite) and oak 10.
    ASSERT_EQ(placements.size(), 3u);
    EXPECT_EQ(placements[0].species, "oak 7") << "the two unused numbers may be anything";
    expectVector(placements[0].position, Vector3(1, -3, 2));
    EXPECT_EQ(placements[1].species, "oak 8");
    expectVector(placements[1].position, Vector3(4, -6, 5));
    EXPECT_EQ(placements[2].species, "oak 10");
}

class ForestModelTest : public ::testing::Test
{
protected:
    ForestModelTest()
    {
        // The module is attached before any kind is registered and detached in the destructor, in
        // reverse order.
        graphicsModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr);
        // Fake geometry and the described material let a forest build its geometry and material
        // without a real device.
        scope.manager.registerKind(resourceGeometry, "Standart", modeltest::makeFakeGeometry);
        scope.manager.registerKind(resourceMaterial, "SpeedForest", modeltest::makeDescribedMaterial);
        registerModelLibrary();
        dir.write("oak.spt", "tree");
        dir.write("fir.spt", "tree");
        // Species oak 7 (three trees), oak 9 (two) and fir 1 (one) have .spt files; elm and the
        // 3000-character species have none and must be skipped.
        dir.write("wood.stf", "oak 7 0 0 10 20 5 2\n"
                              "30 40 0\n"
                              "50 60 0\n"
                              "oak 9 0 0 100 0 0 2\n"
                              "-500 0 0\n"
                              "fir 1 0 0 200 0 0 0\n"
                              "elm 1 0 0 5 5 5 0\n" +
                                  std::string(3000, 'n') + " 1 0 0 5 5 5 0\n");
        // Species are searched along the model paths.
        const std::string config = "ModelPaths\r\n{\r\n    a = \"" + dir / "" + "\";\r\n}\r\n";
        ConfigParser p;
        EXPECT_TRUE(p.parse(config.c_str(), static_cast<int32_t>(config.size())));
        // Without this, species names in the .stf file would not be searched in the temp folder.
        globalModelManager->OnInitialize(&p);
    }
    ~ForestModelTest() override
    {
        unregisterModelLibrary();
        graphicsModuleEntry(nullptr, DLL_PROCESS_DETACH, nullptr);
        // Reset last so frame allocations made by parses during the test are dropped after
        // teardown.
        globalFrameHeap.Reset();
    }
    Resource* get(const std::string& name) { return scope.manager.getResource(resourceModel, name); }
    static void setEye(const Vector3& eye)
    {
        ViewParams v(0);
        v.frame = Matrix4(Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1), eye);
        // 5000 is far enough that no tree in wood.stf is cut by distance from any eye used here.
        v.farDistance = 5000;
        renderer->SetViewParams(v);
    }
    // Every tree visit of every species, in order.
    std::vector<Vector3> visited(ForestModel* forest)
    {
        std::vector<Vector3> out;
        for (const auto& r : forest->GetTrees())
        {
            // This cast holds only after the Tree kind is registered with makeRecordingTree before
            // the forest loads.
            auto* tree = static_cast<RecordingTree*>(r.tree);
            for (const auto& v : tree->visits) out.push_back(v.at.translation);
            tree->visits.clear();
        }
        return out;
    }

    restest::ManagerScope scope;
    // Captured output is shown in failure messages when a lookup returns null.
    restest::PrintCapture messages;
    testing_support::TempDir dir;
};

TEST_F(ForestModelTest, ManagerMakesTreesBySpeciesAndSeed)
{
    // A name is the species file stem plus an optional seed, looked up along the model paths; the
    // name is kept as given, capital letter included.
    auto* oak7 = dynamic_cast<TreeModel*>(get(dir / "Oak 7"));
    ASSERT_NE(oak7, nullptr) << messages.text();
    EXPECT_EQ(lower(oak7->GetTreeFile()), lower(dir / "oak.spt"));
    EXPECT_EQ(oak7->GetSeed(), 7);
    EXPECT_EQ(oak7->GetName(), dir / "Oak 7");
    auto* oak = dynamic_cast<TreeModel*>(get(dir / "oak"));
    ASSERT_NE(oak, nullptr);
    EXPECT_EQ(oak->GetSeed(), 1);
    EXPECT_NE(oak, oak7);
    // "OAK 7" returns the same object as "Oak 7", so the lookup ignores case.
    EXPECT_EQ(get(dir / "OAK 7"), oak7);
    // "elm" has no .spt file, so no TreeModel comes back.
    EXPECT_EQ(dynamic_cast<TreeModel*>(get(dir / "elm 1")), nullptr);
}

// A model folder with blanks in its name still gives the tree its whole file and its seed.
TEST_F(ForestModelTest, TreeFilesInFoldersWithBlanks)
{
    dir.write("my trees/ash.spt", "tree");
    // Replaces the model paths with a folder whose name has a blank, so lookups go through that
    // folder only.
    const std::string config = "ModelPaths\r\n{\r\n    a = \"" + dir / "my trees/" + "\";\r\n}\r\n";
    ConfigParser p;
    ASSERT_TRUE(p.parse(config.c_str(), static_cast<int32_t>(config.size())));
    globalModelManager->OnInitialize(&p);
    struct Case
    {
        const char* name;
        int seed;
    } cases[] = {{"ash 5", 5}, {"ash", 1}, {"ash -2147483648", INT32_MIN}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto* tree = dynamic_cast<TreeModel*>(get(c.name));
        ASSERT_NE(tree, nullptr) << messages.text();
        EXPECT_EQ(lower(tree->GetTreeFile()), lower(dir / "my trees/ash.spt"));
        EXPECT_EQ(tree->GetSeed(), c.seed);
    }
}

TEST_F(ForestModelTest, ForestReadsItsFileOnceAndDrawsVisibleTrees)
{
    // Registered before the forest loads so the trees it asks for are RecordingTrees.
    scope.manager.registerKind(resourceModel, "Tree", makeRecordingTree);
    auto* forest = dynamic_cast<ForestModel*>(get(dir / "Wood"));
    ASSERT_NE(forest, nullptr) << messages.text();
    EXPECT_EQ(lower(forest->GetForestFile()), lower(dir / "wood.stf"));
    EXPECT_EQ(forest->GetName(), dir / "Wood");
    EXPECT_EQ(forest->GetStep(), 0);
    forest->LoadTo(1);
    ASSERT_EQ(forest->GetStep(), 1);
    // 3 + 2 + 1 trees; elm and the long unknown name add none.
    ASSERT_EQ(forest->GetTrees().size(), 6u) << "unknown species are skipped";
    // Trees 0 and 2 both come from the "oak 7" group and share one model; oak 9 gets its own.
    EXPECT_EQ(forest->GetTrees()[0].tree, forest->GetTrees()[2].tree);
    EXPECT_NE(forest->GetTrees()[0].tree, forest->GetTrees()[3].tree) << "one tree model per seed";
    EXPECT_EQ(forest->GetTrees()[0].tree->GetName(), "oak 7");
    EXPECT_EQ(forest->GetTrees()[3].tree->GetName(), "oak 9");
    EXPECT_EQ(forest->GetTrees()[0].tree->GetMode(), 1);
    // From the tree at -500 and the box: x -500 - 1 = -501, y -5 + 0 = -5, z 0 - 1 = -1; max is
    // (200 + 1, 0 + 2, 60 + 1).
    expectVector(forest->GetBoundingBox().min, Vector3(-501, -5, -1));
    expectVector(forest->GetBoundingBox().max, Vector3(201, 2, 61));

    ASSERT_NE(forest->GetForestMaterial(), nullptr);
    EXPECT_EQ(forest->GetForestMaterial()->GetName(), "SpeedForest CompositeTreeMap");
    EXPECT_TRUE(forest->GetForestMaterial()->IsRegistered());
    expectVector(*forest->GetForestMaterial()->GetCustomMaterial()->GetDiffuse(), Vector3(1, 1, 1));
    auto* geometry = dynamic_cast<modeltest::FakeGeometry*>(forest->GetForestGeometry());
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(geometry->primitive, 2);

    // Eye at x -100 looking along +x: the tree at x -500 is behind it.
    const std::vector<Vector3> inView = {Vector3(10, -5, 20), Vector3(30, 0, 40), Vector3(50, 0, 60),
                                         Vector3(100, 0, 0), Vector3(200, 0, 0)};
    setEye(Vector3(-100, 0, 0));
    {
        modeltest::RecordingRenderParser render;
        Matrix4 at;
        // With an identity transform, a tree is culled only when it falls behind the eye.
        forest->Parse(nullptr, &render, &at, nullptr);
        ASSERT_EQ(render.added.size(), 1u) << "trees draw nothing of their own";
        const RenderItem* item = render.added[0].item;
        EXPECT_EQ(item->geometry, forest->GetForestGeometry());
        EXPECT_EQ(item->material, forest->GetForestMaterial());
        ASSERT_EQ(item->firstArguments.size(), 3);
        // These are the three values the forest item is expected to carry for this file and view.
        EXPECT_FLOAT_EQ(item->firstArguments.at(0), 300.0f);
        EXPECT_FLOAT_EQ(item->firstArguments.at(1), 320.0f);
        EXPECT_FLOAT_EQ(item->firstArguments.at(2), 1.0f);
        const std::vector<Vector3> seen = visited(forest);
        ASSERT_EQ(seen.size(), inView.size());
        for (size_t i = 0; i < seen.size(); ++i) expectVector(seen[i], inView[i]);
    }
    {
        // A moved forest places its trees by the transform's translation and rotation.
        modeltest::RecordingRenderParser render;
        // Rows (0,0,1), (0,1,0), (-1,0,0): the first tree (10, -5, 20) goes to 10*(0,0,1) -
        // 5*(0,1,0) + 20*(-1,0,0) = (-20, -5, 10).
        Matrix4 at(Vector3(0, 0, 1), Vector3(0, 1, 0), Vector3(-1, 0, 0), Vector3(0, 0, 0));
        forest->SetMode(3);
        forest->Parse(nullptr, &render, &at, nullptr);
        // The forest's mode is passed on to its trees; mode 1 is restored afterwards so later
        // cases start the same way.
        EXPECT_EQ(forest->GetTrees()[0].tree->GetMode(), 3);
        const std::vector<Vector3> seen = visited(forest);
        ASSERT_FALSE(seen.empty());
        expectVector(seen[0], Vector3(-20, -5, 10));
        forest->SetMode(1);
    }
    struct Case
    {
        const char* name;
        Vector3 eye;
        int mode;
        float yScale;
        bool render;
        size_t items;
        size_t trees;
    } cases[] = {{"mode 0", Vector3(-100, 0, 0), 0, 1.0f, true, 1, 0},
                 {"flattened", Vector3(-100, 0, 0), 1, 0.5f, true, 1, 0},
                 {"far", Vector3(-1400, 0, 0), 1, 1.0f, true, 1, 0},
                 {"far query", Vector3(-1400, 0, 0), 1, 1.0f, false, 0, 6},
                 {"query", Vector3(-100, 0, 0), 1, 1.0f, false, 0, 5}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        setEye(c.eye);
        forest->SetMode(c.mode);
        Matrix4 at;
        // Only row 1 of the rotation is scaled, so 0.5 halves the forest's height.
        at.rot[1] = Vector3(0, c.yScale, 0);
        modeltest::RecordingRenderParser render;
        modeltest::RecordingIntersectionParser query;
        if (c.render) forest->Parse(nullptr, &render, &at, nullptr);
        else forest->Parse(nullptr, &query, &at, nullptr);
        EXPECT_EQ(render.added.size(), c.items);
        EXPECT_EQ(visited(forest).size(), c.trees);
        // Reset so each case starts from an empty frame heap.
        globalFrameHeap.Reset();
    }

    // Emptied for good: the file is not read again.
    forest->Unload(1);
    EXPECT_EQ(forest->GetStep(), 1);
    forest->Unload(0);
    EXPECT_EQ(forest->GetStep(), 0);
    EXPECT_EQ(forest->GetForestMaterial(), nullptr);
    EXPECT_EQ(forest->GetForestGeometry(), nullptr);
    // After unloading to 0 the forest counts as loaded but stays at step 0, since the file is not
    // read again.
    forest->LoadToStep(1);
    EXPECT_EQ(forest->GetStep(), 0);
    EXPECT_TRUE(forest->IsLoaded());
}

TEST_F(ForestModelTest, MissingFileAndMissingKindsGiveAnEmptyForest)
{
    std::unique_ptr<Resource> made(scope.manager.createResource(resourceModel, "Forest"));
    auto* forest = dynamic_cast<ForestModel*>(made.get());
    ASSERT_NE(forest, nullptr);
    EXPECT_EQ(forest->GetClassName(), "Forest");
    // Init succeeds even though the file does not exist; the failure shows only as an empty
    // forest.
    EXPECT_TRUE(forest->Init(dir / "none.stf"));
    forest->LoadToStep(0);
    EXPECT_FALSE(forest->IsLoaded());
    // LoadToStep(0) leaves it unloaded; LoadToStep(1) marks it loaded but with nothing read, so
    // the step stays 0.
    forest->LoadToStep(1);
    EXPECT_TRUE(forest->IsLoaded());
    EXPECT_EQ(forest->GetStep(), 0);
    EXPECT_EQ(forest->Clone(), nullptr);

    // A null factory means the SpeedForest material cannot be made; the trees must still load.
    scope.manager.registerKind(resourceMaterial, "SpeedForest", nullptr);
    // Named with its .stf extension here, where the other test uses "Wood" without it.
    auto* bare = dynamic_cast<ForestModel*>(get(dir / "wood.stf"));
    ASSERT_NE(bare, nullptr);
    bare->LoadToStep(1);
    EXPECT_EQ(bare->GetTrees().size(), 6u);
    EXPECT_EQ(bare->GetForestMaterial(), nullptr);
    EXPECT_EQ(bare->GetForestGeometry(), nullptr);
    setEye(Vector3(-100, 0, 0));
    modeltest::RecordingRenderParser render;
    Matrix4 at;
    bare->Parse(nullptr, &render, &at, nullptr);
    ASSERT_EQ(render.added.size(), 1u);
    // The forest item is still added, with a null material, when no material could be made.
    EXPECT_EQ(render.added[0].item->material, nullptr);
}
} // namespace
