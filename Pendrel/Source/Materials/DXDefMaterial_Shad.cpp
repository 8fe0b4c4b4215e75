// The standard material: the default material's drawing plus projected shadow maps.
#include "Pendrel/Include/Materials/DXDefMaterial_Shad.h"

#include "MaterialCalls.h"
#include "Pendrel/Include/Geometry/DXGeometry.h"
#include "Pendrel/Include/Lights/DXLight.h"
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Renderer/RenderItem.h"
#include "Pendrel/Include/Renderer/VolumeEffect.h"
#include "Pendrel/Include/Resourcer/ResourceManagerImpl.h"
#include "Pendrel/Include/Textures/Texture.h"
#include "platform/d3dx/d3dx8math.h"

namespace Graphics
{
using matcalls::factorOf;
using matcalls::identity;
using matcalls::pixelConstant;
using matcalls::setStage;
using matcalls::setState;
using matcalls::shadowProjectionOf;
using matcalls::transposedConstant;
using matcalls::vertexConstant;

namespace
{
// PixelShaderVersion in the device caps uses the same packed encoding, so a plain >= test accepts
// the named version and any later one.
constexpr DWORD pixelShader10 = 0xFFFF0100;
constexpr DWORD pixelShader14 = 0xFFFF0104;
// Four texture coordinates divided by the last one, the form used here for projecting a map onto
// the scene.
constexpr DWORD projected4 = D3DTTFF_COUNT4 | D3DTTFF_PROJECTED;

// Texture transform states are consecutive from D3DTS_TEXTURE0, so the stage number picks the
// matching texture matrix.
void setTextureMatrix(DWORD stage, const D3DMATRIX& m)
{
    renderer->GetDevice()->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + stage), &m);
}

void setScaledMaterial(D3DMATERIAL8& material, float factor)
{
    if (factor > 0.999f)
    {
        renderer->SetMaterial(&material);
        return;
    }
    const float alpha = material.Diffuse.a;
    material.Diffuse.a = alpha * factor;
    renderer->InvalidateMaterial();
    renderer->SetMaterial(&material);
    material.Diffuse.a = alpha;
    renderer->InvalidateMaterial();
}

// The sun's light record, or white light with an ambient of 0.2 without a sun.
D3DLIGHT8 sunLight(DXLight* sun)
{
    // Zero-initialised, so any field the fallback below leaves unset stays zero.
    D3DLIGHT8 light{};
    if (sun)
    {
        sun->GetD3DLight(light);
        return light;
    }
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1, 1, 1, 1};
    light.Specular = {1, 1, 1, 1};
    light.Ambient = {0.2f, 0.2f, 0.2f, 1};
    light.Direction = {0, -1, 0};
    return light;
}
} // namespace

bool DXDefMaterial_Shad::Init(const std::string& name)
{
    SetName(name);
    return true;
}

const std::string& DXDefMaterial_Shad::GetClassName() const
{
    static const std::string name = "DXDefMaterial_Shad";
    return name;
}

// Every colour, opacity and power setter ends here, so the derived material records and blend
// flags are rebuilt right after each change.
void DXDefMaterial_Shad::rebuild()
{
    BuildD3DMaterial();
    UpdateBlendFlags();
}

void DXDefMaterial_Shad::SetAmbient(const Vector3& color)
{
    CustomMaterial::SetAmbient(color);
    rebuild();
}

void DXDefMaterial_Shad::SetDiffuse(const Vector3& color)
{
    CustomMaterial::SetDiffuse(color);
    rebuild();
}

void DXDefMaterial_Shad::SetSpecular(const Vector3& color)
{
    CustomMaterial::SetSpecular(color);
    rebuild();
}

void DXDefMaterial_Shad::SetOpacity(float opacity)
{
    CustomMaterial::SetOpacity(opacity);
    rebuild();
}

void DXDefMaterial_Shad::SetSpecularPower(float power)
{
    CustomMaterial::SetSpecularPower(power);
    rebuild();
}

