// Graphics::DXReferenceTexture: a texture that stands in for another one supplied later.
#pragma once

#include "Pendrel/Include/Textures/Texture.h"

// A resource that refers to another resource.
class ReferenceResource
{
public:
    virtual ~ReferenceResource() = default;
    virtual void SetReference(Resource* resource) = 0;
    virtual Resource* GetReference() = 0;
};

namespace Graphics
{
// Passes every texture operation to the referenced texture; without one it draws as no texture
// and never asks to be loaded.
class DXReferenceTexture : public DXTexture, public ReferenceResource
{
public:
    DXReferenceTexture();
    ~DXReferenceTexture() override;

    // The creator of the kind "reference".
    static Resource* Create(int type, const std::string& kind);
    // Every live reference to `texture` becomes empty; called as a texture is destroyed.
    static void ForgetTexture(const DXTexture* texture);

    bool Init(const std::string& name) override;
    const std::string& GetClassName() const override;
    float GetLoadPriority() const override;
    int GetStep() const override;
    int GetMaxStep() const override;
    void LoadToStep(int step) override;
    void Unload(int step) override;
    void serialize(Brastel::Common::Serializer&) override {}

    void GetSize(int& width, int& height) override;
    void SetSize(int width, int height) override;
    bool HasAlpha() override;
    IDirect3DBaseTexture8* GetD3DTexture() override;
    IDirect3DSurface8* GetSurface(unsigned level) override;
    int ReleaseSurface(IDirect3DSurface8* surface) override;

    // Kept only for a texture (type 1); anything else leaves the reference as it was.
    void SetReference(Resource* resource) override;
    Resource* GetReference() override { return referenced_; }

private:
    DXTexture* referenced_ = nullptr;
};
} // namespace Graphics
