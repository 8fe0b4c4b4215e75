// The renderer on the headless device: adapters and modes, device creation, parameter changes, loss,
// listeners, state caches, clearing and the view.
#include "AssertCapture.h"
#include "HeadlessRenderer.h"
#include "ResourceTestSupport.h"
#include "TextureTestSupport.h"

#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "common/include/ConfigParser.h"
#include "math/ClipVolume.h"
#include "platform/d3d8/d3d8test.h"
#include "platform/d3dx/d3dx8core.h"
#include "platform/d3dx/d3dx8math.h"
#include "platform/win32/windows_ui.h"
#include "tools/testing/HeldRead.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <utility>

namespace d3d = platform::d3d8;
using namespace Graphics;
using restest::Journal;
using restest::PrintCapture;

using textest::parseConfig;

namespace
{
// Records which events reached it, in order.
class Listener : public RendererCallback
{
public:
    // Names are appended in the order the renderer delivers events, so tests compare the whole
    // vector to check both which events arrived and their sequence.
    std::vector<std::string> seen;
    void OnEnumModes(AdapterList&) override { seen.push_back("EnumModes"); }
    void OnInitialize(ConfigParser*) override { seen.push_back("Initialize"); }
    void OnRelease() override { seen.push_back("Release"); }
    void OnSetParams(ConfigParser*) override { seen.push_back("SetParams"); }
    void OnSignal() override { seen.push_back("Signal"); }
    void OnSetViewParams(const ViewParams&) override { seen.push_back("SetViewParams"); }
    void OnClear() override { seen.push_back("Clear"); }
    void OnBeginScene() override { seen.push_back("BeginScene"); }
    void OnEndScene() override { seen.push_back("EndScene"); }
    void OnBeforePresent() override { seen.push_back("BeforePresent"); }
    void OnAfterPresent() override { seen.push_back("AfterPresent"); }
    void OnResetStreams() override { seen.push_back("ResetStreams"); }
    void OnDeviceLost() override { seen.push_back("DeviceLost"); }
};

// Members are destroyed in reverse order: print first, then resources, then journal, so any
// resource that writes to the journal while being torn down still has it.
class RendererTest : public rendertest::RendererWindow
{
protected:

    Journal journal; // outlives the resources that write to it
    restest::ManagerScope resources;
    PrintCapture print;
};

// Copies the default adapter and replaces only its mode list, keeping its depth and display
// formats.
d3d::Adapter adapterWithModes(std::vector<D3DDISPLAYMODE> modes)
{
    d3d::Adapter a = d3d::defaultAdapter();
    a.modes = std::move(modes);
    return a;
}
} // namespace

// Each case pairs a format with its expected total bit count and stencil bit count; formats the
// helpers give no count for are expected to return 0 for both.
TEST(RendererFormats, BitsAndStencilBitsOfFormats)
{
    struct Case
    {
        D3DFORMAT format;
        UINT bits;
        UINT stencil;
    } cases[] = {{D3DFMT_R8G8B8, 24, 0},  {D3DFMT_D24S8, 24, 8},    {D3DFMT_D24X4S4, 24, 4}, {D3DFMT_X8R8G8B8, 32, 0},
                 {D3DFMT_V16U16, 32, 0},  {D3DFMT_R5G6B5, 16, 0},   {D3DFMT_D16, 16, 0},     {D3DFMT_L6V5U5, 16, 0},
                 {D3DFMT_P8, 8, 0},       {D3DFMT_A4L4, 8, 0},      {D3DFMT_D15S1, 15, 1},   {D3DFMT_D32, 0, 0},
                 {D3DFMT_DXT1, 0, 0},     {D3DFMT_UNKNOWN, 0, 0}};
    for (const Case& c : cases)
    {
        // Tags any failure with the numeric format value, so a failing row can be identified
        // inside the loop.
        SCOPED_TRACE(static_cast<int>(c.format));
        EXPECT_EQ(formatBitCount(c.format), c.bits);
        EXPECT_EQ(depthStencilBits(c.format), c.stencil);
    }
}

// Only modes at least 640 wide and at least 400 high survive: 639x480 fails on width and 800x399
// fails on height. The four remaining modes come back sorted by width, height, colour bits and
// refresh rate.
TEST_F(RendererTest, ModesBelow640By400AreDroppedAndTheRestSorted)
{
    d3d::setAdapters({adapterWithModes({{1024, 768, 85, D3DFMT_X8R8G8B8},
                                        {639, 480, 60, D3DFMT_X8R8G8B8},
                                        {800, 399, 60, D3DFMT_X8R8G8B8},
                                        {640, 400, 60, D3DFMT_R5G6B5},
                                        {1024, 768, 60, D3DFMT_X8R8G8B8},
                                        {640, 400, 60, D3DFMT_X8R8G8B8}})});
    Listener listener;
    // The listener is registered before the first EnumModes, so the final check shows that only
    // that first call notified it.
    renderer->AddCallback(&listener, eventEnumModes);
    AdapterList list;
    renderer->EnumModes(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].windowed);
    // Tuples are (width, height, colour bits, depth bits, refresh). The R5G6B5 mode reports 16
    // colour bits and sorts before the 32-bit mode of the same size. Every mode reports 24 depth
    // bits, the depth bits of D24S8.
    const std::vector<std::tuple<UINT, UINT, UINT, UINT, UINT>> expected = {
        {640, 400, 16, 24, 60}, {640, 400, 32, 24, 60}, {1024, 768, 32, 24, 60}, {1024, 768, 32, 24, 85}};
    ASSERT_EQ(list[0].modes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE(i);
        const ModeEntry& m = list[0].modes[i];
        EXPECT_EQ(std::make_tuple(m.width, m.height, m.colorBits, m.depthBits, m.refreshRate), expected[i]);
    }
    EXPECT_EQ(renderer->GetAdapter(0).devices[0].modes[0].depthStencilFormat, D3DFMT_D24S8)
        << "D24S8 wins over D15S1 and D16";

    d3d::recordJournal(true);
    AdapterList again;
    renderer->EnumModes(again);
    EXPECT_EQ(d3d::journalCount("GetAdapterCount"), 0u) << "the second call copies the cached list";
    EXPECT_EQ(again.size(), 1u);
    // EnumModes ran twice, but the cached second call sends no second EnumModes event.
    EXPECT_EQ(listener.seen, std::vector<std::string>{"EnumModes"});
}

// An adapter is dropped when none of its modes pass the size filter, or when it offers no depth
// format. With no adapter left, CreateDevice reports createNoAdapter.
TEST_F(RendererTest, AdaptersWithoutUsableModesAreNotKept)
{
    d3d::Adapter small = adapterWithModes({{320, 240, 60, D3DFMT_X8R8G8B8}});
    d3d::Adapter noDepth = d3d::defaultAdapter();
    noDepth.depthFormats.clear();
    for (const auto& [name, adapters] : std::vector<std::pair<std::string, std::vector<d3d::Adapter>>>{
             {"all modes too small", {small}}, {"no depth format", {noDepth}}, {"both", {small, noDepth}}})
    {
        SCOPED_TRACE(name);
        d3d::setAdapters(adapters);
        // The config has a DisplayMode block so creation gets past the configuration check and
        // fails only on the adapter check.
        auto config = parseConfig("DisplayMode { frequency = 0; }\n");
        DXRenderer r;
        EXPECT_EQ(r.CreateDevice(config.get(), window), createNoAdapter);
        EXPECT_EQ(r.GetAdapterCount(), 0u);
    }
}

// Twelve adapters of 700 modes each exceed both table limits. The lists are cut to maxAdapters
// entries, each holding maxDeviceModes modes, and the excess is discarded without failing.
TEST_F(RendererTest, TablesPastTheirRoomDropTheExcess)
{
    std::vector<D3DDISPLAYMODE> many;
    for (UINT i = 0; i < 700; ++i) many.push_back({640 + i, 480, 60, D3DFMT_X8R8G8B8});
    std::vector<d3d::Adapter> adapters(12, adapterWithModes(many));
    d3d::setAdapters(adapters);
    AdapterList list;
    renderer->EnumModes(list);
    ASSERT_EQ(list.size(), maxAdapters);
    for (const AdapterEntry& a : list) EXPECT_EQ(a.modes.size(), maxDeviceModes);
}

