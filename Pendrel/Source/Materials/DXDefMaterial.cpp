// The default fixed-pipeline material: records, blend flags, fog-map fading and its render call.
#include "Pendrel/Include/Materials/DXDefMaterial.h"

#include "MaterialCalls.h"

#include "Pendrel/Include/Geometry/DXGeometry.h"
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Renderer/RenderItem.h"
#include "Pendrel/Include/Renderer/VolumeEffect.h"
#include "Pendrel/Include/Resourcer/ResourceManagerImpl.h"
#include "Pendrel/Include/Textures/Texture.h"
#include "Pendrel/Source/TextCase.h"

#include <array>
#include <cctype>
#include <cmath>

namespace Graphics
{
using namespace matcalls;

namespace
{
// Texture names that IsDecalTexture compares ignoring case. A base texture named here clears
// materialOpaqueNoDecal.
const char* const decalNames[] = {
    "grass_4-2.tga",
    "grass_4-3.tga",
    "kochka1.tga",
    "Voronka_fire.tga",
    "VORONKA_grexp.tga",
    "VORONKA_grexp01.tga",
    "VORONKA_grexp02.tga",
    "VORONKA_grexp03.tga",
    "VORONKA_grexp04.tga",
    "VORONKA_grexp05.tga",
    "VORONKA_grexp06.tga",
    "VORONKA_grexp07.tga",
    "VORONKA_grexp08.tga",
    "VORONKA_grexp09.tga",
    "voronki.tga",
    "VORONKI-1.tga",
    "VORONKI-2.tga",
    "ground-kopot2.tga",
    "R_0.bmp",
    "grass_n_4.bmp",
    "railroad2.tga",
    "BANO.tga",
    "BANO-GREEN.TGA",
    "Bano-red.tga",
    "BANO-WHITE.TGA",
    "BANO-YELLOW.TGA",
    "Country-Flag-Canada-AF.TGA",
    "Country-Flag-Denmark-AF.TGA",
    "Country-Logo-Belgium-AF.TGA",
    "Country-Logo-Canada-AF.TGA",
    "Country-Logo-Canada-AF-text.TGA",
    "Country-Logo-Denmark-AF.TGA",
    "Country-Logo-Georgia-AF.TGA",
    "Country-Logo-Israel-AF.TGA",
    "Country-Logo-Netherlands-AF.TGA",
    "Country-Logo-Norway-AF.TGA",
    "Country-Logo-Spain-AF.TGA",
    "Country-Logo-Turkey-AF.TGA",
    "F-14-NAVY.tga",
    "F-15-Y-Light.TGA",
    "F-18-Y-Light.TGA",
    "F-18-WING-Y-LIGHT.TGA",
    "F5-NUMBERS.tga",
    "FA-Belgium-TailCode.TGA",
    "Fire_spot.tga",
    "forsag.TGA",
    "forsag-kamera.tga",
    "Gerb_kuzn.tga",
    "HOLES_All.tga",
    "ILLUMIN.tga",
    "J-Netherlands-TailCode.TGA",
    "KA27-WINT.tga",
    "KREST-GERM.tga",
    "Kuznecow-nazwanie.tga",
    "LANDING-LIGHT.TGA",
    "LUU2_light.tga",
    "MARINES.tga",
    "MI8-WINT.tga",
    "MIG-27_HOLES.tga",
    "NAVY-NK.tga",
    "nomera.tga",
    "nomera-black.tga",
    "nomera-kant.tga",
    "nomera-red.tga",
    "nomera-red-2.tga",
    "nomera-yellow.tga",
    "rocket_short_trail.TGA",
    "rus-code-numbers-Domna.TGA",
    "rus-code-numbers-swifts.tga",
    "rus-code-numbers-ver1-B-w-W.TGA",
    "rus-code-numbers-ver1-dB-wW.TGA",
    "rus-code-numbers-ver1-R-w-B.TGA",
    "rus-code-numbers-ver1-R-w-W.TGA",
    "rus-code-numbers-ver1-W.TGA",
    "rus-code-numbers-ver1-W-w-B.TGA",
    "rus-code-numbers-ver1-Y-w-G.TGA",
    "RUS-STAR-ZNAK.TGA",
    "SAB-100_light.tga",
    "TactNumbers-Denmark-lightgray.tga",
    "TactNumbers-Denm-lightgray.tga",
    "TactNumbers-ISRAEL-black.tga",
    "TactNumbers-USAF-black.tga",
    "TactNumbers-USAF-darkgray.tga",
    "TactNumbers-USAF-lightgray.tga",
    "trassertail.tga",
    "TURK-ZNAK.tga",
    "UKR-KRUG.tga",
    "UKR-LOGO.tga",
    "Ukr-znak.tga",
    "US_ARMY.tga",
    "USAF.tga",
    "USA-ZNAK-BLACK.TGA",
    "USA-ZNAK-BLUE.tga",
    "USA-ZNAK-DARKGRAY.TGA",
    "USA-ZNAK-LIGHTGRAY.TGA",
    "Wint-2-drive.tga",
    "Wint-3-drive.tga",
    "Wint-drive.tga",
    "dot.bmp",
    "dot2.bmp",
    "dottga.tga",
    "jubka.tga",
    "KA-50_Sign.tga",
    "KA-50_Prop.tga",
    "KA-50_BANO-RED.TGA",
    "FARPS Land.bmp"};

// Sets the stage's texture transform directly on the device, outside setState and setStage. Render
// resets stages 0 and 1 to identity after drawing.
void setTextureMatrix(DWORD stage, const D3DMATRIX& m)
{
    renderer->GetDevice()->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + stage), &m);
}
} // namespace

