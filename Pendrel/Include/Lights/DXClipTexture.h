// Graphics::DXClipTexture: a two-texel texture, transparent black then opaque white.
#pragma once

#include "Pendrel/Include/Textures/DXProceduralTexture.h"

namespace Graphics
{
// A 2 by 1 A8R8G8B8 default-pool texture filled through a system-memory copy each time it loads.
class DXClipTexture : public DXProceduralTexture
{
public:
    DXClipTexture();
    const std::string& GetClassName() const override;
    void LoadToStep(int step) override;

private:
    // False (the texture released) when a device call fails.
    bool Fill();
};

// No kind name leads here; the texture is made in code.
Resource* createDXClipTexture(int type, const std::string& name);
} // namespace Graphics
