// D3DX 8 core: result codes, the buffer object, error names and the shader assembler.
#pragma once

#include "platform/d3d8/d3d8.h"

constexpr HRESULT D3DXERR_CANNOTMODIFYINDEXBUFFER = MAKE_D3DHRESULT(2900);
constexpr HRESULT D3DXERR_INVALIDMESH = MAKE_D3DHRESULT(2901);
constexpr HRESULT D3DXERR_CANNOTATTRSORT = MAKE_D3DHRESULT(2902);
constexpr HRESULT D3DXERR_SKINNINGNOTSUPPORTED = MAKE_D3DHRESULT(2903);
constexpr HRESULT D3DXERR_TOOMANYINFLUENCES = MAKE_D3DHRESULT(2904);
constexpr HRESULT D3DXERR_INVALIDDATA = MAKE_D3DHRESULT(2905);
constexpr HRESULT D3DXERR_LOADEDMESHASNODATA = MAKE_D3DHRESULT(2906);

constexpr IID IID_ID3DXBuffer = {0x932E6A7E, 0xC68E, 0x45DD, {0xA7, 0xBF, 0x53, 0xD1, 0x9C, 0x86, 0xDB, 0x1F}};

// A block of bytes handed out by D3DX (shader tokens, declarations, error text).
struct ID3DXBuffer : IUnknown
{
    virtual void* GetBufferPointer() = 0;
    virtual DWORD GetBufferSize() = 0;
};
typedef ID3DXBuffer* LPD3DXBUFFER;

// A zero-filled buffer of `size` bytes; D3DERR_INVALIDCALL for a null out pointer.
HRESULT D3DXCreateBuffer(DWORD size, LPD3DXBUFFER* buffer);

// Writes the symbolic name of a result code ("D3DERR_INVALIDCALL"), or "Unknown error 0x%08X",
// truncated to `length` - 1 characters. Thread-safe.
HRESULT D3DXGetErrorStringA(HRESULT hr, LPSTR buffer, UINT length);

// Assembles vertex shader text (vs.1.0, vs.1.1) or pixel shader text (ps.1.0 to ps.1.4) into
// Direct3D 8 shader tokens. Vertex shader "def" constants go to `constants` as a declaration
// fragment (D3DVSD_CONST tokens); pixel shader "def" stays in the token stream. On failure the
// result is D3DXERR_INVALIDDATA and `errors` holds one line per fault, "(line): error: text".
// Any out pointer may be null. Thread-safe.
HRESULT D3DXAssembleShader(LPCVOID source, UINT sourceLength, DWORD flags, LPD3DXBUFFER* constants,
                           LPD3DXBUFFER* compiledShader, LPD3DXBUFFER* compilationErrors);
// The same for a file read through the path resolver; D3DXERR_INVALIDDATA when it cannot be read.
HRESULT D3DXAssembleShaderFromFileA(LPCSTR file, DWORD flags, LPD3DXBUFFER* constants,
                                    LPD3DXBUFFER* compiledShader, LPD3DXBUFFER* compilationErrors);
