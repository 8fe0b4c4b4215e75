// The projected-light manager: the projected passes (fixed pipeline or shaders), the omni passes
// and the states they leave behind.
#include "Pendrel/Include/Lights/DXProjLightMgr.h"

#include "Pendrel/Include/Geometry/DXGeometry.h"
#include "Pendrel/Include/Lights/DXProjLight.h"
#include "Pendrel/Include/Lights/Light.h"
#include "Pendrel/Include/Materials/DXMaterial.h"
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Renderer/RenderItem.h"
#include "Pendrel/Include/Renderer/VolumeEffect.h"
#include "Pendrel/Include/Resourcer/ResourceManagerImpl.h"
#include "Pendrel/Include/Textures/DXCubeTexture.h"
#include "math/ClipVolume.h"
#include "math/Frames.h"
#include "platform/d3dx/d3dx8math.h"
#include "platform/win32/debug.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace Graphics
{
namespace
{
D3DXMATRIX toD3DX(const Matrix4& m)
{
    D3DXMATRIX out;
    std::memcpy(&out.m[0][0], m.data(), sizeof out.m);
    return out;
}

// Vertex shader constants below are uploaded transposed, so each register holds one column of the
// row-vector D3DX matrix.
D3DXMATRIX transposed(const D3DXMATRIX& m)
{
    D3DXMATRIX out;
    D3DXMatrixTranspose(&out, &m);
    return out;
}

// Grows the list by one and stores the effect at the new last index; if resize fails the effect is
// not added.
void append(PtrArray<DXVolumeEffect*>& list, DXVolumeEffect* effect)
{
    const int n = list.size();
    if (list.resize(n + 1)) list.at(n) = effect;
}

// True only when the low byte and the byte above it are each at least 1; e.g. bytes 1 and 1 pass,
// while a 0 in either fails.
bool versionAtLeast11(DWORD version) { return (version & 0xFF) >= 1 && ((version >> 8) & 0xFF) >= 1; }

// The material's base texture, touched, when it is loaded on the device.
Texture* loadedBaseTexture(const RenderItem& item)
{
    auto* material = dynamic_cast<DXMaterial*>(item.material);
    Texture* base = material ? material->GetBaseTexture() : nullptr;
    if (!base) return nullptr;
    // Touched even when it turns out not to be on the device yet.
    base->Touch();
    auto* dx = dynamic_cast<DXTexture*>(base);
    return dx && dx->GetD3DTexture() ? base : nullptr;
}

// The item's vertex format when its geometry carries normals, else 0.
DWORD litVertexFormat(const RenderItem& item)
{
    auto* geometry = dynamic_cast<DXGeometry*>(item.geometry);
    if (!geometry || !(geometry->GetFVF() & D3DFVF_NORMAL)) return 0;
    return geometry->GetFVF();
}

// Stream 0 with position in v0 and normal in v3; the diff variant adds two-component texture
// coordinates in v7. LoadShaders passes each with the vertex shader of the same variant.
const DWORD projDeclaration[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3), D3DVSD_REG(3, D3DVSDT_FLOAT3),
                                 D3DVSD_END()};
const DWORD projDiffDeclaration[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3), D3DVSD_REG(3, D3DVSDT_FLOAT3),
                                     D3DVSD_REG(7, D3DVSDT_FLOAT2), D3DVSD_END()};
// The omni declarations put position in v0, normal in v1 and, for the textured one only, texture
// coordinates in v2.
const DWORD omniTexturedDeclaration[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3),
                                         D3DVSD_REG(1, D3DVSDT_FLOAT3), D3DVSD_REG(2, D3DVSDT_FLOAT2), D3DVSD_END()};
const DWORD omniDeclaration[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3), D3DVSD_REG(1, D3DVSDT_FLOAT3),
                                 D3DVSD_END()};

