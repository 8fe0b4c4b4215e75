// Fuzz target: mesh records read from a model file's block, merged into a mesh block on the headless
// device, are refused or written inside the block's chunks, and every chunk draws within its buffers.
#include "../tests/MeshRecordBlock.h"

#include "Pendrel/Include/Geometry/DXMesh.h"
#include "Pendrel/Include/Geometry/DXMeshBlock.h"
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Renderer/RenderItem.h"
#include "common/include/ConfigParser.h"
#include "math/Matrix.h"
#include "platform/win32/windows_ui.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
// The renderer on a hidden window, started once for every input.
bool startRenderer()
{
    static const bool started = [] {
        if (graphicsModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr) != 1) return false;
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "MeshBlockFuzzWindow";
        RegisterClassA(&wc);
        HWND window =
            CreateWindowExA(0, "MeshBlockFuzzWindow", "F", 0, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
        static ConfigParser config;
        const std::string text = "DisplayMode { frequency = 0; }\r\n";
        return window && config.parse(text.c_str(), static_cast<int32_t>(text.size())) &&
               renderer->initialize(&config, window);
    }();
    return started;
}
} // namespace

std::vector<std::string> fuzzSeeds()
{
    std::vector<std::string> seeds;
    auto add = [&](const meshtest::RecordSpec& spec) {
        const std::vector<unsigned char> b = meshtest::recordBlock(spec);
        seeds.emplace_back(b.begin(), b.end());
    };
    add(meshtest::unitSquare(16));
    add(meshtest::unitSquare(32));
    meshtest::RecordSpec points = meshtest::unitSquare(16);
    points.primitiveType = D3DPT_POINTLIST;
    points.indices.clear();
    add(points);
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!startRenderer()) std::abort();
    // A copy of exactly the input's size, so that a read past it is caught.
    std::vector<unsigned char> block(data, data + size);
    Graphics::DXMesh mesh;
    if (!mesh.SetFromImage(block.data(), block.size())) return 0;
    Graphics::DXMeshBlock merged;
    const Matrix4 transform(Vector3(1, 2, 3));
    // Enough copies to cross into a second chunk for small meshes.
    for (int i = 0; i < 700 && merged.AddMesh(&mesh, &transform); ++i)
    {
    }
    merged.Draw(Graphics::RenderItem());
    for (const auto& c : merged.GetChunks())
        if (c.vertexCount >= Graphics::DXMeshBlock::chunkVertices || c.indexCount >= Graphics::DXMeshBlock::chunkIndices)
            std::abort();
    merged.Clear();
    mesh.Unload(0);
    return 0;
}
