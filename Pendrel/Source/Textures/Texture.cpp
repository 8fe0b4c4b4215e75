// The texture bases: the resource type and the lazy stage binding.
#include "Pendrel/Include/Textures/Texture.h"

#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Textures/DXReferenceTexture.h"
#include "Pendrel/Include/Resourcer/ResourceManager.h"

namespace Graphics
{
Texture::Texture()
{
    type_ = resourceTexture;
}

DXTexture::~DXTexture()
{
    DXReferenceTexture::ForgetTexture(this);
}

bool DXTexture::Bind(int stage)
{
    if (DXRenderer* r = *globalRendererRef) r->SetTexture(static_cast<DWORD>(stage), this);
    return true;
}
} // namespace Graphics
