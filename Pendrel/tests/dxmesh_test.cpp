// DXMesh on the headless device: records checked and loaded, descriptions built, buffers read
// back, draw calls in the journal, segment hits, copies and the X-file pipeline.
#include "MeshRecordBlock.h"
#include "ResourceTestSupport.h"

#include "Pendrel/Include/Geometry/DXMesh.h"
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Renderer/RenderItem.h"
#include "common/include/ConfigParser.h"
#include "math/Matrix.h"
#include "platform/d3d8/d3d8test.h"
#include "platform/win32/windows_ui.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>

namespace d3d = platform::d3d8;
using namespace Graphics;
using meshtest::recordBlock;
using meshtest::RecordSpec;
using meshtest::unitSquare;

namespace
{
// Fixture that gives each test a reset headless device with the module attached, a 300 by 300
// window and an initialized renderer; TearDown undoes these in reverse order.
class MeshTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Resetting comes before the attach so the attach and the renderer start from a reset
        // device.
        d3d::resetAll();
        // A fatal assertion in SetUp makes gtest skip the test body, so no test runs against a
        // renderer that never initialized.
        ASSERT_EQ(graphicsModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr), 1);
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "MeshTestWindow";
        RegisterClassA(&wc);
        window = CreateWindowExA(0, "MeshTestWindow", "M", 0, 0, 0, 300, 300, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        // The config holds only a DisplayMode block with frequency 0, which is enough for the
        // renderer to initialize; parse takes the text with its explicit length.
        std::string text = "DisplayMode { frequency = 0; }\r\n";
        config = std::make_unique<ConfigParser>();
        ASSERT_TRUE(config->parse(text.c_str(), static_cast<int32_t>(text.size())));
        // The renderer comes last because it needs both the parsed config and the window.
        ASSERT_TRUE(renderer->initialize(config.get(), window));
    }
    void TearDown() override
    {
        // Detaching before destroying the window reverses SetUp, and the final reset leaves no
        // device state for the next test.
        graphicsModuleEntry(nullptr, DLL_PROCESS_DETACH, nullptr);
        DestroyWindow(window);
        d3d::resetAll();
    }

    // Asks the renderer on every call, so the value is always the device of the current test.
    IDirect3DDevice8* device() const { return renderer->GetDevice(); }

    restest::ManagerScope resources;
    restest::PrintCapture print;
    HWND window = nullptr;
    std::unique_ptr<ConfigParser> config;
};

// Locks only this mesh's own range of the shared pool buffer: byte offset first vertex times
// stride, length vertex count times stride. Example: a second unit square with stride 24 starting
// at vertex 4 is read from byte 96 for 96 bytes.
std::vector<unsigned char> readVertices(const DXMesh& m)
{
    std::vector<unsigned char> out(static_cast<size_t>(m.GetVertexCount()) * m.GetStride());
    BYTE* data = nullptr;
    EXPECT_EQ(m.GetVertexBuffer()->Lock(m.GetFirstVertex() * m.GetStride(), static_cast<UINT>(out.size()), &data,
                                        D3DLOCK_READONLY),
              D3D_OK);
    std::memcpy(out.data(), data, out.size());
    m.GetVertexBuffer()->Unlock();
    return out;
}

// Same as readVertices for indices, in units of the index size. Example: 16-bit indices from first
// index 6 give byte offset 12 and 12 bytes for six indices.
std::vector<unsigned char> readIndices(const DXMesh& m)
{
    std::vector<unsigned char> out(static_cast<size_t>(m.GetIndexCount()) * m.GetIndexSize());
    BYTE* data = nullptr;
    EXPECT_EQ(m.GetIndexBuffer()->Lock(m.GetFirstIndex() * m.GetIndexSize(), static_cast<UINT>(out.size()), &data,
                                       D3DLOCK_READONLY),
              D3D_OK);
    std::memcpy(out.data(), data, out.size());
    m.GetIndexBuffer()->Unlock();
    return out;
}

// Formats each journal entry as name(arguments), the exact text the draw test compares against.
std::vector<std::string> journalLines()
{
    std::vector<std::string> out;
    for (const d3d::JournalEntry& e : d3d::journal()) out.push_back(e.name + "(" + e.arguments + ")");
    return out;
}

bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    // Only whole lines match; a prefix of a journal line does not.
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string pointer(const void* p)
{
    char text[32];
    // Formats with %p so expected SetIndices and SetStreamSource lines can name the mesh's
    // buffers.
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

// The unit square as an edited description, two triangles.
void describeSquare(CustomGeometry& g)
{
    g.SetPrimitiveType(customTriangles);
    // The square lies in the y = 0 plane; triangles (0,1,2) and (0,2,3) cover it from (0,0,0) to
    // (1,0,1).
    g.SetVertices({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}});
    g.SetIndices({0, 1, 2, 0, 2, 3});
}
} // namespace

