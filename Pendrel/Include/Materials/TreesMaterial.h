// Graphics::TreesMaterial: billboard trees drawn in batches through vertex shaders that melt or
// mist them into the fog.
#pragma once

#include "Pendrel/Include/Materials/DXDefMaterial.h"

namespace Graphics
{
// DrawBatch sets the states shared by every tree item of a batch; Render then sets a few
// constants per item and binds the texture only when it differs from the previous tree's. Items
// with fewer than five arguments, and every item while a shader is missing, draw as the default
// material.
class TreesMaterial : public DXDefMaterial
{
public:
    static constexpr const char* meltShaderFile = "Vudur\\Graphics\\meltTreesM.vs";
    static constexpr const char* mistShaderFile = "Vudur\\Graphics\\mistTreesM.vs";
    static constexpr const char* pixelShaderFile = "Vudur\\Graphics\\Trees_p.dat";

    // `uniform`: the items' alpha comes from argument 0.
    explicit TreesMaterial(bool uniform = false);
    ~TreesMaterial() override;
    TreesMaterial(const TreesMaterial&) = delete;
    TreesMaterial& operator=(const TreesMaterial&) = delete;

    const std::string& GetClassName() const override;
    void LoadToStep(int step) override;
    void Unload(int step) override;
    void Render(const RenderItem& item) override;
    bool IsBatched() override { return true; }
    void DrawBatch() override;
    void EndBatch() override {}
    virtual bool IsTrees() { return true; }

    bool IsUniform() const { return uniform_; }
    bool HasShaders() const { return meltShader_ && mistShader_ && pixelShader_; }
    DWORD GetMeltShader() const { return meltShader_; }
    DWORD GetMistShader() const { return mistShader_; }

private:
    void releaseShaders();
    Texture* fogTexture();

    DWORD meltShader_ = 0;
    DWORD mistShader_ = 0;
    DWORD pixelShader_ = 0;
    bool uniform_ = false;
    Texture* fog_ = nullptr;
};

Resource* createTreesMaterial(int type, const std::string& kind);
Resource* createTreesUniformMaterial(int type, const std::string& kind);
} // namespace Graphics
