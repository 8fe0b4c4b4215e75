// Projected and omni lights on the headless device: the projected light's record, frustum and
// projection, the clip texture, and the extra passes drawn over the items the lights touch.
#include "AssertCapture.h"
#include "MaterialTestSupport.h"
#include "TextureTestSupport.h"

#include "Pendrel/Include/Geometry/DXGeometry.h"
#include "Pendrel/Include/Lights/DXClipTexture.h"
#include "Pendrel/Include/Lights/DXLight.h"
#include "Pendrel/Include/Lights/DXOmniLight.h"
#include "Pendrel/Include/Lights/DXProjLight.h"
#include "Pendrel/Include/Lights/DXProjLightMgr.h"
#include "Pendrel/Include/Lights/LightShaders.h"
#include "Pendrel/Include/Materials/DXMaterial.h"
#include "Pendrel/Include/Renderer/RenderItem.h"
#include "Pendrel/Include/Textures/DXCubeTexture.h"
#include "Pendrel/Include/Textures/DXProceduralTexture.h"
#include "Pendrel/Include/Textures/TextureKinds.h"
#include "platform/d3dx/d3dx8math.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace d3d = platform::d3d8;
using namespace Graphics;

namespace
{
using Vec4 = std::array<float, 4>;

// What the device held when a geometry was drawn.
struct DrawState
{
    // Each field is filled by one device query at draw time and starts at zero, so a query that
    // writes nothing reads back as 0.
    DWORD alphaBlend = 0, srcBlend = 0, destBlend = 0, zBias = 0, zWrite = 0, alphaTest = 0;
    DWORD vertexShader = 0, pixelShader = 0;
    DWORD texCoordIndex0 = 0, transformFlags0 = 0, transformFlags2 = 0;
    // GetTexture adds a reference, and Draw releases it at once. These pointers are only compared
    // with a texture's GetD3DTexture result and are never used to reach the texture.
    IDirect3DBaseTexture8* textures[4] = {};
    D3DMATRIX world{};
    D3DMATRIX texture0{};
    // Twelve vertex constant rows, c0 to c11, four floats each. The shader tests read c0 to c3 as
    // the clip transform and c4 to c11 as the light's values.
    Vec4 vertexConstants[12] = {};
    Vec4 pixelConstants[3] = {};
    // One entry per index in the list given to the geometry, in that order: 1 if that device light
    // was enabled during the draw, else 0. For lights {7, 9} with only 9 on, this holds {0, 1}.
    std::vector<int> lightsOn; // of the indices asked for
};

// A geometry with a vertex format and a box that records the device state at each draw.
class SnapshotGeometry : public mattest::StillGeometry
{
public:
    // `lights` is not owned and may be null; when null, no light enable states are read. The
    // vector must outlive every Draw.
    SnapshotGeometry(DWORD fvf, Box3 box, std::vector<int>* lights) : StillGeometry(fvf, box), lights_(lights) {}
    const std::string& GetClassName() const override
    {
        static const std::string name = "SnapshotGeometry";
        return name;
    }
    void Draw(const RenderItem&) override
    {
        // Reads the device through globalDevice, the same device the renderer accessors query
        // elsewhere in these tests.
        IDirect3DDevice8* device = globalDevice;
        DrawState s;
        device->GetRenderState(D3DRS_ALPHABLENDENABLE, &s.alphaBlend);
        device->GetRenderState(D3DRS_SRCBLEND, &s.srcBlend);
        device->GetRenderState(D3DRS_DESTBLEND, &s.destBlend);
        device->GetRenderState(D3DRS_ZBIAS, &s.zBias);
        device->GetRenderState(D3DRS_ZWRITEENABLE, &s.zWrite);
        device->GetRenderState(D3DRS_ALPHATESTENABLE, &s.alphaTest);
        device->GetVertexShader(&s.vertexShader);
        device->GetPixelShader(&s.pixelShader);
        device->GetTextureStageState(0, D3DTSS_TEXCOORDINDEX, &s.texCoordIndex0);
        device->GetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, &s.transformFlags0);
        device->GetTextureStageState(2, D3DTSS_TEXTURETRANSFORMFLAGS, &s.transformFlags2);
        for (DWORD stage = 0; stage < 4; ++stage)
        {
            // GetTexture adds a reference to any bound texture, so it is released straight away
            // and the snapshot holds only the address.
            device->GetTexture(stage, &s.textures[stage]);
            if (s.textures[stage]) s.textures[stage]->Release();
        }
        device->GetTransform(D3DTS_WORLD, &s.world);
        device->GetTransform(D3DTS_TEXTURE0, &s.texture0);
        // Asks for 12 registers; each register is four floats, which matches the Vec4 layout of
        // vertexConstants.
        device->GetVertexShaderConstant(0, s.vertexConstants, 12);
        device->GetPixelShaderConstant(0, s.pixelConstants, 3);
        // Queries the enable state of each requested index; with a null list, lightsOn stays
        // empty.
        if (lights_)
            for (int index : *lights_)
            {
                BOOL on = FALSE;
                device->GetLightEnable(static_cast<DWORD>(index), &on);
                s.lightsOn.push_back(on ? 1 : 0);
            }
        // One snapshot per Draw call, so draws.size() counts the passes that reached this
        // geometry.
        draws.push_back(s);
    }

    std::vector<DrawState> draws;

private:
    // Borrowed from the caller; it is read on each Draw, not copied at construction.
    std::vector<int>* lights_;
};

// Draws nothing itself; offers a base texture and flags to the light passes.
class PassMaterial : public DXMaterial
{
public:
    // flags_ belongs to the base class, so it is assigned in the body. A null base makes
    // GetBaseTexture return null, and the omni passes then bind nothing on stage 0.
    explicit PassMaterial(Texture* base = nullptr, uint32_t flags = 0) : base_(base) { flags_ = flags; }
    const std::string& GetClassName() const override
    {
        static const std::string name = "PassMaterial";
        return name;
    }
    // Render draws nothing, so every Draw the geometry records comes from a light pass rather than
    // from the item's own drawing.
    void Render(const RenderItem&) override {}
    IDirect3DBaseTexture8* GetD3DTexture() override { return nullptr; }
    int GetTextureCount() override { return 0; }
    Texture* GetMaterialTexture(int) override { return nullptr; }
    Texture* GetBaseTexture() override { return base_; }

private:
    Texture* base_;
};

// Only formats with normals take the projected passes; an item in unlitFormat is skipped. In the
// fixed pipeline the pass's vertex shader reads back as this format value.
constexpr DWORD litFormat = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;
constexpr DWORD unlitFormat = D3DFVF_XYZ | D3DFVF_TEX1;

// A cube of side 2 centred on the object origin, so the nearest face lies 1 from the item's
// placement.
Box3 unitBox() { return Box3(Vector3(-1, -1, -1), Vector3(1, 1, 1)); }

// A frame at `at` whose first row points along +z: the light shines along +z.
Matrix4 lookingAlongZ(const Vector3& at) { return Matrix4(Vector3(0, 0, 1), Vector3(0, 1, 0), Vector3(-1, 0, 0), at); }