// Every damaged block must be refused by both checkMeshRecord and SetFromImage. The reason text
// has to contain the expected phrase, and the mesh must stay empty.
TEST(MeshRecord, DamagedRecordsAreRefusedWithTheirReason)
{
    // Overwrites one 4-byte header field. The cases use offset 0 for the vertex format, 4 for the
    // stride, 8 for the index size, 12 for the vertex count, 20 for the primitive type, 24 for the
    // vertex offset and 28 for the index offset.
    const auto patched = [](RecordSpec spec, size_t offset, uint32_t value) {
        std::vector<unsigned char> b = recordBlock(spec);
        std::memcpy(b.data() + offset, &value, 4);
        return b;
    };
    RecordSpec wrongIndex = unitSquare();
    // Index 4 in a four-vertex square is one past the last vertex.
    wrongIndex.indices[4] = 4;
    RecordSpec wrongWide = unitSquare(32);
    // 0x10000 fits only a 32-bit index and lies far past the four vertices.
    wrongWide.indices[5] = 0x10000;
    struct Case
    {
        const char* name;
        std::vector<unsigned char> block;
        size_t cut; // bytes taken off the end of the block
        const char* why;
    } cases[] = {
        {"header cut short", recordBlock(unitSquare()), recordBlock(unitSquare()).size() - 71, "past its block"},
        {"index size 8", patched(unitSquare(), 8, 8), 0, "index size"},
        {"primitive type 7", patched(unitSquare(), 20, 7), 0, "primitive type"},
        {"no position", patched(unitSquare(), 0, D3DFVF_NORMAL), 0, "no vertex position"},
        {"stride too large", patched(unitSquare(), 4, 24), 0, "stride"},
        {"stride with a foreign format", patched(unitSquare(), 0, D3DFVF_XYZ | D3DFVF_NORMAL), 0, "stride"},
        {"vertices cut off", recordBlock(unitSquare()), 13, "vertices run past"},
        {"vertex offset far out", patched(unitSquare(), 24, 0xFFFFFFF0u), 0, "vertices run past"},
        {"vertex count wraps 32 bits", patched(unitSquare(), 12, 0x40000000u), 0, "vertices run past"},
        {"index offset far out", patched(unitSquare(), 28, 0x7FFFFFFFu), 0, "indices run past"},
        {"last index cut off", recordBlock(unitSquare()), 1, "indices run past"},
        {"16-bit index past the vertices", recordBlock(wrongIndex), 0, "index past its vertices"},
        {"32-bit index past the vertices", recordBlock(wrongWide), 0, "index past its vertices"},
    };
    // The header case passes only 71 bytes; the other cut cases drop 13 or 1 bytes from the end.
    // The vertex count case must be refused even though count times stride overflows 32 bits.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MeshRecord out{};
        const char* why = "";
        // Passing size minus cut simulates a truncated block without copying it.
        EXPECT_FALSE(checkMeshRecord(c.block.data(), c.block.size() - c.cut, out, &why));
        EXPECT_NE(std::string(why).find(c.why), std::string::npos) << why;
        DXMesh mesh;
        // The same block given to a mesh must leave no vertices and no readable positions.
        EXPECT_FALSE(mesh.SetFromImage(c.block.data(), c.block.size() - c.cut));
        EXPECT_EQ(mesh.GetVertexCount(), 0u);
        std::vector<Vector3> positions;
        mesh.ReadPositions(positions);
        EXPECT_TRUE(positions.empty());
    }
    // The sound record at an odd place in its block.
    RecordSpec odd = unitSquare(32);
    // A lead of 3 puts the record at an unaligned address, which must still be read; a null reason
    // pointer is allowed.
    odd.lead = 3;
    const std::vector<unsigned char> block = recordBlock(odd);
    MeshRecord out{};
    EXPECT_TRUE(checkMeshRecord(block.data() + 3, block.size() - 3, out, nullptr));
    EXPECT_EQ(out.indexCount, 6u);
}

// For both index widths, two meshes loaded from the same record share one pool buffer, the second
// placed after the first, and their bytes are copied unchanged.
TEST_F(MeshTest, RecordsLoadTheirBytesIntoPooledRangesWithTheirIndexSize)
{
    for (uint32_t bits : {16u, 32u})
    {
        SCOPED_TRACE(bits);
        RecordSpec spec = unitSquare(bits);
        spec.normals = true;
        // A one-byte lead makes the record start unaligned, so both loads read from block + 1.
        spec.lead = 1;
        const std::vector<unsigned char> block = recordBlock(spec);
        DXMesh first, mesh;
        ASSERT_TRUE(first.SetFromImage(block.data() + 1, block.size() - 1));
        ASSERT_TRUE(mesh.SetFromImage(block.data() + 1, block.size() - 1));
        // SetFromImage only takes the record; nothing is on the device until Touch.
        EXPECT_EQ(mesh.GetStep(), 0);
        // first is touched before mesh, so it takes vertices 0 to 3 and indices 0 to 5, which is
        // why mesh starts at vertex 4 and index 6.
        first.Touch();
        mesh.Touch();
        ASSERT_EQ(mesh.GetStep(), 1);
        EXPECT_EQ(mesh.GetFVF(), D3DFVF_XYZ | D3DFVF_NORMAL);
        EXPECT_EQ(mesh.GetPrimitiveCount(), 2u);
        EXPECT_EQ(mesh.GetIndexSize(), bits / 8);
        // The second mesh shares the pool buffers after the first one's ranges.
        EXPECT_EQ(mesh.GetVertexBuffer(), first.GetVertexBuffer());
        EXPECT_EQ(mesh.GetFirstVertex(), 4u);
        EXPECT_EQ(mesh.GetFirstIndex(), 6u);
        // Vertices follow the header directly: four vertices of 24 bytes (position and normal, 12
        // bytes each). The indices run from there to the end of the block.
        const size_t vertexAt = 1 + sizeof(MeshRecord);
        const size_t vertexBytes = 4 * 24;
        EXPECT_EQ(readVertices(mesh), std::vector<unsigned char>(block.begin() + vertexAt,
                                                                 block.begin() + vertexAt + vertexBytes));
        EXPECT_EQ(readIndices(mesh), std::vector<unsigned char>(block.begin() + vertexAt + vertexBytes, block.end()));
        D3DINDEXBUFFER_DESC desc{};
        mesh.GetIndexBuffer()->GetDesc(&desc);
        // The index buffer format follows the record's index width.
        EXPECT_EQ(desc.Format, bits == 32 ? D3DFMT_INDEX32 : D3DFMT_INDEX16);
    }
}

