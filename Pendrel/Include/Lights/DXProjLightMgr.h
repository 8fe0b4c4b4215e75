// DXProjLightMgr: the extra additive passes of the projected and omni lights over drawn items.
#pragma once

#include "Pendrel/Include/Resourcer/PtrArray.h"
#include "platform/d3d8/d3d8.h"

#include <map>

struct Matrix4;

namespace Graphics
{
class DXCubeTexture;
class DXRenderer;
class DXVolumeEffect;
struct RenderItem;

// Held by the renderer, which feeds it the lights of each new effect list. A projected light gets
// one pass over the items its frustum touches (fixed pipeline or shaders); an omni light one
// shader pass over the items within its range. The omni passes need shader support.
class DXProjLightMgr
{
public:
    explicit DXProjLightMgr(DXRenderer& renderer);
    ~DXProjLightMgr();
    DXProjLightMgr(const DXProjLightMgr&) = delete;
    DXProjLightMgr& operator=(const DXProjLightMgr&) = delete;

    static constexpr unsigned VertexShaderKey(unsigned n, unsigned diff) { return diff << 16 | (n & 0xFFFFFF) << 8 | 1; }
    static constexpr unsigned PixelShaderKey(unsigned n, unsigned diff) { return diff << 16 | (n & 0xFFFFFF) << 8 | 2; }

    // Light kind 2 joins the omni list, any other the projected list; an effect without a light
    // interface joins neither.
    void AddLight(DXVolumeEffect* effect);
    void ClearLights();
    // Whether the projected passes can use shaders; loads the projected-light shaders once.
    bool PrepareShaders();
    void RenderLightPasses(RenderItem* const* items, int count, bool useShaders);
    // Releases the cached projected-light shaders and forgets the lights and the caps answer.
    void ReleaseShaders();
    void ReleaseOmniShaders();
    // After the renderer deleted every shader: forgets all handles, releasing none.
    void ReleaseShaderCache();

    int GetProjectedLightCount() const { return projected_.size(); }
    int GetOmniLightCount() const { return omni_.size(); }

private:
    bool CheckCaps();
    bool LoadShaders(unsigned diff, unsigned n);
    int SetupPass(bool useShaders, int light);
    void SetShaderConstants(const Matrix4& world, int firstLight);
    void BindShaders(bool diff, int n);
    bool SetupOmniPass(const Matrix4& world, int light, bool textured);
    void RestoreStates(bool useShaders);
    void ResetPassStates();
    // Closing states of the omni passes.
    void EndOmniPasses();
    bool PrepareVectorCube();

    std::map<unsigned, DWORD> cache_;
    PtrArray<DXVolumeEffect*> projected_;
    PtrArray<DXVolumeEffect*> omni_;
    // Textured vertex, textured pixel, untextured vertex, untextured pixel; 0 = not created.
    DWORD omniShaders_[4] = {};
    DXCubeTexture* vectorCube_ = nullptr;
    DXRenderer& renderer_;
    bool capsTested_ = false;
    bool capsOk_ = false;
    bool shadersPrepared_ = false;
    DWORD zBias_ = 0;
};
} // namespace Graphics
