// Drawing on the headless device: render items with their materials and effect lists, the frame's
// call order, sprite batches and the start-up picture.
#include "ModelTestSupport.h"
#include "ResourceTestSupport.h"

#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Lights/DXProjLightMgr.h"
#include "Pendrel/Include/Lights/Light.h"
#include "Pendrel/Include/Materials/DXMaterial.h"
#include "Pendrel/Include/Renderer/RenderItem.h"
#include "Pendrel/Include/Renderer/VolumeEffect.h"
#include "Pendrel/Include/Textures/DXDefTexture.h"
#include "Pendrel/Include/Textures/TextureKinds.h"
#include "common/include/ConfigParser.h"
#include "platform/d3d8/d3d8test.h"
#include "platform/tests/ImageFiles.h"
#include "platform/win32/windows_ui.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace d3d = platform::d3d8;
using namespace Graphics;
using restest::PrintCapture;

namespace
{
using Log = std::vector<std::string>;

std::unique_ptr<ConfigParser> parseConfig(std::string text)
{
    if (text.empty() || text.back() != '\n') text += '\n';
    // After each "\r" goes in, the "\n" it belongs to has moved one place right, so the next
    // search starts two past the old position; "a\nb\n" becomes "a\r\nb\n" and then "a\r\nb\r\n",
    // and no "\n" is found twice.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) text.insert(at, "\r");
    auto config = std::make_unique<ConfigParser>();
    // A text the parser refuses fails the test and is printed with the failure, but a config
    // object is still returned.
    EXPECT_TRUE(config->parse(text.c_str(), static_cast<int32_t>(text.size()))) << text;
    return config;
}

// Draws one triangle of untransformed positions.
class TriangleGeometry : public modeltest::FakeGeometry
{
public:
    // Nine floats are three XYZ positions; stride 12 is three 4-byte floats, which matches the
    // D3DFVF_XYZ format that LoggingMaterial sets before calling this.
    void Draw(const RenderItem&) override
    {
        const float corners[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        globalDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, corners, 12);
    }
};

// Sets a cull mode and the fixed-pipeline format, then draws the item's geometry; logs its name.
class LoggingMaterial : public DXMaterial
{
public:
    // The log is held by reference, so it must outlive the material; name_ belongs to the base
    // class and so is assigned in the body.
    LoggingMaterial(Log& log, std::string name, bool acceptsLights = true)
        : log_(log), acceptsLights_(acceptsLights)
    {
        name_ = std::move(name);
    }
    const std::string& GetClassName() const override
    {
        static const std::string name = "LoggingMaterial";
        return name;
    }
    float GetLoadPriority() const override { return 0; }
    int GetStep() const override { return 0; }
    int GetMaxStep() const override { return 0; }
    void LoadToStep(int) override {}
    void Unload(int) override {}
    // The name is logged before the geometry check, so an item without geometry still shows as
    // rendered without reaching the device.
    void Render(const RenderItem& item) override
    {
        log_.push_back("render " + name_);
        if (!item.geometry) return;
        // These go through the renderer rather than the device, which lets the renderer pass a
        // repeated state to the device only once.
        renderer->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        renderer->SetVertexShader(D3DFVF_XYZ);
        item.geometry->Draw(item);
    }
    void DrawBatch() override { log_.push_back("batch " + name_); }
    IDirect3DBaseTexture8* GetD3DTexture() override { return nullptr; }
    int GetTextureCount() override { return 0; }
    Texture* GetMaterialTexture(int) override { return nullptr; }
    // Reports the acceptsLights flag from the constructor; the effect-list test uses false to keep
    // projected lights away from the light manager.
    bool AcceptsProjectedLights() override { return acceptsLights_; }

private:
    Log& log_;
    bool acceptsLights_;
};

// A light-like effect; kinds above 0 are lights of the projected-light passes (spot lights).
class LoggingEffect : public DXVolumeEffect, public Light
{
public:
    // kind_ decides whether the object acts as a light: above 0 it is returned by GetLight and
    // counts as local; 0 gives an effect with no light.
    LoggingEffect(Log& log, std::string name, int kind) : log_(log), kind_(kind) { name_ = std::move(name); }
    const std::string& GetClassName() const override
    {
        static const std::string name = "LoggingEffect";
        return name;
    }
    float GetLoadPriority() const override { return 0; }
    int GetStep() const override { return 0; }
    int GetMaxStep() const override { return 0; }
    void LoadToStep(int) override {}
    void Unload(int) override {}
    float GetRange() const override { return 1; }
    void* GetParamBlock() override { return nullptr; }
    // Logs as "apply <name> <pass>", for example "apply lamp 0", so the tests can read the order
    // in which effects were applied.
    void Apply(int pass) override { log_.push_back("apply " + name_ + " " + std::to_string(pass)); }
    Light* GetLight() override { return kind_ > 0 ? this : nullptr; }
    int GetProjectedKind() const override { return kind_; }
    bool IsLocalLight() const override { return kind_ > 0; }

