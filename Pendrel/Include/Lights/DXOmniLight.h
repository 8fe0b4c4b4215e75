// Graphics::DXOmniLight: a point light drawn only by the shader passes of the projected lights.
#pragma once

#include "Pendrel/Include/Lights/Light.h"
#include "Pendrel/Include/Renderer/VolumeEffect.h"
#include "platform/d3d8/d3d8.h"
#include "platform/d3dx/d3dx8math.h"

#include <string>

namespace Graphics
{
// The device never sees it: only its colours, position, range and attenuation matter, and none
// of its operations calls the renderer. Its kind is always a point light.
class DXOmniLight : public DXVolumeEffect, public Light
{
public:
    DXOmniLight();

    const std::string& GetClassName() const override;
    float GetLoadPriority() const override { return 1.0f; }
    int GetStep() const override { return loaded_; }
    int GetMaxStep() const override { return 1; }
    void LoadToStep(int) override { loaded_ = 1; }
    void Unload(int) override { loaded_ = 0; }

    float GetRange() const override { return record_.Range; }
    void SetTransform(const Matrix4& transform) override;
    void* GetParamBlock() override { return &arguments_; }
    void Apply(int) override {}
    Light* GetLight() override { return this; }
    int GetProjectedKind() const override { return 3; }
    bool IsLocalLight() const override { return true; }

    void SetType(int) override {}
    void SetAmbient(const Vector3& color) override;
    void SetDiffuse(const Vector3& color) override;
    void SetSpecular(const Vector3& color) override;
    // Kept, but GetCone always answers a full turn.
    void SetCone(float outer, float inner) override;
    void SetAttenuation(float a0, float a1, float a2, float range) override;
    // The light kind; the resource type stays Resource::GetType.
    using Light::GetType;
    int GetLightKind() const override { return lightPoint; }
    Vector3 GetAmbient() const override;
    Vector3 GetDiffuse() const override;
    Vector3 GetSpecular() const override;
    void GetCone(float& outer, float& inner) const override;
    void GetAttenuation(float& a0, float& a1, float& a2, float& range) const override;

    D3DXVECTOR4 GetLightVector() const { return D3DXVECTOR4(0, 0, 0, 1); }
    void GetD3DLight(D3DLIGHT8& light) const { light = record_; }
    int GetDeviceIndex() const { return -1; }

private:
    uint8_t loaded_ = 0;
    D3DLIGHT8 record_;
    PtrArray<float> arguments_; // never filled
};

// Creator of the kinds "OmniLight" and "DXOmniLight": an omni light when the renderer's device
// runs vertex and pixel shaders (both versions with nonzero major and minor parts), otherwise a
// fixed-function point DXLight.
Resource* createDXOmniLight(int type, const std::string& name);
} // namespace Graphics
