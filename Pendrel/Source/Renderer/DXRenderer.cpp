// The renderer's life: module entry, device creation from "DisplayMode", parameter changes, loss and release.
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Renderer/GraphicsResources.h"
#include "Pendrel/Include/Renderer/VolumeEffect.h"
#include "Pendrel/Include/Lights/DXProjLightMgr.h"

#include "Pendrel/Include/Resourcer/ResourceManagerImpl.h"
#include "Pendrel/Include/Textures/Texture.h"
#include "common/include/ConfigParser.h"
#include "common/include/RingBuffer.h"
#include "common/include/dprintf.h"
#include "platform/d3dx/d3dx8core.h"
#include "platform/gdi/dc.h"
#include "platform/win32/debug.h"
#include "platform/win32/windows_ui.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// This is the module's one renderer pointer, which globalRendererRef refers to.
Graphics::DXRenderer* renderer = nullptr;

namespace Graphics
{
DXRenderer** globalRendererRef = &::renderer;
// Mirrors device_ from CreateDevice until Release or destruction.
IDirect3DDevice8* globalDevice = nullptr;

namespace
{
// The settings of "DisplayMode" and the top-level keys; `error` names a value of the wrong kind.
struct DisplaySettings
{
    int adapter = 0;
    int width = 1024;
    int height = 768;
    // A bpp flag that is given lets SetParams change the fullscreen format.
    bool bppGiven = false;
    int bpp = 32;
    int frequency = 0;
    bool fullscreen = false;
    bool showWindow = true;
    bool ignore = false;
    bool disableDriverManagement = false;
    // The shader-version flags tell CreateDevice to override the reported caps.
    bool vertexShaderGiven = false;
    int vertexShaderVersion = 0;
    bool pixelShaderGiven = false;
    int pixelShaderVersion = 0;
    std::string error;
};

// Leaves the default when the key is absent. A value of the wrong type records the key in error,
// but only the first such key. The given flag is set only on success.
template <class Where, class T>
void readValue(Where& where, const char* key, T& value, std::string& error, bool* given = nullptr)
{
    auto item = where.find(key);
    if (item == where.end()) return;
    if (!item.get(value))
    {
        if (error.empty()) error = key;
        return;
    }
    if (given) *given = true;
}

// Reads what device creation and SetParams need; false without the block "DisplayMode".
bool readSettings(ConfigParser& configuration, DisplaySettings& s)
{
    auto block = configuration.find("DisplayMode");
    // A "DisplayMode" that is not a block counts as missing.
    if (block == configuration.end() || block.getType() != ConfigParser::iterator::Block) return false;
    readValue(block, "adapter_id", s.adapter, s.error);
    auto resolution = block.find("resolution");
    if (resolution != block.end())
    {
        std::vector<int32_t> size;
        // The resolution must be a list of two positive numbers, such as [1280, 1024]. Anything
        // else marks "resolution" as the bad value.
        if (resolution.getList(size) && size.size() == 2 && size[0] > 0 && size[1] > 0)
        {
            s.width = size[0];
            s.height = size[1];
        }
        else if (s.error.empty())
            s.error = "resolution";
    }
    readValue(block, "bpp", s.bpp, s.error, &s.bppGiven);
    readValue(block, "frequency", s.frequency, s.error);
    // A frequency outside 61..1023 becomes 0. For example, 60 becomes 0 and 75 is kept.
    if (s.frequency <= 60 || s.frequency >= 1024) s.frequency = 0;
    readValue(block, "fullscreen", s.fullscreen, s.error);
    readValue(block, "showwindow", s.showWindow, s.error);
    readValue(block, "bIgnore", s.ignore, s.error);
    // These three keys are read at the top level, not inside the block.
    readValue(configuration, "D3DCREATE_DISABLE_DRIVER_MANAGEMENT", s.disableDriverManagement, s.error);
    readValue(configuration, "VertexShaderVersion", s.vertexShaderVersion, s.error, &s.vertexShaderGiven);
    readValue(configuration, "PixelShaderVersion", s.pixelShaderVersion, s.error, &s.pixelShaderGiven);
    return true;
}

// With bIgnore set, the window's current colour depth and client size are used, and the window is
// forced to be shown and windowed. For example, an 800x600 client area gives width 800 and height
// 600.
void applyIgnore(DisplaySettings& s, HWND window)
{
    if (!s.ignore) return;
    HDC dc = GetDC(window);
    s.bpp = GetDeviceCaps(dc, BITSPIXEL);
    s.bppGiven = true;
    ReleaseDC(window, dc);
    s.frequency = 0;
    s.fullscreen = false;
    s.showWindow = true;
    RECT client{};
    GetClientRect(window, &client);
    s.width = client.right;
    s.height = client.bottom;
}
} // namespace

// The default fog starts at 5000 and ends at 50000, white with alpha 0, and is current until
// another fog is set.
DXRenderer::DXRenderer() : view_(0), defaultFog_(std::make_unique<DXFog>(5000.0f, 50000.0f, 0x00FFFFFFu))
{
    fog_ = defaultFog_.get();
    projLights_ = std::make_unique<DXProjLightMgr>(*this);
    ResetStateCache();
    stages_.resize(2);
    // Makes one callback list for each event bit: 1, 2, 4 and so on, up to eventDeviceLost.
    for (DWORD bit = 1; bit <= eventDeviceLost; bit <<= 1) callbacks_[bit] = new std::vector<RendererCallback*>;
    defaultLight_.Type = D3DLIGHT_DIRECTIONAL;
    defaultLight_.Diffuse = {1, 1, 1, 1};
    defaultLight_.Specular = {1, 1, 1, 1};
    defaultLight_.Ambient = {0, 0, 0, 1};
    defaultLight_.Position = {100, 100, 100};
    // Each component is -1/√3, so the direction (1,1,1) is negated and has length 1.
    const float n = -1.0f / std::sqrt(3.0f);
    defaultLight_.Direction = {n, n, n};
    defaultLight_.Range = 1000;
    defaultLight_.Falloff = 1;
    defaultLight_.Theta = 0.5f;
    defaultLight_.Phi = 0.6f;
}

DXRenderer::~DXRenderer()
{
    // Pools still in use move to the retired maps first, so these loops release them as well.
    releasePools();
    // Ranges nobody gave back.
    for (auto& [buffer, users] : retiredVertexBuffers_) buffer->Release();
    for (auto& [buffer, users] : retiredIndexBuffers_) buffer->Release();
    retiredVertexBuffers_.clear();
    retiredIndexBuffers_.clear();
    Release();
    // A device made without initialize, or a Direct3D object kept by EnumModes.
    if (device_) device_->Release();
    if (globalDevice == device_) globalDevice = nullptr;
    if (direct3d_) direct3d_->Release();
    for (auto& [bit, list] : callbacks_) delete list;
    callbacks_.clear();
}

// Pools with ranges still out are retired with their user counts, so later Free calls count them
// down. For example, a pool with 3 users adds 3 to its buffer's retired count. Idle pools are
// released now.
void DXRenderer::releasePools()
{
    for (auto& [buffer, pool] : vertexPools_)
        if (pool.users > 0)
            retiredVertexBuffers_[buffer] += pool.users;
        else
            buffer->Release();
    for (auto& [buffer, pool] : indexPools_)
        if (pool.users > 0)
            retiredIndexBuffers_[buffer] += pool.users;
        else
            buffer->Release();
    vertexPools_.clear();
    indexPools_.clear();
}

// Makes every cached state differ from what will be set, so the next set reaches the device.
void DXRenderer::forgetDeviceStates()
{
    ResetStateCache();
    // The value 1 makes the next comparison with a real pointer differ, so the world transform and
    // effect list are sent again.
    worldTransform_ = reinterpret_cast<const void*>(1);
    effectList_ = reinterpret_cast<const void*>(1);
    // The device has no light enabled now; the lights send their records again before enabling.
    lightCount_ = 0;
    if (device_)
    {
        device_->SetLight(0, &defaultLight_);
        device_->LightEnable(0, FALSE);
    }
}

// Reads the back buffer's description. The back buffer and depth surfaces are kept as pointers
// after their references are released, and are null when a call fails.
void DXRenderer::fetchTargets()
{
    IDirect3DSurface8* surface = nullptr;
    if (SUCCEEDED(device_->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &surface)))
    {
        surface->GetDesc(&backBufferDesc_);
        surface->Release();
    }
    backBuffer_ = surface;
    surface = nullptr;
    const HRESULT result = device_->GetDepthStencilSurface(&surface);
    DEBUG_CHECK(SUCCEEDED(result));
    if (surface) surface->Release();
    depthSurface_ = surface;
}

