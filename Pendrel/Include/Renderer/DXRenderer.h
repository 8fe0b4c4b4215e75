// Graphics::DXRenderer: the renderer over Direct3D 8, with its adapter table, state caches and listeners.
#pragma once

#include "Pendrel/Include/Modeler/ModelDrawCache.h"
#include "Pendrel/Include/Renderer/Renderer.h"
#include "common/include/RegisteredParts.h"
#include "platform/d3d8/d3d8.h"

#include <array>
#include <memory>
#include <map>
#include <string>
#include <vector>

class Resource;

namespace Graphics
{
class Light;
class DXLight;
class DXFog;
class DXCubeTexture;
class DXVolumeEffect;
class Material;
struct RenderItem;
class PhongLookup;

class DXProjLightMgr;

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
    // The events the callback is registered for.
    DWORD GetCallbackMask(const RendererCallback* callback) const;
    // Whether an event is being delivered: the renderer must not be deleted then, and the module
    // entry refuses to.
    bool Delivering() const { return listeners_.walking(); }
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
    // The mode chosen at device creation: size, display format, behaviour, refresh, depth format.
    D3DModeInfo GetDisplaySettings() const { return {width_, height_, format_, behavior_, frequency_, depthFormat_}; }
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
    void SetRenderMode(int mode) override;
    int GetRenderMode() const override { return renderMode_; }
    void DrawItem(RenderItem* item) override { DrawItems(&item, 1); }
    void DrawBatch(const RenderBatch& batch) override;
    void DrawItems(RenderItem* const* items, int count) override;
    // The material of the item drawn last; null after initialisation, device invalidation, a new
    // render mode, the light passes and a batch.
    Material* GetLastMaterial() const { return lastMaterial_; }
    // Stencil bits of the depth buffer; 0 without a device or with a depth-only format.
    UINT GetStencilBits() const { return device_ ? stencilBits_ : 0; }
    // The device's world transform was set behind the renderer's back: the next item sets its own.
    void ForgetWorldTransform() { worldTransform_ = reinterpret_cast<const void*>(1); }

    // Always reach the device; a failure is reported and the call goes on.
    void SetVertexShader(DWORD handle);
    void SetPixelShader(DWORD handle);
    void SetMaterial(const D3DMATERIAL8* material);
    // Binds stream 0 and remembers the buffer when the device accepts it.
    HRESULT SetStreamSource(IDirect3DVertexBuffer8* buffer, UINT stride);
    IDirect3DVertexBuffer8* GetStreamSource() const { return stream_; }

    // A new device light, disabled; indices are never reused.
    DWORD AddLight(const D3DLIGHT8& light);
    void SetLight(DWORD index, const D3DLIGHT8& light);
    // Enables and lists the light while the list has room (the smaller of MaxActiveLights and
    // maxActiveLights); otherwise nothing.
    void EnableLight(DWORD index, Light* light, bool enable);
    void DisableLights();
    void EnableLights(bool enable);
    int GetEnabledLightCount() const { return lightCount_; }
    const D3DLIGHT8& GetDefaultLight() const { return defaultLight_; }

    // The next of 256 device palettes, or -1 once all are handed out.
    int AddPalette(const PALETTEENTRY* entries);
    void FreePalette(int /*index*/) {}

    // Shaders shared by name: the first request reads and translates the file (or the given data)
    // and creates the shader, later ones add a reference. `tokens`: the source is a token stream.
    HRESULT CreateShader(const char* fileName, const void* data, UINT length, const DWORD* declaration, bool vertex,
                         bool tokens, DWORD* handle);
    HRESULT ReleaseShader(DWORD handle, bool vertex);
    HRESULT ReleaseShaderByName(const char* fileName);
    // Deletes every shader whatever its references (device invalidation).
    void releaseAllShaders();
    // References of a shader entry, 0 when there is none.
    int GetShaderReferences(const char* fileName, bool vertex) const;

    // Ranges of shared managed buffers; a format of -1 asks for 8-byte vertices without a format.
    HRESULT AllocVertices(DWORD format, int count, IDirect3DVertexBuffer8** buffer, int* first, DWORD usage);
    HRESULT AllocIndices(int indexSize, int count, IDirect3DIndexBuffer8** buffer, int* first, DWORD usage);
    // Gives one range back; the buffer goes with its last range.
    void FreeVertices(IDirect3DVertexBuffer8* buffer);
    void FreeIndices(IDirect3DIndexBuffer8* buffer);
    // One dynamic buffer per format (stride < 0) or per stride; the count comes back clamped to the
    // buffer's room, which may be less than asked for.
    HRESULT GetDynamicVertexBuffer(int* count, DWORD format, IDirect3DVertexBuffer8** buffer, int stride);
    HRESULT GetDynamicIndexBuffer(int* count, IDirect3DIndexBuffer8** buffer);
    void ReleaseDynamicBuffers();
    size_t GetVertexPoolCount() const { return vertexPools_.size(); }