// SetupOmniPass indexes these. Even entries are vertex shaders and odd ones pixel shaders; 0 and 1
// form the textured pair, 2 and 3 the untextured pair.
const char* const omniFiles[4] = {"Vudur\\Effects\\Lights\\omni_vt.dat", "Vudur\\Effects\\Lights\\omni_pt.dat",
                                  "Vudur\\Effects\\Lights\\omni_vnt.dat", "Vudur\\Effects\\Lights\\omni_pnt.dat"};
} // namespace

DXProjLightMgr::DXProjLightMgr(DXRenderer& renderer) : renderer_(renderer) {}

DXProjLightMgr::~DXProjLightMgr() = default;

void DXProjLightMgr::AddLight(DXVolumeEffect* effect)
{
    Light* light = effect ? effect->GetLight() : nullptr;
    if (!light) return;
    // Point lights go to the omni list and every other type to the projected list; effects without
    // a light are ignored.
    append(light->GetType() == lightPoint ? omni_ : projected_, effect);
}

void DXProjLightMgr::ClearLights()
{
    // Only the lists are emptied; shader caches and handles stay.
    projected_.clear();
    omni_.clear();
}

// Caches the answer once a device has been queried. With no device it returns false without
// caching, so a later call queries again; a failing GetDeviceCaps caches false.
bool DXProjLightMgr::CheckCaps()
{
    if (capsTested_) return capsOk_;
    IDirect3DDevice8* device = renderer_.GetDevice();
    if (!device) return false;
    D3DCAPS8 caps{};
    capsOk_ = SUCCEEDED(device->GetDeviceCaps(&caps)) && versionAtLeast11(caps.VertexShaderVersion) &&
              versionAtLeast11(caps.PixelShaderVersion);
    capsTested_ = true;
    return capsOk_;
}

// Loads the four projected variants, diff 0 and 1 each with n 1 and 2. A failure breaks only the
// inner loop, so the other diff value is still tried. shadersPrepared_ then stays false and the
// next call retries; handles already cached are not loaded again.
bool DXProjLightMgr::PrepareShaders()
{
    if (!CheckCaps()) return false;
    if (shadersPrepared_) return true;
    bool answer = true;
    for (unsigned diff = 0; diff < 2; ++diff)
        for (unsigned n = 1; n <= 2; ++n)
            if (!LoadShaders(diff, n))
            {
                answer = false;
                break;
            }
    shadersPrepared_ = answer;
    return answer;
}

// Loads the vertex and pixel shader of one variant, skipping any key already cached; e.g. n = 2
// and diff = 1 name proj_light2_diff.vsh and proj_light2_diff.psh. A negative CreateShader result
// leaves that key out of the cache and returns false.
bool DXProjLightMgr::LoadShaders(unsigned diff, unsigned n)
{
    char name[512];
    const unsigned vertexKey = VertexShaderKey(n, diff);
    if (!cache_.count(vertexKey))
    {
        std::snprintf(name, sizeof name, ".\\Vudur\\Effects\\Lights\\proj_light%u%s.vsh", n, diff ? "_diff" : "");
        DWORD handle = 0;
        if (renderer_.CreateShader(name, nullptr, 0, diff ? projDiffDeclaration : projDeclaration, true, false,
                                   &handle) < 0)
            return false;
        cache_[vertexKey] = handle;
    }
    const unsigned pixelKey = PixelShaderKey(n, diff);
    if (!cache_.count(pixelKey))
    {
        std::snprintf(name, sizeof name, ".\\Vudur\\Effects\\Lights\\proj_light%u%s.psh", n, diff ? "_diff" : "");
        DWORD handle = 0;
        if (renderer_.CreateShader(name, nullptr, 0, nullptr, false, false, &handle) < 0) return false;
        cache_[pixelKey] = handle;
    }
    return true;
}

