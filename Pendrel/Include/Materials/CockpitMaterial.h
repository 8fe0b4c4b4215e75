// Graphics::CockpitMaterial: the default material for cockpit interiors: white ambient on
// textured surfaces, no fog map, depth off unless the item asks for it.
#pragma once

#include "Pendrel/Include/Materials/DXDefMaterial.h"

namespace Graphics
{
class CockpitMaterial : public DXDefMaterial
{
public:
    const std::string& GetClassName() const override;
    void Render(const RenderItem& item) override;
    D3DMATERIAL8* BuildD3DMaterial() override;
};

Resource* createCockpitMaterial(int type, const std::string& kind);
} // namespace Graphics
