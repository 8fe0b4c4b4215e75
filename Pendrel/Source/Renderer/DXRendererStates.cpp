// The renderer's state caches, texture stages, clip planes and frame operations.
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Renderer/RenderStateResource.h"
#include "Pendrel/Include/Resourcer/Resource.h"
#include "Pendrel/Include/Textures/Texture.h"
#include "platform/win32/debug.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Graphics
{
namespace
{
// Turns a unit float into a channel byte: clamp to 0..1, scale by 255, then round with the current
// rounding mode. For example, 0.5 gives 127.5, which the default round-to-nearest-even mode makes
// 128, and 1.7 clamps to 255.
DWORD toByte(float v)
{
    // NaN would pass the clamp and make the conversion undefined; it counts as nothing.
    const float clamped = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
    return static_cast<DWORD>(std::nearbyint(clamped * 255.0f));
}
} // namespace

// Packs alpha into the top byte, then red, green and blue. For example, (1, 0, 0, 1) gives
// 0xFFFF0000; Clear passes alpha 0, so its colours have a zero top byte.
DWORD colorToARGB(float r, float g, float b, float a)
{
    return toByte(a) << 24 | toByte(r) << 16 | toByte(g) << 8 | toByte(b);
}

namespace
{
// What ResetStateCache fills the caches with: no value the device was given.
constexpr DWORD unknownState = 0xCDCDCDCDu;
} // namespace

// Filling bytes with 0xCD makes each cached DWORD equal unknownState. After this, the next set of
// a state reaches the device unless the value asked for equals that pattern.
void DXRenderer::ResetStateCache()
{
    std::memset(renderStates_.data(), 0xCD, sizeof renderStates_);
    std::memset(stageStates_.data(), 0xCD, sizeof stageStates_);
}

// The caches hold only what the device took: a failed call leaves the state unknown.
HRESULT DXRenderer::SetRenderState(D3DRENDERSTATETYPE state, DWORD value)
{
    // Without a device the call fails before the cache is read or written.
    if (!device_) return D3DERR_INVALIDCALL;
    const auto index = static_cast<size_t>(state);
    // A state whose enum value lies past the end of the cache has no slot, so it goes to the
    // device on every call and is never remembered.
    DWORD* cached = index < renderStates_.size() ? &renderStates_[index] : nullptr;
    // A repeat of the cached value returns S_OK without calling the device.
    if (cached && *cached == value) return S_OK;
    const HRESULT result = device_->SetRenderState(state, value);
    if (cached) *cached = SUCCEEDED(result) ? value : unknownState;
    return result;
}

// Uses the same cache scheme as SetRenderState, with one row per stage. Both the stage and the
// state type are range-checked, so anything outside the table is passed through uncached.
HRESULT DXRenderer::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value)
{
    if (!device_) return D3DERR_INVALIDCALL;
    const auto index = static_cast<size_t>(type);
    DWORD* cached =
        stage < stageStates_.size() && index < stageStates_[stage].size() ? &stageStates_[stage][index] : nullptr;
    if (cached && *cached == value) return S_OK;
    const HRESULT result = device_->SetTextureStageState(stage, type, value);
    if (cached) *cached = SUCCEEDED(result) ? value : unknownState;
    return result;
}

int DXRenderer::ResetTextureStages()
{
    // With no device there are 2 stages; otherwise the device caps decide, so caps of 4 give 4
    // stages.
    const DWORD count = device_ ? caps_.MaxSimultaneousTextures : 2;
    // Every stage is rebuilt as a default Stage, and the device bindings are cleared next so both
    // sides start empty.
    stages_.assign(count, Stage{});
    if (device_)
        for (DWORD stage = 0; stage < count; ++stage) device_->SetTexture(stage, nullptr);
    return static_cast<int>(count);
}

// Returns the plane count before the call as the new plane's index and enables one more bit. The
// first call sets bit 0 (mask 1) and returns 0; the third leaves the mask at 0b111 and returns 2.
UINT DXRenderer::AddClipPlane()
{
    const int index = clipPlaneCount_;
    // The modulo keeps the shift below 32, so a 33rd plane sets bit 0 again.
    clipPlaneMask_ |= 1u << (clipPlaneCount_ % 32);
    SetRenderState(D3DRS_CLIPPLANEENABLE, clipPlaneMask_);
    ++clipPlaneCount_;
    return static_cast<UINT>(index);
}