// A world turned a quarter about y and moved 5 along x: object (x, y, z) is world (z + 5, y, -x).
Matrix4 turnedWorld() { return Matrix4(Vector3(0, 0, -1), Vector3(0, 1, 0), Vector3(1, 0, 0), Vector3(5, 0, 0)); }

// Texture coordinates (u, v) after the projective divide, from four constant rows (the transposed
// texture matrix) and a point.
std::array<float, 2> projectRows(const Vec4* rows, const Vector3& p)
{
    // Dots a row with the point in homogeneous form (x, y, z, 1).
    auto dot = [&](const Vec4& r) { return r[0] * p.x + r[1] * p.y + r[2] * p.z + r[3]; };
    // The fourth row gives w. Dividing by it performs the projective divide: for the identity rows
    // and p = (2, 3, 4), w is 1 and (u, v) is (2, 3).
    const float w = dot(rows[3]);
    return {dot(rows[0]) / w, dot(rows[1]) / w};
}

// The same for a row-vector matrix.
std::array<float, 2> projectMatrix(const D3DMATRIX& m, const Vector3& p)
{
    float out[4];
    // Row-vector convention: column c of [x y z 1] times m. This matches how D3D applies a texture
    // transform.
    for (int c = 0; c < 4; ++c) out[c] = p.x * m.m[0][c] + p.y * m.m[1][c] + p.z * m.m[2][c] + m.m[3][c];
    return {out[0] / out[3], out[1] / out[3]};
}

// Tests of projected and omni light passes drawn through the renderer. Each test writes the pass
// programs it needs into a scratch folder and starts the renderer before it builds lights and
// items.
class ProjLightTest : public textest::ModuleTest
{
protected:
    // A loaded 4 by 4 texture registered under the name.
    DXProceduralTexture* texture(const std::string& name)
    {
        // Registered under `name` so a light whose texture name matches (SpotLight.dds for types 0
        // and 3) finds it. The test at 242 shows the light links the registered object.
        auto* t = new DXProceduralTexture;
        t->SetName(name);
        t->Register();
        t->SetSize(4, 4);
        // LoadTo(1) puts the texture on the device. A projected light only reaches step 1 once its
        // texture has done so.
        t->LoadTo(1);
        EXPECT_NE(t->GetD3DTexture(), nullptr);
        return t;
    }
    // Writes the light pass programs below the scratch folder, leaving out the given ones.
    void writeShaders(const std::vector<std::string>& without = {})
    {
        // Every light pass program goes to its relative path under the scratch folder. Because the
        // working directory is that folder, the renderer finds them by the same relative names.
        for (const LightShaderFile& f : lightShaderFiles())
        {
            bool skip = false;
            // A file is skipped when any entry is a substring of its path, so {"omni_vnt"} drops
            // every file whose path contains omni_vnt.
            for (const std::string& w : without) skip = skip || std::string(f.path).find(w) != std::string::npos;
            if (!skip) dir.write(f.path, f.text);
        }
    }
    // Reads a render state after a draw, to check what the passes leave behind.
    DWORD renderState(D3DRENDERSTATETYPE state)
    {
        DWORD value = 0;
        renderer->GetDevice()->GetRenderState(state, &value);
        return value;
    }
    // The same for a texture stage state.
    DWORD stageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type)
    {
        DWORD value = 0;
        renderer->GetDevice()->GetTextureStageState(stage, type, &value);
        return value;
    }
    // A spot light at `at` shining along +z with the given outer cone, loaded.
    std::unique_ptr<DXProjLight> spot(const Vector3& at, float outer = 0.5f)
    {
        // The factory returns a base pointer, which is cast to reach the projected-light setters.
        auto light = std::unique_ptr<DXProjLight>(static_cast<DXProjLight*>(createDXProjLight(5, "ProjLight")));
        light->SetTransform(lookingAlongZ(at));
        // The inner cone is half the outer one. Outer is the full cone angle: at distance 50, the
        // cone edge lies 50·tan(outer/2) off the axis.
        light->SetCone(outer, outer / 2);
        // The fourth attenuation value is the range. The shader test reads (1, 0, 0, 200) back
        // from c7.
        light->SetAttenuation(1, 0, 0, 200);
        light->SetDiffuse(Vector3(0.25f, 0.5f, 0.75f));
        light->LoadTo(1);
        // Step 1 needs SpotLight.dds to be on the device already, so callers make that texture
        // first.
        EXPECT_EQ(light->GetStep(), 1);
        return light;
    }
    void draw(std::vector<RenderItem*> items)
    {
        // The light passes run inside DrawItems, between BeginScene and EndScene.
        renderer->BeginScene();
        renderer->DrawItems(items.data(), static_cast<int>(items.size()));
        renderer->EndScene();
    }

    // Members are built in declaration order, so the folder exists before the working directory
    // moves into it. They are destroyed in reverse order, so the old directory returns before the
    // folder goes.
    testing_support::TempDir dir;
    testing_support::ScopedCwd cwd{dir.path()};
};

