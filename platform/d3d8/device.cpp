// The headless device: swap chain, states, resource creation, copies and checked draw calls.
#include "platform/d3d8/device.h"
#include "platform/d3d8/formats.h"
#include "platform/d3d8/shader.h"
#include "platform/win32/windows_ui.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace platform::d3d8::detail
{
// Paired with unregisterDevice. The constructor registers last, once the device is fully set up,
// and the destructor unregisters first, before any teardown.
void registerDevice(Device* d);

namespace
{
// Reaches the Counted base of a bound texture. Its hold and unhold keep the texture alive while
// bound without touching the caller's count.
Counted* countedOf(IDirect3DBaseTexture8* texture)
{
    return dynamic_cast<Counted*>(texture);
}
} // namespace
void unregisterDevice(Device* d);

namespace
{
// The widest and tallest surface the layer makes, swap chains included.
constexpr UINT maxSurfaceEdge = 16384;
// The front buffer uses this format whatever the back-buffer format is. Present converts each
// pixel into it, and GetFrontBuffer accepts only this format.
constexpr D3DFORMAT frontBufferFormat = D3DFMT_A8R8G8B8;

// Render states keep floats as their raw IEEE bits in a DWORD, the form SetRenderState receives
// them in. For example, 1.0f gives 0x3F800000.
DWORD floatBits(float f)
{
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

// GetTransform and MultiplyTransform use this for a transform never set, since resetState clears
// the map instead of storing identities.
D3DMATRIX identity()
{
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
}

// Accepts view, projection, the eight texture transforms and the world matrices 256 to 511. Any
// other value fails the transform calls before the map is touched.
bool validTransform(D3DTRANSFORMSTATETYPE s)
{
    return s == D3DTS_VIEW || s == D3DTS_PROJECTION || (s >= D3DTS_TEXTURE0 && s <= D3DTS_TEXTURE7) ||
           (s >= 256 && s < 512);
}

// Whether a texture was made by this device; another device's resources are refused.
bool madeBy(IDirect3DBaseTexture8* texture, const Device* device)
{
    // Checks through ResourceCore, so a texture of another device, or an object without that base,
    // is refused.
    auto* core = dynamic_cast<ResourceCore*>(texture);
    return core && core->device() == device;
}

bool contains(const std::vector<D3DFORMAT>& list, D3DFORMAT f)
{
    return std::find(list.begin(), list.end(), f) != list.end();
}

// Zero is excluded first. Otherwise, clearing the lowest set bit must leave nothing: 64 & 63 is 0,
// but 48 & 47 is 32.
bool isPow2(UINT v)
{
    return v && !(v & (v - 1));
}

// Counts levels until both sides reach 1, each side halving with a floor of 1. For example, 256x64
// runs 256x64, 128x32, 64x16, 32x8, 16x4, 8x2, 4x1, 2x1, 1x1, which is 9 levels.
UINT fullChain(UINT w, UINT h)
{
    UINT levels = 1;
    while (w > 1 || h > 1)
    {
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
        ++levels;
    }
    return levels;
}

// Bytes of a vertex element of a declaration type; 0 for an unknown type.
UINT declTypeSize(DWORD type)
{
    // CreateVertexShader refuses a data token whose type gives 0 here.
    switch (type)
    {
    case D3DVSDT_FLOAT1: return 4;
    case D3DVSDT_FLOAT2: return 8;
    case D3DVSDT_FLOAT3: return 12;
    case D3DVSDT_FLOAT4: return 16;
    case D3DVSDT_D3DCOLOR: return 4;
    case D3DVSDT_UBYTE4: return 4;
    case D3DVSDT_SHORT2: return 4;
    case D3DVSDT_SHORT4: return 8;
    default: return 0;
    }
}

// Copies a rectangle between two surfaces of one format (block rows for compressed formats).
void copyRect(Surface* src, const RECT& r, Surface* dst, LONG dx, LONG dy)
{
    // Compressed formats copy whole 4x4 blocks. A rectangle 10 pixels wide spans (10 + 3) / 4 = 3
    // blocks per row, and positions are divided by 4, which CopyRects keeps exact by demanding
    // multiples of 4. Other formats copy width times bytes per pixel per row. Rows step by each
    // surface's own pitch, so the two pitches may differ.
    FormatInfo f = formatInfo(src->format());
    UINT x0 = static_cast<UINT>(r.left), y0 = static_cast<UINT>(r.top);
    UINT w = static_cast<UINT>(r.right - r.left), h = static_cast<UINT>(r.bottom - r.top);
    UINT rowBytes, rows;
    size_t srcOff, dstOff;
    if (f.compressed)
    {
        rowBytes = (w + 3) / 4 * f.blockBytes;
        rows = (h + 3) / 4;
        srcOff = static_cast<size_t>(y0 / 4) * src->pitch() + x0 / 4 * f.blockBytes;
        dstOff = static_cast<size_t>(dy / 4) * dst->pitch() + static_cast<size_t>(dx / 4) * f.blockBytes;
    }
    else
    {
        UINT bpp = f.bitsPerPixel / 8;
        rowBytes = w * bpp;
        rows = h;
        srcOff = static_cast<size_t>(y0) * src->pitch() + x0 * bpp;
        dstOff = static_cast<size_t>(dy) * dst->pitch() + static_cast<size_t>(dx) * bpp;
    }
    for (UINT y = 0; y < rows; ++y)
        std::memcpy(dst->bits() + dstOff + static_cast<size_t>(y) * dst->pitch(),
                    src->bits() + srcOff + static_cast<size_t>(y) * src->pitch(), rowBytes);
}
} // namespace

// Copies the adapter's caps once and sizes the state from them: clip planes capped at
// D3DMAXUSERCLIPPLANES, at least one stream, four floats per vertex shader constant, and a fixed
// eight pixel constants. Holds a reference on the Direct3D object until destruction.
Device::Device(Direct3D* d3d, UINT adapter, HWND focusWindow, DWORD behaviorFlags)
    : d3d_(d3d), adapter_(adapter), focusWindow_(focusWindow), behaviorFlags_(behaviorFlags)
{
    d3d_->AddRef();
    caps_ = d3d_->adapters()[adapter].caps;
    clipPlanes_.assign(std::min<DWORD>(caps_.MaxUserClipPlanes, D3DMAXUSERCLIPPLANES), {0, 0, 0, 0});
    streams_.resize(std::max<DWORD>(1, caps_.MaxStreams));
    vertexConstants_.assign(static_cast<size_t>(caps_.MaxVertexShaderConst) * 4, 0.0f);
    pixelConstants_.assign(8 * 4, 0.0f);
    registerDevice(this);
}

// Bindings are dropped before the swap chain, so the bound targets lose their binding hold before
// the chain's own holds go. Resources still listed are passed to orphan, and textures also to
// orphanLevels, instead of being deleted here.
Device::~Device()
{
    unregisterDevice(this);
    releaseBindings();
    destroySwapChain();
    for (ResourceCore* r : resources_)
    {
        r->orphan();
        if (auto* t = dynamic_cast<TextureBase*>(r)) t->orphanLevels();
    }
    resources_.clear();
    d3d_->Release();
}

// A refused check returns before anything is built. A BackBufferCount of 0 is written back into
// the caller's structure as 1 before it is copied. pp_ must be stored first, because
// buildSwapChain and resetState both read it.
HRESULT Device::initialise(D3DPRESENT_PARAMETERS* pp)
{
    if (HRESULT hr = checkPresentParameters(pp); FAILED(hr)) return hr;
    if (pp->BackBufferCount == 0) pp->BackBufferCount = 1;
    pp_ = *pp;
    buildSwapChain();
    resetState();
    return D3D_OK;
}

// Refuses out-of-range back-buffer counts and swap effects, copy effects with more than one back
// buffer, multisampling, flags other than the lockable one, no window at all, and sizes outside 1
// to maxSurfaceEdge. Windowed needs the desktop format, the CANRENDERWINDOWED cap and zero refresh
// and interval. Full-screen needs an adapter mode of that size and format, at any refresh rate
// when 0 is given. Last, the auto depth format must be listed, and the whole chain must fit
// textureMemory.
HRESULT Device::checkPresentParameters(D3DPRESENT_PARAMETERS* pp) const
{
    if (!pp) return D3DERR_INVALIDCALL;
    const Adapter& a = adapter();
    if (pp->BackBufferCount > D3DPRESENT_BACK_BUFFERS_MAX) return D3DERR_INVALIDCALL;
    if (pp->SwapEffect < D3DSWAPEFFECT_DISCARD || pp->SwapEffect > D3DSWAPEFFECT_COPY_VSYNC) return D3DERR_INVALIDCALL;
    if (pp->SwapEffect >= D3DSWAPEFFECT_COPY && pp->BackBufferCount > 1) return D3DERR_INVALIDCALL;
    if (pp->MultiSampleType != D3DMULTISAMPLE_NONE) return D3DERR_INVALIDCALL;
    if (pp->Flags & ~D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) return D3DERR_INVALIDCALL;
    if (!pp->hDeviceWindow && !focusWindow_) return D3DERR_INVALIDCALL;
    // There is no window to take a size from, so a zero size is refused.
    if (pp->BackBufferWidth == 0 || pp->BackBufferHeight == 0) return D3DERR_INVALIDCALL;
    if (pp->BackBufferWidth > maxSurfaceEdge || pp->BackBufferHeight > maxSurfaceEdge) return D3DERR_INVALIDCALL;
    if (pp->Windowed)
    {
        if (pp->BackBufferFormat != a.desktop.Format) return D3DERR_INVALIDCALL;
        if (!(a.caps.Caps2 & D3DCAPS2_CANRENDERWINDOWED)) return D3DERR_INVALIDCALL;
        if (pp->FullScreen_RefreshRateInHz != 0 || pp->FullScreen_PresentationInterval != 0)
            return D3DERR_INVALIDCALL;
    }
    else
    {
        bool found = std::any_of(a.modes.begin(), a.modes.end(), [&](const D3DDISPLAYMODE& m) {
            return m.Width == pp->BackBufferWidth && m.Height == pp->BackBufferHeight &&
                   m.Format == pp->BackBufferFormat &&
                   (pp->FullScreen_RefreshRateInHz == 0 || m.RefreshRate == pp->FullScreen_RefreshRateInHz);
        });
        if (!found) return D3DERR_INVALIDCALL;
    }
    if (pp->EnableAutoDepthStencil && !contains(a.depthFormats, pp->AutoDepthStencilFormat))
        return D3DERR_INVALIDCALL;
    if (swapChainBytes(*pp) > a.textureMemory) return D3DERR_OUTOFVIDEOMEMORY;
    return D3D_OK;
}

// The swap chain lives in video memory, windowed or not: every surface buildSwapChain makes.
uint64_t Device::swapChainBytes(const D3DPRESENT_PARAMETERS& pp) const
{
    // Sums in 64 bits through addBytes. A count of 0 still counts one back buffer, as
    // buildSwapChain makes one. The front buffer is counted at display size, so a windowed 640x480
    // chain on a 1024x768 desktop pays for a 1024x768 front buffer.
    const uint64_t back = surfaceBytes(pp.BackBufferFormat, pp.BackBufferWidth, pp.BackBufferHeight);
    uint64_t chain = 0;
    for (UINT i = 0; i < std::max(1u, pp.BackBufferCount); ++i) chain = addBytes(chain, back);
    if (pp.EnableAutoDepthStencil)
        chain = addBytes(chain, surfaceBytes(pp.AutoDepthStencilFormat, pp.BackBufferWidth, pp.BackBufferHeight));
    UINT fw = 0, fh = 0;
    frontBufferSize(pp, fw, fh);
    return addBytes(chain, surfaceBytes(frontBufferFormat, fw, fh));
}

// The front buffer covers the whole display: the desktop when windowed.
void Device::frontBufferSize(const D3DPRESENT_PARAMETERS& pp, UINT& width, UINT& height) const
{
    width = pp.Windowed ? adapter().desktop.Width : pp.BackBufferWidth;
    height = pp.Windowed ? adapter().desktop.Height : pp.BackBufferHeight;
}

// Creates the back buffers, the optional auto depth-stencil (lockable only as D16_LOCKABLE) and
// the front buffer, all without a container. The first back buffer and the auto depth surface
// become the bound targets and are held for that binding. This is on top of the hold that
// destroySwapChain later drops with one more unhold per surface.
void Device::buildSwapChain()
{
    const bool lockable = pp_.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    for (UINT i = 0; i < std::max(1u, pp_.BackBufferCount); ++i)
        backBuffers_.push_back(new Surface(this, nullptr, Surface::Kind::BackBuffer, pp_.BackBufferFormat,
                                           pp_.BackBufferWidth, pp_.BackBufferHeight, D3DUSAGE_RENDERTARGET,
                                           D3DPOOL_DEFAULT, lockable));
    if (pp_.EnableAutoDepthStencil)
        autoDepth_ = new Surface(this, nullptr, Surface::Kind::AutoDepthStencil, pp_.AutoDepthStencilFormat,
                                 pp_.BackBufferWidth, pp_.BackBufferHeight, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT,
                                 pp_.AutoDepthStencilFormat == D3DFMT_D16_LOCKABLE);
    UINT fw = 0, fh = 0;
    frontBufferSize(pp_, fw, fh);
    front_ = new Surface(this, nullptr, Surface::Kind::Front, frontBufferFormat, fw, fh, 0, D3DPOOL_DEFAULT, false);
    renderTarget_ = backBuffers_[0];
    renderTarget_->hold();
    depthStencil_ = autoDepth_;
    if (depthStencil_) depthStencil_->hold();
}

// Unbinds the targets first, then gives up each swap-chain surface with one unhold. Nulling the
// pointers lets buildSwapChain start afresh in Reset.
void Device::destroySwapChain()
{
    if (renderTarget_) renderTarget_->unhold();
    if (depthStencil_) depthStencil_->unhold();
    renderTarget_ = depthStencil_ = nullptr;
    auto drop = [](Surface* s) {
        if (s) s->unhold();
    };
    for (Surface* s : backBuffers_) drop(s);
    backBuffers_.clear();
    drop(autoDepth_);
    drop(front_);
    autoDepth_ = front_ = nullptr;
}

// Unholds every bound texture, stream buffer and index buffer and empties each slot. Strides and
// the base vertex index return to 0. Reset and the destructor call this before the swap chain
// goes.
void Device::releaseBindings()
{
    for (auto& t : textures_)
    {
        if (t) countedOf(t)->unhold();
        t = nullptr;
    }
    for (auto& s : streams_)
    {
        if (s.buffer) s.buffer->unhold();
        s = {};
    }
    if (indices_) indices_->unhold();
    indices_ = nullptr;
    baseVertexIndex_ = 0;
}

// Restores creation defaults. Every render state is 0 except those set here. ZENABLE is on only
// with an auto depth buffer, software vertex processing mirrors the creation flag, and
// POINTSIZE_MAX comes from the caps, or 64 when they give 0. Stage 0 modulates colour and selects
// texture alpha, while later stages start disabled, each reading the coordinate set of its own
// number. Vertex shader 0 is neither shader nor format, so checkDraw refuses draws until
// SetVertexShader.
void Device::resetState()
{
    renderStates_.fill(0);
    auto& rs = renderStates_;
    rs[D3DRS_ZENABLE] = pp_.EnableAutoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE;
    rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
    rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    rs[D3DRS_ZWRITEENABLE] = TRUE;
    rs[D3DRS_LASTPIXEL] = TRUE;
    rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    rs[D3DRS_CULLMODE] = D3DCULL_CCW;
    rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_FOGSTART] = floatBits(0.0f);
    rs[D3DRS_FOGEND] = floatBits(1.0f);
    rs[D3DRS_FOGDENSITY] = floatBits(1.0f);
    rs[D3DRS_STENCILFAIL] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILZFAIL] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_STENCILMASK] = 0xFFFFFFFFu;
    rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFFu;
    rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFFu;
    rs[D3DRS_CLIPPING] = TRUE;
    rs[D3DRS_LIGHTING] = TRUE;
    rs[D3DRS_COLORVERTEX] = TRUE;
    rs[D3DRS_LOCALVIEWER] = TRUE;
    rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
    rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
    rs[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
    rs[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
    rs[D3DRS_SOFTWAREVERTEXPROCESSING] = (behaviorFlags_ & D3DCREATE_SOFTWARE_VERTEXPROCESSING) ? TRUE : FALSE;
    rs[D3DRS_POINTSIZE] = floatBits(1.0f);
    rs[D3DRS_POINTSIZE_MIN] = floatBits(1.0f);
    rs[D3DRS_POINTSCALE_A] = floatBits(1.0f);
    rs[D3DRS_POINTSCALE_B] = floatBits(0.0f);
    rs[D3DRS_POINTSCALE_C] = floatBits(0.0f);
    rs[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
    rs[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFFu;
    rs[D3DRS_PATCHSEGMENTS] = floatBits(1.0f);
    rs[D3DRS_POINTSIZE_MAX] = floatBits(caps_.MaxPointSize > 0 ? caps_.MaxPointSize : 64.0f);
    rs[D3DRS_COLORWRITEENABLE] = 0xF;
    rs[D3DRS_TWEENFACTOR] = floatBits(0.0f);
    rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
    rs[D3DRS_POSITIONORDER] = 3; // cubic
    rs[D3DRS_NORMALORDER] = 1;   // linear

    for (DWORD stage = 0; stage < D3DTSS_STAGES; ++stage)
    {
        auto& s = stageStates_[stage];
        s.fill(0);
        s[D3DTSS_COLOROP] = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        s[D3DTSS_ALPHAOP] = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        s[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        s[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        s[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        s[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        s[D3DTSS_TEXCOORDINDEX] = stage;
        s[D3DTSS_ADDRESSU] = D3DTADDRESS_WRAP;
        s[D3DTSS_ADDRESSV] = D3DTADDRESS_WRAP;
        s[D3DTSS_ADDRESSW] = D3DTADDRESS_WRAP;
        s[D3DTSS_MAGFILTER] = D3DTEXF_POINT;
        s[D3DTSS_MINFILTER] = D3DTEXF_POINT;
        s[D3DTSS_MIPFILTER] = D3DTEXF_NONE;
        s[D3DTSS_MAXANISOTROPY] = 1;
        s[D3DTSS_COLORARG0] = D3DTA_CURRENT;
        s[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
        s[D3DTSS_RESULTARG] = D3DTA_CURRENT;
    }
    transforms_.clear();
    viewport_ = {0, 0, pp_.BackBufferWidth, pp_.BackBufferHeight, 0.0f, 1.0f};
    material_ = {};
    lights_.clear();
    for (auto& p : clipPlanes_) p = {0, 0, 0, 0};
    vertexShader_ = 0;
    pixelShader_ = 0;
    std::fill(vertexConstants_.begin(), vertexConstants_.end(), 0.0f);
    std::fill(pixelConstants_.begin(), pixelConstants_.end(), 0.0f);
    currentPalette_ = 0xFFFF;
    inScene_ = false;
}

// Answers only IUnknown and the device interface, each with an added reference. Anything else
// writes null and returns E_NOINTERFACE.
HRESULT Device::QueryInterface(REFIID riid, void** object)
{
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3DDevice8)
    {
        AddRef();
        *object = static_cast<IDirect3DDevice8*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG Device::AddRef()
{
    return ++refs_;
}

// Deletes the device when the count reaches 0 and returns the local copy, touching no member
// afterwards.
ULONG Device::Release()
{
    ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
}

// A lost device answers DEVICELOST until it is made resettable, then DEVICENOTRESET until a
// successful Reset clears both flags.
HRESULT Device::TestCooperativeLevel()
{
    if (HRESULT hr = enter("TestCooperativeLevel")) return hr;
    if (!lost_) return D3D_OK;
    return resettable_ ? D3DERR_DEVICENOTRESET : D3DERR_DEVICELOST;
}

// Adds every listed resource in D3DPOOL_DEFAULT, including the implicit ones that Reset and stats
// tell apart.
uint64_t Device::defaultPoolBytes() const
{
    uint64_t total = 0;
    for (ResourceCore* r : resources_)
        if (r->pool() == D3DPOOL_DEFAULT) total = addBytes(total, r->bytes());
    return total;
}

// Checks used <= limit before subtracting, so a device already over its limit answers false
// instead of wrapping limit - used to a huge value.
bool Device::hasVideoMemory(uint64_t bytes) const
{
    const uint64_t used = defaultPoolBytes();
    const uint64_t limit = adapter().textureMemory;
    return used <= limit && bytes <= limit - used;
}

// Free memory is textureMemory less the default pool, clamped at 0, then rounded to the nearest
// MiB. For example, 0x380000 (3.5 MiB) plus 0x80000 becomes 4 MiB, while 0x37FFFF rounds down to 3
// MiB.
UINT Device::GetAvailableTextureMem()
{
    enter("GetAvailableTextureMem");
    const uint64_t used = defaultPoolBytes();
    const uint64_t limit = adapter().textureMemory;
    const UINT avail = used < limit ? static_cast<UINT>(limit - used) : 0;
    // Documented as rounded to the nearest megabyte.
    return static_cast<UINT>((static_cast<uint64_t>(avail) + (1u << 19)) >> 20 << 20);
}

// Only passes through enter, so nothing is discarded, and enter's result is the call's result.
HRESULT Device::ResourceManagerDiscardBytes(DWORD bytes)
{
    return enter("ResourceManagerDiscardBytes", "%u", bytes);
}

// Skips enter, unlike most methods, so it is neither journalled nor failed by failNextCall. The
// caller receives a new reference.
HRESULT Device::GetDirect3D(IDirect3D8** direct3d)
{
    if (!direct3d) return D3DERR_INVALIDCALL;
    d3d_->AddRef();
    *direct3d = d3d_;
    return D3D_OK;
}

HRESULT Device::GetDeviceCaps(D3DCAPS8* caps)
{
    if (HRESULT hr = enter("GetDeviceCaps")) return hr;
    if (!caps) return D3DERR_INVALIDCALL;
    *caps = caps_;
    return D3D_OK;
}

// Windowed devices report the desktop mode. Full-screen ones rebuild the mode from the stored
// parameters, with a refresh rate of 0 when none was requested.
HRESULT Device::GetDisplayMode(D3DDISPLAYMODE* mode)
{
    if (HRESULT hr = enter("GetDisplayMode")) return hr;
    if (!mode) return D3DERR_INVALIDCALL;
    if (pp_.Windowed)
        *mode = adapter().desktop;
    else
        *mode = {pp_.BackBufferWidth, pp_.BackBufferHeight, pp_.FullScreen_RefreshRateInHz, pp_.BackBufferFormat};
    return D3D_OK;
}

// Skips enter, like GetDirect3D. The device type written is always HAL.
HRESULT Device::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* parameters)
{
    if (!parameters) return D3DERR_INVALIDCALL;
    *parameters = {adapter_, D3DDEVTYPE_HAL, focusWindow_, behaviorFlags_};
    return D3D_OK;
}

// Bindings and bound targets are dropped before any check, so even a refused Reset leaves nothing
// bound. It refuses, marking the device lost but resettable, while an explicit default-pool
// resource exists or a caller holds an implicit surface. Invalid parameters do the same. Only
// after these checks is the old chain destroyed and a new one built, with state back at creation
// defaults.
HRESULT Device::Reset(D3DPRESENT_PARAMETERS* pp)
{
    if (HRESULT hr = enter("Reset")) return hr;
    if (!pp) return D3DERR_INVALIDCALL;
    if (lost_ && !resettable_) return D3DERR_DEVICELOST;
    releaseBindings();
    if (renderTarget_) renderTarget_->unhold();
    if (depthStencil_) depthStencil_->unhold();
    renderTarget_ = depthStencil_ = nullptr;
    // Every default-pool resource must be gone, and nobody may hold the swap chain's surfaces.
    for (ResourceCore* r : resources_)
    {
        if ((!r->implicit() && r->pool() == D3DPOOL_DEFAULT) || (r->implicit() && r->referenceCount() > 0))
        {
            lost_ = resettable_ = true;
            return D3DERR_INVALIDCALL;
        }
    }
    if (HRESULT hr = checkPresentParameters(pp); FAILED(hr))
    {
        lost_ = resettable_ = true;
        return hr;
    }
    if (pp->BackBufferCount == 0) pp->BackBufferCount = 1;
    destroySwapChain();
    pp_ = *pp;
    buildSwapChain();
    resetState();
    lost_ = resettable_ = false;
    ++stats_.resets;
    return D3D_OK;
}

// A lost device answers DEVICELOST before any other check, and Present inside a scene is refused.
// Missing rectangles default to the whole back buffer and to a destination of the source's size.
// Windowed, ClientToScreen of the override or device window shifts the destination; if that call
// fails, the destination stays at the origin.
HRESULT Device::Present(const RECT* sourceRect, const RECT* destRect, HWND override, const void*)
{
    if (HRESULT hr = enter("Present")) return hr;
    if (lost_) return D3DERR_DEVICELOST;
    if (inScene_ || backBuffers_.empty()) return D3DERR_INVALIDCALL;
    Surface* back = backBuffers_[0];
    RECT src = sourceRect ? *sourceRect : RECT{0, 0, static_cast<LONG>(back->width()), static_cast<LONG>(back->height())};
    RECT dst = destRect ? *destRect : RECT{0, 0, src.right - src.left, src.bottom - src.top};
    // Windowed, the picture lands on the display at the client area's screen position.
    POINT origin{0, 0};
    if (pp_.Windowed && ClientToScreen(override ? override : pp_.hDeviceWindow, &origin))
    {
        dst.left += origin.x;
        dst.right += origin.x;
        dst.top += origin.y;
        dst.bottom += origin.y;
    }
    // Only the source must lie inside the back buffer. The destination may reach past the front
    // buffer, whose bounds cut the loops below.
    if (src.left < 0 || src.top < 0 || src.right > static_cast<LONG>(back->width()) ||
        src.bottom > static_cast<LONG>(back->height()) || src.right <= src.left || src.bottom <= src.top ||
        dst.right <= dst.left || dst.bottom <= dst.top)
        return D3DERR_INVALIDCALL;
    const UINT fbpp = formatInfo(back->format()).bitsPerPixel / 8;
    const LONG dw = dst.right - dst.left, dh = dst.bottom - dst.top;
    // Samples the nearest pixel by integer division: with an 800-pixel source and a 400-pixel
    // destination, destination column 1 reads source column 1 * 800 / 400 = 2. Products are taken
    // in 64 bits. Alpha is forced to 1 before writing A8R8G8B8.
    for (LONG y = std::max(0L, static_cast<long>(dst.top)); y < std::min<LONG>(dst.bottom, front_->height()); ++y)
    {
        LONG sy = src.top + static_cast<LONG>((static_cast<int64_t>(y - dst.top) * (src.bottom - src.top)) / dh);
        for (LONG x = std::max(0L, static_cast<long>(dst.left)); x < std::min<LONG>(dst.right, front_->width()); ++x)
        {
            LONG sx = src.left + static_cast<LONG>((static_cast<int64_t>(x - dst.left) * (src.right - src.left)) / dw);
            Color c = readPixel(back->format(), back->bits() + static_cast<size_t>(sy) * back->pitch() + sx * fbpp, nullptr);
            c.a = 1.0f;
            writePixel(D3DFMT_A8R8G8B8, front_->bits() + static_cast<size_t>(y) * front_->pitch() + x * 4, c);
        }
    }
    ++stats_.presents;
    return D3D_OK;
}

// Clears *surface before the range checks, so a refused call leaves it null. The surface returned
// comes with an added reference.
HRESULT Device::GetBackBuffer(UINT backBuffer, D3DBACKBUFFER_TYPE type, IDirect3DSurface8** surface)
{
    if (HRESULT hr = enter("GetBackBuffer", "%u, %u", backBuffer, type)) return hr;
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (backBuffer >= backBuffers_.size() || type != D3DBACKBUFFER_TYPE_MONO) return D3DERR_INVALIDCALL;
    *surface = backBuffers_[backBuffer];
    (*surface)->AddRef();
    return D3D_OK;
}

// Resolves levels: 0 becomes the full chain, more than the full chain fails, and more than one
// level needs the mipmap cap for that kind. Render-target and depth usage need the default pool,
// and dynamic usage needs the dynamic-textures cap and a pool other than managed. The size sums
// every level, times 6 for cubes, and must fit 32 bits. Default-pool textures must also fit the
// free video memory.
HRESULT Device::validTextureArgs(UINT width, UINT height, UINT& levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                 bool cube)
{
    if (width == 0 || height == 0 || width > caps_.MaxTextureWidth || height > caps_.MaxTextureHeight)
        return D3DERR_INVALIDCALL;
    if (pool > D3DPOOL_SYSTEMMEM) return D3DERR_INVALIDCALL;
    if (usage & ~(D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_DYNAMIC)) return D3DERR_INVALIDCALL;
    if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && pool != D3DPOOL_DEFAULT)
        return D3DERR_INVALIDCALL;
    if ((usage & D3DUSAGE_DYNAMIC) && (pool == D3DPOOL_MANAGED || !(caps_.Caps2 & D3DCAPS2_DYNAMICTEXTURES)))
        return D3DERR_INVALIDCALL;
    if (!d3d_->formatSupported(adapter_, usage, format) || formatInfo(format).bitsPerPixel == 0)
        return D3DERR_INVALIDCALL;
    // Cubes need the cubemap cap and, under CUBEMAP_POW2, a power-of-two edge. 2D textures are
    // held to powers of two only when POW2 is set without NONPOW2CONDITIONAL, so 640x480 passes
    // when both are set.
    if (cube)
    {
        if (!(caps_.TextureCaps & D3DPTEXTURECAPS_CUBEMAP)) return D3DERR_INVALIDCALL;
        if ((caps_.TextureCaps & D3DPTEXTURECAPS_CUBEMAP_POW2) && !isPow2(width)) return D3DERR_INVALIDCALL;
    }
    else if ((caps_.TextureCaps & D3DPTEXTURECAPS_POW2) && !(caps_.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) &&
             (!isPow2(width) || !isPow2(height)))
        return D3DERR_INVALIDCALL;
    if ((caps_.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) && width != height) return D3DERR_INVALIDCALL;
    UINT full = fullChain(width, height);
    if (levels == 0) levels = full;
    if (levels > full) return D3DERR_INVALIDCALL;
    if (levels > 1 && !(caps_.TextureCaps & (cube ? D3DPTEXTURECAPS_MIPCUBEMAP : D3DPTEXTURECAPS_MIPMAP)))
        return D3DERR_INVALIDCALL;
    uint64_t bytes = 0;
    UINT w = width, h = height;
    for (UINT i = 0; i < levels; ++i)
    {
        bytes = addBytes(bytes, surfaceBytes(format, w, h));
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
    }
    // Six faces. A sum above UINT64_MAX / 6 saturates, so the 32-bit check below still refuses it.
    if (cube) bytes = bytes > UINT64_MAX / 6 ? UINT64_MAX : bytes * 6;
    // A resource's size is a 32-bit value, whatever its pool.
    if (bytes > 0xFFFFFFFFu) return pool == D3DPOOL_DEFAULT ? D3DERR_OUTOFVIDEOMEMORY : E_OUTOFMEMORY;
    if (pool == D3DPOOL_DEFAULT && !hasVideoMemory(bytes)) return D3DERR_OUTOFVIDEOMEMORY;
    return D3D_OK;
}

// Writes null into *texture first, so any refusal after the pointer check leaves it null.
// validTextureArgs resolves levels before the Texture is built.
HRESULT Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DTexture8** texture)
{
    if (HRESULT hr = enter("CreateTexture", "%u, %u, %u, 0x%X, %u, %u", width, height, levels, usage, format, pool))
        return hr;
    if (!texture) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    if (HRESULT hr = validTextureArgs(width, height, levels, usage, format, pool, false); FAILED(hr)) return hr;
    *texture = new Texture(this, width, height, levels, usage, format, pool);
    return D3D_OK;
}

HRESULT Device::CreateCubeTexture(UINT edgeLength, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DCubeTexture8** cubeTexture)
{
    if (HRESULT hr = enter("CreateCubeTexture", "%u, %u, 0x%X, %u, %u", edgeLength, levels, usage, format, pool))
        return hr;
    if (!cubeTexture) return D3DERR_INVALIDCALL;
    *cubeTexture = nullptr;
    if (HRESULT hr = validTextureArgs(edgeLength, edgeLength, levels, usage, format, pool, true); FAILED(hr))
        return hr;
    *cubeTexture = new CubeTexture(this, edgeLength, levels, usage, format, pool);
    return D3D_OK;
}

// A nonzero fvf must have a known vertex size and room for at least one vertex, so a format of 12
// bytes per vertex refuses a length of 8. Dynamic buffers may not be managed, and only
// default-pool buffers count against video memory.
HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                   IDirect3DVertexBuffer8** vertexBuffer)
{
    if (HRESULT hr = enter("CreateVertexBuffer", "%u, 0x%X, 0x%X, %u", length, usage, fvf, pool)) return hr;
    if (!vertexBuffer) return D3DERR_INVALIDCALL;
    *vertexBuffer = nullptr;
    constexpr DWORD allowed = D3DUSAGE_WRITEONLY | D3DUSAGE_SOFTWAREPROCESSING | D3DUSAGE_DONOTCLIP | D3DUSAGE_POINTS |
                              D3DUSAGE_RTPATCHES | D3DUSAGE_NPATCHES | D3DUSAGE_DYNAMIC;
    if (length == 0 || pool > D3DPOOL_SYSTEMMEM || (usage & ~allowed)) return D3DERR_INVALIDCALL;
    if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
    if (fvf != 0)
    {
        UINT size = fvfVertexSize(fvf);
        if (size == 0 || length < size) return D3DERR_INVALIDCALL;
    }
    if (pool == D3DPOOL_DEFAULT && !hasVideoMemory(length)) return D3DERR_OUTOFVIDEOMEMORY;
    *vertexBuffer = new VertexBuffer(this, D3DRTYPE_VERTEXBUFFER, length, usage, D3DFMT_VERTEXDATA, fvf, pool);
    return D3D_OK;
}

// length must hold at least one index: 2 bytes for INDEX16 and 4 for INDEX32. The buffer keeps no
// vertex format.
HRESULT Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DIndexBuffer8** indexBuffer)
{
    if (HRESULT hr = enter("CreateIndexBuffer", "%u, 0x%X, %u, %u", length, usage, format, pool)) return hr;
    if (!indexBuffer) return D3DERR_INVALIDCALL;
    *indexBuffer = nullptr;
    constexpr DWORD allowed = D3DUSAGE_WRITEONLY | D3DUSAGE_SOFTWAREPROCESSING | D3DUSAGE_DONOTCLIP | D3DUSAGE_POINTS |
                              D3DUSAGE_RTPATCHES | D3DUSAGE_NPATCHES | D3DUSAGE_DYNAMIC;
    if (pool > D3DPOOL_SYSTEMMEM || (usage & ~allowed)) return D3DERR_INVALIDCALL;
    if (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32) return D3DERR_INVALIDCALL;
    if (length < (format == D3DFMT_INDEX16 ? 2u : 4u)) return D3DERR_INVALIDCALL;
    if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
    if (pool == D3DPOOL_DEFAULT && !hasVideoMemory(length)) return D3DERR_OUTOFVIDEOMEMORY;
    *indexBuffer = new IndexBuffer(this, D3DRTYPE_INDEXBUFFER, length, usage, format, 0, pool);
    return D3D_OK;
}

// Shared by the three surface creators. Sizes run from 1 to maxSurfaceEdge, and only default-pool
// surfaces are measured against free video memory. The surface has no container.
HRESULT Device::newSurface(Surface::Kind kind, UINT width, UINT height, D3DFORMAT format, DWORD usage, D3DPOOL pool,
                           bool lockable, IDirect3DSurface8** out)
{
    if (width == 0 || height == 0 || width > maxSurfaceEdge || height > maxSurfaceEdge) return D3DERR_INVALIDCALL;
    if (pool == D3DPOOL_DEFAULT && !hasVideoMemory(surfaceBytes(format, width, height)))
        return D3DERR_OUTOFVIDEOMEMORY;
    *out = new Surface(this, nullptr, kind, format, width, height, usage, pool, lockable);
    return D3D_OK;
}

// The format must be listed in the adapter's renderTargetFormats, and multisampling is refused.
// The surface always lands in the default pool with render-target usage.
HRESULT Device::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                   BOOL lockable, IDirect3DSurface8** surface)
{
    if (HRESULT hr = enter("CreateRenderTarget", "%u, %u, %u, %u, %d", width, height, format, multiSample, lockable))
        return hr;
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (multiSample != D3DMULTISAMPLE_NONE || !contains(adapter().renderTargetFormats, format))
        return D3DERR_INVALIDCALL;
    return newSurface(Surface::Kind::RenderTarget, width, height, format, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT,
                      lockable, surface);
}

// The format must be in the adapter's depthFormats, and only D16_LOCKABLE surfaces come out
// lockable.
HRESULT Device::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                          IDirect3DSurface8** surface)
{
    if (HRESULT hr = enter("CreateDepthStencilSurface", "%u, %u, %u, %u", width, height, format, multiSample))
        return hr;
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (multiSample != D3DMULTISAMPLE_NONE || !contains(adapter().depthFormats, format)) return D3DERR_INVALIDCALL;
    return newSurface(Surface::Kind::DepthStencil, width, height, format, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT,
                      format == D3DFMT_D16_LOCKABLE, surface);
}

// Image surfaces live in system memory, are always lockable and charge no video memory. Depth
// formats and formats of unknown size are refused.
HRESULT Device::CreateImageSurface(UINT width, UINT height, D3DFORMAT format, IDirect3DSurface8** surface)
{
    if (HRESULT hr = enter("CreateImageSurface", "%u, %u, %u", width, height, format)) return hr;
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    FormatInfo f = formatInfo(format);
    if (f.bitsPerPixel == 0 || f.depth) return D3DERR_INVALIDCALL;
    return newSurface(Surface::Kind::Image, width, height, format, 0, D3DPOOL_SYSTEMMEM, true, surface);
}

// Both surfaces must be distinct, unlocked, not depth, and of one format. A null sourceRects
// copies the whole source, but a non-null one with a count of 0 fails. Without destPoints, each
// rectangle lands at its own position.
HRESULT Device::CopyRects(IDirect3DSurface8* source, const RECT* sourceRects, UINT rectCount,
                          IDirect3DSurface8* destination, const POINT* destPoints)
{
    if (HRESULT hr = enter("CopyRects", "%u", rectCount)) return hr;
    Surface* src = surfaceOf(source);
    Surface* dst = surfaceOf(destination);
    if (!src || !dst || src == dst || src->format() != dst->format()) return D3DERR_INVALIDCALL;
    if (src->locked() || dst->locked()) return D3DERR_INVALIDCALL;
    auto isDepth = [](Surface* s) { return formatInfo(s->format()).depth; };
    if (isDepth(src) || isDepth(dst)) return D3DERR_INVALIDCALL;
    if (sourceRects && rectCount == 0) return D3DERR_INVALIDCALL;
    const RECT whole{0, 0, static_cast<LONG>(src->width()), static_cast<LONG>(src->height())};
    const UINT count = sourceRects ? rectCount : 1;
    const bool blocks = formatInfo(src->format()).compressed;
    // Check every rectangle before copying any.
    for (int pass = 0; pass < 2; ++pass)
    {
        // Pass 0 only validates and pass 1 only copies, so a bad rectangle anywhere leaves the
        // destination untouched.
        for (UINT i = 0; i < count; ++i)
        {
            const RECT& r = sourceRects ? sourceRects[i] : whole;
            LONG dx = destPoints ? destPoints[i].x : r.left;
            LONG dy = destPoints ? destPoints[i].y : r.top;
            if (pass == 0)
            {
                if (r.left < 0 || r.top < 0 || r.right <= r.left || r.bottom <= r.top ||
                    r.right > static_cast<LONG>(src->width()) || r.bottom > static_cast<LONG>(src->height()))
                    return D3DERR_INVALIDCALL;
                if (dx < 0 || dy < 0 || dx + (r.right - r.left) > static_cast<LONG>(dst->width()) ||
                    dy + (r.bottom - r.top) > static_cast<LONG>(dst->height()))
                    return D3DERR_INVALIDCALL;
                // Compressed copies need every origin on a 4-pixel grid. A left of 6 fails, since
                // 6 & 3 is 2, and copyRect relies on this when it divides positions by 4.
                if (blocks && ((r.left | r.top | dx | dy) & 3)) return D3DERR_INVALIDCALL;
            }
            else
                copyRect(src, r, dst, dx, dy);
        }
    }
    return D3D_OK;
}

// Both textures need the TextureBase shape and the same type and format, copying from system
// memory to the default pool. The source may be larger. first is the source level matching the
// destination's top size: a 256-wide source into a 64-wide destination gives first = 2, and enough
// source levels must follow it. Locked levels in that range refuse the call. A clean source copies
// nothing; otherwise each level is copied up to the smaller size and the source is marked clean.
HRESULT Device::UpdateTexture(IDirect3DBaseTexture8* source, IDirect3DBaseTexture8* destination)
{
    if (HRESULT hr = enter("UpdateTexture")) return hr;
    if (!source || !destination) return D3DERR_INVALIDCALL;
    TextureBase* src = textureOf(source);
    TextureBase* dst = textureOf(destination);
    if (!src || !dst || source->GetType() != destination->GetType()) return D3DERR_INVALIDCALL;
    if (source->GetType() == D3DRTYPE_TEXTURE || source->GetType() == D3DRTYPE_CUBETEXTURE)
    {
        auto* srcCore = dynamic_cast<ResourceCore*>(src);
        auto* dstCore = dynamic_cast<ResourceCore*>(dst);
        if (!srcCore || !dstCore || srcCore->pool() != D3DPOOL_SYSTEMMEM || dstCore->pool() != D3DPOOL_DEFAULT)
            return D3DERR_INVALIDCALL;
    }
    if (src->format() != dst->format()) return D3DERR_INVALIDCALL;
    // The source may have more levels: its level of the destination's top size is copied first.
    UINT first = 0;
    while (first < src->levelCount() && (src->level(0, first)->width() != dst->level(0, 0)->width() ||
                                         src->level(0, first)->height() != dst->level(0, 0)->height()))
        ++first;
    if (first == src->levelCount() || src->levelCount() - first < dst->levelCount()) return D3DERR_INVALIDCALL;
    for (UINT face = 0; face < src->faceCount(); ++face)
        for (UINT level = 0; level < dst->levelCount(); ++level)
            if (src->level(face, first + level)->locked() || dst->level(face, level)->locked())
                return D3DERR_INVALIDCALL;
    if (!src->dirty()) return D3D_OK;
    for (UINT face = 0; face < src->faceCount(); ++face)
        for (UINT level = 0; level < dst->levelCount(); ++level)
        {
            Surface* s = src->level(face, first + level);
            Surface* d = dst->level(face, level);
            std::memcpy(d->bits(), s->bits(), std::min(s->bytes(), d->bytes()));
        }
    src->setDirty(false);
    return D3D_OK;
}

// The destination must be an unlocked A8R8G8B8 surface of exactly the front buffer's size, which
// is the desktop size when windowed.
HRESULT Device::GetFrontBuffer(IDirect3DSurface8* destination)
{
    if (HRESULT hr = enter("GetFrontBuffer")) return hr;
    Surface* dst = surfaceOf(destination);
    if (!dst || dst->format() != D3DFMT_A8R8G8B8 || dst->width() != front_->width() ||
        dst->height() != front_->height() || dst->locked())
        return D3DERR_INVALIDCALL;
    std::memcpy(dst->bits(), front_->bits(), front_->bytes());
    return D3D_OK;
}

// New targets are held before old ones are unheld, so rebinding the surface already bound never
// drops it in between. Depth must be at least as large as the target, and the viewport is reset to
// the whole new target.
HRESULT Device::SetRenderTarget(IDirect3DSurface8* renderTarget, IDirect3DSurface8* depthStencil)
{
    if (HRESULT hr = enter("SetRenderTarget", "%p, %p", static_cast<void*>(renderTarget),
                           static_cast<void*>(depthStencil)))
        return hr;
    Surface* rt = renderTarget ? surfaceOf(renderTarget) : renderTarget_;
    Surface* ds = depthStencil ? surfaceOf(depthStencil) : nullptr;
    if (!rt || !(rt->usage() & D3DUSAGE_RENDERTARGET) || rt->device() != this) return D3DERR_INVALIDCALL;
    if (depthStencil && (!ds || !(ds->usage() & D3DUSAGE_DEPTHSTENCIL) || ds->device() != this)) return D3DERR_INVALIDCALL;
    if (ds && (ds->width() < rt->width() || ds->height() < rt->height())) return D3DERR_INVALIDCALL;
    rt->hold();
    if (ds) ds->hold();
    if (renderTarget_) renderTarget_->unhold();
    if (depthStencil_) depthStencil_->unhold();
    renderTarget_ = rt;
    depthStencil_ = ds;
    viewport_ = {0, 0, rt->width(), rt->height(), 0.0f, 1.0f};
    return D3D_OK;
}

// Writes the bound pointer, null or not, and answers D3DERR_NOTFOUND when none is bound. A found
// surface comes with a reference.
HRESULT Device::GetRenderTarget(IDirect3DSurface8** renderTarget)
{
    if (HRESULT hr = enter("GetRenderTarget")) return hr;
    if (!renderTarget) return D3DERR_INVALIDCALL;
    *renderTarget = renderTarget_;
    if (!renderTarget_) return D3DERR_NOTFOUND;
    renderTarget_->AddRef();
    return D3D_OK;
}

// With no auto depth buffer, or after SetRenderTarget with a null depthStencil, this writes null
// and answers D3DERR_NOTFOUND.
HRESULT Device::GetDepthStencilSurface(IDirect3DSurface8** depthStencil)
{
    if (HRESULT hr = enter("GetDepthStencilSurface")) return hr;
    if (!depthStencil) return D3DERR_INVALIDCALL;
    *depthStencil = depthStencil_;
    if (!depthStencil_) return D3DERR_NOTFOUND;
    depthStencil_->AddRef();
    return D3D_OK;
}

// Scenes do not nest, and each begun scene is counted in the stats.
HRESULT Device::BeginScene()
{
    if (HRESULT hr = enter("BeginScene")) return hr;
    if (inScene_) return D3DERR_INVALIDCALL;
    inScene_ = true;
    ++stats_.scenes;
    return D3D_OK;
}

HRESULT Device::EndScene()
{
    if (HRESULT hr = enter("EndScene")) return hr;
    if (!inScene_) return D3DERR_INVALIDCALL;
    inScene_ = false;
    return D3D_OK;
}

HRESULT Device::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil)
{
    if (HRESULT hr = enter("Clear", "%u, 0x%X, 0x%08X, %g, %u", count, flags, color, static_cast<double>(z), stencil))
        return hr;
    // Checks come first: rects whenever count is nonzero, known flags, a bound surface for each
    // part cleared, stencil bits for a stencil clear, and z within 0 to 1. A lost device then
    // reports success without writing, and a compressed render target is skipped.
    if ((count > 0 && !rects) || flags == 0 || (flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)))
        return D3DERR_INVALIDCALL;
    if ((flags & D3DCLEAR_TARGET) && !renderTarget_) return D3DERR_INVALIDCALL;
    if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !depthStencil_) return D3DERR_INVALIDCALL;
    if ((flags & D3DCLEAR_STENCIL) && formatInfo(depthStencil_->format()).stencilBits == 0) return D3DERR_INVALIDCALL;
    if ((flags & D3DCLEAR_ZBUFFER) && (z < 0.0f || z > 1.0f)) return D3DERR_INVALIDCALL;
    if (lost_) return D3D_OK;

    const D3DRECT view{static_cast<LONG>(viewport_.X), static_cast<LONG>(viewport_.Y),
                       static_cast<LONG>(viewport_.X + viewport_.Width), static_cast<LONG>(viewport_.Y + viewport_.Height)};
    // Areas are cut to the viewport as they are filled; a frame's clear allocates nothing.
    auto fill = [&](Surface* s, auto&& pixel) {
        const UINT bpp = formatInfo(s->format()).bitsPerPixel / 8;
        // count 0 fills the viewport once. Each rectangle is intersected with the viewport and
        // then with the surface, so an empty or inverted overlap fills nothing.
        for (DWORD i = 0; i < std::max<DWORD>(count, 1); ++i)
        {
            const D3DRECT a = count == 0 ? view
                                         : D3DRECT{std::max(rects[i].x1, view.x1), std::max(rects[i].y1, view.y1),
                                                   std::min(rects[i].x2, view.x2), std::min(rects[i].y2, view.y2)};
            LONG x1 = std::max<LONG>(a.x1, 0), y1 = std::max<LONG>(a.y1, 0);
            LONG x2 = std::min<LONG>(a.x2, s->width()), y2 = std::min<LONG>(a.y2, s->height());
            for (LONG y = y1; y < y2; ++y)
                for (LONG x = x1; x < x2; ++x) pixel(s->bits() + static_cast<size_t>(y) * s->pitch() + x * bpp);
        }
    };
    if ((flags & D3DCLEAR_TARGET) && !formatInfo(renderTarget_->format()).compressed)
    {
        const Color c = colorFromD3DCOLOR(color);
        const D3DFORMAT f = renderTarget_->format();
        fill(renderTarget_, [&](BYTE* p) { writePixel(f, p, c); });
    }
    if (flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))
    {
        const D3DFORMAT f = depthStencil_->format();
        const bool doZ = flags & D3DCLEAR_ZBUFFER, doS = flags & D3DCLEAR_STENCIL;
        fill(depthStencil_, [&](BYTE* p) {
            // Scales z to each format's depth range. D16 stores lround(z * 65535), so 0.5 gives
            // 32768. D15S1 keeps stencil in the top bit and depth below it, and D32 scales in
            // double to reach 4294967295.
            switch (f)
            {
            case D3DFMT_D16:
            case D3DFMT_D16_LOCKABLE:
            {
                WORD v = static_cast<WORD>(std::lround(z * 65535.0f));
                std::memcpy(p, &v, 2);
                break;
            }
            case D3DFMT_D15S1:
            {
                WORD v;
                std::memcpy(&v, p, 2);
                if (doZ) v = static_cast<WORD>((v & 0x8000) | std::lround(z * 32767.0f));
                if (doS) v = static_cast<WORD>((v & 0x7FFF) | ((stencil & 1) << 15));
                std::memcpy(p, &v, 2);
                break;
            }
            case D3DFMT_D32:
            {
                DWORD v = static_cast<DWORD>(std::llround(static_cast<double>(z) * 4294967295.0));
                std::memcpy(p, &v, 4);
                break;
            }
            default: // D24S8, D24X8, D24X4S4: depth in the high 24 bits
            {
                DWORD v;
                std::memcpy(&v, p, 4);
                // Stencil is the low 8 bits for D24S8, the low 4 for D24X4S4, and none for D24X8.
                // z = 1 writes 0xFFFFFF00 while the low byte is kept.
                const DWORD stencilMask = f == D3DFMT_D24S8 ? 0xFFu : f == D3DFMT_D24X4S4 ? 0xFu : 0u;
                if (doZ) v = (v & 0xFF) | (static_cast<DWORD>(std::lround(z * 16777215.0f)) << 8);
                if (doS) v = (v & ~stencilMask) | (stencil & stencilMask);
                std::memcpy(p, &v, 4);
                break;
            }
            }
        });
    }
    return D3D_OK;
}

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix)
{
    if (HRESULT hr = enter("SetTransform", "%u", state)) return hr;
    if (!matrix || !validTransform(state)) return D3DERR_INVALIDCALL;
    transforms_[state] = *matrix;
    return D3D_OK;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix)
{
    if (HRESULT hr = enter("GetTransform", "%u", state)) return hr;
    if (!matrix || !validTransform(state)) return D3DERR_INVALIDCALL;
    auto it = transforms_.find(state);
    *matrix = it != transforms_.end() ? it->second : identity();
    return D3D_OK;
}

