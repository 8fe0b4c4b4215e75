// The fog effect and the renderer's current fog.
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Renderer/VolumeEffect.h"
#include "common/include/Serializer/Serializer.h"

namespace Graphics
{
// A default-made fog becomes the renderer's current fog as soon as a renderer exists. The other
// constructor does not register itself.
DXFog::DXFog()
{
    if (globalRendererRef && *globalRendererRef) (*globalRendererRef)->SetFog(this);
}

DXFog::DXFog(float start, float end, uint32_t color) : start_(start), end_(end)
{
    // The colour is packed as ARGB. For example, 0x00FFFFFF gives red, green and blue of 1 and
    // alpha 0.
    color_[0] = static_cast<float>((color >> 16) & 0xFF) / 255.0f;
    color_[1] = static_cast<float>((color >> 8) & 0xFF) / 255.0f;
    color_[2] = static_cast<float>(color & 0xFF) / 255.0f;
    color_[3] = static_cast<float>((color >> 24) & 0xFF) / 255.0f;
}

// The renderer's fog is cleared only when it is this one, so the renderer is never left pointing
// at a destroyed fog.
DXFog::~DXFog()
{
    if (globalRendererRef && *globalRendererRef && (*globalRendererRef)->GetFog() == this)
        (*globalRendererRef)->SetFog(nullptr);
}

const std::string& DXFog::GetClassName() const
{
    static const std::string name = "DXFog";
    return name;
}

// Writes start, end, then the four colour channels. The parameters are not serialised.
void DXFog::serialize(Brastel::Common::Serializer& serializer)
{
    serializer << start_ << end_;
    for (float& c : color_) serializer << c;
}

// The argument is ignored; applying makes this the current fog.
void DXFog::Apply(int)
{
    if (globalRendererRef && *globalRendererRef) (*globalRendererRef)->SetFog(this);
}

void DXFog::SetColor(float r, float g, float b, float a)
{
    color_[0] = r;
    color_[1] = g;
    color_[2] = b;
    color_[3] = a;
}

void DXFog::SetParams(float p0, float p1, float p2)
{
    params_[0] = p0;
    params_[1] = p1;
    params_[2] = p2;
}

void DXFog::GetColor(float& r, float& g, float& b, float& a) const
{
    r = color_[0];
    g = color_[1];
    b = color_[2];
    a = color_[3];
}

void DXFog::GetParams(float& p0, float& p1, float& p2) const
{
    p0 = params_[0];
    p1 = params_[1];
    p2 = params_[2];
}
} // namespace Graphics