// Each case gives a config, the HRESULT CreateDevice must return, an optional d3d call to fail
// with D3DERR_NOTAVAILABLE, and an optional adapter to install. Every failure must leave GetDevice
// null.
TEST_F(RendererTest, DeviceCreationFailuresGiveTheirCodes)
{
    d3d::Adapter noDepth = d3d::defaultAdapter();
    // This adapter offers only D16 as a depth format and only X8R8G8B8 as a display format. The
    // last case asks for bpp 16 on it and expects createNoDepthFormat.
    noDepth.depthFormats = {D3DFMT_D16};
    noDepth.displayFormats = {D3DFMT_X8R8G8B8};
    struct Case
    {
        const char* name;
        std::string config;
        HRESULT code;
        const char* fault = nullptr;
        const d3d::Adapter* adapter = nullptr;
    } cases[] = {
        {"no DisplayMode block", "result = 1;\n", createNoConfiguration},
        {"adapter_id equal to the count", "DisplayMode { adapter_id = 1; }\n", createBadAdapter},
        {"negative adapter_id", "DisplayMode { adapter_id = -1; }\n", createBadAdapter},
        {"no Direct3D", "DisplayMode { frequency = 0; }\n", createNoDirect3D, "Direct3DCreate8"},
        {"malformed resolution", "DisplayMode { resolution = {800}; }\n", createNoConfiguration},
        {"resolution of text", "DisplayMode { resolution = \"big\"; }\n", createNoConfiguration},
        {"bpp of text", "DisplayMode { bpp = \"x\"; }\n", createNoConfiguration},
        {"device refused", "DisplayMode { frequency = 0; }\n", D3DERR_NOTAVAILABLE, "CreateDevice"},
        {"no depth format for R5G6B5", "DisplayMode { bpp = 16; }\n", createNoDepthFormat, nullptr, &noDepth},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Clears faults, adapters and journal state left by the previous case, so each row starts
        // from the default adapter.
        d3d::resetAll();
        if (c.adapter) d3d::setAdapters({*c.adapter});
        if (c.fault) d3d::failNextCall(c.fault, D3DERR_NOTAVAILABLE);
        // Collects assertion reports that bad configs may raise, so they do not abort the loop.
        restest::AssertCapture asserts;
        auto config = parseConfig(c.config);
        DXRenderer r;
        // The "device refused" row fails CreateDevice itself, and the renderer passes that call's
        // code through unchanged instead of mapping it to one of its own create codes.
        EXPECT_EQ(r.CreateDevice(config.get(), window), c.code);
        EXPECT_EQ(r.GetDevice(), nullptr);
    }
    // A null configuration is handled like a config with no DisplayMode block.
    EXPECT_EQ(DXRenderer().CreateDevice(nullptr, window), createNoConfiguration);
    // Both printed messages are looked up in the text captured across all the cases above, so each
    // only needs to appear once somewhere in the loop.
    EXPECT_NE(PrintCapture::text().find("bad \"DisplayMode\" value \"resolution\""), std::string::npos)
        << PrintCapture::text();
    EXPECT_NE(PrintCapture::text().find("Create device failed, "), std::string::npos);
}

// With no DisplayMode values given, start() must produce a 1024x768 X8R8G8B8 windowed device with
// a discard swap effect and a D24S8 depth buffer. The window is shown and resized to the
// back-buffer width.
TEST_F(RendererTest, DefaultDisplayModeGivesAShownWindowedDevice)
{
    ASSERT_TRUE(start());
    EXPECT_TRUE(renderer->IsInitialized());
    const D3DPRESENT_PARAMETERS& p = renderer->GetPresentParameters();
    EXPECT_EQ(p.BackBufferWidth, 1024u);
    EXPECT_EQ(p.BackBufferHeight, 768u);
    EXPECT_EQ(p.BackBufferFormat, D3DFMT_X8R8G8B8);
    EXPECT_TRUE(p.Windowed);
    EXPECT_EQ(p.SwapEffect, D3DSWAPEFFECT_DISCARD);
    EXPECT_EQ(p.AutoDepthStencilFormat, D3DFMT_D24S8);
    EXPECT_EQ(renderer->GetWidth(), 1024u);
    EXPECT_EQ(renderer->GetHeight(), 768u);
    EXPECT_TRUE(IsWindowVisible(window));
    RECT rect{};
    GetWindowRect(window, &rect);
    EXPECT_EQ(rect.right - rect.left, 1024);
    // After creation the renderer publishes its device and itself through the two globals. Release
    // later clears globalDevice.
    EXPECT_EQ(Graphics::globalDevice, renderer->GetDevice());
    EXPECT_EQ(*globalRendererRef, renderer);
    BOOL enabled = TRUE;
    renderer->GetDevice()->GetLightEnable(0, &enabled);
    EXPECT_FALSE(enabled) << "light 0 holds the default light, switched off";

    // initialize on an already initialised renderer returns false and leaves the device alone.
    EXPECT_FALSE(renderer->initialize(config.get(), window)) << "a second initialize changes nothing";
    EXPECT_EQ(graphicsModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr), 0);

    renderer->Release();
    EXPECT_FALSE(renderer->IsInitialized());
    EXPECT_EQ(Graphics::globalDevice, nullptr);
    // Release resets the initialised flag, so the same renderer object can be started again.
    EXPECT_TRUE(start()) << "initialize may run again after Release";
}

// The window is hidden before each start, so visibility reflects only the showwindow setting of
// that case. Fullscreen takes its back-buffer format from bpp, with 16 giving R5G6B5 and 24 giving
// X8R8G8B8. The windowed cases get X8R8G8B8 even when bpp is 16.
TEST_F(RendererTest, DisplaySettingsChooseFormatFrequencyAndWindow)
{
    struct Case
    {
        const char* config;
        D3DFORMAT backBuffer;
        BOOL windowed;
        bool visible;
    } cases[] = {
        {"DisplayMode { bpp = 16; fullscreen = true; }", D3DFMT_R5G6B5, FALSE, false},
        {"DisplayMode { bpp = 24; fullscreen = true; }", D3DFMT_X8R8G8B8, FALSE, false},
        {"DisplayMode { bpp = 16; }", D3DFMT_X8R8G8B8, TRUE, true},
        {"DisplayMode { showwindow = false; resolution = {300, 200}; }", D3DFMT_X8R8G8B8, TRUE, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.config);
        ShowWindow(window, SW_HIDE);
        ASSERT_TRUE(start(c.config));
        EXPECT_EQ(renderer->GetPresentParameters().BackBufferFormat, c.backBuffer);
        EXPECT_EQ(renderer->GetPresentParameters().Windowed, c.windowed);
        EXPECT_EQ(IsWindowVisible(window) != FALSE, c.visible);
        // Release between cases lets the next start() create a fresh device.
        renderer->Release();
    }
}

// Shader versions set to 0 in the config replace the versions in the device caps, so GetCaps
// reports 0 for both.
TEST_F(RendererTest, ShaderVersionsFromTheConfigurationReplaceTheDevicesOwn)
{
    ASSERT_TRUE(start("DisplayMode { frequency = 0; }\nVertexShaderVersion = 0;\nPixelShaderVersion = 0;\n"));
    EXPECT_EQ(renderer->GetCaps().VertexShaderVersion, 0u);
    EXPECT_EQ(renderer->GetCaps().PixelShaderVersion, 0u);
}

// The new config has the same resolution, so SetParams skips Reset. It still stores the new config
// pointer and still sends SetParams to listeners.
TEST_F(RendererTest, UnchangedParametersNeverResetButStillNotify)
{
    ASSERT_TRUE(start("DisplayMode { resolution = {800, 600}; }\n"));
    Listener listener;
    renderer->AddCallback(&listener, 0x1810);
    auto same = parseConfig("DisplayMode { resolution = {800, 600}; }\n");
    d3d::recordJournal(true);
    // Recording starts only here, so any Reset made during start() is not counted.
    renderer->SetParams(same.get());
    EXPECT_EQ(d3d::journalCount("Reset"), 0u);
    ConfigParser* current = nullptr;
    renderer->GetParams(&current);
    EXPECT_EQ(current, same.get());
    EXPECT_EQ(listener.seen, std::vector<std::string>{"SetParams"});
}

// Seven resources are registered, one per type, each named "t" plus its type number. A resolution
// change must unload them before the device Reset. The expected lines are compared in order, so
// this list fixes both which resources are unloaded and in what sequence.
TEST_F(RendererTest, ChangedParametersUnloadResourcesAndResetTheDevice)
{
    ASSERT_TRUE(start("DisplayMode { resolution = {800, 600}; }\n"));
    for (int type : {resourceRenderState, resourceFont, resourceModelHeader, resourceGeometry, resourceTexture,
                     resourceMaterial, resourceModel})
    {
        auto* r = new restest::TestResource(&journal, type);
        r->SetName("t" + std::to_string(type));
        r->Register();
    }
    auto bigger = parseConfig("DisplayMode { resolution = {1280, 1024}; }\n");
    d3d::recordJournal(true);
    renderer->SetParams(bigger.get());
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"t1: unload 0", "t2: unload 0", "t3: unload 0", "t7: unload 0",
                                                       "t4: unload 0", "t8: unload 0"}));
    EXPECT_EQ(d3d::journalCount("Reset"), 1u);
    EXPECT_EQ(renderer->GetWidth(), 1280u);
    EXPECT_EQ(renderer->GetPresentParameters().BackBufferHeight, 1024u);
    D3DSURFACE_DESC desc{};
    IDirect3DSurface8* back = nullptr;
    // The back buffer is read back from the device to confirm the Reset really used the new width,
    // not just the stored parameters.
    ASSERT_EQ(renderer->GetDevice()->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    back->GetDesc(&desc);
    back->Release();
    EXPECT_EQ(desc.Width, 1280u);
}

