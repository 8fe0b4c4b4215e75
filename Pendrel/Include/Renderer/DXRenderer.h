// Graphics::DXRenderer: the renderer over Direct3D 8, with its adapter table, state caches and listeners.
#pragma once

#include "Pendrel/Include/Renderer/Renderer.h"
#include "platform/d3d8/d3d8.h"

#include <array>
#include <map>
#include <vector>

class Resource;

namespace Graphics
{
class Light;

// What the renderer asks of the projected-light manager; a null manager is skipped.
class DXProjLightMgr
{
public:
    virtual ~DXProjLightMgr() = default;
    virtual void ReleaseOmniShaders() = 0;
    virtual void ReleaseShaders() = 0;
    virtual void ReleaseShaderCache() = 0;
};

constexpr UINT maxAdapters = 10;
constexpr UINT maxDeviceModes = 150;
constexpr UINT maxAdapterModes = 517;
constexpr UINT maxAdapterFormats = 21;
constexpr UINT maxActiveLights = 16;

struct D3DModeInfo
{
    UINT width = 0;
    UINT height = 0;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    DWORD behavior = 0;
    UINT refreshRate = 0;
    D3DFORMAT depthStencilFormat = D3DFMT_UNKNOWN;
};

struct D3DDeviceInfo
{
    D3DDEVTYPE type = D3DDEVTYPE_HAL;
    D3DCAPS8 caps{};
    const char* name = "";
    bool canDoWindowed = false;
    bool windowed = false;
    UINT modeCount = 0;
    std::array<D3DModeInfo, maxDeviceModes> modes{};
};

struct D3DAdapterInfo
{
    D3DADAPTER_IDENTIFIER8 identifier{};
    D3DDISPLAYMODE desktop{};
    UINT deviceCount = 0;
    D3DDeviceInfo devices[1];
};

// Result codes of device creation.
constexpr HRESULT createNoConfiguration = -1;
constexpr HRESULT createNoAdapter = static_cast<HRESULT>(0x82000001);
constexpr HRESULT createNoHalDevice = static_cast<HRESULT>(0x82000002);
constexpr HRESULT createNoDirect3D = static_cast<HRESULT>(0x82000003);
constexpr HRESULT createBadAdapter = static_cast<HRESULT>(0x82000004);
constexpr HRESULT createNoDepthFormat = static_cast<HRESULT>(0x82000005);

// Bits of a format, and stencil bits of a depth format (0 for others).
UINT formatBitCount(D3DFORMAT format);
UINT depthStencilBits(D3DFORMAT format);
// Format descending, then width, height and refresh rate ascending.
int compareDisplayModes(const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b);

class DXRenderer : public Renderer
{
public:
    DXRenderer();
    ~DXRenderer() override;
    DXRenderer(const DXRenderer&) = delete;
    DXRenderer& operator=(const DXRenderer&) = delete;

    void EnumModes(AdapterList& adapters) override;
    bool initialize(ConfigParser* configuration, HWND window) override;
    bool IsInitialized() const override { return initialized_; }
    void Release() override;
    void AddCallback(RendererCallback* callback, DWORD mask) override;
    void RemoveCallback(RendererCallback* callback, DWORD mask) override;
    void GetParams(ConfigParser** configuration) override;
    void SetParams(ConfigParser* configuration) override;
    UINT GetWidth() const override { return targetWidth_; }
    UINT GetHeight() const override { return targetHeight_; }
    void SetViewParams(const ViewParams& params) override;
    const ViewParams& GetViewParams() const override { return view_; }
    void Signal() override;
    void Clear(bool target, bool depth, bool stencil, const float* color) override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    bool Present() override;
    void ResetStreams() override;

    HRESULT EnumAdapters();
    bool FindDepthFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT backBufferFormat, D3DFORMAT* depthFormat);
    HRESULT CreateDevice(ConfigParser* configuration, HWND window);
    HRESULT ConfirmDevice(const D3DCAPS8* caps, DWORD behavior, D3DFORMAT format);
    // Empty stage records (MaxSimultaneousTextures of them), each stage unbound on the device.
    int ResetTextureStages();
    const Matrix4& GetProjection() const { return projection_; }
    const Matrix4& GetView() const { return viewMatrix_; }
    HRESULT QueryUnsupported() const { return E_FAIL; }
    void NoOperation() {}