void DXRenderer::ResetClipPlanes()
{
    clipPlaneCount_ = 0;
    clipPlaneMask_ = 0;
    // Goes through the state cache, so nothing is sent if the cached mask is already 0.
    SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
}

const char* DXRenderer::targetName(Texture* texture)
{
    // Text for error messages; a null texture prints as "0".
    return texture ? texture->GetName().c_str() : "0";
}

void DXRenderer::Clear(bool target, bool depth, bool stencil, const float* color)
{
    // Does nothing until the renderer is initialized, so callbacks are not raised either.
    if (!initialized_) return;
    DWORD flags = 0;
    if (target) flags |= D3DCLEAR_TARGET;
    if (depth) flags |= D3DCLEAR_ZBUFFER;
    // A D16 depth buffer has no stencil bits, so the stencil flag is dropped for that format.
    if (stencil && depthFormat_ != D3DFMT_D16) flags |= D3DCLEAR_STENCIL;
    // A non-null colour must point to at least three floats. The alpha written is 0 either way.
    const DWORD argb = color ? colorToARGB(color[0], color[1], color[2], 0.0f) : colorToARGB(0.56f, 0.84f, 0.87f, 0.0f);
    // Depth is cleared to 0 in render mode 1 and to 1 in every other mode; stencil is cleared to
    // 0.
    const HRESULT result = device_->Clear(0, nullptr, flags, argb, renderMode_ == 1 ? 0.0f : 1.0f, 0);
    if (FAILED(result))
        printDXError(this, result, "DXRenderer::Clear(...) [back: %s, z: %s]", targetName(colorTarget_),
                     targetName(depthTarget_));
    // Callbacks run whether or not the device clear succeeded.
    raise(eventClear, [](RendererCallback* c) { c->OnClear(); });
}

HRESULT DXRenderer::BeginScene()
{
    // A missing device or a failed BeginScene still raises the event below.
    const HRESULT result = device_ ? device_->BeginScene() : D3DERR_INVALIDCALL;
    raise(eventBeginScene, [](RendererCallback* c) { c->OnBeginScene(); });
    // Both pointers are set to address 1, a value no real object pointer equals, just as
    // SetRenderMode does.
    worldTransform_ = reinterpret_cast<const void*>(1);
    effectList_ = reinterpret_cast<const void*>(1);
    return result;
}

HRESULT DXRenderer::EndScene()
{
    // Callbacks run before the device ends the scene, the reverse of BeginScene, which notifies
    // after beginning.
    raise(eventEndScene, [](RendererCallback* c) { c->OnEndScene(); });
    return device_ ? device_->EndScene() : D3DERR_INVALIDCALL;
}

void DXRenderer::ResetStreams()
{
    // Only the remembered stream is forgotten; the device binding is left as it is.
    stream_ = nullptr;
    raise(eventResetStreams, [](RendererCallback* c) { c->OnResetStreams(); });
}
} // namespace Graphics