// Index 0 is also kept as the base texture that Render binds to stage 1 and RenderExtraPass to
// stage 5.
void DXDefMaterial_Shad::SetTexture(unsigned index, Texture* texture)
{
    CustomMaterial::SetTexture(index, texture);
    if (index == 0)
        baseTexture_ = texture;
}

// Returns at once if already loaded, so shaders are created once per load. The cached shadow maps
// are cleared so the next draw looks them up by name again. loaded_ is set by the base load; if
// that failed or no device exists, no shader is made.
void DXDefMaterial_Shad::LoadToStep(int step)
{
    if (loaded_)
        return;
    DXDefMaterial::LoadToStep(step);
    depthMap_ = colourMap_ = nullptr;
    if (!loaded_ || !renderer || !renderer->GetDevice())
        return;
    const DWORD version = renderer->GetCaps().PixelShaderVersion;
    // The depth shaders need pixel shader 1.0. A failed creation is logged and its handle zeroed;
    // Render treats a zero depthShader_ as the fixed-function path and halves the sun instead.
    if (version >= pixelShader10)
    {
        HRESULT result = renderer->CreateShader(depthShaderFile, nullptr, 0, nullptr, false, false, &depthShader_);
        if (FAILED(result))
        {
            printDXError(renderer, result, "DXDefMaterial_Shad: failed to create pixel shader");
            depthShader_ = 0;
        }
        result = renderer->CreateShader(depthShaderPlainFile, nullptr, 0, nullptr, false, false, &depthShaderPlain_);
        if (FAILED(result))
        {
            printDXError(renderer, result, "DXDefMaterial_Shad: failed to create pixel shader nt");
            depthShaderPlain_ = 0;
        }
    }
    // The radiance pass needs 1.4. Any one of the four failures clears radiance_, which sends
    // RenderExtraPass back to the default drawing, so that pass runs only with all four handles.
    if (version >= pixelShader14)
    {
        // Textured stream: three floats in registers 0 and 1 and two in register 2; the plain
        // declaration drops register 2.
        static const DWORD textured[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3),
                                         D3DVSD_REG(1, D3DVSDT_FLOAT3), D3DVSD_REG(2, D3DVSDT_FLOAT2), D3DVSD_END()};
        static const DWORD plain[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3), D3DVSD_REG(1, D3DVSDT_FLOAT3),
                                      D3DVSD_END()};
        radiance_ = true;
        auto make = [this](const char* file, const DWORD* declaration, bool vertex, DWORD& handle) {
            if (FAILED(renderer->CreateShader(file, nullptr, 0, declaration, vertex, false, &handle)))
            {
                handle = 0;
                radiance_ = false;
            }
        };
        make(radiancePixelFile, nullptr, false, radiancePixel_);
        make(radiancePixelPlainFile, nullptr, false, radiancePixelPlain_);
        make(radianceVertexFile, textured, true, radianceVertex_);
        make(radianceVertexPlainFile, plain, true, radianceVertexPlain_);
    }
}

// Only a full unload (step 0 or below) of a loaded material releases anything; each handle is
// released with its own vertex flag and zeroed, and loaded_ is cleared so LoadToStep builds again.
void DXDefMaterial_Shad::Unload(int step)
{
    if (step >= 1 || !loaded_)
        return;
    depthMap_ = colourMap_ = nullptr;
    auto release = [](DWORD& handle, bool vertex) {
        if (handle && renderer)
            renderer->ReleaseShader(handle, vertex);
        handle = 0;
    };
    release(depthShader_, false);
    release(depthShaderPlain_, false);
    release(radiancePixel_, false);
    release(radiancePixelPlain_, false);
    release(radianceVertex_, true);
    release(radianceVertexPlain_, true);
    fogTexture_ = nullptr;
    radiance_ = false;
    loaded_ = false;
}

// The map is looked up by name once and cached in slot, then asked to load to step 1; a map still
// at step 0 yields null so callers fall back to the default drawing.
Texture* DXDefMaterial_Shad::shadowMap(Texture*& slot, const char* name)
{
    if (!slot && resourcer)
        slot = dynamic_cast<Texture*>(resourcer->getResource(resourceTexture, name));
    if (!slot)
        return nullptr;
    slot->LoadToStep(1);
    return slot->GetStep() == 0 ? nullptr : slot;
}

