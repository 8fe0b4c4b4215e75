// Graphics::VideoTexture: moving the shown frame of a texture that plays a video.
#pragma once

namespace Graphics
{
class VideoTexture
{
public:
    virtual ~VideoTexture() = default;

    // Shows the frame of that time (seconds).
    virtual void SetTime(float seconds) = 0;
    virtual float GetTime() = 0;
    virtual int GetFrame() = 0;
    // 0 while no video is open.
    virtual int GetFrameCount() = 0;
    virtual void SetFrame(int frame) = 0;
    // Seconds; 0 while no video is open.
    virtual float GetDuration() = 0;
};
} // namespace Graphics