// A description with every channel builds XYZ, normal, diffuse and one texture set. The stride is
// 12 + 12 + 4 + 8 = 36, and two line indices make one primitive.
TEST_F(MeshTest, DescriptionsBuildTheirVertexLayout)
{
    DXMesh mesh;
    CustomGeometry& g = *mesh.GetCustomGeometry();
    g.SetPrimitiveType(customLines);
    g.SetVertices({{1, 2, 3}, {4, 5, 6}});
    g.SetIndices({1, 0});
    g.SetNormals({{0, 1, 0}, {1, 0, 0}});
    // The third texture coordinate (9) is dropped; each vertex keeps only u and v.
    g.SetTexCoords({{0.25f, 0.5f, 9}, {0.75f, 1, 9}}, 0);
    g.SetColors({{1, 0.5f, 0.25f, 1}, {0.999f, -1.0f, 0, 0.5f}});
    mesh.Touch();
    ASSERT_EQ(mesh.GetStep(), 1);
    EXPECT_EQ(mesh.GetFVF(), D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    ASSERT_EQ(mesh.GetStride(), 36u);
    EXPECT_EQ(mesh.GetPrimitiveCount(), 1u);
    EXPECT_EQ(g.GetPrimitiveType(), customLines);
    // Channels times 255, truncated, low byte: 0.999 -> 254, -1 -> -255 -> 0x01.
    struct Vertex
    {
        float p[3], n[3];
        uint32_t color;
        float uv[2];
    };
    static_assert(sizeof(Vertex) == 36);
    std::vector<unsigned char> bytes = readVertices(mesh);
    Vertex v[2];
    std::memcpy(v, bytes.data(), sizeof v);
    EXPECT_EQ(v[0].p[2], 3.0f);
    EXPECT_EQ(v[1].n[0], 1.0f);
    // Colours pack as alpha, red, green, blue from the high byte down. Example: (1, 0.5, 0.25, 1)
    // gives FF, FF, 7F (127.5 truncated), 3F.
    EXPECT_EQ(v[0].color, 0xFFFF7F3Fu);
    EXPECT_EQ(v[1].color, 0x7FFE0100u);
    EXPECT_EQ(v[1].uv[0], 0.75f);
    EXPECT_EQ(v[1].uv[1], 1.0f);
    // The second colour's alpha of 0.5 makes the description translucent.
    EXPECT_TRUE(g.HasTranslucentColors());
    const std::vector<unsigned char> indices = readIndices(mesh);
    // Indices 1 and 0 fit 16 bits and are stored little-endian: bytes 1,0,0,0.
    EXPECT_EQ(indices, (std::vector<unsigned char>{1, 0, 0, 0}));
    // The box spans (1,2,3) to (4,5,6). The radius is half the diagonal, sqrt(9+9+9)/2, and the
    // centre y is (2+5)/2 = 3.5.
    const Box3& box = *mesh.GetBoundingBox();
    EXPECT_EQ(box.min.x, 1.0f);
    EXPECT_EQ(box.max.z, 6.0f);
    EXPECT_FLOAT_EQ(mesh.GetRadius(), std::sqrt(27.0f) / 2);
    EXPECT_EQ(mesh.GetCenter()->y, 3.5f);
}

// Translucency is decided from the colours as built. In screen space, 0.999 times 255 is 254.745,
// which rounds to 255 and counts as opaque.
TEST_F(MeshTest, TranslucencyFollowsTheAlphaOfTheLastBuild)
{
    struct Case
    {
        const char* name;
        bool transformed;
        float alpha;
        bool translucent;
    } cases[] = {{"opaque", false, 1.0f, false},
                 {"half", false, 0.5f, true},
                 {"screen opaque", true, 1.0f, false},
                 {"screen half", true, 0.5f, true},
                 {"screen just below one rounds up", true, 0.999f, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DXMesh mesh;
        CustomGeometry& g = *mesh.GetCustomGeometry();
        g.SetTransformed(c.transformed);
        g.SetVertices({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
        g.SetColors({{1, 1, 1, 1}, {1, 1, 1, 1}, {0, 0, 1, c.alpha}});
        mesh.Touch();
        ASSERT_EQ(mesh.GetStep(), 1);
        EXPECT_EQ(g.HasTranslucentColors(), c.translucent);
    }
}

TEST_F(MeshTest, ScreenSpaceVerticesCarryRhwColourAndCoordinates)
{
    DXMesh mesh;
    CustomGeometry& g = *mesh.GetCustomGeometry();
    g.SetTransformed(true);
    g.SetVertices({{10, 20, 99}, {30, 40, 99}});
    g.SetTexCoords({{0.5f, 0.25f, 0}, {1, 1, 0}}, 0);
    g.SetColors({{0.5f, 0, 1, 1}, {0, 0, 0, 0}});
    mesh.Touch();
    ASSERT_EQ(mesh.GetStep(), 1);
    // 0x1C4 is XYZRHW (0x004) | DIFFUSE (0x040) | SPECULAR (0x080) | TEX1 (0x100). The stride is
    // 16 + 4 + 4 + 8 = 32.
    EXPECT_EQ(mesh.GetFVF(), 0x1C4u);
    ASSERT_EQ(mesh.GetStride(), 32u);
    struct Vertex
    {
        float x, y, z, rhw;
        uint32_t diffuse, specular;
        float u, v;
    } v[2];
    std::memcpy(v, readVertices(mesh).data(), sizeof v);
    EXPECT_EQ(v[0].x, 10.0f);
    EXPECT_EQ(v[0].y, 20.0f);
    // The given z of 99 is not kept: screen-space vertices get z 0 and rhw 1.
    EXPECT_EQ(v[0].z, 0.0f);
    EXPECT_EQ(v[0].rhw, 1.0f);
    EXPECT_EQ(v[0].diffuse, 0xFF8000FFu); // 127.5 rounds to even
    EXPECT_EQ(v[0].specular, 0u);
    EXPECT_EQ(v[0].u, 0.5f);
    // A colour of all zeros packs to 0, alpha included.
    EXPECT_EQ(v[1].diffuse, 0u);
}

TEST_F(MeshTest, DrawsReachTheDeviceWithTheirRanges)
{
    const std::vector<unsigned char> block = recordBlock(unitSquare(32));
    DXMesh image;
    ASSERT_TRUE(image.SetFromImage(block.data(), block.size()));
    RenderItem item;
    d3d::recordJournal(true);
    // Drawing before Touch must not reach the device.
    image.Draw(item);
    EXPECT_EQ(d3d::journalCount("DrawIndexedPrimitive"), 0u) << "nothing before the load";
    image.Touch();
    // The journal is cleared after the load so only calls made from here on are checked.
    d3d::clearJournal();
    ASSERT_TRUE(item.arguments.resize(1));
    // Argument 0 becomes the alpha reference, truncated: 128.9 gives 128 in SetRenderState(24,
    // 128).
    item.arguments.at(0) = 128.9f;
    // What a material does before it draws.
    ASSERT_EQ(renderer->BeginScene(), D3D_OK);
    // Selecting the FVF as the vertex shader is what a material does before it calls Draw.
    renderer->SetVertexShader(image.GetFVF());
    d3d::clearJournal();
    const d3d::DeviceStats before = d3d::deviceStats(device());
    image.Draw(item);
    const std::vector<std::string> lines = journalLines();
    EXPECT_TRUE(contains(lines, "SetRenderState(15, 1)")); // alpha test on
    EXPECT_TRUE(contains(lines, "SetRenderState(25, 5)")); // greater
    EXPECT_TRUE(contains(lines, "SetRenderState(24, 128)"));
    // The first vertex is passed as the base vertex index of SetIndices, so the stored indices
    // stay 0-based.
    EXPECT_TRUE(contains(lines, "SetIndices(" + pointer(image.GetIndexBuffer()) + ", " +
                                    std::to_string(image.GetFirstVertex()) + ")"));
    // Triangle list (4), minimum index 0, four vertices, starting at the mesh's first index, two
    // triangles.
    EXPECT_TRUE(contains(lines, "DrawIndexedPrimitive(4, 0, 4, " + std::to_string(image.GetFirstIndex()) + ", 2)"));
    const d3d::DeviceStats after = d3d::deviceStats(device());
    // The device's own counters confirm it accepted the ranges, not just that the call was
    // journalled.
    EXPECT_EQ(after.drawCalls - before.drawCalls, 1u) << "the device accepted the ranges";
    EXPECT_EQ(after.primitives - before.primitives, 2u);

    // Screen-space points: z off around an unindexed draw, never more points than vertices.
    DXMesh points;
    CustomGeometry& g = *points.GetCustomGeometry();
    g.SetPrimitiveType(customPoints);
    g.SetTransformed(true);
    g.SetVertices({{1, 1, 0}, {2, 2, 0}});
    // Five indices over two vertices still give only two points, because the points are drawn
    // unindexed.
    g.SetIndices({0, 1, 1, 0, 1});
    points.Touch();
    // Z is switched on first, so the draw must read it (state 7), turn it off and restore it to 1
    // afterwards.
    renderer->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    renderer->SetVertexShader(points.GetFVF());
    d3d::clearJournal();
    points.Draw(RenderItem());
    EXPECT_EQ(d3d::deviceStats(device()).primitives - after.primitives, 2u);
    renderer->EndScene();
    const std::vector<std::string> pointLines = journalLines();
    const std::vector<std::string> expected = {
        "GetRenderState(7)", "SetRenderState(7, 0)",
        "SetStreamSource(0, " + pointer(points.GetVertexBuffer()) + ", 32)",
        "DrawPrimitive(1, " + std::to_string(points.GetFirstVertex()) + ", 2)", "SetRenderState(7, 1)"};
    std::vector<std::string> seen;
    // Keeps only state, stream and draw calls, each cut after its first closing parenthesis, so
    // the sequence is compared in order.
    for (const std::string& l : pointLines)
        if (l.rfind("GetRenderState", 0) == 0 || l.rfind("SetRenderState", 0) == 0 || l.rfind("SetStream", 0) == 0 ||
            l.rfind("Draw", 0) == 0)
            seen.push_back(l.substr(0, l.find(')') + 1));
    EXPECT_EQ(seen, expected);
}

// Each segment is tested against the same square from three sources: a description, a 16-bit
// record and a 32-bit record. The fraction, normal and any-hit answers must agree across all
// three.
TEST_F(MeshTest, SegmentsHitHandWorkedTriangles)
{
    // The square lies at height 0; every segment runs along y from -0.3 to 0.7 unless told, so a
    // hit is at t = 0.3.
    struct Case
    {
        const char* name;
        Vector3 start, end;
        float fraction; // < 0: none passed
        bool hit;
        float expected;
        bool anywhere; // a hit with no fraction passed
    } cases[] = {
        {"inside, no fraction", {0.25f, -0.3f, 0.75f}, {0.25f, 0.7f, 0.75f}, -1, true, 0.3f, true},
        {"nearer than 0.5", {0.75f, -0.3f, 0.25f}, {0.75f, 0.7f, 0.25f}, 0.5f, true, 0.3f, true},
        {"not nearer than 0.2", {0.75f, -0.3f, 0.25f}, {0.75f, 0.7f, 0.25f}, 0.2f, false, 0.2f, true},
        {"ends on the plane", {0.5f, -0.3f, 0.5f}, {0.5f, 0.0f, 0.5f}, -1, false, 0, false},
        {"beside the square", {1.5f, -0.3f, 0.5f}, {1.5f, 0.7f, 0.5f}, -1, false, 0, false},
        {"above the square", {0.5f, 0.1f, 0.5f}, {0.5f, 0.7f, 0.5f}, -1, false, 0, false},
        {"slanted through", {-0.5f, 1.0f, 0.5f}, {1.5f, -1.0f, 0.5f}, 1.0f, true, 0.5f, true},
    };
    const std::vector<unsigned char> wide = recordBlock(unitSquare(32));
    const std::vector<unsigned char> narrow = recordBlock(unitSquare(16));
    // The first character of each name picks the source: 'd' for the description, '3' for the
    // 32-bit record, otherwise the 16-bit record.
    for (const char* source : {"description", "16-bit record", "32-bit record"})
    {
        DXMesh mesh;
        if (source[0] == 'd')
            describeSquare(*mesh.GetCustomGeometry());
        else
        {
            const std::vector<unsigned char>& b = source[0] == '3' ? wide : narrow;
            ASSERT_TRUE(mesh.SetFromImage(b.data(), b.size()));
        }
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(source) + ": " + c.name);
            float fraction = c.fraction;
            // The normal is preset to 9s so a hit must overwrite it. The square is horizontal, so
            // x is 0 and |y| is 1; its sign is not checked.
            Vector3 normal(9, 9, 9);
            const bool hit = mesh.IntersectSegment(c.start, c.end, c.fraction < 0 ? nullptr : &fraction, &normal);
            EXPECT_EQ(hit, c.hit);
            // On a miss the passed fraction must stay as it was, as in the 0.2 case, where the hit
            // at 0.3 is not nearer.
            if (c.fraction >= 0)
            {
                EXPECT_FLOAT_EQ(fraction, c.hit ? c.expected : c.fraction);
            }
            if (hit)
            {
                EXPECT_FLOAT_EQ(std::fabs(normal.y), 1.0f);
                EXPECT_EQ(normal.x, 0.0f);
            }
            // With no fraction passed, any crossing counts: the 0.2 case is a hit here.
            EXPECT_EQ(mesh.IntersectSegment(c.start, c.end, nullptr, nullptr), c.anywhere);
        }
    }
    // The same square declared as lines has no triangles, so a segment through its middle hits
    // nothing.
    DXMesh lines;
    describeSquare(*lines.GetCustomGeometry());
    lines.SetPrimitiveType(customLines);
    EXPECT_FALSE(lines.IntersectSegment({0.5f, -1, 0.5f}, {0.5f, 1, 0.5f}, nullptr, nullptr));
}

TEST_F(MeshTest, RecordMeshesKeepTheirPositionsReadable)
{
    RecordSpec spec = unitSquare(32);
    // Only vertex 2's height changes, so reading it back proves the positions come from this
    // record.
    spec.positions[2] = Vector3(1, 2.5f, 1);
    const std::vector<unsigned char> block = recordBlock(spec);
    DXMesh mesh;
    ASSERT_TRUE(mesh.SetFromImage(block.data(), block.size()));
    std::vector<Vector3> positions;
    ASSERT_TRUE(mesh.ReadPositions(positions));
    ASSERT_EQ(positions.size(), 4u);
    EXPECT_EQ(positions[2].y, 2.5f);
    // Reading changed nothing: the record still loads.
    mesh.Touch();
    EXPECT_EQ(mesh.GetStep(), 1);

    // Questions through the description part, as the flat material and the triangle count ask
    // them, leave the record in charge: after the device's unload it comes back from the record.
    CustomGeometry* g = mesh.GetCustomGeometry();
    ASSERT_NE(g, nullptr);
    EXPECT_FALSE(g->HasTranslucentColors());
    EXPECT_EQ(g->GetPrimitiveType(), customTriangles);
    for (int reset = 0; reset < 2; ++reset)
    {
        SCOPED_TRACE(reset);
        // Each unload and reload must come back from the record: 32-bit indices (size 4) and two
        // triangles show it did.
        mesh.Unload(0);
        EXPECT_EQ(mesh.GetStep(), 0);
        mesh.Touch();
        EXPECT_EQ(mesh.GetStep(), 1);
        EXPECT_EQ(mesh.GetMaxStep(), 1);
        EXPECT_EQ(mesh.GetPrimitiveCount(), 2u);
        EXPECT_EQ(mesh.GetIndexSize(), 4u);
        ASSERT_TRUE(mesh.ReadPositions(positions));
        ASSERT_EQ(positions.size(), 4u);
        EXPECT_EQ(positions[2].y, 2.5f);
    }

    // A setter switches to the description; the record takes over again when set anew.
    g->SetVertices({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}});
    g->SetIndices({0, 1, 2});
    mesh.Touch();
    EXPECT_EQ(mesh.GetStep(), 1);
    EXPECT_EQ(mesh.GetPrimitiveCount(), 1u);
    EXPECT_EQ(mesh.GetIndexSize(), 2u);
    ASSERT_TRUE(mesh.ReadPositions(positions));
    EXPECT_EQ(positions.size(), 3u);
    // Setting the record again makes it the source once more.
    ASSERT_TRUE(mesh.SetFromImage(block.data(), block.size()));
    mesh.Touch();
    EXPECT_EQ(mesh.GetStep(), 1);
    EXPECT_EQ(mesh.GetPrimitiveCount(), 2u);
    ASSERT_TRUE(mesh.ReadPositions(positions));
    EXPECT_EQ(positions.size(), 4u);
}

// A mesh whose description changes keeps its range while the new data fits and moves to a new
// range when it grows. The neighbouring range is never overwritten.
TEST_F(MeshTest, RangesGrowWithTheDescriptionAndNeverOverlapANeighbour)
{
    DXMesh a, b;
    describeSquare(*a.GetCustomGeometry());
    describeSquare(*b.GetCustomGeometry());
    a.Touch();
    b.Touch();
    // b was touched second, so its range starts right after a's four vertices.
    ASSERT_EQ(b.GetFirstVertex(), a.GetFirstVertex() + 4);
    const std::vector<unsigned char> neighbour = readVertices(b);

    CustomGeometry& g = *a.GetCustomGeometry();
    const UINT keptAt = a.GetFirstVertex();
    // Three positions fit in the four-vertex range already held.
    g.SetVertices({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}});
    g.SetIndices({0, 1, 2});
    a.Touch();
    EXPECT_EQ(a.GetFirstVertex(), keptAt) << "fewer positions keep the range";

    // Emptied, then grown to 20 by the getter: the build must take a new, larger range.
    g.SetVertices({});
    g.GetVertices();
    a.Touch();
    ASSERT_EQ(a.GetStep(), 1);
    EXPECT_EQ(a.GetVertexCount(), 20u);
    EXPECT_NE(a.GetFirstVertex(), keptAt);
    // The neighbour's bytes must be unchanged after a takes its larger range.
    EXPECT_EQ(readVertices(b), neighbour);

    // 30 positions exceed the held range, and the setter releases it at once, before any Touch.
    g.SetVertices(std::vector<Vector3>(30, Vector3(1, 1, 1)));
    EXPECT_EQ(a.GetVertexBuffer(), nullptr) << "more positions give the range back at once";
}

