// DXMeshBlock on the headless device: chunks filled and read back, draws in the journal, refusals.
#include "HeadlessRenderer.h"
#include "MeshRecordBlock.h"

#include "Pendrel/Include/Geometry/DXMesh.h"
#include "Pendrel/Include/Geometry/DXMeshBlock.h"
#include "Pendrel/Include/Renderer/RenderItem.h"
#include "math/Matrix.h"

namespace d3d = platform::d3d8;
using namespace Graphics;
using rendertest::readAs;
using rendertest::readBack;

namespace
{
::testing::AssertionResult same(const Vector3& a, const Vector3& b)
{
    // The comparison is exact because every position in these tests is a small whole number, which
    // floats hold exactly.
    if (a.x == b.x && a.y == b.y && a.z == b.z) return ::testing::AssertionSuccess();
    // On failure, both vectors are printed so the differing component is visible.
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") is not (" << b.x << ", "
                                         << b.y << ", " << b.z << ")";
}

class MeshBlockTest : public rendertest::HeadlessRenderer
{
protected:
    // A triangle of three vertices, with or without its three indices, `size` wide from `at`.
    std::unique_ptr<DXMesh> triangle(const Vector3& at, bool indices = true, float size = 1.0f,
                                     int type = customTriangles)
    {
        auto mesh = std::make_unique<DXMesh>();
        CustomGeometry* c = mesh->GetCustomGeometry();
        c->SetPrimitiveType(type);
        c->SetVertices({at, at + Vector3(size, 0, 0), at + Vector3(0, size, 0)});
        // Without this step the mesh stays unindexed, and AddMesh must invent indices for it.
        if (indices) c->SetIndices({0, 1, 2});
        return mesh;
    }