// The extra texture holds a second device reference. SetParams refuses to Reset while the count is
// above one, prints that count, and keeps the old width.
TEST_F(RendererTest, ParametersAreNotResetWhileOthersHoldTheDevice)
{
    ASSERT_TRUE(start("DisplayMode { resolution = {800, 600}; }\n"));
    IDirect3DTexture8* held = nullptr;
    ASSERT_EQ(renderer->GetDevice()->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &held), D3D_OK);
    auto bigger = parseConfig("DisplayMode { resolution = {1280, 1024}; }\n");
    d3d::recordJournal(true);
    renderer->SetParams(bigger.get());
    EXPECT_EQ(d3d::journalCount("Reset"), 0u);
    EXPECT_NE(PrintCapture::text().find("DXRenderer::SetParams can't reset device, reference count = 2\n"),
              std::string::npos)
        << PrintCapture::text();
    EXPECT_EQ(renderer->GetWidth(), 800u);
    held->Release();

    // With the texture released the count is back to one, so Reset is tried. Failing it here
    // checks the second error message and that the config pointer is not replaced.
    d3d::failNextCall("Reset", D3DERR_INVALIDCALL);
    renderer->SetParams(bigger.get());
    EXPECT_NE(PrintCapture::text().find("DXRenderer::SetParams - can't reset device, "), std::string::npos);
    ConfigParser* current = nullptr;
    renderer->GetParams(&current);
    EXPECT_NE(current, bigger.get()) << "a failed reset keeps the old configuration";
}

// Present on a lost device sends DeviceLost instead of AfterPresent and returns false. Recovery
// happens only when the device reports it can be reset and Reset succeeds. Only then does
// AfterPresent follow, and the next Present runs normally.
TEST_F(RendererTest, PresentRecoversALostDeviceOnlyWhenResettable)
{
    ASSERT_TRUE(start());
    Listener listener;
    renderer->AddCallback(&listener, eventBeforePresent | eventAfterPresent | eventDeviceLost);
    EXPECT_TRUE(renderer->Present());
    EXPECT_EQ(listener.seen, (std::vector<std::string>{"BeforePresent", "AfterPresent"}));

    listener.seen.clear();
    // false leaves the lost devices not yet resettable, so Present cannot try a Reset.
    d3d::loseDevices(false);
    EXPECT_FALSE(renderer->Present());
    EXPECT_EQ(listener.seen, (std::vector<std::string>{"BeforePresent", "DeviceLost"}));

    listener.seen.clear();
    d3d::makeLostDevicesResettable();
    d3d::failNextCall("Reset", D3DERR_INVALIDCALL);
    EXPECT_FALSE(renderer->Present()) << "a failed reset is no recovery";
    EXPECT_EQ(listener.seen, (std::vector<std::string>{"BeforePresent", "DeviceLost"}));

    listener.seen.clear();
    d3d::recordJournal(true);
    EXPECT_TRUE(renderer->Present());
    EXPECT_EQ(d3d::journalCount("Reset"), 1u);
    EXPECT_EQ(listener.seen, (std::vector<std::string>{"BeforePresent", "DeviceLost", "AfterPresent"}));
    // The d3d layer's stats confirm that exactly one Reset reached the device: the failed attempt
    // above was not counted as a reset.
    EXPECT_EQ(d3d::deviceStats(renderer->GetDevice()).resets, 1u);
    EXPECT_TRUE(renderer->Present());
}

// The note is written when the frame number is a multiple of 64, or when texture memory changed.
// Frame 0 therefore writes one note, frame 1 writes none, and frame 64 writes one. Each note
// starts with the frame number followed by " vm: ".
TEST_F(RendererTest, PresentNotesTextureMemoryEvery64thFrame)
{
    restest::ResCapture res;
    // The capture reads a shared-memory ring buffer; without one there is nothing to observe, so
    // the test is skipped instead of failing.
    if (!res.opened()) GTEST_SKIP() << "no shared memory for the ring buffer";
    ASSERT_TRUE(start());
    // Drains notes written during start(), so the next take sees only what the first Present
    // wrote.
    res.take();
    renderer->Present();
    const auto notes = res.take();
    ASSERT_EQ(notes.size(), 1u) << "frame 0 is a multiple of 64";
    EXPECT_EQ(notes[0].rfind("0 vm: ", 0), 0u) << notes[0];
    // Frames are counted by manager updates, not by Present calls: each update(0) moves one frame
    // on. The loop below runs 63 more updates, bringing the count to 64.
    resources.manager.update(0);
    renderer->Present();
    EXPECT_TRUE(res.take().empty()) << "frame 1 with unchanged memory";
    for (int frame = 2; frame <= 64; ++frame) resources.manager.update(0);
    renderer->Present();
    const auto later = res.take();
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].rfind("64 vm: ", 0), 0u) << later[0];
}

// recorder must see only SetParams, BeforePresent and AfterPresent. other takes every event and
// then drops Signal. Removing a listener that was never added has no effect.
TEST_F(RendererTest, EventsReachTheirListenersByMaskInOrder)
{
    ASSERT_TRUE(start());
    Listener recorder, other;
    renderer->AddCallback(&recorder, 0x1810);
    renderer->AddCallback(&other, eventAll);
    renderer->RemoveCallback(&other, eventSignal);
    Listener never;
    renderer->RemoveCallback(&never, eventAll);

    auto params = parseConfig("DisplayMode { frequency = 0; }\n");
    renderer->SetParams(params.get());
    renderer->Signal();
    renderer->SetViewParams(ViewParams(0));
    renderer->Clear(true, true, false, nullptr);
    renderer->BeginScene();
    renderer->EndScene();
    renderer->Present();
    renderer->ResetStreams();
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"SetParams", "BeforePresent", "AfterPresent"}));
    EXPECT_EQ(other.seen, (std::vector<std::string>{"SetParams", "SetViewParams", "Clear", "BeginScene", "EndScene",
                                                    "BeforePresent", "AfterPresent", "ResetStreams"}));
    EXPECT_TRUE(never.seen.empty());

    {
        // Adding the same listener twice with AddCallback registers it twice, so one Signal
        // reaches it two times. Listen in the next test merges requests instead.
        Listener twice;
        renderer->AddCallback(&twice, eventSignal);
        renderer->AddCallback(&twice, eventSignal);
        renderer->Signal();
        EXPECT_EQ(twice.seen.size(), 2u);
    }
    renderer->Signal(); // the destroyed listener removed itself
    other.seen.clear();
    // Release first sends DeviceLost, then Release, to listeners still registered.
    renderer->Release();
    EXPECT_EQ(other.seen, (std::vector<std::string>{"DeviceLost", "Release"}));
}

// A second Listen by the same object merges the new mask into its existing entry: first is not
// added again and stays ahead of second. Events for the merged bits (Clear, BeginScene) still
// reach it once each.
TEST_F(RendererTest, AListenerAskingAgainHearsEachEventOnceAndKeepsItsPlace)
{
    ASSERT_TRUE(start());
    struct Named : RendererCallback
    {
        Named(std::vector<std::string>& to, const char* n) : log(to), name(n) {}
        void OnSignal() override { log.push_back(name); }
        void OnClear() override { log.push_back(name + " Clear"); }
        void OnBeginScene() override { log.push_back(name + " BeginScene"); }
        std::vector<std::string>& log;
        std::string name;
    };
    std::vector<std::string> log;
    Named first(log, "first"), second(log, "second");
    EXPECT_TRUE(first.Listen(eventSignal | eventClear));
    EXPECT_TRUE(second.Listen(eventSignal));
    EXPECT_TRUE(first.Listen(eventSignal | eventClear));
    EXPECT_TRUE(first.Listen(eventSignal | eventBeginScene));
    EXPECT_EQ(renderer->GetCallbackMask(&first), DWORD(eventSignal | eventClear | eventBeginScene));
    renderer->Signal();
    renderer->Clear(true, false, false, nullptr);
    renderer->BeginScene();
    renderer->EndScene();
    // EndScene was called but is not in the log: no Named listener asked for it, and Named does
    // not override OnEndScene.
    EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "first Clear", "first BeginScene"}));

    log.clear();
    first.StopListening();
    EXPECT_EQ(renderer->GetCallbackMask(&first), 0u);
    renderer->Signal();
    EXPECT_EQ(log, (std::vector<std::string>{"second"}));

    // renderer is taken away for a moment so Listen finds no renderer and returns false, then put
    // back for the fixture's teardown.
    DXRenderer* const kept = std::exchange(renderer, nullptr);
    EXPECT_FALSE(first.Listen(eventSignal)) << "no renderer";
    renderer = kept;
}