TEST_F(ProjLightTest, TypeChoosesTheTextureAndLoadingWaitsForIt)
{
    ASSERT_TRUE(start());
    // Types 0 and 3 take the SpotLight.dds name; 4 and -1 take an empty name.
    struct Case
    {
        int type;
        const char* name;
    } cases[] = {{0, "SpotLight.dds"}, {3, "SpotLight.dds"}, {4, ""}, {-1, ""}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        DXProjLight light;
        light.SetType(c.type);
        EXPECT_EQ(light.GetTextureName(), c.name);
        EXPECT_EQ(light.GetType(), c.type);
        // Only lights with no texture name go on to the load checks below.
        if (*c.name) continue;
        // With no texture name, loading leaves the light at step 0, and SetupStage reports 0.
        light.LoadTo(1);
        EXPECT_EQ(light.GetStep(), 0) << "no texture name: the light never loads";
        EXPECT_EQ(light.SetupStage(0), 0);
    }

    // The texture exists but is not on the device yet: the light waits at step 0.
    auto* spotTexture = new DXProceduralTexture;
    spotTexture->SetName("SpotLight.dds");
    spotTexture->Register();
    // A factory-made light starts as type 3, so it links to SpotLight.dds, which is registered but
    // not yet on the device.
    std::unique_ptr<DXProjLight> light(static_cast<DXProjLight*>(createDXProjLight(5, "DXProjLight")));
    EXPECT_EQ(light->GetType(), 3);
    light->SetDiffuse(Vector3(2, 2, 2));
    // The texture is not loaded yet, so the light stays at step 0 with no device slot, though it
    // already refers to the texture.
    light->LoadTo(1);
    EXPECT_EQ(light->GetStep(), 0);
    EXPECT_EQ(light->GetDeviceIndex(), -1);
    EXPECT_EQ(light->GetProjectedTexture(), spotTexture);
    // Once the texture is loaded, a second LoadTo brings the light to step 1 and claims a device
    // light index.
    spotTexture->LoadTo(1);
    light->LoadTo(1);
    ASSERT_EQ(light->GetStep(), 1);
    ASSERT_NE(light->GetDeviceIndex(), -1);

    D3DLIGHT8 onDevice{};
    renderer->GetDevice()->GetLight(static_cast<DWORD>(light->GetDeviceIndex()), &onDevice);
    // The projected light is stored on the device as a directional light.
    EXPECT_EQ(onDevice.Type, D3DLIGHT_DIRECTIONAL);
    // A diffuse of 2 is kept unclamped; the alpha is forced to 1 and the ambient alpha to 0.
    EXPECT_EQ(onDevice.Diffuse.r, 2.0f) << "colours are stored as given";
    EXPECT_EQ(onDevice.Diffuse.a, 1.0f);
    EXPECT_EQ(onDevice.Ambient.a, 0.0f);
    // Theta and Phi are compared by bit pattern, so the exact float stored is checked rather than
    // a near value.
    EXPECT_EQ(std::bit_cast<uint32_t>(onDevice.Theta), 0x40490FD0u);
    EXPECT_EQ(std::bit_cast<uint32_t>(onDevice.Phi), 0x40490FD0u);
    // The factory-made light carries range 100 before any attenuation is set.
    EXPECT_EQ(onDevice.Range, 100.0f);

    // A new placement moves the frustum at once; the device record waits for the next setter.
    light->SetCone(0.5f, 0.25f);
    // Before SetTransform the light sits at the origin, so a box at (40, 0, 50) lies outside its
    // cone.
    const Box3 box = unitBox();
    EXPECT_EQ(light->GetClipVolume().testTransformedBox(box, Matrix4(Vector3(40, 0, 50))), clipOutside);
    // After the move to (40, 0, 0), the box 50 ahead is inside the frustum and the one 50 behind
    // is outside. The frustum is rebuilt on SetTransform itself.
    light->SetTransform(lookingAlongZ(Vector3(40, 0, 0)));
    EXPECT_NE(light->GetClipVolume().testTransformedBox(box, Matrix4(Vector3(40, 0, 50))), clipOutside);
    EXPECT_EQ(light->GetClipVolume().testTransformedBox(box, Matrix4(Vector3(40, 0, -50))), clipOutside);
    // The device record still shows the old position 0; SetTransform alone does not write it.
    renderer->GetDevice()->GetLight(static_cast<DWORD>(light->GetDeviceIndex()), &onDevice);
    EXPECT_EQ(onDevice.Position.x, 0.0f);
    // Any following setter writes the whole record, so the position 40 and the +z direction now
    // appear.
    light->SetSpecular(Vector3(0, 0, 0));
    renderer->GetDevice()->GetLight(static_cast<DWORD>(light->GetDeviceIndex()), &onDevice);
    EXPECT_EQ(onDevice.Position.x, 40.0f);
    EXPECT_EQ(onDevice.Direction.z, 1.0f);

    // Unload returns the light to step 0 and gives back its device index, but keeps the texture
    // link.
    light->Unload(0);
    EXPECT_EQ(light->GetStep(), 0);
    EXPECT_EQ(light->GetDeviceIndex(), -1);
    EXPECT_EQ(light->GetProjectedTexture(), spotTexture) << "the texture stays";
}

// The texture matrix carries a point on the light's axis to the middle of the texture and points
// on the cone's edge to the texture's edges, through the item's world matrix too.
TEST_F(ProjLightTest, ProjectionMapsTheConeOntoTheTexture)
{
    ASSERT_TRUE(start());
    texture("SpotLight.dds");
    const float outer = 0.5f;
    auto light = spot(Vector3(10, 0, 0), outer);
    // About 12.77: the distance of the cone's edge from the axis, 50 ahead, for a full cone of
    // 0.5.
    const float edge = 50 * std::tan(outer / 2);

    D3DXMATRIX rows;
    // With a null world, the matrix is the identity.
    light->GetTextureMatrix(rows, nullptr);
    EXPECT_TRUE(rows == D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)) << "no world: the identity";

    const Matrix4 identity;
    const Matrix4 world = turnedWorld();
    struct Case
    {
        const char* name;
        Vector3 worldPoint;
        float u, v;
    } cases[] = {
        {"on the axis", Vector3(10, 0, 50), 0.5f, 0.5f},
        {"towards +x: the top edge", Vector3(10 + edge, 0, 50), 0.5f, 0.0f},
        {"towards -y: the right edge", Vector3(10, -edge, 50), 1.0f, 0.5f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // With an identity world, the rows take world points straight to texture coordinates.
        light->GetTextureMatrix(rows, &identity);
        // The D3DX matrix is read as four rows of four floats, the layout projectRows expects.
        auto uv = projectRows(reinterpret_cast<const Vec4*>(&rows.m[0][0]), c.worldPoint);
        EXPECT_NEAR(uv[0], c.u, 1e-4);
        EXPECT_NEAR(uv[1], c.v, 1e-4);
        // The same point given in the turned world's object space.
        const Vector3 object(-c.worldPoint.z, c.worldPoint.y, c.worldPoint.x - 5);
        // Object (-z, y, x - 5) inverts turnedWorld's mapping. For example, world (10, 0, 50)
        // becomes object (-50, 0, 5), and the rows built with that world must give the same (u,
        // v).
        light->GetTextureMatrix(rows, &world);
        uv = projectRows(reinterpret_cast<const Vec4*>(&rows.m[0][0]), object);
        EXPECT_NEAR(uv[0], c.u, 1e-4);
        EXPECT_NEAR(uv[1], c.v, 1e-4);
    }

    D3DXVECTOR4 direction, position;
    // The light's +z direction seen from turnedWorld's object space is (-1, 0, 0). Its world
    // position (10, 0, 0) becomes object (0, 0, 5). Both come back with w = 0.
    light->GetObjectSpaceVectors(world, direction, position);
    EXPECT_NEAR(direction.x, -1, 1e-6);
    EXPECT_NEAR(direction.y, 0, 1e-6);
    EXPECT_NEAR(direction.z, 0, 1e-6);
    EXPECT_EQ(direction.w, 0);
    EXPECT_NEAR(position.x, 0, 1e-5);
    EXPECT_NEAR(position.z, 5, 1e-5);
    EXPECT_EQ(position.w, 0);

    // Shining along the x axis, where the usual up vector is parallel to the view.
    light->SetTransform(Matrix4(Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1), Vector3(0, 0, 0)));
    // A point 50 along the new x axis must still map to the middle, which shows the matrix stays
    // finite for this direction.
    light->GetTextureMatrix(rows, &identity);
    const auto uv = projectRows(reinterpret_cast<const Vec4*>(&rows.m[0][0]), Vector3(50, 0, 0));
    EXPECT_NEAR(uv[0], 0.5f, 1e-4);
    EXPECT_NEAR(uv[1], 0.5f, 1e-4);
}