// With row vectors, points go through the given matrix first and the stored one after. An unset
// transform starts from identity, so the first call simply stores the given matrix.
HRESULT Device::MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix)
{
    if (HRESULT hr = enter("MultiplyTransform", "%u", state)) return hr;
    if (!matrix || !validTransform(state)) return D3DERR_INVALIDCALL;
    auto it = transforms_.find(state);
    const D3DMATRIX current = it != transforms_.end() ? it->second : identity();
    // The given matrix times the current one.
    D3DMATRIX r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            float s = 0.0f;
            for (int k = 0; k < 4; ++k) s += matrix->m[i][k] * current.m[k][j];
            r.m[i][j] = s;
        }
    transforms_[state] = r;
    return D3D_OK;
}

// A null viewport is journalled as null, then refused. Bounds compare by subtraction so X + Width
// cannot overflow: X = 100 with Width = 800 on an 800-wide target fails, as 800 > 700. The negated
// Z test also refuses NaN. The target is the bound render target, or the back-buffer size when
// none is bound.
HRESULT Device::SetViewport(const D3DVIEWPORT8* viewport)
{
    if (!viewport)
    {
        if (HRESULT hr = enter("SetViewport", "null")) return hr;
        return D3DERR_INVALIDCALL;
    }
    if (HRESULT hr = enter("SetViewport", "%u, %u, %u, %u, %g, %g", viewport->X, viewport->Y, viewport->Width,
                           viewport->Height, static_cast<double>(viewport->MinZ), static_cast<double>(viewport->MaxZ)))
        return hr;
    const UINT tw = renderTarget_ ? renderTarget_->width() : pp_.BackBufferWidth;
    const UINT th = renderTarget_ ? renderTarget_->height() : pp_.BackBufferHeight;
    if (viewport->Width == 0 || viewport->Height == 0 || viewport->X >= tw || viewport->Y >= th ||
        viewport->Width > tw - viewport->X || viewport->Height > th - viewport->Y)
        return D3DERR_INVALIDCALL;
    if (!(viewport->MinZ >= 0.0f && viewport->MaxZ <= 1.0f && viewport->MinZ <= viewport->MaxZ))
        return D3DERR_INVALIDCALL;
    viewport_ = *viewport;
    return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT8* viewport)
{
    if (HRESULT hr = enter("GetViewport")) return hr;
    if (!viewport) return D3DERR_INVALIDCALL;
    *viewport = viewport_;
    return D3D_OK;
}

