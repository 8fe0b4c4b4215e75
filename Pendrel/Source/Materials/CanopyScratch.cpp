// The canopy scratch material: its lookup texture, colour table, constants and draw.
#include "Pendrel/Include/Materials/CanopyScratch.h"

#include "MaterialCalls.h"
#include "Pendrel/Include/Geometry/DXGeometry.h"
#include "Pendrel/Include/Lights/DXLight.h"
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Renderer/RenderItem.h"
#include "Pendrel/Include/Resourcer/ResourceManagerImpl.h"
#include "Pendrel/Include/Textures/Texture.h"
#include "math/Matrix.h"
#include "platform/d3dx/d3dx8math.h"
#include "platform/win32/debug.h"
#include "platform/win32/files.h"
#include "platform/win32/paths.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace Graphics
{
using namespace matcalls;

namespace
{
// Minimum shader versions that LoadToStep checks against the device caps.
constexpr DWORD vertexShader11 = 0xFFFE0101;
constexpr DWORD pixelShader11 = 0xFFFF0101;
// Used in Render to turn the sun's elevation from radians into degrees.
constexpr float pi = 3.14159265358979f;

// Six registers from stream 0: five of three floats and register 2 of two. Render accepts only
// geometry whose FVF equals scratchFormat exactly.
const DWORD declaration[] = {D3DVSD_STREAM(0),
                             D3DVSD_REG(0, D3DVSDT_FLOAT3),
                             D3DVSD_REG(1, D3DVSDT_FLOAT3),
                             D3DVSD_REG(2, D3DVSDT_FLOAT2),
                             D3DVSD_REG(3, D3DVSDT_FLOAT3),
                             D3DVSD_REG(4, D3DVSDT_FLOAT3),
                             D3DVSD_REG(5, D3DVSDT_FLOAT3),
                             D3DVSD_END()};

// Writes one four-float constant straight to the device. It relies on renderer and its device,
// which Render has checked before calling it.
void vertexConstant(DWORD reg, const D3DXVECTOR4& v)
{
    renderer->GetDevice()->SetVertexShaderConstant(reg, &v, 1);
}

// Releases the object if there is one and always nulls the pointer, so a second call does nothing.
// Unload depends on this for staging_ and lookup_ after partial loads.
template <class T>
void release(T*& object)
{
    if (object)
        object->Release();
    object = nullptr;
}
} // namespace

// Inside the destructor this resolves to this class's Unload, which releases the shaders and
// textures.
CanopyScratch::~CanopyScratch()
{
    Unload(0);
}

bool CanopyScratch::Init(const std::string& name)
{
    SetName(name);
    return true;
}

const std::string& CanopyScratch::GetClassName() const
{
    static const std::string name = "CanopyScratch";
    return name;
}

void CanopyScratch::LoadToStep(int /*step*/)
{
    if (loaded_)
        return;
    // Stays true only when the function returns before shader creation, with no device or caps too
    // low. Each later failure goes through Unload, which clears it, and success clears it at the
    // end.
    blocked_ = true;
    BuildD3DMaterial();
    device_ = renderer ? renderer->GetDevice() : nullptr;
    // Returning here leaves loaded_ false, so Render draws nothing and the next call tries the
    // whole load again.
    if (!device_)
        return;
    const D3DCAPS8& caps = renderer->GetCaps();
    if (caps.VertexShaderVersion < vertexShader11 || caps.PixelShaderVersion < pixelShader11)
        return;

    HRESULT result = renderer->CreateShader(pixelShaderFile, nullptr, 0, nullptr, false, false, &pixelShader_);
    if (FAILED(result) || pixelShader_ == 0)
    {
        pixelShader_ = 0;
        printDXError(renderer, result, "CanopyScratch: failed to create pixel shader");
        // From here on every failure goes through Unload, which releases whatever was already made
        // and leaves loaded_ false.
        return Unload(0);
    }
    result = renderer->CreateShader(vertexShaderFile, nullptr, 0, declaration, true, false, &vertexShader_);
    if (FAILED(result) || vertexShader_ == 0)
    {
        vertexShader_ = 0;
        printDXError(renderer, result, "CanopyScratch: failed to create vertex shader");
        return Unload(0);
    }

    // The lookup is filled in a system-memory texture and then copied to the default-pool texture
    // the pixel shader samples.
    if (!DEBUG_CHECK(SUCCEEDED(device_->CreateTexture(lookupSize, lookupSize, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                      &staging_))) ||
        !DEBUG_CHECK(SUCCEEDED(
            device_->CreateTexture(lookupSize, lookupSize, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &lookup_))))
        return Unload(0);
    D3DLOCKED_RECT locked{};
    if (!DEBUG_CHECK(SUCCEEDED(staging_->LockRect(0, &locked, nullptr, 0))))
        return Unload(0);
    auto* rows = static_cast<BYTE*>(locked.pBits);
    for (int i = 0; i < lookupSize; ++i)
    {
        // Row i holds (i/255)^exponent_ · 255 in its first byte, the blue byte of an A8R8G8B8
        // texel, capped at 255 and the same across the row. Example: exponent 2 and i = 128 give
        // 0.502² · 255 ≈ 64.
        const double level = std::pow(i / 255.0, static_cast<double>(exponent_)) * 255.0;
        const BYTE blue = static_cast<BYTE>(std::min(255.0, level));
        // Rows are stepped by Pitch, which can be wider than lookupSize · 4 bytes.
        BYTE* texel = rows + static_cast<ptrdiff_t>(i) * locked.Pitch;
        for (int j = 0; j < lookupSize; ++j, texel += 4)
        {
            texel[0] = blue;
            texel[1] = 0;
            texel[2] = 0;
            texel[3] = 255;
        }
    }
    // The whole target is marked dirty so that UpdateTexture copies every texel.
    if (!DEBUG_CHECK(SUCCEEDED(staging_->UnlockRect(0))) || !DEBUG_CHECK(SUCCEEDED(lookup_->AddDirtyRect(nullptr))) ||
        !DEBUG_CHECK(SUCCEEDED(device_->UpdateTexture(staging_, lookup_))))
        return Unload(0);
    // Once the lookup is uploaded, the staging copy is no longer needed.
    release(staging_);

    if (!scratch_ && resourcer)
        scratch_ = dynamic_cast<Texture*>(resourcer->getResource(resourceTexture, scratchTextureName));

    // Defaults are twelve records. The first member runs 80, 70, … -30 (80 − 10k) and the other
    // four are 1. ScratchColour builds the same set when no table is loaded.
    colours_ = std::make_unique<ColourTable>();
    for (int k = 0; k < 12; ++k)
        (*colours_)[k] = {80.0f - 10.0f * k, 1.0f, 1.0f, 1.0f, 1.0f};
    // One read of the table's bytes, as one state of the file: a pipe, whose writer may never write,
    // a device or a file changed while it is read is no table.
    std::string bytes;
    if (!platform::readFileStart(colourTableFile, bytes, sizeof(ColourTable)))
    {
        printDXError(renderer, E_FAIL, "CanopyScratch: failed to load scratch colors table");
        return Unload(0);
    }
    // Over the defaults: a shorter file keeps the rest of them.
    std::memcpy(colours_->data(), bytes.data(), bytes.size());
    // Both are set only after every step above has succeeded.
    blocked_ = false;
    loaded_ = true;
}

void CanopyScratch::Unload(int step)
{
    // Steps above 0 are ignored. Step 0 releases everything LoadToStep made, even after a partial
    // load.
    if (step > 0)
        return;
    if (renderer)
    {
        if (pixelShader_)
            renderer->ReleaseShader(pixelShader_, false);
        if (vertexShader_)
            renderer->ReleaseShader(vertexShader_, true);
    }
    pixelShader_ = vertexShader_ = 0;
    release(staging_);
    release(lookup_);
    // scratch_ is dropped without Release; Render and LoadToStep fetch it again from the
    // resourcer.
    scratch_ = nullptr;
    colours_.reset();
    loaded_ = false;
    blocked_ = false;
}

std::array<float, 4> CanopyScratch::ScratchColour(float elevation) const
{
    ColourTable defaults;
    for (int k = 0; k < 12; ++k)
        defaults[k] = {80.0f - 10.0f * k, 1.0f, 1.0f, 1.0f, 1.0f};
    // Before a load, or after Unload, the same defaults LoadToStep starts from are used.
    const ColourTable& table = colours_ ? *colours_ : defaults;
    std::array<float, 4> colour{};
    auto take = [&colour](const ColourRecord& r) { colour = {r.red, r.green, r.blue, r.alpha}; };
    // At 80 or above the colour comes from table[0]. At -30 or below it comes from table[11], and
    // so does NaN, which fails the test.
    if (elevation >= 80.0f)
        take(table[0]);
    else if (!(elevation > -30.0f))
        take(table[11]);
    else
    {
        // t = (e + 30)/10. The pair table[k−1] and table[k] is chosen with k = 11 − floor(t), and
        // table[k−1] gets weight f. Example: e = 45 gives t = 7.5, j = 7, k = 4 and f = 0.5, an
        // even mix of the default 50 and 40 entries.
        const float t = (elevation + 30.0f) / 10.0f;
        const int j = std::clamp(static_cast<int>(std::floor(t)), 0, 10);
        const int k = 11 - j;
        const float f = t - static_cast<float>(j);
        const ColourRecord& a = table[k - 1];
        const ColourRecord& b = table[k];
        colour = {f * a.red + (1 - f) * b.red, f * a.green + (1 - f) * b.green, f * a.blue + (1 - f) * b.blue, 1.0f};
    }
    // The alpha taken from the table is replaced here: 0 at -5 or below (and for NaN), 1 at 0 or
    // above, and linear in between. Example: e = -2.5 gives 0.5.
    colour[3] = !(elevation > -5.0f) ? 0.0f : elevation >= 0.0f ? 1.0f : elevation / 5.0f + 1.0f;
    return colour;
}

void CanopyScratch::Render(const RenderItem& item)
{
    // Draws only in render mode 2 and only after a complete load; otherwise it returns without
    // drawing.
    if (!loaded_ || !renderer || !renderer->GetDevice() || renderer->GetRenderMode() != 2 || !item.geometry)
        return;
    auto* geometry = dynamic_cast<DXGeometry*>(item.geometry);
    // The vertex format must equal scratchFormat exactly, or the item is skipped.
    if (!geometry || geometry->GetFVF() != scratchFormat)
        return;
    // Without a sun there is nothing to light the scratches, and its direction cannot be normalised.
    DXLight* sun = renderer->GetSun();
    D3DXVECTOR4 s = sun ? sun->GetLightVector() : D3DXVECTOR4(0, 0, 0, 1);
    const float length = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
    if (!(length > 0.0f) || !std::isfinite(length))
        return;
    if (!scratch_ && resourcer)
        scratch_ = dynamic_cast<Texture*>(resourcer->getResource(resourceTexture, scratchTextureName));
    if (!DEBUG_CHECK(scratch_))
        return;
    scratch_->LoadToStep(1);
    auto* scratch = dynamic_cast<DXTexture*>(scratch_);
    IDirect3DBaseTexture8* scratchTexture = scratch ? scratch->GetD3DTexture() : nullptr;
    if (!DEBUG_CHECK(scratchTexture))
        return;
    IDirect3DDevice8* device = renderer->GetDevice();

    const D3DXMATRIX world = worldOf(item);
    D3DXMATRIX view, projection, product, transposed;
    device->GetTransform(D3DTS_VIEW, &view);
    device->GetTransform(D3DTS_PROJECTION, &projection);
    D3DXMatrixMultiply(&product, &world, &view);
    D3DXMatrixMultiply(&product, &product, &projection);
    D3DXMatrixTranspose(&transposed, &product);
    device->SetVertexShaderConstant(0, &transposed, 4);
    vertexConstant(4, D3DXVECTOR4(1, 0, 0.5f, 1));
    vertexConstant(5, D3DXVECTOR4(10, 1, 1, 1));
    vertexConstant(20, D3DXVECTOR4(1, 0, 0, 1));
    vertexConstant(21, D3DXVECTOR4(0, 1, 0, 1));

    // All four components are divided by the xyz length, w included.
    s = D3DXVECTOR4(s.x / length, s.y / length, s.z / length, s.w / length);
    vertexConstant(11, D3DXVECTOR4(0.99f, 0, 25.5f, 1));
    const Vector3& eye = renderer->GetViewParams().frame[3];
    D3DXMATRIX inverse;
    // A world matrix with no inverse falls back to identity, which leaves the two points below in
    // world space.
    if (!D3DXMatrixInverse(&inverse, nullptr, &world))
        D3DXMatrixIdentity(&inverse);
    // A point 1.2 units from the eye toward the sun, and the eye itself, are moved into object
    // space as c10 and c15.
    D3DXVECTOR4 lightPoint(eye.x + 1.2f * s.x, eye.y + 1.2f * s.y, eye.z + 1.2f * s.z, 1.0f);
    D3DXVECTOR4 eyePoint(eye.x, eye.y, eye.z, 1.0f);
    D3DXVECTOR4 local;
    D3DXVec4Transform(&local, &lightPoint, &inverse);
    vertexConstant(10, local);
    D3DXVec4Transform(&local, &eyePoint, &inverse);
    vertexConstant(15, local);

    // Elevation in degrees from the y of the unit sun vector: y = 0.5 gives 30° and y = 1 gives
    // 90°. The clamp keeps asin defined when rounding pushes y past 1.
    const float elevation = std::asin(std::clamp(s.y, -1.0f, 1.0f)) / pi * 180.0f;
    const std::array<float, 4> colour = ScratchColour(elevation);
    device->SetPixelShaderConstant(0, colour.data(), 1);

    setState(D3DRS_STENCILENABLE, 0);
    setState(D3DRS_ALPHABLENDENABLE, 1);
    setState(D3DRS_ALPHATESTENABLE, 1);
    setState(D3DRS_ALPHAREF, 0);
    // With reference 0 and NOTEQUAL, pixels whose alpha is 0 are discarded. For elevations of -5
    // or below the whole draw therefore leaves nothing.
    setState(D3DRS_ALPHAFUNC, D3DCMP_NOTEQUAL);
    setState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    setState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    setState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    for (DWORD stage = 0; stage < 3; ++stage)
    {
        // Stages 0 and 1 wrap, and stage 2, where the lookup is bound, mirrors. Stage 2 is put
        // back to wrap after the draw.
        const DWORD address = stage < 2 ? D3DTADDRESS_WRAP : D3DTADDRESS_MIRROR;
        setStage(stage, D3DTSS_ADDRESSU, address);
        setStage(stage, D3DTSS_ADDRESSV, address);
        setStage(stage, D3DTSS_MIPFILTER, D3DTEXF_NONE);
    }
    setStage(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    setStage(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    setStage(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    setStage(2, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    // The same states once more past the caches, which may not match the device here.
    device->SetRenderState(D3DRS_ZWRITEENABLE, 0);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    for (DWORD stage = 0; stage < 3; ++stage)
    {
        const DWORD address = stage < 2 ? D3DTADDRESS_WRAP : D3DTADDRESS_MIRROR;
        device->SetTextureStageState(stage, D3DTSS_ADDRESSU, address);
        device->SetTextureStageState(stage, D3DTSS_ADDRESSV, address);
    }
    device->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_NONE);
    device->SetRenderState(D3DRS_ZWRITEENABLE, 0);
    device->SetRenderState(D3DRS_ZBIAS, 0);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
    device->SetRenderState(D3DRS_ALPHAREF, 0);
    device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_NOTEQUAL);
    device->SetRenderState(D3DRS_STENCILENABLE, 0);
    device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);

    // The textures go straight to the device: first let the renderer unbind what it had bound,
    // so that its record of the stages matches the device again after the clean-up.
    renderer->ForgetTextures();
    renderer->ApplyTextures();
    // Stages 1 and 3 are cleared so the shader samples only the scratch texture and the lookup.
    device->SetTexture(0, scratchTexture);
    device->SetTexture(1, nullptr);
    device->SetTexture(2, lookup_);
    device->SetTexture(3, nullptr);

    renderer->SetVertexShader(vertexShader_);
    // Each shader is set both through the renderer and on the device, so the renderer's record and
    // the device agree.
    device->SetVertexShader(vertexShader_);
    renderer->SetPixelShader(pixelShader_);
    device->SetPixelShader(pixelShader_);
    item.geometry->Draw(item);

    // After the draw, all four stages are unbound on both levels and the pixel shader is cleared,
    // so the next material does not inherit these bindings.
    renderer->SetTexture(0, nullptr);
    renderer->ApplyTextures();
    for (DWORD stage = 0; stage < 4; ++stage)
        device->SetTexture(stage, nullptr);
    renderer->SetPixelShader(0);
    device->SetPixelShader(0);
    // Puts mip filtering back to linear for stages 0 to 2 through setStage, and wrap addressing
    // back on stage 2 on both levels.
    for (DWORD stage = 0; stage < 3; ++stage)
        setStage(stage, D3DTSS_MIPFILTER, D3DTEXF_LINEAR);
    setStage(2, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
    setStage(2, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);
    device->SetTextureStageState(2, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
    device->SetTextureStageState(2, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);
}

Resource* createCanopyScratch(int, const std::string&)
{
    return new CanopyScratch;
}
} // namespace Graphics