void DXDefMaterial_Shad::Render(const RenderItem& item)
{
    if (!loaded_ || !renderer || !renderer->GetDevice())
        return;
    // Falls back to the default drawing when lighting is off, the item has no shadow projection or
    // either material emits light (summed emissive above 0.001). A record with a colour map goes
    // to the radiance pass instead.
    const ShadowProjection* record = shadowProjectionOf(item);
    auto emits = [](const D3DMATERIAL8& m) { return m.Emissive.r + m.Emissive.g + m.Emissive.b > 0.001f; };
    if (!IsLighting() || !record || emits(plainMaterial_) || emits(texturedMaterial_))
        return DXDefMaterial::Render(item);
    if (record->colour)
        return RenderExtraPass(item);

    const float factor = factorOf(item);
    auto* map = dynamic_cast<DXTexture*>(shadowMap(depthMap_, "ZTexShadowMap"));
    if (!map)
        return DXDefMaterial::Render(item);
    // Checked after the map lookup, so an item without geometry still loads the map but draws
    // nothing.
    if (!item.geometry)
        return;

    if (baseTexture_)
        baseTexture_->Touch();
    const D3DXMATRIX unit = identity();
    setStage(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    setState(D3DRS_STENCILENABLE, 0);
    setTextureMatrix(1, unit);
    const bool blended = (flags_ & materialBlended) != 0;
    // Blended items get a z bias of 2, no depth writes and source-alpha blending with an alpha
    // test against 0; opaque ones write depth and blend only when the factor is at or below 0.999.
    if (blended)
    {
        setState(D3DRS_ZBIAS, 2);
        setState(D3DRS_ZWRITEENABLE, 0);
        setState(D3DRS_ALPHABLENDENABLE, 1);
        setState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        setState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        setState(D3DRS_ALPHATESTENABLE, 1);
        setState(D3DRS_ALPHAREF, 0);
    }
    else
    {
        setState(D3DRS_ZBIAS, 0);
        setState(D3DRS_ZWRITEENABLE, 1);
        setState(D3DRS_ALPHATESTENABLE, 0);
        setState(D3DRS_ALPHABLENDENABLE, factor > 0.999f ? 0u : 1u);
    }
    // Two-sided materials use cull mode 1, which in D3D means no culling; others use the global
    // mode.
    setState(D3DRS_CULLMODE, IsTwoSided() ? 1u : static_cast<DWORD>(globalCullMode));
    setState(D3DRS_LIGHTING, 1);
    setState(D3DRS_SPECULARENABLE, specularPower_ > 1.0f ? 1u : 0u);

    map->Bind(0);
    setStage(0, D3DTSS_COLORARG0, D3DTA_CURRENT);
    // MULTIPLYADD gives arg0 + arg1 × arg2, here current + current × shadow map, so lit colour L
    // becomes L × (1 + map). With the halved sun below, L = 0.5 reaches 1.0 where the map is white
    // and stays 0.5 where it is black.
    setStage(0, D3DTSS_COLOROP, D3DTOP_MULTIPLYADD);
    setStage(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    setStage(0, D3DTSS_COLORARG2, D3DTA_TEXTURE);
    setStage(0, D3DTSS_COLORARG1, D3DTA_CURRENT);
    // Border addressing with a white border makes everything outside the map count as unshadowed.
    setStage(0, D3DTSS_ADDRESSU, D3DTADDRESS_BORDER);
    setStage(0, D3DTSS_ADDRESSV, D3DTADDRESS_BORDER);
    setStage(0, D3DTSS_BORDERCOLOR, 0xFFFFFFFF);
    setStage(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    setStage(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    D3DXMATRIX view;
    renderer->GetDevice()->GetTransform(D3DTS_VIEW, &view);
    D3DXMATRIX inverse;
    // A view that can't be inverted falls back to identity rather than leaving the matrix
    // undefined.
    if (!D3DXMatrixInverse(&inverse, nullptr, &view))
        inverse = unit;
    D3DXMATRIX projection;
    // Stage 0 takes camera-space positions; the inverse view turns them back to world space and
    // record->first then maps them into the shadow map, divided by the fourth coordinate.
    D3DXMatrixMultiply(&projection, &inverse, reinterpret_cast<const D3DXMATRIX*>(&record->first));
    setTextureMatrix(0, projection);
    setStage(0, D3DTSS_TEXTURETRANSFORMFLAGS, projected4);
    setStage(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEPOSITION);
    setStage(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    setStage(1, D3DTSS_TEXCOORDINDEX, 0);

    DXLight* sun = renderer->GetSun();
    const D3DLIGHT8 saved = sunLight(sun);
    D3DLIGHT8 light = saved;
    // With the depth shader the fixed-function ambient is zeroed and half of it goes to the shader
    // as c1 instead; without it every sun colour is halved so the multiply-add above restores full
    // light only where the map is lit.
    if (depthShader_)
        light.Ambient = {0, 0, 0, saved.Ambient.a};
    else
        for (D3DCOLORVALUE* c : {&light.Diffuse, &light.Specular, &light.Ambient})
        {
            c->r *= 0.5f;
            c->g *= 0.5f;
            c->b *= 0.5f;
        }
    // The altered light is set only when a sun exists; without one the fallback record is used
    // just for its numbers.
    if (sun)
    {
        renderer->GetDevice()->SetLight(static_cast<DWORD>(sun->GetDeviceIndex()), &light);
        renderer->GetDevice()->LightEnable(static_cast<DWORD>(sun->GetDeviceIndex()), TRUE);
    }

    auto* base = dynamic_cast<DXTexture*>(baseTexture_);
    const bool textured = base && base->GetD3DTexture();
    if (textured)
    {
        setStage(1, D3DTSS_MIPFILTER, D3DTEXF_LINEAR);
        setStage(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
        setStage(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        setStage(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
        setStage(1, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
        setStage(1, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);
        base->Bind(1);
        // Texture alpha joins in only when the item is blended or faded.
        if (blended || factor <= 0.999f)
        {
            setStage(1, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
            setStage(1, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        }
        setScaledMaterial(texturedMaterial_, factor);
        setStage(1, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    }
    else
    {
        setStage(1, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
        setStage(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
        setStage(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
        setStage(1, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        setScaledMaterial(plainMaterial_, factor);
    }

    auto* geometry = dynamic_cast<DXGeometry*>(item.geometry);
    // The fixed-function vertex path takes the geometry's FVF, or 0 when the geometry is not a
    // DXGeometry.
    renderer->SetVertexShader(geometry ? geometry->GetFVF() : 0);
    renderer->SetPixelShader(textured ? depthShader_ : depthShaderPlain_);
    // Pixel c0 holds 1 in rgb when specular power is positive and 0.5 in alpha; c1 holds half the
    // original ambient with its alpha.
    if (depthShader_)
    {
        const float on = specularPower_ > 0.0f ? 1.0f : 0.0f;
        pixelConstant(0, on, on, on, 0.5f);
        pixelConstant(1, saved.Ambient.r * 0.5f, saved.Ambient.g * 0.5f, saved.Ambient.b * 0.5f, saved.Ambient.a);
    }
    renderer->ApplyTextures();
    item.geometry->Draw(item);

    // Puts stage 0 back to two plain coordinates, the identity matrix and wrap addressing, and
    // restores the unchanged sun, so later materials start from those states.
    setStage(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    setStage(0, D3DTSS_TEXCOORDINDEX, 0);
    setTextureMatrix(0, unit);
    if (sun)
    {
        renderer->GetDevice()->SetLight(static_cast<DWORD>(sun->GetDeviceIndex()), &saved);
        renderer->GetDevice()->LightEnable(static_cast<DWORD>(sun->GetDeviceIndex()), TRUE);
    }
    setStage(0, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
    setStage(0, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);
}

void DXDefMaterial_Shad::RenderExtraPass(const RenderItem& item)
{
    if (!loaded_ || !renderer || !renderer->GetDevice())
        return;
    const ShadowProjection* record = shadowProjectionOf(item);
    // The radiance pass needs lighting, all four radiance shaders and a projection record;
    // otherwise the default drawing is used.
    if (!IsLighting() || !radiance_ || !record)
        return DXDefMaterial::Render(item);
    const float factor = factorOf(item);
    Texture* map = shadowMap(colourMap_, "clrTexShadowMap");
    if (!map)
        return DXDefMaterial::Render(item);
    if (!item.geometry)
        return;
    auto* geometry = dynamic_cast<DXGeometry*>(item.geometry);
    const uint32_t fvf = geometry ? geometry->GetFVF() : 0;
    // The radiance shaders are fed position and normal from the stream, so geometry without both
    // in its FVF falls back.
    if ((fvf & D3DFVF_XYZ) == 0 || (fvf & D3DFVF_NORMAL) == 0)
        return DXDefMaterial::Render(item);

    IDirect3DDevice8* device = renderer->GetDevice();
    if (baseTexture_)
        baseTexture_->Touch();
    SetShadowPassStates(factor);

    D3DXMATRIX view;
    D3DXMATRIX projection;
    device->GetTransform(D3DTS_VIEW, &view);
    device->GetTransform(D3DTS_PROJECTION, &projection);
    DXLight* sun = renderer->GetSun();
    const D3DLIGHT8 light = sunLight(sun);

    auto* base = dynamic_cast<DXTexture*>(baseTexture_);
    const bool textured = base && base->GetD3DTexture();
    if (!fogTexture_ && resourcer)
        fogTexture_ = dynamic_cast<Texture*>(resourcer->getResource(resourceTexture, "fog"));
    // Stage 0 holds the fog texture, stages 1 to 4 the same colour map for four shifted taps,
    // stage 5 the base texture when there is one.
    Texture* stages[6] = {fogTexture_, map, map, map, map, textured ? baseTexture_ : nullptr};
    for (DWORD s = 0; s < 6; ++s)
        renderer->SetTexture(s, stages[s]);
    renderer->ApplyTextures();
    // After the renderer applies its textures, each stage is also set directly on the device, so
    // null and non-DX textures clear their stage.
    for (DWORD s = 0; s < 6; ++s)
    {
        auto* dx = dynamic_cast<DXTexture*>(stages[s]);
        device->SetTexture(s, dx ? dx->GetD3DTexture() : nullptr);
    }
    for (DWORD s = 0; s < 6; ++s)
    {
        // Map stages 1 to 4 use a white border so samples off the map read as lit; only the base
        // at stage 5 is mip-filtered and uses two plain coordinates, the rest projected four.
        const DWORD address = (s >= 1 && s <= 4) ? D3DTADDRESS_BORDER : D3DTADDRESS_WRAP;
        setStage(s, D3DTSS_ADDRESSU, address);
        setStage(s, D3DTSS_ADDRESSV, address);
        if (address == D3DTADDRESS_BORDER)
            setStage(s, D3DTSS_BORDERCOLOR, 0xFFFFFFFF);
        setStage(s, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
        setStage(s, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
        setStage(s, D3DTSS_MIPFILTER, s == 5 ? D3DTEXF_LINEAR : D3DTEXF_NONE);
        setStage(s, D3DTSS_TEXTURETRANSFORMFLAGS, s == 5 ? D3DTTFF_COUNT2 : projected4);
    }

    float fog[3] = {0, 0, 0};
    float fogY = 0;
    float fogEnd = 0;
    if (DXFog* f = renderer->GetFog())
    {
        f->GetParams(fog[0], fog[1], fog[2]);
        fogY = f->GetTransform().translation.y;
        fogEnd = f->GetEnd();
    }
    const Vector3& eye = renderer->GetViewParams().frame.translation;
    // With fog[2] = 4 the density is 1.2 / 4 = 0.3; a zero fog[2] uses fog[0] as the density.
    const float density = fog[2] != 0.0f ? 1.2f / fog[2] : fog[0];
    // A fog ending at 5000 would divide by zero: no fog fading then.
    const float fade = fogEnd != 5000.0f ? 6.5f / (fogEnd - 5000.0f) : 0.0f;

    // Vertex constants: c0 to c3 view-projection, c4, c5 eye, c6 to c9 world, c12 fog terms, c15
    // to c30 the four tap matrices, c40 sun vector, c41 diffuse, c42 specular, c45 to c48 world to
    // map; each matrix fills four registers.
    D3DXMATRIX viewProjection;
    D3DXMatrixMultiply(&viewProjection, &view, &projection);
    transposedConstant(0, viewProjection);
    vertexConstant(4, 2000, 0, 0.5f, 1);
    vertexConstant(5, eye.x, eye.y, eye.z, 0);
    const D3DXMATRIX world = item.world ? *reinterpret_cast<const D3DXMATRIX*>(item.world->data()) : identity();
    transposedConstant(6, world);
    vertexConstant(12, 0.001f, fog[1] + fogY - eye.y, density, fade);
    // Taps are offset by half a texel in each diagonal direction: a 512-texel map gives t = 0.5 /
    // 512 ≈ 0.00098 added to the translation row. A size of 0 leaves all four taps at the same
    // place.
    const float t = record->size ? 0.5f / static_cast<float>(record->size) : 0.0f;
    const float shifts[4][2] = {{-t, -t}, {t, -t}, {t, t}, {-t, t}};
    for (int i = 0; i < 4; ++i)
    {
        D3DXMATRIX tap = *reinterpret_cast<const D3DXMATRIX*>(&record->second);
        tap._41 += shifts[i][0];
        tap._42 += shifts[i][1];
        transposedConstant(15 + 4 * i, tap);
    }
    // Without a sun the shader gets the straight up vector (0, 1, 0, 0).
    if (sun)
    {
        const D3DXVECTOR4 v = sun->GetLightVector();
        vertexConstant(40, v.x, v.y, v.z, v.w);
    }
    else
        vertexConstant(40, 0, 1, 0, 0);
    const D3DMATERIAL8& m = textured ? texturedMaterial_ : plainMaterial_;
    vertexConstant(41, light.Diffuse.r * m.Diffuse.r, light.Diffuse.g * m.Diffuse.g, light.Diffuse.b * m.Diffuse.b,
                   m.Diffuse.a);
    // Specular is sent only above power 1, with the power in w; otherwise black with power 1.
    if (specularPower_ > 1.0f)
        vertexConstant(42, light.Specular.r * m.Specular.r, light.Specular.g * m.Specular.g,
                       light.Specular.b * m.Specular.b, specularPower_);
    else
        vertexConstant(42, 0, 0, 0, 1);
    D3DXMATRIX toMap;
    D3DXMatrixMultiply(&toMap, &world, reinterpret_cast<const D3DXMATRIX*>(&record->first));
    transposedConstant(45, toMap);
    // Pixel c0 carries 40% of the light's ambient and, in alpha, the item factor times diffuse
    // alpha.
    pixelConstant(0, 0.4f * light.Ambient.r, 0.4f * light.Ambient.g, 0.4f * light.Ambient.b, factor * m.Diffuse.a);
    pixelConstant(1, 0, 0, 0, 0);
    pixelConstant(2, 0.1f, 0.1f, 0.1f, 0.6f);
    pixelConstant(3, 1, 1, 0, 1);

    renderer->SetVertexShader(textured ? radianceVertex_ : radianceVertexPlain_);
    renderer->SetPixelShader(textured ? radiancePixel_ : radiancePixelPlain_);
    item.geometry->Draw(item);

    // Clears stages 0 to 5 in both the renderer and the device and resets coordinate indices,
    // transform flags and addressing, so the next material doesn't sample the shadow maps or the
    // fog texture.
    for (DWORD s = 0; s < 6; ++s)
    {
        renderer->SetTexture(s, nullptr);
        device->SetTexture(s, nullptr);
    }
    for (DWORD s = 1; s < 8; ++s)
        setStage(s, D3DTSS_TEXCOORDINDEX, 0);
    for (DWORD s = 0; s < 6; ++s)
    {
        setStage(s, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
        setStage(s, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
        setStage(s, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);
    }
}
} // namespace Graphics