// Rendering returns to the back buffer, at its size.
void DXRenderer::forgetTargets()
{
    colorTarget_ = nullptr;
    depthTarget_ = nullptr;
    targetWidth_ = present_.BackBufferWidth;
    targetHeight_ = present_.BackBufferHeight;
}

// Moves the window to the corner, sized width_ by height_, and shows it.
void DXRenderer::placeWindow()
{
    D3DDISPLAYMODE mode{};
    direct3d_->GetAdapterDisplayMode(adapter_, &mode);
    SetWindowPos(window_, HWND_NOTOPMOST, 0, 0, static_cast<int>(width_), static_cast<int>(height_), SWP_SHOWWINDOW);
}

// Reads the settings, makes the Direct3D object and adapter list if needed, checks the adapter,
// picks the formats and vertex processing, and creates a HAL device. It then records the caps and
// targets.
HRESULT DXRenderer::CreateDevice(ConfigParser* configuration, HWND window)
{
    DisplaySettings s;
    if (!configuration || !readSettings(*configuration, s)) return createNoConfiguration;
    // A bad value stops creation before any device work.
    if (!s.error.empty())
    {
        dprintf("DXRenderer::CreateDevice - bad \"DisplayMode\" value \"%s\"\n", s.error.c_str());
        return createNoConfiguration;
    }
    applyIgnore(s, window);
    // The Direct3D object and the adapter list are made once and kept until Release.
    if (!direct3d_)
    {
        direct3d_ = Direct3DCreate8(D3D_SDK_VERSION);
        if (!direct3d_) return createNoDirect3D;
        const HRESULT result = EnumAdapters();
        if (result < 0) return result;
    }
    // The cast makes a negative adapter id huge. For example, -1 becomes 0xFFFFFFFF, so it is
    // refused too.
    if (static_cast<UINT>(s.adapter) >= adapterCount_) return createBadAdapter;
    const UINT adapter = static_cast<UINT>(s.adapter);

    width_ = static_cast<UINT>(s.width);
    height_ = static_cast<UINT>(s.height);
    // Only 16 picks R5G6B5; any other depth, such as 24, gives X8R8G8B8.
    format_ = s.bpp == 16 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8;
    frequency_ = static_cast<UINT>(s.frequency);
    showWindow_ = s.showWindow;
    if (!FindDepthFormat(adapter, D3DDEVTYPE_HAL, format_, &depthFormat_)) return createNoDepthFormat;
    D3DCAPS8 caps{};
    direct3d_->GetDeviceCaps(adapter, D3DDEVTYPE_HAL, &caps);
    // Vertex processing is done in hardware when the adapter reports hardware transform and
    // lighting.
    behavior_ = (caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) ? D3DCREATE_HARDWARE_VERTEXPROCESSING
                                                                 : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    // This flag stops Direct3D from changing the FPU precision.
    behavior_ |= D3DCREATE_FPU_PRESERVE;
    if (s.disableDriverManagement) behavior_ |= D3DCREATE_DISABLE_DRIVER_MANAGEMENT;

    window_ = window;
    GetWindowRect(window, &windowRect_);
    GetClientRect(window, &clientRect_);

    present_ = D3DPRESENT_PARAMETERS{};
    present_.BackBufferWidth = width_;
    present_.BackBufferHeight = height_;
    present_.Windowed = s.fullscreen ? FALSE : TRUE;
    present_.BackBufferCount = 1;
    present_.MultiSampleType = D3DMULTISAMPLE_NONE;
    present_.SwapEffect = D3DSWAPEFFECT_DISCARD;
    present_.EnableAutoDepthStencil = TRUE;
    present_.AutoDepthStencilFormat = depthFormat_;
    present_.hDeviceWindow = window;
    // A fullscreen device takes the chosen format; a windowed one takes the desktop format.
    if (s.fullscreen)
    {
        present_.BackBufferFormat = format_;
        present_.FullScreen_PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    }
    else
        present_.BackBufferFormat = adapters_[adapter].desktop.Format;

    // Floating-point exceptions are masked by default on this platform; nothing to change.
    const HRESULT result =
        direct3d_->CreateDevice(adapter, D3DDEVTYPE_HAL, window, behavior_, &present_, &device_);
    if (FAILED(result))
    {
        device_ = nullptr;
        printDXError(this, result, "Create device failed");
        DEBUG_CHECK(SUCCEEDED(result));
        return result;
    }
    adapter_ = adapter;
    globalDevice = device_;
    forgetTargets();

    stencilBits_ = depthStencilBits(depthFormat_);
    lastTextureMemory_ = device_->GetAvailableTextureMem();
    if (!s.fullscreen && showWindow_) placeWindow();
    device_->GetDeviceCaps(&caps_);
    // The configuration may override the reported shader versions. capsCopy_ keeps the overridden
    // caps.
    if (s.vertexShaderGiven) caps_.VertexShaderVersion = static_cast<DWORD>(s.vertexShaderVersion);
    if (s.pixelShaderGiven) caps_.PixelShaderVersion = static_cast<DWORD>(s.pixelShaderVersion);
    capsCopy_ = caps_;
    fetchTargets();
    return S_OK;
}

