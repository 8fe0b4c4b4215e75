// Volume effects: resources of type 5 that act on the items they are attached to (lights, clip
// planes, fog). DXFog is the fog the materials read through the renderer.
#pragma once

#include "Pendrel/Include/Resourcer/PtrArray.h"
#include "Pendrel/Include/Resourcer/Resource.h"
#include "math/Matrix.h"

#include <cstdint>

namespace Graphics
{
class Light;
class Fog;

class VolumeEffect : public Resource
{
public:
    VolumeEffect() { type_ = 5; }
    virtual float GetRange() const = 0;
    virtual void SetTransform(const Matrix4& transform) = 0;
    virtual Matrix4 GetTransform() const = 0;
    virtual void* GetParamBlock() = 0;
    virtual void Apply(int pass) = 0;
    virtual Light* GetLight() { return nullptr; }
    virtual Fog* GetFog() { return nullptr; }
};

// A volume effect with a placement (identity until set).
class DXVolumeEffect : public VolumeEffect
{
public:
    void SetTransform(const Matrix4& transform) override { transform_ = transform; }
    Matrix4 GetTransform() const override { return transform_; }
    // Above 0 the effect is drawn through the projected-light passes.
    virtual int GetProjectedKind() const = 0;
    virtual bool IsLocalLight() const = 0;

protected:
    Matrix4 transform_;
};

class Fog
{
public:
    virtual void SetStart(float start) = 0;
    virtual void SetEnd(float end) = 0;
    virtual void SetColor(float r, float g, float b, float a) = 0;
    // Three further values the materials read.
    virtual void SetParams(float p0, float p1, float p2) = 0;
    virtual float GetStart() const = 0;
    virtual float GetEnd() const = 0;
    virtual void GetColor(float& r, float& g, float& b, float& a) const = 0;
    virtual void GetParams(float& p0, float& p1, float& p2) const = 0;

protected:
    ~Fog() = default;
};

class DXFog : public DXVolumeEffect, public Fog
{
public:
    // Start 0, end 80000, white with alpha 0; becomes the renderer's current fog.
    DXFog();
    // Colour from 0xAARRGGBB; does not become the renderer's fog.
    DXFog(float start, float end, uint32_t color);
    // Leaves the renderer without a fog when it was the current one.
    ~DXFog() override;

    const std::string& GetClassName() const override;
    float GetLoadPriority() const override { return 0.0f; }
    int GetStep() const override { return 0; }
    int GetMaxStep() const override { return 0; }
    void LoadToStep(int) override {}
    void Unload(int) override {}
    // Start, end and colour as six floats; the params are not stored.
    void serialize(Brastel::Common::Serializer& serializer) override;

    float GetRange() const override { return 1e10f; }
    void* GetParamBlock() override { return &arguments_; }
    void Apply(int pass) override;
    Fog* GetFog() override { return this; }
    int GetProjectedKind() const override { return 0; }
    bool IsLocalLight() const override { return false; }

    void SetStart(float start) override { start_ = start; }
    void SetEnd(float end) override { end_ = end; }
    void SetColor(float r, float g, float b, float a) override;
    void SetParams(float p0, float p1, float p2) override;
    float GetStart() const override { return start_; }
    float GetEnd() const override { return end_; }
    void GetColor(float& r, float& g, float& b, float& a) const override;
    void GetParams(float& p0, float& p1, float& p2) const override;

private:
    float start_ = 0;
    float end_ = 80000;
    float color_[4] = {1, 1, 1, 0};
    PtrArray<void*> arguments_; // nothing fills it
    float params_[3] = {0, 100, 0};
};
} // namespace Graphics