// Draws additive light passes over items already drawn. Each projected light first gets its own
// pass, on the fixed pipeline or with shaders. Then, if the device passes CheckCaps, each omni
// light gets a pass with the omni shaders. Items without geometry, without normals in their vertex
// format, or out of the light's reach are skipped, and states are put back after each group.
void DXProjLightMgr::RenderLightPasses(RenderItem* const* items, int count, bool useShaders)
{
    IDirect3DDevice8* device = renderer_.GetDevice();
    if (!device || !items || count <= 0) return;
    // A z bias of 2 pulls the passes toward the viewer over surfaces already drawn at the same
    // depth; RestoreStates and EndOmniPasses set it back to 0.
    zBias_ = 2;
    // Device lights are switched off for the projected passes, where SetupStage enables only its
    // own light; they are switched on again after the loop.
    renderer_.EnableLights(false);
    const Matrix4 identity;

    bool passSetUp = false;
    // r advances by the stage count SetupPass returned, or by 1 when it returned 0; with one stage
    // per pass, each light gets its own pass.
    for (int r = 0; r < projected_.size();)
    {
        auto* light = dynamic_cast<DXProjLight*>(projected_.at(r));
        if (!light)
        {
            ++r;
            continue;
        }
        const int s = SetupPass(useShaders, r);
        // Set even when SetupPass returned 0, because it has already changed blend and depth
        // states that must be restored.
        passSetUp = true;
        // A light that could not be set up (not loaded yet) gets no pass this time.
        if (s > 0)
            for (int i = 0; i < count; ++i)
            {
                RenderItem* item = items[i];
                if (!item || !item->geometry) continue;
                const Matrix4& world = item->world ? *item->world : identity;
                const Box3* box = item->geometry->GetBoundingBox();
                // Items whose box lies wholly outside the light's frustum are skipped; items with
                // no box are drawn.
                if (box && light->GetClipVolume().testTransformedBox(*box, world) == clipOutside) continue;
                const DWORD format = litVertexFormat(*item);
                if (!format) continue;
                if (useShaders)
                    SetShaderConstants(world, r);
                else
                    // The fixed pipeline places the item itself; the items drawn before may have
                    // left another world transform.
                    device->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(world.data()));
                const auto stage = static_cast<DWORD>(s);
                Texture* base = loadedBaseTexture(*item);
                if (base)
                {
                    renderer_.SetTexture(stage, base);
                    if (!useShaders)
                    {
                        renderer_.SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_MODULATE);
                        renderer_.SetTextureStageState(stage, D3DTSS_COLORARG1, D3DTA_CURRENT);
                        renderer_.SetTextureStageState(stage, D3DTSS_COLORARG2, D3DTA_TEXTURE);
                        renderer_.SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
                        // The stage after the base texture is switched off so no texture left
                        // there joins the result.
                        renderer_.SetTextureStageState(stage + 1, D3DTSS_COLOROP, D3DTOP_DISABLE);
                        renderer_.SetTexture(stage + 1, nullptr);
                    }
                }
                else
                {
                    renderer_.SetTexture(stage, nullptr);
                    renderer_.SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
                    renderer_.SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
                }
                renderer_.ApplyTextures();
                if (useShaders)
                    BindShaders(base != nullptr, s);
                else
                    renderer_.SetVertexShader(format);
                item->geometry->Touch();
                item->geometry->Draw(*item);
            }
        // SetupStage enabled this light's device light; it is switched off here so the next fixed
        // pass is lit only by its own.
        if (!useShaders) light->DisableDeviceLight();
        r += s > 0 ? s : 1;
    }
    renderer_.EnableLights(true);
    if (passSetUp)
    {
        // Only after some pass touched the device: RestoreStates undoes the pass states, then
        // ResetPassStates lays down the renderer defaults.
        RestoreStates(useShaders);
        ResetPassStates();
    }

    // The omni passes run only when the device passes the vertex and pixel shader version check.
    if (!CheckCaps()) return;
    PrepareVectorCube();
    renderer_.SetRenderState(D3DRS_CULLMODE, static_cast<DWORD>(globalCullMode));
    for (int r = 0; r < omni_.size(); ++r)
    {
        DXVolumeEffect* light = omni_.at(r);
        // Z bias is set each omni light, both through the renderer and directly on the device.
        renderer_.SetRenderState(D3DRS_ZBIAS, zBias_);
        device->SetRenderState(D3DRS_ZBIAS, zBias_);
        for (int i = 0; i < count; ++i)
        {
            RenderItem* item = items[i];
            if (!item || !item->geometry || !litVertexFormat(*item)) continue;
            const float range = light->GetRange();
            // A range that is zero, negative or NaN reaches nothing, so the item is skipped.
            if (!(range > 0)) continue;
            // The box test has no answer for a light at no number or at infinity: it reaches nothing.
            const Vector3& at = light->GetTransform().translation;
            if (!std::isfinite(at.x) || !std::isfinite(at.y) || !std::isfinite(at.z)) continue;
            const Matrix4& world = item->world ? *item->world : identity;
            const Box3* box = item->geometry->GetBoundingBox();
            Box3 reach;
            // The reach box comes from fromCenter with the light position and 1.4 times the range.
            // It is tested against the item's box as placed by its world matrix.
            reach.fromCenter(at, 1.4f * range);
            if (!box || !orientedBoxesIntersect(reach, identity, *box, world)) continue;
            Texture* base = loadedBaseTexture(*item);
            // SetupOmniPass fails only when a shader cannot be created; the rest of the omni loop
            // is then abandoned.
            if (!SetupOmniPass(world, r, base != nullptr))
            {
                // Leave the device as a finished pass would, not half way through a pass.
                EndOmniPasses();
                ResetPassStates();
                return;
            }
            // Stage 1 is cleared and stages 2 and 3 get the vector cube with three-component
            // coordinates; EndOmniPasses sets them back to two.
            renderer_.SetTexture(1, nullptr);
            for (DWORD stage : {2u, 3u})
            {
                renderer_.SetTexture(stage, vectorCube_);
                renderer_.SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3);
            }
            renderer_.SetTexture(0, base);
            renderer_.ApplyTextures();
            const float full[4] = {1, 1, 1, 1};
            const bool blended = item->material && (item->material->GetFlags() & materialBlended);
            // Pixel constant 1 is all ones; constant 2 differs from it only in w, which is 0 for
            // materials flagged materialBlended and 1 otherwise.
            const float alpha[4] = {1, 1, 1, blended ? 0.0f : 1.0f};
            device->SetPixelShaderConstant(1, full, 1);
            device->SetPixelShaderConstant(2, alpha, 1);
            item->geometry->Draw(*item);
        }
    }
    // Also runs when there were no omni lights. It puts back the pixel shader, blend factors and z
    // bias, and returns stages 2 and 3 to two-component coordinates.
    EndOmniPasses();
}

