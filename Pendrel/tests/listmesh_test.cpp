// DXFastMesh and DXFixedMesh on the headless device: the caller's lists built or written into
// buffers that are read back, draw calls in the journal, and the grown bounding sphere.
#include "AssertCapture.h"
#include "HeadlessRenderer.h"

#include "Pendrel/Include/Geometry/DXFastMesh.h"
#include "Pendrel/Include/Geometry/DXFixedMesh.h"
#include "Pendrel/Include/Renderer/RenderItem.h"

#include <gtest/gtest.h>

#include <cmath>

namespace d3d = platform::d3d8;
using namespace Graphics;
using rendertest::readAs;
using rendertest::readBack;

namespace
{
// Fixture for both list meshes: a unit quad of four vertices drawn as two triangles, with a colour
// and texture coordinate per vertex. Tests change these member vectors after fill and the meshes
// read the change, so the vectors live in the fixture, outliving each mesh.
class ListMeshTest : public rendertest::HeadlessRenderer
{
protected:
    std::vector<Vector3> positions{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    std::vector<uint16_t> indices{0, 1, 2, 2, 1, 3};
    std::vector<CustomColor> colors{{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}};
    std::vector<Vector3> uvs{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    RenderItem item;

    template <class Mesh>
    void fill(Mesh& mesh)
    {
        CustomGeometry* g = mesh.GetCustomGeometry();
        g->SetPrimitiveType(customTriangles);
        g->SetVertices(positions);
        g->SetIndices(indices);
        g->SetColors(colors);
        // The coordinates go to texture set 0.
        g->SetTexCoords(uvs, 0);
    }
};

// Position, colour, u, v: 24 bytes a vertex.
struct ColoredVertex
{
    float x, y, z;
    uint32_t color;
    float u, v;
};
// The read-back stride of 24 bytes depends on this layout, which matches D3DFVF_XYZ |
// D3DFVF_DIFFUSE | D3DFVF_TEX1.
static_assert(sizeof(ColoredVertex) == 24);

TEST_F(ListMeshTest, FastMeshBuildsOnceAndShowsListChangesOnlyAfterAnUnload)
{
    DXFastMesh mesh;
    fill(mesh);
    mesh.LoadToStep(1);
    ASSERT_EQ(mesh.GetStep(), 1);
    EXPECT_EQ(mesh.GetFVF(), D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    auto read = [&] {
        // The vertex range starts at the mesh's first vertex, 24 bytes each.
        return readAs<ColoredVertex>(readBack(mesh.GetVertexBuffer(), mesh.GetFirstVertex() * 24, 4 * 24));
    };
    auto v = read();
    // Opaque red packs as ARGB 0xFFFF0000.
    EXPECT_EQ(v[0].color, 0xFFFF0000u);
    EXPECT_EQ(v[3].u, 1.0f);
    EXPECT_EQ(readAs<uint16_t>(readBack(mesh.GetIndexBuffer(), mesh.GetFirstIndex() * 2, 12)), indices);

    // The list changes in place. The built buffer ignores it until an Unload forces a rebuild.
    colors[0] = {0, 0, 0, 0.5f};
    mesh.LoadToStep(1);
    EXPECT_EQ(read()[0].color, 0xFFFF0000u) << "loaded: no rebuild";
    mesh.Unload(0);
    mesh.LoadToStep(1);
    EXPECT_EQ(read()[0].color, 0x7F000000u) << "alpha 0.5 x 255 truncated";
    EXPECT_TRUE(mesh.HasTranslucentColors());

    ASSERT_EQ(renderer->BeginScene(), D3D_OK);
    renderer->SetVertexShader(mesh.GetFVF());
    restest::AssertCapture asserts;
    d3d::recordJournal(true);
    mesh.Draw(item);
    EXPECT_TRUE(asserts.reports().empty());
    const auto draws = calls("DrawIndexedPrimitive");
    ASSERT_EQ(draws.size(), 1u);
    // The arguments are: triangle list (4), minimum index 0, four vertices, the mesh's first
    // index, and two triangles.
    EXPECT_EQ(draws[0], "4, 0, 4, " + std::to_string(mesh.GetFirstIndex()) + ", 2");
}

// With no indices the mesh stays at step 0. This is not a failure: its maximum step stays 1.
TEST_F(ListMeshTest, FastMeshWithoutIndicesNeverLoadsNorFails)
{
    DXFastMesh mesh;
    fill(mesh);
    mesh.SetIndices({});
    mesh.LoadToStep(1);
    EXPECT_EQ(mesh.GetStep(), 0);
    EXPECT_EQ(mesh.GetMaxStep(), 1);
    EXPECT_EQ(mesh.GetPrimitiveCount(), 0u);
}

TEST_F(ListMeshTest, FastMeshRebuildsIntoALargerRangeWhenAListGrowsInPlace)
{
    DXFastMesh mesh;
    fill(mesh);
    mesh.LoadToStep(1);
    positions.push_back({2, 2, 0});
    indices.insert(indices.end(), {3, 1, 4});
    mesh.Unload(0);
    mesh.LoadToStep(1);
    ASSERT_EQ(mesh.GetStep(), 1);
    EXPECT_EQ(mesh.GetVertexCount(), 5u);
    // The grown list has 9 indices, 18 bytes, all rewritten after the reload.
    EXPECT_EQ(readAs<uint16_t>(readBack(mesh.GetIndexBuffer(), mesh.GetFirstIndex() * 2, 18)), indices);
}

// An index of 9 with four positions fails the load and drops the maximum step to 0. Loads then do
// nothing until SetIndices restores it.
TEST_F(ListMeshTest, FastMeshIndexPastThePositionsFailsUntilTheIndicesAreSetAgain)
{
    DXFastMesh mesh;
    fill(mesh);
    indices[5] = 9;
    mesh.LoadToStep(1);
    EXPECT_EQ(mesh.GetStep(), 0);
    EXPECT_EQ(mesh.GetMaxStep(), 0);
    indices[5] = 3;
    mesh.SetIndices(indices);
    mesh.LoadToStep(1);
    EXPECT_EQ(mesh.GetStep(), 1);
}

// Worked case: {0}, {2} gives centre 1 and radius 1. The point 4 lies outside, so the sphere is
// rebuilt from the far side 0 to 4, giving centre 2 and radius 2. A repeated first point adds
// nothing; 3 then gives centre 2 and radius 1.
TEST_F(ListMeshTest, BoundingSphereGrowsPointByPoint)
{
    struct Case
    {
        const char* name;
        std::vector<Vector3> points;
        Vector3 center;
        float radius;
    };
    const std::vector<Case> cases = {
        {"one point", {{1, 2, 3}}, {1, 2, 3}, 0},
        {"repeated first point", {{1, 0, 0}, {1, 0, 0}, {3, 0, 0}}, {2, 0, 0}, 1},
        {"second point widens", {{0, 0, 0}, {4, 0, 0}}, {2, 0, 0}, 2},
        {"inside point keeps the sphere", {{0, 0, 0}, {4, 0, 0}, {2, 1, 0}}, {2, 0, 0}, 2},
        {"outside point moves the centre", {{0, 0, 0}, {2, 0, 0}, {4, 0, 0}}, {2, 0, 0}, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DXFastMesh mesh;
        mesh.SetVertices(c.points);
        EXPECT_NEAR(mesh.GetCenter()->x, c.center.x, 1e-6);
        EXPECT_NEAR(mesh.GetCenter()->y, c.center.y, 1e-6);
        EXPECT_NEAR(mesh.GetCenter()->z, c.center.z, 1e-6);
        EXPECT_NEAR(mesh.GetRadius(), c.radius, 1e-6);
        EXPECT_FALSE(std::isnan(mesh.GetRadius()));
    }
}

// The fixed mesh owns no vertex buffer. Each draw writes the current lists into the renderer's
// dynamic buffers, so the colour change made between draws is seen by the second one.
TEST_F(ListMeshTest, FixedMeshWritesTheDynamicBuffersAtEveryDraw)
{
    DXFixedMesh mesh;
    fill(mesh);
    EXPECT_EQ(mesh.GetVertexBuffer(), nullptr);
    ASSERT_EQ(renderer->BeginScene(), D3D_OK);
    restest::AssertCapture asserts;
    d3d::recordJournal(true);
    mesh.Draw(item);
    colors[1] = {0, 0, 0, 0};
    mesh.Draw(item);
    EXPECT_TRUE(asserts.reports().empty());
    ASSERT_EQ(calls("DrawIndexedPrimitive"), (std::vector<std::string>{"4, 0, 4, 0, 2", "4, 0, 4, 0, 2"}));
    EXPECT_TRUE(mesh.HasTranslucentColors()) << "the second draw read the changed colours";
    int room = 4;
    IDirect3DVertexBuffer8* buffer = nullptr;
    // Asks for the dynamic buffer with room for four vertices and reads back what the last draw
    // wrote at offset 0.
    ASSERT_EQ(renderer->GetDynamicVertexBuffer(&room, mesh.GetFVF(), &buffer, -1), D3D_OK);
    const auto v = readAs<ColoredVertex>(readBack(buffer, 0, 4 * 24));
    EXPECT_EQ(v[1].color, 0u);
    EXPECT_EQ(v[2].v, 1.0f);
    const Box3* box = mesh.GetBoundingBox();
    EXPECT_EQ(box->max.x, 0.0f);
    EXPECT_EQ(box->min.y, 0.0f);
}

// A draw writes nothing if the vertices do not fit a dynamic buffer or an index points past the
// positions.
TEST_F(ListMeshTest, FixedMeshDrawsNothingItCannotWriteWhole)
{
    struct Case
    {
        const char* name;
        size_t vertices;
        uint16_t lastIndex;
    };
    // Far more vertices than a dynamic buffer grants; an index past the positions.
    const std::vector<Case> cases = {{"too many vertices", 70000, 3}, {"index past the positions", 4, 7}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<Vector3> many(c.vertices);
        std::vector<uint16_t> list{0, 1, c.lastIndex};
        DXFixedMesh mesh;
        mesh.SetPrimitiveType(customTriangles);
        mesh.SetVertices(many);
        mesh.SetIndices(list);
        d3d::recordJournal(true);
        d3d::clearJournal();
        mesh.Draw(item);
        EXPECT_EQ(d3d::journalCount("DrawIndexedPrimitive"), 0u);
    }
}
} // namespace
