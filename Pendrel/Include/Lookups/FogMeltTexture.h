// Graphics::FogMeltTexture ("FogMap") and Graphics::FogMeltTexture2 ("FogMap2"): grey ramps by
// distance (columns) and height shaping (rows) that fade distant geometry into the fog, above and
// below the fog level.
#pragma once

#include "Pendrel/Include/Textures/Texture.h"

namespace Graphics
{
class FogMeltTexture : public DXTexture
{
public:
    // Used when the renderer has no configuration or the keys are missing.
    static constexpr float defaultParam1 = 1.0f;
    static constexpr float defaultParam2 = 1.0f;

    FogMeltTexture() = default;
    ~FogMeltTexture() override;

    bool Init(const std::string&) override { return false; }
    const std::string& GetClassName() const override;
    float GetLoadPriority() const override { return 1.0f; }
    int GetStep() const override { return loaded_ ? 1 : 0; }
    // A ramp that could not be built leaves the highest step at 0 until the next unload.
    int GetMaxStep() const override { return failed_ ? 0 : 1; }
    void LoadToStep(int step) override;
    // Only step 0 releases anything.
    void Unload(int step) override;

    void GetSize(int& width, int& height) override
    {
        width = width_;
        height = height_;
    }
    // Rebuilds at once in the new size.
    void SetSize(int width, int height) override;
    bool HasAlpha() override { return true; }
    IDirect3DBaseTexture8* GetD3DTexture() override { return texture_; }
    IDirect3DSurface8* GetSurface(unsigned) override { return nullptr; }
    int ReleaseSurface(IDirect3DSurface8*) override { return 0; }

    // The byte of column j, row i, from the fog end E, the fog's third parameter Q and the two
    // configured parameters.
    BYTE Texel(int i, int j, float end, float q, float param1, float param2) const;

protected:
    // The distance the height term fades over at distance d and row fraction t.
    virtual float MeltDistance(float d, float t) const;

private:
    IDirect3DTexture8* texture_ = nullptr;
    bool loaded_ = false;
    bool failed_ = false;
    int width_ = 256;
    int height_ = 256;
};

// Below the fog level the height term is strongest in row 0.
class FogMeltTexture2 : public FogMeltTexture
{
public:
    const std::string& GetClassName() const override;

protected:
    float MeltDistance(float d, float t) const override;
};

Resource* createFogMeltTexture();
Resource* createFogMeltTexture2();
} // namespace Graphics
