// 10,000 render items a frame on the headless device: eight materials that set their states,
// textures and shaders through the renderer's caches, 100 placements and one shared effect list.
// Prints the device calls and the allocations of a frame; once the caches are warm a frame should
// allocate nothing.
#include "Pendrel/Include/Geometry/Geometry.h"
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Materials/DXMaterial.h"
#include "Pendrel/Include/Renderer/RenderItem.h"
#include "Pendrel/Include/Renderer/VolumeEffect.h"
#include "Pendrel/Include/Resourcer/ResourceManagerImpl.h"
#include "Pendrel/Include/Textures/Texture.h"
#include "common/include/ConfigParser.h"
#include "platform/d3d8/d3d8test.h"
#include "platform/win32/windows_ui.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace
{
// Counts every call of the global operator new in the process, the benchmark library's own calls
// included, so only differences taken across the timed loop are meaningful.
std::atomic<size_t> allocations{0};
}

// A request for zero bytes is turned into one byte so that success always returns a non-null
// pointer; a failed malloc throws, as the standard operator new does.
void* operator new(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Array new forwards to the counted operator new, so each array allocation is counted once.
void* operator new[](std::size_t size) { return operator new(size); }
// The compiler cannot see that every operator new above is malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
// The sized forms ignore the size, because every block from the operators above came from malloc
// and free needs no size.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace
{
using namespace Graphics;
constexpr int itemCount = 10000;

// A geometry with nothing to load, one primitive and a fixed box, so each item costs exactly one
// draw.
class Triangle : public Geometry
{
public:
    const std::string& GetClassName() const override
    {
        // The name is a function-local static, so after the first call, GetClassName returns a
        // reference without allocating; this matters for the zero-allocation count.
        static const std::string name = "Triangle";
        return name;
    }
    float GetLoadPriority() const override { return 0; }
    int GetStep() const override { return 0; }
    int GetMaxStep() const override { return 0; }
    void LoadToStep(int) override {}
    void Unload(int) override {}
    const Box3* GetBoundingBox() const override { return &box_; }
    float GetRadius() const override { return 1; }
    const Vector3* GetCenter() const override { return &centre_; }
    uint32_t GetPrimitiveCount() const override { return 1; }
    void Draw(const RenderItem&) override
    {
        static const float corners[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        // Three vertices of three floats each; a stride of 12 bytes is 3 × 4, which matches the
        // position-only D3DFVF_XYZ shader that the material sets.
        globalDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, corners, 12);
    }
    bool IntersectSegment(const Vector3&, const Vector3&, float*, Vector3*) override { return false; }
    IDirect3DVertexBuffer8* GetVertexBuffer() const override { return nullptr; }
    bool SetFromImage(const void*, size_t) override { return false; }

private:
    Box3 box_;
    Vector3 centre_;
};

// Sets the states a typical opaque or blended material sets, and its texture.
class StateMaterial : public DXMaterial
{
public:
    StateMaterial(int variant, Texture* texture) : variant_(variant), texture_(texture) {}
    const std::string& GetClassName() const override
    {
        static const std::string name = "StateMaterial";
        return name;
    }
    float GetLoadPriority() const override { return 0; }
    int GetStep() const override { return 0; }
    int GetMaxStep() const override { return 0; }
    void LoadToStep(int) override {}
    void Unload(int) override {}
    void Render(const RenderItem& item) override
    {
        DXRenderer& r = *renderer;
        // Bit 0 of the variant chooses blending and bit 1 turns culling off. Variant 3: blending
        // on, z-writes off, z-bias 2, cull none. Variant 4: opaque with the global cull mode and
        // texture factor 0xFF000004.
        const bool blended = variant_ & 1;
        r.SetRenderState(D3DRS_ALPHABLENDENABLE, blended);
        r.SetRenderState(D3DRS_ZWRITEENABLE, !blended);
        r.SetRenderState(D3DRS_ZBIAS, blended ? 2 : 0);
        r.SetRenderState(D3DRS_CULLMODE, variant_ & 2 ? D3DCULL_NONE : static_cast<DWORD>(globalCullMode));
        r.SetRenderState(D3DRS_LIGHTING, TRUE);
        r.SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF000000u | static_cast<DWORD>(variant_));
        r.SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        r.SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        r.SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        r.SetTextureStageState(0, D3DTSS_ALPHAOP, blended ? D3DTOP_MODULATE : D3DTOP_SELECTARG1);
        r.SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        // A null texture gives a null cast result, so a material without a texture skips binding
        // but still applies textures and draws.
        if (auto* dx = dynamic_cast<DXTexture*>(texture_))
        {
            texture_->Touch();
            dx->Bind(0);
        }
        r.ApplyTextures();
        r.SetMaterial(&material_);
        r.SetVertexShader(D3DFVF_XYZ);
        r.SetPixelShader(0);
        // The geometry draws only after all states, textures and shaders are set, so the draw uses
        // this material's states.
        item.geometry->Draw(item);
    }

    IDirect3DBaseTexture8* GetD3DTexture() override { return nullptr; }
    int GetTextureCount() override { return 0; }
    Texture* GetMaterialTexture(int) override { return nullptr; }

private:
    int variant_;
    Texture* texture_;
    D3DMATERIAL8 material_{};
};

struct Scene
{
    Scene()
    {
        platform::d3d8::resetAll();
        // The module's texture kinds join the manager that exists when it starts.
        resourcer = &manager;
        graphicsModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr);
        manager.initialize();
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "RenderItemsBench";
        RegisterClassA(&wc);
        // The window's 300 × 300 size matches the resolution in the configuration parsed below.
        window = CreateWindowExA(0, "RenderItemsBench", "B", 0, 0, 0, 300, 300, nullptr, nullptr, nullptr, nullptr);
        std::string text = "DisplayMode { resolution = {300, 300}; }\r\n";
        config.parse(text.c_str(), static_cast<int32_t>(text.size()));
        // A failed initialisation is only printed; the scene is built and timed regardless.
        if (!renderer->initialize(&config, window)) std::fprintf(stderr, "renderer->initialize failed\n");

        // Textures that cannot be created are skipped, so `textures` holds zero, one or two
        // entries.
        for (int i = 0; i < 2; ++i)
        {
            Resource* t = manager.createResource(resourceTexture, "Procedural");
            if (!t) continue;
            t->SetName("bench" + std::to_string(i));
            static_cast<Texture*>(t)->SetSize(16, 16);
            t->Register();
            t->LoadToStep(t->GetMaxStep());
            textures.push_back(static_cast<Texture*>(t));
        }
        // With two textures, even variants get texture 0 and odd ones texture 1; with none, every
        // material gets null.
        for (int i = 0; i < 8; ++i) materials.push_back(std::make_unique<StateMaterial>(i, textures.empty() ? nullptr : textures[static_cast<size_t>(i) % textures.size()]));
        for (int i = 0; i < 100; ++i) placements.emplace_back(Vector3(static_cast<float>(i), 0, 0));
        effects.resize(1);
        effects.at(0) = renderer->GetFog();
        // `items` and `placements` are sized before their addresses are stored, and neither grows
        // afterwards, so the stored pointers stay valid.
        items.resize(itemCount);
        for (int i = 0; i < itemCount; ++i)
        {
            RenderItem& item = items[static_cast<size_t>(i)];
            item.geometry = &triangle;
            // Runs of 25 items share a material and a placement, as a parse of many models gives.
            item.material = materials[static_cast<size_t>((i / 25) % 8)].get();
            // Item 1000 falls in run 40: material 40 % 8 = 0 and placement 40; item 2499 falls in
            // run 99: material 3 and placement 99. Materials repeat every 200 items, placements
            // every 2500.
            item.world = &placements[static_cast<size_t>((i / 25) % 100)];
            item.effects = &effects;
            pointers.push_back(&item);
        }
    }
    // Undoes the constructor's steps: the renderer is released before the module detaches and the
    // manager is finalized, and `resourcer` is cleared last.
    ~Scene()
    {
        renderer->Release();
        graphicsModuleEntry(nullptr, DLL_PROCESS_DETACH, nullptr);
        manager.finalize();
        resourcer = nullptr;
        DestroyWindow(window);
    }
    void frame()
    {
        renderer->SetRenderMode(2);
        renderer->Clear(true, true, false, nullptr);
        renderer->BeginScene();
        // One call draws all 10,000 items from the pointer array that was built once in the
        // constructor.
        renderer->DrawItems(pointers.data(), static_cast<int>(pointers.size()));
        renderer->EndScene();
        renderer->Present();
    }

    ResourceManagerImpl manager;
    ConfigParser config;
    HWND window = nullptr;
    Triangle triangle;
    std::vector<Texture*> textures;
    std::vector<std::unique_ptr<StateMaterial>> materials;
    std::vector<Matrix4> placements;
    // One list, shared by pointer from every item, holding the renderer's fog.
    EffectList effects;
    std::vector<RenderItem> items;
    std::vector<RenderItem*> pointers;
};

