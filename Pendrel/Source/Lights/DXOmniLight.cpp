// The shader-drawn point light and its creator, which falls back to a device point light.
#include "Pendrel/Include/Lights/DXOmniLight.h"

#include "Pendrel/Include/Lights/DXLight.h"
#include "Pendrel/Include/Lights/LightRecord.h"
#include "Pendrel/Include/Renderer/DXRenderer.h"

namespace Graphics
{
// Setters below write straight into this record, and the colour getters read back from it; the
// record is where this light keeps its colours, attenuation and placement.
DXOmniLight::DXOmniLight() : record_(lightrecord::initial(0.0f)) {}

const std::string& DXOmniLight::GetClassName() const
{
    static const std::string name = "DXOmniLight";
    return name;
}

void DXOmniLight::SetTransform(const Matrix4& transform)
{
    DXVolumeEffect::SetTransform(transform);
    // Position comes from the translation and direction from the first rotation row, so the record
    // follows every transform given to the volume effect.
    record_.Position = {transform.translation.x, transform.translation.y, transform.translation.z};
    const Vector3& x = transform.rot[0];
    record_.Direction = {x.x, x.y, x.z};
}

void DXOmniLight::SetAmbient(const Vector3& color) { record_.Ambient = lightrecord::color(color); }
void DXOmniLight::SetDiffuse(const Vector3& color) { record_.Diffuse = lightrecord::color(color); }
void DXOmniLight::SetSpecular(const Vector3& color) { record_.Specular = lightrecord::color(color); }

void DXOmniLight::SetCone(float outer, float inner)
{
    record_.Phi = outer;
    record_.Theta = inner;
}

void DXOmniLight::SetAttenuation(float a0, float a1, float a2, float range)
{
    lightrecord::setAttenuation(record_, a0, a1, a2, range);
}

Vector3 DXOmniLight::GetAmbient() const { return lightrecord::rgb(record_.Ambient); }
Vector3 DXOmniLight::GetDiffuse() const { return lightrecord::rgb(record_.Diffuse); }
Vector3 DXOmniLight::GetSpecular() const { return lightrecord::rgb(record_.Specular); }

void DXOmniLight::GetCone(float& outer, float& inner) const
{
    // A point light lights all round.
    outer = 6.2831855f;
    inner = 6.2831855f;
}

void DXOmniLight::GetAttenuation(float& a0, float& a1, float& a2, float& range) const
{
    a0 = record_.Attenuation0;
    a1 = record_.Attenuation1;
    a2 = record_.Attenuation2;
    range = record_.Range;
}

namespace
{
// True only when the low byte and the byte above it are both non-zero; e.g. 0x0101 gives 1 and 1,
// so true, while 0x0100 fails on its low byte.
bool bothBytesSet(DWORD version) { return (version & 0xFF) != 0 && ((version >> 8) & 0xFF) != 0; }
} // namespace

// Returns the shader-drawn light only when a renderer exists and both its vertex and pixel shader
// versions pass bothBytesSet; otherwise a device light is made with the given type and name.
Resource* createDXOmniLight(int type, const std::string& name)
{
    // A missing global reference and one that points at null both leave r null, which takes the
    // device-light path.
    const DXRenderer* r = globalRendererRef ? *globalRendererRef : nullptr;
    if (r && bothBytesSet(r->GetCaps().VertexShaderVersion) && bothBytesSet(r->GetCaps().PixelShaderVersion))
        return new DXOmniLight;
    auto* light = static_cast<DXLight*>(createDXLight(type, name));
    // Whatever type was asked for, the fallback device light is made a point light.
    light->SetType(lightPoint);
    return light;
}
} // namespace Graphics
