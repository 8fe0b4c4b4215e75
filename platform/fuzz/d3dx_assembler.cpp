// Fuzz target: the shader assembler answers tokens or errors for any text, never a crash, and the
// headless device takes or refuses whatever it assembles.
#include "platform/d3d8/d3d8.h"
#include "platform/d3dx/d3dx8core.h"
#include "platform/tests/TestDevice.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

std::vector<std::string> fuzzSeeds()
{
    // Seeds cover relative addressing, source modifiers and swizzles, co-issue, instruction
    // modifiers, a 1.4 phase with texture modifiers, and comments.
    return {"vs.1.1\ndef c4, 1, 2, 3, 4\nmov r0, c[a0.x + 3]\nm4x4 oPos, v0, c0\nmov oD0.xyz, -r0.zyxw\n",
            "ps.1.1\ntex t0\nmul_x2 r0, t0, v0_bx2\n+mov_sat r0.a, 1-c0.a\n",
            "ps.1.4\ntexld r0, t0_dz\nphase\ntexld r1, r0\ncmp r0, r1, c0, -r0 /* x */\n",
            // 0.99999988 is 0x3F7FFFFE, whose low half reads as a comment opcode.
            "ps.1.4\ndef c0, 0.99999988, 0.99999988, -0.99999988, 0.99999988\ntexld r0, t0\nmul r0, r0, c0\n",
            "vs.1.1\ndef c1, 0.99999988, 0, 0, 0.99999988\nmov oPos, v0\nmul oD0, v0, c1\n"};
}

namespace
{
IDirect3DDevice8* device()
{
    // The device is created once on first use and kept for the whole process. If creation fails,
    // inputs are still assembled but never handed to a device.
    static IDirect3DDevice8* dev = [] {
        IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
        IDirect3DDevice8* d = nullptr;
        d3d8_test::createDevice(d3d, 8, D3DCREATE_HARDWARE_VERTEXPROCESSING, &d);
        d3d->Release();
        return d;
    }();
    return dev;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ID3DXBuffer* constants = nullptr;
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    // The first token is read only when the assembler succeeded and produced at least one DWORD.
    if (SUCCEEDED(D3DXAssembleShader(data, static_cast<UINT>(size), 0, &constants, &code, &errors)) && code &&
        code->GetBufferSize() >= 4 && device())
    {
        const auto* tokens = static_cast<const DWORD*>(code->GetBufferPointer());
        DWORD handle = 0;
        // A version token whose high 16 bits are all ones goes to CreatePixelShader. Every other
        // stream goes to the vertex path.
        if ((tokens[0] >> 16) == 0xFFFF)
        {
            // Shaders are deleted at once, so handles do not pile up across runs on the shared
            // device.
            if (SUCCEEDED(device()->CreatePixelShader(tokens, &handle))) device()->DeletePixelShader(handle);
        }
        else
        {
            // A minimal declaration: stream 0 feeding a float3 into register 0.
            const DWORD declaration[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3), D3DVSD_END()};
            if (SUCCEEDED(device()->CreateVertexShader(declaration, tokens, &handle, 0)))
                device()->DeleteVertexShader(handle);
        }
    }
    // Every buffer the assembler returned is released, whatever the outcome.
    for (ID3DXBuffer* b : {constants, code, errors})
        if (b) b->Release();
    return 0;
}
