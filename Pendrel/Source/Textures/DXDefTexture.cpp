// Graphics::DXDefTexture: an image file loaded through D3DX with a full mip chain.
#include "Pendrel/Include/Textures/DXDefTexture.h"

#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "platform/d3dx/d3dx8tex.h"
#include "platform/win32/runtime.h"

namespace Graphics
{
DXDefTexture::~DXDefTexture()
{
    DXDefTexture::Unload(0);
}

Resource* DXDefTexture::Create(int, const std::string&)
{
    return new DXDefTexture;
}

bool DXDefTexture::Init(const std::string& name)
{
    path_ = name;
    char ext[_MAX_EXT];
    _splitpath(path_.c_str(), nullptr, nullptr, nullptr, ext);
    // Only a .bmp is taken to lack alpha until a load reads the real format.
    hasAlpha_ = _stricmp(ext, ".bmp") != 0;
    return true;
}

const std::string& DXDefTexture::GetClassName() const
{
    static const std::string name = "DXDefTexture";
    return name;
}

void DXDefTexture::LoadToStep(int)
{
    // failed_ stops a missing or bad file from being loaded again on every call.
    if (loaded_ || failed_) return;
    D3DXIMAGE_INFO info{};
    // A negative size asks for nothing in particular: the file's.
    const UINT width = width_ > 0 ? static_cast<UINT>(width_) : 0;
    const UINT height = height_ > 0 ? static_cast<UINT>(height_) : 0;
    // D3DX_DEFAULT for the level count asks for a full mip chain.
    const HRESULT result = D3DXCreateTextureFromFileExA(
        globalDevice, path_.c_str(), width, height, D3DX_DEFAULT, 0,
        D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_FILTER_BOX, 0, &info, nullptr, &texture_);
    if (FAILED(result))
    {
        texture_ = nullptr;
        printDXError(*globalRendererRef, result, "DXDefTexture: failed to load %s", path_.c_str());
        failed_ = true;
        return;
    }
    hasAlpha_ = DXRenderer::FormatHasAlpha(info.Format);
    // The size actually made is stored, which can differ from what was asked, so GetSize reports
    // the real texture.
    width_ = static_cast<int>(info.Width);
    height_ = static_cast<int>(info.Height);
    loaded_ = true;
}

void DXDefTexture::Unload(int)
{
    if (!loaded_) return;
    texture_->Release();
    texture_ = nullptr;
    loaded_ = false;
}

void DXDefTexture::GetSize(int& width, int& height)
{
    width = width_;
    height = height_;
}

void DXDefTexture::SetSize(int width, int height)
{
    // The size is fixed when the texture is made, so it is dropped and the next load uses the new
    // size.
    Unload(0);
    width_ = width;
    height_ = height;
}

IDirect3DBaseTexture8* DXDefTexture::GetD3DTexture()
{
    return loaded_ ? texture_ : nullptr;
}
} // namespace Graphics
