// IlsGeometry on the headless device: lists streamed into the dynamic buffers at every draw.
#include "HeadlessRenderer.h"

#include "Pendrel/Include/Geometry/IlsGeometry.h"
#include "Pendrel/Include/Renderer/RenderItem.h"

namespace d3d = platform::d3d8;
using namespace Graphics;
using rendertest::readAs;
using rendertest::readBack;

namespace
{
class IlsGeometryTest : public rendertest::HeadlessRenderer
{
protected:
    // Draws positions only (D3DFVF_XYZ) with a default RenderItem inside one scene.
    void draw(IlsGeometry& g)
    {
        ASSERT_EQ(device()->BeginScene(), D3D_OK);
        renderer->SetVertexShader(D3DFVF_XYZ);
        g.Draw(RenderItem());
        device()->EndScene();
    }
};

TEST_F(IlsGeometryTest, StreamsTheListsAndDrawsEveryCall)
{
    IlsGeometry g;
    ASSERT_TRUE(g.Init("lines"));
    CustomGeometry* c = g.GetCustomGeometry();
    c->SetPrimitiveType(customLines);
    c->SetVertices({Vector3(1, 2, 3), Vector3(4, 5, 6), Vector3(7, 8, 9)});
    c->SetIndices({0, 1, 1, 2});
    d3d::recordJournal(true);
    draw(g);
    // Three vertices and four indices make two lines: the journal shows vertex count 3 and
    // primitive count 2.
    EXPECT_EQ(calls("DrawIndexedPrimitive"), (std::vector<std::string>{"2, 0, 3, 0, 2"}));
    EXPECT_EQ(d3d::deviceStats(device()).drawCalls, 1u);

    int room = 3;
    IDirect3DVertexBuffer8* vertices = nullptr;
    // Fetches the dynamic vertex buffer with a 12-byte stride and reads back its first 36 bytes,
    // nine floats, to see the streamed positions.
    ASSERT_EQ(renderer->GetDynamicVertexBuffer(&room, D3DFVF_XYZ, &vertices, 12), D3D_OK);
    const std::vector<float> written = readAs<float>(readBack(vertices, 0, 36));
    EXPECT_EQ(written, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9}));

    // A change of the lists shows at the next draw.
    c->SetVertices({Vector3(0, 0, 0), Vector3(1, 0, 0)});
    c->SetIndices({0, 1});
    // Two vertices and one line now; the draw count rises to 2, so each Draw issues one call.
    draw(g);
    EXPECT_EQ(calls("DrawIndexedPrimitive").back(), "2, 0, 2, 0, 1");
    EXPECT_EQ(d3d::deviceStats(device()).drawCalls, 2u);
    EXPECT_FLOAT_EQ(g.GetBoundingBox()->max.x, 0.0f);
}

// Each case must issue no draw call at all; the journal is cleared per case so earlier calls are
// not counted.
TEST_F(IlsGeometryTest, DrawsNothingWithoutPrimitives)
{
    struct Case
    {
        const char* name;
        int type;
        std::vector<Vector3> positions;
        std::vector<uint16_t> indices;
    };
    const std::vector<Vector3> two{Vector3(0, 0, 0), Vector3(1, 1, 1)};
    const Case cases[] = {
        {"no indices", customLines, two, {}},
        {"type never set", -1, two, {0, 1}},
        {"type 3 is not taken", 3, two, {0, 1}},
        {"no positions", customLines, {}, {0, 1}},
        {"an index past the positions", customLines, two, {0, 2}},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        IlsGeometry g;
        g.SetPrimitiveType(k.type);
        g.SetVertices(k.positions);
        g.SetIndices(k.indices);
        d3d::clearJournal();
        d3d::recordJournal(true);
        draw(g);
        EXPECT_TRUE(calls("DrawIndexedPrimitive").empty());
        EXPECT_TRUE(calls("DrawPrimitive").empty());
    }
}
} // namespace
