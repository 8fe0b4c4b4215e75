// The display materials: the display picture and the objects seen on a display.
#include "Pendrel/Include/Materials/DX_MFDMaterial.h"

#include "MaterialCalls.h"

#include "Pendrel/Include/Geometry/DXGeometry.h"
#include "Pendrel/Include/Materials/IlsMaterial.h"
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Renderer/RenderItem.h"
#include "Pendrel/Include/Textures/Texture.h"

namespace Graphics
{
using matcalls::pixelConstant;
using matcalls::setStage;
using matcalls::setState;

namespace
{
constexpr DWORD pixelShader10 = 0xFFFF0100;

// Each row gives a mode, the stencil compare, the pass operation and the write mask, and mode 0
// ends the table. A mode that is not listed falls back in setInstrumentStencil to always-pass with
// keep.
const StencilMode displayStencil[] = {
    {1, D3DCMP_EQUAL, D3DSTENCILOP_KEEP, 0},
    {2, D3DCMP_ALWAYS, D3DSTENCILOP_REPLACE, 0xFFFFFFFF},
    {3, D3DCMP_ALWAYS, D3DSTENCILOP_INCRSAT, 0xFFFFFFFF},
    {4, D3DCMP_ALWAYS, D3DSTENCILOP_DECRSAT, 0xFFFFFFFF},
    {10, D3DCMP_GREATEREQUAL, D3DSTENCILOP_KEEP, 0},
    {11, D3DCMP_ALWAYS, D3DSTENCILOP_INVERT, 0xFFFFFFFF},
    {0, 0, 0, 0},
};

// A byte from a level in [0, 1]; clamped, so that it cannot spill into the next channel.
DWORD byteOf(float v)
{
    const float t = !(v > 0.0f) ? 0.0f : v < 1.0f ? v * 255.0f : 255.0f;
    return static_cast<DWORD>(t);
}

// Returns fallback when the item has no argument at index.
float argument(const RenderItem& item, int index, float fallback)
{
    return item.arguments.size() > index ? static_cast<float>(item.arguments.at(index)) : fallback;
}

// Geometry that is not a DXGeometry gives vertex format 0.
DWORD formatOf(const RenderItem& item)
{
    auto* geometry = dynamic_cast<DXGeometry*>(item.geometry);
    return geometry ? geometry->GetFVF() : 0;
}
} // namespace

// The destructor unloads fully, which releases the shader.
DX_MFDMaterial::~DX_MFDMaterial()
{
    Unload(0);
}

bool DX_MFDMaterial::Init(const std::string& name)
{
    SetName(name);
    return true;
}

const std::string& DX_MFDMaterial::GetClassName() const
{
    static const std::string name = "DX_MFDMaterial";
    return name;
}

// The step is ignored. loaded_ is set even when the shader is missing or fails, and
// shaderAvailable_ then stays false, so Render falls back to the fixed stages.
void DX_MFDMaterial::LoadToStep(int /*step*/)
{
    if (loaded_)
        return;
    shaderAvailable_ = false;
    if (renderer && renderer->GetDevice() && renderer->GetCaps().PixelShaderVersion >= pixelShader10)
    {
        shaderAvailable_ = true;
        const HRESULT result = renderer->CreateShader(shaderFile, nullptr, 0, nullptr, false, false, &shader_);
        if (FAILED(result) || shader_ == 0)
        {
            printDXError(renderer, result, "DX_MFDMaterial: failed to create Pixel Shader");
            shader_ = 0;
            shaderAvailable_ = false;
        }
    }
    loaded_ = true;
}

// Only a full unload, at step 0 or below, releases the shader; it is released by file name.
void DX_MFDMaterial::Unload(int step)
{
    if (step > 0)
        return;
    if (shader_ && renderer)
        renderer->ReleaseShaderByName(shaderFile);
    shader_ = 0;
    loaded_ = false;
}

// The load step is passed on to both maps.
void DX_MFDMaterial::LoadTo(int step)
{
    DXBrushedMaterial::LoadTo(step);
    if (map0_)
        map0_->LoadTo(step);
    if (map1_)
        map1_->LoadTo(step);
}

// After the description is read, slots 0 and 1 are cached in map0_ and map1_.
void DX_MFDMaterial::serialize(Brastel::Common::Serializer& serializer)
{
    serializeDescription(serializer);
    map0_ = CustomMaterial::GetTexture(0);
    map1_ = CustomMaterial::GetTexture(1);
}

// The cache follows each set of slot 0 or 1; other slots go only to the base class.
void DX_MFDMaterial::SetTexture(unsigned index, Texture* texture)
{
    CustomMaterial::SetTexture(index, texture);
    if (index == 0)
        map0_ = texture;
    else if (index == 1)
        map1_ = texture;
}

// Returns the device texture of the first map that is a DXTexture, trying map0_ first.
IDirect3DBaseTexture8* DX_MFDMaterial::GetD3DTexture()
{
    for (Texture* map : {map0_, map1_})
        if (auto* dx = dynamic_cast<DXTexture*>(map))
            return dx->GetD3DTexture();
    return nullptr;
}

Texture* DX_MFDMaterial::GetMaterialTexture(int index)
{
    return index == 0 ? map0_ : index == 1 ? map1_ : nullptr;
}

// Argument layout: 0 selects monochrome. With at least 6 arguments, 1 turns on depth test, 2 and 3
// give stencil mode and reference, and 4 turns off colour writes. 6 inverts, 7 gives the tint
// alpha, and with at least 10 arguments and no monochrome, 7 and 8 also give the levels c2 and c3.
void DX_MFDMaterial::Render(const RenderItem& item)
{
    const int count = item.arguments.size();
    const bool monochrome = argument(item, 0, 0.0f) > 0.0f;
    const bool switches = count >= 6;
    const bool depth = switches && argument(item, 1, 0.0f) != 0.0f;
    const int stencilMode = switches ? matcalls::truncated(argument(item, 2, 0.0f)) : 0;
    const int stencilRef = switches ? matcalls::truncated(argument(item, 3, 0.0f)) : 0;
    const bool noColourWrites = switches && argument(item, 4, 0.0f) != 0.0f;
    const bool inverted = count >= 7 && argument(item, 6, 0.0f) > 0.0f;
    // The tint alpha defaults to 255; an argument of 0.5 gives 127.
    const DWORD alpha = count >= 8 ? byteOf(argument(item, 7, 1.0f)) : 255;
    const bool levels = count >= 10 && !monochrome;
    const float c2 = levels ? argument(item, 7, 0.0f) : 0.0f;
    const float c3 = levels ? argument(item, 8, 0.0f) : 0.3f;
    const float sign = inverted ? -1.0f : 1.0f;
    // The tint keeps the alpha byte and a fixed green colour: 144, 255, 144.
    const DWORD tint = alpha << 24 | 144u << 16 | 255u << 8 | 144u;

    // The maps are touched before the checks, so they are kept alive even when nothing is drawn.
    if (map0_)
        map0_->Touch();
    if (map1_)
        map1_->Touch();
    if (!item.geometry || !renderer || !renderer->GetDevice())
        return;

    renderer->SetVertexShader(formatOf(item));
    setState(D3DRS_ALPHABLENDENABLE, 0);
    if (noColourWrites)
        setState(D3DRS_COLORWRITEENABLE, 0);
    // The depth test can be on, but depth is never written here.
    if (depth)
    {
        setState(D3DRS_ZENABLE, 1);
        setState(D3DRS_ZWRITEENABLE, 0);
    }
    else
        setState(D3DRS_ZENABLE, 0);
    setInstrumentStencil(switches, stencilMode, stencilRef, displayStencil);

    setStage(1, D3DTSS_TEXCOORDINDEX, 0);
    // Monochrome path: the picture is scaled by the tint alpha copied to all three colour
    // channels, with stage 1 off. map1_ is bound but not blended in.
    if (monochrome)
    {
        renderer->SetTexture(0, map0_);
        renderer->SetTexture(1, map1_);
        setStage(1, D3DTSS_TEXCOORDINDEX, 0);
        setStage(1, D3DTSS_MAGFILTER, D3DTEXF_POINT);
        setStage(1, D3DTSS_MINFILTER, D3DTEXF_POINT);
        setStage(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        setStage(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        setStage(0, D3DTSS_COLORARG2, D3DTA_TFACTOR | D3DTA_ALPHAREPLICATE);
        setState(D3DRS_TEXTUREFACTOR, tint);
        setStage(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        setStage(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
        setStage(1, D3DTSS_COLORARG2, D3DTA_TEXTURE);
        // The fixed paths must not draw through a shader an earlier display item left bound.
        renderer->SetPixelShader(0);
    }
    else if (shaderAvailable_ && shader_)
    {
        // The shader gets luminance weights in c0, negated when inverted, and a base of 1 for
        // inverted or 0 otherwise in c1. The levels go in c2 and c3, which default to 0 and 0.3.
        pixelConstant(0, sign * 0.299f, sign * 0.587f, sign * 0.114f, 0.0f);
        const float base = inverted ? 1.0f : 0.0f;
        pixelConstant(1, base, base, base, 1.0f);
        pixelConstant(2, c2, c2, c2, 0.0f);
        pixelConstant(3, c3, c3, c3, 0.0f);
        renderer->SetTexture(0, map0_);
        renderer->SetTexture(1, map1_);
        renderer->SetPixelShader(shader_);
        setStage(1, D3DTSS_TEXCOORDINDEX, 0);
    }
    else
    {
        // Fixed fallback: stage 0 adds the tint alpha to the picture and stage 1 takes a dot
        // product with the tint colour. map1_ goes to stage 2 with point sampling.
        renderer->SetTexture(0, map0_);
        renderer->SetTexture(2, map1_);
        setStage(2, D3DTSS_TEXCOORDINDEX, 0);
        setStage(2, D3DTSS_MAGFILTER, D3DTEXF_POINT);
        setStage(2, D3DTSS_MINFILTER, D3DTEXF_POINT);
        setStage(0, D3DTSS_COLOROP, D3DTOP_ADD);
        setStage(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        setStage(0, D3DTSS_COLORARG2, D3DTA_TFACTOR | D3DTA_ALPHAREPLICATE);
        setState(D3DRS_TEXTUREFACTOR, tint);
        setStage(1, D3DTSS_COLOROP, D3DTOP_DOTPRODUCT3);
        setStage(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
        setStage(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
        renderer->SetPixelShader(0);
    }

    renderer->ApplyTextures();
    item.geometry->Draw(item);
    // Stages 1 and 2 are disabled after the draw, so later materials start from stage 0 alone.
    // Colour writes come back if they were turned off.
    setStage(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
    setStage(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    if (noColourWrites)
        setState(D3DRS_COLORWRITEENABLE, 15);
}

const std::string& MfdObjectMaterial::GetClassName() const
{
    static const std::string name = "MfdObjectMaterial";
    return name;
}

// Argument 0 is opacity and argument 1 is brightness, both defaulting to 1.
void MfdObjectMaterial::Render(const RenderItem& item)
{
    if (!item.geometry || !renderer || !renderer->GetDevice())
        return;
    const int count = item.arguments.size();
    const float opacity = argument(item, 0, 1.0f);
    const float brightness = count >= 2 ? argument(item, 1, 1.0f) : 1.0f;
    // The third slot carries a material pointer, not a float.
    auto* source = count >= 3 ? static_cast<Material*>(const_cast<void*>(item.arguments.at(2).pointer())) : nullptr;
    DXTexture* alphaTexture = nullptr;
    // The source material is touched. A blended DX source lends its base texture, which supplies
    // the alpha.
    if (source)
    {
        source->Touch();
        if (source->GetFlags() & materialBlended)
            if (auto* dx = dynamic_cast<DXMaterial*>(source))
                alphaTexture = dynamic_cast<DXTexture*>(dx->GetBaseTexture());
    }

    renderer->SetVertexShader(formatOf(item));
    renderer->SetPixelShader(0);
    // Diffuse is a dark grey carrying the opacity as alpha, and brightness becomes the emissive
    // grey.
    D3DMATERIAL8 record{};
    record.Diffuse = {0.1f, 0.1f, 0.1f, opacity};
    record.Emissive = {brightness, brightness, brightness, 0.0f};
    // The record lives on the stack: it always reaches the device and is not remembered.
    renderer->InvalidateMaterial();
    renderer->SetMaterial(&record);
    renderer->InvalidateMaterial();

    // Blending is on only below 0.95 opacity; the alpha test with reference 0 runs either way.
    setState(D3DRS_ALPHABLENDENABLE, opacity < 0.95f ? 1u : 0u);
    setState(D3DRS_ALPHATESTENABLE, 1);
    setState(D3DRS_ALPHAREF, 0);
    // At stage 0, CURRENT is the lit vertex colour, so colour and alpha come from the material
    // record.
    setStage(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    setStage(0, D3DTSS_COLORARG1, D3DTA_CURRENT);
    setStage(0, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
    setStage(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    // With a texture, alpha is the material alpha times the texture alpha.
    if (alphaTexture)
    {
        alphaTexture->Touch();
        alphaTexture->Bind(0);
        setStage(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        setStage(0, D3DTSS_ALPHAARG2, D3DTA_TEXTURE);
    }
    else
        setStage(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    renderer->ApplyTextures();
    item.geometry->Draw(item);
}

// The arguments are ignored: every call makes a new display material.
Resource* createDX_MFDMaterial(int, const std::string&)
{
    return new DX_MFDMaterial;
}

// The arguments are ignored: every call makes a new object material.
Resource* createMfdObjectMaterial(int, const std::string&)
{
    return new MfdObjectMaterial;
}
} // namespace Graphics
