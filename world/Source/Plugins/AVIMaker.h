// The video recorder plug-in: AVI recordings, numbered screenshots and single screenshots of what
// the renderer presents, with its screen grabber and AVI stream writer.
#pragma once

#include "Pendrel/Include/Renderer/Renderer.h"
#include "Pendrel/Include/Resourcer/Plugin.h"
#include "platform/vfw/vfw.h"

#include <memory>
#include <string>
#include <vector>

class ConfigParser;

namespace Graphics
{
// One capture choice: a compressor, or the two built-in ones.
struct CodecInfo
{
    static constexpr DWORD numberedScreenshots = 1;
    DWORD codec = 0;
    std::string name;
    int qualityFlag = 0; // 1 when the compressor takes a quality
    int quality = 100;   // 0 to 10000
    void reset() { *this = CodecInfo(); }
};
} // namespace Graphics

// Copies the presented picture out of the front buffer into a bottom-up BGR buffer (BMP files,
// AVI frames; rows padded to 4 bytes with zeros) and a top-down RGB buffer (JPEG files).
class ScreenGrabber
{
public:
    // Sizes the buffers to the back buffer; false without a device or with a back-buffer format
    // other than R8G8B8, A8R8G8B8, X8R8G8B8 or R5G6B5 (the buffers are freed then).
    bool Prepare();
    bool Read();
    bool ReadForJpeg();
    void Release();
    bool IsReady() const;

    const uint8_t* GetBuffer() const { return bmp_.get(); }
    const uint8_t* GetJpegBuffer() const { return jpeg_.get(); }
    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }
    int GetRowBytes() const { return rowBytes_; }
    int GetImageSize() const { return rowBytes_ * height_; }

private:
    // The front buffer at the display's size, the part of it under the client area copied pixel
    // by pixel through `put` (x, y in the picture, B, G, R); pixels off the display stay black.
    template <class Put>
    bool readScreen(Put put);

    std::unique_ptr<uint8_t[]> bmp_;
    std::unique_ptr<uint8_t[]> jpeg_;
    int width_ = 0;
    int height_ = 0;
    int rowBytes_ = 0;
    HWND window_ = nullptr;
    bool fullScreen_ = false;
};

// An AVI file with one compressed video stream fed from a grabber's BMP-layout buffer.
class AviWriter
{
public:
    explicit AviWriter(ScreenGrabber& grabber) : grabber_(grabber) {}
    ~AviWriter() { Close(); }
    AviWriter(const AviWriter&) = delete;
    AviWriter& operator=(const AviWriter&) = delete;

    // The grabber must be ready. An empty name becomes "default.avi"; a null codec records
    // uncompressed frames. False (closed) on any failure, also for a rate below 1.
    bool Open(const std::string& name, const Graphics::CodecInfo* codec, int framesPerSecond);
    // Appends the grabber's picture as the next frame, the first at position 0.
    bool WriteFrame();
    void Close();
    bool IsOpen() const { return open_; }
    int GetFrameCount() const { return counter_; }

private:
    PAVISTREAM compressed_ = nullptr;
    PAVISTREAM stream_ = nullptr;
    PAVIFILE file_ = nullptr;
    const Graphics::CodecInfo* codec_ = nullptr;
    int framesPerSecond_ = 0;
    std::string name_;
    int counter_ = 0;
    bool open_ = false;
    bool libraryOpen_ = false;
    ScreenGrabber& grabber_;
};

class AVIMaker : public Plugin
{
public:
    using Plugin::Plugin;
    // The built-in choices first, then every compressor that takes 24-bit frames.
    virtual void EnumerateCodecs(std::vector<Graphics::CodecInfo>& codecs) = 0;
    // For numbered screenshots the name is the file-name prefix. Always true.
    virtual bool SetAVIParams(const std::string& name, const Graphics::CodecInfo& codec, int framesPerSecond) = 0;
    virtual std::string GetAVIName() const = 0;
    virtual bool StartAVI() = 0;
    virtual void StopAVI() = 0;
    // Stores one screenshot after the next present; the extension chooses BMP or JPEG.
    virtual void RequestScreenshot(const std::string& fileName) = 0;
};

namespace Graphics
{
class AVIMakerImpl : public AVIMaker, public RendererCallback
{
public:
    AVIMakerImpl();
    ~AVIMakerImpl() override;

    bool initialize() override;
    void finalize() override;
    void EnumerateCodecs(std::vector<CodecInfo>& codecs) override;
    bool SetAVIParams(const std::string& name, const CodecInfo& codec, int framesPerSecond) override;
    std::string GetAVIName() const override { return aviName_; }
    bool StartAVI() override;
    void StopAVI() override;
    void RequestScreenshot(const std::string& fileName) override { pendingScreenshot_ = fileName; }

    void OnInitialize(ConfigParser* configuration) override { ReadConfig(configuration); }
    void OnSetParams(ConfigParser* configuration) override;
    void OnAfterPresent() override { OnFrame(); }

    void OnFrame();
    void StoreScreenshot(const std::string& fileName);
    void ReadConfig(ConfigParser* configuration);

    bool IsRecording() const { return recording_; }
    bool IsInitialized() const { return initialized_; }
    const std::string& GetScreenshotExt() const { return screenshotExt_; }
    int GetScreenshotQuality() const { return screenshotQuality_; }
    ScreenGrabber& GetGrabber() { return grabber_; }
    AviWriter& GetWriter() { return writer_; }

    // Renderer events the recorder listens to: parameter changes and both sides of a present.
    static constexpr DWORD eventMask = eventSetParams | eventBeforePresent | eventAfterPresent;

private:
    // Closes the AVI file, drops the requests and frees the grabber's buffers; the recording flag
    // stays as it is until StopAVI.
    void stopAndDrop();

    bool initialized_ = false;
    bool recording_ = false;
    int counter_ = 0;
    ScreenGrabber grabber_;
    AviWriter writer_{grabber_};
    bool paramsChanged_ = false;
    bool stopRequested_ = false;
    std::string pendingScreenshot_;
    std::string screenshotExt_ = "jpg";
    std::string aviName_;
    CodecInfo codec_;
    int framesPerSecond_ = 0;
    int screenshotQuality_ = 60;
};

// Null before aviMakerModuleEntry(reason 1) and after reason 0.
extern AVIMakerImpl* globalAVIMaker;
} // namespace Graphics
