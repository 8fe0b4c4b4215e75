// Fuzz target: the shader assembler answers tokens or errors for any text, never a crash.
#include "platform/d3dx/d3dx8core.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

std::vector<std::string> fuzzSeeds()
{
    return {"vs.1.1\ndef c4, 1, 2, 3, 4\nmov r0, c[a0.x + 3]\nm4x4 oPos, v0, c0\nmov oD0.xyz, -r0.zyxw\n",
            "ps.1.1\ntex t0\nmul_x2 r0, t0, v0_bx2\n+mov_sat r0.a, 1-c0.a\n",
            "ps.1.4\ntexld r0, t0_dz\nphase\ntexld r1, r0\ncmp r0, r1, c0, -r0 /* x */\n"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ID3DXBuffer* constants = nullptr;
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    D3DXAssembleShader(data, static_cast<UINT>(size), 0, &constants, &code, &errors);
    for (ID3DXBuffer* b : {constants, code, errors})
        if (b) b->Release();
    return 0;
}