HRESULT Device::SetMaterial(const D3DMATERIAL8* material)
{
    if (HRESULT hr = enter("SetMaterial")) return hr;
    if (!material) return D3DERR_INVALIDCALL;
    material_ = *material;
    return D3D_OK;
}

HRESULT Device::GetMaterial(D3DMATERIAL8* material)
{
    if (HRESULT hr = enter("GetMaterial")) return hr;
    if (!material) return D3DERR_INVALIDCALL;
    *material = material_;
    return D3D_OK;
}

// Non-directional lights need a Range from 0 to sqrt(FLT_MAX), non-point lights need a nonzero
// direction, and spot lights need 0 <= Theta <= Phi <= about pi. A valid light replaces the stored
// one without changing whether it is enabled.
HRESULT Device::SetLight(DWORD index, const D3DLIGHT8* light)
{
    if (HRESULT hr = enter("SetLight", "%u, %u", index, light ? light->Type : 0u)) return hr;
    if (!light) return D3DERR_INVALIDCALL;
    if (light->Type < D3DLIGHT_POINT || light->Type > D3DLIGHT_DIRECTIONAL) return D3DERR_INVALIDCALL;
    if (light->Type != D3DLIGHT_DIRECTIONAL && !(light->Range >= 0.0f && light->Range <= std::sqrt(FLT_MAX)))
        return D3DERR_INVALIDCALL;
    if (light->Type != D3DLIGHT_POINT && light->Direction.x == 0.0f && light->Direction.y == 0.0f &&
        light->Direction.z == 0.0f)
        return D3DERR_INVALIDCALL;
    if (light->Type == D3DLIGHT_SPOT &&
        !(light->Theta >= 0.0f && light->Phi >= light->Theta && light->Phi <= 3.14159266f))
        return D3DERR_INVALIDCALL;
    lights_[index].light = *light;
    return D3D_OK;
}