// Succeeds only once until Release. Listeners are raised after the device states are reset, and
// the default render-state resource is fetched last.
bool DXRenderer::initialize(ConfigParser* configuration, HWND window)
{
    if (initialized_) return false;
    configuration_ = configuration;
    if (CreateDevice(configuration, window) < 0) return false;
    // A new device holds its defaults, whatever an earlier one was given.
    forgetDeviceStates();
    ResetTextureStages();
    InvalidateMaterial();
    ResetClipPlanes();
    initialized_ = true;
    lastMaterial_ = nullptr;
    showStartupPicture();
    raise(eventInitialize, [&](RendererCallback* c) { c->OnInitialize(configuration); });
    renderStateResource_ = resourcer ? resourcer->getResource(resourceRenderState, "rs default.rsbin") : nullptr;
    return true;
}

// Drops what dies with the device, keeping the device itself. Listeners hear of the loss first,
// then resources are unloaded by type, and the dynamic buffers, sprites and shaders are released.
// Both Release and a reset go through this.
void DXRenderer::invalidateDevice()
{
    ResetTextureStages();
    raise(eventDeviceLost, [](RendererCallback* c) { c->OnDeviceLost(); });
    if (resourcer)
        // Materials hold shaders and default-pool textures that die with the device; unloaded, they
        // make them again on their next load.
        for (int type : {resourceTexture, resourceMaterial, resourceGeometry, resourceModelHeader, resourceFont,
                         resourceRenderState})
            resourcer->unloadType(type);
    stream_ = nullptr;
    ReleaseDynamicBuffers();
    releaseSprites();
    releaseAllShaders();
    if (projLights_) projLights_->ReleaseShaderCache();
    InvalidateMaterial();
    ResetClipPlanes();
    lastMaterial_ = nullptr;
}