TEST_F(ProjLightTest, ClipTextureHoldsTransparentBlackThenOpaqueWhite)
{
    ASSERT_TRUE(start());
    // Collects the assertion reports raised while it lives, instead of letting them stop the run.
    restest::AssertCapture asserts;
    std::unique_ptr<DXClipTexture> clip(static_cast<DXClipTexture*>(createDXClipTexture(1, "")));
    auto liveDefaultPool = [] { return d3d::deviceStats(renderer->GetDevice()).liveDefaultPoolResources; };
    const UINT before = liveDefaultPool();
    // Each named device call fails once. The load must then keep no texture, report max step 0 and
    // leave no default-pool resource alive.
    for (const char* call : {"LockRect", "AddDirtyRect", "UpdateTexture"})
    {
        SCOPED_TRACE(call);
        d3d::failNextCall(call);
        clip->LoadTo(1);
        EXPECT_EQ(clip->GetD3DTexture(), nullptr) << "an unfilled texture is not kept";
        EXPECT_EQ(clip->GetMaxStep(), 0);
        EXPECT_EQ(liveDefaultPool(), before);
        // Unloads between rounds so the next round starts from an empty state.
        clip->Unload(0);
    }
    // One assertion report per failed call.
    EXPECT_EQ(asserts.reports().size(), 3u);

    clip->LoadTo(1);
    ASSERT_EQ(clip->GetStep(), 1);
    // The clip texture is a plain 2D texture, so the cast reaches GetLevelDesc.
    auto* texture = static_cast<IDirect3DTexture8*>(clip->GetD3DTexture());
    D3DSURFACE_DESC desc{};
    texture->GetLevelDesc(0, &desc);
    // Two texels wide, one high, 32-bit ARGB, in the default pool.
    EXPECT_EQ(desc.Width, 2u);
    EXPECT_EQ(desc.Height, 1u);
    EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
    IDirect3DSurface8* surface = clip->GetSurface(0);
    // Texel 0 is transparent black and texel 1 is opaque white.
    EXPECT_EQ(textest::texels(surface), (std::vector<DWORD>{0x00000000u, 0xFFFFFFFFu}));
    // A surface obtained from GetSurface goes back through ReleaseSurface.
    clip->ReleaseSurface(surface);
}

// Through the renderer's item drawing: a projected light reaches the manager's projected list,
// an omni light its omni list, a device light neither; a refusing material takes no lights.
TEST_F(ProjLightTest, LightsAreSortedByKind)
{
    ASSERT_TRUE(start());
    DXProjLightMgr* manager = renderer->GetProjLightMgr();
    ASSERT_NE(manager, nullptr);
    DXProjLight projected;
    projected.SetType(3);
    DXOmniLight omni;
    // An ordinary device light of point type: it belongs to neither of the manager's lists.
    std::unique_ptr<DXLight> point(static_cast<DXLight*>(createDXLight(5, "Light")));
    point->SetType(lightPoint);
    EffectList effects;
    // The order in the list mixes the three kinds, so sorting does not depend on position.
    effects.resize(3);
    effects.at(0) = point.get();
    effects.at(1) = &omni;
    effects.at(2) = &projected;
    PassMaterial accepting;
    SnapshotGeometry geometry(litFormat, unitBox(), nullptr);
    RenderItem item;
    item.geometry = &geometry;
    item.material = &accepting;
    item.effects = &effects;
    draw({&item});
    // After one draw the manager holds one projected light and one omni light.
    EXPECT_EQ(manager->GetProjectedLightCount(), 1);
    EXPECT_EQ(manager->GetOmniLightCount(), 1);
    // The projected light is not loaded and the omni programs are missing: the passes end
    // without drawing.
    EXPECT_TRUE(geometry.draws.empty());

    // A material that refuses projected lights.
    class Refusing : public PassMaterial
    {
    public:
        bool AcceptsProjectedLights() override { return false; }
    } refusing;
    item.material = &refusing;
    // After this draw both counts are 0, so the counts reflect the lights gathered in the latest
    // draw only.
    draw({&item});
    EXPECT_EQ(manager->GetProjectedLightCount(), 0);
    EXPECT_EQ(manager->GetOmniLightCount(), 0);
}

// The fixed pipeline: one pass per projected light over the lit items inside its frustum, with
// the pass's device light on, the projected texture on stage 0 and the item's texture on stage 1.
TEST_F(ProjLightTest, FixedPipelinePassesDrawEachLightOverTheItemsItTouches)
{
    ASSERT_TRUE(start());
    DXProceduralTexture* spotTexture = texture("SpotLight.dds");
    DXProceduralTexture* wall = texture("wall");
    // Two loaded lights at the same place, each with its own device index.
    auto first = spot(Vector3(0, 0, 0));
    auto second = spot(Vector3(0, 0, 0));
    // The indices whose enable states each snapshot records, in this order.
    std::vector<int> lights = {first->GetDeviceIndex(), second->GetDeviceIndex()};
    EffectList effects;
    effects.resize(2);
    effects.at(0) = first.get();
    effects.at(1) = second.get();

    SnapshotGeometry lit(litFormat, unitBox(), &lights), behind(litFormat, unitBox(), &lights),
        noNormals(unlitFormat, unitBox(), &lights);
    PassMaterial textured(wall), plain;
    // The light at the origin shines along +z, so `ahead` is inside its frustum and `back` is
    // outside.
    const Matrix4 ahead(Vector3(0, 0, 50)), back(Vector3(0, 0, -50));
    RenderItem a, b, c, d;
    a.geometry = &lit;
    a.material = &textured;
    a.world = &ahead;
    b.geometry = &behind;
    b.material = &plain;
    b.world = &back;
    c.geometry = &noNormals;
    c.material = &plain;
    c.world = &ahead;
    // An item with no geometry takes part in the passes without being drawn.
    d.material = &plain; // no geometry
    d.world = &back;     // the world transform the items' own drawing leaves last
    for (RenderItem* item : {&a, &b, &c, &d}) item->effects = &effects;

    d3d::recordJournal(true);
    // The null entry in the item list is passed through as well.
    draw({&a, &b, nullptr, &c, &d});
    // The item 50 behind gets no pass, and the one without normals gets none either.
    EXPECT_TRUE(behind.draws.empty()) << "outside the frustum";
    EXPECT_TRUE(noNormals.draws.empty()) << "no normals";
    // Each of the two lights draws the lit item once.
    ASSERT_EQ(lit.draws.size(), 2u) << "one pass per light";
    for (size_t pass = 0; pass < 2; ++pass)
    {
        SCOPED_TRACE(pass);
        const DrawState& s = lit.draws[pass];
        // Pass 0 enables only the first device light and pass 1 only the second.
        EXPECT_EQ(s.lightsOn, (pass == 0 ? std::vector<int>{1, 0} : std::vector<int>{0, 1}));
        // Additive blending (ONE, ONE), a depth bias of 2 and no depth writes, so the pass adds
        // light over the colour already drawn.
        EXPECT_EQ(s.alphaBlend, 1u);
        EXPECT_EQ(s.srcBlend, static_cast<DWORD>(D3DBLEND_ONE));
        EXPECT_EQ(s.destBlend, static_cast<DWORD>(D3DBLEND_ONE));
        EXPECT_EQ(s.zBias, 2u);
        EXPECT_EQ(s.zWrite, 0u);
        // A vertex shader equal to the vertex format means the fixed pipeline.
        EXPECT_EQ(s.vertexShader, litFormat);
        // Stage 0 holds the spot texture and stage 1 holds the material's base texture.
        EXPECT_EQ(s.textures[0], spotTexture->GetD3DTexture());
        EXPECT_EQ(s.textures[1], wall->GetD3DTexture());
        // Stage 0 takes its coordinates from the camera-space position through a projected
        // four-component transform.
        EXPECT_EQ(s.texCoordIndex0, D3DTSS_TCI_CAMERASPACEPOSITION);
        EXPECT_EQ(s.transformFlags0, static_cast<DWORD>(D3DTTFF_COUNT4 | D3DTTFF_PROJECTED));
        // The world transform is the item's own, whose translation z is 50.
        EXPECT_EQ(s.world.m[3][2], 50.0f) << "the item's own placement";
        // Camera space to the texture: the item's centre lies on the light's axis.
        const Vector3 camera = renderer->GetView().transformPoint(Vector3(0, 0, 50));
        // The item's centre (0, 0, 50), carried through the view, lands in the middle of the spot
        // texture through the stage 0 matrix.
        const auto uv = projectMatrix(s.texture0, camera);
        EXPECT_NEAR(uv[0], 0.5f, 1e-3);
        EXPECT_NEAR(uv[1], 0.5f, 1e-3);
    }
    // The passes leave the lights off and the usual states behind.
    BOOL on = TRUE;
    // After the passes, the last pass's light is off again.
    renderer->GetDevice()->GetLightEnable(static_cast<DWORD>(lights[1]), &on);
    EXPECT_FALSE(on);
    EXPECT_EQ(renderState(D3DRS_ALPHABLENDENABLE), 0u);
    EXPECT_EQ(renderState(D3DRS_ZWRITEENABLE), 1u);
    EXPECT_EQ(renderState(D3DRS_ZBIAS), 0u) << "the closing states of the omni passes";
    EXPECT_EQ(renderState(D3DRS_SRCBLEND), static_cast<DWORD>(D3DBLEND_SRCALPHA));
    // Stage 0 is back to coordinate set 0 with a two-component transform.
    EXPECT_EQ(stageState(0, D3DTSS_TEXCOORDINDEX), 0u);
    EXPECT_EQ(stageState(0, D3DTSS_TEXTURETRANSFORMFLAGS), static_cast<DWORD>(D3DTTFF_COUNT2));
    // The renderer's last-material record is cleared.
    EXPECT_EQ(renderer->GetLastMaterial(), nullptr);
}

