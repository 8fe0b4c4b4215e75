// Small calls shared by the shader materials: cached states, constants and guarded arithmetic.
#pragma once

#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Renderer/RenderItem.h"
#include "math/Matrix.h"
#include "platform/d3dx/d3dx8math.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace Graphics
{
struct ShadowProjection;
}

namespace Graphics::matcalls
{
inline void setState(D3DRENDERSTATETYPE state, DWORD value)
{
    renderer->SetRenderState(state, value);
}

inline void setStage(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value)
{
    renderer->SetTextureStageState(stage, type, value);
}

// Stage 0 multiplies the current colour and alpha by the texture factor, set to `color`.
inline void modulateByFactor(DWORD color)
{
    setState(D3DRS_TEXTUREFACTOR, color);
    setStage(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    setStage(0, D3DTSS_COLORARG1, D3DTA_CURRENT);
    setStage(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    setStage(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    setStage(0, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
    setStage(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
}

// A colour channel in 0..1 as a byte; out-of-range values and NaN saturate instead of wrapping.
inline DWORD byteOf(float v)
{
    const float t = !(v > 0.0f) ? 0.0f : v < 255.0f ? v : 255.0f;
    return static_cast<DWORD>(t);
}

inline DWORD packColor(float a, float r, float g, float b)
{
    return byteOf(a * 255.0f) << 24 | byteOf(r * 255.0f) << 16 | byteOf(g * 255.0f) << 8 | byteOf(b * 255.0f);
}

// Truncated toward zero; values beyond the int32 range saturate and NaN gives 0, since
// arguments come from files and a plain cast of them would be undefined.
inline int32_t truncated(float value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0f)
        return INT32_MAX;
    if (value <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// 1 / d, or 0 when d is zero or the quotient is not finite: a constant must never hold inf or NaN.
inline float inverseOf(float d)
{
    if (d == 0.0f)
        return 0.0f;
    const float q = 1.0f / d;
    return std::isfinite(q) ? q : 0.0f;
}

inline float factorOf(const RenderItem& item)
{
    return item.arguments.size() >= 1 ? static_cast<float>(item.arguments.at(0)) : 1.0f;
}

// The shadow record that argument 3 points to; null when the item has fewer arguments.
inline const ShadowProjection* shadowProjectionOf(const RenderItem& item)
{
    if (item.arguments.size() < 4)
        return nullptr;
    return static_cast<const ShadowProjection*>(item.arguments.at(3).pointer());
}

inline D3DXMATRIX identity()
{
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    return m;
}

inline D3DXMATRIX toD3DX(const Matrix4& m)
{
    D3DXMATRIX out;
    static_assert(sizeof(Matrix4) == sizeof(D3DXMATRIX));
    std::memcpy(static_cast<void*>(&out), &m, sizeof out);
    return out;
}

// The item's world matrix, the identity when it has none.
inline D3DXMATRIX worldOf(const RenderItem& item)
{
    return item.world ? toD3DX(*item.world) : identity();
}

inline D3DXMATRIX deviceTransform(D3DTRANSFORMSTATETYPE state)
{
    D3DXMATRIX m = identity();
    renderer->GetDevice()->GetTransform(state, &m);
    return m;
}

inline D3DXMATRIX product(const D3DXMATRIX& a, const D3DXMATRIX& b)
{
    D3DXMATRIX out;
    D3DXMatrixMultiply(&out, &a, &b);
    return out;
}

inline void vertexConstant(DWORD reg, const float* values, DWORD count)
{
    renderer->GetDevice()->SetVertexShaderConstant(reg, values, count);
}

inline void vertexConstant(DWORD reg, float x, float y, float z, float w)
{
    const float v[4] = {x, y, z, w};
    vertexConstant(reg, v, 1);
}

inline void pixelConstant(DWORD reg, float x, float y, float z, float w)
{
    const float v[4] = {x, y, z, w};
    renderer->GetDevice()->SetPixelShaderConstant(reg, v, 1);
}

// Four registers from reg on: the transpose of m, as the shaders multiply column by column.
inline void transposedConstant(DWORD reg, const D3DXMATRIX& m)
{
    D3DXMATRIX t;
    D3DXMatrixTranspose(&t, &m);
    vertexConstant(reg, &t._11, 4);
}

// The record with its diffuse alpha scaled for this one call, then put back; the renderer's cache
// is bypassed on both sides, as the record's address does not change.
inline void setScaledMaterial(D3DMATERIAL8& material, float factor)
{
    const float alpha = material.Diffuse.a;
    material.Diffuse.a = alpha * factor;
    renderer->InvalidateMaterial();
    renderer->SetMaterial(&material);
    material.Diffuse.a = alpha;
    renderer->InvalidateMaterial();
}
} // namespace Graphics::matcalls
