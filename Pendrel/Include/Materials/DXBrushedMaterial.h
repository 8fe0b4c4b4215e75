// Graphics::DXBrushedMaterial: a material loaded in one step.
#pragma once

#include "Pendrel/Include/Materials/DXMaterial.h"

namespace Graphics
{
class DXBrushedMaterial : public DXMaterial
{
public:
    int GetStep() const override { return loaded_ ? 1 : 0; }
    int GetMaxStep() const override { return 1; }
    void LoadToStep(int /*step*/) override { loaded_ = true; }
    void Unload(int step) override
    {
        if (step <= 0)
            loaded_ = false;
    }

protected:
    bool loaded_ = false;
};
} // namespace Graphics
