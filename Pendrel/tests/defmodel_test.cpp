// Models made by name through the model manager: file search by extension, loading, the boxes
// the load measures, remembered misses and clones.
#include "ModelTestSupport.h"
#include "ResourceTestSupport.h"
#include "Pendrel/Include/Materials/CustomMaterial.h"
#include "Pendrel/Include/Modeler/Animation.h"
#include "Pendrel/Include/Modeler/FastNopNode.h"
#include "Pendrel/Source/Modeler/DefModel.h"
#include "Pendrel/Source/Modeler/ModelManager.h"
#include "tools/demo/CmdEncoder.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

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

    // A clone copies the root node alone (node clones take no children), unnamed.
    std::unique_ptr<Model> copy(m->Clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetName(), "");
    EXPECT_EQ(dynamic_cast<DefModel*>(copy.get())->GetGeometryNodeCount(), 0);
}

TEST_F(DefModelTest, BadRequestsAnswerNull)
{
    EXPECT_EQ(get(""), nullptr);
    EXPECT_EQ(get("#box"), nullptr);
    EXPECT_EQ(messages.text(), "");
    EXPECT_EQ(get(dir / "none"), nullptr);
    EXPECT_EQ(get(dir / "none"), nullptr);
    const std::string line = "ModelManager: can't find " + dir / "none" + "\n";
    EXPECT_EQ(messages.text(), line) << "a miss is searched and reported once";

    DefModel* odd = get(dir / "odd.txt");
    ASSERT_NE(odd, nullptr);
    odd->LoadToStep(1);
    EXPECT_EQ(odd->GetStep(), 0);
    EXPECT_EQ(odd->GetMaxStep(), 0);
    EXPECT_EQ(odd->GetRadius(), 0.0f);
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