TEST_F(MeshTest, FailedBuildsAndAllocations)
{
    // A description: a failure marks the mesh failed until a setter runs.
    DXMesh mesh;
    CustomGeometry& g = *mesh.GetCustomGeometry();
    g.SetVertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    // Index 3 has no position among three, so the build fails and the max step drops to 0.
    g.SetIndices({0, 1, 3});
    mesh.Touch();
    EXPECT_EQ(mesh.GetMaxStep(), 0) << "an index past the positions";
    // Any setter clears the failure and restores max step 1.
    g.SetIndices({0, 1, 2});
    EXPECT_EQ(mesh.GetMaxStep(), 1);
    // Only the next CreateVertexBuffer call fails, which marks the description failed and leaves
    // no buffer.
    d3d::failNextCall("CreateVertexBuffer");
    mesh.Touch();
    EXPECT_EQ(mesh.GetMaxStep(), 0);
    EXPECT_EQ(mesh.GetVertexBuffer(), nullptr);
    // Even an empty normals list counts as a setter and allows the next build.
    g.SetNormals({});
    mesh.Touch();
    EXPECT_EQ(mesh.GetStep(), 1);

    // A record: a failed allocation only unloads, and the next touch loads.
    // 32-bit indices: a pool of its own is made.
    const std::vector<unsigned char> block = recordBlock(unitSquare(32));
    DXMesh image;
    ASSERT_TRUE(image.SetFromImage(block.data(), block.size()));
    d3d::failNextCall("CreateIndexBuffer");
    image.Touch();
    EXPECT_EQ(image.GetStep(), 0);
    // A record that fails to allocate keeps max step 1, so a later Touch can retry.
    EXPECT_EQ(image.GetMaxStep(), 1);
    EXPECT_EQ(image.GetVertexBuffer(), nullptr);
    image.Touch();
    EXPECT_EQ(image.GetStep(), 1);

    // Unloading gives every range back; the pools go with their last user.
    const size_t pools = renderer->GetVertexPoolCount();
    mesh.Unload(0);
    image.Unload(0);
    EXPECT_EQ(mesh.GetStep(), 0);
    EXPECT_LT(renderer->GetVertexPoolCount(), pools);
    EXPECT_EQ(renderer->GetIndexPoolCount(), 0u);
}

