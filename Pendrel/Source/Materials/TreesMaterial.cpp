// The batched tree material.
#include "Pendrel/Include/Materials/TreesMaterial.h"

#include "MaterialCalls.h"
#include "Pendrel/Include/Geometry/Geometry.h"
#include "Pendrel/Include/Lights/DXLight.h"
#include "Pendrel/Include/Renderer/VolumeEffect.h"
#include "Pendrel/Include/Resourcer/ResourceManagerImpl.h"
#include "Pendrel/Include/Textures/Texture.h"

namespace Graphics
{
using namespace matcalls;

namespace
{
// Compared with the device's vertex-shader version from its caps in LoadToStep: a device below it
// gets no tree shaders, and every item falls back to the default drawing.
constexpr DWORD vertexShader10 = 0xFFFE0100;

// What every tree item of the current batch shares.
struct TreeBatch
{
    D3DXMATRIX view = identity();
    D3DXMATRIX projection = identity();
    float fogEnd = 0;
    float fogInverseRange = 0;
    // The Direct3D texture the last tree bound; none at the start of a batch.
    IDirect3DBaseTexture8* lastTexture = nullptr;
};

// A function-local static, so every TreesMaterial instance, uniform or not, shares one batch
// record; DrawBatch must run before a batch's Render calls, since Render reads the view,
// projection and fog values it stores here.
TreeBatch& batch()
{
    static TreeBatch shared;
    return shared;
}

// Through the cache, and again straight on the device, whose value may differ from the cache's.
void setBoth(D3DRENDERSTATETYPE state, DWORD value)
{
    setState(state, value);
    renderer->GetDevice()->SetRenderState(state, value);
}

// The texture-stage counterpart of setBoth: the cache and the device both receive the value.
void setStageBoth(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value)
{
    setStage(stage, type, value);
    renderer->GetDevice()->SetTextureStageState(stage, type, value);
}
} // namespace

// uniform_ decides in Render whether the item's first argument is passed to the shader as its
// alpha.
TreesMaterial::TreesMaterial(bool uniform) : uniform_(uniform)
{
    flags_ = materialBlended;
}

TreesMaterial::~TreesMaterial()
{
    releaseShaders();
}

// Both the plain and the uniform variant answer the same class name.
const std::string& TreesMaterial::GetClassName() const
{
    static const std::string name = "Trees";
    return name;
}

void TreesMaterial::releaseShaders()
{
    // The handle is zeroed even when no renderer remains to release it, so a later load always
    // starts from empty handles.
    auto release = [](DWORD& handle, bool vertex) {
        if (handle && renderer)
            renderer->ReleaseShader(handle, vertex);
        handle = 0;
    };
    release(meltShader_, true);
    release(mistShader_, true);
    release(pixelShader_, false);
}

void TreesMaterial::LoadToStep(int step)
{
    // Once loaded, further steps do nothing; Unload at step 0 is what clears the shaders.
    if (loaded_)
        return;
    DXDefMaterial::LoadToStep(step);
    // Set again after the base load so the material stays blended whatever that load leaves in the
    // flags.
    flags_ = materialBlended;
    if (!loaded_ || !renderer || !renderer->GetDevice())
        return;
    // Returns when both vertex shaders already exist or the device's vertex shaders are too old.
    if ((meltShader_ && mistShader_) || renderer->GetCaps().VertexShaderVersion < vertexShader10)
        return;
    // One stream: a float3 into register 0, a float3 into register 3 and a float2 into register 7;
    // both vertex shaders share it, and the pixel shader gets none.
    static const DWORD declaration[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3), D3DVSD_REG(3, D3DVSDT_FLOAT3),
                                        D3DVSD_REG(7, D3DVSDT_FLOAT2), D3DVSD_END()};
    auto make = [](const char* file, const DWORD* decl, DWORD& handle) {
        // Only an empty handle is filled; a failed creation leaves it 0, which HasShaders then
        // reports.
        if (!handle && FAILED(renderer->CreateShader(file, nullptr, 0, decl, decl != nullptr, false, &handle)))
            handle = 0;
    };
    make(meltShaderFile, declaration, meltShader_);
    make(mistShaderFile, declaration, mistShader_);
    make(pixelShaderFile, nullptr, pixelShader_);
    // The trees need all three; with one missing the default drawing takes every item.
    if (!HasShaders())
        releaseShaders();
}