    // The Light interface is filled with no-ops and zero values; the only real answer is
    // GetLightKind, which gives a spot light.
    void SetType(int) override {}
    void SetAmbient(const Vector3&) override {}
    void SetDiffuse(const Vector3&) override {}
    void SetSpecular(const Vector3&) override {}
    void SetCone(float, float) override {}
    void SetAttenuation(float, float, float, float) override {}
    using Light::GetType;
    int GetLightKind() const override { return lightSpot; }
    Vector3 GetAmbient() const override { return {}; }
    Vector3 GetDiffuse() const override { return {}; }
    Vector3 GetSpecular() const override { return {}; }
    void GetCone(float&, float&) const override {}
    void GetAttenuation(float&, float&, float&, float&) const override {}

private:
    Log& log_;
    int kind_;
};

class DrawTest : public ::testing::Test
{
protected:
    // Each test starts from a fresh fake device: module attach must return 1, the resource manager
    // must initialise, and a 300 by 300 window is made for the renderer to use.
    void SetUp() override
    {
        d3d::resetAll();
        ASSERT_EQ(graphicsModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr), 1);
        // The module's texture manager joins the resource manager when it initialises.
        ASSERT_TRUE(resources.manager.initialize());
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "DrawTestWindow";
        RegisterClassA(&wc);
        window = CreateWindowExA(0, "DrawTestWindow", "D", 0, 100, 100, 300, 300, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        // The module is detached before the window is destroyed, then the fake device state is
        // reset for the next test.
        graphicsModuleEntry(nullptr, DLL_PROCESS_DETACH, nullptr);
        DestroyWindow(window);
        d3d::resetAll();
    }
    // The display block with frequency 0 always comes first; extra text follows it, and the config
    // lives in a fixture member.
    bool start(const std::string& extra = "")
    {
        config = parseConfig("DisplayMode { frequency = 0; }\n" + extra);
        return renderer->initialize(config.get(), window);
    }
    // The journal's entries of these names, as "name arguments".
    static Log calls(std::initializer_list<std::string> names)
    {
        // Entries come out in journal order, whatever the order of the names asked for; an entry
        // with no arguments gives just its name.
        Log out;
        for (const d3d::JournalEntry& e : d3d::journal())
            for (const std::string& n : names)
                if (e.name == n) out.push_back(e.name + (e.arguments.empty() ? "" : " " + e.arguments));
        return out;
    }