// Finds the RenormMap cube texture on first use. While it is at step 0, the cube gets a 128-size,
// one-level A8R8G8B8 description, is loaded and is filled by the renderer. The method returns
// false when the cube is missing or the fill fails.
bool DXProjLightMgr::PrepareVectorCube()
{
    if (!vectorCube_ && resourcer)
    {
        Resource* found = resourcer->getResource(resourceTexture, "RenormMap");
        DEBUG_CHECK(found != nullptr); // rs
        vectorCube_ = dynamic_cast<DXCubeTexture*>(found);
    }
    if (!vectorCube_) return false;
    if (vectorCube_->GetStep() == 0)
    {
        vectorCube_->SetDesc(128, 1, 0, D3DFMT_A8R8G8B8);
        vectorCube_->LoadToStep(1);
        // An unfilled cube would normalise nothing; unloaded, the next pass tries again.
        if (!renderer_.FillVectorCubeMap(vectorCube_))
        {
            vectorCube_->Unload(0);
            return false;
        }
    }
    vectorCube_->Touch();
    return true;
}

// Sets the states shared by a projected pass: texture factor 0, depth test on without writes, and
// the current z bias. For shaders it adds additive blending, which SetupStage sets itself on the
// fixed path. It returns the pass's stage count: 0 when the light cannot project, SetupStage's
// result on the fixed path and 1 for shaders.
int DXProjLightMgr::SetupPass(bool useShaders, int light)
{
    renderer_.SetRenderState(D3DRS_TEXTUREFACTOR, 0);
    if (useShaders)
    {
        renderer_.SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        renderer_.SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
        renderer_.SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    }
    renderer_.SetRenderState(D3DRS_ZBIAS, zBias_);
    renderer_.SetRenderState(D3DRS_ZENABLE, TRUE);
    renderer_.SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    auto* projected = dynamic_cast<DXProjLight*>(projected_.at(light));
    // A light without its texture on the device, or whose cone does not project, adds nothing;
    // its pass would draw the texture a previous pass left on the stage, or undefined coordinates.
    if (!projected || !projected->CanProject()) return 0;
    if (!useShaders) return projected->SetupStage(0);
    projected->SetupShaderStage(0);
    // The shader path lights from its own constants, so the device light is switched off.
    projected->DisableDeviceLight();
    return 1;
}

