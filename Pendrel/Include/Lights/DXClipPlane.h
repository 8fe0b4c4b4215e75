// Graphics::DXClipPlane: a volume effect that clips its items by the plane of its transform.
#pragma once

#include "Pendrel/Include/Renderer/VolumeEffect.h"
#include "math/Plane.h"

#include <string>

namespace Graphics
{
// The plane passes through the transform's translation with its first row as normal. Applying
// the effect takes the renderer's next user clip plane. Holds nothing on the device.
class DXClipPlane : public DXVolumeEffect
{
public:
    // Normal and distance 0 (clips nothing) until the first transform.
    DXClipPlane() = default;

    const std::string& GetClassName() const override;
    float GetLoadPriority() const override { return 0.0f; }
    int GetStep() const override { return 0; }
    int GetMaxStep() const override { return 0; }
    void LoadToStep(int) override {}
    void Unload(int) override {}
    // The base's data, then normal x, y, z and d as four floats.
    void serialize(Brastel::Common::Serializer& serializer) override;

    float GetRange() const override { return 1e10f; }
    // A zero first row leaves the plane clipping nothing.
    void SetTransform(const Matrix4& transform) override;
    void* GetParamBlock() override { return &arguments_; }
    void Apply(int pass) override;
    int GetProjectedKind() const override { return 0; }
    bool IsLocalLight() const override { return false; }

    const Plane& GetPlane() const { return plane_; }

private:
    PtrArray<float> arguments_; // never filled
    Plane plane_;
};

// Creator of the kinds "clip plane" and "DXClipPlane".
Resource* createDXClipPlane(int type, const std::string& name);
} // namespace Graphics
