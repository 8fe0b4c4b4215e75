// The headless device and the Direct3D object; only the layer's own sources include this.
#pragma once

#include "platform/d3d8/internal.h"

#include <map>
#include <set>

namespace platform::d3d8::detail
{
// Direct3D answers every adapter query from its own copy of the harness adapter table, made in its
// constructor. A later setAdapters call therefore changes only objects created after it. The
// object is destroyed through Release when the reference count reaches zero.
class Direct3D final : public IDirect3D8
{
public:
    Direct3D();
    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    UINT GetAdapterCount() override;
    HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER8* identifier) override;
    UINT GetAdapterModeCount(UINT adapter) override;
    HRESULT EnumAdapterModes(UINT adapter, UINT mode, D3DDISPLAYMODE* displayMode) override;
    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* displayMode) override;
    HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT displayFormat, D3DFORMAT backBufferFormat,
                            BOOL windowed) override;
    HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                              D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) override;
    HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT surfaceFormat, BOOL windowed,
                                       D3DMULTISAMPLE_TYPE multiSample) override;
    HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                   D3DFORMAT renderTargetFormat, D3DFORMAT depthStencilFormat) override;
    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS8* caps) override;
    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags,
                         D3DPRESENT_PARAMETERS* presentationParameters, IDirect3DDevice8** device) override;

    // Device::adapter indexes this vector with the ordinal that CreateDevice checked against the
    // vector's size before it built the device.
    const std::vector<Adapter>& adapters() const { return adapters_; }
    // Checks without the journal.
    bool formatSupported(UINT adapter, DWORD usage, D3DFORMAT format) const;

private:
    // The destructor is private, so an outside delete or a stack instance will not compile. The
    // object ends only when Release drops the count to zero.
    ~Direct3D() override = default;
    // The count starts at 1 because Direct3DCreate8 hands back the new object without calling
    // AddRef, so the caller owns that first reference.
    std::atomic<ULONG> refs_{1};
    std::vector<Adapter> adapters_; // taken from the table when created
};