void TreesMaterial::Unload(int step)
{
    DXDefMaterial::Unload(step);
    // Only with the load itself: a loaded material is not loaded again, so its shaders stay.
    if (step > 0)
        return;
    releaseShaders();
    // Forgets the fog texture so fogTexture looks it up again after the next load.
    fog_ = nullptr;
}

Texture* TreesMaterial::fogTexture()
{
    // Looked up once by the name "fog" and cached; a missing resource, or one that is not a
    // Texture, leaves it null and is retried on the next call.
    if (!fog_ && resourcer)
        fog_ = dynamic_cast<Texture*>(resourcer->getResource(resourceTexture, "fog"));
    if (fog_)
        fog_->LoadToStep(1);
    return fog_;
}

void TreesMaterial::DrawBatch()
{
    if (!renderer || !renderer->GetDevice())
        return;
    TreeBatch& shared = batch();
    shared.view = toD3DX(renderer->GetView());
    shared.projection = toD3DX(renderer->GetProjection());
    // Reset before the shader check so the first textured item of every batch binds its texture.
    shared.lastTexture = nullptr;
    // Without its shaders every item draws as the default material, which sets its own states.
    if (!loaded_ || !HasShaders())
        return;

    setBoth(D3DRS_ZBIAS, 0);
    setBoth(D3DRS_ZENABLE, 1);
    setBoth(D3DRS_ZWRITEENABLE, 1);
    setBoth(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    setBoth(D3DRS_ALPHABLENDENABLE, 1);
    setBoth(D3DRS_ALPHATESTENABLE, 1);
    setBoth(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    setBoth(D3DRS_ALPHAREF, 1);
    setBoth(D3DRS_CULLMODE, D3DCULL_NONE);
    setBoth(D3DRS_LIGHTING, 0);
    setStageBoth(0, D3DTSS_MIPFILTER, D3DTEXF_LINEAR);
    setStageBoth(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    setStageBoth(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    setStageBoth(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    setStageBoth(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    setStageBoth(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
    setStageBoth(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    setStageBoth(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    setStageBoth(0, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
    IDirect3DDevice8* device = renderer->GetDevice();
    // These three go only to the device and bypass the cache.
    device->SetRenderState(D3DRS_STENCILENABLE, 0);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);

    vertexConstant(8, 0, 1, 0, 0);
    if (DXLight* sun = renderer->GetSun())
    {
        const D3DXVECTOR4 v = sun->GetLightVector();
        vertexConstant(9, v.x, v.y, v.z, v.w);
        const Vector3 d = sun->GetDiffuse();
        vertexConstant(10, d.x, d.y, d.z, 1);
    }
    else
    {
        vertexConstant(9, 0, 1, 0, 0);
        vertexConstant(10, 1, 1, 1, 1);
    }
    const Vector3& eye = renderer->GetViewParams().frame.translation;
    // The camera position, w 0.
    vertexConstant(12, eye.x, eye.y, eye.z, 0);

    float fog[3] = {0, 0, 0};
    float fogY = 0;
    shared.fogEnd = 0;
    shared.fogInverseRange = 0;
    // Without a fog every fog value stays 0, so the melt shader is chosen below and Render passes
    // zeros in c13.
    if (DXFog* f = renderer->GetFog())
    {
        f->GetParams(fog[0], fog[1], fog[2]);
        fogY = f->GetTransform().translation.y;
        shared.fogEnd = f->GetEnd();
        shared.fogInverseRange = inverseOf(f->GetEnd() - f->GetStart());
    }
    if (fog[2] > 0.0f)
    {
        // Example: params (10, 110, 2) with the fog at y 5 give start 15, end 115, c14 = (15, 115,
        // inverseOf(100), 2) and c80.z = 1.18 / 2 = 0.59.
        const float start = fog[0] + fogY;
        const float end = fog[1] + fogY;
        vertexConstant(14, start, end, inverseOf(end - start), fog[2]);
        vertexConstant(80, 0.0001f, end, 1.18f / fog[2], 0.5f);
        renderer->SetVertexShader(mistShader_);
        if (Texture* t = fogTexture())
        {
            t->Touch();
            renderer->SetTexture(1, t);
        }
        // Set through the cache only, and only on the mist path.
        setStage(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT4 | D3DTTFF_PROJECTED);
    }
    else
        renderer->SetVertexShader(meltShader_);
    // c0.w 0.5 is a default that Render replaces per item.
    pixelConstant(0, 0, 0, 0, 0.5f);
    pixelConstant(1, 0, 0, 0, 1);
    renderer->SetPixelShader(pixelShader_);
    vertexConstant(81, 0.02f, 50, 0, 0.5f);
}

void TreesMaterial::Render(const RenderItem& item)
{
    // Items without enough arguments, a base texture or the shaders are drawn by the default
    // material instead.
    if (!HasShaders() || !baseTexture_ || item.arguments.size() < 5)
        return DXDefMaterial::Render(item);
    if (!loaded_ || !item.geometry || !renderer || !renderer->GetDevice())
        return;
    baseTexture_->Touch();
    // A tree whose texture is not loaded yet is not drawn: its shaders would sample nothing.
    auto* base = dynamic_cast<DXTexture*>(baseTexture_);
    IDirect3DBaseTexture8* d3dTexture = base ? base->GetD3DTexture() : nullptr;
    if (!d3dTexture)
        return;

    const float alpha = static_cast<float>(item.arguments.at(0));
    const float fadeStart = static_cast<float>(item.arguments.at(1));
    const float fadeEnd = static_cast<float>(item.arguments.at(2));
    const float third = static_cast<float>(item.arguments.at(4));
    TreeBatch& shared = batch();
    const D3DXMATRIX world = worldOf(item);
    // c0–c3 hold world·view·projection and c4–c7 world alone, both transposed for the shader.
    transposedConstant(0, product(product(world, shared.view), shared.projection));
    transposedConstant(4, world);
    // Far trees scale the fade term: third 12000 gives k = 2, and with fadeEnd 500, c11.z = 4 × 2
    // × inverseOf(500); below 6000 k stays 1.
    const float k = third >= 6000.0f ? third / 6000.0f : 1.0f;
    vertexConstant(11, 0, 1, 4.0f * k * inverseOf(fadeEnd), 0);
    vertexConstant(13, fadeEnd, inverseOf(fadeEnd - fadeStart), shared.fogEnd, shared.fogInverseRange);
    float c14[4] = {1, 0, 1, 0};
    // Example: fadeEnd 300 and third 800 turn (1, 0) into (0, 1); a uniform item then also gets
    // (0, alpha) in z and w, else (1, 0).
    if (fadeEnd < third)
    {
        c14[0] = 0;
        c14[1] = 1;
    }
    if (uniform_)
    {
        c14[2] = 0;
        c14[3] = alpha;
    }
    vertexConstant(14, c14, 1);

    // Binding only on a change keeps consecutive trees with one texture from rebinding stages 0
    // and 1.
    if (shared.lastTexture != d3dTexture)
    {
        shared.lastTexture = d3dTexture;
        base->Bind(0);
        if (Texture* t = fogTexture())
            renderer->SetTexture(1, t);
        renderer->ApplyTextures();
    }
    // A first argument of 255 gives alpha 1 and 128 about 0.5; with no first argument it stays
    // 0.5.
    const float firstAlpha = item.firstArguments.size() >= 1 ? static_cast<float>(item.firstArguments.at(0)) / 255.0f
                                                              : 0.5f;
    pixelConstant(0, 0, 0, 0, firstAlpha);
    item.geometry->Draw(item);
}

// The arguments are ignored; this factory and the next differ only in the uniform flag.
Resource* createTreesMaterial(int, const std::string&)
{
    return new TreesMaterial(false);
}

Resource* createTreesUniformMaterial(int, const std::string&)
{
    return new TreesMaterial(true);
}
} // namespace Graphics