TEST_F(MeshTest, CopiesTransformVerticesAndRaiseIndices)
{
    // A translation of 10 along x followed by a rotation of about pi/2 around y.
    Matrix4 shift(Vector3(10, 0, 0));
    shift.rot.rotateY(1.5707964f);
    RecordSpec spec = unitSquare(32);
    spec.normals = true;
    const std::vector<unsigned char> block = recordBlock(spec);
    DXMesh image;
    ASSERT_TRUE(image.SetFromImage(block.data(), block.size()));
    std::vector<unsigned char> out(4 * 24);
    ASSERT_TRUE(image.CopyVertices(out.data(), &shift));
    Vector3 p, n;
    // Vertex k starts at byte k*24; position 2 is read at 48 and the normal of vertex 3 at 72 +
    // 12.
    std::memcpy(&p, out.data() + 2 * 24, 12);
    std::memcpy(&n, out.data() + 3 * 24 + 12, 12);
    const Vector3 wantP = shift.transformPoint(Vector3(1, 0, 1));
    // Normals are only rotated, never translated.
    const Vector3 wantN = Vector3(0, 0, 3).rotateBy(shift.rot);
    EXPECT_FLOAT_EQ(p.x, wantP.x);
    EXPECT_FLOAT_EQ(p.z, wantP.z);
    EXPECT_FLOAT_EQ(n.x, wantN.x);
    // After the rotation the z of the normal is near 0, so it is compared with a tolerance.
    EXPECT_NEAR(n.z, wantN.z, 1e-6f);

    std::vector<uint16_t> indices(6, 0xABCD);
    // Each index is raised by the base: 0..3 become 100..103.
    ASSERT_TRUE(image.CopyIndices(indices.data(), 100));
    EXPECT_EQ(indices, (std::vector<uint16_t>{100, 101, 102, 100, 102, 103}));
    std::vector<uint16_t> untouched(6, 7);
    // 103 + 65533 = 65636 exceeds 65535, so the copy is refused and the output is not written.
    EXPECT_FALSE(image.CopyIndices(untouched.data(), 65533)) << "103 + 65533 does not fit 16 bits";
    EXPECT_EQ(untouched, std::vector<uint16_t>(6, 7));

    DXMesh edited;
    CustomGeometry& g = *edited.GetCustomGeometry();
    g.SetVertices({{1, 2, 3}});
    g.SetIndices({0});
    g.SetColors({{1, 1, 1, 0.5f}});
    // One edited vertex without normals is 16 bytes: 12 for the position and 4 for the colour.
    unsigned char vertex[16];
    ASSERT_TRUE(edited.CopyVertices(vertex, &shift));
    std::memcpy(&p, vertex, 12);
    EXPECT_FLOAT_EQ(p.x, shift.transformPoint(Vector3(1, 2, 3)).x);
    uint32_t color = 0;
    std::memcpy(&color, vertex + 12, 4);
    // Alpha 0.5 gives 0x7F and the white channels give 0xFF.
    EXPECT_EQ(color, 0x7FFFFFFFu);
    EXPECT_TRUE(g.HasTranslucentColors());
    // A fresh mesh has nothing to copy and reports failure.
    EXPECT_FALSE(DXMesh().CopyVertices(vertex, nullptr));

    // A record without vertices has nothing to copy, not even into a buffer of no bytes.
    const std::vector<unsigned char> emptyBlock = recordBlock(RecordSpec{});
    DXMesh empty;
    ASSERT_TRUE(empty.SetFromImage(emptyBlock.data(), emptyBlock.size()));
    // A record with no vertices copies zero bytes and succeeds even into a null destination.
    EXPECT_TRUE(empty.CopyVertices(nullptr, &shift));
}