// The shader pipeline: the textured variant of the one-light programs, fed the light's constants.
TEST_F(ProjLightTest, ShaderPassesBindTheProgramsAndTheLightsConstants)
{
    // Programs are written before start so the renderer can find them.
    writeShaders();
    ASSERT_TRUE(start());
    texture("SpotLight.dds");
    DXProceduralTexture* wall = texture("wall");
    auto light = spot(Vector3(10, 0, 0));
    EffectList effects;
    effects.resize(1);
    effects.at(0) = light.get();
    // Around object (-50, 0, 5), which is world (10, 0, 50), on the light's axis.
    SnapshotGeometry geometry(litFormat, Box3(Vector3(-51, -1, 4), Vector3(-49, 1, 6)), nullptr);
    PassMaterial textured(wall);
    const Matrix4 world = turnedWorld();
    RenderItem item;
    item.geometry = &geometry;
    item.material = &textured;
    item.world = &world;
    item.effects = &effects;

    // PrepareShaders makes the four program pairs, each with one reference.
    ASSERT_TRUE(renderer->GetProjLightMgr()->PrepareShaders());
    const std::string folder = ".\\Vudur\\Effects\\Lights\\";
    for (const char* name : {"proj_light1", "proj_light2", "proj_light1_diff", "proj_light2_diff"})
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(renderer->GetShaderReferences((folder + name + ".vsh").c_str(), true), 1);
        EXPECT_EQ(renderer->GetShaderReferences((folder + name + ".psh").c_str(), false), 1);
    }
    DWORD vertex = 0, pixel = 0;
    // CreateShader on a file that is already made returns its handle. The matching ReleaseShader
    // below brings the reference count back to 1.
    ASSERT_EQ(renderer->CreateShader((folder + "proj_light1_diff.vsh").c_str(), nullptr, 0, nullptr, true, false,
                                     &vertex),
              S_OK);
    ASSERT_EQ(renderer->CreateShader((folder + "proj_light1_diff.psh").c_str(), nullptr, 0, nullptr, false, false,
                                     &pixel),
              S_OK);
    renderer->ReleaseShader(vertex, true);
    renderer->ReleaseShader(pixel, false);

    draw({&item});
    ASSERT_EQ(geometry.draws.size(), 1u);
    const DrawState& s = geometry.draws[0];
    // The pass binds the textured one-light programs.
    EXPECT_EQ(s.vertexShader, vertex);
    EXPECT_EQ(s.pixelShader, pixel);
    EXPECT_EQ(s.srcBlend, static_cast<DWORD>(D3DBLEND_ONE));
    EXPECT_EQ(s.textures[1], wall->GetD3DTexture());
    // Constants c4 to c7 hold the object-space direction, object-space position, diffuse with
    // alpha 1, and attenuation with the range in w.
    EXPECT_NEAR(s.vertexConstants[4][0], -1, 1e-6) << "direction in object space";
    EXPECT_NEAR(s.vertexConstants[5][2], 5, 1e-5) << "position in object space";
    EXPECT_EQ(s.vertexConstants[6], (Vec4{0.25f, 0.5f, 0.75f, 1}));
    EXPECT_EQ(s.vertexConstants[7], (Vec4{1, 0, 0, 200}));
    // Rows c8 to c11 carry object (-50, 0, 5), which is world (10, 0, 50) on the axis, to the
    // middle of the texture.
    const auto uv = projectRows(&s.vertexConstants[8], Vector3(-50, 0, 5));
    EXPECT_NEAR(uv[0], 0.5f, 1e-4);
    EXPECT_NEAR(uv[1], 0.5f, 1e-4);
    // c0-c3 carry the object point to the same clip position as world, view and projection do.
    const Vector3 viewed = renderer->GetView().transformPoint(world.transformPoint(Vector3(-50, 0, 5)));
    const Matrix4& p = renderer->GetProjection();
    const float* pm = p.data();
    // Rows c0 to c3 are the transposed world-view-projection. Row r dotted with (object, 1) must
    // equal column r of the projection applied to the viewed point, where pm[4·i + r] is row i,
    // column r.
    for (int row = 0; row < 4; ++row)
    {
        const Vec4& c = s.vertexConstants[row];
        const float fromConstants = c[0] * -50 + c[1] * 0 + c[2] * 5 + c[3];
        const float expected = viewed.x * pm[row] + viewed.y * pm[4 + row] + viewed.z * pm[8 + row] + pm[12 + row];
        // The tolerance grows with the size of the expected value.
        EXPECT_NEAR(fromConstants, expected, 1e-3 * (1 + std::fabs(expected))) << row;
    }
    EXPECT_EQ(renderState(D3DRS_ZBIAS), 0u) << "the closing states of the omni passes";
    EXPECT_EQ(renderState(D3DRS_ALPHABLENDENABLE), 0u);

    // Releasing the shaders drops the reference to 0 and empties the projected list.
    renderer->GetProjLightMgr()->ReleaseShaders();
    EXPECT_EQ(renderer->GetShaderReferences((folder + "proj_light1_diff.vsh").c_str(), true), 0);
    EXPECT_EQ(renderer->GetProjLightMgr()->GetProjectedLightCount(), 0);
}

