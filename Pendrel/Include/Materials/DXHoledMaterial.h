// Graphics::DXHoledMaterial: the default material's lighting and texturing with alpha test in
// place of blending, two-sided, without the fog map.
#pragma once

#include "Pendrel/Include/Materials/DXDefMaterial.h"

namespace Graphics
{
class DXHoledMaterial : public DXDefMaterial
{
public:
    const std::string& GetClassName() const override;
    // Once loaded the flag word is exactly materialBlended and the material is registered.
    void LoadToStep(int step) override;
    void Unload(int step) override;
    void Render(const RenderItem& item) override;
    virtual bool IsHoled() { return true; }
};
} // namespace Graphics
