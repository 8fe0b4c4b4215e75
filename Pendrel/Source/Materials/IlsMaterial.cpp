// The instrument-symbol material and the stencil helper it shares with the display material.
#include "Pendrel/Include/Materials/IlsMaterial.h"

#include "MaterialCalls.h"

#include "Pendrel/Include/Geometry/DXGeometry.h"
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Renderer/RenderItem.h"
#include "Pendrel/Include/Textures/Texture.h"

namespace Graphics
{
using matcalls::setStage;
using matcalls::setState;

namespace
{
// The layout is the same as the display table. This table adds equal-test increment and decrement
// modes (4 and 6) and moves the always-decrement mode to 5.
const StencilMode ilsStencil[] = {
    {1, D3DCMP_EQUAL, D3DSTENCILOP_KEEP, 0},
    {2, D3DCMP_ALWAYS, D3DSTENCILOP_REPLACE, 0xFFFFFFFF},
    {3, D3DCMP_ALWAYS, D3DSTENCILOP_INCRSAT, 0xFFFFFFFF},
    {4, D3DCMP_EQUAL, D3DSTENCILOP_INCRSAT, 0xFFFFFFFF},
    {5, D3DCMP_ALWAYS, D3DSTENCILOP_DECRSAT, 0xFFFFFFFF},
    {6, D3DCMP_EQUAL, D3DSTENCILOP_DECRSAT, 0xFFFFFFFF},
    {10, D3DCMP_GREATEREQUAL, D3DSTENCILOP_KEEP, 0},
    {11, D3DCMP_ALWAYS, D3DSTENCILOP_INVERT, 0xFFFFFFFF},
    {0, 0, 0, 0},
};

// A colour channel as a byte; clamped, so that a value above 1 cannot spill into the next channel.
DWORD channel(float v)
{
    // For example, 1.2 gives 255 and 0.25 gives 63.75, truncated to 63.
    const float t = !(v > 0.0f) ? 0.0f : v < 1.0f ? v * 255.0f : 255.0f;
    return static_cast<DWORD>(t);
}

// True when the argument at index is nonzero; Render calls it only once switches is true.
bool on(const RenderItem& item, int index)
{
    return static_cast<float>(item.arguments.at(index)) != 0.0f;
}
} // namespace

// Stencil is off without stencil bits, when disabled, or for mode 0. Otherwise the last matching
// row is used; an unknown mode gives always-pass with keep and write mask 0, which tests nothing
// and writes nothing. Callers have checked renderer already.
void setInstrumentStencil(bool enabled, int mode, int reference, const StencilMode* table)
{
    if (renderer->GetStencilBits() == 0 || !enabled || mode == 0)
    {
        setState(D3DRS_STENCILENABLE, 0);
        return;
    }
    StencilMode row{mode, D3DCMP_ALWAYS, D3DSTENCILOP_KEEP, 0};
    for (const StencilMode* r = table; r->mode != 0; ++r)
        if (r->mode == mode)
            row = *r;
    setState(D3DRS_STENCILENABLE, 1);
    // For example, mode 3 with reference 1 compares with always and increments with saturation, so
    // each drawn pixel raises the stencil by one.
    setState(D3DRS_STENCILREF, static_cast<DWORD>(reference));
    setState(D3DRS_STENCILMASK, 0xFFFFFFFF);
    setState(D3DRS_STENCILWRITEMASK, row.writeMask);
    setState(D3DRS_STENCILFUNC, row.function);
    setState(D3DRS_STENCILPASS, row.pass);
}

bool IlsMaterial::Init(const std::string& name)
{
    SetName(name);
    return true;
}

const std::string& IlsMaterial::GetClassName() const
{
    static const std::string name = "IlsMaterial";
    return name;
}

// Only the texture is loaded; nothing else here has a step.
void IlsMaterial::LoadTo(int step)
{
    if (texture_)
        texture_->LoadTo(step);
}

// After the description is read, slot 0 is cached in texture_.
void IlsMaterial::serialize(Brastel::Common::Serializer& serializer)
{
    serializeDescription(serializer);
    texture_ = CustomMaterial::GetTexture(0);
}

// The cache follows only slot 0; other slots go only to the base class.
void IlsMaterial::SetTexture(unsigned index, Texture* texture)
{
    CustomMaterial::SetTexture(index, texture);
    if (index == 0)
        texture_ = texture;
}

void IlsMaterial::Render(const RenderItem& item)
{
    if (!item.geometry || !renderer || !renderer->GetDevice())
        return;
    if (texture_)
        texture_->Touch();
    // Argument layout: 0 selects own colour, 1 turns on depth test, 2 and 3 give stencil mode and
    // reference, 4 turns off colour writes and 5 turns on mipmaps. 7 to 9 give the colour and 10
    // selects additive blending.
    const bool switches = item.arguments.size() >= instrumentArguments;
    const bool ownColour = switches && on(item, 0);
    const bool depth = switches && on(item, 1);
    const int stencilMode = switches ? matcalls::truncated(item.arguments.at(2)) : 0;
    const int stencilRef = switches ? matcalls::truncated(item.arguments.at(3)) : 0;
    const bool noColourWrites = switches && on(item, 4);
    const bool mipmaps = switches && on(item, 5);
    const bool additive = switches && on(item, 10);

    // These states change from item to item, so they are set before the shared-state check.
    if (noColourWrites)
        setState(D3DRS_COLORWRITEENABLE, 0);
    if (depth)
    {
        setState(D3DRS_ZENABLE, 1);
        setState(D3DRS_ZWRITEENABLE, 0);
    }
    else
        setState(D3DRS_ZENABLE, 0);
    setInstrumentStencil(switches, stencilMode, stencilRef, ilsStencil);
    setStage(0, D3DTSS_MIPFILTER, mipmaps ? D3DTEXF_LINEAR : D3DTEXF_NONE);
    setState(D3DRS_DESTBLEND, additive ? D3DBLEND_ONE : D3DBLEND_INVSRCALPHA);

    // The shared state is set only when the previous material was a different one. With a texture,
    // the texture is modulated by the factor; without one, the factor alone is drawn.
    if (renderer->GetLastMaterial() != this)
    {
        setState(D3DRS_ALPHABLENDENABLE, 1);
        setState(D3DRS_ALPHATESTENABLE, 1);
        setState(D3DRS_ALPHAREF, 0);
        setState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        setState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
        setState(D3DRS_CULLMODE, D3DCULL_NONE);
        setState(D3DRS_LIGHTING, 0);
        setState(D3DRS_FOGENABLE, 0);
        setState(D3DRS_COLORVERTEX, 0);
        setState(D3DRS_AMBIENT, 0);
        setStage(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
        setStage(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
        const DWORD op = texture_ ? D3DTOP_MODULATE : D3DTOP_SELECTARG2;
        setStage(0, D3DTSS_COLOROP, op);
        setStage(0, D3DTSS_ALPHAOP, op);
        setStage(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        setStage(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        setStage(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
        setStage(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
        setStage(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        setStage(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        if (auto* dx = dynamic_cast<DXTexture*>(texture_))
            dx->Bind(0);
        renderer->ApplyTextures();
        renderer->SetPixelShader(0);
    }

    // Colour comes from arguments 7 to 9 or else the diffuse colour, and alpha from the opacity.
    // For example, opacity 1 and colour (0, 1, 0) give 0xFF00FF00.
    const Vector3& diffuse = *GetDiffuse();
    const float red = ownColour ? static_cast<float>(item.arguments.at(7)) : diffuse.x;
    const float green = ownColour ? static_cast<float>(item.arguments.at(8)) : diffuse.y;
    const float blue = ownColour ? static_cast<float>(item.arguments.at(9)) : diffuse.z;
    setState(D3DRS_TEXTUREFACTOR,
             channel(GetOpacity()) << 24 | channel(red) << 16 | channel(green) << 8 | channel(blue));

    auto* geometry = dynamic_cast<DXGeometry*>(item.geometry);
    const DWORD format = geometry ? geometry->GetFVF() : 0;
    // The vertex format goes both through the renderer and straight to the device.
    renderer->SetVertexShader(format);
    renderer->GetDevice()->SetVertexShader(format);
    item.geometry->Draw(item);
    // Writes to all four colour channels come back if they were turned off.
    if (noColourWrites)
        setState(D3DRS_COLORWRITEENABLE, 15);
}

// The arguments are ignored: every call makes a new symbol material.
Resource* createIlsMaterial(int, const std::string&)
{
    return new IlsMaterial;
}
} // namespace Graphics
