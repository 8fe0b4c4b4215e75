// The video recorder, its screen grabber and AVI writer.
#include "world/Source/Plugins/AVIMaker.h"

#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "common/include/ConfigParser.h"
#include "common/include/Utf8.h"
#include "common/include/dprintf.h"
#include "platform/win32/windows_ui.h"
#include "world/Source/Plugins/ImageFiles.h"
#include "world/Source/Plugins/WorldPlugins.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace
{
std::string narrow(const char16_t* text, size_t limit)
{
    std::string out;
    for (size_t i = 0; i < limit && text[i]; ++i)
    {
        // uni2mb writes the bytes for one code unit at cursor and moves cursor past them, so
        // cursor - bytes is the count to append; each UTF-16 unit is converted on its own.
        unsigned char bytes[8];
        unsigned char* cursor = bytes;
        Brastel::Common::uni2mb(cursor, text[i]);
        out.append(reinterpret_cast<const char*>(bytes), size_t(cursor - bytes));
    }
    return out;
}

bool grabbable(D3DFORMAT format)
{
    // The back-buffer formats Prepare accepts; readScreen itself always reads the front buffer as
    // A8R8G8B8, so this only decides whether grabbing is tried.
    return format == D3DFMT_R8G8B8 || format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8 ||
           format == D3DFMT_R5G6B5;
}

// Larger back buffers are not grabbed.
constexpr int64_t maxGrabBytes = int64_t{1} << 30;
} // namespace

bool ScreenGrabber::IsReady() const
{
    // True only after a Prepare that got a device window, positive sizes and both buffers; Release
    // makes it false again.
    return width_ > 0 && height_ > 0 && rowBytes_ > 0 && bmp_ && jpeg_ && window_;
}

void ScreenGrabber::Release()
{
    bmp_.reset();
    jpeg_.reset();
    width_ = height_ = rowBytes_ = 0;
    window_ = nullptr;
    fullScreen_ = false;
}

bool ScreenGrabber::Prepare()
{
    // Once ready, the back-buffer size is not checked again, so a resized back buffer is only
    // picked up after Release, as stopAndDrop does on a parameter change.
    if (IsReady()) return true;
    if (!renderer || !renderer->GetDevice()) return false;
    const D3DPRESENT_PARAMETERS& present = renderer->GetPresentParameters();
    if (!grabbable(present.BackBufferFormat))
    {
        Release();
        return false;
    }
    const int width = int(present.BackBufferWidth), height = int(present.BackBufferHeight);
    // Three bytes per pixel, rounded up to a multiple of 4 for BMP rows: width 641 gives 1923
    // bytes, padded to 1924.
    const int rowBytes = (width * 3 + 3) & ~3;
    // The product is taken in 64 bits, so a huge back buffer fails the 1 GiB limit instead of
    // wrapping.
    if (width <= 0 || height <= 0 || int64_t(rowBytes) * height > maxGrabBytes)
    {
        Release();
        return false;
    }
    // Buffers large enough for the new size are reused; only missing or too small ones are
    // replaced.
    if (!bmp_ || GetImageSize() < rowBytes * height)
    {
        Release();
        const size_t size = size_t(rowBytes) * size_t(height);
        // The value-initialising nothrow new zero-fills the buffer and gives null instead of
        // throwing, so an allocation failure makes Prepare return false below.
        bmp_.reset(new (std::nothrow) uint8_t[size]());
        jpeg_.reset(new (std::nothrow) uint8_t[size]());
    }
    width_ = width;
    height_ = height;
    rowBytes_ = rowBytes;
    window_ = present.hDeviceWindow;
    // A windowed device makes readScreen offset by the client area's screen position; full screen
    // reads from the display origin.
    fullScreen_ = !present.Windowed;
    return bmp_ && jpeg_;
}

