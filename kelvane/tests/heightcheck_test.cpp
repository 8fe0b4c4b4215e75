// The height check over the real registry, object manager and terrain, with models that hand out
// fixed vertices: the marker file read back byte by byte, and the console lines.
#include "kelvane/Source/HeightCheck.h"

#include "Pendrel/Include/Resourcer/FrameMemoryHeap.h"
#include "Pendrel/Include/Materials/CustomMaterial.h"
#include "Pendrel/Source/Modeler/DefModel.h"
#include "Pendrel/Source/Modeler/ModelManager.h"
#include "Pendrel/tests/ModelTestSupport.h"
#include "Pendrel/tests/ResourceTestSupport.h"
#include "tools/demo/CmdEncoder.h"
#include "Pendrel/Include/Geometry/DXMesh.h"
#include "Pendrel/Include/Modeler/FileModelNode.h"
#include "Pendrel/Include/Modeler/GeometryNode.h"
#include "Pendrel/tests/MeshRecordBlock.h"
#include "landscape/include/lGrid.h"
#include "landscape/include/lSquaresFile.h"
#include "landscape/include/lSurface.h"
#include "landscape/include/lTerraDispatch.h"
#include "tools/demo/DemoTree.h"
#include "tools/testing/TempDir.h"
#include "world/Source/LandObjects/lTypeObjectManager.h"
#include "world/Source/Registry/RegisterManager.h"
#include "world/Source/viObjectManager_Implement.h"
#include "world/tests/ShapeTableSupport.h"
#include "world/tests/WorldTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>

namespace
{
// A squares file of level-0 squares x0..x1 by z0..z1 whose ground rises `slope` per unit of x
// from `height` at x = 0.
bool writeSlopedTerrain(const std::string& path, int x0, int x1, int z0, int z1, float height, float slope)
{
    misc::ImageArena arena(8);
    arena.open("", 64 << 20);
    std::map<lSquareInputKey, const Square*> input;
    for (int x = x0; x <= x1; ++x)
        for (int z = z0; z <= z1; ++z)
        {
            const SquareKey key(static_cast<int16_t>(x), static_cast<int16_t>(z));
            const float centre = squareCenter(key).x;
            auto at = [&](float local) { return height + slope * (centre + local); };
            SquareGeometry* g = new (arena) SquareGeometry();
            std::vector<Vector3> v = {{-5000, at(-5000), -5000}, {-5000, at(-5000), 5000}, {5000, at(5000), -5000},
                                      {5000, at(5000), 5000}};
            std::vector<IndexTriangle> t = {{0, 1, 2}, {2, 1, 3}};
            g->setVertices(v.data(), static_cast<int>(v.size()), &arena);
            g->setTriangles(t.data(), static_cast<int>(t.size()), &arena);
            SurfaceMaterial* m = new (arena) SurfaceMaterial("Land", "Land");
            SquarePart* part = new (arena) SquarePart(g, 0, 0, 2, 4, m);
            Square* s = new (arena) Square();
            s->BuildSquare(false, {g}, {part}, arena);
            input[lSquareInputKey{key, 0, 0}] = s;
        }
    std::string errors;
    std::set<SquareKey> failed;
    buildSquaresFile(path.c_str(), nullptr, input, nullptr, nullptr, errors, failed);
    return errors.empty() && failed.empty();
}

// The terrain of squares 9..12 by 15..17 as the surface of the checks, while it lives.
class Land
{
public:
    Land(const testing_support::TempDir& dir, float height, float slope)
    {
        EXPECT_TRUE(writeSlopedTerrain(dir / "land.sqr", 9, 12, 15, 17, height, slope));
        dispatch_.reset(static_cast<lTerraDispatchImpl*>(createTerraDispatch()));
        setTerraDispatch(dispatch_.get());
        landscape::lSurface* surface = dispatch_->createSurface();
        surface->open(nullptr, (dir / "land.sqr").c_str());
        setLandSurface(surface);
    }
    ~Land()
    {
        setLandSurface(nullptr);
        setTerraDispatch(nullptr);
    }
    Land(const Land&) = delete;
    Land& operator=(const Land&) = delete;

private:
    std::unique_ptr<lTerraDispatchImpl> dispatch_;
};

// A model of one geometry node: the vertices are handed out under a node matrix that the parse
// places in the frame heap, as transform nodes do. `heapBytes` more are taken from the heap per
// parse; a parse that finds the heap full counts it.
class VertexModel : public worldtest::FakeModel
{
public:
    VertexModel(std::vector<Vector3> vertices, const Matrix4& node = Matrix4())
        : FakeModel(worldtest::box(-1, 0, -1, 1, 1, 1), 2.0f), node_(node)
    {
        geometry.vertices = std::move(vertices);
    }
    int GetMaxStep() const override { return failed ? 0 : 3; }
    void Parse(Graphics::ModelInstance*, Graphics::ModelParser* parser, const Matrix4*, ModelDrawCache*) override
    {
        ++parses;
        if (throwOnParse) throw misc::error("damaged model");
        if (heapBytes > 0 && !globalFrameHeap.Allocate(heapBytes)) ++heapFull;
        auto* render = static_cast<Graphics::RenderParser*>(parser);
        Graphics::RenderItem* item = render->NewItem(0);
        if (!item) return;
        item->geometry = &geometry;
        item->world = new (&globalFrameHeap) Matrix4(node_);
        render->AddItem(item);
    }