bool DXDefMaterial::Init(const std::string& name)
{
    SetName(name);
    return true;
}

const std::string& DXDefMaterial::GetClassName() const
{
    static const std::string name = "DXDefMaterial";
    return name;
}

bool DXDefMaterial::IsDecalTexture(Texture* texture)
{
    if (!texture)
        return false;
    for (const char* name : decalNames)
        if (sameIgnoringCase(texture->GetName(), name))
            return true;
    return false;
}

D3DMATERIAL8* DXDefMaterial::BuildD3DMaterial()
{
    // Opacity is carried in the diffuse alpha; the other alphas are 0.
    plainMaterial_.Diffuse = {diffuse_.x, diffuse_.y, diffuse_.z, opacity_};
    plainMaterial_.Ambient = {ambient_.x, ambient_.y, ambient_.z, 0.0f};
    plainMaterial_.Specular = {specular_.x, specular_.y, specular_.z, 0.0f};
    plainMaterial_.Emissive = {emissive_.x, emissive_.y, emissive_.z, 0.0f};
    plainMaterial_.Power = specularPower_;
    texturedMaterial_ = plainMaterial_;
    // The textured copy has a white diffuse, so the texture's colour is not tinted by the diffuse
    // colour. Render and SetAlphaTestedStates use it when a base texture is bound.
    texturedMaterial_.Diffuse.r = texturedMaterial_.Diffuse.g = texturedMaterial_.Diffuse.b = 1.0f;
    return &plainMaterial_;
}

void DXDefMaterial::UpdateBlendFlags()
{
    auto* dx = dynamic_cast<DXTexture*>(baseTexture_);
    // Transparent means opacity below 1 or a base texture with alpha. Example: lit and transparent
    // sets blended, transparent, lit and opaque. Unlit and transparent clears opaque and sets
    // unlitTransparent.
    const bool transparent = opacity_ < 1.0f || (dx && dx->HasAlpha());
    const bool lit = IsLighting();
    // Sets or clears only the given bits and leaves the others alone.
    auto put = [this](uint32_t bits, bool on) { flags_ = on ? (flags_ | bits) : (flags_ & ~bits); };
    put(materialBlended | materialTransparent, transparent);
    put(materialLit, lit);
    put(materialOpaque, lit || !transparent);
    put(materialUnlitTransparent, !lit && transparent);
    put(materialOpaqueNoDecal, (lit || !transparent) && !IsDecalTexture(baseTexture_));
}

void DXDefMaterial::LoadToStep(int /*step*/)
{
    if (loaded_)
        return;
    // The records and flags are rebuilt on each load, so values changed by the setters, which
    // unload, take effect here.
    BuildD3DMaterial();
    UpdateBlendFlags();
    // loaded_ becomes true only when the resourcer has both FogMap and FogMap2. Otherwise it stays
    // false, Render draws nothing, and the next call tries again.
    if (!resourcer)
        return;
    fogMap_ = dynamic_cast<Texture*>(resourcer->getResource(resourceTexture, "FogMap"));
    if (!fogMap_)
        return;
    fogMapBelow_ = dynamic_cast<Texture*>(resourcer->getResource(resourceTexture, "FogMap2"));
    if (!fogMapBelow_)
        return;
    fogMap_->LoadToStep(1);
    fogMapBelow_->LoadToStep(1);
    loaded_ = true;
}

void DXDefMaterial::Unload(int step)
{
    // Only clears the flag; the fog map pointers are kept.
    if (step <= 0)
        loaded_ = false;
}