// Vertex constants c0 to c3 hold the transposed world, view and projection product. The light
// block starts at c4: direction in c4, position in c5, diffuse in c6, attenuation with range as w
// in c7, and the texture matrix in c8 to c11.
void DXProjLightMgr::SetShaderConstants(const Matrix4& world, int firstLight)
{
    IDirect3DDevice8* device = renderer_.GetDevice();
    const D3DXMATRIX w = toD3DX(world);
    const D3DXMATRIX view = toD3DX(renderer_.GetView());
    const D3DXMATRIX projection = toD3DX(renderer_.GetProjection());
    D3DXMATRIX all;
    D3DXMatrixMultiply(&all, &w, &view);
    D3DXMatrixMultiply(&all, &all, &projection);
    const D3DXMATRIX constants = transposed(all);
    device->SetVertexShaderConstant(0, &constants, 4);

    auto* light = dynamic_cast<DXProjLight*>(projected_.at(firstLight));
    if (!light) return;
    const DWORD base = 4; // one light: j = 0
    D3DXMATRIX texture;
    light->GetTextureMatrix(texture, &world);
    // GetTextureMatrix already returns the transpose, so it is uploaded as it is.
    device->SetVertexShaderConstant(base + 4, &texture, 4);
    D3DXVECTOR4 direction, position;
    light->GetObjectSpaceVectors(world, direction, position);
    device->SetVertexShaderConstant(base, &direction, 1);
    device->SetVertexShaderConstant(base + 1, &position, 1);
    const Vector3 diffuse = light->GetDiffuse();
    const float colour[4] = {diffuse.x, diffuse.y, diffuse.z, 1};
    device->SetVertexShaderConstant(base + 2, colour, 1);
    float attenuation[4];
    light->GetAttenuation(attenuation[0], attenuation[1], attenuation[2], attenuation[3]);
    device->SetVertexShaderConstant(base + 3, attenuation, 1);
}

// Binds the cached pair for n lights and the diff variant; if either handle is missing, nothing is
// bound.
void DXProjLightMgr::BindShaders(bool diff, int n)
{
    const auto vertex = cache_.find(VertexShaderKey(static_cast<unsigned>(n), diff ? 1 : 0));
    const auto pixel = cache_.find(PixelShaderKey(static_cast<unsigned>(n), diff ? 1 : 0));
    if (!DEBUG_CHECK(vertex != cache_.end() && pixel != cache_.end())) return;
    renderer_.SetVertexShader(vertex->second);
    renderer_.SetPixelShader(pixel->second);
}