    modeltest::FakeGeometry geometry;
    size_t heapBytes = 0;
    bool throwOnParse = false;
    bool failed = false;  // as a model whose file could not be loaded
    int parses = 0;
    int heapFull = 0;

private:
    Matrix4 node_;
};

// The square footprint of a box 10 wide whose base is `base` above its origin.
std::vector<Vector3> footprint(float base)
{
    return {Vector3(-5, base, -5), Vector3(5, base, -5), Vector3(5, base + 6, 5), Vector3(-5, base + 6, 5)};
}

struct Marker
{
    std::string label;
    uint32_t colour;
    std::vector<Vector3> points;
};

int32_t word(const std::string& bytes, size_t at)
{
    int32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}
float real(const std::string& bytes, size_t at)
{
    float v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// Reads a marker file by its byte layout: header, records, labels, points.
std::vector<Marker> readMarkers(const std::string& bytes)
{
    std::vector<Marker> markers;
    EXPECT_GE(bytes.size(), 12u);
    if (bytes.size() < 12) return markers;
    EXPECT_EQ(bytes.substr(0, 4), "pl2 ");
    EXPECT_EQ(word(bytes, 4), 0);
    auto follow = [&](size_t field) -> size_t {
        const int32_t d = word(bytes, field);
        return d == 0 ? 0 : static_cast<size_t>(static_cast<int64_t>(field) + d);
    };
    for (size_t record = follow(8); record != 0 && markers.size() < 100; record = follow(record + 12))
    {
        Marker m;
        m.label = std::string(bytes.c_str() + follow(record));
        m.colour = static_cast<uint32_t>(word(bytes, record + 4));
        for (size_t point = follow(record + 8); point != 0; point = follow(point + 8))
        {
            const int32_t count = word(bytes, point);
            const size_t first = follow(point + 4);
            for (int32_t i = 0; i < count; ++i)
                m.points.emplace_back(real(bytes, first + 12 * i), real(bytes, first + 12 * i + 4),
                                      real(bytes, first + 12 * i + 8));
        }
        markers.push_back(m);
    }
    return markers;
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const char* const shapeTable =
    "StructureTable\n{\n"
    " default { life = 100; }\n"
    " box { file = \"box.cmd\"; name = \"box\"; positioning = \"NO\"; }\n"
    " tilted { file = \"tilted.cmd\"; name = \"tilted\"; positioning = \"NO\"; }\n"
    " heavy { file = \"heavy.cmd\"; name = \"heavy\"; positioning = \"NO\"; }\n"
    " ghost { file = \"ghost.cmd\"; name = \"ghost\"; positioning = \"NO\"; }\n"
    " odd { file = \"odd.cmd\"; name = \"odd\"; positioning = \"NO\"; }\n"
    " bare { name = \"bare\"; positioning = \"NO\"; }\n"
    " tower_b { file = \"odd.cmd\"; name = \"tower_b\"; positioning = \"NO\"; }\n"
    " house_a { file = \"heavy.cmd\"; name = \"house_a\"; positioning = \"NO\"; }\n"
    " hut { name = \"\xF5\xE0\xF2\xE0\"; positioning = \"NO\"; }\n"  // "хата" in code page 1251
    "}\n";

class HeightCheck : public testing::Test
{
protected:
    void SetUp() override
    {
        land = std::make_unique<Land>(dir, 10.0f, slope);
        tables.write("objects.sht", shapeTable);
        ASSERT_TRUE(tables.load()) << worldtest::OutputCapture::text();
        resources.models["BOX.CMD"] = &box;
        resources.models["TILTED.CMD"] = &tilted;
        resources.models["HEAVY.CMD"] = &heavy;
        resources.models["ODD.CMD"] = &odd;
        createRegisterManager();
        manager = createObjectManager(-1e6f, -1e6f, -1e6f, 1e6f, 1e6f, 1e6f);
    }
    void TearDown() override
    {
        if (manager) manager->deleteThis();
        if (globalRegisterManager) globalRegisterManager->deleteThis();
        globalRegisterManager = nullptr;
        land.reset();
    }

    // An object whose origin stands at (x, y, z), in square (10, 16) near its corner.
    void place(const char* shape, float x, float y, float z)
    {
        const Position at(Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1), Vector3(x, y, z));
        ASSERT_NE(manager->createObject(shape, at, 1, 0), nullptr) << shape;
    }

    // Runs the check; the console lines go to `console`.
    HeightCheckResult check(float height, bool showPositions = false)
    {
        testing::internal::CaptureStdout();
        HeightCheckResult r = CheckSceneHeight(globalRegisterManager, path.c_str(), height, showPositions);
        console = testing::internal::GetCapturedStdout();
        return r;
    }

    worldtest::OutputCapture out;
    testing_support::TempDir dir;
    std::string path = dir / "check.pl2";
    std::string console;
    worldtest::ShapeTableFolder tables;
    worldtest::FakeResourceManager resources;
    // Its base 3 above the origin; the node lifts it 1 more, which the check drops to the base plane.
    VertexModel box{footprint(3.0f), Matrix4(Vector3(0, 1, 0))};
    // Turned a quarter about y and moved 20 along x inside the model.
    VertexModel tilted{footprint(0.0f), Matrix4(Vector3(0, 0, -1), Vector3(0, 1, 0), Vector3(1, 0, 0), Vector3(20, 0, 0))};
    VertexModel heavy{footprint(0.0f)};
    VertexModel odd{footprint(0.0f)};
    // Ground height per unit of x; 0 keeps the terrain flat at 10.
    float slope = 0.0f;
    std::unique_ptr<Land> land;
    viObjectManager_Implement* manager = nullptr;
};

class HeightCheckOnSlope : public HeightCheck
{
protected:
    HeightCheckOnSlope() { slope = 0.1f; }
};

TEST_F(HeightCheck, EmptyRegistryWritesTheBareHeader)
{
    HeightCheckResult r = check(0.5f);
    EXPECT_EQ(console, "Check Scene Heigth\n\nErrors: 0\n");
    EXPECT_EQ(r.errors, 0);
    EXPECT_EQ(readAll(path), std::string("pl2 \0\0\0\0\0\0\0\0", 12));
}

// The base plane of every object is its origin's height: the vertices' own heights do not count.
TEST_F(HeightCheck, MarksObjectsAboveOrBelowTheTerrainByDirection)
{
    struct Case
    {
        const char* name;
        float originY;
        float height;
        std::vector<std::string> labels;  // in file order
        std::vector<uint32_t> colours;
    };
    const std::vector<Case> cases = {
        {"floating, plus mode", 12.5f, 0.5f, {"BOX: plus 2.5"}, {kMarkerAbove}},
        {"floating within the threshold", 12.5f, 3.0f, {}, {}},
        {"floating, minus mode", 12.5f, -0.5f, {}, {}},
        {"sunk, minus mode", 6.0f, -0.5f, {"BOX: minus -4"}, {kMarkerBelow}},
        {"sunk, plus mode", 6.0f, 0.0f, {}, {}},
        {"on the ground, threshold 0", 10.0f, 0.0f, {}, {}},
        {"a hair above, threshold 0", 10.25f, 0.0f, {"BOX: plus 0.25"}, {kMarkerAbove}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        manager->deleteThis();
        globalRegisterManager->deleteThis();
        createRegisterManager();
        manager = createObjectManager(-1e6f, -1e6f, -1e6f, 1e6f, 1e6f, 1e6f);
        place("box", 120, c.originY, 150);
        HeightCheckResult r = check(c.height);
        const std::vector<Marker> markers = readMarkers(readAll(path));
        ASSERT_EQ(markers.size(), c.labels.size());
        EXPECT_EQ(r.errors, static_cast<int32_t>(c.labels.size()));
        EXPECT_EQ(r.checked, 1);
        for (size_t i = 0; i < markers.size(); ++i)
        {
            EXPECT_EQ(markers[i].label, c.labels[i]);
            EXPECT_EQ(markers[i].colour, c.colours[i]);
            ASSERT_EQ(markers[i].points.size(), 1u);
            // The last offending vertex's footprint, on the base plane.
            modeltest::expectVector(markers[i].points[0], Vector3(115, c.originY, 155));
        }
    }
}

TEST_F(HeightCheck, LaterObjectsComeFirstAndShowPositionsMarksOrigins)
{
    place("box", 120, 14, 150);
    place("tilted", 300, 13, 400);
    check(0.5f);
    std::vector<Marker> markers = readMarkers(readAll(path));
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_EQ(markers[0].label, "TILTED: plus 3");
    EXPECT_EQ(markers[1].label, "BOX: plus 4");
    // The node matrix turns the footprint and moves it 20 along x.
    modeltest::expectVector(markers[0].points[0], Vector3(325, 13, 405));
    EXPECT_EQ(console, "Check Scene Heigth\n\nErrors: 2\n");

    check(0.5f, true);
    markers = readMarkers(readAll(path));
    ASSERT_EQ(markers.size(), 2u);
    modeltest::expectVector(markers[0].points[0], Vector3(300, 13, 400));
    modeltest::expectVector(markers[1].points[0], Vector3(120, 14, 150));
}

// Objects whose model cannot be had, or gives nothing to test, are counted and named, not passed.
TEST_F(HeightCheck, ObjectsThatCannotBeCheckedAreReported)
{
    place("box", 120, 10, 150);
    place("ghost", 130, 10, 150);  // its model file is not there
    place("ghost", 140, 10, 150);
    place("bare", 150, 10, 150);   // no model file at all
    place("heavy", 160, 30, 150);  // far above, but its model did not load
    place("\xF5\xE0\xF2\xE0", 170, 10, 150);
    box.geometry.vertices.clear();
    heavy.failed = true;
    HeightCheckResult r = check(0.5f);
    EXPECT_EQ(r.errors, 0);
    EXPECT_EQ(r.checked, 0);
    EXPECT_EQ(r.unchecked, 6);
    EXPECT_EQ(heavy.parses, 0);
    // A name in code page 1251 is printed in UTF-8.
    EXPECT_EQ(console, "Check Scene Heigth\n\nErrors: 0\n"
                       "Not checked: 1 object(s): shape BARE has no model\n"
                       "Not checked: 1 object(s): shape BOX has a model without vertices to test\n"
                       "Not checked: 2 object(s): shape GHOST has no model\n"
                       "Not checked: 1 object(s): shape HEAVY has a model that could not be loaded\n"
                       "Not checked: 1 object(s): shape \xD1\x85\xD0\xB0\xD1\x82\xD0\xB0 has no model\n"
                       "Not checked: 6 object(s) in all\n");
}

// Vertices that are not numbers compare false both ways; such an object is reported as not checked,
// while its finite vertices still mark it.
TEST_F(HeightCheck, VerticesThatAreNotNumbersAreReportedNotPassed)
{
    const float nan = std::nanf("");
    const float inf = INFINITY;
    struct Case
    {
        const char* name;
        std::vector<Vector3> vertices;
        std::vector<std::string> labels;
    };
    const std::vector<Case> cases = {
        {"every vertex not a number", {Vector3(nan, 0, 0), Vector3(0, 0, nan)}, {}},
        {"an infinite footprint", {Vector3(inf, 0, 0), Vector3(0, 0, -inf)}, {}},
        {"a vertex height that is not a number", {Vector3(0, nan, 0)}, {}},
        {"one bad vertex among good ones", {Vector3(-5, 0, -5), Vector3(nan, 0, 5), Vector3(5, 0, 5)}, {"ODD: plus 4"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        manager->deleteThis();
        globalRegisterManager->deleteThis();
        createRegisterManager();
        manager = createObjectManager(-1e6f, -1e6f, -1e6f, 1e6f, 1e6f, 1e6f);
        odd.geometry.vertices = c.vertices;
        place("odd", 120, 14, 150);
        HeightCheckResult r = check(0.5f);
        const std::vector<Marker> markers = readMarkers(readAll(path));
        ASSERT_EQ(markers.size(), c.labels.size());
        for (size_t i = 0; i < markers.size(); ++i) EXPECT_EQ(markers[i].label, c.labels[i]);
        EXPECT_EQ(r.errors, static_cast<int32_t>(c.labels.size()));
        EXPECT_EQ(r.checked, 0);
        EXPECT_EQ(r.unchecked, 1);
        EXPECT_NE(console.find("Not checked: 1 object(s): shape ODD has model vertices whose footprint or ground "
                               "height is not a number\n"),
                  std::string::npos)
            << console;
    }
}

// Off the terrain's squares the ground lies at height 0, and every vertex is compared with it.
TEST_F(HeightCheck, ObjectsOutsideTheTerrainAreCheckedAgainstHeightZero)
{
    // The +x edge of the squares; the house's footprint (x -5..5) reaches 5 past it.
    const Vector3 last = squareCenter(SquareKey(12, 16)), next = squareCenter(SquareKey(13, 16));
    const float edge = (last.x + next.x) / 2;
    place("tower_b", 400000, 3, 400000);   // wholly off, 3 above height 0
    place("house_a", edge, 2, last.z);     // 8 below the ground inside, 2 above height 0 outside
    place("box", 120, 10, 150);            // on the ground
    HeightCheckResult r = check(0.5f);
    std::vector<Marker> markers = readMarkers(readAll(path));
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_EQ(markers[0].label, "HOUSE_A: plus 2");
    EXPECT_GT(markers[0].points[0].x, edge);
    EXPECT_EQ(markers[1].label, "TOWER_B: plus 3");
    EXPECT_EQ(r.errors, 2);
    EXPECT_EQ(r.checked, 3);
    EXPECT_EQ(r.unchecked, 0);
    EXPECT_EQ(console, "Check Scene Heigth\n\nErrors: 2\n");

    check(-0.5f);
    markers = readMarkers(readAll(path));
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_EQ(markers[0].label, "HOUSE_A: minus -8");
    EXPECT_LT(markers[0].points[0].x, edge);
}

// On ground rising 0.1 per unit of x the object keeps its worst difference, not its last one;
// the marker sits at the last offending vertex.
TEST_F(HeightCheckOnSlope, TheWorstDifferenceIsKeptWhateverTheVertexOrder)
{
    struct Case
    {
        const char* name;
        float height;
        std::vector<float> xs;  // vertex offsets along x, in walk order
        const char* label;
        float markerX;
    };
    const std::vector<Case> cases = {
        {"plus, worst first", 0.5f, {-40, -20, 0, 30}, "ODD: plus 4", -20},
        {"plus, worst in the middle", 0.5f, {-10, -30, -20, 40}, "ODD: plus 3", -20},
        {"minus, worst first", -0.5f, {40, 20, -30}, "ODD: minus -4", 20},
        {"minus, worst in the middle", -0.5f, {10, 30, 20, -40}, "ODD: minus -3", 20},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        manager->deleteThis();
        globalRegisterManager->deleteThis();
        createRegisterManager();
        manager = createObjectManager(-1e6f, -1e6f, -1e6f, 1e6f, 1e6f, 1e6f);
        odd.geometry.vertices.clear();
        for (float x : c.xs) odd.geometry.vertices.emplace_back(x, 7, 0);
        // The origin on the ground: 10 + 0.1 x.
        place("odd", 120, 22, 150);
        check(c.height);
        const std::vector<Marker> markers = readMarkers(readAll(path));
        ASSERT_EQ(markers.size(), 1u);
        EXPECT_EQ(markers[0].label, c.label);
        EXPECT_FLOAT_EQ(markers[0].points[0].x, 120 + c.markerX);
    }
}

// Every walk takes a third of the frame heap: without a reset per object the fourth would fail.
TEST_F(HeightCheck, FrameHeapIsEmptiedAfterEveryObject)
{
    heavy.heapBytes = static_cast<size_t>(globalFrameHeap.GetSize() / 3);
    for (int i = 0; i < 8; ++i) place("heavy", 120.0f + 20 * i, 10, 150);
    HeightCheckResult r = check(0.5f);
    EXPECT_EQ(heavy.parses, 8);
    EXPECT_EQ(heavy.heapFull, 0);
    EXPECT_EQ(r.checked, 8);
}

// A check that ends by an exception leaves the earlier marker file as it was.
TEST_F(HeightCheck, AFailedWalkWritesNoMarkerFile)
{
    place("box", 120, 14, 150);
    check(0.5f);
    const std::string before = readAll(path);
    ASSERT_EQ(readMarkers(before).size(), 1u);
    place("heavy", 140, 14, 150);
    heavy.throwOnParse = true;
    testing::internal::CaptureStdout();
    EXPECT_THROW(CheckSceneHeight(globalRegisterManager, path.c_str(), 0.5f, false), misc::error);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(readAll(path), before);
}

// More markers than one image holds: the line gives their number and the room, and no file holds
// only some of them. The header and the two markers take 12 + 52 + 55 bytes.
TEST_F(HeightCheck, MarkersBeyondTheImageAreCountedAndNothingIsWritten)
{
    place("box", 120, 14, 150);
    place("tilted", 300, 13, 400);
    for (int32_t room : {119, 118, 63})
    {
        SCOPED_TRACE(room);
        std::filesystem::remove(path);
        std::string error;
        testing::internal::CaptureStdout();
        try
        {
            CheckSceneHeight(globalRegisterManager, path.c_str(), 0.5f, false, room);
        }
        catch (const misc::error& e)
        {
            error = e.message();
        }
        EXPECT_NE(testing::internal::GetCapturedStdout().find("\nErrors: 2\n"), std::string::npos);
        if (room == 119)
        {
            EXPECT_EQ(error, "");
            EXPECT_EQ(readMarkers(readAll(path)).size(), 2u);
            continue;
        }
        EXPECT_EQ(error, path + " not written: its 2 markers need more than the " + std::to_string(room) +
                             " bytes one marker file holds (" + (room == 118 ? "1" : "0") + " of them fit)");
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST(HeightCheckMarkers, AnEmptyMarkerFileNameIsRefused)
{
    EXPECT_THROW(CheckParser(""), misc::error);
    EXPECT_THROW(CheckParser(nullptr), misc::error);
}

// A label is as long as the shape's name makes it; the file stays readable.
TEST(HeightCheckMarkers, LongLabelsAreStoredWhole)
{
    testing_support::TempDir dir;
    const std::string path = dir / "long.pl2";
    const std::string name(5000, 'x');
    {
        CheckParser parser(path.c_str());
        parser.addMarker(Vector3(1, 2, 3), name + ": plus 1", kMarkerAbove);
        parser.addMarker(Vector3(4, 5, 6), "second", kMarkerBelow);
        parser.close();
    }
    const std::string bytes = readAll(path);
    const std::vector<Marker> markers = readMarkers(bytes);
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_EQ(markers[0].label, "second");
    EXPECT_EQ(markers[1].label, name + ": plus 1");
    modeltest::expectVector(markers[1].points[0], Vector3(1, 2, 3));
    // Header, then per marker: record, label, point, position.
    EXPECT_EQ(bytes.size(), 12u + (16 + name.size() + 9 + 12 + 12) + (16 + 7 + 12 + 12));
    EXPECT_EQ(word(bytes, 8), 12 + static_cast<int32_t>(16 + name.size() + 9 + 12 + 12) - 8);
}
// A model file walked through its nodes by the model library: every vertex of the box reaches the
// parser under the node matrices, and the footprint lies on the object's base plane.
TEST(HeightCheckModels, AModelFileIsWalkedThroughItsNodes)
{
    struct DescribedMaterial : modeltest::FakeMaterial
    {
        Graphics::CustomMaterial* GetCustomMaterial() override { return &description; }
        Graphics::CustomMaterial description;
    };
    restest::ManagerScope scope;
    scope.manager.registerKind(resourceGeometry, "Standart",
                               [](int, const std::string&) -> Resource* { return new modeltest::FakeGeometry; });
    for (const char* kind : {"Standart", "Trees", "TreesUniform"})
        scope.manager.registerKind(resourceMaterial, kind,
                                   [](int, const std::string&) -> Resource* { return new DescribedMaterial; });
    registerModelLibrary();
    testing_support::TempDir dir;
    dir.write("box.cmd", demo::encodeCmdFile(demo::boxModel(4, 6, 2, 2)));
    auto* model = dynamic_cast<Graphics::DefModel*>(scope.manager.getResource(resourceModel, dir / "box"));
    ASSERT_NE(model, nullptr);
    model->LoadToStep(1);
    ASSERT_EQ(model->GetStep(), 1);

    {
        // No terrain: the ground lies at 0 everywhere.
        CheckParser parser((dir / "box.pl2").c_str());
        parser.threshold = 0.5f;
        parser.beginObject(Matrix4(Vector3(100, 3, 200)));
        Graphics::ModelInstanceImpl instance(model);
        const Matrix4 identity;
        model->Parse(&instance, &parser, &identity, nullptr);
        globalFrameHeap.Reset();
        // One level of the two: the box's 24 vertices.
        EXPECT_EQ(parser.tested, 24);
        EXPECT_TRUE(parser.plusFound);
        EXPECT_FLOAT_EQ(parser.worstPlus, 3.0f);
        EXPECT_FLOAT_EQ(parser.plusPoint.y, 3.0f);
        EXPECT_FLOAT_EQ(std::fabs(parser.plusPoint.x - 100.0f), 2.0f);
        EXPECT_FLOAT_EQ(std::fabs(parser.plusPoint.z - 200.0f), 1.0f);
    }
    unregisterModelLibrary();
}
} // namespace

namespace
{
// The positions of a box 100 wide, 1 high and 10 deep standing on y = 0, as boxModel makes it.
meshtest::RecordSpec slabRecord()
{
    meshtest::RecordSpec spec;
    for (float y : {0.0f, 1.0f})
        for (float x : {-50.0f, 50.0f})
            for (float z : {-5.0f, 5.0f}) spec.positions.emplace_back(x, y, z);
    spec.indices = {0, 1, 3, 0, 3, 2, 4, 7, 5, 4, 6, 7};
    spec.lead = 8;
    return spec;
}
} // namespace

// One slab stored as .cmd and as .lom, its origin on ground rising 0.1 per unit of x: the record
// mesh of the .lom file is tested at its own vertices, as the .cmd's description is.
TEST(HeightCheckModels, ASlabGivesTheSameMarkersFromItsCmdAndItsLomFile)
{
    restest::ManagerScope scope;
    for (const char* kind : {"Standart", "DXMesh"})
        scope.manager.registerKind(resourceGeometry, kind,
                                   [](int, const std::string&) -> Resource* { return new Graphics::DXMesh; });
    for (const char* kind : {"Standart", "Trees", "TreesUniform"})
        scope.manager.registerKind(resourceMaterial, kind, modeltest::makeDescribedMaterial);
    registerModelLibrary();
    testing_support::TempDir dir;
    Land land(dir, 0.0f, 0.1f);
    dir.write("slabc.cmd", demo::encodeCmdFile(demo::boxModel(100, 1, 10)));
    {
        const std::vector<unsigned char> block = meshtest::recordBlock(slabRecord());
        Graphics::DXMesh mesh;
        Graphics::FileModelNode root;
        auto* node = new Graphics::GeometryNode(new Graphics::ModelNode(&root));
        node->SetGeometry(&mesh);
        node->SetDataRef(8, 0);
        ASSERT_TRUE(root.Save(dir / "slabl.lom", std::vector<uint8_t>(block.begin(), block.end())));
        node->SetGeometry(nullptr);
    }

    struct Found
    {
        float worstPlus, worstMinus;
        Vector3 plusPoint, minusPoint;
    };
    std::vector<Found> found;
    for (const char* name : {"slabc", "slabl"})
    {
        SCOPED_TRACE(name);
        auto* model = dynamic_cast<Graphics::DefModel*>(scope.manager.getResource(resourceModel, dir / name));
        ASSERT_NE(model, nullptr);
        model->LoadToStep(1);
        ASSERT_EQ(model->GetStep(), 1);
        // Twice: the first walk must leave the model as it found it.
        for (int walk = 0; walk < 2; ++walk)
        {
            CheckParser parser((dir / "slab.pl2").c_str());
            parser.threshold = 0.5f;
            parser.bothDirections = true;
            // The ground under the origin lies at 20.
            parser.beginObject(Matrix4(Vector3(200, 20, 300)));
            Graphics::ModelInstanceImpl instance(model);
            const Matrix4 identity;
            model->Parse(&instance, &parser, &identity, nullptr);
            globalFrameHeap.Reset();
            EXPECT_GT(parser.tested, 0);
            EXPECT_EQ(parser.unreadable, 0);
            ASSERT_TRUE(parser.plusFound);
            ASSERT_TRUE(parser.minusFound);
            EXPECT_NEAR(parser.worstPlus, 5.0f, 1e-3f);
            EXPECT_NEAR(parser.worstMinus, -5.0f, 1e-3f);
            EXPECT_FLOAT_EQ(parser.plusPoint.x, 150.0f);
            EXPECT_FLOAT_EQ(parser.minusPoint.x, 250.0f);
            if (walk == 1)
                found.push_back({parser.worstPlus, parser.worstMinus, parser.plusPoint, parser.minusPoint});
        }
    }
    ASSERT_EQ(found.size(), 2u);
    EXPECT_FLOAT_EQ(found[0].worstPlus, found[1].worstPlus);
    EXPECT_FLOAT_EQ(found[0].worstMinus, found[1].worstMinus);
    // The points are the last offending vertices: the same ends of the slab, in the files' own
    // vertex orders.
    EXPECT_FLOAT_EQ(found[0].plusPoint.x, found[1].plusPoint.x);
    EXPECT_FLOAT_EQ(found[0].plusPoint.y, found[1].plusPoint.y);
    EXPECT_FLOAT_EQ(found[0].minusPoint.x, found[1].minusPoint.x);
    EXPECT_FLOAT_EQ(found[0].minusPoint.y, found[1].minusPoint.y);
    unregisterModelLibrary();
}