// Setting a render state or a texture stage state to the value already cached sends no device
// call. ResetStateCache forgets the cached values, so the next identical set reaches the device
// again.
TEST_F(RendererTest, StateCachesSkipUnchangedValues)
{
    ASSERT_TRUE(start());
    d3d::recordJournal(true);
    renderer->SetRenderState(D3DRS_LIGHTING, TRUE);
    renderer->SetRenderState(D3DRS_LIGHTING, TRUE);
    renderer->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
    renderer->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
    EXPECT_EQ(d3d::journalCount("SetRenderState"), 1u);
    EXPECT_EQ(d3d::journalCount("SetTextureStageState"), 1u);
    renderer->ResetStateCache();
    renderer->SetRenderState(D3DRS_LIGHTING, TRUE);
    renderer->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
    EXPECT_EQ(d3d::journalCount("SetRenderState"), 2u);
    EXPECT_EQ(d3d::journalCount("SetTextureStageState"), 2u);
    DWORD value = 0;
    renderer->GetDevice()->GetRenderState(D3DRS_LIGHTING, &value);
    EXPECT_EQ(value, 1u);

    d3d::clearJournal();
    // Each AddClipPlane turns on the next bit of D3DRS_CLIPPLANEENABLE: 1, 3, 7, and so on up to
    // 0xFFFFFFFF after 32 calls. The 33rd call turns on bit 0 again, which gives the same value,
    // so the cache skips it. That is why 33 calls send 32 SetRenderState calls.
    for (int i = 0; i < 33; ++i) renderer->AddClipPlane();
    DWORD mask = 0;
    renderer->GetDevice()->GetRenderState(D3DRS_CLIPPLANEENABLE, &mask);
    EXPECT_EQ(mask, 0xFFFFFFFFu) << "the 33rd plane wraps to bit 0";
    EXPECT_EQ(d3d::journalCount("SetRenderState"), 32u);
    renderer->ResetClipPlanes();
    renderer->GetDevice()->GetRenderState(D3DRS_CLIPPLANEENABLE, &mask);
    EXPECT_EQ(mask, 0u);
}

// Each component is clamped to [0, 1], scaled by 255 and rounded. For example 0.5 gives 127.5,
// which rounds to 0x80; 0.56, 0.84 and 0.87 give 142.8, 214.2 and 221.85, which round to 0x8F,
// 0xD6 and 0xDE. Out-of-range values 2, -1 and 1.5 clamp to 0xFF, 0 and 0xFF.
TEST(RendererColor, ColorToARGBClampsEachComponent)
{
    struct Case
    {
        float r, g, b, a;
        DWORD argb;
    } cases[] = {{1, 0, 0, 1, 0xFFFF0000}, {0.5f, 0.5f, 0.5f, 0, 0x00808080}, {2, 0, 0, 0, 0x00FF0000},
                 {0, -1, 0, 0, 0x00000000}, {0, 0, 1.5f, 0, 0x000000FF},  {0.56f, 0.84f, 0.87f, 0, 0x008FD6DE}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.r << ' ' << c.g << ' ' << c.b << ' ' << c.a);
        EXPECT_EQ(colorToARGB(c.r, c.g, c.b, c.a), c.argb);
    }
}

// With a null colour, Clear uses 0x008FD6DE, the colour that colorToARGB gives for (0.56, 0.84,
// 0.87). It asks for a stencil clear only when the depth format has stencil bits: flags 0x7
// (target, z-buffer, stencil) for D24S8 but 0x3 for D16.
TEST_F(RendererTest, ClearUsesTheSkyColourAndSparesAStencillessDepth)
{
    d3d::Adapter d16 = d3d::defaultAdapter();
    d16.depthFormats = {D3DFMT_D16};
    for (bool stencilFormat : {true, false})
    {
        SCOPED_TRACE(stencilFormat);
        d3d::setAdapters({stencilFormat ? d3d::defaultAdapter() : d16});
        ASSERT_TRUE(start());
        d3d::recordJournal(true);
        // Clears records left by start(), so the journal holds exactly the two Clear calls below.
        d3d::clearJournal();
        renderer->Clear(true, true, true, nullptr);
        const float red[4] = {1, 0, 0, 1};
        renderer->Clear(true, false, false, red);
        auto j = d3d::journal();
        ASSERT_EQ(j.size(), 2u);
        // In the journal's argument string, the second field is the clear flags, the third the
        // colour and the fourth the depth value, which is 1.0 here.
        EXPECT_EQ(j[0].arguments, stencilFormat ? "0, 0x7, 0x008FD6DE, 1, 0" : "0, 0x3, 0x008FD6DE, 1, 0");
        EXPECT_EQ(j[1].arguments, "0, 0x1, 0x00FF0000, 1, 0") << "alpha of a given colour stays 0";
        renderer->Release();
        d3d::recordJournal(false);
    }
    renderer->Clear(true, true, true, nullptr); // not initialised: nothing
}

// ViewParams(0) gives a perspective view with a field of view of 1 radian, aspect 1, near 1 and
// far 1000, even on a 400x300 target. The viewport covers the whole target, and the depth test is
// LESSEQUAL.
TEST_F(RendererTest, DefaultViewIsAUnitPerspective)
{
    ASSERT_TRUE(start("DisplayMode { resolution = {400, 300}; }\n"));
    ViewParams view(0);
    renderer->SetViewParams(view);
    EXPECT_EQ(globalCullMode, D3DCULL_CW);
    D3DXMATRIX expected;
    D3DXMatrixPerspectiveFovLH(&expected, 1.0f, 1.0f, 1.0f, 1000.0f);
    D3DMATRIX projection{};
    renderer->GetDevice()->GetTransform(D3DTS_PROJECTION, &projection);
    // The sixteen floats of both matrices are compared one by one, with the index streamed so a
    // failing element can be identified.
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ((&projection._11)[i], (&expected._11)[i]) << i;
    D3DVIEWPORT8 vp{};
    renderer->GetDevice()->GetViewport(&vp);
    EXPECT_EQ(vp.Width, 400u);
    EXPECT_EQ(vp.Height, 300u);
    DWORD zfunc = 0;
    renderer->GetDevice()->GetRenderState(D3DRS_ZFUNC, &zfunc);
    EXPECT_EQ(zfunc, static_cast<DWORD>(D3DCMP_LESSEQUAL));

    std::unique_ptr<ClipVolume> volume(view.GetClipVolume());
    auto* camera = dynamic_cast<ClipVolumeCamera*>(volume.get());
    ASSERT_NE(camera, nullptr);
    // The clip volume stores half the field of view, so a field of view of 1.0 gives an angle of
    // 0.5.
    EXPECT_FLOAT_EQ(camera->angle, 0.5f);
    EXPECT_FLOAT_EQ(camera->far, 1000.0f);
    EXPECT_FLOAT_EQ(camera->aspect, 1.0f);

    // Reversing the up row mirrors the view. The renderer switches the global cull mode to CCW so
    // front faces stay front faces.
    view.frame.rot.rows[1].v = Vector3(0, -1, 0);
    renderer->SetViewParams(view);
    EXPECT_EQ(globalCullMode, D3DCULL_CCW) << "a flipped up axis flips the cull mode";
}

// The requested box from (-10, 50, -1) to (1000, 250, 2) is clamped to the 400x300 target. X
// becomes 0, Y stays 50, the width becomes 400 and the height 250 - 50 = 200. The depth range is
// clamped to 0..1, and the clamped box is stored back into the view params.
TEST_F(RendererTest, ViewportIsClampedToTheTarget)
{
    ASSERT_TRUE(start("DisplayMode { resolution = {400, 300}; }\n"));
    ViewParams view(0);
    view.viewport = Box3(Vector3(-10, 50, -1), Vector3(1000, 250, 2));
    renderer->SetViewParams(view);
    D3DVIEWPORT8 vp{};
    renderer->GetDevice()->GetViewport(&vp);
    EXPECT_EQ(vp.X, 0u);
    EXPECT_EQ(vp.Y, 50u);
    EXPECT_EQ(vp.Width, 400u);
    EXPECT_EQ(vp.Height, 200u);
    EXPECT_FLOAT_EQ(vp.MinZ, 0.0f);
    EXPECT_FLOAT_EQ(vp.MaxZ, 1.0f);
    EXPECT_FLOAT_EQ(renderer->GetViewParams().viewport.max.x, 400.0f);

    // With useViewport off, the requested box is ignored and the viewport covers the whole target.
    view.useViewport = false;
    renderer->SetViewParams(view);
    renderer->GetDevice()->GetViewport(&vp);
    EXPECT_EQ(std::make_tuple(vp.X, vp.Y, vp.Width, vp.Height), std::make_tuple(0u, 0u, 400u, 300u));
}

