// The cockpit variant of the default material.
#include "Pendrel/Include/Materials/CockpitMaterial.h"

#include "MaterialCalls.h"
#include "Pendrel/Include/Geometry/DXGeometry.h"
#include "Pendrel/Include/Textures/Texture.h"

namespace Graphics
{
using namespace matcalls;

const std::string& CockpitMaterial::GetClassName() const
{
    static const std::string name = "Cockpit";
    return name;
}

// The base builds both records. Here the textured one also gets full ambient (1, 1, 1), on top of
// the white diffuse the base gave it. The plain record is returned unchanged.
D3DMATERIAL8* CockpitMaterial::BuildD3DMaterial()
{
    D3DMATERIAL8* plain = DXDefMaterial::BuildD3DMaterial();
    texturedMaterial_.Ambient.r = texturedMaterial_.Ambient.g = texturedMaterial_.Ambient.b = 1.0f;
    return plain;
}

void CockpitMaterial::Render(const RenderItem& item)
{
    // Touched before the checks, so the texture's use is recorded even when nothing is drawn.
    if (baseTexture_)
        baseTexture_->Touch();
    if (!loaded_ || !item.geometry || !renderer || !renderer->GetDevice())
        return;
    // A texture not loaded yet draws nothing rather than an untextured look.
    auto* base = dynamic_cast<DXTexture*>(baseTexture_);
    // A base texture that is not a DXTexture, or has no D3D texture yet, skips the draw.
    if (baseTexture_ && (!base || !base->GetD3DTexture()))
        return;

    // When the first argument is absent or zero, depth test, depth write and bias are turned off,
    // so the item draws over whatever is already there.
    if (item.arguments.size() < 1 || static_cast<float>(item.arguments.at(0)) == 0.0f)
    {
        setState(D3DRS_ZENABLE, 0);
        setState(D3DRS_ZWRITEENABLE, 0);
        setState(D3DRS_ZBIAS, 0);
    }
    const bool lit = IsLighting();
    setState(D3DRS_LIGHTING, lit ? 1u : 0u);
    setState(D3DRS_NORMALIZENORMALS, 1);
    setState(D3DRS_SPECULARENABLE, 0);
    setState(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL);
    setState(D3DRS_WRAP0, 0);
    setState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);

    setStage(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    setStage(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    setStage(0, D3DTSS_MIPFILTER, D3DTEXF_NONE);
    setStage(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    setStage(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    setStage(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
    setStage(0, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
    setStage(0, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);
    setStage(0, D3DTSS_TEXCOORDINDEX, 0);
    setStage(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);

    const bool blended = (flags_ & materialBlended) != 0;
    setState(D3DRS_ALPHABLENDENABLE, blended ? 1u : 0u);
    // Culling is CW unless the material is two-sided.
    setState(D3DRS_CULLMODE, IsTwoSided() ? DWORD{D3DCULL_NONE} : DWORD{D3DCULL_CW});
    // Blended: source-alpha blending, with alpha taken from texture times diffuse, and alpha 0
    // discarded by the test.
    if (blended)
    {
        setState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        setState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        setState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
        setStage(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        setStage(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        setStage(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        setState(D3DRS_ALPHATESTENABLE, 1);
        setState(D3DRS_ALPHAREF, 0);
        setState(D3DRS_ALPHAFUNC, D3DCMP_NOTEQUAL);
    }
    else
        setStage(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);

    // Past the check above, base is non-null only when it has a D3D texture, and a null base means
    // there is no base texture at all.
    if (base)
    {
        base->Bind(0);
        renderer->SetMaterial(&texturedMaterial_);
    }
    else if (lit)
        renderer->SetMaterial(&plainMaterial_);
    else
    {
        // Unlit and untextured: the opacity and diffuse colour are packed into one colour and
        // passed to modulateByFactor.
        const Vector3& diffuse = *GetDiffuse();
        modulateByFactor(packColor(opacity_, diffuse.x, diffuse.y, diffuse.z));
    }

    auto* geometry = dynamic_cast<DXGeometry*>(item.geometry);
    // On the fixed pipeline the FVF code goes where a shader handle would; it is 0 when the
    // geometry is not a DXGeometry.
    renderer->SetVertexShader(geometry ? geometry->GetFVF() : 0);
    renderer->SetPixelShader(0);
    renderer->ApplyTextures();
    item.geometry->Draw(item);
}

Resource* createCockpitMaterial(int, const std::string&)
{
    return new CockpitMaterial;
}
} // namespace Graphics