// Fails for an index never set through SetLight or LightEnable.
HRESULT Device::GetLight(DWORD index, D3DLIGHT8* light)
{
    if (HRESULT hr = enter("GetLight", "%u", index)) return hr;
    auto it = lights_.find(index);
    if (!light || it == lights_.end()) return D3DERR_INVALIDCALL;
    *light = it->second.light;
    return D3D_OK;
}

HRESULT Device::LightEnable(DWORD index, BOOL enable)
{
    if (HRESULT hr = enter("LightEnable", "%u, %d", index, enable)) return hr;
    auto it = lights_.find(index);
    if (it == lights_.end())
    {
        // A light enabled before it was set is the default white directional light along +z.
        Light l;
        l.light.Type = D3DLIGHT_DIRECTIONAL;
        l.light.Diffuse = {1.0f, 1.0f, 1.0f, 0.0f};
        l.light.Direction = {0.0f, 0.0f, 1.0f};
        it = lights_.emplace(index, l).first;
    }
    // Only a light switching on counts the lights already on, so re-enabling an enabled light
    // succeeds even at MaxActiveLights.
    if (enable && !it->second.enabled)
    {
        DWORD active = 0;
        for (auto& [i, l] : lights_) active += l.enabled ? 1 : 0;
        if (active >= caps_.MaxActiveLights) return D3DERR_INVALIDCALL;
    }
    it->second.enabled = enable != FALSE;
    return D3D_OK;
}