    // Lazy binding: SetTexture only records the texture wanted on a stage.
    void SetTexture(DWORD stage, Texture* texture);
    Texture* GetTexture(DWORD stage) const;
    // Nothing wanted on any stage; the next application unbinds what is bound.
    void ForgetTextures();
    // Binds on the device what is wanted on every stage whose wanted texture changed.
    void ApplyTextures();
    // Level 0 of each given texture becomes the colour or depth target (a missing one is null on
    // the device); both null: the back buffer and the automatic depth surface. Raises event 128.
    void SetRenderTarget(Texture* color, Texture* depth) override;
    void GetRenderTarget(Texture** color, Texture** depth) const override;
    // Fills level 0 of every face of the cube with the unit direction to each texel, packed as
    // colour ((n + 1) / 2 * 255, alpha 255); false, with a debug assertion, when a call fails.
    bool FillVectorCubeMap(DXCubeTexture* cube);
    // The specular lookup of a gloss index (0 to 255, else null): made, named "Gloss" and the index
    // in at least two digits, and registered on the first request, with the exponent
    // (index * 0.95 + 0.05) * 100; kept for later requests.
    PhongLookup* GetGlossLookup(int index);
    // Forgets the kept lookups; the resource manager still owns them.
    void ClearGlossLookups() { glossLookups_.fill(nullptr); }

    // Screen-space quads: the buffers hold spriteQuads; BeginSprites locks them.
    static constexpr int spriteQuads = 2000;
    bool BeginSprites() override;
    // Needs the buffers locked and a batch open; otherwise nothing.
    void EndSprites() override;
    // The write positions after the quads added so far; false unless locked and room remains.
    bool GetSpriteBuffers(void** vertices, WORD** indices);
    // Appends a batch; a null texture, a count of 0 or a count past the buffers' room is refused.
    bool AddSprites(int quads, Texture* texture);
    bool IsSpriteBatchOpen() const { return spritesOpen_; }
    int GetSpriteQuadCount() const { return spriteQuadCount_; }
    size_t GetIndexPoolCount() const { return indexPools_.size(); }
    // The passes of the projected and omni lights, built with the renderer.
    DXProjLightMgr* GetProjLightMgr() const { return projLights_.get(); }
    // The fog the materials read: the renderer's own until a fog is made or applied; null once the
    // current fog is destroyed.
    DXFog* GetFog() const { return fog_; }
    void SetFog(DXFog* fog) { fog_ = fog; }
    // The light the materials take as the sun, null when there is none. Not owned: a light
    // clears it when it is destroyed.
    DXLight* GetSun() const { return sun_; }
    void SetSun(DXLight* sun) { sun_ = sun; }

private:
    static const D3DMATERIAL8* unknownMaterial() { return reinterpret_cast<const D3DMATERIAL8*>(1); }
    template <class F>
    void raise(DWORD bit, F call);
    void invalidateDevice();
    // Takes the pools out of use. A buffer whose ranges are still handed out is kept until they
    // are given back, so that no buffer made later can take its address.
    void releasePools();
    // The device's states are its defaults again (a reset, a new device): the caches, the
    // remembered transform and effect list and the enabled lights no longer tell what it holds.
    // Light 0 is the default light again.
    void forgetDeviceStates();
    void fetchTargets();
    // No texture is the target any more (a new device, a reset): the back buffer's size holds.
    void forgetTargets();
    void placeWindow();
    // The resource name of a target texture, "0" for none.
    static const char* targetName(Texture* texture);
    void setStageDefaults();
    // Draws "sturtup_texture" of the configuration once over the whole target.
    void showStartupPicture();
    // New lights, fog and clip planes for the items of an effect list.
    void applyEffects(const EffectList* effects, bool accepts);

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
    RegisteredParts<RendererCallback> listeners_;   // slot: the event bit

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
    bool acceptsProjected_ = true;
    bool projectedCollected_ = false;
    bool useLightShaders_ = true;
    Material* lastMaterial_ = nullptr;
    const D3DMATERIAL8* material_ = unknownMaterial();
    int clipPlaneCount_ = 0;
    DWORD clipPlaneMask_ = 0;
    IDirect3DVertexBuffer8* stream_ = nullptr;
    D3DLIGHT8 defaultLight_{};
    DWORD nextLight_ = 1;
    struct EnabledLight
    {
        DWORD index = 0;
        Light* light = nullptr;
    };
    std::array<EnabledLight, maxActiveLights> lights_{};
    int lightCount_ = 0;
    Resource* renderStateResource_ = nullptr;
    std::unique_ptr<DXProjLightMgr> projLights_;
    DXFog* fog_ = nullptr;
    std::array<PhongLookup*, 256> glossLookups_{};
    DXLight* sun_ = nullptr;
    std::unique_ptr<DXFog> defaultFog_;