    restest::ManagerScope resources{false};
    PrintCapture print;
    HWND window = nullptr;
    std::unique_ptr<ConfigParser> config;
    Log log;
};

// Items drawn in a frame keep their order, set their world transform only when its pointer changes
// and skip null entries; the material of each item draws it.
TEST_F(DrawTest, FrameDrawsItemsInOrderWithTheirMaterials)
{
    ASSERT_TRUE(start());
    TriangleGeometry geometry;
    LoggingMaterial a(log, "a"), b(log, "b");
    const Matrix4 placed(Vector3(5, 0, 0));
    RenderItem first, second, third, bare;
    first.geometry = second.geometry = third.geometry = &geometry;
    first.material = &a;
    second.material = &b;
    third.material = &a;
    first.world = second.world = &placed;
    bare.geometry = &geometry; // no material: nothing drawn
    // Five entries: two nulls and the material-less item give no render, so three draws are
    // expected.
    RenderItem* items[] = {&first, nullptr, &second, &bare, &third};

    renderer->SetRenderMode(2);
    // Recording starts after start(), so calls made while the device was set up are not in the
    // journal.
    d3d::recordJournal(true);
    renderer->Clear(true, true, false, nullptr);
    renderer->BeginScene();
    renderer->DrawItems(items, 5);
    renderer->EndScene();
    ASSERT_TRUE(renderer->Present());

    EXPECT_EQ(log, (Log{"render a", "render b", "render a"}));
    const Log frame = calls({"Clear", "BeginScene", "SetTransform", "DrawPrimitiveUP", "EndScene", "Present"});
    // Nine entries: Clear, BeginScene, one SetTransform for both placed items, two draws, a second
    // SetTransform for the third item, one draw, EndScene and Present.
    ASSERT_EQ(frame.size(), 9u);
    EXPECT_EQ(frame[0].rfind("Clear", 0), 0u);
    EXPECT_EQ(frame[1], "BeginScene");
    // 256 is D3DTS_WORLD.
    EXPECT_EQ(frame[2].rfind("SetTransform 256", 0), 0u) << "the placed items share one world transform";
    EXPECT_EQ(frame[3].rfind("DrawPrimitiveUP", 0), 0u);
    EXPECT_EQ(frame[4].rfind("DrawPrimitiveUP", 0), 0u);
    EXPECT_EQ(frame[5].rfind("SetTransform 256", 0), 0u) << "the third item has no transform: the identity";
    EXPECT_EQ(frame[6].rfind("DrawPrimitiveUP", 0), 0u);
    EXPECT_EQ(frame[7], "EndScene");
    EXPECT_EQ(frame[8].rfind("Present", 0), 0u);
    // Three draw calls, one for each Render that reached TriangleGeometry.
    EXPECT_EQ(d3d::deviceStats(renderer->GetDevice()).drawCalls, 3u);
    EXPECT_EQ(d3d::journalCount("SetRenderState"), 2u) << "cull mode and the fog switch reach the device once";
    // The third item's material is the last one used.
    EXPECT_EQ(renderer->GetLastMaterial(), &a);

    // A null array or a count of zero draws nothing, so the log keeps its three entries.
    renderer->DrawItems(nullptr, 3);
    renderer->DrawItems(items, 0);
    EXPECT_EQ(log.size(), 3u);
}

// A new view sets WORLD to the identity behind the items: the next item sets its own matrix again,
// even when its pointer is the one remembered.
TEST_F(DrawTest, ItemsDrawnAfterANewViewSetTheirWorldAgain)
{
    ASSERT_TRUE(start());
    TriangleGeometry geometry;
    LoggingMaterial material(log, "m");
    const Matrix4 placed(Vector3(10, 20, 30));
    RenderItem item;
    item.geometry = &geometry;
    item.material = &material;
    item.world = &placed;
    RenderItem* items[] = {&item};
    renderer->BeginScene();
    renderer->DrawItems(items, 1);
    // The new view resets WORLD, so the second DrawItems must send &placed again; the translation
    // row _41.._43 read back afterwards shows it was sent.
    renderer->SetViewParams(ViewParams(0));
    renderer->DrawItems(items, 1);
    renderer->EndScene();
    D3DMATRIX world{};
    renderer->GetDevice()->GetTransform(D3DTS_WORLD, &world);
    EXPECT_EQ(std::make_tuple(world._41, world._42, world._43), std::make_tuple(10.0f, 20.0f, 30.0f));
}

TEST_F(DrawTest, DrawItemAndDrawBatchReachTheMaterial)
{
    ASSERT_TRUE(start());
    LoggingMaterial a(log, "a");
    RenderItem item;
    item.material = &a;
    // The item has no geometry, so Render logs and returns, but the renderer still records the
    // material.
    renderer->DrawItem(&item);
    EXPECT_EQ(renderer->GetLastMaterial(), &a);
    renderer->DrawBatch(RenderBatch{&a});
    // An empty batch logs nothing, which shows that DrawBatch reaches no material without one.
    renderer->DrawBatch(RenderBatch{});
    EXPECT_EQ(log, (Log{"render a", "batch a"}));
    EXPECT_EQ(renderer->GetLastMaterial(), nullptr) << "after a batch the next item sets all its states";
}

// The effect list is applied when it or the first material's acceptance of projected lights
// changes; lights with a projected kind reach the light manager only for accepting materials, and
// the light passes follow the items.
TEST_F(DrawTest, EffectListsAreAppliedWhenTheyChange)
{
    ASSERT_TRUE(start());
    DXProjLightMgr* manager = renderer->GetProjLightMgr();
    ASSERT_NE(manager, nullptr);
    LoggingEffect sun(log, "sun", 0), lamp(log, "lamp", 1);
    // A fog effect: its Apply logs nothing, so its list shows only through GetFog.
    DXFog fog(10, 20, 0xFF000000u);
    EffectList lit, foggy;
    lit.resize(3);
    lit.at(0) = &sun;
    // The null entry is skipped, so only sun and lamp are applied, in list order.
    lit.at(2) = &lamp; // entry 1 stays null
    foggy.resize(1);
    foggy.at(0) = &fog;
    LoggingMaterial accepting(log, "m"), refusing(log, "r", false);
    RenderItem item;
    item.material = &accepting;
    item.effects = &lit;
    RenderItem* items[] = {&item};

    // Each step redraws the same item; passes says whether projected-light passes ran after it,
    // which leaves no last material.
    struct Step
    {
        const char* name;
        const EffectList* effects;
        Material* material;
        Log expected;
        int projectedLights;
        bool passes;
    } steps[] = {
        {"new list", &lit, &accepting, {"apply sun 0", "apply lamp 0", "render m"}, 1, true},
        {"same list again", &lit, &accepting, {"render m"}, 1, true},
        {"refusing material", &lit, &refusing, {"apply sun 0", "apply lamp 0", "render r"}, 0, false},
        {"fog list", &foggy, &accepting, {"render m"}, 0, false},
        {"no list", nullptr, &accepting, {"render m"}, 0, false},
    };
    // Steps run in order and depend on each other: "same list again" relies on the list applied in
    // the step before it, and the refusing material changes acceptance without changing the list.
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.name);
        item.effects = s.effects;
        item.material = s.material;
        log.clear();
        renderer->DrawItems(items, 1);
        EXPECT_EQ(log, s.expected);
        // The lamp, with kind 1, is handed on only while the material accepts projected lights;
        // the sun, with kind 0, never is.
        EXPECT_EQ(manager->GetProjectedLightCount(), s.projectedLights);
        EXPECT_EQ(renderer->GetLastMaterial(), s.passes ? nullptr : s.material)
            << "after the light passes the next item sets all its states";
        if (s.effects == &foggy)
        {
            EXPECT_EQ(renderer->GetFog(), &fog) << "an applied fog is the current one";
        }
    }
}

