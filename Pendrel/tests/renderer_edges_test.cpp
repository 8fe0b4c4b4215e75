// The renderer fed damaged values: listeners that change the lists while an event is delivered,
// pool requests past what a buffer size can say, colours and views with NaN and infinities.
#include "AssertCapture.h"
#include "HeadlessRenderer.h"
#include "TextureTestSupport.h"

#include "platform/d3dx/d3dx8mesh.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <cstdint>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace d3d = platform::d3d8;
using namespace Graphics;
using rendertest::HeadlessRenderer;

namespace
{
// NaN and infinity constants for the colour and viewport cases.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

using RendererEdges = HeadlessRenderer;

// On each signal: writes its name, then removes whichever listeners it was told to.
class Remover : public RendererCallback
{
public:
    Remover(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    // The victims are removed on every signal until the test clears them; addLate is added at most
    // once because it is reset after use.
    void OnSignal() override
    {
        log_.push_back(name_);
        for (RendererCallback* victim : victims) renderer->RemoveCallback(victim, eventSignal);
        if (addLate) renderer->AddCallback(addLate, eventSignal);
        addLate = nullptr;
    }
    std::vector<RendererCallback*> victims;
    RendererCallback* addLate = nullptr;

private:
    std::string name_;
    std::vector<std::string>& log_;
};
} // namespace

TEST_F(RendererEdges, ListenersChangingTheListDuringDeliverySkipNoOneElse)
{
    // The first signal happens with the removal set up; the second happens after the victims are
    // cleared, so it shows who is left.
    struct Case
    {
        const char* name;
        // Which listener (0..2) removes which; -1 for none.
        int remover, victim;
        std::vector<std::string> first, second;
    } cases[] = {
        {"removes itself", 0, 0, {"a", "b", "c"}, {"b", "c"}},
        {"middle removes itself", 1, 1, {"a", "b", "c"}, {"a", "c"}},
        {"removes a later one", 0, 2, {"a", "b"}, {"a", "b"}},
        {"removes an earlier one", 2, 0, {"a", "b", "c"}, {"b", "c"}},
        {"removes nobody", -1, -1, {"a", "b", "c"}, {"a", "b", "c"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> log;
        Remover a("a", log), b("b", log), cc("c", log);
        Remover* all[] = {&a, &b, &cc};
        for (Remover* r : all) renderer->AddCallback(r, eventSignal);
        if (c.remover >= 0) all[c.remover]->victims.push_back(all[c.victim]);
        renderer->Signal();
        EXPECT_EQ(log, c.first);
        for (Remover* r : all) r->victims.clear();
        log.clear();
        renderer->Signal();
        EXPECT_EQ(log, c.second);
        // Every listener leaves all events so that the next case starts with an empty list.
        for (Remover* r : all) renderer->RemoveCallback(r, eventAll);
    }
}

TEST_F(RendererEdges, AListenerDestroyedByAnotherDuringDeliveryIsNeverCalled)
{
    std::vector<std::string> log;
    Remover first("first", log);
    auto* doomed = new Remover("doomed", log);
    Remover last("last", log);
    // Destroying a listener removes it through the base destructor.
    struct Killer : RendererCallback
    {
        Remover** target = nullptr;
        void OnSignal() override
        {
            delete *target;
            *target = nullptr;
        }
    } killer;
    // killer stands before doomed in the list, so doomed is deleted before its turn comes.
    killer.target = &doomed;
    renderer->AddCallback(&first, eventSignal);
    renderer->AddCallback(&killer, eventSignal);
    renderer->AddCallback(doomed, eventSignal);
    renderer->AddCallback(&last, eventSignal);
    renderer->Signal();
    EXPECT_EQ(log, (std::vector<std::string>{"first", "last"}));

    // Nor when it was added twice.
    doomed = new Remover("doomed", log);
    renderer->AddCallback(doomed, eventSignal);
    renderer->AddCallback(doomed, eventSignal);
    log.clear();
    renderer->Signal();
    EXPECT_EQ(log, (std::vector<std::string>{"first", "last"}));

    // A listener added during delivery hears the next event, not this one.
    Remover late("late", log);
    // late is added behind last, so in the next delivery it is called after last.
    first.addLate = &late;
    log.clear();
    renderer->Signal();
    EXPECT_EQ(log, (std::vector<std::string>{"first", "last"}));
    log.clear();
    renderer->Signal();
    EXPECT_EQ(log, (std::vector<std::string>{"first", "last", "late"}));
}

TEST_F(RendererEdges, AListenerReaddingItselfDuringDeliveryIsCalledOncePerEvent)
{
    struct Readder : RendererCallback
    {
        int calls = 0;
        void OnSignal() override
        {
            // A re-add that made the renderer call it again within one delivery would raise the
            // count above 1.
            if (++calls > 10) return; // a runaway loop shows as a count, not a hang
            renderer->RemoveCallback(this, eventSignal);
            renderer->AddCallback(this, eventSignal);
        }
    } readder;
    renderer->AddCallback(&readder, eventSignal);
    renderer->Signal();
    EXPECT_EQ(readder.calls, 1);
    renderer->Signal();
    EXPECT_EQ(readder.calls, 2);
}

TEST_F(RendererEdges, AListenerThatThrowsOrIsReplacedAtItsAddressLeavesTheOthersTheirEvent)
{
    struct Case
    {
        const char* name;
        bool replaces;   // else the actor throws
        std::vector<std::string> first, second;
        const char* printed;
    } cases[] = {
        {"a listener throws", false, {"first", "actor", "victim", "last"}, {"first", "actor", "victim", "last"},
         "Renderer: a listener failed an event: actor broke\n"},
        {"a listener made at a destroyed one's address hears the next event", true, {"first", "actor", "last"},
         {"first", "actor", "last", "new"}, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> log;
        struct Actor : RendererCallback
        {
            std::vector<std::string>* log = nullptr;
            std::function<void()> act;
            void OnSignal() override
            {
                log->push_back("actor");
                // act is cleared before it runs, so the second signal only logs "actor".
                if (act) std::exchange(act, nullptr)();
            }
        } actor;
        actor.log = &log;
        Remover first("first", log), last("last", log);
        auto* victim = new Remover("victim", log);
        if (c.replaces)
            actor.act = [victim, &log] {
                // The victim's destructor removes it, then a new Remover is built at the same
                // address and added again; it is heard only from the next signal onward.
                victim->~Remover();
                new (victim) Remover("new", log);
                renderer->AddCallback(victim, eventSignal);
            };
        else
            actor.act = [] { throw std::runtime_error("actor broke"); };
        renderer->AddCallback(&first, eventSignal);
        renderer->AddCallback(&actor, eventSignal);
        renderer->AddCallback(victim, eventSignal);
        renderer->AddCallback(&last, eventSignal);
        // Created just before the signal, so only what the delivery prints is captured.
        restest::PrintCapture print;
        renderer->Signal();
        EXPECT_EQ(log, c.first);
        EXPECT_EQ(print.text(), c.printed);
        log.clear();
        renderer->Signal();
        EXPECT_EQ(log, c.second);
        // Deletes whichever object sits at the address by then, the first victim or its
        // replacement.
        delete victim;
    }
}

TEST_F(RendererEdges, TheModuleEntryDoesNotDeleteTheRendererWhileAnEventIsDelivered)
{
    restest::AssertCapture asserts;
    std::vector<std::string> log;
    struct Detacher : RendererCallback
    {
        // Detaching the module while the event is delivered must raise the assert and keep the
        // renderer alive, and last must still be called.
        void OnSignal() override { graphicsModuleEntry(nullptr, DLL_PROCESS_DETACH, nullptr); }
    } detacher;
    Remover last("last", log);
    // Saved so that it can be shown afterwards that the renderer was not replaced or deleted.
    DXRenderer* const made = renderer;
    renderer->AddCallback(&detacher, eventSignal);
    renderer->AddCallback(&last, eventSignal);
    renderer->Signal();
    EXPECT_EQ(renderer, made);
    EXPECT_EQ(log, std::vector<std::string>{"last"});
    EXPECT_EQ(asserts.reports(), std::vector<std::string>{"!renderer->Delivering()"});
    renderer->RemoveCallback(&detacher, eventAll);
    renderer->RemoveCallback(&last, eventAll);
}

TEST_F(RendererEdges, PoolRequestsPastAByteSizeAreRefused)
{
    const DWORD fvf = D3DFVF_XYZ | D3DFVF_NORMAL; // 24 bytes
    struct VertexCase
    {
        const char* name;
        DWORD format;
        int count;
    } vertexCases[] = {
        {"wraps the size to a small buffer", fvf, 0x0AAAAAAB},
        {"largest count", fvf, std::numeric_limits<int>::max()},
        {"shader vertices", 0xFFFFFFFF, std::numeric_limits<int>::max()},
    };
    for (const VertexCase& c : vertexCases)
    {
        SCOPED_TRACE(c.name);
        IDirect3DVertexBuffer8* buffer = nullptr;
        int first = -1;
        const HRESULT result = renderer->AllocVertices(c.format, c.count, &buffer, &first, 0);
        // A refusal is accepted; a success must hand out a buffer that holds first plus count
        // vertices, computed in 64 bits.
        if (SUCCEEDED(result))
        {
            // Whatever was handed out must hold the whole range.
            D3DVERTEXBUFFER_DESC desc{};
            ASSERT_EQ(buffer->GetDesc(&desc), D3D_OK);
            // The check takes 8 bytes per vertex for format 0xFFFFFFFF.
            const uint64_t size = c.format == 0xFFFFFFFF ? 8 : D3DXGetFVFVertexSize(c.format);
            EXPECT_GE(uint64_t{desc.Size}, (uint64_t(first) + uint64_t(c.count)) * size);
            renderer->FreeVertices(buffer);
        }
    }
    // Each buffer was either refused or freed, so no pool may be left behind.
    EXPECT_EQ(renderer->GetVertexPoolCount(), 0u);

    struct IndexCase
    {
        const char* name;
        int indexSize, count;
    } indexCases[] = {
        {"32-bit indices past the int range", 4, 0x40000000},
        {"wide indices, exactly four gigabytes", 8, 0x20000000},
        {"huge index size", std::numeric_limits<int>::max(), 2000},
    };
    for (const IndexCase& c : indexCases)
    {
        SCOPED_TRACE(c.name);
        IDirect3DIndexBuffer8* buffer = nullptr;
        int first = -1;
        const HRESULT result = renderer->AllocIndices(c.indexSize, c.count, &buffer, &first, 0);
        if (SUCCEEDED(result))
        {
            D3DINDEXBUFFER_DESC desc{};
            ASSERT_EQ(buffer->GetDesc(&desc), D3D_OK);
            EXPECT_GE(uint64_t{desc.Size}, (uint64_t(first) + uint64_t(c.count)) * uint64_t(c.indexSize));
            renderer->FreeIndices(buffer);
        }
    }
    EXPECT_EQ(renderer->GetIndexPoolCount(), 0u);

    // 5000 vertices of this stride wrap to 2704 bytes in 32 bits.
    for (int stride : {858994, std::numeric_limits<int>::max()})
    {
        SCOPED_TRACE(stride);
        int count = 100;
        IDirect3DVertexBuffer8* dynamic = nullptr;
        // count is passed by pointer, and the size check uses its value after the call.
        if (SUCCEEDED(renderer->GetDynamicVertexBuffer(&count, 0, &dynamic, stride)))
        {
            D3DVERTEXBUFFER_DESC desc{};
            ASSERT_EQ(dynamic->GetDesc(&desc), D3D_OK);
            EXPECT_GE(uint64_t{desc.Size}, uint64_t(count) * uint64_t(stride));
        }
    }

    // Ordinary requests still work after the refusals.
    IDirect3DVertexBuffer8* buffer = nullptr;
    int first = -1;
    // An ordinary request of 10 vertices must still give S_OK after the refusals.
    ASSERT_EQ(renderer->AllocVertices(fvf, 10, &buffer, &first, 0), S_OK);
    renderer->FreeVertices(buffer);
}

TEST(RendererColorEdges, NaNAndInfinitiesStayInTheirOwnByte)
{
    struct Case
    {
        float r, g, b, a;
        DWORD argb;
    } cases[] = {
        {kNaN, 0, 0, 0, 0x00000000},   {0, kNaN, 0, 0, 0x00000000},  {0, 0, kNaN, 0, 0x00000000},
        {0, 0, 0, kNaN, 0x00000000},   {kNaN, 1, kNaN, 1, 0xFF00FF00}, {kInf, 0, -kInf, 0, 0x00FF0000},
        {-kInf, kInf, 0, kInf, 0xFF00FF00},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.r << ' ' << c.g << ' ' << c.b << ' ' << c.a);
        EXPECT_EQ(colorToARGB(c.r, c.g, c.b, c.a), c.argb);
    }
}

TEST_F(RendererEdges, DamagedViewportsStayInsideTheTarget)
{
    const UINT width = renderer->GetWidth(), height = renderer->GetHeight();
    struct Case
    {
        const char* name;
        Box3 box;
    } cases[] = {
        {"NaN corners", Box3(Vector3(kNaN, kNaN, kNaN), Vector3(kNaN, kNaN, kNaN))},
        {"NaN origin", Box3(Vector3(kNaN, kNaN, 0), Vector3(100, 100, 1))},
        {"infinite", Box3(Vector3(-kInf, -kInf, -kInf), Vector3(kInf, kInf, kInf))},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A known viewport first, so that a refused one would show as this one left in place.
        ViewParams known(0);
        // The box 5,6 to 50,60 gives X 5, Y 6, width 45 and height 54; that is the viewport the
        // check below must not find.
        known.viewport = Box3(Vector3(5, 6, 0), Vector3(50, 60, 1));
        renderer->SetViewParams(known);
        ViewParams view(0);
        view.viewport = c.box;
        renderer->SetViewParams(view);
        D3DVIEWPORT8 vp{};
        ASSERT_EQ(device()->GetViewport(&vp), D3D_OK);
        EXPECT_FALSE(vp.X == 5 && vp.Y == 6 && vp.Width == 45 && vp.Height == 54) << "the earlier viewport stayed";
        // Sums are taken in 64 bits so that a huge width cannot wrap and pass.
        EXPECT_LE(uint64_t{vp.X} + vp.Width, width);
        EXPECT_LE(uint64_t{vp.Y} + vp.Height, height);
        // Every comparison with NaN is false, so a NaN depth fails this check.
        EXPECT_TRUE(vp.MinZ >= 0.0f && vp.MaxZ <= 1.0f && vp.MinZ <= vp.MaxZ);
    }
}

TEST_F(RendererEdges, MalformedDisplayModeValuesFailWithoutThrowing)
{
    struct Case
    {
        const char* name;
        std::string config;
    } cases[] = {
        {"negative resolution", "DisplayMode { resolution = {-800, -600}; }\n"},
        {"fractional resolution", "DisplayMode { resolution = {800.5, 600}; }\n"},
        {"three numbers", "DisplayMode { resolution = {800, 600, 32}; }\n"},
        {"adapter past UINT", "DisplayMode { adapter_id = 4294967296; }\n"},
        {"frequency of text", "DisplayMode { frequency = \"fast\"; }\n"},
        {"fullscreen of text", "DisplayMode { fullscreen = \"yes\"; }\n"},
        {"DisplayMode not a block", "DisplayMode = 3;\n"},
        {"shader version of text", "DisplayMode { frequency = 0; }\nVertexShaderVersion = \"1.1\";\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        restest::AssertCapture asserts;
        auto parsed = textest::parseConfig(c.config);
        ASSERT_TRUE(parsed);
        DXRenderer r;
        HRESULT result = S_OK;
        // Each case gets its own DXRenderer; a device made by mistake is released so that it does
        // not carry into the next case.
        EXPECT_NO_THROW(result = r.CreateDevice(parsed.get(), window));
        EXPECT_TRUE(FAILED(result)) << std::hex << result;
        if (SUCCEEDED(result)) r.Release();
    }
}

TEST_F(RendererEdges, HostileShaderTokenStreamsAndUnterminatedTextAreRefused)
{
    const auto folder = std::filesystem::temp_directory_path() / ("renderer_edges_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    constexpr DWORD ps11 = 0xFFFF0101, vs11 = 0xFFFE0101, end = 0x0000FFFF;
    struct Case
    {
        const char* name;
        bool vertex;
        std::vector<DWORD> tokens;
    } cases[] = {
        {"end token alone", false, {end}},
        {"version alone", false, {ps11}},
        {"comment running past the file", false, {ps11, 0x7FFFFFFE, end}},
        {"comment of the largest length", true, {vs11, 0xFFFFFFFE, end}},
        {"instruction length past the file", true, {vs11, 0x0F000001, end}},
        {"pixel version in a vertex shader", true, {ps11, end}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The file name holds the case index, so that no two cases write the same file.
        const auto file = folder / (std::string(c.vertex ? "v" : "p") + std::to_string(&c - cases) + ".so");
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.tokens.data()), static_cast<std::streamsize>(c.tokens.size() * 4));
        DWORD handle = 0;
        // Every damaged stream must give E_FAIL and leave the handle at 0.
        EXPECT_EQ(renderer->CreateShader(file.string().c_str(), nullptr, 0, nullptr, c.vertex, true, &handle), E_FAIL);
        EXPECT_EQ(handle, 0u);
    }
    std::filesystem::remove_all(folder);

    // Source text handed over in memory has no terminator after its length.
    const std::string text = "ps.1.1\nmov r0, v0\n";
    for (size_t cut : {size_t{0}, size_t{3}, size_t{9}, text.size()})
    {
        SCOPED_TRACE(cut);
        // exact holds only the first cut characters with no terminator after them; cut 0 is passed
        // as a null pointer with size 0.
        std::vector<char> exact(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(cut));
        DWORD handle = 0;
        const std::string name = "inline" + std::to_string(cut);
        const HRESULT result = renderer->CreateShader(name.c_str(), exact.empty() ? nullptr : exact.data(),
                                                      static_cast<UINT>(exact.size()), nullptr, false, false, &handle);
        // Only the whole text, ending after the mov line, creates a shader; every shorter cut
        // fails.
        EXPECT_EQ(SUCCEEDED(result), cut == text.size());
    }
}
