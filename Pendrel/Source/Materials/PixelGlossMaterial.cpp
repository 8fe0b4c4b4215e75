// The per-pixel specular material and its colour-shadow pass.
#include "Pendrel/Include/Materials/PixelGlossMaterial.h"

#include "MaterialCalls.h"
#include "Pendrel/Include/Geometry/DXGeometry.h"
#include "Pendrel/Include/Lights/DXLight.h"
#include "Pendrel/Include/Lookups/PhongLookup.h"
#include "Pendrel/Include/Materials/DXDefMaterial_Shad.h"
#include "Pendrel/Include/Renderer/VolumeEffect.h"
#include "Pendrel/Include/Resourcer/ResourceManagerImpl.h"
#include "Pendrel/Include/Textures/Texture.h"
#include "math/Frames.h"

namespace Graphics
{
using namespace matcalls;

namespace
{
// Version tokens compared against the device caps in LoadToStep; a caps value at or above a token
// passes.
constexpr DWORD vertexShader11 = 0xFFFE0101;
constexpr DWORD pixelShader11 = 0xFFFF0101;
constexpr DWORD pixelShader14 = 0xFFFF0104;
// Four coordinates divided by the last, used for the stages that sample the shadow and fog maps.
constexpr DWORD projected4 = D3DTTFF_COUNT4 | D3DTTFF_PROJECTED;
// RenderExtraPass draws only geometry whose vertex format equals this exactly. Any other format
// falls back to the default drawing.
constexpr DWORD extraPassFormat = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

// The sun's light record, or white light with an ambient of 0.2 and a light from above.
D3DLIGHT8 sunLight(DXLight* sun, D3DXVECTOR4& lightVector)
{
    // With no sun, every field not set below, such as position and attenuation, stays zero.
    D3DLIGHT8 light{};
    if (sun)
    {
        sun->GetD3DLight(light);
        lightVector = sun->GetLightVector();
        return light;
    }
    light.Diffuse = {1, 1, 1, 1};
    light.Specular = {1, 1, 1, 1};
    light.Ambient = {0.2f, 0.2f, 0.2f, 1};
    lightVector = D3DXVECTOR4(0, 1, 0, 0);
    return light;
}

// Rows of the frame whose row 1 is the normalised light direction.
Matrix3x4 lightBasis(const D3DXVECTOR4& v)
{
    // A zero vector has no direction, so it is replaced by straight up, (0,1,0), and
    // basisFromDirection gets a unit vector.
    Vector3 dir(v.x, v.y, v.z);
    const float length = std::sqrt(dir.dot(dir));
    dir = length > 0.0f ? Vector3(dir.x / length, dir.y / length, dir.z / length) : Vector3(0, 1, 0);
    Matrix3x4 basis{};
    basisFromDirection(dir, basis);
    return basis;
}

// (0.001, fog height, fog density, fade) of the fog for the eye at height eyeY.
void fogConstant(DWORD reg, float eyeY)
{
    float fog[3] = {0, 0, 0};
    float fogY = 0;
    float fogEnd = 0;
    if (DXFog* f = renderer->GetFog())
    {
        f->GetParams(fog[0], fog[1], fog[2]);
        fogY = f->GetTransform().translation.y;
        fogEnd = f->GetEnd();
    }
    // A zero third parameter would divide by zero, so the first parameter is used instead. For
    // example, fog[2] = 4 gives 1.2 / 4 = 0.3.
    const float density = fog[2] != 0.0f ? 1.2f / fog[2] : fog[0];
    // The fade term shrinks as the fog end grows past 5000: fogEnd 7000 gives 6.5 / 2000 =
    // 0.00325. A fogEnd of exactly 5000 gives 0 through inverseOf rather than infinity.
    vertexConstant(reg, 0.001f, fog[1] + fogY - eyeY, density, 6.5f * inverseOf(fogEnd - 5000.0f));
}

void bindOnDevice(DWORD stage, Texture* texture)
{
    // A null texture, or one that is not a DX texture, unbinds the stage instead of leaving the
    // previous binding in place.
    auto* dx = dynamic_cast<DXTexture*>(texture);
    renderer->GetDevice()->SetTexture(stage, dx ? dx->GetD3DTexture() : nullptr);
}
} // namespace

PixelSpecularMaterial::~PixelSpecularMaterial()
{
    // Step 0 releases every shader handle and clears the cached texture pointers.
    Unload(0);
}

bool PixelSpecularMaterial::Init(const std::string& name)
{
    SetName(name);
    return true;
}

const std::string& PixelSpecularMaterial::GetClassName() const
{
    static const std::string name = "per pixel specular";
    return name;
}

void PixelSpecularMaterial::LoadToStep(int step)
{
    // Loading runs once; Unload clears loaded_ so it can run again.
    if (loaded_)
        return;
    DXDefMaterial::LoadToStep(step);
    // Without the fog maps the default drawing cannot run either: wait for a later touch.
    if (!loaded_ || !renderer || !renderer->GetDevice())
        return;
    // The base loader set loaded_. It is cleared while the shaders are built, so Render, which
    // checks it, stays out until setup ends.
    loaded_ = false;
    flags_ = materialOpaqueNoDecal | materialOpaque;
    BuildD3DMaterial();
    device_ = renderer->GetDevice();
    const D3DCAPS8& caps = renderer->GetCaps();
    // Both versions must reach their tokens; shader creation failures below can still clear this.
    shaderPath_ = caps.VertexShaderVersion >= vertexShader11 && caps.PixelShaderVersion >= pixelShader11;

    static const DWORD declaration[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3), D3DVSD_REG(1, D3DVSDT_FLOAT3),
                                        D3DVSD_REG(2, D3DVSDT_FLOAT2), D3DVSD_END()};
    // A null decl makes a pixel shader, since the vertex flag is decl != nullptr. On failure it
    // logs when given a message, zeroes the handle and returns false.
    auto make = [](const char* file, const DWORD* decl, DWORD& handle, const char* failure) {
        const HRESULT result = renderer->CreateShader(file, nullptr, 0, decl, decl != nullptr, false, &handle);
        if (FAILED(result))
        {
            if (failure)
                printDXError(renderer, result, "%s", failure);
            handle = 0;
        }
        return handle != 0;
    };
    // Each make call comes before the &&, so every shader is attempted even after an earlier
    // failure. made ends true only when all three exist.
    bool made = make(shadowPixelFile, nullptr, shadowPixel_, "PixelSpecular: failed to create pixel shader");
    made = make(plainPixelFile, nullptr, plainPixel_, "PixelSpecular: failed to create pixel shader ns") && made;
    made = make(vertexFile, declaration, vertexShader_, "PixelSpecular: failed to create vertex shader") && made;
    // A missing shader would reach the device as handle 0: the default drawing takes over.
    shaderPath_ = shaderPath_ && made;