void DXDefMaterial::LoadTo(int step)
{
    DXBrushedMaterial::LoadTo(step);
    // The base texture is loaded to the same step as the material.
    if (baseTexture_)
        baseTexture_->LoadTo(step);
}

void DXDefMaterial::serialize(Brastel::Common::Serializer& serializer)
{
    serializeDescription(serializer);
    // After a read, texture slot 0 becomes the base texture, or null when the record has none.
    baseTexture_ = CustomMaterial::GetTexture(0);
}

void DXDefMaterial::Serialize(Brastel::Common::Serializer& serializer)
{
    serialize(serializer);
}

IDirect3DBaseTexture8* DXDefMaterial::GetD3DTexture()
{
    auto* dx = dynamic_cast<DXTexture*>(baseTexture_);
    return dx ? dx->GetD3DTexture() : nullptr;
}

Texture* DXDefMaterial::GetMaterialTexture(int index)
{
    return index == 0 ? baseTexture_ : nullptr;
}

void DXDefMaterial::SetAmbient(const Vector3& color)
{
    // Each setter unloads first, so the D3D records and blend flags are rebuilt on the next
    // LoadToStep.
    Unload(0);
    CustomMaterial::SetAmbient(color);
}

void DXDefMaterial::SetDiffuse(const Vector3& color)
{
    Unload(0);
    CustomMaterial::SetDiffuse(color);
}

void DXDefMaterial::SetSpecular(const Vector3& color)
{
    Unload(0);
    CustomMaterial::SetSpecular(color);
}

void DXDefMaterial::SetOpacity(float opacity)
{
    Unload(0);
    CustomMaterial::SetOpacity(opacity);
}

void DXDefMaterial::SetSpecularPower(float power)
{
    Unload(0);
    CustomMaterial::SetSpecularPower(power);
}

void DXDefMaterial::SetTexture(unsigned index, Texture* texture)
{
    Unload(0);
    CustomMaterial::SetTexture(index, texture);
    // Slot 0 doubles as the base texture.
    if (index == 0)
        baseTexture_ = texture;
}

