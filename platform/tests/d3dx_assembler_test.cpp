// The shader assembler: token streams of valid texts, and errors that name the line.
#include "platform/d3d8/d3d8test.h"
#include "platform/d3dx/d3dx8core.h"
#include "platform/tests/TestDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Everything one assembly yields; tokens and constants stay empty when the matching buffer is not
// produced.
struct Result
{
    HRESULT hr;
    std::vector<DWORD> tokens;
    std::vector<DWORD> constants;
    std::string errors;
};

// Copies a buffer into 32-bit words and releases it, so callers never hold the buffer; a null
// buffer gives an empty vector, and trailing bytes short of a whole word are dropped.
std::vector<DWORD> words(ID3DXBuffer* b)
{
    std::vector<DWORD> w;
    if (!b) return w;
    w.resize(b->GetBufferSize() / 4);
    std::memcpy(w.data(), b->GetBufferPointer(), w.size() * 4);
    b->Release();
    return w;
}

Result assemble(const std::string& text)
{
    ID3DXBuffer* constants = nullptr;
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    Result r;
    // The length is passed explicitly, so the text needs no terminator; flags are 0.
    r.hr = D3DXAssembleShader(text.data(), static_cast<UINT>(text.size()), 0, &constants, &code, &errors);
    r.tokens = words(code);
    r.constants = words(constants);
    if (errors)
    {
        // The error buffer is read as a null-terminated string before it is released.
        r.errors = static_cast<const char*>(errors->GetBufferPointer());
        errors->Release();
    }
    return r;
}
} // namespace