template <class Put>
bool ScreenGrabber::readScreen(Put put)
{
    IDirect3DDevice8* device = renderer ? renderer->GetDevice() : nullptr;
    if (!device) return false;
    D3DDISPLAYMODE mode{};
    if (FAILED(device->GetDisplayMode(&mode))) return false;
    IDirect3DSurface8* surface = nullptr;
    // The surface has the display's size in A8R8G8B8, so each pixel is 4 bytes in memory order B,
    // G, R, A, which is why put gets the first three bytes at sx * 4.
    if (FAILED(device->CreateImageSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8, &surface)) || !surface)
        return false;
    D3DLOCKED_RECT locked{};
    // On a failed copy or lock the surface is released here; the unlock is skipped because nothing
    // was locked.
    if (FAILED(device->GetFrontBuffer(surface)) || FAILED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
    {
        surface->Release();
        return false;
    }
    POINT origin{0, 0};
    // With the client area's top-left at screen (100, 50), picture pixel (0, 0) is read from
    // display pixel (100, 50).
    if (!fullScreen_) ClientToScreen(window_, &origin);
    const auto* bits = static_cast<const uint8_t*>(locked.pBits);
    for (int y = 0; y < height_; ++y)
    {
        // Taken in 64 bits so a negative or large origin plus y neither overflows nor wraps.
        const int64_t sy = int64_t(origin.y) + y;
        for (int x = 0; x < width_; ++x)
        {
            const int64_t sx = int64_t(origin.x) + x;
            // Only what lies on the display is read; the rest of the picture stays black.
            if (sy < 0 || sx < 0 || sy >= int64_t(mode.Height) || sx >= int64_t(mode.Width))
            {
                static const uint8_t black[4] = {};
                put(x, y, black);
                continue;
            }
            // Rows are stepped by Pitch, which may exceed Width * 4.
            put(x, y, bits + sy * locked.Pitch + sx * 4);
        }
    }
    surface->UnlockRect();
    surface->Release();
    return true;
}

// BMP rows are stored bottom-up: with height 480 the top picture row (y 0) goes to buffer row 479;
// the pad bytes at each row's end are never written and keep their zeros.
bool ScreenGrabber::Read()
{
    if (!IsReady()) return false;
    uint8_t* bmp = bmp_.get();
    const int rows = height_, pitch = rowBytes_;
    return readScreen([&](int x, int y, const uint8_t* bgr) {
        std::memcpy(bmp + size_t(rows - 1 - y) * size_t(pitch) + size_t(x) * 3, bgr, 3);
    });
}

// Rows are tight (width * 3, no padding) and top-down, and B, G, R is swapped to R, G, B.
bool ScreenGrabber::ReadForJpeg()
{
    if (!IsReady()) return false;
    uint8_t* jpeg = jpeg_.get();
    const size_t row = size_t(width_) * 3;
    return readScreen([&](int x, int y, const uint8_t* bgr) {
        uint8_t* p = jpeg + size_t(y) * row + size_t(x) * 3;
        p[0] = bgr[2];
        p[1] = bgr[1];
        p[2] = bgr[0];
    });
}