// Omni lights light the lit items within 0.7 of their range on every axis, in one shader pass each.
TEST_F(ProjLightTest, OmniPassesDrawTheItemsInRange)
{
    writeShaders();
    ASSERT_TRUE(start());
    DXProceduralTexture* wall = texture("wall");
    DXOmniLight lamp, dark;
    lamp.SetTransform(Matrix4(Vector3(0, 0, 0)));
    // Range 10 gives a reach of 0.7 × 10 = 7 on each axis.
    lamp.SetAttenuation(1, 0, 0, 10);
    lamp.SetDiffuse(Vector3(0.5f, 0.25f, 1));
    // Range 0: this light adds no pass.
    dark.SetAttenuation(1, 0, 0, 0);
    EffectList effects;
    effects.resize(2);
    effects.at(0) = &lamp;
    effects.at(1) = &dark;
    SnapshotGeometry near(litFormat, unitBox(), nullptr), blendedNear(litFormat, unitBox(), nullptr),
        far(litFormat, unitBox(), nullptr);
    PassMaterial textured(wall), blended(nullptr, materialBlended);
    // The box's nearest corner from 8.01 is at 7.01 on every axis, past the reach of 7, so item c
    // is just out.
    const Matrix4 here(Vector3(0, 0, 0)), justOut(Vector3(8.01f, 8.01f, 8.01f));
    RenderItem a, b, c;
    a.geometry = &near;
    a.material = &textured;
    a.world = &here;
    b.geometry = &blendedNear;
    b.material = &blended;
    b.world = &here;
    c.geometry = &far;
    c.material = &textured;
    c.world = &justOut;
    for (RenderItem* item : {&a, &b, &c}) item->effects = &effects;

    draw({&a, &b, &c});
    EXPECT_TRUE(far.draws.empty()) << "just outside the light's reach";
    ASSERT_EQ(near.draws.size(), 1u) << "the light of range 0 draws nothing";
    ASSERT_EQ(blendedNear.draws.size(), 1u);
    // The renderer's global direction cube must be loaded by the omni passes.
    auto* cube = globalRenormMap->GetD3DTexture();
    ASSERT_NE(cube, nullptr) << "the direction cube is loaded for the passes";
    for (const DrawState* s : {&near.draws[0], &blendedNear.draws[0]})
    {
        // Constant c10 holds the light position with the range in w.
        EXPECT_EQ(s->vertexConstants[10], (Vec4{0, 0, 0, 10}));
        EXPECT_EQ(s->vertexConstants[4], (Vec4{0.00001f, 0, 0.5f, 1}));
        // Pixel constant c0 holds the diffuse colour with alpha 1.
        EXPECT_EQ(s->pixelConstants[0], (Vec4{0.5f, 0.25f, 1, 1}));
        EXPECT_EQ(s->pixelConstants[1], (Vec4{1, 1, 1, 1}));
        // The cube is on stages 2 and 3, and stage 2 uses a three-component transform.
        EXPECT_EQ(s->textures[2], cube);
        EXPECT_EQ(s->textures[3], cube);
        EXPECT_EQ(s->transformFlags2, static_cast<DWORD>(D3DTTFF_COUNT3));
        // Alpha-tested blending (SRCALPHA, ONE) with a depth bias of 2 and no depth writes.
        EXPECT_EQ(s->alphaBlend, 1u);
        EXPECT_EQ(s->alphaTest, 1u);
        EXPECT_EQ(s->srcBlend, static_cast<DWORD>(D3DBLEND_SRCALPHA));
        EXPECT_EQ(s->destBlend, static_cast<DWORD>(D3DBLEND_ONE));
        EXPECT_EQ(s->zWrite, 0u);
        EXPECT_EQ(s->zBias, 2u);
        EXPECT_NE(s->vertexShader, 0u);
        EXPECT_NE(s->pixelShader, 0u);
    }
    EXPECT_EQ(near.draws[0].textures[0], wall->GetD3DTexture());
    // Pixel constant c2 has w = 1 for an unblended material and 0 for one with materialBlended
    // set.
    EXPECT_EQ(near.draws[0].pixelConstants[2], (Vec4{1, 1, 1, 1}));
    EXPECT_EQ(blendedNear.draws[0].textures[0], nullptr);
    EXPECT_EQ(blendedNear.draws[0].pixelConstants[2], (Vec4{1, 1, 1, 0})) << "a blended material";
    EXPECT_NE(near.draws[0].vertexShader, blendedNear.draws[0].vertexShader) << "textured and untextured programs";
    // Constant c5 is the first row of the transposed world. The world here is a pure translation
    // to the origin, so the row is (1, 0, 0, 0).
    EXPECT_EQ(near.draws[0].vertexConstants[5], (Vec4{1, 0, 0, 0})) << "the transposed world matrix";

    // Preset to 1 so that a read of 0 shows the pass unbound its pixel shader.
    DWORD shader = 1;
    renderer->GetDevice()->GetPixelShader(&shader);
    EXPECT_EQ(shader, 0u);
    EXPECT_EQ(renderState(D3DRS_ZBIAS), 0u);
    // The usual states return: depth bias 0, INVSRCALPHA destination blend, and a two-component
    // stage 2 transform.
    EXPECT_EQ(renderState(D3DRS_DESTBLEND), static_cast<DWORD>(D3DBLEND_INVSRCALPHA));
    EXPECT_EQ(stageState(2, D3DTSS_TEXTURETRANSFORMFLAGS), static_cast<DWORD>(D3DTTFF_COUNT2));

    // ReleaseOmniShaders drops the omni programs' references to 0.
    renderer->GetProjLightMgr()->ReleaseOmniShaders();
    EXPECT_EQ(renderer->GetShaderReferences("Vudur\\Effects\\Lights\\omni_vt.dat", true), 0);
    EXPECT_EQ(renderer->GetShaderReferences("Vudur\\Effects\\Lights\\omni_pnt.dat", false), 0);
}

// A device reset deletes every shader: the omni passes after it make their programs again rather
// than binding handles that no longer exist.
TEST_F(ProjLightTest, ADirectionCubeThatCannotBeFilledIsNotKept)
{
    writeShaders();
    ASSERT_TRUE(start());
    DXOmniLight lamp;
    lamp.SetAttenuation(1, 0, 0, 10);
    EffectList effects;
    effects.resize(1);
    effects.at(0) = &lamp;
    SnapshotGeometry geometry(litFormat, unitBox(), nullptr);
    PassMaterial plain;
    RenderItem item;
    item.geometry = &geometry;
    item.material = &plain;
    item.effects = &effects;
    // Unloading the cube forces the next omni pass to fill it again.
    globalRenormMap->Unload(0);
    {
        restest::AssertCapture asserts;
        // CopyRects fails once while the cube is filled, and the assertion it raises is captured.
        d3d::failNextCall("CopyRects");
        draw({&item});
        EXPECT_EQ(globalRenormMap->GetStep(), 0) << "an unfilled cube is given back";
    }
    // With no failure queued, the next draw loads the cube to step 1.
    draw({&item});
    EXPECT_EQ(globalRenormMap->GetStep(), 1) << "the next pass fills it";
}

