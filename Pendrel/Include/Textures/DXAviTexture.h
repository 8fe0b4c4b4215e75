// Graphics::DXAviTexture: a texture showing one frame of an AVI video.
#pragma once

#include "Pendrel/Include/Textures/Texture.h"
#include "Pendrel/Include/Textures/VideoTexture.h"
#include "platform/vfw/vfw.h"

#include <string>

namespace Graphics
{
// Decodes frames through the AVI services into a managed X8R8G8B8 texture. A video that cannot be
// opened, decoded or given a texture stays unloaded for good (maximum step 0); an unload keeps
// the time and frame, so the next load shows the same frame. Not thread-safe.
class DXAviTexture : public DXTexture, public VideoTexture
{
public:
    // The creator of the kind "DXAviTexture".
    static Resource* Create(int type, const std::string& kind);

    DXAviTexture() = default;
    ~DXAviTexture() override;

    // Keeps the name as the file to open.
    bool Init(const std::string& name) override;
    const std::string& GetClassName() const override;
    float GetLoadPriority() const override { return 1.0f; }
    int GetStep() const override { return loaded_ ? 1 : 0; }
    int GetMaxStep() const override { return tried_ && !loaded_ ? 0 : 1; }
    // Opens the video and shows the frame of the current time; the step is not looked at.
    void LoadToStep(int step) override;
    void Unload(int step) override;
    void serialize(Brastel::Common::Serializer&) override {}

    // 0 for a side that is the file's and not loaded yet.
    void GetSize(int& width, int& height) override;
    // Takes effect at the next load; the frames are scaled to it.
    void SetSize(int width, int height) override;
    bool HasAlpha() override { return false; }
    IDirect3DBaseTexture8* GetD3DTexture() override { return texture_; }
    IDirect3DSurface8* GetSurface(unsigned) override { return nullptr; }
    int ReleaseSurface(IDirect3DSurface8*) override { return 0; }

    // A frame outside the video uploads nothing: the texture keeps what it showed.
    void SetTime(float seconds) override;
    float GetTime() override { return time_; }
    int GetFrame() override { return frame_; }
    int GetFrameCount() override;
    void SetFrame(int frame) override;
    float GetDuration() override;

    float GetFramesPerSecond() const { return framesPerSecond_; }

    // Copies a packed bitmap (header, then rows padded to 4 bytes; bottom-up for a positive
    // height) of 24 or 32 bits into level 0 of an X8R8G8B8 texture, as far as both reach. False,
    // with the texture as it was, for another bit count or a failed lock.
    static bool CopyFrame(const void* packedBitmap, IDirect3DTexture8* texture);

private:
    void upload();
    void closeVideo();

    bool loaded_ = false;
    bool tried_ = false;
    std::string fileName_;
    float framesPerSecond_ = 0;
    float time_ = 0;
    int32_t frame_ = 0;
    IDirect3DTexture8* texture_ = nullptr;
    PAVIFILE file_ = nullptr;
    PAVISTREAM stream_ = nullptr;
    PGETFRAME decoder_ = nullptr;
    int32_t width_ = 0;
    int32_t height_ = 0;
};
} // namespace Graphics