TEST_F(MeshTest, DescriptionContract)
{
    DXMesh mesh;
    EXPECT_EQ(mesh.GetType(), 3);
    EXPECT_EQ(mesh.GetClassName(), "DXMesh");
    EXPECT_EQ(mesh.Describe(), "DXMesh. Progress..........[50% done]");
    EXPECT_EQ(mesh.GetPrimitiveType(), customTriangles) << "a fresh mesh answers by its stored type";
    mesh.SetPrimitiveType(customTriangles);
    // After the raw value 3 the device type is a triangle list.
    mesh.SetPrimitiveType(3);
    EXPECT_EQ(mesh.GetD3DPrimitiveType(), static_cast<uint32_t>(D3DPT_TRIANGLELIST));
    mesh.SetPrimitiveType(customPoints);
    EXPECT_EQ(mesh.GetPrimitiveType(), customPoints);
    // GetVertices on an empty description grows it to 20 positions, all at the origin.
    const std::vector<Vector3>& grown = mesh.GetVertices();
    EXPECT_EQ(grown.size(), 20u);
    EXPECT_TRUE(std::all_of(grown.begin(), grown.end(), [](const Vector3& p) { return p.lengthSquared() == 0; }));
    DXMesh fresh;
    // A fresh mesh reports max step 1 until a Touch finds neither a record nor an edited
    // description.
    EXPECT_EQ(fresh.GetMaxStep(), 1);
    fresh.Touch();
    EXPECT_EQ(fresh.GetStep(), 0) << "neither a record nor an edited description";
    EXPECT_EQ(fresh.GetMaxStep(), 0);

    // Bare overrides only what Geometry requires, so the base answers: no custom geometry and no
    // readable positions.
    class Bare : public Geometry
    {
    public:
        const std::string& GetClassName() const override { return name; }
        float GetLoadPriority() const override { return 0; }
        int GetStep() const override { return 0; }
        int GetMaxStep() const override { return 0; }
        void LoadToStep(int) override {}
        void Unload(int) override {}
        const Box3* GetBoundingBox() const override { return nullptr; }
        float GetRadius() const override { return 0; }
        const Vector3* GetCenter() const override { return nullptr; }
        uint32_t GetPrimitiveCount() const override { return 0; }
        void Draw(const RenderItem&) override {}
        bool IntersectSegment(const Vector3&, const Vector3&, float*, Vector3*) override { return false; }
        IDirect3DVertexBuffer8* GetVertexBuffer() const override { return nullptr; }
        bool SetFromImage(const void*, size_t) override { return false; }
        std::string name = "Bare";
    } bare;
    EXPECT_EQ(bare.GetCustomGeometry(), nullptr);
    std::vector<Vector3> positions;
    EXPECT_FALSE(bare.ReadPositions(positions));
}