    // The radiance pair needs the higher pixel shader version and fails without logging. radiance_
    // stays false if either is missing, which sends RenderExtraPass to the default drawing.
    if (caps.PixelShaderVersion >= pixelShader14)
    {
        radiance_ = make(radiancePixelFile, nullptr, radiancePixel_, nullptr);
        radiance_ = make(radianceVertexFile, declaration, radianceVertex_, nullptr) && radiance_;
    }
    flags_ &= ~materialBlended;
    loaded_ = true;
}

void PixelSpecularMaterial::releaseShaders()
{
    // Only live handles are released, and each is zeroed, so a second call releases nothing.
    auto release = [](DWORD& handle, bool vertex) {
        if (handle && renderer)
            renderer->ReleaseShader(handle, vertex);
        handle = 0;
    };
    release(shadowPixel_, false);
    release(plainPixel_, false);
    release(vertexShader_, true);
    release(radiancePixel_, false);
    release(radianceVertex_, true);
}

void PixelSpecularMaterial::Unload(int step)
{
    // Only a full unload (step 0 or below) drops the shaders and cached textures; higher steps
    // keep everything.
    if (step > 0)
        return;
    releaseShaders();
    radiance_ = false;
    shaderPath_ = false;
    gloss_ = nullptr;
    depthMap_ = colourMap_ = fog_ = nullptr;
    frameCounter_ = 0;
    // With lastFrame_ at the lowest int, the next frame number RenderExtraPass sees differs from
    // it and bumps frameCounter_ from 0.
    lastFrame_ = std::numeric_limits<int>::min();
    loaded_ = false;
}