    std::vector<Vector3> chunkPositions(const DXMeshBlock::Chunk& c)
    {
        // The bytes are read as packed positions, so the result lines up with vertices only for
        // 12-byte position-only strides, as in the meshes this is used on.
        return readAs<Vector3>(readBack(c.vertexBuffer, 0, c.vertexCount * c.stride));
    }
    std::vector<uint16_t> chunkIndices(const DXMeshBlock::Chunk& c)
    {
        // Indices are 16-bit, so each one takes two bytes of the index buffer.
        return readAs<uint16_t>(readBack(c.indexBuffer, 0, c.indexCount * 2));
    }
};

TEST_F(MeshBlockTest, MergesMeshesUnderTheirPlacementsAndDrawsEachChunk)
{
    DXMeshBlock block;
    ASSERT_TRUE(block.Init("block"));
    auto a = triangle(Vector3(0, 0, 0));
    auto b = triangle(Vector3(0, 0, 0), false);
    // A Matrix4 built from a vector is a pure translation: a moves 10 along x and b moves 5 back
    // along z.
    const Matrix4 moveA(Vector3(10, 0, 0)), moveB(Vector3(0, 0, -5));
    ASSERT_TRUE(block.AddMesh(a.get(), &moveA));
    // AddMesh only appends to an open chunk; nothing reaches device buffers yet, so the step stays
    // 0.
    EXPECT_EQ(block.GetStep(), 0) << "open chunk";
    // A mesh without indices gets sequential ones after the first mesh's vertices.
    ASSERT_TRUE(block.AddMesh(b.get(), &moveB));
    // The primitive count is already kept while the chunk is open, before any buffers exist.
    EXPECT_EQ(block.GetPrimitiveCount(), 2u);

    d3d::recordJournal(true);
    RenderItem item;
    // Draw closes and builds the open chunk first, which raises the step to 1, and then draws it.
    block.Draw(item);
    EXPECT_EQ(block.GetStep(), 1);
    ASSERT_EQ(block.GetChunks().size(), 1u);
    const DXMeshBlock::Chunk& c = block.GetChunks()[0];
    const std::vector<Vector3> p = chunkPositions(c);
    ASSERT_EQ(p.size(), 6u);
    // a's second vertex (1,0,0) plus (10,0,0) gives (11,0,0). b's third vertex (0,1,0) plus
    // (0,0,-5) gives (0,1,-5).
    EXPECT_TRUE(same(p[1], Vector3(11, 0, 0)));
    EXPECT_TRUE(same(p[5], Vector3(0, 1, -5)));
    // b had no indices, so it receives 3, 4, 5, which follow a's three vertices in the shared
    // buffer.
    EXPECT_EQ(chunkIndices(c), (std::vector<uint16_t>{0, 1, 2, 3, 4, 5}));
    // One draw covers the whole chunk: a triangle list (4) of 6 vertices from index 0, giving 2
    // primitives.
    EXPECT_EQ(calls("DrawIndexedPrimitive"), (std::vector<std::string>{"4, 0, 6, 0, 2"}));

    const Box3& box = *block.GetBoundingBox();
    // a spans x 10..11 and y 0..1 at z 0; b spans x 0..1 and y 0..1 at z -5. Their union is
    // (0,0,-5) to (11,1,0).
    EXPECT_TRUE(same(box.min, Vector3(0, 0, -5)));
    EXPECT_TRUE(same(box.max, Vector3(11, 1, 0)));
    EXPECT_TRUE(same(*block.GetCenter(), box.center()));
    EXPECT_FLOAT_EQ(block.GetRadius(), box.radius());

    // The next mesh opens a new chunk; the bounds still cover the earlier meshes.
    auto far = triangle(Vector3(0, 0, 0));
    const Matrix4 moveFar(Vector3(0, 100, 0));
    // The chunk was closed by Draw, so this mesh opens a second chunk and the step falls back to
    // 0.
    ASSERT_TRUE(block.AddMesh(far.get(), &moveFar));
    EXPECT_EQ(block.GetStep(), 0);
    // Touch builds the open chunk without drawing it.
    block.Touch();
    EXPECT_EQ(block.GetChunks().size(), 2u);
    EXPECT_TRUE(same(block.GetBoundingBox()->min, Vector3(0, 0, -5)));
    // The far triangle spans y 100..101, so only max.y grows; the earlier meshes still set the
    // rest.
    EXPECT_TRUE(same(block.GetBoundingBox()->max, Vector3(11, 101, 0)));

    // Clear drops the chunks, the count and the vertex buffer together.
    block.Clear();
    EXPECT_TRUE(block.GetChunks().empty());
    EXPECT_EQ(block.GetPrimitiveCount(), 0u);
    EXPECT_EQ(block.GetVertexBuffer(), nullptr);
}

TEST_F(MeshBlockTest, ChunksFillUpToOneBelowTheirRoom)
{
    DXMeshBlock block;
    std::vector<std::unique_ptr<DXMesh>> meshes;
    const Matrix4 identity(Vector3(0, 0, 0));
    // 1000 triangles of three unindexed vertices each make 3000 vertices in all.
    for (int i = 0; i < 1000; ++i)
    {
        meshes.push_back(triangle(Vector3(static_cast<float>(i), 0, 0)));
        ASSERT_TRUE(block.AddMesh(meshes.back().get(), &identity)) << i;
    }
    block.Touch();
    ASSERT_EQ(block.GetChunks().size(), 2u);
    // 666 triangles fill 1998 vertices. A 667th would reach 2001, which is more than the chunk
    // takes, so it starts the second chunk.
    EXPECT_EQ(block.GetChunks()[0].vertexCount, 1998u);
    EXPECT_EQ(block.GetChunks()[0].indexCount, 1998u);
    EXPECT_EQ(block.GetChunks()[1].vertexCount, 1002u);
    // Indices restart in each chunk. The 334 triangles there use vertices 0..1001 of that chunk's
    // own buffer.
    EXPECT_EQ(chunkIndices(block.GetChunks()[1]).back(), 1001u);
    EXPECT_EQ(block.GetPrimitiveCount(), 1000u);
    d3d::recordJournal(true);
    block.Draw(RenderItem());
    // There is one draw per chunk, with 666 and 334 triangles.
    EXPECT_EQ(calls("DrawIndexedPrimitive"), (std::vector<std::string>{"4, 0, 1998, 0, 666", "4, 0, 1002, 0, 334"}));
}

TEST_F(MeshBlockTest, OlderChunksKeepTheirOwnLayoutAndType)
{
    DXMeshBlock block;
    const Matrix4 identity(Vector3(0, 0, 0));
    auto plain = triangle(Vector3(0, 0, 0));
    ASSERT_TRUE(block.AddMesh(plain.get(), &identity));
    // Touch closes the position-only chunk, so a mesh with another layout and primitive type may
    // follow in a chunk of its own.
    block.Touch();
    // After the chunk is closed another layout and type may follow.
    auto lit = triangle(Vector3(0, 0, 0), true, 1.0f, customLines);
    lit->GetCustomGeometry()->SetNormals({Vector3(0, 1, 0), Vector3(0, 1, 0), Vector3(0, 1, 0)});
    // Four indices in a line list make two lines: 0-1 and 1-2.
    lit->GetCustomGeometry()->SetIndices({0, 1, 1, 2});
    ASSERT_TRUE(block.AddMesh(lit.get(), &identity));
    d3d::recordJournal(true);
    ASSERT_EQ(device()->BeginScene(), D3D_OK);
    // Only the block's current FVF, which is the last chunk's, is bound here. Both draws still
    // pass the device checks, and two SetStreamSource calls show each chunk binding its own
    // buffer.
    renderer->SetVertexShader(block.GetFVF());
    block.Draw(RenderItem());
    device()->EndScene();
    ASSERT_EQ(block.GetChunks().size(), 2u);
    // 12 bytes hold a position alone; 24 bytes hold a position plus a normal.
    EXPECT_EQ(block.GetChunks()[0].stride, 12u);
    EXPECT_EQ(block.GetChunks()[1].stride, 24u);
    EXPECT_EQ(block.GetFVF(), static_cast<uint32_t>(D3DFVF_XYZ | D3DFVF_NORMAL));
    EXPECT_EQ(calls("SetStreamSource").size(), 2u);
    // The first chunk draws one triangle-list triangle; the second draws two lines of line-list
    // type 2.
    EXPECT_EQ(calls("DrawIndexedPrimitive"), (std::vector<std::string>{"4, 0, 3, 0, 1", "2, 0, 3, 0, 2"}));
    // The device checks every draw against its bound buffers and shader; none failed.
    EXPECT_EQ(d3d::deviceStats(device()).drawCalls, 2u);
}

TEST_F(MeshBlockTest, RefusesWhatItCannotMergeAndChangesNothing)
{
    DXMeshBlock block;
    const Matrix4 identity(Vector3(0, 0, 0));
    auto first = triangle(Vector3(0, 0, 0));
    ASSERT_TRUE(block.AddMesh(first.get(), &identity));

    auto lines = triangle(Vector3(0, 0, 0), true, 1.0f, customLines);
    auto lit = triangle(Vector3(0, 0, 0));
    lit->GetCustomGeometry()->SetNormals({Vector3(0, 1, 0), Vector3(0, 1, 0), Vector3(0, 1, 0)});
    // 2000 vertices are more than one chunk holds, as the thousand-triangle test shows at 1998.
    std::vector<Vector3> many(2000, Vector3(1, 2, 3));
    auto huge = std::make_unique<DXMesh>();
    huge->GetCustomGeometry()->SetVertices(many);
    huge->GetCustomGeometry()->SetIndices({0, 1, 2});
    // This mesh has no vertices, so it cannot load.
    auto empty = std::make_unique<DXMesh>();
    auto screen = triangle(Vector3(0, 0, 0));
    screen->GetCustomGeometry()->SetTransformed(true);
    // A mesh block is geometry but not a mesh, so AddMesh must refuse it.
    DXMeshBlock other;

    struct Case
    {
        const char* name;
        Geometry* geometry;
        const Matrix4* transform;
    };
    const Case cases[] = {
        {"another primitive type", lines.get(), &identity},
        {"another vertex format", lit.get(), &identity},
        {"more vertices than a chunk holds", huge.get(), &identity},
        {"a mesh that cannot load", empty.get(), &identity},
        {"screen-space vertices", screen.get(), &identity},
        {"not a mesh", &other, &identity},
        {"no transform", first.get(), nullptr},
    };
    // After each refusal the block must still hold exactly the first triangle: one chunk, three
    // vertices, one primitive, and its bounds.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(block.AddMesh(c.geometry, c.transform));
        EXPECT_EQ(block.GetChunks().size(), 1u);
        EXPECT_EQ(block.GetChunks()[0].vertexCount, 3u);
        EXPECT_EQ(block.GetPrimitiveCount(), 1u);
        EXPECT_TRUE(same(block.GetBoundingBox()->max, Vector3(1, 1, 0)));
    }
}