bool AviWriter::Open(const std::string& name, const Graphics::CodecInfo* codec, int framesPerSecond)
{
    // Closing first releases any earlier file and library reference, so Open can be called again
    // on an open writer.
    Close();
    codec_ = codec;
    name_ = name.empty() ? "default.avi" : name;
    framesPerSecond_ = framesPerSecond;
    if (!grabber_.IsReady() || framesPerSecond < 1 || VideoForWindowsVersion() < 0x010A0000u)
    {
        Close();
        return false;
    }
    AVIFileInit();
    // Set right after AVIFileInit so that a Close after any later failure still calls AVIFileExit.
    libraryOpen_ = true;
    bool ok = AVIFileOpenA(&file_, name_.c_str(), OF_WRITE | OF_CREATE, nullptr) == AVIERR_OK;
    if (ok)
    {
        AVISTREAMINFOA info{};
        info.fccType = streamtypeVIDEO;
        // The stream rate is dwRate / dwScale, so framesPerSecond frames per second.
        info.dwScale = 1;
        info.dwRate = DWORD(framesPerSecond);
        info.dwQuality = 0xFFFFFFFFu;
        info.rcFrame = RECT{0, 0, grabber_.GetWidth(), grabber_.GetHeight()};
        ok = AVIFileCreateStreamA(file_, &stream_, &info) == AVIERR_OK;
    }
    if (ok)
    {
        AVICOMPRESSOPTIONS options{};
        options.fccType = streamtypeVIDEO;
        // Without a codec, uncompressed DIB frames at quality 10000, the top of the 0 to 10000
        // range.
        options.fccHandler = codec ? codec->codec : comptypeDIB;
        options.dwQuality = codec ? DWORD(codec->quality) : 10000;
        options.dwFlags = AVICOMPRESSF_VALID;
        ok = AVIMakeCompressedStream(&compressed_, stream_, &options, nullptr) == AVIERR_OK;
    }
    if (ok)
    {
        // A positive height with BI_RGB means bottom-up 24-bit rows, the layout of the grabber's
        // BMP buffer; biSizeImage includes the row padding.
        BITMAPINFOHEADER format{};
        format.biSize = sizeof format;
        format.biWidth = grabber_.GetWidth();
        format.biHeight = grabber_.GetHeight();
        format.biPlanes = 1;
        format.biBitCount = 24;
        format.biCompression = BI_RGB;
        format.biSizeImage = DWORD(grabber_.GetImageSize());
        ok = AVIStreamSetFormat(compressed_, 0, &format, sizeof format) == AVIERR_OK;
    }
    // Close releases whatever was created before the failing step.
    if (!ok)
    {
        Close();
        return false;
    }
    counter_ = 0;
    open_ = true;
    return true;
}

bool AviWriter::WriteFrame()
{
    if (!open_ || !grabber_.IsReady()) return false;
    // The buffer is written as it stands; WriteFrame never reads the screen, so the caller must
    // Read first for a new picture. A failed write leaves counter_ unchanged, so the next call
    // retries the same position.
    const HRESULT hr = AVIStreamWrite(compressed_, counter_, 1, const_cast<uint8_t*>(grabber_.GetBuffer()),
                                      grabber_.GetImageSize(), 0, nullptr, nullptr);
    if (hr != AVIERR_OK) return false;
    ++counter_;
    return true;
}

void AviWriter::Close()
{
    // The compressed stream is released before the stream it wraps, and both before the file; the
    // pointers and flags are reset, so a second Close does nothing more.
    if (compressed_) AVIStreamRelease(compressed_);
    if (stream_) AVIStreamRelease(stream_);
    if (file_) AVIFileRelease(file_);
    compressed_ = stream_ = nullptr;
    file_ = nullptr;
    if (libraryOpen_) AVIFileExit();
    libraryOpen_ = false;
    name_.clear();
    codec_ = nullptr;
    framesPerSecond_ = 0;
    counter_ = 0;
    open_ = false;
}