bool DXDefMaterial::SetAlphaTestedStates(float factor)
{
    const bool lit = IsLighting();
    setStage(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
    setState(D3DRS_STENCILENABLE, 0);
    setState(D3DRS_ZBIAS, 0);
    setState(D3DRS_ZWRITEENABLE, 1);
    setState(D3DRS_ZENABLE, 1);
    setState(D3DRS_ALPHABLENDENABLE, 0);
    setState(D3DRS_ALPHATESTENABLE, 1);
    setState(D3DRS_ALPHAREF, 0);
    setStage(0, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
    setStage(0, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);
    setStage(0, D3DTSS_MIPFILTER, D3DTEXF_POINT);
    setStage(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    setStage(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    setState(D3DRS_CULLMODE, D3DCULL_NONE);
    if (lit)
    {
        setState(D3DRS_LIGHTING, 1);
        setState(D3DRS_SPECULARENABLE, specularPower_ > 1.0f ? 1u : 0u);
    }
    else
        setState(D3DRS_LIGHTING, 0);

    // Any factor above 0.999 counts as fully opaque; 0.9995 does, 0.999 does not.
    const bool opaque = factor > 0.999f;
    auto* base = dynamic_cast<DXTexture*>(baseTexture_);
    if (base && base->GetD3DTexture())
    {
        setStage(0, D3DTSS_MIPFILTER, D3DTEXF_POINT);
        setStage(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        setStage(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        setStage(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
        base->Bind(0);
        // Alpha is taken from the texture when the material blends or is transparent, or whenever
        // the factor makes it partly transparent.
        if ((flags_ & (materialBlended | materialTransparent)) != 0 || !opaque)
        {
            setStage(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
            setStage(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        }
        if (opaque)
        {
            renderer->SetMaterial(&texturedMaterial_);
            setStage(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
            // This is the only path that returns true: a bound D3D texture drawn fully opaque.
            return true;
        }
        if (lit)
        {
            // Lit and fading: the fade goes through a material scaled by the factor.
            setScaledMaterial(texturedMaterial_, factor);
            setStage(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        }
        else
        {
            // Unlit and fading: alpha comes from the texture factor, with RGB white. Example:
            // factor 0.5 and opacity 1 pass 127.5 to byteOf.
            setState(D3DRS_TEXTUREFACTOR, byteOf(factor * opacity_ * 255.0f) << 24 | 0xFFFFFFu);
            setStage(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
        }
    }
    else if (lit)
    {
        // With no texture, colour passes through from the previous stage and alpha comes from the
        // diffuse.
        setStage(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
        setStage(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
        setStage(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
        setStage(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        if (opaque)
            renderer->SetMaterial(&plainMaterial_);
        else
            setScaledMaterial(plainMaterial_, factor);
    }
    else
    {
        const Vector3& diffuse = *GetDiffuse();
        // Packed ARGB: alpha is opacity·factor and RGB is the diffuse colour, each scaled to 0–255
        // by byteOf.
        modulateByFactor(byteOf(opacity_ * 255.0f * factor) << 24 | byteOf(diffuse.x * 255.0f) << 16 |
                         byteOf(diffuse.y * 255.0f) << 8 | byteOf(diffuse.z * 255.0f));
    }
    return false;
}

void DXDefMaterial::SetShadowPassStates(float factor)
{
    setState(D3DRS_STENCILENABLE, 0);
    setState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    // Blended geometry gets depth bias 2, no depth write and blending. Otherwise it gets bias 1,
    // writes depth, and blends only when factor ≤ 0.999.
    if ((flags_ & materialBlended) != 0)
    {
        setState(D3DRS_ZBIAS, 2);
        setState(D3DRS_ZWRITEENABLE, 0);
        setState(D3DRS_ALPHABLENDENABLE, 1);
        setState(D3DRS_ALPHATESTENABLE, 1);
        setState(D3DRS_ALPHAREF, 0);
    }
    else
    {
        setState(D3DRS_ZBIAS, 1);
        setState(D3DRS_ZWRITEENABLE, 1);
        setState(D3DRS_ALPHATESTENABLE, 0);
        setState(D3DRS_ALPHABLENDENABLE, factor <= 0.999f ? 1u : 0u);
    }
    // 1 is D3DCULL_NONE; one-sided materials use globalCullMode.
    setState(D3DRS_CULLMODE, IsTwoSided() ? 1u : static_cast<DWORD>(globalCullMode));
}

void DXDefMaterial::Render(const RenderItem& item)
{
    const int argumentCount = item.arguments.size();
    // The first argument is the fade factor, 1 when absent. Even with no arguments, the draw
    // checks below still apply.
    const float factor = argumentCount >= 1 ? static_cast<float>(item.arguments.at(0)) : 1.0f;
    if (!item.geometry || !loaded_ || !renderer || !renderer->GetDevice())
        return;
    const bool lit = IsLighting();
    const bool blended = (flags_ & materialBlended) != 0;
    setState(D3DRS_CULLMODE, IsTwoSided() ? 1u : static_cast<DWORD>(globalCullMode));
    setState(D3DRS_STENCILENABLE, 0);
    setState(D3DRS_ALPHABLENDENABLE, 1);
    setState(D3DRS_ALPHATESTENABLE, 1);
    setState(D3DRS_ALPHAREF, 0);
    // Blended materials get depth bias 2 and do not write depth; others get bias 0 and write it.
    setState(D3DRS_ZBIAS, blended ? 2u : 0u);
    setState(D3DRS_ZWRITEENABLE, blended ? 0u : 1u);
    setState(D3DRS_LIGHTING, lit ? 1u : 0u);
    setState(D3DRS_SPECULARENABLE, (lit && specularPower_ > 1.0f) ? 1u : 0u);

    // Height of the eye over the fog level, and the down direction in camera space.
    float fog[3] = {0.0f, 0.0f, 0.0f};
    if (DXFog* f = renderer->GetFog())
        f->GetParams(fog[0], fog[1], fog[2]);
    const ViewParams& view = renderer->GetViewParams();
    // h is positive when the eye is above the fog level. It chooses between FogMap and FogMap2 and
    // scales the fog coordinates.
    const float h = view.reserved.y + view.frame[3].y - fog[1];
    const float dx = -view.frame[2].y;
    const float dy = -view.frame[1].y;
    const float dz = -view.frame[0].y;

    // chosen also supplies the colour for the texture factor below, which is white whenever a base
    // texture exists.
    const D3DMATERIAL8& chosen = baseTexture_ ? texturedMaterial_ : plainMaterial_;
    renderer->SetMaterial(&chosen);

    // s is the next free stage: 1 once a base texture is bound on stage 0, otherwise 0.
    DWORD s = 0;
    const D3DMATRIX unit = identity();
    if (baseTexture_)
    {
        baseTexture_->Touch();
        auto* base = dynamic_cast<DXTexture*>(baseTexture_);
        if (base && base->GetD3DTexture())
        {
            setTextureMatrix(0, unit);
            base->Bind(0);
            setStage(0, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
            setStage(0, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);
            setStage(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
            setStage(0, D3DTSS_TEXCOORDINDEX, 0);
            setStage(0, D3DTSS_MIPFILTER, D3DTEXF_POINT);
            setStage(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
            setStage(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
            // Unlit takes the texture colour alone; lit multiplies it by the lit colour.
            setStage(0, D3DTSS_COLOROP, lit ? D3DTOP_MODULATE : D3DTOP_SELECTARG1);
            setStage(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            setStage(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
            setStage(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
            setStage(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
            setStage(0, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
            s = 1;
        }
    }

    // With three or more arguments, the fog map replaces the texture factor on stage s, and the
    // fade factor is not used on this path.
    if (argumentCount >= 3)
    {
        const int distance = argumentCount >= 6 ? matcalls::truncated(item.arguments.at(5)) : 1;
        // The sixth argument is a distance, 1 when absent. k = distance/10000, so distance 1 gives
        // k = 0.0001.
        const float k = static_cast<float>(distance) / 10000.0f;
        const float scale = 0.25f;
        auto* map = dynamic_cast<DXTexture*>(h >= 0.0f ? fogMap_ : fogMapBelow_);
        if (map)
        {
            map->Bind(static_cast<int>(s));
            map->Touch();
        }
        setStage(s, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
        setStage(s, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
        setStage(s, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
        // Coordinates are generated from the camera-space position of each vertex.
        setStage(s, D3DTSS_TEXCOORDINDEX, s | D3DTSS_TCI_CAMERASPACEPOSITION);
        setStage(s, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
        setStage(s, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
        setStage(s, D3DTSS_MIPFILTER, D3DTEXF_NONE);
        // An eye exactly at the fog level would divide by zero: take it as just above.
        const float height = h == 0.0f ? 1e-6f : h;
        // With row vectors, u = k·z and v = 0.25·(dx·x + dy·y + dz·z)/h − 0.25. Example: with h =
        // 100, a projection of 100 gives v = 0, and a projection of 0 gives v = −0.25, clamped to
        // the edge. With distance 1, u reaches 1 at z = 10000.
        D3DMATRIX m{};
        m._12 = scale * dx / height;
        m._22 = scale * dy / height;
        m._31 = k;
        m._32 = scale * dz / height;
        m._42 = -scale;
        setTextureMatrix(s, m);
        // Alpha is multiplied by the fog map and the colour passes through; at stage 0, current is
        // the diffuse colour.
        setStage(s, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        setStage(s, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        setStage(s, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
        setStage(s, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        setStage(s, D3DTSS_COLORARG1, D3DTA_CURRENT);
    }
    else
    {
        setTextureMatrix(s, unit);
        // Texture factor alpha is factor·opacity and its RGB is the chosen diffuse. Example:
        // opacity 0.8 and factor 1 give 204.
        const DWORD alpha = byteOf(factor * opacity_ * 255.0f);
        const DWORD color = (byteOf(255.0f * chosen.Diffuse.r) << 16) | (byteOf(255.0f * chosen.Diffuse.g) << 8) |
                            byteOf(255.0f * chosen.Diffuse.b);
        setState(D3DRS_TEXTUREFACTOR, (alpha << 24) | color);
        setStage(s, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        setStage(s, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
        setStage(s, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
        setStage(s, D3DTSS_COLOROP, D3DTOP_MODULATE);
        setStage(s, D3DTSS_COLORARG1, D3DTA_TFACTOR);
        setStage(s, D3DTSS_COLORARG2, D3DTA_CURRENT);
    }
    // Ends the stage chain right after the last stage used.
    setStage(s + 1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    renderer->ApplyTextures();

    auto* geometry = dynamic_cast<DXGeometry*>(item.geometry);
    renderer->SetVertexShader(geometry ? geometry->GetFVF() : 0);
    renderer->SetPixelShader(0);
    item.geometry->Draw(item);

    // Restores coordinate indices, transforms, wrap addressing and identity matrices on stages 0
    // and 1, because this draw changed them.
    setStage(0, D3DTSS_TEXCOORDINDEX, 0);
    setStage(1, D3DTSS_TEXCOORDINDEX, 1);
    for (DWORD stage = 0; stage < 2; ++stage)
    {
        setStage(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
        setStage(stage, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
        setStage(stage, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);
        setTextureMatrix(stage, unit);
    }
    setState(D3DRS_SPECULARENABLE, 0);
}
} // namespace Graphics