PhongLookup* PixelSpecularMaterial::glossLookup()
{
    // Converted only where the integer is defined; any other power has no lookup.
    const bool inRange = specularPower_ > -1.0f && specularPower_ < 256.0f;
    // Powers inside (-1, 256) are truncated to pick a lookup: 20.7 picks 20 and -0.5 picks 0. Any
    // other power, NaN included, asks for -1.
    gloss_ = renderer->GetGlossLookup(inRange ? static_cast<int>(specularPower_) : -1);
    if (!gloss_)
        return nullptr;
    // A lookup still at step 0 is described as 128 by 1 ARGB texels for this exponent and loaded.
    // Later calls only touch it.
    if (gloss_->GetStep() == 0)
    {
        gloss_->SetDesc(128, 1, 0, D3DFMT_A8R8G8B8);
        gloss_->SetExponent(specularPower_);
        gloss_->LoadToStep(1);
    }
    gloss_->Touch();
    return gloss_;
}

Texture* PixelSpecularMaterial::shadowMap(Texture*& slot, const char* name)
{
    // The name is looked up only while the slot is empty, and the pointer stays cached in the
    // member. The texture is asked to load on every call.
    if (!slot && resourcer)
        slot = dynamic_cast<Texture*>(resourcer->getResource(resourceTexture, name));
    if (slot)
        slot->LoadToStep(1);
    return slot;
}

Texture* PixelSpecularMaterial::fogTexture()
{
    if (!fog_ && resourcer)
        fog_ = dynamic_cast<Texture*>(resourcer->getResource(resourceTexture, "fog"));
    return fog_;
}