TEST(D3DXAssembler, TranslatesShaderTextIntoTokens)
{
    struct Case
    {
        const char* name;
        const char* text;
        std::vector<DWORD> tokens;
        std::vector<DWORD> constants;
    };
    // Each stream opens with the version word, high half 0xFFFE for vertex and 0xFFFF for pixel
    // shaders as the device test below also relies on, and closes with 0x0000FFFF. Vertex def
    // values leave the tokens for the constants block, their value words being the float bits (1.0
    // is 0x3F800000, -1 is 0xBF800000); pixel def values stay inline, and the 1.4 phase appears as
    // 0x0000FFFD between its two blocks.
    const Case cases[] = {
        {"vertex move", "vs.1.1\nmov oPos, v0\n", {0xFFFE0101, 0x00000001, 0xC00F0000, 0x90E40000, 0x0000FFFF}, {}},
        {"write mask and constant", "vs.1.0\ndp4 oPos.x, v0, c0 ; comment\n",
         {0xFFFE0100, 0x00000009, 0xC0010000, 0x90E40000, 0xA0E40000, 0x0000FFFF}, {}},
        {"negation, swizzle, address register, relative constant",
         "vs.1.1\nmov r1, -c2.yzxw\nmov a0.x, r1.x\nmov oD0, c[a0.x + 3]\n",
         {0xFFFE0101, 1, 0x800F0001, 0xA1C90002, 1, 0xB0010000, 0x80000001, 1, 0xD00F0000, 0xA0E42003, 0x0000FFFF},
         {}},
        {"vertex def goes to the declaration", "vs.1.1\ndef c4, 1.0, 0.5, 0, -1\nmov oPos, c4\n",
         {0xFFFE0101, 1, 0xC00F0000, 0xA0E40004, 0x0000FFFF},
         {0x82000004, 0x3F800000, 0x3F000000, 0x00000000, 0xBF800000}},
        {"texture coordinates and fog", "vs_1_1\nmov oT3.xy, v2\nmov oFog.x, c1.w\n",
         {0xFFFE0101, 1, 0xE0030003, 0x90E40002, 1, 0xC0010001, 0xA0FF0001, 0x0000FFFF},
         {}},
        {"pixel 1.1 with def, modifiers and co-issue",
         "ps.1.1\ndef c0, 1, 0, 0, 1\ntex t0\nmul_x2 r0, t0, v0\n+mov_sat r0.a, 1-c0.a\n",
         {0xFFFF0101, 81, 0xA00F0000, 0x3F800000, 0, 0, 0x3F800000, 66, 0xB00F0000, 5, 0x810F0000, 0xB0E40000,
          0x90E40000, 0x40000001, 0x80180000, 0xA6FF0000, 0x0000FFFF},
         {}},
        {"pixel 1.4 with phase",
         "ps.1.4\ntexld r0, t0\ntexcrd r1.rgb, t1\nphase\ntexld r2, r0\nmad r0.rgb, r2_bx2, c1, -r1\n",
         {0xFFFF0104, 66, 0x800F0000, 0xB0E40000, 64, 0x80070001, 0xB0E40001, 0x0000FFFD, 66, 0x800F0002,
          0x80E40000, 4, 0x80070000, 0x84E40002, 0xA0E40001, 0x81E40001, 0x0000FFFF},
         {}},
        {"block comments keep their lines", "/* header\n comment */ ps.1.0\n// nothing\ntex t1\nmov r0, t1_bias\n",
         {0xFFFF0100, 66, 0xB00F0001, 1, 0x800F0000, 0xB2E40001, 0x0000FFFF},
         {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Result r = assemble(c.text);
        // ASSERT ends this case on failure and prints the assembler's error text.
        ASSERT_EQ(r.hr, D3D_OK) << r.errors;
        EXPECT_EQ(r.tokens, c.tokens);
        EXPECT_EQ(r.constants, c.constants);
    }
}

TEST(D3DXAssembler, FadeOutProgramIs312Bytes)
{
    const char* text = "vs.1.0\n"
                       "mov r0.x, v0.x\nmov r0.y, v0.y\nmov r0.z, v0.z\nmov r0.w, c4.w\n"
                       "dp4 r1.x, r0, c0\ndp4 r1.y, r0, c1\ndp4 r1.z, r0, c2\ndp4 r1.w, r0, c3\n"
                       "dp3 r2.w, r1, r1\nrsq r3.w, r2.w\nmul r2.w, r2.w, r3.w\n"
                       "dp4 oPos.x, r1, c6\ndp4 oPos.y, r1, c7\ndp4 oPos.z, r1, c8\ndp4 oPos.w, r1, c9\n"
                       "rcp r2.w, r2.w\nmul r2.x, r2.w, c12.x\nmax r2.x, r2.x, c4.y\nmin r2.x, r2.x, c4.w\n"
                       "mov oD0.w, r2.x\nmov oD0.xyz, c10\n";
    Result r = assemble(text);
    ASSERT_EQ(r.hr, D3D_OK) << r.errors;
    // 312 bytes are 78 words: in vs.1.0 an instruction is an opcode word plus one word per
    // operand, so the eight 2-operand instructions take 3 words each and the thirteen 3-operand
    // ones 4 each, 24 + 52, plus the version and end words.
    EXPECT_EQ(r.tokens.size() * 4, 312u);
}

TEST(D3DXAssembler, RefusedTextsNameTheLine)
{
    struct Case
    {
        const char* text;
        const char* error; // the start of the error text
    };
    const Case cases[] = {
        {"", "(1): error: missing version"},
        {"vs.2.0\nmov r0, v0\n", "(1): error: unsupported or missing version"},
        {"vs.1.1\nmov r0, v0\nfoo r0, r1\n", "(3): error: unknown instruction \"foo\""},
        {"vs.1.1\nmov r0\n", "(2): error: \"mov\" takes 2 operands, 1 given"},
        {"vs.1.0\nmov a0.x, r0.x\n", "(2): error: bad destination register \"a0.x\""},
        {"ps.1.1\n\n// comment\nmov r2, v0\n", "(4): error: bad destination register \"r2\""},
        {"ps.1.1\nmov r0, v0\ntex t0\n", "(3): error: texture instruction after arithmetic"},
        {"/* a\nb */ vs.1.1\nmov r0, v0.xyzwx\n", "(3): error: bad swizzle"},
        {"vs.1.1\nmov v0, r0\n", "(2): error: \"v0\" cannot be written"},
        {"vs.1.1\nmov r0, oPos\n", "(2): error: output register \"oPos\" cannot be read"},
        {"ps.1.1\nmov r0.xy, v0\n", "(2): error: write mask \".xy\" needs ps.1.4"},
        {"ps.1.3\ntexld r0, t0\n", "(2): error: \"texld\" is not an instruction of ps.1.3"},
        {"vs.1.1\nlrp r0, v0, v1, v2\n", "(2): error: \"lrp\" is not a vertex shader instruction"},
        {"ps.1.4\ndef c0, 1, 2, x, 4\n", "(2): error: bad value \"x\""},
        {"vs.1.1\nmov r0, c[a0.y]\n", "(2): error: bad source register"},
        {"ps.1.1\nmov r0, v0_foo\n", "(2): error: unknown source modifier \"_foo\""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        Result r = assemble(c.text);
        // A refused text gives D3DXERR_INVALIDDATA and no code; only the start of the error text
        // is compared.
        EXPECT_EQ(r.hr, D3DXERR_INVALIDDATA);
        EXPECT_TRUE(r.tokens.empty());
        EXPECT_EQ(r.errors.compare(0, std::strlen(c.error), c.error), 0) << r.errors;
    }
    // Every faulty line is reported, not only the first.
    Result r = assemble("vs.1.1\nfoo\nmov r0, v0\nbar\n");
    EXPECT_NE(r.errors.find("(2): error"), std::string::npos);
    EXPECT_NE(r.errors.find("(4): error"), std::string::npos);
    // More than eight arithmetic instructions do not fit ps.1.1.
    std::string nine = "ps.1.1\n";
    for (int i = 0; i < 9; ++i) nine += "mov r0, v0\n";
    EXPECT_EQ(assemble(nine).errors, "(10): error: too many arithmetic instructions\n");
}

TEST(D3DXAssembler, DeviceAcceptsAssembledShaders)
{
    platform::d3d8::resetAll();
    IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
    IDirect3DDevice8* dev = nullptr;
    ASSERT_EQ(d3d8_test::createDevice(d3d, 8, D3DCREATE_HARDWARE_VERTEXPROCESSING, &dev), D3D_OK);
    // m4x4 reads c0 to c3, and the def of c5 goes into the constants block.
    Result vs = assemble("vs.1.1\ndef c5, 2, 2, 2, 2\nm4x4 oPos, v0, c0\nmul oD0, v1, c5\n");
    ASSERT_EQ(vs.hr, D3D_OK) << vs.errors;
    // The declaration is the def block followed by the stream, register and end tokens, so the
    // device receives the def values through the declaration.
    std::vector<DWORD> decl = vs.constants;
    for (DWORD t : {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3), D3DVSD_REG(1, D3DVSDT_D3DCOLOR), D3DVSD_END()})
        decl.push_back(t);
    DWORD handle = 0;
    ASSERT_EQ(dev->CreateVertexShader(decl.data(), vs.tokens.data(), &handle, 0), D3D_OK);
    ASSERT_EQ(dev->SetVertexShader(handle), D3D_OK);
    float c5[4] = {};
    // Once the shader is set, constant 5 holds the def's value 2.
    dev->GetVertexShaderConstant(5, c5, 1);
    EXPECT_EQ(c5[2], 2.0f);

    Result ps = assemble("ps.1.4\ndef c0, 0.5, 0.5, 0.5, 1\ntexld r0, t0\nmul r0, r0, c0\n");
    ASSERT_EQ(ps.hr, D3D_OK) << ps.errors;
    DWORD psHandle = 0;
    EXPECT_EQ(dev->CreatePixelShader(ps.tokens.data(), &psHandle), D3D_OK);

    // Every pixel shader version, and constants whose bits look like other tokens.
    const char* shaders[] = {
        "ps.1.0\ndef c1, 0.99999988, 1, 0, 0\ntex t0\ntexbem t1, t0\nmul r0, t1, c1\n",
        "ps.1.1\ntex t0\ntexm3x3pad t1, t0\ntexm3x3pad t2, t0\ntexm3x3spec t3, t0, c0\nmov r0, t3\n",
        "ps.1.2\ntex t0\ntexdp3tex t1, t0\ncmp r0, t1, c0, t0\n",
        "ps.1.3\ntex t0\ntexm3x2pad t1, t0\ntexm3x2depth t2, t0\ndp4 r0, t2, c0\n",
        "ps.1.4\ndef c7, -0.99999988, 0.99999988, 0, 1\ntexcrd r1.xyz, t1\ntexld r0, t0\nbem r2.xy, r0, r1\n"
        "phase\ntexld r2, r2\ntexdepth r5\ncnd r0, r0.a, c7, r2\n",
        "vs.1.1\ndef c90, 0.99999988, 0.99999988, 0.99999988, 0.99999988\nm4x4 oPos, v0, c0\nexpp r1, v0.x\n"
        "logp r2, v0.y\nfrc r3, v0\nmov oD0, c90\n",
    };
    // Each shader is created and deleted at once; the version word decides which create call fits.
    for (const char* text : shaders)
    {
        SCOPED_TRACE(text);
        Result r = assemble(text);
        ASSERT_EQ(r.hr, D3D_OK) << r.errors;
        DWORD h = 0;
        // A high half of 0xFFFF marks a pixel shader.
        if (r.tokens[0] >> 16 == 0xFFFF)
        {
            ASSERT_EQ(dev->CreatePixelShader(r.tokens.data(), &h), D3D_OK);
            EXPECT_EQ(dev->DeletePixelShader(h), D3D_OK);
        }
        else
        {
            // One float4 element at register 0 is enough, since these vertex texts read only v0.
            const DWORD decl[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT4), D3DVSD_END()};
            ASSERT_EQ(dev->CreateVertexShader(decl, r.tokens.data(), &h, 0), D3D_OK);
            EXPECT_EQ(dev->DeleteVertexShader(h), D3D_OK);
        }
    }
    dev->Release();
    d3d->Release();
}

TEST(D3DXAssembler, DefaultDeviceSamplesSixTexturesWithPixelShader14)
{
    platform::d3d8::resetAll();
    IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
    D3DCAPS8 caps{};
    // The default HAL caps must report ps.1.4 with six simultaneous textures and at least as many
    // blend stages.
    ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
    EXPECT_EQ(caps.PixelShaderVersion, D3DPS_VERSION(1, 4));
    EXPECT_EQ(caps.MaxSimultaneousTextures, 6u) << "a 1.4 device samples six textures";
    EXPECT_GE(caps.MaxTextureBlendStages, caps.MaxSimultaneousTextures);
    for (DWORD op : {D3DTEXOPCAPS_MODULATE, D3DTEXOPCAPS_BUMPENVMAP, D3DTEXOPCAPS_DOTPRODUCT3, D3DTEXOPCAPS_MULTIPLYADD,
                     D3DTEXOPCAPS_LERP})
        EXPECT_TRUE(caps.TextureOpCaps & op) << op;
    EXPECT_TRUE(caps.RasterCaps & D3DPRASTERCAPS_ZBIAS);
    EXPECT_EQ(caps.ZCmpCaps, D3DPCMPCAPS_ALL);
    EXPECT_GE(caps.MaxPixelShaderValue, 8.0f);

    IDirect3DDevice8* dev = nullptr;
    ASSERT_EQ(d3d8_test::createDevice(d3d, 8, D3DCREATE_HARDWARE_VERTEXPROCESSING, &dev), D3D_OK);
    std::string text = "ps.1.4\n";
    // texld r0 to r5 from t0 to t5 samples all six stages, and the mul reads r5 so the last sample
    // is used.
    for (int i = 0; i < 6; ++i) text += "texld r" + std::to_string(i) + ", t" + std::to_string(i) + "\n";
    text += "mul r0, r0, r5\n";
    Result ps = assemble(text);
    ASSERT_EQ(ps.hr, D3D_OK) << ps.errors;
    DWORD handle = 0;
    ASSERT_EQ(dev->CreatePixelShader(ps.tokens.data(), &handle), D3D_OK);
    ASSERT_EQ(dev->SetPixelShader(handle), D3D_OK);
    IDirect3DTexture8* textures[6] = {};
    for (DWORD stage = 0; stage < 6; ++stage)
    {
        ASSERT_EQ(dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &textures[stage]), D3D_OK);
        ASSERT_EQ(dev->SetTexture(stage, textures[stage]), D3D_OK) << stage;
    }
    // Position plus one texture coordinate set is 5 floats, the 20-byte stride passed to
    // DrawPrimitiveUP.
    ASSERT_EQ(dev->SetVertexShader(D3DFVF_XYZ | D3DFVF_TEX1), D3D_OK);
    // Three zeroed vertices make a degenerate triangle, enough to check that a draw with six bound
    // textures and the 1.4 shader is accepted.
    float vertices[3][5] = {};
    ASSERT_EQ(dev->BeginScene(), D3D_OK);
    EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, vertices, 20), D3D_OK);
    dev->EndScene();
    // Textures are unbound before their release so the device keeps no reference, and the device's
    // final Release must then return 0.
    for (DWORD stage = 0; stage < 6; ++stage)
    {
        dev->SetTexture(stage, nullptr);
        textures[stage]->Release();
    }
    EXPECT_EQ(dev->Release(), 0u);
    d3d->Release();
}
