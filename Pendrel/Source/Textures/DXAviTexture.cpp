// Graphics::DXAviTexture: frames of an AVI video decoded into a texture.
#include "Pendrel/Include/Textures/DXAviTexture.h"

#include "Pendrel/Include/Renderer/Renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Graphics
{
namespace
{
// Seconds times frames per second, truncated and held inside the int range; 0 for no number.
int32_t frameAt(float seconds, float framesPerSecond)
{
    // The product is formed in double, so a large time or rate is not rounded in float before the
    // frame is chosen; for example 2.5 s at 15 fps gives 37.5, and 37 after truncation.
    const double frame = static_cast<double>(seconds) * framesPerSecond;
    if (std::isnan(frame)) return 0;
    // Converting a double outside the int range to int is undefined, so the value is held in range
    // first; 1e10 frames becomes 2147483647.
    return static_cast<int32_t>(std::clamp(frame, -2147483648.0, 2147483647.0));
}

// Builds the header handed to AVIStreamGetFrameOpen to ask for uncompressed RGB frames of this
// size and bit depth.
BITMAPINFOHEADER decodedFormat(int32_t width, int32_t height, WORD bits)
{
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = bits;
    h.biCompression = BI_RGB;
    return h;
}
} // namespace

Resource* DXAviTexture::Create(int, const std::string&)
{
    return new DXAviTexture;
}

DXAviTexture::~DXAviTexture()
{
    DXAviTexture::Unload(0);
}

bool DXAviTexture::Init(const std::string& name)
{
    fileName_ = name;
    return true;
}

const std::string& DXAviTexture::GetClassName() const
{
    static const std::string name = "DXAviTexture";
    return name;
}

void DXAviTexture::LoadToStep(int)
{
    // Without a device nothing is tried, so the video loads once there is one.
    if (loaded_ || tried_ || !globalDevice) return;
    // A failed attempt leaves tried_ set, so the file is not opened again on every later call.
    tried_ = true;
    AVIFileInit();
    if (AVIFileOpenA(&file_, fileName_.c_str(), OF_READ, nullptr) != AVIERR_OK)
    {
        file_ = nullptr;
        // AVIFileExit balances the AVIFileInit above, because closeVideo calls it only when a file
        // is open.
        AVIFileExit();
        return;
    }
    AVIFILEINFOA info{};
    AVIFileInfoA(file_, &info, sizeof info);
    // A size set through SetSize before loading wins over the file's; the texture is made at that
    // size and CopyFrame copies only the overlap.
    if (width_ == 0) width_ = static_cast<int32_t>(info.dwWidth);
    if (height_ == 0) height_ = static_cast<int32_t>(info.dwHeight);
    // The rate is dwRate over dwScale, e.g. 30000/1001 gives about 29.97 fps; a zero scale gives 0
    // fps, so every time maps to frame 0.
    framesPerSecond_ = info.dwScale ? static_cast<float>(info.dwRate) / static_cast<float>(info.dwScale) : 0.0f;
    if (AVIFileGetStream(file_, &stream_, streamtypeVIDEO, 0) != AVIERR_OK || width_ <= 0 || height_ <= 0)
    {
        closeVideo();
        return;
    }
    // 32-bit frames are asked for first, and 24-bit frames are the fallback when the decoder
    // cannot give 32.
    BITMAPINFOHEADER wanted = decodedFormat(width_, height_, 32);
    decoder_ = AVIStreamGetFrameOpen(stream_, &wanted);
    if (!decoder_)
    {
        wanted = decodedFormat(width_, height_, 24);
        decoder_ = AVIStreamGetFrameOpen(stream_, &wanted);
    }
    if (!decoder_ || FAILED(globalDevice->CreateTexture(static_cast<UINT>(width_), static_cast<UINT>(height_), 1, 0,
                                                        D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture_)))
    {
        texture_ = nullptr;
        closeVideo();
        return;
    }
    // Clearing tried_ lets the video load again after a later Unload.
    tried_ = false;
    loaded_ = true;
    // A time set before loading picks the first frame shown.
    frame_ = frameAt(time_, framesPerSecond_);
    upload();
}

void DXAviTexture::closeVideo()
{
    // Releases run in the reverse order of opening, and the fields are nulled so a second call
    // does nothing.
    if (decoder_) AVIStreamGetFrameClose(decoder_);
    if (stream_) AVIStreamRelease(stream_);
    if (file_)
    {
        AVIFileRelease(file_);
        AVIFileExit();
    }
    decoder_ = nullptr;
    stream_ = nullptr;
    file_ = nullptr;
}

void DXAviTexture::Unload(int)
{
    if (!loaded_) return;
    if (texture_) texture_->Release();
    texture_ = nullptr;
    closeVideo();
    loaded_ = false;
}

void DXAviTexture::upload()
{
    if (!loaded_ || !texture_) return;
    // AVIStreamGetFrame gives null for a frame it cannot deliver, such as one past the end, and
    // the texture then keeps the last image copied.
    if (const void* dib = AVIStreamGetFrame(decoder_, frame_)) CopyFrame(dib, texture_);
}

bool DXAviTexture::CopyFrame(const void* packedBitmap, IDirect3DTexture8* texture)
{
    const auto* dib = static_cast<const unsigned char*>(packedBitmap);
    BITMAPINFOHEADER h;
    // The packed bitmap is a header followed by its pixels, with no colour table for these depths,
    // so pixels start biSize bytes in.
    std::memcpy(&h, dib, sizeof h);
    if ((h.biBitCount != 32 && h.biBitCount != 24) || h.biSize < sizeof h) return false;
    D3DSURFACE_DESC desc{};
    if (FAILED(texture->GetLevelDesc(0, &desc))) return false;
    const int32_t bitmapWidth = std::abs(h.biWidth), bitmapHeight = std::abs(h.biHeight);
    const int32_t columns = std::min(bitmapWidth, static_cast<int32_t>(desc.Width));
    const int32_t rows = std::min(bitmapHeight, static_cast<int32_t>(desc.Height));
    // Rows are padded to four bytes, which a 24-bit row of a width not a multiple of 4 needs.
    const size_t rowBytes = (static_cast<size_t>(bitmapWidth) * h.biBitCount + 31) / 32 * 4;
    D3DLOCKED_RECT locked{};
    if (FAILED(texture->LockRect(0, &locked, nullptr, 0))) return false;
    const unsigned char* pixels = dib + h.biSize;
    auto* texels = static_cast<unsigned char*>(locked.pBits);
    for (int32_t i = 0; i < rows; ++i)
    {
        // A positive height stores the bottom row first; the texture starts at the top.
        const unsigned char* from = pixels + static_cast<size_t>(i) * rowBytes;
        // With a texture 256 rows high, bitmap row 0 of a bottom-up frame goes to texture row 255.
        const int32_t textureRow = h.biHeight > 0 ? static_cast<int32_t>(desc.Height) - 1 - i : i;
        unsigned char* to = texels + static_cast<ptrdiff_t>(textureRow) * locked.Pitch;
        if (h.biBitCount == 32)
        {
            // 32-bit rows are already blue, green, red, unused in memory, the byte order of
            // X8R8G8B8, so they copy directly.
            std::memcpy(to, from, static_cast<size_t>(columns) * 4);
            continue;
        }
        for (int32_t x = 0; x < columns; ++x)
        {
            // 24-bit pixels are widened to four bytes, and the fourth is set to 0xFF.
            to[x * 4 + 0] = from[x * 3 + 0];
            to[x * 4 + 1] = from[x * 3 + 1];
            to[x * 4 + 2] = from[x * 3 + 2];
            to[x * 4 + 3] = 0xFF;
        }
    }
    texture->UnlockRect(0);
    return true;
}

void DXAviTexture::GetSize(int& width, int& height)
{
    width = width_;
    height = height_;
}

void DXAviTexture::SetSize(int width, int height)
{
    width_ = width;
    height_ = height;
}

void DXAviTexture::SetTime(float seconds)
{
    time_ = seconds;
    // At 25 fps, times of 0.01 s and 0.039 s both give frame 0, so only the first of them uploads.
    const int32_t frame = frameAt(seconds, framesPerSecond_);
    if (frame == frame_) return;
    frame_ = frame;
    upload();
}

int DXAviTexture::GetFrameCount()
{
    return stream_ ? static_cast<int>(AVIStreamLength(stream_)) : 0;
}

void DXAviTexture::SetFrame(int frame)
{
    if (frame == frame_) return;
    frame_ = frame;
    // The time follows the frame, so a load made later starts on this frame.
    time_ = framesPerSecond_ > 0 ? static_cast<float>(frame) / framesPerSecond_ : 0.0f;
    upload();
}

float DXAviTexture::GetDuration()
{
    if (!stream_ || framesPerSecond_ <= 0) return 0.0f;
    // E.g. 300 frames at 30 fps gives 10 seconds; 0 when no stream is open or the rate is unknown.
    return static_cast<float>(AVIStreamLength(stream_)) / framesPerSecond_;
}
} // namespace Graphics