TEST_F(MeshBlockTest, VerticesLeftOverFromAPrimitiveNeverJoinTheNextMesh)
{
    // A mesh whose indices (or vertices, without indices) end inside a primitive, then a whole one:
    // the whole one must still be drawn as its own primitive, from its own vertices.
    struct Case
    {
        const char* name;
        int type;
        int vertices;
        std::vector<uint16_t> indices;
        int perPrimitive;
    };
    const Case cases[] = {
        {"triangles without indices", customTriangles, 4, {}, 3},
        {"triangles with indices", customTriangles, 4, {0, 1, 2, 3}, 3},
        {"lines without indices", customLines, 3, {}, 2},
        {"lines with indices", customLines, 3, {0, 1, 2}, 2},
    };
    const Matrix4 identity(Vector3(0, 0, 0));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto odd = std::make_unique<DXMesh>();
        CustomGeometry* g = odd->GetCustomGeometry();
        g->SetPrimitiveType(c.type);
        std::vector<Vector3> positions;
        // Each vertex lies at (v,1,0), so positions differ from the whole triangle's and a wrong
        // join would be visible.
        for (int v = 0; v < c.vertices; ++v) positions.push_back(Vector3(static_cast<float>(v), 1, 0));
        g->SetVertices(positions);
        g->SetIndices(c.indices);
        auto whole = triangle(Vector3(0, 0, 0), true, 1.0f, c.type);
        // For lines, the whole mesh draws one line from its second and third vertices.
        if (c.type == customLines) whole->GetCustomGeometry()->SetIndices({1, 2});

        DXMeshBlock block;
        ASSERT_TRUE(block.AddMesh(odd.get(), &identity));
        ASSERT_TRUE(block.AddMesh(whole.get(), &identity));
        block.Touch();
        ASSERT_EQ(block.GetChunks().size(), 1u);
        const DXMeshBlock::Chunk& chunk = block.GetChunks()[0];
        // The odd mesh gives one complete primitive and drops its trailing vertex or index; the
        // whole mesh gives the second.
        EXPECT_EQ(chunk.primitiveCount, 2u);
        const std::vector<uint16_t> indices = chunkIndices(chunk);
        // Only primitiveCount × perPrimitive indices are drawn, so the last primitive is the slice
        // just before that point.
        const size_t drawn = static_cast<size_t>(chunk.primitiveCount) * c.perPrimitive;
        ASSERT_LE(drawn, indices.size());
        const std::vector<uint16_t> last(indices.begin() + static_cast<ptrdiff_t>(drawn) - c.perPrimitive,
                                         indices.begin() + static_cast<ptrdiff_t>(drawn));
        // The odd mesh's leftover vertex is still copied, so the whole mesh starts at its full
        // vertex count. For triangles with 4 vertices, the last primitive must be {4, 5, 6}.
        const auto base = static_cast<uint16_t>(c.vertices);
        if (c.type == customLines)
            EXPECT_EQ(last, (std::vector<uint16_t>{static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 2)}));
        else
            EXPECT_EQ(last, (std::vector<uint16_t>{base, static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 2)}));
    }
}