namespace Graphics
{
namespace
{
// Palettes are numbered across every renderer of the process.
int paletteCounter = 0;
} // namespace

void DXRenderer::SetVertexShader(DWORD handle)
{
    // A failure, including having no device, is logged, not returned.
    const HRESULT result = device_ ? device_->SetVertexShader(handle) : D3DERR_INVALIDCALL;
    if (FAILED(result)) printDXError(this, result, "DXRenderer::SetVertexShader(%uX) failed", handle);
}

void DXRenderer::SetPixelShader(DWORD handle)
{
    const HRESULT result = device_ ? device_->SetPixelShader(handle) : D3DERR_INVALIDCALL;
    if (FAILED(result)) printDXError(this, result, "DXRenderer::SetPixelShader(%uX) failed", handle);
}

void DXRenderer::SetMaterial(const D3DMATERIAL8* material)
{
    const HRESULT result = device_ ? device_->SetMaterial(material) : D3DERR_INVALIDCALL;
    if (FAILED(result)) printDXError(this, result, "DXRenderer::SetMaterial() failed");
    // The material is remembered even when the device call failed.
    material_ = material;
}

HRESULT DXRenderer::SetStreamSource(IDirect3DVertexBuffer8* buffer, UINT stride)
{
    // Only stream 0 is bound, and stream_ changes only when the device accepts the buffer.
    const HRESULT result = device_ ? device_->SetStreamSource(0, buffer, stride) : D3DERR_INVALIDCALL;
    if (!DEBUG_CHECK(SUCCEEDED(result))) return result;
    stream_ = buffer;
    return S_OK;
}

DWORD DXRenderer::AddLight(const D3DLIGHT8& light)
{
    // Light indices count up and are never reused, even when there is no device. The light is set
    // disabled, and the device results are ignored.
    const DWORD index = nextLight_++;
    if (device_)
    {
        device_->SetLight(index, &light);
        device_->LightEnable(index, FALSE);
    }
    return index;
}

void DXRenderer::SetLight(DWORD index, const D3DLIGHT8& light)
{
    if (device_) device_->SetLight(index, &light);
}

void DXRenderer::EnableLight(DWORD index, Light* light, bool enable)
{
    // The cap is the smaller of the device limit and maxActiveLights. If the device reports 8 and
    // the constant is larger, a ninth enable returns without doing anything.
    const DWORD room = std::min<DWORD>(caps_.MaxActiveLights, maxActiveLights);
    // A call with enable false does nothing here; lights are switched off only through
    // DisableLights or EnableLights.
    if (!enable || static_cast<DWORD>(lightCount_) >= room) return;
    lights_[static_cast<size_t>(lightCount_++)] = {index, light};
    if (device_) device_->LightEnable(index, TRUE);
}

void DXRenderer::DisableLights()
{
    // Switches off each light enabled since the last call and empties the list; the stored entries
    // stay but no longer count.
    if (device_)
        for (int i = 0; i < lightCount_; ++i) device_->LightEnable(lights_[static_cast<size_t>(i)].index, FALSE);
    lightCount_ = 0;
}

void DXRenderer::EnableLights(bool enable)
{
    if (!device_) return;
    // Toggles the recorded lights without changing the list, so calling with false and then true
    // brings back the same set.
    for (int i = 0; i < lightCount_; ++i) device_->LightEnable(lights_[static_cast<size_t>(i)].index, enable);
}

int DXRenderer::AddPalette(const PALETTEENTRY* entries)
{
    // Palette numbers run 0 to 255 across the process; the 257th call returns -1.
    if (paletteCounter > 255) return -1;
    if (device_) device_->SetPaletteEntries(static_cast<UINT>(paletteCounter), entries);
    // The number is used up even without a device.
    return paletteCounter++;
}
} // namespace Graphics