// Creates the two omni shaders of the chosen variant on first use, with 0 in omniShaders_ meaning
// not yet created. It sets blend, alpha test, depth and stage 3 states and uploads view and
// projection to c0 to c3, c4, and the world matrix to c5 to c8. Light position and range then go
// to c10, diffuse to pixel constant 0, and the pair is bound. With a range not above 0, it returns
// true before those light steps.
bool DXProjLightMgr::SetupOmniPass(const Matrix4& world, int light, bool textured)
{
    const int first = textured ? 0 : 2;
    for (int k = first; k < first + 2; ++k)
    {
        if (omniShaders_[k]) continue;
        // Only the vertex shader, on even k, takes a declaration.
        const bool vertex = k % 2 == 0;
        const DWORD* declaration = vertex ? (textured ? omniTexturedDeclaration : omniDeclaration) : nullptr;
        DWORD handle = 0;
        if (renderer_.CreateShader(omniFiles[k], nullptr, 0, declaration, vertex, false, &handle) < 0) return false;
        omniShaders_[k] = handle;
    }
    IDirect3DDevice8* device = renderer_.GetDevice();
    renderer_.SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    renderer_.SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    renderer_.SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    renderer_.SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    renderer_.SetRenderState(D3DRS_ZENABLE, TRUE);
    renderer_.SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    renderer_.SetRenderState(D3DRS_WRAP3, 0);
    renderer_.SetTextureStageState(3, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
    renderer_.SetTextureStageState(3, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);

    const D3DXMATRIX view = toD3DX(renderer_.GetView());
    const D3DXMATRIX projection = toD3DX(renderer_.GetProjection());
    D3DXMATRIX viewProjection;
    D3DXMatrixMultiply(&viewProjection, &view, &projection);
    const D3DXMATRIX c0 = transposed(viewProjection);
    const D3DXMATRIX c5 = transposed(toD3DX(world));
    const float c4[4] = {0.00001f, 0, 0.5f, 1};
    device->SetVertexShaderConstant(0, &c0, 4);
    device->SetVertexShaderConstant(5, &c5, 4);
    device->SetVertexShaderConstant(4, c4, 1);

    DXVolumeEffect* effect = omni_.at(light);
    const float range = effect ? effect->GetRange() : 0;
    if (!(range > 0)) return true;
    const Vector3 place = effect->GetTransform().translation;
    const float c10[4] = {place.x, place.y, place.z, range};
    device->SetVertexShaderConstant(10, c10, 1);
    // An effect without a light is coloured white.
    const Vector3 diffuse = effect->GetLight() ? effect->GetLight()->GetDiffuse() : Vector3(1, 1, 1);
    const float colour[4] = {diffuse.x, diffuse.y, diffuse.z, 1};
    device->SetPixelShaderConstant(0, colour, 1);
    renderer_.SetVertexShader(omniShaders_[first]);
    renderer_.SetPixelShader(omniShaders_[first + 1]);
    return true;
}

void DXProjLightMgr::EndOmniPasses()
{
    renderer_.SetPixelShader(0);
    renderer_.SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    renderer_.SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    renderer_.SetRenderState(D3DRS_ZBIAS, 0);
    for (DWORD stage : {2u, 3u}) renderer_.SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
}

// Undoes what the projected passes set. It restores alpha blend factors, z bias 0, specular and
// the diffuse material source, and for stages 0 to 3 wrap addressing, linear filters, coordinate
// index 0, no texture transform and an identity texture matrix.
void DXProjLightMgr::RestoreStates(bool useShaders)
{
    IDirect3DDevice8* device = renderer_.GetDevice();
    if (useShaders) renderer_.SetPixelShader(0);
    renderer_.SetRenderState(D3DRS_ZBIAS, 0);
    renderer_.ForgetTextures();
    renderer_.SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    renderer_.SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    renderer_.SetRenderState(D3DRS_SPECULARENABLE, TRUE);
    renderer_.SetRenderState(D3DRS_COLORVERTEX, TRUE);
    renderer_.SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    for (DWORD stage = 0; stage < 4; ++stage)
    {
        renderer_.SetTextureStageState(stage, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
        renderer_.SetTextureStageState(stage, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);
        renderer_.SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, 0);
        renderer_.SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
        renderer_.SetTextureStageState(stage, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
        renderer_.SetTextureStageState(stage, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
        renderer_.SetTextureStageState(stage, D3DTSS_MIPFILTER, D3DTEXF_LINEAR);
        if (device) device->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + stage), &identity);
    }
}

void DXProjLightMgr::ResetPassStates()
{
    IDirect3DDevice8* device = renderer_.GetDevice();
    // The renderer's state cache is cleared first. The depth states are then sent both through the
    // renderer and directly to the device; the rest go only through the renderer.
    renderer_.ResetStateCache();
    const std::pair<D3DRENDERSTATETYPE, DWORD> depth[] = {
        {D3DRS_ZENABLE, TRUE}, {D3DRS_ZWRITEENABLE, TRUE}, {D3DRS_ZFUNC, D3DCMP_LESSEQUAL}, {D3DRS_ZBIAS, 1}};
    for (const auto& [state, value] : depth)
    {
        renderer_.SetRenderState(state, value);
        if (device) device->SetRenderState(state, value);
    }
    const std::pair<D3DRENDERSTATETYPE, DWORD> states[] = {
        {D3DRS_LIGHTING, TRUE},
        {D3DRS_FOGENABLE, FALSE},
        {D3DRS_NORMALIZENORMALS, TRUE},
        {D3DRS_SPECULARENABLE, TRUE},
        {D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL},
        {D3DRS_WRAP0, 0},
        {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
        {D3DRS_ALPHABLENDENABLE, FALSE},
        {D3DRS_ALPHATESTENABLE, FALSE},
        {D3DRS_STENCILENABLE, FALSE},
        {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
        {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
        {D3DRS_BLENDOP, D3DBLENDOP_ADD},
        {D3DRS_ALPHAREF, 0},
        {D3DRS_ALPHAFUNC, D3DCMP_NOTEQUAL},
    };
    for (const auto& [state, value] : states) renderer_.SetRenderState(state, value);
    const std::pair<D3DTEXTURESTAGESTATETYPE, DWORD> stage0[] = {
        {D3DTSS_ADDRESSU, D3DTADDRESS_WRAP},
        {D3DTSS_ADDRESSV, D3DTADDRESS_WRAP},
        {D3DTSS_TEXCOORDINDEX, 0},
        {D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2},
        {D3DTSS_MAGFILTER, D3DTEXF_LINEAR},
        {D3DTSS_MINFILTER, D3DTEXF_LINEAR},
        {D3DTSS_MIPFILTER, D3DTEXF_LINEAR},
        {D3DTSS_ALPHAOP, D3DTOP_DISABLE},
        {D3DTSS_COLOROP, D3DTOP_MODULATE},
        {D3DTSS_COLORARG1, D3DTA_CURRENT},
        {D3DTSS_COLORARG2, D3DTA_TEXTURE},
    };
    // Stage 0 ends modulating the current colour by its texture with two-component coordinates,
    // and stage 1 is switched off.
    for (const auto& [type, value] : stage0) renderer_.SetTextureStageState(0, type, value);
    renderer_.SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    renderer_.SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    renderer_.SetPixelShader(0);
}

void DXProjLightMgr::ReleaseShaders()
{
    // Passes each key's low bit as ReleaseShader's second argument. It then empties the cache and
    // lists and clears the caps flags, so the next PrepareShaders queries caps and loads shaders
    // again; the omni handles are left alone.
    for (const auto& [key, handle] : cache_) renderer_.ReleaseShader(handle, (key & 1) != 0);
    cache_.clear();
    ClearLights();
    capsTested_ = false;
    capsOk_ = false;
    shadersPrepared_ = false;
}

void DXProjLightMgr::ReleaseOmniShaders()
{
    // Releases each created omni handle, even indices as vertex shaders. All four are then zeroed
    // so SetupOmniPass recreates them.
    for (int k = 0; k < 4; ++k)
        if (omniShaders_[k]) renderer_.ReleaseShader(omniShaders_[k], k % 2 == 0);
    std::memset(omniShaders_, 0, sizeof omniShaders_);
}

void DXProjLightMgr::ReleaseShaderCache()
{
    // Forgets the projected and omni handles without releasing them and clears the caps flags;
    // unlike ReleaseShaders, it leaves the light lists.
    cache_.clear();
    std::memset(omniShaders_, 0, sizeof omniShaders_);
    capsTested_ = false;
    capsOk_ = false;
    shadersPrepared_ = false;
}
} // namespace Graphics