TEST_F(DrawTest, AppliedEffectsSwitchFogOffAndDropEarlierLightsAndClipPlanes)
{
    ASSERT_TRUE(start());
    LoggingMaterial m(log, "m");
    EffectList one, other;
    RenderItem item;
    item.material = &m;
    item.effects = &one;
    RenderItem* items[] = {&item};
    // The first draw applies the empty list `one`; fog, a light and a clip plane are then switched
    // on after it.
    renderer->DrawItems(items, 1);
    renderer->SetRenderState(D3DRS_FOGENABLE, TRUE);
    renderer->EnableLight(renderer->AddLight(renderer->GetDefaultLight()), nullptr, true);
    renderer->AddClipPlane();
    d3d::recordJournal(true);
    // Redrawing with the same list must leave the device alone.
    renderer->DrawItems(items, 1);
    EXPECT_EQ(d3d::journalCount("SetRenderState"), 0u) << "the same list sets nothing up again";
    // `other` is just as empty, but a different list pointer counts as a change.
    item.effects = &other;
    renderer->DrawItems(items, 1);
    // 28 is D3DRS_FOGENABLE and 152 is D3DRS_CLIPPLANEENABLE; the light added above is switched
    // off as well.
    EXPECT_EQ(calls({"SetRenderState", "LightEnable"}),
              (Log{"SetRenderState 28, 0", "SetRenderState 152, 0", "LightEnable 1, 0"}));
    EXPECT_EQ(renderer->GetEnabledLightCount(), 0);
}