void PixelSpecularMaterial::Render(const RenderItem& item)
{
    if (!loaded_ || !renderer || !renderer->GetDevice())
        return;
    // The fall-backs come in order: unlit items, then coloured shadow records (sent to the extra
    // pass), then a missing shader path. Each leaves before any state is touched.
    if (!IsLighting())
        return DXDefMaterial::Render(item);
    const ShadowProjection* record = shadowProjectionOf(item);
    if (record && record->colour)
        return RenderExtraPass(item);
    if (!shaderPath_)
        return DXDefMaterial::Render(item);
    // An item without geometry draws nothing, not even through the default drawing.
    if (!item.geometry)
        return;
    const float a = factorOf(item);
    auto* geometry = dynamic_cast<DXGeometry*>(item.geometry);
    const DWORD fvf = geometry ? geometry->GetFVF() : 0;
    // The vertex shader reads position, normal and texture coordinates. Geometry lacking any of
    // them, or that is not DX geometry (fvf 0), goes to the default drawing.
    if ((fvf & D3DFVF_XYZ) == 0 || (fvf & D3DFVF_NORMAL) == 0 || (fvf & D3DFVF_TEXCOUNT_MASK) == 0)
        return DXDefMaterial::Render(item);

    if (baseTexture_)
        baseTexture_->Touch();
    PhongLookup* gloss = glossLookup();
    Texture* map = nullptr;
    // A depth record uses the depth shadow map and any other record the colour one. Without a
    // record both cached pointers are dropped and looked up again later.
    if (record)
        map = record->depthMap ? shadowMap(depthMap_, "ZTexShadowMap") : shadowMap(colourMap_, "clrTexShadowMap");
    else
        depthMap_ = colourMap_ = nullptr;

    setState(D3DRS_ALPHABLENDENABLE, 0);
    setState(D3DRS_ZENABLE, 1);
    setState(D3DRS_ZWRITEENABLE, 1);
    setState(D3DRS_STENCILENABLE, 0);
    setState(D3DRS_ZBIAS, 1);
    setState(D3DRS_CULLMODE, D3DCULL_CW);
    setState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    setState(D3DRS_WRAP0, 0);
    setState(D3DRS_WRAP1, 0);
    setState(D3DRS_WRAP2, 0);

    // Stage 0 samples the projected shadow map; border addressing with a white border makes
    // samples outside the map return white.
    setStage(0, D3DTSS_ADDRESSU, D3DTADDRESS_BORDER);
    setStage(0, D3DTSS_ADDRESSV, D3DTADDRESS_BORDER);
    setStage(0, D3DTSS_BORDERCOLOR, 0xFFFFFFFF);
    setStage(0, D3DTSS_TEXCOORDINDEX, 0);
    setStage(0, D3DTSS_TEXTURETRANSFORMFLAGS, projected4);
    // Stages 1 (base) and 2 (gloss lookup) wrap, and each takes the coordinate set of its own
    // index.
    for (DWORD s : {1u, 2u})
    {
        setStage(s, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
        setStage(s, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);
        setStage(s, D3DTSS_ADDRESSW, D3DTADDRESS_WRAP);
        setStage(s, D3DTSS_TEXCOORDINDEX, s);
    }
    setStage(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    setStage(2, D3DTSS_MAXANISOTROPY, 1);
    setStage(2, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3);
    setStage(3, D3DTSS_TEXTURETRANSFORMFLAGS, projected4);

    // The shadow shader is used only when a record exists and its map has loaded past step 0.
    // Otherwise stage 0 is left empty and the plain shader draws.
    const bool shadowed = record && map && map->GetStep() > 0;
    renderer->SetTexture(1, baseTexture_);
    renderer->SetTexture(0, shadowed ? map : nullptr);
    renderer->SetTexture(2, gloss);
    renderer->SetTexture(3, fogTexture());
    renderer->ApplyTextures();

    renderer->SetVertexShader(vertexShader_);
    renderer->SetPixelShader(shadowed ? shadowPixel_ : plainPixel_);

    const D3DXMATRIX world = worldOf(item);
    const D3DXMATRIX view = deviceTransform(D3DTS_VIEW);
    const D3DXMATRIX projection = deviceTransform(D3DTS_PROJECTION);
    // Vertex constants: c0–c3 hold world-view-projection and c4 holds (0,0,0.5,1). c5–c8 hold
    // world times the record's first matrix, or world alone, and c9–c12 hold world, all
    // transposed.
    transposedConstant(0, product(product(world, view), projection));
    vertexConstant(4, 0, 0, 0.5f, 1);
    if (record)
        transposedConstant(5, product(world, *reinterpret_cast<const D3DXMATRIX*>(&record->first)));
    else
        transposedConstant(5, world);
    transposedConstant(9, world);
    D3DXVECTOR4 lv;
    const D3DLIGHT8 light = sunLight(renderer->GetSun(), lv);
    // c13 holds the light vector and c14 the eye position. c30–c32 hold the light basis rows, and
    // c39 the negated vector with 0.2 in w.
    vertexConstant(13, lv.x, lv.y, lv.z, lv.w);
    const Vector3& eye = renderer->GetViewParams().frame.translation;
    vertexConstant(14, eye.x, eye.y, eye.z, 0);
    const Matrix3x4 basis = lightBasis(lv);
    for (int i = 0; i < 3; ++i)
        vertexConstant(30 + i, basis[i].x, basis[i].y, basis[i].z, 0);
    vertexConstant(39, -lv.x, -lv.y, -lv.z, 0.2f);
    auto* base = dynamic_cast<DXTexture*>(baseTexture_);
    // Whether the base texture has a device texture decides which material record supplies diffuse
    // and specular.
    const D3DMATERIAL8& m = base && base->GetD3DTexture() ? texturedMaterial_ : plainMaterial_;
    vertexConstant(40, light.Diffuse.r * m.Diffuse.r, light.Diffuse.g * m.Diffuse.g, light.Diffuse.b * m.Diffuse.b,
                   m.Diffuse.a);
    // Fog goes to c80. Pixel c0 and c1 both get half the light's ambient, with the item's factor a
    // in alpha (1 when the item has no arguments).
    fogConstant(80, eye.y);
    for (DWORD reg : {0u, 1u})
        pixelConstant(reg, 0.5f * light.Ambient.r, 0.5f * light.Ambient.g, 0.5f * light.Ambient.b, a);
    // A power of 1 or less turns specular off: the colour is zero and the exponent 1.
    if (specularPower_ > 1.0f)
        pixelConstant(2, light.Specular.r * m.Specular.r, light.Specular.g * m.Specular.g,
                      light.Specular.b * m.Specular.b, specularPower_);
    else
        pixelConstant(2, 0, 0, 0, 1);

    item.geometry->Draw(item);
    // Stage 0 addressing and the pixel shader are put back, so later materials do not inherit
    // border addressing or this shader.
    setStage(0, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
    setStage(0, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);
    renderer->SetPixelShader(0);
}

void PixelSpecularMaterial::RenderExtraPass(const RenderItem& item)
{
    if (!loaded_ || !renderer || !renderer->GetDevice())
        return;
    const ShadowProjection* record = shadowProjectionOf(item);
    // The pass needs lighting, both radiance shaders and a shadow record. It always samples the
    // colour shadow map, whatever the record's kind.
    if (!IsLighting() || !radiance_ || !record)
        return DXDefMaterial::Render(item);
    const float a = factorOf(item);
    Texture* map = shadowMap(colourMap_, "clrTexShadowMap");
    if (!map || map->GetStep() == 0)
        return DXDefMaterial::Render(item);
    if (!item.geometry)
        return;
    // frameCounter_ counts changes in the geometry's last used frame. After Unload it is 0, and
    // the draw below waits until one change has been seen.
    if (item.geometry->GetLastUsedFrame() != lastFrame_)
    {
        lastFrame_ = item.geometry->GetLastUsedFrame();
        ++frameCounter_;
    }
    auto* geometry = dynamic_cast<DXGeometry*>(item.geometry);
    if (!geometry || geometry->GetFVF() != extraPassFormat)
        return DXDefMaterial::Render(item);

    IDirect3DDevice8* device = renderer->GetDevice();
    if (baseTexture_)
        baseTexture_->Touch();
    PhongLookup* gloss = glossLookup();
    SetShadowPassStates(a);

    auto* base = dynamic_cast<DXTexture*>(baseTexture_);
    const bool textured = base && base->GetD3DTexture();
    // Stage layout: 0 fog, 1–3 the same colour shadow map for three offset taps, 4 the gloss
    // lookup, 5 the base texture.
    Texture* stages[6] = {fogTexture(), map, map, map, gloss, baseTexture_};
    for (DWORD s = 0; s < 6; ++s)
        renderer->SetTexture(s, stages[s]);
    renderer->ApplyTextures();
    // Stage 5 is also bound directly on the device, and unbound when the base is not a DX texture.
    bindOnDevice(5, baseTexture_);
    for (DWORD s = 0; s < 6; ++s)
    {
        // The three shadow taps clamp to a white border and the others wrap. Only the base stage
        // uses mip filtering. It takes two coordinates, the gloss stage three, and the fog and
        // shadow stages four projected.
        const bool border = s >= 1 && s <= 3;
        const DWORD address = border ? D3DTADDRESS_BORDER : D3DTADDRESS_WRAP;
        setStage(s, D3DTSS_ADDRESSU, address);
        setStage(s, D3DTSS_ADDRESSV, address);
        if (border)
            setStage(s, D3DTSS_BORDERCOLOR, 0xFFFFFFFF);
        setStage(s, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
        setStage(s, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
        setStage(s, D3DTSS_MIPFILTER, s == 5 ? D3DTEXF_LINEAR : D3DTEXF_NONE);
        setStage(s, D3DTSS_TEXTURETRANSFORMFLAGS, s == 5 ? D3DTTFF_COUNT2 : s == 4 ? D3DTTFF_COUNT3 : projected4);
    }
    setStage(4, D3DTSS_ADDRESSW, D3DTADDRESS_WRAP);
    setState(D3DRS_WRAP4, 0);

    const D3DXMATRIX world = worldOf(item);
    const D3DXMATRIX view = deviceTransform(D3DTS_VIEW);
    const D3DXMATRIX projection = deviceTransform(D3DTS_PROJECTION);
    // Here c0–c3 hold view-projection only, with world kept separately at c6–c9. c4 holds
    // (2000,0,0.5,1) and c5 the eye.
    transposedConstant(0, product(view, projection));
    vertexConstant(4, 2000, 0, 0.5f, 1);
    const Vector3& eye = renderer->GetViewParams().frame.translation;
    vertexConstant(5, eye.x, eye.y, eye.z, 0);
    transposedConstant(6, world);
    fogConstant(12, eye.y);
    // Half a texel of the shadow map: a size of 512 gives t of about 0.000977. A zero size gives
    // no offset rather than a division by zero.
    const float t = record->size ? 0.5f / static_cast<float>(record->size) : 0.0f;
    // Each tap moves the second matrix's translation by (-t,-t), (t,-t) or (t,t). The three taps
    // fill c15–c18, c19–c22 and c23–c26.
    const float shifts[3][2] = {{-t, -t}, {t, -t}, {t, t}};
    for (int i = 0; i < 3; ++i)
    {
        D3DXMATRIX tap = *reinterpret_cast<const D3DXMATRIX*>(&record->second);
        tap._41 += shifts[i][0];
        tap._42 += shifts[i][1];
        transposedConstant(15 + 4 * i, tap);
    }
    D3DXVECTOR4 lv;
    const D3DLIGHT8 light = sunLight(renderer->GetSun(), lv);
    const Matrix3x4 basis = lightBasis(lv);
    for (int i = 0; i < 3; ++i)
        vertexConstant(30 + i, basis[i].x, basis[i].y, basis[i].z, 0);
    vertexConstant(33, 0, 0, 0, 1);
    // Unlike Render, the negated light carries 0.1 in w. c40 holds the light vector itself and c41
    // the lit diffuse.
    vertexConstant(39, -lv.x, -lv.y, -lv.z, 0.1f);
    vertexConstant(40, lv.x, lv.y, lv.z, lv.w);
    const D3DMATERIAL8& m = textured ? texturedMaterial_ : plainMaterial_;
    vertexConstant(41, light.Diffuse.r * m.Diffuse.r, light.Diffuse.g * m.Diffuse.g, light.Diffuse.b * m.Diffuse.b,
                   m.Diffuse.a);
    // c45–c48 hold world times the record's first matrix. Pixel c0 gets 0.8 of the ambient with
    // factor a in alpha, c1 zero and c3 all ones.
    transposedConstant(45, product(world, *reinterpret_cast<const D3DXMATRIX*>(&record->first)));
    pixelConstant(0, 0.8f * light.Ambient.r, 0.8f * light.Ambient.g, 0.8f * light.Ambient.b, a);
    pixelConstant(1, 0, 0, 0, 0);
    if (specularPower_ > 1.0f)
        pixelConstant(2, light.Specular.r * m.Specular.r, light.Specular.g * m.Specular.g,
                      light.Specular.b * m.Specular.b, specularPower_);
    else
        pixelConstant(2, 0, 0, 0, 1);
    pixelConstant(3, 1, 1, 1, 1);

    // Only textured items are drawn by this pass.
    if (textured)
    {
        renderer->SetVertexShader(radianceVertex_);
        renderer->SetPixelShader(radiancePixel_);
        device->SetVertexShader(radianceVertex_);
        device->SetPixelShader(radiancePixel_);
        // Shaders are set on both the renderer and the device, and the geometry is drawn only once
        // frameCounter_ has counted a frame.
        if (frameCounter_ != 0)
            item.geometry->Draw(item);
    }

    // The renderer's and the device's records both go back to the fixed-function format and no
    // pixel shader, so they stay in agreement.
    renderer->SetVertexShader(extraPassFormat);
    renderer->SetPixelShader(0);
    device->SetVertexShader(extraPassFormat);
    device->SetPixelShader(0);
    // The renderer's record follows the device, so a later item binds its textures again.
    for (DWORD s = 0; s < 6; ++s)
    {
        renderer->SetTexture(s, nullptr);
        device->SetTexture(s, nullptr);
    }
    renderer->ApplyTextures();
    // All six stages go back to two unprojected coordinates with wrap addressing.
    for (DWORD s = 0; s < 6; ++s)
    {
        setStage(s, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
        setStage(s, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
        setStage(s, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);
    }
}

Resource* createPixelSpecularMaterial(int, const std::string&)
{
    return new PixelSpecularMaterial;
}
} // namespace Graphics