HRESULT Device::GetLightEnable(DWORD index, BOOL* enable)
{
    if (HRESULT hr = enter("GetLightEnable", "%u", index)) return hr;
    auto it = lights_.find(index);
    if (!enable || it == lights_.end()) return D3DERR_INVALIDCALL;
    *enable = it->second.enabled ? TRUE : FALSE;
    return D3D_OK;
}

// index must be below the plane count fixed at construction, and each plane is four floats.
HRESULT Device::SetClipPlane(DWORD index, const float* plane)
{
    if (HRESULT hr = enter("SetClipPlane", "%u", index)) return hr;
    if (!plane || index >= clipPlanes_.size()) return D3DERR_INVALIDCALL;
    std::copy(plane, plane + 4, clipPlanes_[index].begin());
    return D3D_OK;
}

HRESULT Device::GetClipPlane(DWORD index, float* plane)
{
    if (HRESULT hr = enter("GetClipPlane", "%u", index)) return hr;
    if (!plane || index >= clipPlanes_.size()) return D3DERR_INVALIDCALL;
    std::copy(clipPlanes_[index].begin(), clipPlanes_[index].end(), plane);
    return D3D_OK;
}

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value)
{
    if (HRESULT hr = enter("SetRenderState", "%u, %u", state, value)) return hr;
    // Index 0 and anything from D3DRS_COUNT up fail. Values are not checked, so any DWORD is
    // stored as given.
    if (state == 0 || state >= D3DRS_COUNT) return D3DERR_INVALIDCALL;
    renderStates_[state] = value;
    return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value)
{
    if (HRESULT hr = enter("GetRenderState", "%u", state)) return hr;
    if (!value || state == 0 || state >= D3DRS_COUNT) return D3DERR_INVALIDCALL;
    *value = renderStates_[state];
    return D3D_OK;
}

