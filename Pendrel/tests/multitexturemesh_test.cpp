// DXMultiTextureMeshGE on the headless device: texture sets declared and written (zeros for a set
// without a list), lists taken from a render item's arguments, and builds that cannot be whole.
#include "AssertCapture.h"
#include "HeadlessRenderer.h"

#include "Pendrel/Include/Geometry/DXMultiTextureMeshGE.h"
#include "Pendrel/Include/Renderer/RenderItem.h"

#include <gtest/gtest.h>

#include <limits>

namespace d3d = platform::d3d8;
using namespace Graphics;
using rendertest::readAs;
using rendertest::readBack;

namespace
{
class MultiTextureMeshTest : public rendertest::HeadlessRenderer
{
protected:
    // Four corners of a unit square, drawn as two triangles by the indices below.
    std::vector<Vector3> positions{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    std::vector<uint16_t> indices{0, 1, 2, 2, 1, 3};
    std::vector<CustomColor> colors{{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 0.5f}, {1, 1, 1, 1}};
    // The third component (9) never reaches the buffer, because each texture set writes two
    // floats.
    std::vector<Vector3> uvA{{0.5f, 0.25f, 9}, {1, 0, 9}, {0, 1, 9}, {1, 1, 9}};
    std::vector<Vector3> uvB{{2, 3, 9}, {4, 5, 9}, {6, 7, 9}, {8, 9, 9}};

    // An item whose arguments are the primitive type, then the given list pointers.
    static RenderItem itemOf(float type, std::vector<const void*> lists)
    {
        RenderItem item;
        // Slot 0 holds the primitive type as a float, and each following slot holds a pointer to
        // one list.
        EXPECT_TRUE(item.arguments.resize(static_cast<int>(lists.size()) + 1));
        item.arguments.at(0) = type;
        for (size_t i = 0; i < lists.size(); ++i) item.arguments.at(static_cast<int>(i) + 1).setPointer(lists[i]);
        return item;
    }

    std::vector<float> vertexFloats(const DXMultiTextureMeshGE& mesh)
    {
        return readAs<float>(readBack(mesh.GetVertexBuffer(), 0, mesh.GetVertexCount() * mesh.GetStride()));
    }
};

TEST_F(MultiTextureMeshTest, LoadDeclaresEverySetSlotAndWritesZerosForASetWithoutAList)
{
    DXMultiTextureMeshGE mesh;
    CustomGeometry* g = mesh.GetCustomGeometry();
    g->SetPrimitiveType(customTriangles);
    g->SetVertices(positions);
    g->SetIndices(indices);
    g->SetTexCoords(uvA, 0);
    g->SetTexCoords(uvB, 3);
    // The set count is the highest set given plus one: sets 0 and 3 make 4, leaving sets 1 and 2
    // empty.
    EXPECT_EQ(mesh.GetTexSetCount(), 4u);
    EXPECT_TRUE(g->GetTexCoords(1).empty());
    EXPECT_TRUE(g->GetTexCoords(7).empty());
    // The geometry keeps a reference to the caller's vector, which must outlive the mesh.
    EXPECT_EQ(&g->GetTexCoords(3), &uvB) << "the caller's list, not a copy";
    mesh.LoadToStep(1);
    ASSERT_EQ(mesh.GetStep(), 1);
    EXPECT_EQ(mesh.GetFVF(), D3DFVF_XYZ | D3DFVF_TEX4);
    // A 12-byte position plus 4 sets of two floats gives 44 bytes, or 11 floats per vertex.
    ASSERT_EQ(mesh.GetStride(), 12u + 4 * 8);
    EXPECT_EQ(mesh.GetPrimitiveCount(), 2u);
    const auto v = vertexFloats(mesh);
    // Vertex 1: position, set 0, sets 1 and 2 without lists, set 3.
    const std::vector<float> second(v.begin() + 11, v.begin() + 22);
    EXPECT_EQ(second, (std::vector<float>{1, 0, 0, 1, 0, 0, 0, 0, 0, 4, 5}));
    EXPECT_EQ(readAs<uint16_t>(readBack(mesh.GetIndexBuffer(), 0, 12)), indices);

    // A set past what a vertex format can declare is refused.
    g->SetTexCoords(uvA, 8);
    g->SetTexCoords(uvA, -1);
    EXPECT_EQ(mesh.GetTexSetCount(), 4u);
    EXPECT_EQ(mesh.GetStep(), 0) << "every setter unloads";
}

TEST_F(MultiTextureMeshTest, DrawTakesTypeAndListsFromTheItem)
{
    DXMultiTextureMeshGE mesh;
    std::vector<Vector3> normals(4, Vector3(0, 0, 1));
    mesh.GetCustomGeometry()->SetNormals(normals);
    mesh.GetCustomGeometry()->SetTexCoords(uvA, 3);
    ASSERT_EQ(renderer->BeginScene(), D3D_OK);
    restest::AssertCapture asserts;
    d3d::recordJournal(true);

    // After type, positions, indices and colours, the two remaining lists become two texture sets.
    // The normals still come from the geometry.
    mesh.Draw(itemOf(D3DPT_TRIANGLELIST, {&positions, &indices, &colors, &uvA, &uvB}));
    EXPECT_EQ(mesh.GetTexSetCount(), 2u);
    EXPECT_EQ(mesh.GetFVF(), D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX2);
    ASSERT_EQ(mesh.GetStride(), 12u + 12 + 4 + 16);
    // The third colour's alpha of 0.5 makes the mesh translucent.
    EXPECT_TRUE(mesh.HasTranslucentColors());
    auto v = vertexFloats(mesh);
    uint32_t color;
    // Vertex 1's colour sits after 6 floats of position and normal. Green (0,1,0,1) packs as ARGB
    // 0xFF00FF00.
    std::memcpy(&color, &v[11 + 6], 4);
    EXPECT_EQ(color, 0xFF00FF00u);
    // After the colour, vertex 1 carries uvA's (1,0) and uvB's (4,5).
    EXPECT_EQ(std::vector<float>(v.begin() + 18, v.begin() + 22), (std::vector<float>{1, 0, 4, 5}));

    // Five arguments: one set; an empty colour list is no colour list.
    std::vector<CustomColor> noColors;
    mesh.Draw(itemOf(D3DPT_TRIANGLESTRIP, {&positions, &indices, &noColors, &uvB}));
    EXPECT_EQ(mesh.GetTexSetCount(), 1u);
    EXPECT_EQ(mesh.GetFVF(), D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    // A strip of six indices makes 6 - 2 = 4 triangles.
    EXPECT_EQ(mesh.GetPrimitiveCount(), 4u) << "a strip of six indices";
    EXPECT_FALSE(mesh.HasTranslucentColors());

    // Four arguments change nothing.
    mesh.Draw(itemOf(D3DPT_POINTLIST, {&positions, &indices, &colors}));
    EXPECT_EQ(mesh.GetFVF(), D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    EXPECT_TRUE(asserts.reports().empty());
    EXPECT_EQ(calls("DrawIndexedPrimitive"), (std::vector<std::string>{"4, 0, 4, 0, 2", "5, 0, 4, 0, 4"}));
    EXPECT_TRUE(calls("DrawPrimitive").empty());
}

TEST_F(MultiTextureMeshTest, ListsThatCannotBeWrittenWholeDrawNothing)
{
    // 70000 vertices are more than a 16-bit index can address.
    std::vector<Vector3> many(70000);
    std::vector<uint16_t> pastTheEnd{0, 1, 7};
    struct Case
    {
        const char* name;
        float type;
        const std::vector<Vector3>* positions;
        const std::vector<uint16_t>* indices;
        bool failed;
    };
    // A list that fails while being written sets the maximum step to 0. A missing list or a bad
    // type leaves it at 1.
    const std::vector<Case> cases = {
        {"more vertices than the dynamic buffer grants", D3DPT_TRIANGLELIST, &many, &indices, true},
        {"index past the positions", D3DPT_TRIANGLELIST, &positions, &pastTheEnd, true},
        {"no positions", D3DPT_TRIANGLELIST, nullptr, &indices, false},
        {"unknown primitive type", 9, &positions, &indices, false},
        {"type not a number", std::numeric_limits<float>::quiet_NaN(), &positions, &indices, false},
    };
    ASSERT_EQ(renderer->BeginScene(), D3D_OK);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DXMultiTextureMeshGE mesh;
        restest::AssertCapture asserts;
        d3d::recordJournal(true);
        d3d::clearJournal();
        mesh.Draw(itemOf(c.type, {c.positions, c.indices, nullptr, &uvA}));
        // No case may reach a draw, and no case may raise an assertion.
        EXPECT_EQ(d3d::journalCount("DrawIndexedPrimitive") + d3d::journalCount("DrawPrimitive"), 0u);
        EXPECT_EQ(mesh.GetMaxStep(), c.failed ? 0 : 1);
        EXPECT_TRUE(asserts.reports().empty());
    }
}

TEST_F(MultiTextureMeshTest, PointListDrawsNoMoreThanItsVertices)
{
    DXMultiTextureMeshGE mesh;
    // Six indices are given for only four vertices.
    std::vector<uint16_t> points{0, 1, 2, 3, 3, 2};
    ASSERT_EQ(renderer->BeginScene(), D3D_OK);
    restest::AssertCapture asserts;
    d3d::recordJournal(true);
    mesh.Draw(itemOf(D3DPT_POINTLIST, {&positions, &points, nullptr, nullptr, nullptr}));
    // A point list is drawn without indices: 4 points from vertex 0, not the 6 indices.
    EXPECT_EQ(calls("DrawPrimitive"), (std::vector<std::string>{"1, 0, 4"}));
    EXPECT_TRUE(asserts.reports().empty());
    mesh.Unload(0);
    EXPECT_EQ(mesh.GetVertexBuffer(), nullptr);
}
} // namespace

namespace
{
// A position that is no finite number takes no part in the bounds, and a list without one leaves
// no bounds of an earlier list behind.
TEST_F(MultiTextureMeshTest, BoundsLeaveOutPositionsThatAreNoNumbers)
{
    // A bound takes part only when it is finite. The centre is the middle of the box, and the
    // radius is half its extent: 0..4 gives 2 and 2.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        std::vector<Vector3> positions;
        float minX, maxX, centreX, radius;
    };
    const std::vector<Case> cases = {
        {"NaN between two points", {{0, 0, 0}, {nan, 0, 0}, {1, 0, 0}}, 0, 1, 0.5f, 0.5f},
        {"NaN first", {{nan, nan, nan}, {0, 0, 0}, {2, 0, 0}}, 0, 2, 1, 1},
        {"infinity last", {{0, 0, 0}, {4, 0, 0}, {inf, 0, 0}}, 0, 4, 2, 2},
        {"nothing finite", {{nan, 0, 0}}, 0, 0, 0, 0},
        {"empty", {}, 0, 0, 0, 0},
    };
    DXMultiTextureMeshGE mesh;
    std::vector<Vector3> earlier{{-9, -9, -9}, {9, 9, 9}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Setting a wide list first shows that each new list replaces the bounds and does not
        // widen them.
        mesh.GetCustomGeometry()->SetVertices(earlier);
        mesh.GetCustomGeometry()->SetVertices(c.positions);
        EXPECT_EQ(mesh.GetBoundingBox()->min.x, c.minX);
        EXPECT_EQ(mesh.GetBoundingBox()->max.x, c.maxX);
        EXPECT_FLOAT_EQ(mesh.GetCenter()->x, c.centreX);
        EXPECT_FLOAT_EQ(mesh.GetRadius(), c.radius);
    }
}
} // namespace

// Questions change nothing; the setters, however they are reached, give the mesh its description.
TEST_F(MultiTextureMeshTest, QuestionsLeaveTheMeshAsItIsAndSettersDescribeIt)
{
    DXMultiTextureMeshGE asked;
    CustomGeometry* g = asked.GetCustomGeometry();
    EXPECT_FALSE(g->HasTranslucentColors());
    EXPECT_TRUE(g->GetVertices().empty());
    // With no vertices, loading cannot reach step 1, even though step 1 stays the maximum.
    asked.LoadToStep(1);
    EXPECT_EQ(asked.GetStep(), 0);
    EXPECT_EQ(asked.GetMaxStep(), 1);

    DXMultiTextureMeshGE filled;
    // The mesh is itself a CustomGeometry, so setters reached through a base reference describe it
    // the same way.
    CustomGeometry& direct = filled;
    direct.SetPrimitiveType(customTriangles);
    direct.SetVertices(positions);
    direct.SetIndices(indices);
    filled.LoadToStep(1);
    EXPECT_EQ(filled.GetStep(), 1);
    EXPECT_EQ(filled.GetPrimitiveCount(), 2u);
}
