// Graphics::CanopyScratch: the fine scratches of a canopy, lit by the sun through two shaders, a
// scratch texture, a computed lookup texture and a colour table keyed by the sun's elevation.
#pragma once

#include "Pendrel/Include/Materials/DXDefMaterial.h"

#include <array>
#include <memory>

namespace Graphics
{
// Draws only in render mode 2 and only geometry whose vertex-format value is scratchFormat. A
// device without vertex and pixel shaders 1.1 leaves the material blocked (GetMaxStep 0); a
// missing shader or colour table unloads everything, so a later touch retries.
class CanopyScratch : public DXDefMaterial
{
public:
    static constexpr DWORD scratchFormat = 0xFFFFFFFE;
    static constexpr const char* pixelShaderFile = "Vudur\\Effects\\Canopy\\canopy_p.dat";
    static constexpr const char* vertexShaderFile = "Vudur\\Effects\\Canopy\\canopy_v.dat";
    static constexpr const char* scratchTextureName = "Vudur\\Effects\\Canopy\\nscratch.bmp";
    static constexpr const char* colourTableFile = "Vudur\\Effects\\Canopy\\scrclr.bin";
    static constexpr int lookupSize = 256;

    // One record of the colour table file (20 bytes, little-endian).
    struct ColourRecord
    {
        float key;
        float red;
        float green;
        float blue;
        float alpha;
    };
    static_assert(sizeof(ColourRecord) == 20);
    using ColourTable = std::array<ColourRecord, 12>;

    CanopyScratch() = default;
    ~CanopyScratch() override;

    bool Init(const std::string& name) override;
    const std::string& GetClassName() const override;
    float GetLoadPriority() const override { return 2.0f; }
    int GetStep() const override { return loaded_ ? 1 : 0; }
    int GetMaxStep() const override { return blocked_ ? 0 : 1; }
    void LoadToStep(int step) override;
    void Unload(int step) override;
    void Render(const RenderItem& item) override;

    // The tint of the scratches for a sun elevation in degrees: the table's colour, and an
    // alpha that fades the scratches out as the sun sets.
    std::array<float, 4> ScratchColour(float elevation) const;

    bool IsBlocked() const { return blocked_; }
    IDirect3DTexture8* GetLookupTexture() const { return lookup_; }
    const ColourTable* GetColourTable() const { return colours_.get(); }

private:
    bool blocked_ = false;
    DWORD vertexShader_ = 0;
    DWORD pixelShader_ = 0;
    IDirect3DTexture8* staging_ = nullptr;
    IDirect3DTexture8* lookup_ = nullptr;
    Texture* scratch_ = nullptr;
    float exponent_ = 128.0f;
    std::unique_ptr<ColourTable> colours_;
    IDirect3DDevice8* device_ = nullptr;
};

// Creator of the kind "CanopyScratch".
Resource* createCanopyScratch(int type, const std::string& kind);
} // namespace Graphics