HRESULT Device::GetTexture(DWORD stage, IDirect3DBaseTexture8** texture)
{
    if (HRESULT hr = enter("GetTexture", "%u", stage)) return hr;
    if (!texture || stage >= D3DTSS_STAGES) return D3DERR_INVALIDCALL;
    *texture = textures_[stage];
    if (*texture) (*texture)->AddRef();
    return D3D_OK;
}

HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture8* texture)
{
    if (HRESULT hr = enter("SetTexture", "%u, %p", stage, static_cast<void*>(texture))) return hr;
    // The texture must have the TextureBase shape and come from this device. Holding the new one
    // before unholding the old keeps a texture rebound to its own stage alive, and null unbinds.
    if (stage >= D3DTSS_STAGES || (texture && (!textureOf(texture) || !madeBy(texture, this))))
        return D3DERR_INVALIDCALL;
    if (texture) countedOf(texture)->hold();
    if (textures_[stage]) countedOf(textures_[stage])->unhold();
    textures_[stage] = texture;
    return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value)
{
    if (HRESULT hr = enter("GetTextureStageState", "%u, %u", stage, type)) return hr;
    // Type 0 and anything from D3DTSS_COUNT up are refused, as are stages from D3DTSS_STAGES up.
    if (!value || stage >= D3DTSS_STAGES || type == 0 || type >= D3DTSS_COUNT) return D3DERR_INVALIDCALL;
    *value = stageStates_[stage][type];
    return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value)
{
    if (HRESULT hr = enter("SetTextureStageState", "%u, %u, %u", stage, type, value)) return hr;
    if (stage >= D3DTSS_STAGES || type == 0 || type >= D3DTSS_COUNT) return D3DERR_INVALIDCALL;
    stageStates_[stage][type] = value;
    return D3D_OK;
}

HRESULT Device::ValidateDevice(DWORD* passes)
{
    if (HRESULT hr = enter("ValidateDevice")) return hr;
    if (!passes) return D3DERR_INVALIDCALL;
    *passes = 1;
    return D3D_OK;
}

HRESULT Device::SetPaletteEntries(UINT paletteNumber, const PALETTEENTRY* entries)
{
    if (HRESULT hr = enter("SetPaletteEntries", "%u", paletteNumber)) return hr;
    // Reads exactly 256 entries, and without the ALPHAPALETTE cap every peFlags must be 0xFF. A
    // palette exists only once set, which GetPaletteEntries and SetCurrentTexturePalette require.
    if (!entries || paletteNumber > 0xFFFF) return D3DERR_INVALIDCALL;
    if (!(caps_.TextureCaps & D3DPTEXTURECAPS_ALPHAPALETTE))
        for (int i = 0; i < 256; ++i)
            if (entries[i].peFlags != 0xFF) return D3DERR_INVALIDCALL;
    std::copy(entries, entries + 256, palettes_[paletteNumber].begin());
    return D3D_OK;
}

HRESULT Device::GetPaletteEntries(UINT paletteNumber, PALETTEENTRY* entries)
{
    if (HRESULT hr = enter("GetPaletteEntries", "%u", paletteNumber)) return hr;
    auto it = palettes_.find(paletteNumber);
    if (!entries || it == palettes_.end()) return D3DERR_INVALIDCALL;
    std::copy(it->second.begin(), it->second.end(), entries);
    return D3D_OK;
}

HRESULT Device::SetCurrentTexturePalette(UINT paletteNumber)
{
    if (HRESULT hr = enter("SetCurrentTexturePalette", "%u", paletteNumber)) return hr;
    if (!palettes_.count(paletteNumber)) return D3DERR_INVALIDCALL;
    currentPalette_ = paletteNumber;
    return D3D_OK;
}

HRESULT Device::GetCurrentTexturePalette(UINT* paletteNumber)
{
    if (HRESULT hr = enter("GetCurrentTexturePalette")) return hr;
    if (!paletteNumber) return D3DERR_INVALIDCALL;
    *paletteNumber = currentPalette_;
    return D3D_OK;
}