TEST_F(MeshBlockTest, RecordMeshesMergeAndAnUnloadDropsEverything)
{
    meshtest::RecordSpec spec = meshtest::unitSquare(32);
    const std::vector<unsigned char> bytes = meshtest::recordBlock(spec);
    DXMesh record;
    // The record mesh is built from bytes assembled by the test helpers instead of from custom
    // geometry.
    ASSERT_TRUE(record.SetFromImage(bytes.data(), bytes.size()));
    DXMeshBlock block;
    const Matrix4 up(Vector3(0, 1, 0));
    ASSERT_TRUE(block.AddMesh(&record, &up));
    // The same mesh is added twice, so the second copy's indices must be offset past the first
    // copy's vertices.
    ASSERT_TRUE(block.AddMesh(&record, &up));
    block.Touch();
    const DXMeshBlock::Chunk& c = block.GetChunks()[0];
    EXPECT_EQ(c.vertexCount, 2 * record.GetVertexCount());
    const std::vector<uint16_t> indices = chunkIndices(c);
    for (uint16_t i : indices)
        EXPECT_LT(i, c.vertexCount);
    // The up translation adds exactly 1 to y.
    EXPECT_EQ(chunkPositions(c)[0].y, spec.positions[0].y + 1);

    // Unload(0) drops the chunks and the primitive count, not only the device buffers.
    block.Unload(0);
    EXPECT_TRUE(block.GetChunks().empty());
    EXPECT_EQ(block.GetPrimitiveCount(), 0u);
    EXPECT_EQ(block.GetStep(), 0);
}
} // namespace