// Releasing tears down in this order: device resources, gloss lookups, projected-light shaders,
// listeners, pools, the device, then the Direct3D object. After that, initialize can start again.
void DXRenderer::Release()
{
    if (!initialized_) return;
    invalidateDevice();
    ClearGlossLookups();
    if (projLights_)
    {
        projLights_->ReleaseOmniShaders();
        projLights_->ReleaseShaders();
    }
    raise(eventRelease, [](RendererCallback* c) { c->OnRelease(); });
    releasePools();
    const ULONG left = device_->Release();
    if (static_cast<LONG>(left) < 0) printDXError(this, static_cast<HRESULT>(left), "Release device failed");
    device_ = nullptr;
    forgetDeviceStates();
    globalDevice = nullptr;
    backBuffer_ = nullptr;
    depthSurface_ = nullptr;
    // The targets belonged to the old device; initialize fetches the render-state resource again.
    forgetTargets();
    renderStateResource_ = nullptr;
    // The next initialize creates the Direct3D object and adapter list anew.
    direct3d_->Release();
    direct3d_ = nullptr;
    modes_.clear();
    initialized_ = false;
}

// Listeners may replace the configuration that is handed out.
void DXRenderer::GetParams(ConfigParser** configuration)
{
    *configuration = configuration_;
    raise(eventGetParams, [&](RendererCallback* c) { c->OnGetParams(configuration); });
}