TEST_F(ProjLightTest, OmniProgramsAreMadeAgainAfterADeviceReset)
{
    writeShaders();
    ASSERT_TRUE(start());
    DXOmniLight lamp;
    lamp.SetAttenuation(1, 0, 0, 10);
    EffectList before, after;
    for (EffectList* list : {&before, &after})
    {
        list->resize(1);
        list->at(0) = &lamp;
    }
    SnapshotGeometry geometry(litFormat, unitBox(), nullptr);
    PassMaterial plain;
    RenderItem item;
    item.geometry = &geometry;
    item.material = &plain;
    item.effects = &before;
    // The untextured vertex program used for the plain material.
    const char* vertexFile = "Vudur\\Effects\\Lights\\omni_vnt.dat";

    draw({&item});
    ASSERT_EQ(geometry.draws.size(), 1u);
    EXPECT_EQ(renderer->GetShaderReferences(vertexFile, true), 1);
    // A new resolution resets the device. The parsed config is kept in the fixture so it stays
    // alive after SetParams.
    auto bigger = textest::parseConfig("DisplayMode { frequency = 0; resolution = {1280, 1024}; }\n");
    renderer->SetParams(bigger.get());
    config = std::move(bigger);
    ASSERT_EQ(renderer->GetWidth(), 1280u);
    // The reset leaves no reference to the omni program.
    EXPECT_EQ(renderer->GetShaderReferences(vertexFile, true), 0);

    item.effects = &after;
    // Drawing after the reset makes the program again, with one reference.
    draw({&item});
    ASSERT_EQ(geometry.draws.size(), 2u);
    EXPECT_EQ(renderer->GetShaderReferences(vertexFile, true), 1) << "made again";
    DWORD handle = 0;
    // The handle CreateShader returns for the file is the one the second pass bound.
    ASSERT_EQ(renderer->CreateShader(vertexFile, nullptr, 0, nullptr, true, false, &handle), S_OK);
    renderer->ReleaseShader(handle, true);
    EXPECT_EQ(geometry.draws[1].vertexShader, handle);
}

// An omni program that cannot be made stops the passes and leaves the device's usual states, not
// those of the pass drawn before.
TEST_F(ProjLightTest, AFailingOmniShaderStopsThePassesAndRestoresTheStates)
{
    // The untextured omni programs are left out, so only the textured item's program can be made.
    writeShaders({"omni_vnt", "omni_pnt"});
    ASSERT_TRUE(start());
    DXProceduralTexture* wall = texture("wall");
    DXOmniLight lamp;
    lamp.SetAttenuation(1, 0, 0, 10);
    EffectList effects;
    effects.resize(1);
    effects.at(0) = &lamp;
    SnapshotGeometry texturedGeometry(litFormat, unitBox(), nullptr), plainGeometry(litFormat, unitBox(), nullptr),
        afterGeometry(litFormat, unitBox(), nullptr);
    PassMaterial textured(wall), plain;
    RenderItem a, b, c;
    a.geometry = &texturedGeometry;
    a.material = &textured;
    b.geometry = &plainGeometry;
    b.material = &plain;
    c.geometry = &afterGeometry;
    c.material = &textured;
    for (RenderItem* item : {&a, &b, &c}) item->effects = &effects;

    // The textured item draws first; the plain item's program fails, and the later textured item
    // is not drawn.
    draw({&a, &b, &c});
    EXPECT_EQ(texturedGeometry.draws.size(), 1u);
    EXPECT_TRUE(plainGeometry.draws.empty());
    EXPECT_TRUE(afterGeometry.draws.empty()) << "nothing is drawn after the failure";
    // Preset to 1 so that a read of 0 shows the pixel shader was unbound.
    DWORD shader = 1;
    renderer->GetDevice()->GetPixelShader(&shader);
    EXPECT_EQ(shader, 0u);
    EXPECT_EQ(renderState(D3DRS_ALPHABLENDENABLE), 0u);
    EXPECT_EQ(renderState(D3DRS_ALPHATESTENABLE), 0u);
    EXPECT_EQ(renderState(D3DRS_ZWRITEENABLE), 1u);
    EXPECT_EQ(renderState(D3DRS_SRCBLEND), static_cast<DWORD>(D3DBLEND_SRCALPHA));
    EXPECT_EQ(renderState(D3DRS_DESTBLEND), static_cast<DWORD>(D3DBLEND_INVSRCALPHA));
    EXPECT_EQ(stageState(2, D3DTSS_TEXTURETRANSFORMFLAGS), static_cast<DWORD>(D3DTTFF_COUNT2));
}

// Shader versions 2.0 have a minor version of 0: no shader pipeline and no omni passes, while the
// projected lights still draw through the fixed pipeline.
TEST_F(ProjLightTest, ShaderVersionsWithoutAMinorPartTakeTheFixedPipeline)
{
    writeShaders();
    d3d::Adapter adapter = d3d::defaultAdapter();
    // Version 2.0 capabilities are set on the adapter before start.
    adapter.caps.VertexShaderVersion = D3DVS_VERSION(2, 0);
    adapter.caps.PixelShaderVersion = D3DPS_VERSION(2, 0);
    d3d::setAdapters({adapter});
    ASSERT_TRUE(start());
    texture("SpotLight.dds");
    auto light = spot(Vector3(0, 0, 0));
    DXOmniLight lamp;
    lamp.SetAttenuation(1, 0, 0, 1000);
    EffectList effects;
    effects.resize(2);
    effects.at(0) = light.get();
    effects.at(1) = &lamp;
    SnapshotGeometry geometry(litFormat, unitBox(), nullptr);
    PassMaterial plain;
    const Matrix4 ahead(Vector3(0, 0, 50));
    RenderItem item;
    item.geometry = &geometry;
    item.material = &plain;
    item.world = &ahead;
    item.effects = &effects;

    d3d::recordJournal(true);
    // PrepareShaders reports failure under these versions.
    EXPECT_FALSE(renderer->GetProjLightMgr()->PrepareShaders());
    draw({&item});
    // The omni light adds no pass; only the projected light's fixed pass draws.
    ASSERT_EQ(geometry.draws.size(), 1u) << "the projected pass only";
    EXPECT_EQ(geometry.draws[0].vertexShader, litFormat);
    // No vertex shader is created at any point.
    EXPECT_EQ(d3d::journalCount("CreateVertexShader"), 0u);
    EXPECT_EQ(renderState(D3DRS_ZBIAS), 1u) << "no omni passes close";
}
} // namespace