    struct ShaderEntry
    {
        DWORD handle = 0;
        bool vertex = false;
        int references = 0;
    };
    using ShaderTable = std::map<std::string, ShaderEntry>;
    ShaderEntry buildShader(const char* fileName, const void* data, UINT length, const DWORD* declaration, bool vertex,
                            bool tokens);
    HRESULT dropReference(ShaderTable& table, ShaderTable::iterator entry);
    ShaderTable vertexShaders_;
    ShaderTable pixelShaders_;

    struct VertexPool
    {
        IDirect3DVertexBuffer8* buffer = nullptr;
        int freeVertices = 0;
        int nextVertex = 0;
        DWORD format = 0;
        DWORD usage = 0;
        int users = 0;
    };
    struct IndexPool
    {
        IDirect3DIndexBuffer8* buffer = nullptr;
        int freeIndices = 0;
        int nextIndex = 0;
        int indexSize = 0;
        int users = 0;
        DWORD usage = 0;
    };
    struct DynamicBuffer
    {
        IDirect3DVertexBuffer8* buffer = nullptr;
        DWORD format = 0;
        int capacity = 0;
    };
    static constexpr int vertexPoolSize = 5000;
    static constexpr int indexPoolSize = 1000;
    static constexpr int maxDynamicVertices = 60000;
    static constexpr int maxDynamicIndices = 60000;
    std::map<IDirect3DVertexBuffer8*, VertexPool> vertexPools_;
    std::map<IDirect3DIndexBuffer8*, IndexPool> indexPools_;
    // Buffers of dropped pools with the ranges still handed out of them.
    std::map<IDirect3DVertexBuffer8*, int> retiredVertexBuffers_;
    std::map<IDirect3DIndexBuffer8*, int> retiredIndexBuffers_;
    std::map<DWORD, DynamicBuffer> dynamicByFormat_;
    std::map<int, DynamicBuffer> dynamicByStride_;
    IDirect3DIndexBuffer8* dynamicIndices_ = nullptr;
    void releaseSprites();
    struct SpriteBatch
    {
        int firstQuad = 0;
        int quads = 0;
        Texture* texture = nullptr;
    };
    IDirect3DVertexBuffer8* spriteVertices_ = nullptr;
    IDirect3DIndexBuffer8* spriteIndices_ = nullptr;
    BYTE* spriteVertexData_ = nullptr;
    BYTE* spriteIndexData_ = nullptr;
    int spriteQuadCount_ = 0;
    bool spritesOpen_ = false;
    std::vector<SpriteBatch> spriteBatches_;
    int dynamicIndexCapacity_ = 0;
};

// The fixed states of screen-space text and sprites, through the renderer's caches.
void setSpriteRenderStates(DXRenderer& renderer);

// Reads a whole existing file in one read (platform::readWholeFile); false when it is missing, empty
// or cannot be read (said on the debugger output unless it is missing). The buffer has 16 bytes to
// spare.
bool readShaderFile(const char* path, std::vector<char>& buffer, UINT& length);

template <class F>
void DXRenderer::raise(DWORD bit, F call)
{
    auto it = callbacks_.find(bit);
    if (it == callbacks_.end() || it->second->empty()) return;
    // The listeners present at the start: one removed meanwhile is not called, one added meanwhile
    // hears the next event, so a listener that re-adds itself cannot keep the walk going.
    listeners_.forEach(listeners_.entriesOf(*it->second, static_cast<int>(bit)), "Renderer: a listener failed an event",
                       call);
}
} // namespace Graphics
