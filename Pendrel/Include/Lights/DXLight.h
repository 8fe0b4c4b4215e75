// Graphics::DXLight: a Direct3D device light whose device copy follows every change once loaded.
#pragma once

#include "Pendrel/Include/Lights/Light.h"
#include "Pendrel/Include/Renderer/VolumeEffect.h"
#include "platform/d3d8/d3d8.h"
#include "platform/d3dx/d3dx8math.h"

#include <string>

namespace Graphics
{
// Loading takes a device light index from the renderer (the light starts disabled there);
// applying the effect enables it. From then on every setter and transform sends the record again.
class DXLight : public DXVolumeEffect, public Light
{
public:
    DXLight();
    // Leaves the renderer without a sun when this light was its sun.
    ~DXLight() override;

    const std::string& GetClassName() const override;
    float GetLoadPriority() const override { return 1.0f; }
    int GetStep() const override { return deviceIndex_ != -1 ? 1 : 0; }
    int GetMaxStep() const override { return 1; }
    void LoadToStep(int step) override;
    // Forgets the index; the device light is left as it is.
    void Unload(int step) override;

    float GetRange() const override { return record_.Range; }
    // Position from the translation row, direction from the first row.
    void SetTransform(const Matrix4& transform) override;
    void* GetParamBlock() override { return &arguments_; }
    void Apply(int pass) override;
    Light* GetLight() override { return this; }
    int GetProjectedKind() const override { return 0; }
    bool IsLocalLight() const override { return false; }

    void SetType(int type) override;
    void SetAmbient(const Vector3& color) override;
    void SetDiffuse(const Vector3& color) override;
    void SetSpecular(const Vector3& color) override;
    void SetCone(float outer, float inner) override;
    void SetAttenuation(float a0, float a1, float a2, float range) override;
    // The light kind; the resource type stays Resource::GetType.
    using Light::GetType;
    int GetLightKind() const override { return type_; }
    Vector3 GetAmbient() const override;
    Vector3 GetDiffuse() const override;
    Vector3 GetSpecular() const override;
    void GetCone(float& outer, float& inner) const override;
    void GetAttenuation(float& a0, float& a1, float& a2, float& range) const override;

    // The direction towards the light, w 1.
    D3DXVECTOR4 GetLightVector() const;
    void GetD3DLight(D3DLIGHT8& light) const { light = record_; }
    // -1 while the light is not on the device.
    int GetDeviceIndex() const { return deviceIndex_; }

protected:
    // Sends the record to the device light when there is one.
    void push();

    D3DLIGHT8 record_;
    // The kind last set, not the record's Direct3D type; 2 until the first SetType.
    int type_ = lightPoint;
    int deviceIndex_ = -1;
    // The effect's parameter values; a DXLight neither fills nor reads them.
    PtrArray<float> arguments_;
};

// Creator of the kinds "Light" and "DXLight"; a light made under the name "Sun" becomes the
// renderer's sun.
Resource* createDXLight(int type, const std::string& name);
} // namespace Graphics