namespace
{
// A light whose placement or cone cannot project, or whose texture is not on the device, adds no
// pass in either pipeline; the light beside it still does.
TEST_F(ProjLightTest, LightsThatCannotProjectDrawNoPass)
{
    ASSERT_TRUE(start());
    DXProceduralTexture* spotTexture = texture("SpotLight.dds");
    // NaN and infinity feed the direction, cone and range cases.
    const float nan = std::nanf(""), inf = INFINITY;
    struct Case
    {
        const char* name;
        Vector3 direction;
        float outer, range;
        int type;
    };
    // Each case spoils one value of an otherwise good type 3 light, or uses type 4 with no texture
    // name.
    const std::vector<Case> cases = {
        {"zero direction", Vector3(0, 0, 0), 0.5f, 200, 3},  {"direction NaN", Vector3(nan, 0, 1), 0.5f, 200, 3},
        {"cone NaN", Vector3(0, 0, 1), nan, 200, 3},         {"cone infinite", Vector3(0, 0, 1), inf, 200, 3},
        {"cone 0", Vector3(0, 0, 1), 0, 200, 3},             {"cone negative", Vector3(0, 0, 1), -0.5f, 200, 3},
        {"cone a half turn", Vector3(0, 0, 1), 3.1416f, 200, 3}, {"range NaN", Vector3(0, 0, 1), 0.5f, nan, 3},
        {"range 0", Vector3(0, 0, 1), 0.5f, 0, 3},           {"no texture name", Vector3(0, 0, 1), 0.5f, 200, 4},
    };
    // Without the programs the passes take the fixed pipeline.
    for (bool shaders : {false, true})
    {
        // The programs are written after start, and the shader round still expects the shader
        // pipeline, so they are read when the passes need them.
        if (shaders) writeShaders();
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + (shaders ? ", shaders" : ", fixed pipeline"));
            DXProjLight odd;
            odd.SetType(c.type);
            // The first row of the frame is the light's direction.
            odd.SetTransform(Matrix4(c.direction, Vector3(0, 1, 0), Vector3(-1, 0, 0), Vector3(0, 0, 0)));
            odd.SetCone(c.outer, c.outer / 2);
            odd.SetAttenuation(1, 0, 0, c.range);
            odd.LoadTo(1);
            // A good light is made for each case and is listed after the spoilt one.
            auto good = spot(Vector3(0, 0, 0));
            EffectList effects;
            effects.resize(2);
            effects.at(0) = &odd;
            effects.at(1) = good.get();
            SnapshotGeometry geometry(litFormat, unitBox(), nullptr);
            PassMaterial plain;
            const Matrix4 ahead(Vector3(0, 0, 50));
            RenderItem item;
            item.geometry = &geometry;
            item.material = &plain;
            item.world = &ahead;
            item.effects = &effects;
            draw({&item});
            ASSERT_EQ(geometry.draws.size(), 1u) << "the good light's pass only";
            const DrawState& s = geometry.draws[0];
            // The fixed pipeline shows as a vertex shader equal to the format.
            EXPECT_EQ(s.vertexShader == litFormat, !shaders);
            EXPECT_EQ(s.textures[0], spotTexture->GetD3DTexture());
            // The spoilt light leaves no NaN or infinity in any vertex constant.
            for (const Vec4& row : s.vertexConstants)
                for (float v : row) EXPECT_TRUE(std::isfinite(v));
        }
    }
}

// A device reset forgets the lights set on the device: the fixed-pipeline pass lights with the
// light's own record afterwards, not with a default light.
TEST_F(ProjLightTest, FixedPassesAfterADeviceResetUseTheLightsRecord)
{
    ASSERT_TRUE(start());
    DXProceduralTexture* spotTexture = texture("SpotLight.dds");
    auto light = spot(Vector3(0, 0, 0));
    EffectList effects;
    effects.resize(1);
    effects.at(0) = light.get();
    SnapshotGeometry geometry(litFormat, unitBox(), nullptr);
    PassMaterial plain;
    const Matrix4 ahead(Vector3(0, 0, 50));
    RenderItem item;
    item.geometry = &geometry;
    item.material = &plain;
    item.world = &ahead;
    item.effects = &effects;
    // A resolution change that resets the device in the second round.
    auto bigger = textest::parseConfig("DisplayMode { frequency = 0; resolution = {1280, 1024}; }\n");
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round == 0 ? "before the reset" : "after the reset");
        if (round == 1)
        {
            renderer->SetParams(bigger.get());
            // The config is kept in the fixture so it outlives SetParams.
            config = std::move(bigger);
            spotTexture->LoadTo(1); // as the resource manager does for a touched texture
        }
        draw({&item});
        ASSERT_EQ(geometry.draws.size(), static_cast<size_t>(round + 1));
        D3DLIGHT8 onDevice{};
        // After the reset the light's slot still holds its own record: directional, with diffuse
        // (0.25, 0.5, 0.75) and direction +z.
        ASSERT_EQ(renderer->GetDevice()->GetLight(static_cast<DWORD>(light->GetDeviceIndex()), &onDevice), D3D_OK);
        EXPECT_EQ(onDevice.Type, D3DLIGHT_DIRECTIONAL);
        EXPECT_EQ(onDevice.Diffuse.r, 0.25f);
        EXPECT_EQ(onDevice.Diffuse.b, 0.75f);
        EXPECT_EQ(onDevice.Direction.z, 1.0f);
    }
}
} // namespace

namespace
{
// An omni light placed at no number, or at infinity, reaches nothing; one of infinite range
// reaches everything.
TEST_F(ProjLightTest, OmniLightsOutsideTheNumbersReachNothing)
{
    writeShaders();
    ASSERT_TRUE(start());
    const float nan = std::nanf(""), inf = INFINITY;
    struct Case
    {
        const char* name;
        Vector3 at;
        float range;
        bool draws;
    };
    // An infinite range reaches an item 100 away. NaN or infinite placements, and a NaN range,
    // reach nothing.
    const std::vector<Case> cases = {
        {"at the item", Vector3(0, 0, 0), 10, true},
        {"range infinite", Vector3(100, 0, 0), inf, true},
        {"range NaN", Vector3(0, 0, 0), nan, false},
        {"position NaN", Vector3(nan, 0, 0), 10, false},
        {"position infinite", Vector3(inf, 0, 0), 10, false},
        {"position and range infinite", Vector3(inf, inf, inf), inf, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DXOmniLight lamp;
        // The matrix holds a translation only, placing the lamp at `at`.
        lamp.SetTransform(Matrix4(c.at));
        lamp.SetAttenuation(1, 0, 0, c.range);
        EffectList effects;
        effects.resize(1);
        effects.at(0) = &lamp;
        SnapshotGeometry geometry(litFormat, unitBox(), nullptr);
        PassMaterial plain;
        RenderItem item;
        item.geometry = &geometry;
        item.material = &plain;
        item.effects = &effects;
        draw({&item});
        // A draw shows the lamp reached the item at the origin.
        EXPECT_EQ(geometry.draws.size(), c.draws ? 1u : 0u);
    }
}
} // namespace
