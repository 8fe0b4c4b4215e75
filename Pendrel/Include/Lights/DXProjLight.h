// Graphics::DXProjLight: a spot light that projects a texture onto the geometry in its cone.
#pragma once

#include "Pendrel/Include/Lights/Light.h"
#include "Pendrel/Include/Renderer/VolumeEffect.h"
#include "math/ClipVolume.h"
#include "platform/d3d8/d3d8.h"
#include "platform/d3dx/d3dx8math.h"

#include <string>

namespace Graphics
{
class DXTexture;

// Drawn only by the extra passes of the projected-light manager: with the fixed pipeline through
// a directional device light and a projective texture stage, or with shaders fed by the texture
// matrix and the object-space vectors. Loading fetches the projected texture by name and adds the
// device light; from then on every colour, cone and attenuation change reaches the device light.
class DXProjLight : public DXVolumeEffect, public Light
{
public:
    DXProjLight();
    ~DXProjLight() override;

    bool Init(const std::string& name) override;
    const std::string& GetClassName() const override;
    float GetLoadPriority() const override { return 1.0f; }
    int GetStep() const override { return step_; }
    int GetMaxStep() const override { return 1; }
    // Waits (step 0) while the texture is missing or not loaded yet.
    void LoadToStep(int step) override;
    // Forgets the device index; the texture stays referenced and the device light as it is.
    void Unload(int step) override;
    void Touch() override;

    float GetRange() const override { return range_; }
    // Moves the frustum and the projection; the device record follows only at the next setter.
    void SetTransform(const Matrix4& transform) override;
    void* GetParamBlock() override { return &arguments_; }
    void Apply(int) override {}
    Light* GetLight() override { return this; }
    int GetProjectedKind() const override { return 1; }
    bool IsLocalLight() const override { return true; }

    // 0 to 3 project "SpotLight.dds"; other values leave no texture, so the light never loads.
    void SetType(int type) override;
    void SetAmbient(const Vector3& color) override;
    void SetDiffuse(const Vector3& color) override;
    void SetSpecular(const Vector3& color) override;
    void SetCone(float outer, float inner) override;
    void SetAttenuation(float a0, float a1, float a2, float range) override;
    using Light::GetType;
    int GetLightKind() const override { return type_; }
    Vector3 GetAmbient() const override { return ambient_; }
    Vector3 GetDiffuse() const override { return diffuse_; }
    Vector3 GetSpecular() const override { return specular_; }
    void GetCone(float& outer, float& inner) const override;
    void GetAttenuation(float& a0, float& a1, float& a2, float& range) const override;

    // Fixed-pipeline set-up of the light's pass on a texture stage (0 is expected); returns the next
    // free stage, or the stage unchanged when the light is not loaded.
    int SetupStage(int stage);
    // Shader-pipeline set-up: the projected texture and its sampling states on the stage.
    void SetupShaderStage(int stage);
    // world x light view x light projection x bias, transposed for four shader constants; the
    // identity without a world matrix.
    void GetTextureMatrix(D3DXMATRIX& out, const Matrix4* world) const;
    // The light's direction (unit) and position in the world matrix's object space, w 0 each.
    void GetObjectSpaceVectors(const Matrix4& world, D3DXVECTOR4& direction, D3DXVECTOR4& position) const;
    void DisableDeviceLight();
    const ClipVolumePlanes& GetClipVolume() const { return clip_; }
    // The record the device light receives.
    const D3DLIGHT8& GetD3DLight() const { return record_; }
    int GetDeviceIndex() const { return deviceIndex_; }
    DXTexture* GetProjectedTexture() const { return texture_; }
    const std::string& GetTextureName() const { return textureName_; }
    // Light view x light projection x bias: camera space of the light to texture coordinates.
    D3DXMATRIX GetProjection() const;
    // Loaded, with its texture on the device, and a placement and cone that project: a finite
    // position, a direction of finite nonzero length, 0 < outer cone < pi and a range above 0.
    bool CanProject() const;

private:
    void UpdateRecord();
    void ParametersChanged();
    void RebuildClipVolume();
    bool HasDeviceTexture() const;

    DXTexture* texture_ = nullptr; // the resource manager's
    std::string textureName_;
    PtrArray<float> arguments_; // never filled
    int step_ = 0;
    bool loaded_ = false;
    int type_ = 0;
    D3DLIGHT8 record_{};
    int deviceIndex_ = -1;
    D3DMATERIAL8 material_{};
    ClipVolumePlanes clip_;
    Vector3 ambient_;
    Vector3 diffuse_;
    Vector3 specular_;
    float outer_ = 0;
    float inner_ = 0;
    float a0_ = 1;
    float a1_ = 0;
    float a2_ = 0;
    float range_ = 100;
};

// Creator of the kinds "ProjLight" and "DXProjLight": a spot light (type 3) projecting "SpotLight.dds".
Resource* createDXProjLight(int type, const std::string& name);
} // namespace Graphics