namespace Graphics
{
AVIMakerImpl* globalAVIMaker = nullptr;

AVIMakerImpl::AVIMakerImpl() : AVIMaker("AVIMaker") {}

AVIMakerImpl::~AVIMakerImpl()
{
    // The file is closed before the callbacks stop.
    stopAndDrop();
    StopListening();
}

bool AVIMakerImpl::initialize()
{
    if (initialized_) return true;
    // On a Listen failure initialized_ stays false, so StartAVI refuses to record.
    if (!Listen(eventMask)) return false;
    initialized_ = true;
    return true;
}

void AVIMakerImpl::finalize()
{
    stopAndDrop();
    initialized_ = false;
    StopListening();
}

void AVIMakerImpl::EnumerateCodecs(std::vector<CodecInfo>& codecs)
{
    codecs.clear();
    CodecInfo full;
    full.codec = comptypeDIB;
    full.name = "Full Frames (Uncompressed)";
    full.quality = 0;
    codecs.push_back(full);
    CodecInfo numbered;
    numbered.codec = CodecInfo::numberedScreenshots;
    numbered.name = "Numbered screenshots";
    numbered.quality = 0;
    codecs.push_back(numbered);

    dprintf("Enumerating video codecs\n");
    BITMAPINFOHEADER probe{};
    probe.biSize = sizeof probe;
    // A compressor is listed only when it reports an output format for this 640 x 480, 24-bit RGB
    // input.
    probe.biWidth = 640;
    probe.biHeight = 480;
    probe.biPlanes = 1;
    probe.biBitCount = 24;
    probe.biCompression = BI_RGB;
    // Driver indices are scanned until ICInfo fails, at most 1000 of them.
    for (DWORD i = 0; i < 1000; ++i)
    {
        ICINFO info{};
        info.dwSize = sizeof info;
        if (ICInfo(ICTYPE_VIDEO, i, &info) != TRUE) break;
        dprintf("%d: Trying to open %s codec... ", int(i), narrow(info.szDriver, 128).c_str());
        HIC compressor = ICOpen(info.fccType, info.fccHandler, ICMODE_QUERY);
        BITMAPINFOHEADER output{};
        if (!compressor || ICSendMessage(compressor, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<DWORD_PTR>(&probe),
                                         reinterpret_cast<DWORD_PTR>(&output)) != ICERR_OK)
        {
            if (compressor) ICClose(compressor);
            dprintf("failed\n");
            continue;
        }
        ICINFO details{};
        details.dwSize = sizeof details;
        ICGetInfo(compressor, &details, sizeof details);
        CodecInfo codec;
        codec.codec = info.fccHandler;
        codec.qualityFlag = (details.dwFlags & VIDCF_QUALITY) ? 1 : 0;
        codec.quality = int(ICSendMessage(compressor, ICM_GETDEFAULTQUALITY, 0, 0));
        codec.name = narrow(details.szDescription, 128);
        // Duplicates are found by handler code, so a handler registered twice, or one equal to
        // comptypeDIB, is not listed again.
        const bool known = std::any_of(codecs.begin(), codecs.end(),
                                       [&](const CodecInfo& c) { return c.codec == codec.codec; });
        if (!known)
        {
            codecs.push_back(codec);
            dprintf("%s - success\n", codec.name.c_str());
        }
        else
            dprintf("%s - already enumerated\n", codec.name.c_str());
        ICClose(compressor);
    }
    dprintf("Video codecs enumeration finished\n");
}

bool AVIMakerImpl::SetAVIParams(const std::string& name, const CodecInfo& codec, int framesPerSecond)
{
    // Only stored; the values take effect at the next StartAVI.
    aviName_ = name;
    codec_ = codec;
    framesPerSecond_ = framesPerSecond;
    return true;
}

bool AVIMakerImpl::StartAVI()
{
    if (!initialized_ || recording_) return false;
    // Numbered screenshots open no file: OnFrame stores one image per frame while recording_ is
    // set.
    if (codec_.codec == CodecInfo::numberedScreenshots)
    {
        recording_ = true;
        counter_ = 0;
        return true;
    }
    // Clearing stale requests keeps an earlier parameter change from closing the new file on its
    // first frame.
    paramsChanged_ = stopRequested_ = false;
    // Open needs a ready grabber, so this fails until some frame's Prepare has succeeded.
    const bool opened = writer_.Open(aviName_, &codec_, framesPerSecond_);
    if (opened)
    {
        recording_ = true;
        counter_ = 0;
    }
    return opened;
}

void AVIMakerImpl::StopAVI()
{
    // One last frame is written from the buffer as it stands, without a fresh read; a failure is
    // only logged.
    if (!writer_.WriteFrame()) dprintf("AVIMakerImpl::StopAVI(): Write AVI File failed\n");
    recording_ = false;
    writer_.Close();
    paramsChanged_ = stopRequested_ = false;
    pendingScreenshot_.clear();
    // With the rate at 0 and the codec reset, a later StartAVI fails in Open until SetAVIParams
    // sets a rate again.
    framesPerSecond_ = 0;
    codec_.reset();
}

void AVIMakerImpl::stopAndDrop()
{
    writer_.Close();
    paramsChanged_ = stopRequested_ = false;
    pendingScreenshot_.clear();
    grabber_.Release();
}

void AVIMakerImpl::OnSetParams(ConfigParser* configuration)
{
    ReadConfig(configuration);
    // The next frame drops the grabber's buffers, since the back buffer may now have another size.
    paramsChanged_ = true;
}

void AVIMakerImpl::OnFrame()
{
    if (recording_ && codec_.codec == CodecInfo::numberedScreenshots)
    {
        char name[1024];
        // Prefix, a six-digit counter and the extension: prefix "shot", counter 7 and ext "jpg"
        // give "shot000007.jpg".
        std::snprintf(name, sizeof name, "%s%06d.%s", aviName_.c_str(), counter_, screenshotExt_.c_str());
        ++counter_;
        StoreScreenshot(name);
    }
    if (stopRequested_)
    {
        writer_.Close();
        paramsChanged_ = stopRequested_ = false;
        pendingScreenshot_.clear();
        return;
    }
    if (paramsChanged_)
    {
        // This frame is skipped; the next one sizes the buffers again through Prepare.
        stopAndDrop();
        return;
    }
    if (!grabber_.Prepare()) return;
    // The screen is read here only when no screenshot is pending, since StoreScreenshot reads on
    // its own.
    if (pendingScreenshot_.empty() && writer_.IsOpen() && !grabber_.Read()) return;
    if (!pendingScreenshot_.empty())
    {
        StoreScreenshot(pendingScreenshot_);
        pendingScreenshot_.clear();
    }
    // WriteFrame returns false when no file is open, so it is called unconditionally.
    writer_.WriteFrame();
}

void AVIMakerImpl::StoreScreenshot(const std::string& fileName)
{
    std::string ext = std::filesystem::path(fileName).extension().string();
    // Lower-cased so that ".JPG" and ".Bmp" also match.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (ext == ".bmp")
    {
        // Prepare comes first because this also runs before OnFrame's own Prepare, for numbered
        // screenshots.
        if (grabber_.Prepare() && grabber_.Read())
            BmpImager::storeImage(grabber_.GetBuffer(), grabber_.GetWidth(), grabber_.GetHeight(),
                                  grabber_.GetRowBytes(), 24, fileName.c_str());
        else
            dprintf("AVIMakerImpl::StoreScreenshot(): Read failed\n");
    }
    else if (ext == ".jpg" || ext == ".jpeg")
    {
        // The JPEG is written from the top-down RGB buffer at screenshotQuality_.
        if (grabber_.Prepare() && grabber_.ReadForJpeg())
            JpegFile(fileName.c_str(), grabber_.GetJpegBuffer(), grabber_.GetWidth(), grabber_.GetHeight(), true,
                     screenshotQuality_);
        else
            dprintf("AVIMakerImpl::StoreScreenshot(): ReadForJpeg failed\n");
    }
    else
        dprintf("AVIMakerImpl::StoreScreenshot(\"%s\"): Unsupported extension\n", fileName.c_str());
}

void AVIMakerImpl::ReadConfig(ConfigParser* configuration)
{
    // Without a configuration both settings keep their values.
    if (!configuration) return;
    auto quality = configuration->find("ScreenshotQuality");
    int32_t value = 0;
    // A missing or non-integer quality keeps the previous value.
    if (quality != configuration->end() && quality.getInt(value)) screenshotQuality_ = value;
    auto ext = configuration->find("ScreenshotExt");
    std::string text;
    // The extension is reset to "jpg" when missing, whereas the quality keeps its old value.
    screenshotExt_ = ext != configuration->end() && ext.getString(text) ? text : "jpg";
}
} // namespace Graphics

BOOL aviMakerModuleEntry(HMODULE, DWORD reason, void*)
{
    if (reason == DLL_PROCESS_ATTACH)
    {
        // A repeated attach keeps the existing instance; thread attach and detach are ignored, and
        // TRUE is returned for every reason, so loading never fails here.
        if (!Graphics::globalAVIMaker) Graphics::globalAVIMaker = new Graphics::AVIMakerImpl;
    }
    else if (reason == DLL_PROCESS_DETACH)
    {
        delete Graphics::globalAVIMaker;
        Graphics::globalAVIMaker = nullptr;
    }
    return TRUE;
}
