// Fuzz target: the X-file loader must refuse bad text and binary files with an error code and
// never read outside them, whatever reaches the reader library.
#include "platform/d3d8/d3d8.h"
#include "platform/d3dx/xfile.h"
#include "platform/tests/TestDevice.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
IDirect3DDevice8* device()
{
    // The device is created once and shared by every run.
    static IDirect3DDevice8* dev = [] {
        IDirect3DDevice8* d = nullptr;
        IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
        d3d8_test::createDevice(d3d, 4, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &d);
        d3d->Release();
        return d;
    }();
    return dev;
}

void word(std::string& s, uint16_t v)
{
    // These append the value's raw bytes in the host's byte order.
    s.append(reinterpret_cast<const char*>(&v), 2);
}
void dword(std::string& s, uint32_t v)
{
    s.append(reinterpret_cast<const char*>(&v), 4);
}
} // namespace

std::vector<std::string> fuzzSeeds()
{
    std::vector<std::string> seeds;
    // box.x is read from the tests fixtures folder, found relative to this source file's own path.
    std::ifstream in(std::filesystem::path(__FILE__).parent_path().parent_path() / "tests" / "fixtures" / "mesh" /
                         "box.x",
                     std::ios::binary);
    std::ostringstream box;
    box << in.rdbuf();
    seeds.push_back(box.str());
    // This text seed reaches a shared material used by reference, nested frames with a transform,
    // a quad face that is split into two triangles, normals, vertex colors, a material list, skin
    // data and an animation set.
    seeds.push_back("xof 0303txt 0032\n"
                    "Material Shared { 1;1;1;1;; 2; 0;0;0;; 0;0;0;; }\n"
                    "Frame Root { FrameTransformMatrix { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1;; }\n"
                    " Frame Child { Mesh M { 4; 0;0;0;, 0;1;0;, 1;1;0;, 1;0;0;;\n"
                    "  1; 4;0,1,2,3;;\n"
                    "  MeshNormals { 1; 0;0;-1;; 1; 4;0,0,0,0;; }\n"
                    "  MeshVertexColors { 4; 0;1;0;0;1;;, 1;0;1;0;1;;, 2;0;0;1;1;;, 3;1;1;1;1;;; }\n"
                    "  MeshMaterialList { 1; 1; 0;; { Shared } }\n"
                    "  XSkinMeshHeader { 1; 1; 1; }\n"
                    "  SkinWeights { \"Root\"; 2; 0, 1; 0.5, 0.5; 1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0;; }\n"
                    " } }\n"
                    "}\n"
                    "AnimTicksPerSecond { 30; }\n"
                    "AnimationSet Walk { Animation { { Child } AnimationKey { 2; 2; 0;3;0.0,0.0,0.0;;, 10;3;1.0,0.0,0.0;;; } } }\n");
    // The binary seed is a single mesh of three vertices, given as nine floats, and one
    // three-corner face, written as raw tokens after the 16-byte header.
    std::string bin = "xof 0303bin 0032";
    word(bin, 1);
    dword(bin, 4);
    bin += "Mesh";
    word(bin, 0x0a);
    word(bin, 6);
    dword(bin, 1);
    dword(bin, 3);
    word(bin, 7);
    dword(bin, 9);
    for (float f : {0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f}) bin.append(reinterpret_cast<char*>(&f), 4);
    word(bin, 6);
    dword(bin, 5);
    for (uint32_t v : {1u, 3u, 0u, 1u, 2u}) dword(bin, v);
    word(bin, 0x0b);
    seeds.push_back(bin);
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LPD3DXMESH mesh = nullptr;
    LPD3DXBUFFER adjacency = nullptr, materials = nullptr;
    DWORD count = 0;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    // The call passes all out pointers. On failure loadXMesh leaves them untouched, so nothing
    // needs releasing.
    if (SUCCEEDED(platform::d3dx::loadXMesh(bytes, D3DXMESH_SYSTEMMEM, device(), &adjacency, &materials, &count,
                                            &mesh)))
    {
        // On success the mesh is always set. The buffers are set because their out pointers were
        // passed.
        mesh->Release();
        if (adjacency) adjacency->Release();
        if (materials) materials->Release();
    }
    return 0;
}