TEST_F(MeshTest, XFilesLoadWeldedCentredAndMapped)
{
    const std::string box =
        (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "platform" / "tests" / "fixtures" / "mesh" / "box.x").string();
    const DWORD format = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;
    ID3DXMesh* plain = nullptr;
    ASSERT_EQ(DXMesh::LoadXMesh(box.c_str(), format, device(), false, false, false, &plain), 16);
    ASSERT_NE(plain, nullptr);
    // The box has 12 triangles, and the loaded mesh takes exactly the requested format.
    EXPECT_EQ(plain->GetNumFaces(), 12u);
    EXPECT_EQ(plain->GetFVF(), format);
    plain->Release();

    ID3DXMesh* mesh = nullptr;
    // With all three flags set, the vertices must lie within unit radius of the origin, u must be
    // the angle around z in [0, 1), and v must be z / 2.
    ASSERT_EQ(DXMesh::LoadXMesh(box.c_str(), format, device(), true, true, true, &mesh), 16);
    BYTE* data = nullptr;
    ASSERT_EQ(mesh->LockVertexBuffer(D3DLOCK_READONLY, &data), D3D_OK);
    for (DWORD i = 0; i < mesh->GetNumVertices(); ++i)
    {
        float v[8];
        // Each vertex is 32 bytes: floats 0 to 2 are the position, 3 to 5 the normal, and 6 and 7
        // are u and v.
        std::memcpy(v, data + i * 32, sizeof v);
        SCOPED_TRACE(i);
        EXPECT_LE(Vector3(v[0], v[1], v[2]).length(), 1.0f + 1e-5f) << "centred at unit radius";
        EXPECT_GE(v[6], 0.0f);
        EXPECT_LT(v[6], 1.0f);
        EXPECT_FLOAT_EQ(v[7], v[2] / 2);
        float angle = std::atan2(v[1], v[0]);
        // atan2 returns angles in (-pi, pi]; adding 2 pi to negative ones maps u onto [0, 1).
        if (angle < 0) angle += 2 * 3.1415927f;
        EXPECT_NEAR(v[6], angle / (2 * 3.1415927f), 1e-6f);
    }
    mesh->UnlockVertexBuffer();
    mesh->Release();

    // The output is preset to a non-null value so a failed load must clear it.
    ID3DXMesh* none = reinterpret_cast<ID3DXMesh*>(1);
    EXPECT_EQ(DXMesh::LoadXMesh("no/such/file.x", format, device(), false, false, false, &none), 0);
    EXPECT_EQ(none, nullptr);
}
