// Graphics::DXReferenceTexture: forwards to the texture it refers to.
#include "Pendrel/Include/Textures/DXReferenceTexture.h"

#include "Pendrel/Include/Resourcer/ResourceManager.h"

#include <algorithm>
#include <vector>

namespace Graphics
{
namespace
{
// The live reference textures. Never destroyed: a texture may die after static destruction began.
std::vector<DXReferenceTexture*>& liveReferences()
{
    static auto* live = new std::vector<DXReferenceTexture*>;
    return *live;
}
} // namespace

DXReferenceTexture::DXReferenceTexture()
{
    // Registered so ForgetTexture can reach every live reference texture.
    liveReferences().push_back(this);
}

DXReferenceTexture::~DXReferenceTexture()
{
    auto& live = liveReferences();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

void DXReferenceTexture::ForgetTexture(const DXTexture* texture)
{
    // Called from the DXTexture destructor, so no reference keeps forwarding to a destroyed
    // texture.
    for (DXReferenceTexture* r : liveReferences())
        if (r->referenced_ == texture) r->referenced_ = nullptr;
}

Resource* DXReferenceTexture::Create(int, const std::string&)
{
    return new DXReferenceTexture;
}

bool DXReferenceTexture::Init(const std::string& name)
{
    // With no texture referenced, Init fails and the calls below return 0, false or null.
    return referenced_ ? referenced_->Init(name) : false;
}

const std::string& DXReferenceTexture::GetClassName() const
{
    // The same name the texture manager asks for when it makes a reference texture.
    static const std::string name = "reference";
    return name;
}

float DXReferenceTexture::GetLoadPriority() const
{
    return referenced_ ? referenced_->GetLoadPriority() : 0.0f;
}

int DXReferenceTexture::GetStep() const
{
    return referenced_ ? referenced_->GetStep() : 0;
}

int DXReferenceTexture::GetMaxStep() const
{
    return referenced_ ? referenced_->GetMaxStep() : 0;
}

void DXReferenceTexture::LoadToStep(int step)
{
    if (referenced_) referenced_->LoadToStep(step);
}

void DXReferenceTexture::Unload(int step)
{
    if (referenced_) referenced_->Unload(step);
}

void DXReferenceTexture::GetSize(int& width, int& height)
{
    if (referenced_) referenced_->GetSize(width, height);
}

void DXReferenceTexture::SetSize(int width, int height)
{
    if (referenced_) referenced_->SetSize(width, height);
}

bool DXReferenceTexture::HasAlpha()
{
    return referenced_ ? referenced_->HasAlpha() : false;
}

IDirect3DBaseTexture8* DXReferenceTexture::GetD3DTexture()
{
    return referenced_ ? referenced_->GetD3DTexture() : nullptr;
}

IDirect3DSurface8* DXReferenceTexture::GetSurface(unsigned level)
{
    return referenced_ ? referenced_->GetSurface(level) : nullptr;
}

int DXReferenceTexture::ReleaseSurface(IDirect3DSurface8* surface)
{
    return referenced_ ? referenced_->ReleaseSurface(surface) : 0;
}

void DXReferenceTexture::SetReference(Resource* resource)
{
    // A resource of another type, or a null one, is ignored and the current reference stays.
    if (!resource || resource->GetType() != resourceTexture) return;
    // Every type-1 resource of this library is a DXTexture.
    auto* texture = dynamic_cast<DXTexture*>(resource);
    if (!texture) return;
    // A chain that came back here would forward every call for ever.
    for (DXTexture* t = texture; t;)
    {
        // E.g. when A refers to B, calling B's SetReference with A walks A, then B, finds itself
        // and keeps its old reference.
        if (t == this) return;
        auto* next = dynamic_cast<DXReferenceTexture*>(t);
        t = next ? next->referenced_ : nullptr;
    }
    referenced_ = texture;
}
} // namespace Graphics