void BM_DrawItemsFrame(benchmark::State& state)
{
    Scene scene;
    scene.frame(); // warms the caches, the stream and the device's tables
    // Only the second frame is recorded, so `calls` counts the device calls of one frame whose
    // caches are already warm.
    platform::d3d8::recordJournal(true);
    scene.frame();
    const size_t calls = platform::d3d8::journal().size();
    platform::d3d8::recordJournal(false);
    platform::d3d8::clearJournal();
    // With recording off and the journal cleared, one more frame runs before the counters are
    // read.
    scene.frame();

    // Draw calls and allocations are taken as differences across the timed loop alone, so setup
    // and the warm-up frames do not count.
    const UINT drawsBefore = platform::d3d8::deviceStats(renderer->GetDevice()).drawCalls;
    const size_t before = allocations.load();
    size_t frames = 0;
    for (auto _ : state)
    {
        scene.frame();
        ++frames;
    }
    const size_t allocated = allocations.load() - before;
    const UINT draws = platform::d3d8::deviceStats(renderer->GetDevice()).drawCalls - drawsBefore;
    state.counters["device_calls"] = static_cast<double>(calls);
    // With zero frames, the per-frame counters are reported as 0 instead of dividing by zero.
    state.counters["draw_calls"] = frames ? static_cast<double>(draws) / static_cast<double>(frames) : 0;
    state.counters["allocations"] = frames ? static_cast<double>(allocated) / static_cast<double>(frames) : 0;
    std::printf("%d items a frame: %zu device calls, %zu allocations in %zu warm frames\n", itemCount, calls,
                allocated, frames);
}
BENCHMARK(BM_DrawItemsFrame)->Unit(benchmark::kMillisecond);
} // namespace