// Direct3D::CreateDevice constructs a Device, then calls initialise with the presentation
// parameters. If initialise fails, CreateDevice drops the device with Release. The device keeps a
// raw pointer to its Direct3D object and an adapter ordinal so it can look up adapter data later.
class Device final : public IDirect3DDevice8
{
public:
    Device(Direct3D* d3d, UINT adapter, HWND focusWindow, DWORD behaviorFlags);
    // Builds the swap chain for the parameters; false when they are invalid.
    HRESULT initialise(D3DPRESENT_PARAMETERS* pp);

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT TestCooperativeLevel() override;
    UINT GetAvailableTextureMem() override;
    HRESULT ResourceManagerDiscardBytes(DWORD bytes) override;
    HRESULT GetDirect3D(IDirect3D8** direct3d) override;
    HRESULT GetDeviceCaps(D3DCAPS8* caps) override;
    HRESULT GetDisplayMode(D3DDISPLAYMODE* mode) override;
    HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* parameters) override;
    HRESULT Reset(D3DPRESENT_PARAMETERS* presentationParameters) override;
    HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                    const void* dirtyRegion) override;
    HRESULT GetBackBuffer(UINT backBuffer, D3DBACKBUFFER_TYPE type, IDirect3DSurface8** surface) override;
    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DTexture8** texture) override;
    HRESULT CreateCubeTexture(UINT edgeLength, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DCubeTexture8** cubeTexture) override;
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                               IDirect3DVertexBuffer8** vertexBuffer) override;
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DIndexBuffer8** indexBuffer) override;
    HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                               BOOL lockable, IDirect3DSurface8** surface) override;
    HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                      IDirect3DSurface8** surface) override;
    HRESULT CreateImageSurface(UINT width, UINT height, D3DFORMAT format, IDirect3DSurface8** surface) override;
    HRESULT CopyRects(IDirect3DSurface8* source, const RECT* sourceRects, UINT rectCount,
                      IDirect3DSurface8* destination, const POINT* destPoints) override;
    HRESULT UpdateTexture(IDirect3DBaseTexture8* source, IDirect3DBaseTexture8* destination) override;
    HRESULT GetFrontBuffer(IDirect3DSurface8* destination) override;
    HRESULT SetRenderTarget(IDirect3DSurface8* renderTarget, IDirect3DSurface8* depthStencil) override;
    HRESULT GetRenderTarget(IDirect3DSurface8** renderTarget) override;
    HRESULT GetDepthStencilSurface(IDirect3DSurface8** depthStencil) override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override;
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override;
    HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
    HRESULT SetViewport(const D3DVIEWPORT8* viewport) override;
    HRESULT GetViewport(D3DVIEWPORT8* viewport) override;
    HRESULT SetMaterial(const D3DMATERIAL8* material) override;
    HRESULT GetMaterial(D3DMATERIAL8* material) override;
    HRESULT SetLight(DWORD index, const D3DLIGHT8* light) override;
    HRESULT GetLight(DWORD index, D3DLIGHT8* light) override;
    HRESULT LightEnable(DWORD index, BOOL enable) override;
    HRESULT GetLightEnable(DWORD index, BOOL* enable) override;
    HRESULT SetClipPlane(DWORD index, const float* plane) override;
    HRESULT GetClipPlane(DWORD index, float* plane) override;
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
    HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture8** texture) override;
    HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture8* texture) override;
    HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
    HRESULT ValidateDevice(DWORD* passes) override;
    HRESULT SetPaletteEntries(UINT paletteNumber, const PALETTEENTRY* entries) override;
    HRESULT GetPaletteEntries(UINT paletteNumber, PALETTEENTRY* entries) override;
    HRESULT SetCurrentTexturePalette(UINT paletteNumber) override;
    HRESULT GetCurrentTexturePalette(UINT* paletteNumber) override;
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override;
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount, UINT startIndex,
                                 UINT primitiveCount) override;
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertexData,
                            UINT vertexStride) override;
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount, UINT primitiveCount,
                                   const void* indexData, D3DFORMAT indexFormat, const void* vertexData,
                                   UINT vertexStride) override;
    HRESULT CreateVertexShader(const DWORD* declaration, const DWORD* function, DWORD* handle, DWORD usage) override;
    HRESULT SetVertexShader(DWORD handle) override;
    HRESULT GetVertexShader(DWORD* handle) override;
    HRESULT DeleteVertexShader(DWORD handle) override;
    HRESULT SetVertexShaderConstant(DWORD reg, const void* data, DWORD count) override;
    HRESULT GetVertexShaderConstant(DWORD reg, void* data, DWORD count) override;
    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride) override;
    HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer8** buffer, UINT* stride) override;
    HRESULT SetIndices(IDirect3DIndexBuffer8* indexBuffer, UINT baseVertexIndex) override;
    HRESULT GetIndices(IDirect3DIndexBuffer8** indexBuffer, UINT* baseVertexIndex) override;
    HRESULT CreatePixelShader(const DWORD* function, DWORD* handle) override;
    HRESULT SetPixelShader(DWORD handle) override;
    HRESULT GetPixelShader(DWORD* handle) override;
    HRESULT DeletePixelShader(DWORD handle) override;
    HRESULT SetPixelShaderConstant(DWORD reg, const void* data, DWORD count) override;
    HRESULT GetPixelShaderConstant(DWORD reg, void* data, DWORD count) override;

    // Resource bookkeeping.
    void addResource(ResourceCore* r) { resources_.insert(r); }
    // resources_ is a set, so removing a pointer that was never added, or was already removed,
    // does nothing.
    void removeResource(ResourceCore* r) { resources_.erase(r); }
    const D3DCAPS8& caps() const { return caps_; }
    // This is valid only because CreateDevice rejects an ordinal at or past the end of the
    // Direct3D object's adapter vector before it constructs the device.
    const Adapter& adapter() const { return d3d_->adapters()[adapter_]; }
    // Default-pool bytes in use, for the texture-memory figure.
    uint64_t defaultPoolBytes() const;
    // Room for `bytes` more of the default pool.
    bool hasVideoMemory(uint64_t bytes) const;

    // Fault controls (d3d8test.h).
    void lose(bool resettable)
    {
        // Every call overwrites both flags. A later lose(false) on a device that is already
        // resettable makes it unresettable again.
        lost_ = true;
        resettable_ = resettable;
    }
    // This only turns resettable_ on, and only for a lost device. With lost_ false and resettable_
    // false, both stay false. It never clears a resettable_ that is already set.
    void makeResettable() { resettable_ = resettable_ || lost_; }
    DeviceStats stats() const;

