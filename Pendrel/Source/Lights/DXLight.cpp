// The Direct3D device light and its creator.
#include "Pendrel/Include/Lights/DXLight.h"

#include "Pendrel/Include/Lights/LightRecord.h"
#include "Pendrel/Include/Renderer/DXRenderer.h"

namespace Graphics
{
namespace
{
DXRenderer* currentRenderer() { return globalRendererRef ? *globalRendererRef : nullptr; }
} // namespace

// The record starts from lightrecord::initial with 1.0. deviceIndex_ of -1 marks a light not yet
// added to the renderer.
DXLight::DXLight() : record_(lightrecord::initial(1.0f)) {}

DXLight::~DXLight()
{
    // A destroyed light must not stay registered as the renderer's sun.
    if (DXRenderer* r = currentRenderer(); r && r->GetSun() == this) r->SetSun(nullptr);
}

const std::string& DXLight::GetClassName() const
{
    static const std::string name = "DXLight";
    return name;
}

void DXLight::LoadToStep(int)
{
    // The light is added at most once per load; an index other than -1 means it is already on the
    // device.
    if (deviceIndex_ != -1) return;
    if (DXRenderer* r = currentRenderer()) deviceIndex_ = static_cast<int>(r->AddLight(record_));
}

// Unload only forgets the slot and does not remove the light from the renderer.
void DXLight::Unload(int) { deviceIndex_ = -1; }

void DXLight::push()
{
    // Setters always update record_, but the record reaches the device only while the light holds
    // a slot.
    if (deviceIndex_ == -1) return;
    if (DXRenderer* r = currentRenderer()) r->SetLight(static_cast<DWORD>(deviceIndex_), record_);
}

void DXLight::SetTransform(const Matrix4& transform)
{
    DXVolumeEffect::SetTransform(transform);
    record_.Position = {transform.translation.x, transform.translation.y, transform.translation.z};
    // The direction is taken from the transform's first rotation row.
    const Vector3& x = transform.rot[0];
    record_.Direction = {x.x, x.y, x.z};
    push();
}

void DXLight::Apply(int)
{
    if (deviceIndex_ == -1) return;
    if (DXRenderer* r = currentRenderer())
    {
        // A device reset forgets its lights; the index alone would enable a default light.
        r->SetLight(static_cast<DWORD>(deviceIndex_), record_);
        r->EnableLight(static_cast<DWORD>(deviceIndex_), this, true);
    }
}

void DXLight::SetType(int type)
{
    switch (type)
    {
    // An ambient light becomes a directional light with zero diffuse and specular and full
    // ambient, so only its ambient term lights anything.
    case lightAmbient:
        record_.Type = D3DLIGHT_DIRECTIONAL;
        record_.Diffuse = {0, 0, 0, 0};
        record_.Specular = {0, 0, 0, 0};
        record_.Ambient = {1, 1, 1, 1};
        break;
    case lightPoint: record_.Type = D3DLIGHT_POINT; break;
    case lightSpot: record_.Type = D3DLIGHT_SPOT; break;
    default: record_.Type = D3DLIGHT_DIRECTIONAL; break;
    }
    // type_ keeps the caller's type code, while record_.Type holds the Direct3D type.
    type_ = type;
    push();
}

void DXLight::SetAmbient(const Vector3& color)
{
    record_.Ambient = lightrecord::color(color);
    push();
}

void DXLight::SetDiffuse(const Vector3& color)
{
    record_.Diffuse = lightrecord::color(color);
    push();
}

void DXLight::SetSpecular(const Vector3& color)
{
    record_.Specular = lightrecord::color(color);
    push();
}

void DXLight::SetCone(float outer, float inner)
{
    // Phi is the outer cone angle and Theta the inner one, as Direct3D names them.
    record_.Phi = outer;
    record_.Theta = inner;
    push();
}

void DXLight::SetAttenuation(float a0, float a1, float a2, float range)
{
    lightrecord::setAttenuation(record_, a0, a1, a2, range);
    push();
}

Vector3 DXLight::GetAmbient() const { return lightrecord::rgb(record_.Ambient); }
Vector3 DXLight::GetDiffuse() const { return lightrecord::rgb(record_.Diffuse); }
Vector3 DXLight::GetSpecular() const { return lightrecord::rgb(record_.Specular); }

void DXLight::GetCone(float& outer, float& inner) const
{
    outer = record_.Phi;
    inner = record_.Theta;
}

void DXLight::GetAttenuation(float& a0, float& a1, float& a2, float& range) const
{
    a0 = record_.Attenuation0;
    a1 = record_.Attenuation1;
    a2 = record_.Attenuation2;
    range = record_.Range;
}

D3DXVECTOR4 DXLight::GetLightVector() const
{
    // The vector points opposite the light's direction, toward the light, with w set to 1.
    return D3DXVECTOR4(-record_.Direction.x, -record_.Direction.y, -record_.Direction.z, 1.0f);
}

Resource* createDXLight(int, const std::string& name)
{
    auto* light = new DXLight;
    // A light named "Sun" becomes the renderer's sun, but only when a renderer exists at creation.
    if (name == "Sun")
        if (DXRenderer* r = currentRenderer()) r->SetSun(light);
    return light;
}
} // namespace Graphics