// Listeners hear of every call, even before initialisation. The settings start from the current
// presentation, and only keys present in the block override them. When nothing differs, only the
// configuration is stored.
void DXRenderer::SetParams(ConfigParser* configuration)
{
    raise(eventSetParams, [&](RendererCallback* c) { c->OnSetParams(configuration); });
    if (!initialized_) return;
    UINT width = present_.BackBufferWidth;
    UINT height = present_.BackBufferHeight;
    bool windowed = present_.Windowed != FALSE;
    D3DFORMAT format = present_.BackBufferFormat;
    DisplaySettings s;
    if (configuration && readSettings(*configuration, s))
    {
        if (!s.error.empty())
        {
            dprintf("DXRenderer::SetParams - bad \"DisplayMode\" value \"%s\"\n", s.error.c_str());
            return;
        }
        auto block = configuration->find("DisplayMode");
        if (block.find("resolution") != block.end())
        {
            width = static_cast<UINT>(s.width);
            height = static_cast<UINT>(s.height);
        }
        if (block.find("fullscreen") != block.end()) windowed = !s.fullscreen;
        // A fullscreen format changes only when bpp was given. Windowed mode always takes the
        // current desktop format.
        if (!windowed)
        {
            if (s.bppGiven) format = s.bpp == 16 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8;
        }
        else
        {
            D3DDISPLAYMODE mode{};
            direct3d_->GetAdapterDisplayMode(adapter_, &mode);
            format = mode.Format;
        }
    }
    if (width == present_.BackBufferWidth && height == present_.BackBufferHeight &&
        windowed == (present_.Windowed != FALSE) && format == present_.BackBufferFormat)
    {
        configuration_ = configuration;
        return;
    }
    invalidateDevice();
    if (projLights_) projLights_->ReleaseShaders();
    // The AddRef and Release pair reads the current reference count. Any holder besides the
    // renderer blocks the reset.
    device_->AddRef();
    const ULONG references = device_->Release();
    if (references > 1)
    {
        dprintf("DXRenderer::SetParams can't reset device, reference count = %d\n", static_cast<int>(references));
        return;
    }
    // The new settings hold only once the device takes them; until then a recovery in Present
    // restores the old ones.
    D3DPRESENT_PARAMETERS next = present_;
    next.BackBufferWidth = width;
    next.BackBufferHeight = height;
    next.BackBufferFormat = format;
    next.Windowed = windowed ? TRUE : FALSE;
    // A windowed device takes only the default interval.
    next.FullScreen_PresentationInterval = windowed ? D3DPRESENT_INTERVAL_DEFAULT : D3DPRESENT_INTERVAL_IMMEDIATE;
    forgetTargets();
    const HRESULT result = device_->Reset(&next);
    // After a failed reset, present_ and the sizes keep their old values.
    if (FAILED(result))
    {
        printDXError(this, result, "DXRenderer::SetParams - can't reset device");
        return;
    }
    present_ = next;
    width_ = width;
    height_ = height;
    format_ = format;
    targetWidth_ = width;
    targetHeight_ = height;
    // Targets and device states are read again for the reset device.
    fetchTargets();
    forgetDeviceStates();
    if (windowed) placeWindow();
    // Drawn from the configuration in use until now; the new one is stored after it.
    showStartupPicture();
    configuration_ = configuration;
}

// Draws the texture named by "sturtup_texture" over the whole target and presents it at once.
// Nothing is drawn without a configuration, resource manager or device, or when the name does not
// give a texture.
void DXRenderer::showStartupPicture()
{
    if (!configuration_ || !resourcer || !device_) return;
    auto key = configuration_->find("sturtup_texture");
    if (key == configuration_->end()) return;
    std::string name;
    if (!key.get(name))
    {
        dprintf("DXRenderer: \"sturtup_texture\" is not a text\n");
        return;
    }
    Resource* resource = resourcer->getResource(resourceTexture, name);
    auto* texture = dynamic_cast<DXTexture*>(resource);
    if (!texture) return;
    // The texture is loaded to its highest step before drawing.
    texture->LoadToStep(texture->GetMaxStep());

    // Depth, lighting, culling, blending, alpha testing and fog are turned off. Stage 0 passes the
    // texture's colour and alpha through, and stage 1 ends the chain.
    SetRenderMode(0);
    SetRenderState(D3DRS_ZENABLE, FALSE);
    SetRenderState(D3DRS_LIGHTING, FALSE);
    SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
    SetRenderState(D3DRS_FOGENABLE, FALSE);
    SetRenderState(D3DRS_WRAP0, 0);
    SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
    SetTextureStageState(0, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);
    SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, 0);
    SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    // Screen-space vertices that match the 32-byte Vertex layout: four floats, two colours and one
    // pair of texture coordinates.
    SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1);
    SetPixelShader(0);
    SetTexture(0, texture);
    ApplyTextures();

    struct Vertex
    {
        float x, y, z, rhw;
        DWORD diffuse, specular;
        float u, v;
    };
    static_assert(sizeof(Vertex) == 32);
    // For example, a 1024x768 target gives corners at 1023 and 767.
    const float right = static_cast<float>(targetWidth_) - 1.0f;
    const float bottom = static_cast<float>(targetHeight_) - 1.0f;
    const Vertex topLeft{0, 0, 0, 0.1f, 0xFFFFFFFF, 0, 0, 0};
    const Vertex topRight{right, 0, 0, 0.1f, 0xFFFFFFFF, 0, 1, 0};
    const Vertex bottomRight{right, bottom, 0, 0.1f, 0xFFFFFFFF, 0, 1, 1};
    const Vertex bottomLeft{0, bottom, 0, 0.1f, 0xFFFFFFFF, 0, 0, 1};
    // The quad is drawn as two triangles: top-left, top-right, bottom-right and top-left,
    // bottom-right, bottom-left.
    const Vertex quad[6] = {topLeft, topRight, bottomRight, topLeft, bottomRight, bottomLeft};
    device_->BeginScene();
    device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, quad, sizeof(Vertex));
    device_->EndScene();
    device_->Present(nullptr, nullptr, nullptr, nullptr);
}