private:
    // The destructor is private, like Direct3D's, so the device ends only through its own Release.
    ~Device() override;
    struct VertexShader
    {
        std::vector<DWORD> declaration;
        std::vector<DWORD> function;
        // Each index matches a stream slot, so a shader that reads only stream 0 leaves every
        // other entry at 0.
        std::vector<UINT> streamSizes; // bytes of a vertex read from each stream (0: unused)
    };
    struct Light
    {
        D3DLIGHT8 light{};
        bool enabled = false;
    };
    struct Stream
    {
        // This is a raw pointer. Whether a binding holds a reference depends on SetStreamSource,
        // which the bookkeeping in releaseBindings is declared to undo.
        VertexBuffer* buffer = nullptr;
        UINT stride = 0;
    };

    void resetState();
    void releaseBindings();
    void buildSwapChain();
    void destroySwapChain();
    HRESULT checkPresentParameters(D3DPRESENT_PARAMETERS* pp) const;
    uint64_t swapChainBytes(const D3DPRESENT_PARAMETERS& pp) const;
    void frontBufferSize(const D3DPRESENT_PARAMETERS& pp, UINT& width, UINT& height) const;
    HRESULT checkDraw(D3DPRIMITIVETYPE type, UINT primitiveCount, const char* name);
    HRESULT checkStreams(UINT firstVertex, UINT vertexCount);
    void countDraw(UINT primitives);
    HRESULT newSurface(Surface::Kind kind, UINT width, UINT height, D3DFORMAT format, DWORD usage, D3DPOOL pool,
                       bool lockable, IDirect3DSurface8** out);
    HRESULT validTextureArgs(UINT width, UINT height, UINT& levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                             bool cube);

    // The count starts at 1 because CreateDevice returns the new device without an AddRef. When
    // initialise fails, the single Release call brings the count to zero.
    std::atomic<ULONG> refs_{1};
    // Besides GetDirect3D, the adapter() lookup reads this object's adapter vector through this
    // pointer.
    Direct3D* d3d_;
    UINT adapter_;
    HWND focusWindow_;
    DWORD behaviorFlags_;
    D3DCAPS8 caps_{};
    D3DPRESENT_PARAMETERS pp_{};
    // loseDevices and makeLostDevicesResettable write these flags through lose and makeResettable
    // while they hold the harness mutex, not any lock of the device's own.
    bool lost_ = false;
    bool resettable_ = false;
    bool inScene_ = false;
    DeviceStats stats_;

    // Back buffers stay referenced here even while a different surface is bound as the render
    // target.
    std::vector<Surface*> backBuffers_; // one reference each, held by the device
    Surface* autoDepth_ = nullptr;
    Surface* front_ = nullptr;
    Surface* renderTarget_ = nullptr; // one reference each while bound
    Surface* depthStencil_ = nullptr;

    // This holds every live resource registered through addResource. defaultPoolBytes is declared
    // to add up the default-pool share of these resources.
    std::set<ResourceCore*> resources_;

    // This is indexed directly by render-state value, so the array has one slot for every state
    // below D3DRS_COUNT.
    std::array<DWORD, D3DRS_COUNT> renderStates_{};
    // The outer index is the texture stage and the inner index is the stage-state type. Each
    // dimension is fixed by its constant.
    std::array<std::array<DWORD, D3DTSS_COUNT>, D3DTSS_STAGES> stageStates_{};
    // Only the transforms that have been set appear here. A map keeps any sparse state value as a
    // key without sizing an array for it.
    std::map<DWORD, D3DMATRIX> transforms_;
    D3DVIEWPORT8 viewport_{};
    D3DMATERIAL8 material_{};
    // This map is keyed by light index, so any index can be stored. The enabled flag travels with
    // the light's parameters.
    std::map<DWORD, Light> lights_;
    std::vector<std::array<float, 4>> clipPlanes_;
    // There is one slot per texture stage, and null means nothing is bound.
    std::array<IDirect3DBaseTexture8*, D3DTSS_STAGES> textures_{};
    std::vector<Stream> streams_;
    IndexBuffer* indices_ = nullptr;
    UINT baseVertexIndex_ = 0;
    DWORD vertexShader_ = 0;
    DWORD pixelShader_ = 0;
    std::vector<float> vertexConstants_;
    std::vector<float> pixelConstants_;
    // Each palette number maps to a full 256-entry table. Entries are created only for the numbers
    // that are used.
    std::map<UINT, std::array<PALETTEENTRY, 256>> palettes_;
    UINT currentPalette_ = 0xFFFF;
    std::map<DWORD, VertexShader> vertexShaders_;
    std::map<DWORD, std::vector<DWORD>> pixelShaders_;
    // vertexShader_ and pixelShader_ start at 0, which is below this first handle value.
    DWORD nextShaderHandle_ = 1;
};
} // namespace platform::d3d8::detail