// The view matrix maps the frame's translation to the origin. Because the frame's first axis is
// forward, a point 5 units further along x lands at view depth 5.
TEST_F(RendererTest, ViewMatrixMovesTheEyeToTheOrigin)
{
    ASSERT_TRUE(start());
    ViewParams view(0);
    view.frame.translation = Vector3(10, 20, 30);
    renderer->SetViewParams(view);
    const Matrix4& m = renderer->GetView();
    Vector3 eye = m.transformPoint(Vector3(10, 20, 30));
    EXPECT_NEAR(eye.x, 0, 1e-5);
    EXPECT_NEAR(eye.y, 0, 1e-5);
    EXPECT_NEAR(eye.z, 0, 1e-5);
    Vector3 ahead = m.transformPoint(Vector3(15, 20, 30));
    EXPECT_NEAR(ahead.z, 5, 1e-5) << "forward (the first axis) is the view depth";
}

// The frame is turned 45 degrees about y and moved to x = 100. Each box corner is rebuilt here as
// right*x + up*y + forward*z + translation and must lie inside the clip volume's world bounds. On
// x the corners span from 100 + c*(-1 + 1) = 100 to 100 + c*(1 + 10), so the tight width is 11c.
TEST(RendererView, RotatedOrthographicBoxBoundsEveryCorner)
{
    ViewParams view(1);
    view.orthoBox = Box3(Vector3(-1, -2, 1), Vector3(1, 2, 10));
    const float c = std::sqrt(0.5f);
    view.frame.rot.rows[0].v = Vector3(c, 0, c);  // forward
    view.frame.rot.rows[1].v = Vector3(0, 1, 0);  // up
    view.frame.rot.rows[2].v = Vector3(c, 0, -c); // right
    view.frame.translation = Vector3(100, 0, 0);
    std::unique_ptr<ClipVolume> volume(view.GetClipVolume());
    ASSERT_NE(dynamic_cast<ClipVolumeBox*>(volume.get()), nullptr);
    const Box3& b = volume->bounds();
    for (int corner = 0; corner < 8; ++corner)
    {
        SCOPED_TRACE(corner);
        const float x = (corner & 1) ? 1.0f : -1.0f, y = (corner & 2) ? 2.0f : -2.0f, z = (corner & 4) ? 10.0f : 1.0f;
        const Vector3 p = Vector3(c, 0, -c) * x + Vector3(0, 1, 0) * y + Vector3(c, 0, c) * z + Vector3(100, 0, 0);
        EXPECT_GE(p.x, b.min.x - 1e-4f);
        EXPECT_LE(p.x, b.max.x + 1e-4f);
        EXPECT_GE(p.y, b.min.y - 1e-4f);
        EXPECT_LE(p.y, b.max.y + 1e-4f);
        EXPECT_GE(p.z, b.min.z - 1e-4f);
        EXPECT_LE(p.z, b.max.z + 1e-4f);
    }
    EXPECT_NEAR(b.max.x - b.min.x, 11 * c, 1e-4f) << "the bounds are tight";
}

// Each case sets the device's MaxActiveLights and the number of lights expected in the enabled
// list. The list holds at most 16 entries, so a device allowing 40 still lists 16.
TEST_F(RendererTest, LightsTakeFreshIndicesAndTheEnabledListNeverOverflows)
{
    struct Case
    {
        DWORD deviceLights;
        int listed;
    } cases[] = {{3, 3}, {16, 16}, {40, 16}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.deviceLights);
        d3d::Adapter adapter = d3d::defaultAdapter();
        adapter.caps.MaxActiveLights = c.deviceLights;
        d3d::setAdapters({adapter});
        ASSERT_TRUE(start());
        d3d::recordJournal(true);
        d3d::clearJournal();
        D3DLIGHT8 light = renderer->GetDefaultLight();
        std::vector<DWORD> indices;
        // Every AddLight sends one SetLight and one LightEnable, and returns a new index one above
        // the last.
        for (int i = 0; i < 20; ++i) indices.push_back(renderer->AddLight(light));
        EXPECT_GE(indices.front(), 1u) << "index 0 is the default light";
        EXPECT_EQ(indices.back(), indices.front() + 19) << "indices are never reused";
        EXPECT_EQ(d3d::journalCount("SetLight"), 20u);
        EXPECT_EQ(d3d::journalCount("LightEnable"), 20u) << "a new light starts disabled";

        d3d::clearJournal();
        // After every light is enabled and the first is switched off again, the whole sequence
        // sends exactly as many LightEnable calls as the list holds. Lights that do not fit send
        // nothing.
        for (DWORD index : indices) renderer->EnableLight(index, nullptr, true);
        renderer->EnableLight(indices[0], nullptr, false);
        EXPECT_EQ(renderer->GetEnabledLightCount(), c.listed);
        EXPECT_EQ(d3d::journalCount("LightEnable"), static_cast<size_t>(c.listed));
        BOOL on = FALSE;
        // Reads the device around the list's limit: the last listed light is on and the first
        // light past the limit is off.
        renderer->GetDevice()->GetLightEnable(indices[static_cast<size_t>(c.listed) - 1], &on);
        EXPECT_TRUE(on);
        renderer->GetDevice()->GetLightEnable(indices[static_cast<size_t>(c.listed)], &on);
        EXPECT_FALSE(on) << "a light past the list's room stays off";

        // EnableLights(false) switches the listed lights off on the device but keeps the list, so
        // EnableLights(true) can switch the same lights back on. DisableLights also empties the
        // list.
        renderer->EnableLights(false);
        renderer->GetDevice()->GetLightEnable(indices[0], &on);
        EXPECT_FALSE(on);
        EXPECT_EQ(renderer->GetEnabledLightCount(), c.listed) << "the list stays";
        renderer->EnableLights(true);
        renderer->GetDevice()->GetLightEnable(indices[0], &on);
        EXPECT_TRUE(on);
        renderer->DisableLights();
        renderer->GetDevice()->GetLightEnable(indices[0], &on);
        EXPECT_FALSE(on);
        EXPECT_EQ(renderer->GetEnabledLightCount(), 0);
        renderer->Release();
        d3d::recordJournal(false);
    }
}

TEST_F(RendererTest, ShaderMaterialAndStreamCallsReachTheDeviceAndReportFailures)
{
    ASSERT_TRUE(start());
    d3d::recordJournal(true);
    // Setting the same shader twice sends two calls, unlike render states, which are cached.
    renderer->SetVertexShader(0x1C4);
    renderer->SetVertexShader(0x1C4);
    EXPECT_EQ(d3d::journalCount("SetVertexShader"), 2u) << "shaders bypass the caches";
    d3d::failNextCall("SetPixelShader");
    renderer->SetPixelShader(7);
    // The failure message prints the handle followed by 'X'.
    EXPECT_NE(print.text().find("DXRenderer::SetPixelShader(7X) failed, "), std::string::npos) << print.text();

    D3DMATERIAL8 material{};
    material.Power = 3;
    // GetMaterial returns the pointer last passed to SetMaterial. It is compared by address, so
    // the renderer keeps the caller's object rather than a copy.
    EXPECT_NE(renderer->GetMaterial(), &material);
    renderer->SetMaterial(&material);
    EXPECT_EQ(renderer->GetMaterial(), &material);
    renderer->InvalidateMaterial();
    // After InvalidateMaterial the stored pointer is exactly 1.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(renderer->GetMaterial()), 1u);

    IDirect3DVertexBuffer8* buffer = nullptr;
    ASSERT_EQ(renderer->GetDevice()->CreateVertexBuffer(64, 0, D3DFVF_XYZ, D3DPOOL_MANAGED, &buffer), S_OK);
    EXPECT_EQ(renderer->SetStreamSource(buffer, 12), S_OK);
    EXPECT_EQ(renderer->GetStreamSource(), buffer);
    // ResetStreams clears the remembered stream source.
    renderer->ResetStreams();
    EXPECT_EQ(renderer->GetStreamSource(), nullptr);
    {
        // A failing SetStreamSource returns the device's error, raises one assertion report and
        // leaves the remembered source null. AssertCapture keeps that report from stopping the
        // test.
        restest::AssertCapture asserts;
        d3d::failNextCall("SetStreamSource");
        EXPECT_EQ(renderer->SetStreamSource(buffer, 12), D3DERR_INVALIDCALL);
        EXPECT_EQ(asserts.reports().size(), 1u);
        EXPECT_EQ(renderer->GetStreamSource(), nullptr);
    }
    // Unbinds stream 0 directly on the device, so the buffer is no longer bound there when it is
    // released.
    renderer->GetDevice()->SetStreamSource(0, nullptr, 0);
    buffer->Release();
}