// Logs texture memory every 64th frame, or whenever it changes. For example, frame 128 always
// logs, while frame 129 logs only on a change.
bool DXRenderer::Present()
{
    if (!device_) return false;
    const UINT memory = device_->GetAvailableTextureMem();
    const int frame = resourcer ? resourcer->getFrame() : 0;
    if ((frame & 63) == 0 || memory != lastTextureMemory_)
        CRingMessageBuffer::AddFormatMessage(getResMessageBuffer(), "%d vm: %d", frame, static_cast<int>(memory));
    lastTextureMemory_ = memory;

    raise(eventBeforePresent, [](RendererCallback* c) { c->OnBeforePresent(); });
    const HRESULT presented = device_->Present(nullptr, nullptr, nullptr, nullptr);
    // After a lost device, resources are dropped. A reset is tried only once the device reports
    // that it can be reset, and false is returned until then.
    if (presented == D3DERR_DEVICELOST)
    {
        invalidateDevice();
        if (projLights_)
        {
            projLights_->ReleaseOmniShaders();
            projLights_->ReleaseShaders();
        }
        if (device_->TestCooperativeLevel() != D3DERR_DEVICENOTRESET) return false;
        // The reset uses the stored presentation parameters, so the last accepted settings come
        // back.
        const HRESULT reset = device_->Reset(&present_);
        if (FAILED(reset))
        {
            // The device stays lost; the caller presents again later.
            printDXError(this, reset, "DXRenderer::Present - can't reset device");
            return false;
        }
        // The reset brought back the back buffer as target and every device default.
        forgetTargets();
        fetchTargets();
        forgetDeviceStates();
    }
    raise(eventAfterPresent, [](RendererCallback* c) { c->OnAfterPresent(); });
    return true;
}

// Returns true only for the listed formats that carry alpha, including the DXT formats.
bool DXRenderer::FormatHasAlpha(D3DFORMAT format)
{
    switch (format)
    {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_A8:
    case D3DFMT_A8R3G3B2:
    case D3DFMT_A8P8:
    case D3DFMT_A8L8:
    case D3DFMT_A4L4:
    case D3DFMT_A2W10V10U10:
    case D3DFMT_A2B10G10R10:
    case D3DFMT_DXT1:
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
        return true;
    default:
        return false;
    }
}
} // namespace Graphics

// Attaching fails when a renderer already exists; otherwise it registers the graphics resource
// types.
int graphicsModuleEntry(HMODULE, DWORD reason, void*)
{
    if (reason == DLL_PROCESS_ATTACH)
    {
        if (renderer)
        {
            OutputDebugStringA("DXRenderer: renderer already created!\n");
            return 0;
        }
        registerGraphicsResources();
        return 1;
    }
    if (reason == DLL_PROCESS_DETACH)
    {
        // Not under an event, whose delivery goes on using the renderer when its listener returns.
        if (renderer && !DEBUG_CHECK(!renderer->Delivering())) return 1;
        unregisterGraphicsResources();
    }
    return 1;
}

// Formats the message (up to 511 characters) and appends the D3DX name of the result, then prints
// both as one line.
void printDXError(Graphics::Renderer*, HRESULT result, const char* format, ...)
{
    char message[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    char name[256] = "";
    D3DXGetErrorStringA(result, name, sizeof name);
    char line[1024];
    std::snprintf(line, sizeof line, "%s, %s.\n", message, name);
    dprintf("%s", line);
}