// Draw calls.

HRESULT Device::checkDraw(D3DPRIMITIVETYPE type, UINT primitiveCount, const char*)
{
    // Shared by all four draws. A scene is required, and an unknown type gives a vertex count of 0
    // and fails. The count must run from 1 to MaxPrimitiveCount, a shader or vertex format must be
    // set, and no bound texture may be in system memory or have a locked level.
    if (!inScene_) return D3DERR_INVALIDCALL;
    if (primitiveVertexCount(type, 1) == 0 || primitiveCount == 0 || primitiveCount > caps_.MaxPrimitiveCount)
        return D3DERR_INVALIDCALL;
    if (vertexShader_ == 0) return D3DERR_INVALIDCALL;
    for (IDirect3DBaseTexture8* t : textures_)
    {
        TextureBase* texture = textureOf(t);
        auto* core = dynamic_cast<ResourceCore*>(texture);
        if (core && core->pool() == D3DPOOL_SYSTEMMEM) return D3DERR_INVALIDCALL;
        if (texture && texture->anyLevelLocked()) return D3DERR_INVALIDCALL;
    }
    return D3D_OK;
}

HRESULT Device::checkStreams(UINT firstVertex, UINT vertexCount)
{
    // A stream passes when bound, unlocked, with a stride covering the vertex and a buffer
    // reaching past the last vertex read. First vertex 10, 4 vertices, stride 32 and size 24 need
    // (10 + 4 - 1) * 32 + 24 = 440 bytes.
    auto check = [&](UINT stream, UINT vertexSize) {
        const Stream& s = streams_[stream];
        if (!s.buffer || s.buffer->lockCount() > 0 || s.stride < vertexSize || vertexSize == 0) return false;
        uint64_t end = (static_cast<uint64_t>(firstVertex) + vertexCount - 1) * s.stride + vertexSize;
        return end <= s.buffer->bytes();
    };
    // A shader handle checks each stream its declaration gives data to and ignores the others. A
    // vertex format uses stream 0 only.
    if (vertexShader_ & 1)
    {
        const VertexShader& vs = vertexShaders_[vertexShader_];
        for (UINT i = 0; i < vs.streamSizes.size(); ++i)
            if (vs.streamSizes[i] && !check(i, vs.streamSizes[i])) return D3DERR_INVALIDCALL;
        return D3D_OK;
    }
    return check(0, fvfVertexSize(vertexShader_)) ? D3D_OK : D3DERR_INVALIDCALL;
}

void Device::countDraw(UINT primitives)
{
    // Counts only draws that passed every check, since lost devices return before reaching it.
    ++stats_.drawCalls;
    stats_.primitives += primitives;
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount)
{
    if (HRESULT hr = enter("DrawPrimitive", "%u, %u, %u", type, startVertex, primitiveCount)) return hr;
    // While lost, draws succeed without checks or counting.
    if (lost_) return D3D_OK;
    if (HRESULT hr = checkDraw(type, primitiveCount, "DrawPrimitive"); FAILED(hr)) return hr;
    if (HRESULT hr = checkStreams(startVertex, primitiveVertexCount(type, primitiveCount)); FAILED(hr)) return hr;
    countDraw(primitiveCount);
    return D3D_OK;
}

namespace
{
// Every index of the range must fall in [minIndex, minIndex + vertexCount).
bool indicesInRange(const BYTE* data, bool wide, UINT first, UINT count, UINT minIndex, UINT vertexCount)
{
    // The first test keeps index - minIndex from wrapping. With minIndex 4 and vertexCount 3,
    // indices 4 to 6 pass, 3 fails, and 7 fails since 7 - 4 = 3.
    for (UINT i = first; i < first + count; ++i)
    {
        DWORD index;
        if (wide)
            std::memcpy(&index, data + static_cast<size_t>(i) * 4, 4);
        else
        {
            WORD w;
            std::memcpy(&w, data + static_cast<size_t>(i) * 2, 2);
            index = w;
        }
        if (index < minIndex || index - minIndex >= vertexCount) return false;
    }
    return true;
}
} // namespace

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount, UINT startIndex,
                                     UINT primitiveCount)
{
    if (HRESULT hr = enter("DrawIndexedPrimitive", "%u, %u, %u, %u, %u", type, minIndex, vertexCount, startIndex,
                           primitiveCount))
        return hr;
    if (lost_) return D3D_OK;
    if (HRESULT hr = checkDraw(type, primitiveCount, "DrawIndexedPrimitive"); FAILED(hr)) return hr;
    // Needs an unlocked index buffer and a nonzero vertex count, and the read range must fit the
    // buffer: 6 indices from startIndex 6 in 16 bits need (6 + 6) * 2 = 24 bytes. Streams are then
    // checked from baseVertexIndex + minIndex.
    if (!indices_ || indices_->lockCount() > 0 || vertexCount == 0) return D3DERR_INVALIDCALL;
    const bool wide = indices_->format() == D3DFMT_INDEX32;
    const UINT indexCount = primitiveVertexCount(type, primitiveCount);
    if ((static_cast<uint64_t>(startIndex) + indexCount) * (wide ? 4 : 2) > indices_->bytes()) return D3DERR_INVALIDCALL;
    if (!indicesInRange(indices_->data(), wide, startIndex, indexCount, minIndex, vertexCount))
        return D3DERR_INVALIDCALL;
    if (HRESULT hr = checkStreams(baseVertexIndex_ + minIndex, vertexCount); FAILED(hr)) return hr;
    countDraw(primitiveCount);
    return D3D_OK;
}

HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertexData, UINT vertexStride)
{
    if (HRESULT hr = enter("DrawPrimitiveUP", "%u, %u, %u", type, primitiveCount, vertexStride)) return hr;
    if (lost_) return D3D_OK;
    if (HRESULT hr = checkDraw(type, primitiveCount, "DrawPrimitiveUP"); FAILED(hr)) return hr;
    if (!vertexData || vertexStride == 0) return D3DERR_INVALIDCALL;
    // With a vertex format, the stride must cover its size; a shader handle skips this check.
    if (!(vertexShader_ & 1) && vertexStride < fvfVertexSize(vertexShader_)) return D3DERR_INVALIDCALL;
    // Drawing from user memory unbinds stream 0.
    if (streams_[0].buffer) streams_[0].buffer->unhold();
    streams_[0] = {};
    countDraw(primitiveCount);
    return D3D_OK;
}

HRESULT Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount, UINT primitiveCount,
                                       const void* indexData, D3DFORMAT indexFormat, const void* vertexData,
                                       UINT vertexStride)
{
    if (HRESULT hr = enter("DrawIndexedPrimitiveUP", "%u, %u, %u, %u, %u, %u", type, minIndex, vertexCount,
                           primitiveCount, indexFormat, vertexStride))
        return hr;
    if (lost_) return D3D_OK;
    if (HRESULT hr = checkDraw(type, primitiveCount, "DrawIndexedPrimitiveUP"); FAILED(hr)) return hr;
    if (!indexData || !vertexData || vertexStride == 0 || vertexCount == 0) return D3DERR_INVALIDCALL;
    if (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32) return D3DERR_INVALIDCALL;
    if (!(vertexShader_ & 1) && vertexStride < fvfVertexSize(vertexShader_)) return D3DERR_INVALIDCALL;
    if (!indicesInRange(static_cast<const BYTE*>(indexData), indexFormat == D3DFMT_INDEX32, 0,
                        primitiveVertexCount(type, primitiveCount), minIndex, vertexCount))
        return D3DERR_INVALIDCALL;
    // Like DrawPrimitiveUP it unbinds stream 0. It also unbinds the index buffer, setting the base
    // vertex index back to 0.
    if (streams_[0].buffer) streams_[0].buffer->unhold();
    streams_[0] = {};
    if (indices_) indices_->unhold();
    indices_ = nullptr;
    baseVertexIndex_ = 0;
    countDraw(primitiveCount);
    return D3D_OK;
}

// Shaders.

HRESULT Device::CreateVertexShader(const DWORD* declaration, const DWORD* function, DWORD* handle, DWORD usage)
{
    // Walks at most 4096 declaration tokens, summing each stream's element sizes for checkStreams.
    // A stream token without bit 28 selects the stream for later data tokens, and data before any
    // stream fails. A data token with bit 28 adds ((t >> 16) & 0xF) DWORDs of 4 bytes; otherwise
    // it adds its type's size and needs a register below 16. Constant tokens must fit
    // MaxVertexShaderConst, so address 90 with 8 constants fails at 96.
    if (HRESULT hr = enter("CreateVertexShader", "0x%X", usage)) return hr;
    if (!declaration || !handle || (usage & ~D3DUSAGE_SOFTWAREPROCESSING)) return D3DERR_INVALIDCALL;
    *handle = 0;
    VertexShader vs;
    vs.streamSizes.assign(streams_.size(), 0);
    int stream = -1;
    bool ended = false;
    for (size_t i = 0; i < 4096 && !ended;)
    {
        const DWORD t = declaration[i];
        switch (t >> D3DVSD_TOKENTYPESHIFT)
        {
        case D3DVSD_TOKEN_NOP:
        case D3DVSD_TOKEN_TESSELLATOR: ++i; break;
        case D3DVSD_TOKEN_STREAM:
            if (!(t & 0x10000000u))
            {
                if ((t & 0xF) >= streams_.size()) return D3DERR_INVALIDCALL;
                stream = static_cast<int>(t & 0xF);
            }
            ++i;
            break;
        case D3DVSD_TOKEN_STREAMDATA:
        {
            if (stream < 0) return D3DERR_INVALIDCALL;
            UINT size;
            if (t & 0x10000000u)
                size = ((t >> 16) & 0xF) * 4;
            else
            {
                size = declTypeSize((t >> 16) & 0xF);
                if (size == 0 || (t & 0x1F) >= 16) return D3DERR_INVALIDCALL;
            }
            vs.streamSizes[stream] += size;
            ++i;
            break;
        }
        case D3DVSD_TOKEN_CONSTMEM:
        {
            const DWORD count = (t >> 25) & 0xF, address = t & 0x7F;
            if (address + count > caps_.MaxVertexShaderConst) return D3DERR_INVALIDCALL;
            i += 1 + count * 4;
            break;
        }
        case D3DVSD_TOKEN_EXT: i += 1 + ((t >> 24) & 0x1F); break;
        case D3DVSD_TOKEN_END:
            if (t != D3DVSD_END()) return D3DERR_INVALIDCALL;
            vs.declaration.assign(declaration, declaration + i + 1);
            ended = true;
            break;
        default: return D3DERR_INVALIDCALL;
        }
    }
    if (!ended) return D3DERR_INVALIDCALL;
    // The function is optional. Its version token must be a vertex shader token of major version
    // 1, not above the caps, or up to 1.1 under software processing. shaderTokenCount gives its
    // length, with 0 meaning invalid.
    if (function)
    {
        const DWORD version = function[0];
        const DWORD supported = (behaviorFlags_ & D3DCREATE_SOFTWARE_VERTEXPROCESSING) ||
                                        (usage & D3DUSAGE_SOFTWAREPROCESSING)
                                    ? D3DVS_VERSION(1, 1)
                                    : caps_.VertexShaderVersion;
        if ((version & 0xFFFF0000u) != 0xFFFE0000u || D3DSHADER_VERSION_MAJOR(version) != 1 ||
            (version & 0xFFFF) > (supported & 0xFFFF))
            return D3DERR_INVALIDCALL;
        const size_t length = shaderTokenCount(function, maxShaderTokens, true);
        if (length == 0) return D3DERR_INVALIDCALL;
        vs.function.assign(function, function + length);
    }
    *handle = (nextShaderHandle_++ << 1) | 1; // odd, so never a vertex format
    // Vertex and pixel shaders share nextShaderHandle_, with odd vertex handles and even pixel
    // handles, so a counter of 5 gives vertex handle 11 and then pixel handle 12.
    vertexShaders_[*handle] = std::move(vs);
    return D3D_OK;
}

