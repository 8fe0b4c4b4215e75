/*
 * Holds the pieces the tree materials share: creating and releasing shaders and testing device
 * support, setting the common draw states, and reading device transforms. It also gathers sun and
 * fog terms and sets up texture stage 0 for the base and stage 1 for the fog map. Each reader
 * first fills its outputs with defaults, so a missing sun or fog yields fixed values instead of
 * stale ones. fogHeight feeds fogStage, which builds a texture transform from camera-space
 * positions onto the fog map, scaled by the eye's height above the fog.
 */
#include "Pendrel/Source/Materials/TreeKitShading.h"

#include "MaterialCalls.h"

#include "Pendrel/Include/Lights/DXLight.h"
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Renderer/VolumeEffect.h"
#include "Pendrel/Include/Textures/Texture.h"

#include <cmath>

namespace Graphics
{
namespace treekit
{
using namespace matcalls;

namespace
{
constexpr DWORD vertexShader10 = 0xFFFE0100;
constexpr DWORD pixelShader10 = 0xFFFF0100;
} // namespace

void createShader(const std::string& file, bool vertex, DWORD& handle)
{
    // An existing handle is kept, so repeated loads never create a second shader for the same
    // handle.
    if (handle || !renderer) return;
    // Stream 0 feeds three floats to v0, three floats to v3 and two floats to v7. Only vertex
    // shaders are given this declaration.
    static const DWORD declaration[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3),
                                        D3DVSD_REG(3, D3DVSDT_FLOAT3), D3DVSD_REG(7, D3DVSDT_FLOAT2), D3DVSD_END()};
    const HRESULT result =
        renderer->CreateShader(file.c_str(), nullptr, 0, vertex ? declaration : nullptr, vertex, false, &handle);
    if (FAILED(result))
    {
        // Failure is logged with the file name and leaves the handle zero, which the materials
        // read as having no shader.
        printDXError(renderer, result, "SpeedTreeMat: failed to create shader %s", file.c_str());
        handle = 0;
    }
}

void releaseShader(DWORD& handle, bool vertex)
{
    if (handle && renderer) renderer->ReleaseShader(handle, vertex);
    handle = 0;
}

bool shadersSupported()
{
    if (!renderer) return false;
    const D3DCAPS8& caps = renderer->GetCaps();
    return caps.PixelShaderVersion >= pixelShader10 && caps.VertexShaderVersion >= vertexShader10;
}

DXTexture* usableBase(Texture* base)
{
    if (!base) return nullptr;
    // The texture is touched before the check. It is usable only as a DX texture that holds a
    // device texture.
    base->Touch();
    auto* dx = dynamic_cast<DXTexture*>(base);
    return dx && dx->GetD3DTexture() ? dx : nullptr;
}

void drawStates(DWORD cullMode)
{
    setState(D3DRS_CULLMODE, cullMode);
    setState(D3DRS_STENCILENABLE, 0);
    setState(D3DRS_ALPHABLENDENABLE, 1);
    setState(D3DRS_ALPHATESTENABLE, 1);
    setState(D3DRS_ALPHAREF, 0);
    setState(D3DRS_ZBIAS, 0);
    setState(D3DRS_ZENABLE, 1);
    setState(D3DRS_ZWRITEENABLE, 1);
}

void readTransforms(Transforms& t)
{
    IDirect3DDevice8* device = renderer->GetDevice();
    device->GetTransform(D3DTS_WORLD, &t.world);
    device->GetTransform(D3DTS_VIEW, &t.view);
    device->GetTransform(D3DTS_PROJECTION, &t.projection);
    D3DXMATRIX worldView;
    D3DXMatrixMultiply(&worldView, &t.world, &t.view);
    // product is world times view times projection, in that order.
    D3DXMatrixMultiply(&t.product, &worldView, &t.projection);
}

void sunTerms(D3DXVECTOR4& towardsSun, Vector3& ambient, Vector3& diffuse)
{
    towardsSun = D3DXVECTOR4(0, -1, 0, 0);
    ambient = diffuse = Vector3(0, 0, 0);
    DXLight* sun = renderer->GetSun();
    if (!sun) return;
    towardsSun = sun->GetLightVector();
    ambient = sun->GetAmbient();
    diffuse = sun->GetDiffuse();
}

void fogTerms(float color[4], float params[3], float& start, float& end)
{
    color[0] = color[1] = color[2] = color[3] = 0.0f;
    params[0] = params[1] = params[2] = 0.0f;
    start = end = 0.0f;
    DXFog* fog = renderer->GetFog();
    if (!fog) return;
    fog->GetColor(color[0], color[1], color[2], color[3]);
    fog->GetParams(params[0], params[1], params[2]);
    start = fog->GetStart();
    end = fog->GetEnd();
}

float fogHeight()
{
    float color[4], params[3], start, end;
    fogTerms(color, params, start, end);
    const ViewParams& view = renderer->GetViewParams();
    // Eye height plus view.reserved.y, minus the fog's second parameter; a positive result means
    // the eye is above the fog.
    return view.reserved.y + view.frame[3].y - params[1];
}

void baseStage(DXTexture* base)
{
    base->Bind(0);
    setStage(0, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
    setStage(0, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);
    setStage(0, D3DTSS_MIPFILTER, D3DTEXF_POINT);
    setStage(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    setStage(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
}

void fogStage(Texture* map, const RenderItem& item)
{
    if (auto* dx = dynamic_cast<DXTexture*>(map))
    {
        dx->Touch();
        dx->Bind(1);
    }
    setStage(1, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
    setStage(1, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
    setStage(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    setStage(1, D3DTSS_TEXCOORDINDEX, 1 | D3DTSS_TCI_CAMERASPACEPOSITION);
    setStage(1, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    setStage(1, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    setStage(1, D3DTSS_MIPFILTER, D3DTEXF_NONE);
    const ViewParams& view = renderer->GetViewParams();
    const float h = fogHeight();
    // An eye exactly at the fog level would divide by zero: take it as just above.
    const float height = h == 0.0f ? 1e-6f : h;
    // Argument 5, truncated, sets the distance term; items with fewer than six arguments use 1.
    // That gives m._31 = 0.0001, while 5000 would give 0.5.
    const int distance = item.arguments.size() >= 6 ? matcalls::truncated(item.arguments.at(5)) : 1;
    const float scale = 0.25f;
    D3DMATRIX m{};
    // Each view axis's y component is scaled by 0.25 over the height: at height 2 it is multiplied
    // by -0.125. The translation of -0.25 offsets the second coordinate.
    m._12 = scale * -view.frame[2].y / height;
    m._22 = scale * -view.frame[1].y / height;
    m._31 = static_cast<float>(distance) / 10000.0f;
    m._32 = scale * -view.frame[0].y / height;
    m._42 = -scale;
    renderer->GetDevice()->SetTransform(D3DTS_TEXTURE1, &m);
    // Stage 1 multiplies the current alpha by the fog map's alpha and passes the current colour
    // through unchanged.
    setStage(1, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    setStage(1, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    setStage(1, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
    setStage(1, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    setStage(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
}

float safeInverse(float divisor, float fallback)
{
    // A zero or non-finite divisor gives the fallback; otherwise the plain inverse, so 4 gives
    // 0.25.
    return divisor == 0.0f || !std::isfinite(divisor) ? fallback : 1.0f / divisor;
}
} // namespace treekit
} // namespace Graphics