TEST_F(DrawTest, SpriteBatchesDrawPerTextureFromOneBufferPair)
{
    ASSERT_TRUE(start());
    // An 8 by 8 procedural texture, registered and loaded to its last step, so that it can be
    // drawn.
    auto* font = dynamic_cast<DXTexture*>(resourcer->createResource(resourceTexture, "procedural"));
    ASSERT_NE(font, nullptr);
    font->SetName("font");
    font->SetSize(8, 8);
    font->Register();
    font->LoadToStep(font->GetMaxStep());

    renderer->EndSprites(); // nothing open: nothing happens
    ASSERT_TRUE(renderer->BeginSprites());
    void* vertices = nullptr;
    WORD* indices = nullptr;
    // The buffers can be fetched while the batch is open, before each AddSprites call.
    ASSERT_TRUE(renderer->GetSpriteBuffers(&vertices, &indices));
    ASSERT_TRUE(renderer->AddSprites(3, font));
    ASSERT_TRUE(renderer->GetSpriteBuffers(&vertices, &indices));
    ASSERT_TRUE(renderer->AddSprites(2, font));
    renderer->BeginScene();
    // Recording starts just before EndSprites, so only the calls made when the batch is flushed
    // are counted.
    d3d::recordJournal(true);
    renderer->EndSprites();
    renderer->EndScene();

    // Six calls: two draws and two SetIndices, which leaves two for the stream source and the
    // vertex format together, set once for both runs.
    EXPECT_EQ(calls({"SetStreamSource", "SetVertexShader", "SetIndices", "DrawIndexedPrimitive"}).size(), 6u);
    const Log draws = calls({"DrawIndexedPrimitive"});
    ASSERT_EQ(draws.size(), 2u);
    // Type 4 is a triangle list; the first run of 3 quads uses 12 vertices and 6 triangles,
    // starting at index 0.
    EXPECT_EQ(draws[0], "DrawIndexedPrimitive 4, 0, 12, 0, 6");
    // The second run of 2 quads uses 8 vertices and 4 triangles, and starts after the first run's
    // 18 indices (3 quads times 6).
    EXPECT_EQ(draws[1], "DrawIndexedPrimitive 4, 0, 8, 18, 4");
    const Log bases = calls({"SetIndices"});
    ASSERT_EQ(bases.size(), 2u);
    // The base vertex of each run is where that run's vertices begin: 0, then 12 after the first
    // run's 3 quads of 4 vertices.
    EXPECT_NE(bases[0].find(", 0"), std::string::npos);
    EXPECT_NE(bases[1].find(", 12"), std::string::npos);
    EXPECT_EQ(d3d::deviceStats(renderer->GetDevice()).drawCalls, 2u);
    EXPECT_FALSE(renderer->IsSpriteBatchOpen());
    EXPECT_EQ(renderer->GetSpriteQuadCount(), 0);
    EXPECT_FALSE(renderer->GetSpriteBuffers(&vertices, &indices)) << "the buffers are unlocked";
}

TEST_F(DrawTest, StartupPictureIsDrawnOnceBeforeTheInitialiseEvent)
{
    testing_support::TempDir dir;
    // A 4 by 4, 24-bit picture; each pixel byte is filled with the same value.
    std::string bmp = image_files::bmpHeader(4, 4, 24, 0, 0, 0);
    bmp.resize(bmp.size() + 4 * image_files::bmpStride(4, 24), '\x40');
    dir.write("splash.bmp", bmp);
    // The working directory is moved to the temporary folder so that the relative name in the
    // config finds the file.
    testing_support::ScopedCwd cwd(dir.path());

    class Order : public RendererCallback
    {
    public:
        // Records how many Presents happened before the initialise event; starting at 99 shows
        // when the callback never ran.
        void OnInitialize(ConfigParser*) override { presentsBefore = d3d::journalCount("Present"); }
        size_t presentsBefore = 99;
    } order;
    renderer->AddCallback(&order, eventInitialize);
    d3d::recordJournal(true);
    ASSERT_TRUE(start("sturtup_texture = \"splash.bmp\";\n"));
    EXPECT_EQ(order.presentsBefore, 1u);
    EXPECT_EQ(calls({"BeginScene", "DrawPrimitiveUP", "EndScene", "Present"}),
              (Log{"BeginScene", "DrawPrimitiveUP 4, 2, 32", "EndScene", "Present"}));
    EXPECT_EQ(d3d::deviceStats(renderer->GetDevice()).drawCalls, 1u);
    EXPECT_NE(dynamic_cast<DXTexture*>(renderer->GetTexture(0)), nullptr) << "stage 0 holds the picture";
    EXPECT_EQ(renderer->GetRenderMode(), 0);
    renderer->RemoveCallback(&order, eventAll);
}

TEST_F(DrawTest, NoStartupPictureWithoutATextKey)
{
    // The key is either absent or holds a number instead of text; in both cases nothing is drawn
    // or presented.
    for (const char* extra : {"", "sturtup_texture = 5;\n"})
    {
        SCOPED_TRACE(extra);
        d3d::recordJournal(true);
        ASSERT_TRUE(start(extra));
        EXPECT_EQ(d3d::journalCount("DrawPrimitiveUP"), 0u);
        EXPECT_EQ(d3d::journalCount("Present"), 0u);
        // The renderer is released and the journal cleared so that the second start begins afresh.
        renderer->Release();
        d3d::clearJournal();
    }
}
} // namespace