    // The device while initialised, else null.
    IDirect3DDevice8* GetDevice() const { return initialized_ ? device_ : nullptr; }
    const D3DCAPS8& GetCaps() const { return caps_; }
    const D3DPRESENT_PARAMETERS& GetPresentParameters() const { return present_; }
    D3DFORMAT GetDepthStencilFormat() const { return depthFormat_; }
    UINT GetAdapterCount() const { return adapterCount_; }
    const D3DAdapterInfo& GetAdapter(UINT index) const { return adapters_[index]; }
    static bool FormatHasAlpha(D3DFORMAT format);

    // State caches: an unchanged value makes no device call.
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value);
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value);
    // Every next value reaches the device (except exactly 0xCDCDCDCD).
    void ResetStateCache();
    void InvalidateMaterial() { material_ = unknownMaterial(); }
    const D3DMATERIAL8* GetMaterial() const { return initialized_ ? material_ : nullptr; }
    UINT AddClipPlane();
    void ResetClipPlanes();
    int GetRenderMode() const { return renderMode_; }
    // Stands in for the projected-light manager until it exists.
    void SetProjLightMgr(DXProjLightMgr* manager) { projLights_ = manager; }

private:
    static const D3DMATERIAL8* unknownMaterial() { return reinterpret_cast<const D3DMATERIAL8*>(1); }
    template <class F>
    void raise(DWORD bit, F call);
    void invalidateDevice();
    void fetchTargets();
    void placeWindow();
    // The resource name of a target texture, "0" for none.
    static const char* targetName(Texture* texture);

    ConfigParser* configuration_ = nullptr;
    bool initialized_ = false;
    IDirect3D8* direct3d_ = nullptr;
    IDirect3DDevice8* device_ = nullptr;
    D3DPRESENT_PARAMETERS present_{};
    D3DSURFACE_DESC backBufferDesc_{};

    UINT width_ = 0;
    UINT height_ = 0;
    D3DFORMAT format_ = D3DFMT_UNKNOWN;
    DWORD behavior_ = 0;
    UINT frequency_ = 0;
    D3DFORMAT depthFormat_ = D3DFMT_UNKNOWN;
    UINT stencilBits_ = 0;
    bool showWindow_ = true;
    D3DCAPS8 caps_{};
    D3DCAPS8 capsCopy_{};

    std::array<D3DAdapterInfo, maxAdapters> adapters_{};
    UINT adapterCount_ = 0;
    UINT adapter_ = 0;
    AdapterList modes_;

    HWND window_ = nullptr;
    RECT windowRect_{};
    RECT clientRect_{};
    UINT targetWidth_ = 0;
    UINT targetHeight_ = 0;
    Texture* colorTarget_ = nullptr;
    Texture* depthTarget_ = nullptr;
    IDirect3DSurface8* backBuffer_ = nullptr;
    IDirect3DSurface8* depthSurface_ = nullptr;
    UINT lastTextureMemory_ = 0;

    std::map<DWORD, std::vector<RendererCallback*>*> callbacks_;

    ViewParams view_;
    Matrix4 viewMatrix_;
    Matrix4 projection_;
    Matrix4 identity_;

    std::array<DWORD, 256> renderStates_{};
    std::array<std::array<DWORD, 50>, 16> stageStates_{};
    struct Stage
    {
        Texture* applied = nullptr;
        Texture* wanted = nullptr;
    };
    std::vector<Stage> stages_;
    int renderMode_ = 0;
    const void* worldTransform_ = reinterpret_cast<const void*>(1);
    const void* effectList_ = reinterpret_cast<const void*>(1);
    const D3DMATERIAL8* material_ = unknownMaterial();
    int clipPlaneCount_ = 0;
    DWORD clipPlaneMask_ = 0;
    IDirect3DVertexBuffer8* stream_ = nullptr;
    D3DLIGHT8 defaultLight_{};
    DWORD nextLight_ = 1;
    Resource* renderStateResource_ = nullptr;
    DXProjLightMgr* projLights_ = nullptr;
};

template <class F>
void DXRenderer::raise(DWORD bit, F call)
{
    auto it = callbacks_.find(bit);
    if (it == callbacks_.end()) return;
    // By index: a listener may add or remove listeners while it is called.
    std::vector<RendererCallback*>& list = *it->second;
    for (size_t i = 0; i < list.size(); ++i) call(list[i]);
}
} // namespace Graphics