HRESULT Device::SetVertexShader(DWORD handle)
{
    if (HRESULT hr = enter("SetVertexShader", "0x%X", handle)) return hr;
    // Each set copies the declaration's constants into the vertex constants again, walking tokens
    // as CreateVertexShader did and stopping before the end token. An even handle must be a vertex
    // format of nonzero size.
    if (handle & 1)
    {
        auto it = vertexShaders_.find(handle);
        if (it == vertexShaders_.end()) return D3DERR_INVALIDCALL;
        // Constants of the declaration are loaded when the shader is set.
        const auto& d = it->second.declaration;
        for (size_t i = 0; i + 1 < d.size();)
        {
            const DWORD t = d[i];
            const DWORD type = t >> D3DVSD_TOKENTYPESHIFT;
            if (type == D3DVSD_TOKEN_CONSTMEM)
            {
                const DWORD count = (t >> 25) & 0xF, address = t & 0x7F;
                std::memcpy(&vertexConstants_[static_cast<size_t>(address) * 4], &d[i + 1], count * 16);
                i += 1 + count * 4;
            }
            else if (type == D3DVSD_TOKEN_EXT)
                i += 1 + ((t >> 24) & 0x1F);
            else
                ++i;
        }
    }
    else if (fvfVertexSize(handle) == 0) // 0 is no vertex format either
        return D3DERR_INVALIDCALL;
    vertexShader_ = handle;
    return D3D_OK;
}

HRESULT Device::GetVertexShader(DWORD* handle)
{
    if (HRESULT hr = enter("GetVertexShader")) return hr;
    if (!handle) return D3DERR_INVALIDCALL;
    *handle = vertexShader_;
    return D3D_OK;
}

HRESULT Device::DeleteVertexShader(DWORD handle)
{
    if (HRESULT hr = enter("DeleteVertexShader", "0x%X", handle)) return hr;
    if (!vertexShaders_.erase(handle)) return D3DERR_INVALIDCALL;
    // Deleting the current shader leaves none set, so draws fail until another is set.
    if (vertexShader_ == handle) vertexShader_ = 0;
    return D3D_OK;
}

HRESULT Device::SetVertexShaderConstant(DWORD reg, const void* data, DWORD count)
{
    if (HRESULT hr = enter("SetVertexShaderConstant", "%u, %u", reg, count)) return hr;
    // Tests count > Max - reg rather than reg + count > Max, so a huge count cannot wrap. Each
    // register is four floats, or 16 bytes.
    if (!data || reg >= caps_.MaxVertexShaderConst || count > caps_.MaxVertexShaderConst - reg)
        return D3DERR_INVALIDCALL;
    std::memcpy(&vertexConstants_[static_cast<size_t>(reg) * 4], data, static_cast<size_t>(count) * 16);
    return D3D_OK;
}

HRESULT Device::GetVertexShaderConstant(DWORD reg, void* data, DWORD count)
{
    if (HRESULT hr = enter("GetVertexShaderConstant", "%u, %u", reg, count)) return hr;
    if (!data || reg >= caps_.MaxVertexShaderConst || count > caps_.MaxVertexShaderConst - reg)
        return D3DERR_INVALIDCALL;
    std::memcpy(data, &vertexConstants_[static_cast<size_t>(reg) * 4], static_cast<size_t>(count) * 16);
    return D3D_OK;
}

HRESULT Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride)
{
    if (HRESULT hr = enter("SetStreamSource", "%u, %p, %u", stream, static_cast<void*>(buffer), stride)) return hr;
    auto* vb = dynamic_cast<VertexBuffer*>(buffer);
    // The buffer must be a VertexBuffer of this device. The stride is checked against
    // MaxStreamStride here and against the vertex size only at draw time. Hold before unhold keeps
    // a rebound buffer alive.
    if (stream >= streams_.size() || (buffer && (!vb || vb->device() != this)) || stride > caps_.MaxStreamStride)
        return D3DERR_INVALIDCALL;
    if (vb) vb->hold();
    if (streams_[stream].buffer) streams_[stream].buffer->unhold();
    streams_[stream] = {vb, stride};
    return D3D_OK;
}

HRESULT Device::GetStreamSource(UINT stream, IDirect3DVertexBuffer8** buffer, UINT* stride)
{
    if (HRESULT hr = enter("GetStreamSource", "%u", stream)) return hr;
    if (!buffer || !stride || stream >= streams_.size()) return D3DERR_INVALIDCALL;
    *buffer = streams_[stream].buffer;
    *stride = streams_[stream].stride;
    // An empty stream returns null and its stored stride; a bound buffer comes with an added
    // reference.
    if (*buffer) (*buffer)->AddRef();
    return D3D_OK;
}

HRESULT Device::SetIndices(IDirect3DIndexBuffer8* indexBuffer, UINT baseVertexIndex)
{
    if (HRESULT hr = enter("SetIndices", "%p, %u", static_cast<void*>(indexBuffer), baseVertexIndex)) return hr;
    auto* ib = dynamic_cast<IndexBuffer*>(indexBuffer);
    // A null buffer unbinds, and baseVertexIndex is still stored.
    if (indexBuffer && (!ib || ib->device() != this)) return D3DERR_INVALIDCALL;
    if (ib) ib->hold();
    if (indices_) indices_->unhold();
    indices_ = ib;
    baseVertexIndex_ = baseVertexIndex;
    return D3D_OK;
}

HRESULT Device::GetIndices(IDirect3DIndexBuffer8** indexBuffer, UINT* baseVertexIndex)
{
    if (HRESULT hr = enter("GetIndices")) return hr;
    if (!indexBuffer || !baseVertexIndex) return D3DERR_INVALIDCALL;
    *indexBuffer = indices_;
    *baseVertexIndex = baseVertexIndex_;
    if (indices_) indices_->AddRef();
    return D3D_OK;
}

HRESULT Device::CreatePixelShader(const DWORD* function, DWORD* handle)
{
    if (HRESULT hr = enter("CreatePixelShader")) return hr;
    if (!function || !handle) return D3DERR_INVALIDCALL;
    *handle = 0;
    const DWORD version = function[0];
    // The version token must be a pixel shader token of major version 1 within PixelShaderVersion.
    // An adapter reporting below 1.0 accepts no pixel shader.
    if ((version & 0xFFFF0000u) != 0xFFFF0000u || D3DSHADER_VERSION_MAJOR(version) != 1 ||
        (version & 0xFFFF) > (caps_.PixelShaderVersion & 0xFFFF) || caps_.PixelShaderVersion < D3DPS_VERSION(1, 0))
        return D3DERR_INVALIDCALL;
    const size_t length = shaderTokenCount(function, maxShaderTokens, false);
    if (length == 0) return D3DERR_INVALIDCALL;
    *handle = nextShaderHandle_++ << 1;
    pixelShaders_[*handle].assign(function, function + length);
    return D3D_OK;
}

HRESULT Device::SetPixelShader(DWORD handle)
{
    if (HRESULT hr = enter("SetPixelShader", "0x%X", handle)) return hr;
    // Handle 0 clears the pixel shader, and any other handle must exist.
    if (handle != 0 && !pixelShaders_.count(handle)) return D3DERR_INVALIDCALL;
    pixelShader_ = handle;
    return D3D_OK;
}

HRESULT Device::GetPixelShader(DWORD* handle)
{
    if (HRESULT hr = enter("GetPixelShader")) return hr;
    if (!handle) return D3DERR_INVALIDCALL;
    *handle = pixelShader_;
    return D3D_OK;
}

HRESULT Device::DeletePixelShader(DWORD handle)
{
    if (HRESULT hr = enter("DeletePixelShader", "0x%X", handle)) return hr;
    if (!pixelShaders_.erase(handle)) return D3DERR_INVALIDCALL;
    if (pixelShader_ == handle) pixelShader_ = 0;
    return D3D_OK;
}

HRESULT Device::SetPixelShaderConstant(DWORD reg, const void* data, DWORD count)
{
    if (HRESULT hr = enter("SetPixelShaderConstant", "%u, %u", reg, count)) return hr;
    // Eight registers whatever the caps, matching the size given to pixelConstants_ at
    // construction.
    if (!data || reg >= 8 || count > 8 - reg) return D3DERR_INVALIDCALL;
    std::memcpy(&pixelConstants_[static_cast<size_t>(reg) * 4], data, static_cast<size_t>(count) * 16);
    return D3D_OK;
}

HRESULT Device::GetPixelShaderConstant(DWORD reg, void* data, DWORD count)
{
    if (HRESULT hr = enter("GetPixelShaderConstant", "%u, %u", reg, count)) return hr;
    if (!data || reg >= 8 || count > 8 - reg) return D3DERR_INVALIDCALL;
    std::memcpy(data, &pixelConstants_[static_cast<size_t>(reg) * 4], static_cast<size_t>(count) * 16);
    return D3D_OK;
}

DeviceStats Device::stats() const
{
    // liveDefaultPoolResources is recounted from the list on each call, skipping implicit
    // resources. A count of 0 is what Reset needs from explicit default-pool resources.
    DeviceStats s = stats_;
    s.liveDefaultPoolResources = 0;
    for (ResourceCore* r : resources_)
        if (!r->implicit() && r->pool() == D3DPOOL_DEFAULT) ++s.liveDefaultPoolResources;
    return s;
}
} // namespace platform::d3d8::detail
