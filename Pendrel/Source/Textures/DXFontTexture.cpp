// Graphics::DXFontTexture: loaded from a file or created empty for a font to draw into.
#include "Pendrel/Include/Textures/DXFontTexture.h"

#include "Pendrel/Include/Renderer/Renderer.h"
#include "platform/d3dx/d3dx8tex.h"

namespace Graphics
{
DXFontTexture::DXFontTexture()
{
    // Unload(0) here puts every field into its empty state.
    DXFontTexture::Unload(0);
}

DXFontTexture::~DXFontTexture()
{
    DXFontTexture::Unload(0);
}

Resource* DXFontTexture::Create(int, const std::string&)
{
    return new DXFontTexture;
}

const std::string& DXFontTexture::GetClassName() const
{
    static const std::string name = "DXFontTexture";
    return name;
}

void DXFontTexture::LoadToStep(int)
{
    // step_ 1 means loaded; a failure leaves it at 0, so each later call tries again.
    if (step_ >= 1 || !globalDevice) return;
    if (fileName_.empty())
    {
        // An empty texture can be made only after SetSize and a known format; until then nothing
        // is tried.
        if (width_ == 0 || height_ == 0 || format_ == D3DFMT_UNKNOWN) return;
        if (FAILED(globalDevice->CreateTexture(static_cast<UINT>(width_), static_cast<UINT>(height_), 1, 0, format_,
                                               D3DPOOL_DEFAULT, &texture_)))
        {
            texture_ = nullptr;
            return;
        }
        step_ = 1;
        return;
    }
    if (FAILED(D3DXCreateTextureFromFileA(globalDevice, fileName_.c_str(), &texture_)))
    {
        texture_ = nullptr;
        return;
    }
    D3DSURFACE_DESC desc{};
    // The file decides the size and format, which replace any set before.
    texture_->GetLevelDesc(0, &desc);
    width_ = static_cast<int32_t>(desc.Width);
    height_ = static_cast<int32_t>(desc.Height);
    format_ = desc.Format;
    step_ = 1;
}

void DXFontTexture::Unload(int step)
{
    // A partial unload keeps the texture; only step 0 releases it.
    if (step > 0) return;
    if (texture_) texture_->Release();
    texture_ = nullptr;
    step_ = 0;
    // Size and format are cleared too, so an empty texture needs them set again before it can
    // reload.
    width_ = 0;
    height_ = 0;
    format_ = D3DFMT_UNKNOWN;
}

void DXFontTexture::GetSize(int& width, int& height)
{
    width = width_;
    height = height_;
}

void DXFontTexture::SetSize(int width, int height)
{
    width_ = width;
    height_ = height;
}
} // namespace Graphics