TEST_F(RendererTest, PalettesRunOutAfter256)
{
    // The counter is process-wide: it counts on from wherever earlier renderers left it.
    ASSERT_TRUE(start());
    std::vector<PALETTEENTRY> entries(256);
    d3d::recordJournal(true);
    // The first index depends on earlier tests, so the loop counts on from whatever is returned.
    // Every index up to 255 must come back in turn, and each later call returns -1.
    int expected = renderer->AddPalette(entries.data());
    ASSERT_GE(expected, 0);
    for (++expected; expected <= 255; ++expected) ASSERT_EQ(renderer->AddPalette(entries.data()), expected);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(renderer->AddPalette(entries.data()), -1);
    // The last SetPaletteEntries is still the one for index 255, so the refused calls send nothing
    // to the device.
    EXPECT_EQ(d3d::journal().back().name, "SetPaletteEntries");
    EXPECT_EQ(d3d::journal().back().arguments, "255");
}

TEST_F(RendererTest, RenderModesSetTheirStatesThroughTheCaches)
{
    ASSERT_TRUE(start());
    IDirect3DDevice8* device = renderer->GetDevice();
    // Both helpers read the value back from the device, so they check what reached it, not what
    // the caches hold.
    auto state = [&](D3DRENDERSTATETYPE s) {
        DWORD v = 0;
        device->GetRenderState(s, &v);
        return v;
    };
    auto stage = [&](DWORD st, D3DTEXTURESTAGESTATETYPE s) {
        DWORD v = 0;
        device->GetTextureStageState(st, s, &v);
        return v;
    };
    d3d::recordJournal(true);
    renderer->SetRenderMode(0);
    auto j = d3d::journal();
    std::vector<std::string> order;
    // Keeps only the state number, the text before the first comma, of each SetRenderState call,
    // to check which states mode 0 sets and in what order.
    for (const auto& e : j)
        if (e.name == "SetRenderState") order.push_back(e.arguments.substr(0, e.arguments.find(',')));
    const std::vector<std::string> expected = {
        std::to_string(D3DRS_POINTSIZE), std::to_string(D3DRS_POINTSIZE_MIN),
        std::to_string(D3DRS_POINTSIZE_MAX), std::to_string(D3DRS_POINTSPRITEENABLE), std::to_string(D3DRS_ALPHABLENDENABLE),
        std::to_string(D3DRS_ALPHATESTENABLE), std::to_string(D3DRS_ZENABLE), std::to_string(D3DRS_CULLMODE),
        std::to_string(D3DRS_LIGHTING), std::to_string(D3DRS_STENCILENABLE), std::to_string(D3DRS_CLIPPING),
        std::to_string(D3DRS_EDGEANTIALIAS), std::to_string(D3DRS_FOGENABLE), std::to_string(D3DRS_CLIPPLANEENABLE),
        std::to_string(D3DRS_VERTEXBLEND), std::to_string(D3DRS_INDEXEDVERTEXBLENDENABLE), std::to_string(D3DRS_SHADEMODE),
        std::to_string(D3DRS_COLORWRITEENABLE), std::to_string(D3DRS_WRAP0), std::to_string(D3DRS_WRAP1)};
    EXPECT_EQ(order, expected) << "the clip-plane reset before the cache reset finds 0 cached";
    EXPECT_EQ(renderer->GetRenderMode(), 0);
    EXPECT_EQ(state(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_NONE));
    EXPECT_EQ(stage(0, D3DTSS_MIPFILTER), static_cast<DWORD>(D3DTEXF_LINEAR));
    float pointSize = 0;
    // D3DRS_POINTSIZE holds a float stored in a DWORD, so its bits are copied into a float before
    // comparing with 1.0.
    const DWORD bits = state(D3DRS_POINTSIZE);
    std::memcpy(&pointSize, &bits, sizeof pointSize);
    EXPECT_EQ(pointSize, 1.0f);

    renderer->SetRenderMode(3);
    EXPECT_EQ(state(D3DRS_ZENABLE), 1u);
    EXPECT_EQ(state(D3DRS_ZFUNC), static_cast<DWORD>(D3DCMP_LESSEQUAL));
    EXPECT_EQ(state(D3DRS_ALPHAFUNC), static_cast<DWORD>(D3DCMP_NOTEQUAL));
    EXPECT_EQ(stage(0, D3DTSS_COLORARG2), static_cast<DWORD>(D3DTA_TEXTURE));
    EXPECT_EQ(stage(1, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_DISABLE));

    // Each mode starts from a reset cache, so its states reach the device again.
    d3d::clearJournal();
    renderer->SetRenderMode(3);
    const size_t first = d3d::journalCount("SetRenderState");
    EXPECT_GT(first, 20u);

    // Mode 1 changes the depth clear value. Clear with only the z-buffer flag (0x2) shows depth 0
    // instead of the usual 1.
    renderer->SetRenderMode(1);
    renderer->Clear(false, true, false, nullptr);
    EXPECT_EQ(d3d::journal().back().arguments, "0, 0x2, 0x008FD6DE, 0, 0") << "mode 1 clears depth to 0";

    d3d::clearJournal();
    // Switching from mode 1 to mode 9 sends only five render states.
    renderer->SetRenderMode(9);
    EXPECT_EQ(d3d::journalCount("SetRenderState"), 5u) << "clip planes, then the point sizes only";
}

