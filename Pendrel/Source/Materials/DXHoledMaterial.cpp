// The alpha-tested, two-sided variant of the default material.
#include "Pendrel/Include/Materials/DXHoledMaterial.h"

#include "Pendrel/Include/Geometry/DXGeometry.h"
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Renderer/RenderItem.h"
#include "Pendrel/Include/Textures/Texture.h"

namespace Graphics
{
const std::string& DXHoledMaterial::GetClassName() const
{
    static const std::string name = "holed standart";
    return name;
}

// A loaded material returns at once. A step of 0 or below runs only the default load; a positive
// step also marks the material blended and registers it once.
void DXHoledMaterial::LoadToStep(int step)
{
    if (loaded_)
        return;
    DXDefMaterial::LoadToStep(step);
    if (step <= 0)
        return;
    flags_ = materialBlended;
    if (!IsRegistered())
        Register();
}

// Only a full unload, at step 0 or below, unregisters.
void DXHoledMaterial::Unload(int step)
{
    DXDefMaterial::Unload(step);
    if (step <= 0 && IsRegistered())
        Unregister();
}

void DXHoledMaterial::Render(const RenderItem& item)
{
    // The texture is touched even when nothing is drawn.
    if (baseTexture_)
        baseTexture_->Touch();
    if (!loaded_ || !item.geometry || !renderer || !renderer->GetDevice())
        return;
    // Argument 0, with a default of 1, is the factor passed to the alpha-tested state setup.
    const float a = item.arguments.size() >= 1 ? static_cast<float>(item.arguments.at(0)) : 1.0f;
    SetAlphaTestedStates(a);

    auto* geometry = dynamic_cast<DXGeometry*>(item.geometry);
    renderer->SetVertexShader(geometry ? geometry->GetFVF() : 0);
    renderer->SetPixelShader(0);
    renderer->ApplyTextures();
    item.geometry->Draw(item);
}
} // namespace Graphics