namespace Graphics
{
namespace
{
// Returns the float's bits as a DWORD, the form render states such as point size take; 1.0f gives
// 0x3F800000.
DWORD floatBits(float value)
{
    DWORD bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}
} // namespace

// Sets stage 0 only: wrapped addressing, coordinate set 0, no texture transform, linear filtering
// and disabled alpha.
void DXRenderer::setStageDefaults()
{
    SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
    SetTextureStageState(0, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);
    SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_LINEAR);
    SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

void DXRenderer::SetRenderMode(int mode)
{
    renderMode_ = mode;
    lastMaterial_ = nullptr;
    worldTransform_ = reinterpret_cast<const void*>(1);
    effectList_ = reinterpret_cast<const void*>(1);
    // This runs before the cache is reset, so its clip-plane state is filtered by the old cache
    // contents.
    ResetClipPlanes();
    InvalidateMaterial();
    // After this, every SetRenderState and SetTextureStageState below reaches the device,
    // including values that were already set before the mode change.
    ResetStateCache();
    ForgetTextures();
    // Sends only the stages whose wanted texture differs from the applied one.
    ApplyTextures();
    SetPixelShader(0);
    if (renderStateResource_)
    {
        // Only a RenderStateResource has its states applied; any other resource is just touched.
        if (auto* states = dynamic_cast<RenderStateResource*>(renderStateResource_)) states->Apply();
        renderStateResource_->Touch();
    }

    // Point size is fixed at 1 through the float bit patterns, and point sprites are off in every
    // mode.
    SetRenderState(D3DRS_POINTSIZE, floatBits(1.0f));
    SetRenderState(D3DRS_POINTSIZE_MIN, floatBits(1.0f));
    SetRenderState(D3DRS_POINTSIZE_MAX, floatBits(1.0f));
    SetRenderState(D3DRS_POINTSPRITEENABLE, FALSE);

    // Sets source-alpha blending and an alpha test that passes any nonzero alpha. Each mode that
    // uses this turns ALPHABLENDENABLE off, so the blend factors take effect only once blending is
    // enabled.
    auto blending = [this] {
        SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
        SetRenderState(D3DRS_ALPHAREF, 0);
        SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_NOTEQUAL);
    };
    switch (mode)
    {
    // Mode 0 turns off depth, culling, lighting, stencil, fog, clip planes and vertex blending,
    // and writes all colour channels.
    case 0:
        SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
        setStageDefaults();
        SetRenderState(D3DRS_ZENABLE, FALSE);
        SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        SetRenderState(D3DRS_LIGHTING, FALSE);
        SetRenderState(D3DRS_STENCILENABLE, FALSE);
        SetRenderState(D3DRS_CLIPPING, TRUE);
        SetRenderState(D3DRS_EDGEANTIALIAS, FALSE);
        SetRenderState(D3DRS_FOGENABLE, FALSE);
        SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
        SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_DISABLE);
        SetRenderState(D3DRS_INDEXEDVERTEXBLENDENABLE, FALSE);
        SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
        SetRenderState(D3DRS_COLORWRITEENABLE, 0xFFFFFFFF);
        SetRenderState(D3DRS_WRAP0, 0);
        SetRenderState(D3DRS_WRAP1, 0);
        SetPixelShader(0);
        break;
    // Mode 1 has lighting with material specular but no depth test; Clear uses depth 0 in this
    // mode.
    case 1:
        SetRenderState(D3DRS_ZENABLE, FALSE);
        SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        SetRenderState(D3DRS_ZBIAS, 1);
        SetRenderState(D3DRS_LIGHTING, TRUE);
        SetRenderState(D3DRS_FOGENABLE, FALSE);
        SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
        SetRenderState(D3DRS_SPECULARENABLE, TRUE);
        SetRenderState(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL);
        SetRenderState(D3DRS_WRAP0, 0);
        SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
        SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        blending();
        setStageDefaults();
        break;
    // Modes 2 to 4 share one setup: a less-or-equal depth test with depth writes, and stage 0
    // multiplying the current colour by its texture. Disabling stage 1 ends the stage cascade
    // after stage 0.
    case 2:
    case 3:
    case 4:
        SetRenderState(D3DRS_ZENABLE, TRUE);
        SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
        SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        SetRenderState(D3DRS_ZBIAS, 1);
        SetRenderState(D3DRS_LIGHTING, TRUE);
        SetRenderState(D3DRS_FOGENABLE, FALSE);
        SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
        SetRenderState(D3DRS_SPECULARENABLE, TRUE);
        SetRenderState(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL);
        SetRenderState(D3DRS_WRAP0, 0);
        SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
        SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
        SetRenderState(D3DRS_STENCILENABLE, FALSE);
        blending();
        setStageDefaults();
        SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_CURRENT);
        SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TEXTURE);
        SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        break;
    // Mode 5 turns off depth, lighting, normalization and specular.
    case 5:
        SetRenderState(D3DRS_ZENABLE, FALSE);
        SetRenderState(D3DRS_LIGHTING, FALSE);
        SetRenderState(D3DRS_FOGENABLE, FALSE);
        SetRenderState(D3DRS_NORMALIZENORMALS, FALSE);
        SetRenderState(D3DRS_SPECULARENABLE, FALSE);
        SetRenderState(D3DRS_WRAP0, 0);
        SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
        SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
        blending();
        setStageDefaults();
        break;
    // Any other mode value gets only the setup common to all modes above.
    default:
        break;
    }
}
} // namespace Graphics