namespace
{
// A scratch folder removed with the object.
struct ScratchDir
{
    // Named after the process id and the current test, so concurrent runs and different tests
    // never share a folder. It is created in the constructor and removed, with its contents, in
    // the destructor.
    std::filesystem::path path;
    ScratchDir()
        : path(std::filesystem::temp_directory_path() /
               ("renderer_shaders_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name()))
    {
        std::filesystem::create_directories(path);
    }
    ~ScratchDir() { std::filesystem::remove_all(path); }
    // Writes the bytes and returns the full path. The stream is a temporary, so it is closed at
    // the end of that statement, and the file is complete on disk before the path is returned.
    std::string write(const std::string& name, const void* data, size_t size) const
    {
        const auto file = path / name;
        std::ofstream(file, std::ios::binary).write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        return file.string();
    }
};

// Assembles shader text into its token stream: the buffer's byte size divided by 4 gives the DWORD
// count. If assembly fails, the EXPECT records it and an empty vector is returned.
std::vector<DWORD> assemble(const std::string& text)
{
    ID3DXBuffer* tokens = nullptr;
    EXPECT_EQ(D3DXAssembleShader(text.data(), static_cast<UINT>(text.size()), 0, nullptr, &tokens, nullptr), S_OK);
    if (!tokens) return {};
    const auto* p = static_cast<const DWORD*>(tokens->GetBufferPointer());
    std::vector<DWORD> out(p, p + tokens->GetBufferSize() / 4);
    tokens->Release();
    return out;
}

// The def puts constant (1, 2, 3, 4) into register c5. The sharing test reads it back after
// setting the shader.
const std::string vertexText = "vs.1.1\ndef c5, 1, 2, 3, 4\nmov oPos, v0\n";
const std::string pixelText = "ps.1.1\nmov r0, v0\n";
// A declaration with one float3 input in register 0 of stream 0.
const DWORD declaration[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3), D3DVSD_END()};
} // namespace

// A second CreateShader with the same file name and kind returns the existing handle and a
// reference count of 2, without creating anything on the device. Pixel and vertex shaders are kept
// in separate tables.
TEST_F(RendererTest, ShadersAreSharedByNameAndKindUntilTheLastRelease)
{
    ScratchDir dir;
    const std::string vs = dir.write("shared.vsh", vertexText.data(), vertexText.size());
    ASSERT_TRUE(start());
    d3d::recordJournal(true);
    DWORD first = 0;
    DWORD second = 0;
    ASSERT_EQ(renderer->CreateShader(vs.c_str(), nullptr, 0, declaration, true, false, &first), S_OK);
    ASSERT_EQ(renderer->CreateShader(vs.c_str(), nullptr, 0, declaration, true, false, &second), S_OK);
    EXPECT_EQ(first, second);
    EXPECT_EQ(d3d::journalCount("CreateVertexShader"), 1u);
    EXPECT_EQ(renderer->GetShaderReferences(vs.c_str(), true), 2);

    // The translator's constants lead the declaration, so setting the shader loads them.
    renderer->SetVertexShader(first);
    float constant[4] = {};
    renderer->GetDevice()->GetVertexShaderConstant(5, constant, 1);
    EXPECT_EQ(std::vector<float>(constant, constant + 4), (std::vector<float>{1, 2, 3, 4}));

    // A pixel shader under the same name lives in its own table.
    DWORD pixel = 0;
    // The pixel shader reuses the vertex file's name but passes its own text, so this entry does
    // not depend on the file's contents.
    ASSERT_EQ(renderer->CreateShader(vs.c_str(), pixelText.data(), static_cast<UINT>(pixelText.size()), nullptr, false,
                                     false, &pixel),
              S_OK);
    EXPECT_EQ(renderer->GetShaderReferences(vs.c_str(), false), 1);

    // The first release only lowers the count from 2 to 1, so nothing is deleted yet.
    // ReleaseShaderByName then removes the last vertex reference, and a second call reaches the
    // pixel entry.
    EXPECT_EQ(renderer->ReleaseShader(first, true), S_OK);
    EXPECT_EQ(d3d::journalCount("DeleteVertexShader"), 0u);
    EXPECT_EQ(renderer->ReleaseShaderByName(vs.c_str()), S_OK) << "the vertex table is asked first";
    EXPECT_EQ(d3d::journalCount("DeleteVertexShader"), 1u);
    EXPECT_EQ(renderer->GetShaderReferences(vs.c_str(), true), 0);
    EXPECT_EQ(renderer->GetShaderReferences(vs.c_str(), false), 1);
    EXPECT_EQ(renderer->ReleaseShaderByName(vs.c_str()), S_OK);
    EXPECT_EQ(d3d::journalCount("DeletePixelShader"), 1u);
}

// A token file is accepted only when it is whole: without its final token, or with a size that is
// not a multiple of 4, it is refused. Empty, missing and unassemblable text files are refused too.
// A refused request returns E_FAIL, leaves handle 0 and creates no table entry.
TEST_F(RendererTest, BadShaderSourcesLeaveNoEntryAndTheNextRequestTriesAgain)
{
    ScratchDir dir;
    std::vector<DWORD> tokens = assemble(pixelText);
    ASSERT_GT(tokens.size(), 2u);
    const std::string whole = dir.write("whole.pso", tokens.data(), tokens.size() * 4);
    // Cut before the end token, and cut inside a token.
    const std::string cut = dir.write("cut.pso", tokens.data(), (tokens.size() - 1) * 4);
    const std::string ragged = dir.write("ragged.pso", tokens.data(), tokens.size() * 4 - 2);
    const std::string empty = dir.write("empty.psh", "", 0);
    // 21 is the exact length of that text: 7 bytes for the first line and 14 for the second.
    const std::string bad = dir.write("bad.psh", "ps.1.1\nfrobnicate r0\n", 21);
    ASSERT_TRUE(start());
    struct Case
    {
        std::string file;
        bool tokens;
        bool ok;
    } cases[] = {{whole, true, true},  {cut, true, false},       {ragged, true, false},
                 {empty, false, false}, {(dir.path / "missing.psh").string(), false, false},
                 {bad, false, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        DWORD handle = 0;
        EXPECT_EQ(renderer->CreateShader(c.file.c_str(), nullptr, 0, nullptr, false, c.tokens, &handle),
                  c.ok ? S_OK : E_FAIL);
        EXPECT_EQ(renderer->GetShaderReferences(c.file.c_str(), false), c.ok ? 1 : 0);
        EXPECT_EQ(handle != 0, c.ok);
    }
    d3d::recordJournal(true);
    // A failed device create also leaves no entry. The identical request that follows must create
    // the shader again, so the journal counts two CreatePixelShader calls.
    d3d::failNextCall("CreatePixelShader");
    DWORD handle = 0;
    const std::string name = "inline";
    EXPECT_EQ(renderer->CreateShader(name.c_str(), pixelText.data(), static_cast<UINT>(pixelText.size()), nullptr,
                                     false, false, &handle),
              E_FAIL);
    EXPECT_EQ(renderer->CreateShader(name.c_str(), pixelText.data(), static_cast<UINT>(pixelText.size()), nullptr,
                                     false, false, &handle),
              S_OK);
    EXPECT_EQ(d3d::journalCount("CreatePixelShader"), 2u);
}

// A shader file is read in one read, as one state of the file: one that grows while it is read is
// refused and leaves no entry, and the next request reads it whole.
TEST_F(RendererTest, AShaderFileChangedWhileItIsReadIsRefusedAndReadWholeLater)
{
    ScratchDir dir;
    const std::string file = dir.write("growing.psh", pixelText.data(), pixelText.size());
    ASSERT_TRUE(start());
    DWORD handle = 0;
    HRESULT first = S_OK;
    // The append runs while CreateShader is reading the file, so the bytes read no longer match
    // the file. The read is refused, and no entry is left to stop the later request from reading
    // the grown file in full.
    EXPECT_TRUE(testing_support::readWhileChanged(
        file, [](const std::string& path) { std::ofstream(path, std::ios::app | std::ios::binary) << "\n"; },
        [&] { first = renderer->CreateShader(file.c_str(), nullptr, 0, nullptr, false, false, &handle); }));
    EXPECT_EQ(first, E_FAIL);
    EXPECT_EQ(renderer->GetShaderReferences(file.c_str(), false), 0);
    EXPECT_EQ(renderer->CreateShader(file.c_str(), nullptr, 0, nullptr, false, false, &handle), S_OK);
    EXPECT_NE(handle, 0u);
}

TEST_F(RendererTest, ShadersGoWithTheDeviceAndStayWhileItIsGone)
{
    ASSERT_TRUE(start());
    DWORD handle = 0;
    // The shader is built from inline text under the name "v", so no file is involved.
    ASSERT_EQ(renderer->CreateShader("v", vertexText.data(), static_cast<UINT>(vertexText.size()), declaration, true,
                                     false, &handle),
              S_OK);
    d3d::recordJournal(true);
    renderer->Release();
    EXPECT_EQ(d3d::journalCount("DeleteVertexShader"), 1u) << "invalidation deletes whatever the count";
    EXPECT_EQ(renderer->GetShaderReferences("v", true), 0);
    // Once the device is released, creating a shader fails with E_FAIL.
    EXPECT_EQ(renderer->CreateShader("v", vertexText.data(), static_cast<UINT>(vertexText.size()), declaration, true,
                                     false, &handle),
              E_FAIL)
        << "no device";
}

// A vertex pool buffer holds at least 5000 vertices: 120000 bytes at 24 bytes per vertex. Ranges
// of 1000 and 3000 share the first buffer. A request for exactly the 1000 vertices left opens a
// second one. A request for 7000 gets its own buffer of 168000 bytes. In the journal, 0x12 is the
// FVF (XYZ | NORMAL) and 1 is the managed pool.
TEST_F(RendererTest, PoolsHandOutRangesAndOpenANewBufferWhenOneIsFull)
{
    ASSERT_TRUE(start());
    d3d::recordJournal(true);
    const DWORD fvf = D3DFVF_XYZ | D3DFVF_NORMAL; // 24 bytes
    IDirect3DVertexBuffer8* a = nullptr;
    IDirect3DVertexBuffer8* b = nullptr;
    IDirect3DVertexBuffer8* c = nullptr;
    int first = -1;
    ASSERT_EQ(renderer->AllocVertices(fvf, 1000, &a, &first, 0), S_OK);
    EXPECT_EQ(first, 0);
    ASSERT_EQ(renderer->AllocVertices(fvf, 3000, &b, &first, 0), S_OK);
    EXPECT_EQ(b, a);
    EXPECT_EQ(first, 1000);
    // 1000 left: asking for exactly that opens a new buffer.
    ASSERT_EQ(renderer->AllocVertices(fvf, 1000, &c, &first, 0), S_OK);
    EXPECT_NE(c, a);
    EXPECT_EQ(first, 0);
    IDirect3DVertexBuffer8* big = nullptr;
    ASSERT_EQ(renderer->AllocVertices(fvf, 7000, &big, &first, 0), S_OK);
    IDirect3DVertexBuffer8* shader = nullptr;
    // With the 0xFFFFFFFF FVF the buffer is created with FVF 0 and the write-only usage flag 0x8,
    // at 40000 bytes.
    ASSERT_EQ(renderer->AllocVertices(0xFFFFFFFF, 10, &shader, &first, D3DUSAGE_WRITEONLY), S_OK);
    std::vector<std::string> created;
    for (const auto& e : d3d::journal())
        if (e.name == "CreateVertexBuffer") created.push_back(e.arguments);
    EXPECT_EQ(created, (std::vector<std::string>{"120000, 0x0, 0x12, 1", "120000, 0x0, 0x12, 1", "168000, 0x0, 0x12, 1",
                                                 "40000, 0x8, 0x0, 1"}));
    EXPECT_EQ(renderer->GetVertexPoolCount(), 4u);

    // A pool buffer is released only when all its ranges are given back. a and b are the same
    // buffer, so the count falls only after the second free. Freeing null changes nothing.
    renderer->FreeVertices(a);
    EXPECT_EQ(renderer->GetVertexPoolCount(), 4u) << "one range of two given back";
    renderer->FreeVertices(b);
    EXPECT_EQ(renderer->GetVertexPoolCount(), 3u);
    renderer->FreeVertices(nullptr);
    for (auto* buffer : {c, big, shader}) renderer->FreeVertices(buffer);
    EXPECT_EQ(renderer->GetVertexPoolCount(), 0u);

    IDirect3DIndexBuffer8* i16 = nullptr;
    IDirect3DIndexBuffer8* i32 = nullptr;
    d3d::clearJournal();
    // Index pools are created per index size: 101 and 102 are the 16- and 32-bit index formats. 10
    // small indices get a buffer of 1000 indices (2000 bytes), and 2000 large indices get 8000
    // bytes.
    ASSERT_EQ(renderer->AllocIndices(2, 10, &i16, &first, 0), S_OK);
    ASSERT_EQ(renderer->AllocIndices(4, 2000, &i32, &first, 0), S_OK);
    EXPECT_NE(i16, i32);
    created.clear();
    for (const auto& e : d3d::journal())
        if (e.name == "CreateIndexBuffer") created.push_back(e.arguments);
    EXPECT_EQ(created, (std::vector<std::string>{"2000, 0x0, 101, 1", "8000, 0x0, 102, 1"}));
    d3d::failNextCall("CreateIndexBuffer");
    IDirect3DIndexBuffer8* failed = nullptr;
    // A failed create returns E_FAIL and adds no pool, so the count stays 2.
    EXPECT_EQ(renderer->AllocIndices(2, 5000, &failed, &first, 0), E_FAIL);
    EXPECT_EQ(renderer->GetIndexPoolCount(), 2u);
    renderer->FreeIndices(i16);
    renderer->FreeIndices(i32);
    EXPECT_EQ(renderer->GetIndexPoolCount(), 0u);
}

// The dynamic vertex buffer holds at least 5000 vertices and at most 60000, and the clamped count
// is written back through the pointer. A request that fits the current buffer reuses it. Buffers
// are created in the default pool, so they must be rebuilt after a device loss.
TEST_F(RendererTest, DynamicBuffersAreClampedReusedAndGoWithTheDevice)
{
    ASSERT_TRUE(start());
    const DWORD fvf = D3DFVF_XYZ | D3DFVF_DIFFUSE; // 16 bytes
    IDirect3DVertexBuffer8* small = nullptr;
    int count = 100;
    ASSERT_EQ(renderer->GetDynamicVertexBuffer(&count, fvf, &small, -1), S_OK);
    EXPECT_EQ(count, 5000);
    IDirect3DVertexBuffer8* again = nullptr;
    count = 4000;
    ASSERT_EQ(renderer->GetDynamicVertexBuffer(&count, fvf, &again, -1), S_OK);
    EXPECT_EQ(again, small);
    D3DVERTEXBUFFER_DESC desc{};
    small->GetDesc(&desc);
    EXPECT_EQ(desc.Size, 5000u * 16);
    EXPECT_EQ(desc.FVF, fvf);
    EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);

    IDirect3DVertexBuffer8* huge = nullptr;
    count = 70000;
    ASSERT_EQ(renderer->GetDynamicVertexBuffer(&count, fvf, &huge, -1), S_OK);
    EXPECT_EQ(count, 60000) << "the caller learns the clamped count";
    IDirect3DVertexBuffer8* byStride = nullptr;
    count = 10;
    // A stride other than -1 asks for a buffer without an FVF, sized by that stride: 5000 * 20
    // bytes, separate from the FVF buffer.
    ASSERT_EQ(renderer->GetDynamicVertexBuffer(&count, fvf, &byStride, 20), S_OK);
    byStride->GetDesc(&desc);
    EXPECT_EQ(desc.Size, 5000u * 20);
    EXPECT_EQ(desc.FVF, 0u);

    IDirect3DIndexBuffer8* indices = nullptr;
    count = 1500;
    ASSERT_EQ(renderer->GetDynamicIndexBuffer(&count, &indices), S_OK);
    EXPECT_EQ(count, 1500);
    IDirect3DIndexBuffer8* same = nullptr;
    count = 20;
    // A smaller index request reuses the buffer, and the count is raised to its current capacity
    // of 1500.
    ASSERT_EQ(renderer->GetDynamicIndexBuffer(&count, &same), S_OK);
    EXPECT_EQ(same, indices);
    EXPECT_EQ(count, 1500) << "a smaller request gets the current capacity";

    // A lost device takes the dynamic buffers; the next requests make new ones.
    d3d::loseDevices(true);
    // true makes the lost devices resettable, so Present resets the device. The device's stats
    // then show that no default-pool resource is still alive.
    EXPECT_TRUE(renderer->Present());
    EXPECT_EQ(d3d::deviceStats(renderer->GetDevice()).liveDefaultPoolResources, 0u);
    d3d::recordJournal(true);
    count = 10;
    ASSERT_EQ(renderer->GetDynamicVertexBuffer(&count, fvf, &small, -1), S_OK);
    ASSERT_EQ(renderer->GetDynamicVertexBuffer(&count, fvf, &byStride, 20), S_OK);
    EXPECT_EQ(d3d::journalCount("CreateVertexBuffer"), 2u);
    count = 10;
    // A failed index create returns the device's error as is. The next request retries and gets a
    // new buffer of the minimum 1000 indices.
    d3d::failNextCall("CreateIndexBuffer", E_OUTOFMEMORY);
    EXPECT_EQ(renderer->GetDynamicIndexBuffer(&count, &indices), E_OUTOFMEMORY);
    count = 10;
    EXPECT_EQ(renderer->GetDynamicIndexBuffer(&count, &indices), S_OK);
    EXPECT_EQ(count, 1000);
}

TEST_F(RendererTest, SpritesStopAtTheRoomOfTheirBuffers)
{
    auto* texture = reinterpret_cast<Texture*>(0x1000); // only compared, never touched here
    // BeginSprites fails before start() because there is no device.
    EXPECT_FALSE(renderer->BeginSprites()) << "no device";
    ASSERT_TRUE(start());
    void* vertices = nullptr;
    WORD* indices = nullptr;
    EXPECT_FALSE(renderer->GetSpriteBuffers(&vertices, &indices)) << "not locked";
    ASSERT_TRUE(renderer->BeginSprites());
    EXPECT_TRUE(renderer->IsSpriteBatchOpen());
    ASSERT_TRUE(renderer->GetSpriteBuffers(&vertices, &indices));
    // Each quad moves the vertex pointer by 4 vertices of 32 bytes and the index pointer by 6
    // indices, as checked after three quads.
    auto* start0 = static_cast<BYTE*>(vertices);
    WORD* indices0 = indices;
    EXPECT_FALSE(renderer->AddSprites(0, texture));
    EXPECT_FALSE(renderer->AddSprites(3, nullptr));
    EXPECT_TRUE(renderer->AddSprites(3, texture));
    ASSERT_TRUE(renderer->GetSpriteBuffers(&vertices, &indices));
    EXPECT_EQ(static_cast<BYTE*>(vertices) - start0, 3 * 4 * 32);
    EXPECT_EQ(indices - indices0, 3 * 6);

    // With 3 quads already in the batch, spriteQuads - 2 more would be one past the room. The
    // whole request is refused, and nothing is added. spriteQuads - 3 fills the batch exactly, and
    // then even GetSpriteBuffers fails.
    EXPECT_FALSE(renderer->AddSprites(DXRenderer::spriteQuads - 2, texture)) << "one quad past the room";
    EXPECT_EQ(renderer->GetSpriteQuadCount(), 3);
    EXPECT_TRUE(renderer->AddSprites(DXRenderer::spriteQuads - 3, texture));
    EXPECT_FALSE(renderer->GetSpriteBuffers(&vertices, &indices)) << "full: no place to write";
    EXPECT_FALSE(renderer->AddSprites(1, texture));

    // Invalidation unlocks and releases the default-pool buffers, so the device can be reset.
    d3d::loseDevices(true);
    EXPECT_TRUE(renderer->Present());
    // Recovering the device closes the sprite batch, and BeginSprites then opens a new one.
    EXPECT_FALSE(renderer->IsSpriteBatchOpen());
    EXPECT_EQ(d3d::deviceStats(renderer->GetDevice()).liveDefaultPoolResources, 0u);
    EXPECT_TRUE(renderer->BeginSprites());
}

TEST_F(RendererTest, TexturesAreOnlyRecordedUntilApplied)
{
    // The pointer is only stored and compared, never dereferenced.
    auto* texture = reinterpret_cast<Texture*>(0x1000);
    ASSERT_TRUE(start());
    d3d::recordJournal(true);
    // SetTexture records the texture for a stage without calling the device. An out-of-range stage
    // is ignored, and ForgetTextures clears the stored textures.
    renderer->SetTexture(1, texture);
    EXPECT_EQ(renderer->GetTexture(1), texture);
    EXPECT_EQ(d3d::journalCount("SetTexture"), 0u);
    renderer->SetTexture(99, texture); // past the stages: ignored
    EXPECT_EQ(renderer->GetTexture(99), nullptr);
    renderer->ForgetTextures();
    EXPECT_EQ(renderer->GetTexture(1), nullptr);
    Texture* color = texture;
    Texture* depth = texture;
    // Both outputs start non-null, so the check shows that GetRenderTarget writes null to each of
    // them.
    renderer->GetRenderTarget(&color, &depth);
    EXPECT_EQ(color, nullptr);
    EXPECT_EQ(depth, nullptr);
}
