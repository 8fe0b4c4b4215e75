// The renderer's state caches, texture stages, clip planes and frame operations.
#include "Pendrel/Include/Renderer/DXRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Graphics
{
namespace
{
DWORD toByte(float v)
{
    const float clamped = std::clamp(v, 0.0f, 1.0f);
    return static_cast<DWORD>(std::nearbyint(clamped * 255.0f));
}
} // namespace

DWORD colorToARGB(float r, float g, float b, float a)
{
    return toByte(a) << 24 | toByte(r) << 16 | toByte(g) << 8 | toByte(b);
}

void DXRenderer::ResetStateCache()
{
    std::memset(renderStates_.data(), 0xCD, sizeof renderStates_);
    std::memset(stageStates_.data(), 0xCD, sizeof stageStates_);
}

HRESULT DXRenderer::SetRenderState(D3DRENDERSTATETYPE state, DWORD value)
{
    const auto index = static_cast<size_t>(state);
    if (index < renderStates_.size())
    {
        if (renderStates_[index] == value) return S_OK;
        renderStates_[index] = value;
    }
    return device_ ? device_->SetRenderState(state, value) : D3DERR_INVALIDCALL;
}

HRESULT DXRenderer::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value)
{
    const auto index = static_cast<size_t>(type);
    if (stage < stageStates_.size() && index < stageStates_[stage].size())
    {
        if (stageStates_[stage][index] == value) return S_OK;
        stageStates_[stage][index] = value;
    }
    return device_ ? device_->SetTextureStageState(stage, type, value) : D3DERR_INVALIDCALL;
}

int DXRenderer::ResetTextureStages()
{
    const DWORD count = device_ ? caps_.MaxSimultaneousTextures : 2;
    stages_.assign(count, Stage{});
    if (device_)
        for (DWORD stage = 0; stage < count; ++stage) device_->SetTexture(stage, nullptr);
    return static_cast<int>(count);
}

UINT DXRenderer::AddClipPlane()
{
    const int index = clipPlaneCount_;
    clipPlaneMask_ |= 1u << (clipPlaneCount_ % 32);
    SetRenderState(D3DRS_CLIPPLANEENABLE, clipPlaneMask_);
    ++clipPlaneCount_;
    return static_cast<UINT>(index);
}

void DXRenderer::ResetClipPlanes()
{
    clipPlaneCount_ = 0;
    clipPlaneMask_ = 0;
    SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
}

const char* DXRenderer::targetName(Texture* texture)
{
    // Render-target textures are set only through SetRenderTarget, which names them itself.
    return texture ? "texture" : "0";
}

void DXRenderer::Clear(bool target, bool depth, bool stencil, const float* color)
{
    if (!initialized_) return;
    DWORD flags = 0;
    if (target) flags |= D3DCLEAR_TARGET;
    if (depth) flags |= D3DCLEAR_ZBUFFER;
    if (stencil && depthFormat_ != D3DFMT_D16) flags |= D3DCLEAR_STENCIL;
    const DWORD argb = color ? colorToARGB(color[0], color[1], color[2], 0.0f) : colorToARGB(0.56f, 0.84f, 0.87f, 0.0f);
    const HRESULT result = device_->Clear(0, nullptr, flags, argb, renderMode_ == 1 ? 0.0f : 1.0f, 0);
    if (FAILED(result))
        printDXError(this, result, "DXRenderer::Clear(...) [back: %s, z: %s]", targetName(colorTarget_),
                     targetName(depthTarget_));
    raise(eventClear, [](RendererCallback* c) { c->OnClear(); });
}

HRESULT DXRenderer::BeginScene()
{
    const HRESULT result = device_ ? device_->BeginScene() : D3DERR_INVALIDCALL;
    raise(eventBeginScene, [](RendererCallback* c) { c->OnBeginScene(); });
    worldTransform_ = reinterpret_cast<const void*>(1);
    effectList_ = reinterpret_cast<const void*>(1);
    return result;
}

HRESULT DXRenderer::EndScene()
{
    raise(eventEndScene, [](RendererCallback* c) { c->OnEndScene(); });
    return device_ ? device_->EndScene() : D3DERR_INVALIDCALL;
}

void DXRenderer::ResetStreams()
{
    stream_ = nullptr;
    raise(eventResetStreams, [](RendererCallback* c) { c->OnResetStreams(); });
}
} // namespace Graphics
