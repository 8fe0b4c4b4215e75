// Graphics::Light: the parameter interface of every light, in Direct3D terms.
#pragma once

#include "math/Vector3.h"

namespace Graphics
{
// Light kinds of Light::SetType; any value but these three is a directional light.
enum LightKind : int
{
    lightAmbient = 0, // no diffuse or specular part, white ambient
    lightPoint = 2,
    lightSpot = 3,
};

// Colours are r, g, b in a Vector3; angles are radians. The kind is read through a slot of its
// own: lights are also resources, whose GetType is the resource type, and one override must not
// answer both.
class Light
{
public:
    virtual void SetType(int type) = 0;
    virtual void SetAmbient(const Vector3& color) = 0;
    virtual void SetDiffuse(const Vector3& color) = 0;
    virtual void SetSpecular(const Vector3& color) = 0;
    virtual void SetCone(float outer, float inner) = 0;
    virtual void SetAttenuation(float a0, float a1, float a2, float range) = 0;
    int GetType() const { return GetLightKind(); }
    virtual int GetLightKind() const = 0;
    virtual Vector3 GetAmbient() const = 0;
    virtual Vector3 GetDiffuse() const = 0;
    virtual Vector3 GetSpecular() const = 0;
    virtual void GetCone(float& outer, float& inner) const = 0;
    virtual void GetAttenuation(float& a0, float& a1, float& a2, float& range) const = 0;

protected:
    ~Light() = default;
};
} // namespace Graphics
