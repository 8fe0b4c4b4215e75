// The Direct3D object, the adapter table, the call journal and the fault injection.
#include "platform/d3d8/device.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <deque>
#include <mutex>

namespace platform::d3d8
{
namespace
{
// The harness is shared state for the whole process, reached by every Direct3D object and device.
// Each field is read or written only under the mutex. The two atomics below copy the recording
// flag and the fault count so that the common path never needs the lock.
struct Harness
{
    std::mutex mutex;
    // This starts as a single default adapter, the same table that resetAdapters restores.
    std::vector<Adapter> adapters{defaultAdapter()};
    std::vector<JournalEntry> journal;
    // Queued failures are kept in insertion order. enter removes only the first entry whose name
    // matches the call.
    std::deque<std::pair<std::string, HRESULT>> faults;
    // These are raw pointers to registered devices. loseDevices and makeLostDevicesResettable walk
    // this set while they hold the mutex.
    std::set<detail::Device*> devices;
};

// Read without the lock on every call: most calls neither record nor meet a fault.
std::atomic<bool> recording{false};
// This is set to faults.size() after every change made under the lock, so enter can skip the mutex
// whenever it reads 0.
std::atomic<size_t> pendingFaults{0};

Harness& harness()
{
    static Harness* h = new Harness; // never destroyed: devices may outlive static destruction
    return *h;
}

// The braces fill width, height, refresh rate and format, in that order.
D3DDISPLAYMODE mode(UINT w, UINT h, UINT rate, D3DFORMAT f)
{
    return {w, h, rate, f};
}
} // namespace

Adapter defaultAdapter()
{
    Adapter a;
    std::snprintf(a.identifier.Driver, sizeof a.identifier.Driver, "%s", "headless.dll");
    std::snprintf(a.identifier.Description, sizeof a.identifier.Description, "%s", "Headless Direct3D 8 adapter");
    a.identifier.VendorId = 0x1234;
    a.identifier.DeviceId = 0x0008;
    a.identifier.WHQLLevel = 1;
    a.desktop = mode(1024, 768, 60, D3DFMT_X8R8G8B8);
    // The nested loops give 2 formats × 5 sizes × 2 rates = 20 modes, with format as the outermost
    // loop. Modes 0 and 1 are 640×480 R5G6B5 at 60 and 85, and mode 10 is 640×480 X8R8G8B8 at 60.
    const UINT sizes[][2] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 1024}, {1600, 1200}};
    for (D3DFORMAT f : {D3DFMT_R5G6B5, D3DFMT_X8R8G8B8})
        for (auto& s : sizes)
            for (UINT rate : {60u, 85u}) a.modes.push_back(mode(s[0], s[1], rate, f));
    // X8R8G8B8 matches the desktop format, which is the only display format that CheckDeviceType
    // accepts for windowed use.
    a.displayFormats = {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5};
    a.textureFormats = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,   D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5,
                        D3DFMT_A4R4G4B4, D3DFMT_A8,       D3DFMT_L8,       D3DFMT_A8L8,     D3DFMT_V8U8,
                        D3DFMT_Q8W8V8U8, D3DFMT_V16U16,   D3DFMT_DXT1,     D3DFMT_DXT3,     D3DFMT_DXT5};
    a.renderTargetFormats = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5};
    // CheckDeviceFormat with depth-stencil usage and CheckDepthStencilMatch accept only these
    // formats.
    a.depthFormats = {D3DFMT_D16, D3DFMT_D16_LOCKABLE, D3DFMT_D15S1, D3DFMT_D24S8, D3DFMT_D24X8};

    D3DCAPS8& c = a.caps;
    c.DeviceType = D3DDEVTYPE_HAL;
    c.Caps2 = D3DCAPS2_CANRENDERWINDOWED | D3DCAPS2_DYNAMICTEXTURES | D3DCAPS2_FULLSCREENGAMMA;
    c.PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE;
    c.DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_HWRASTERIZATION | D3DDEVCAPS_PUREDEVICE |
                D3DDEVCAPS_DRAWPRIMITIVES2EX | D3DDEVCAPS_TEXTUREVIDEOMEMORY;
    c.TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_CUBEMAP |
                    D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_MIPCUBEMAP | D3DPTEXTURECAPS_PROJECTED;
    c.TextureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MIPFPOINT |
                          D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
    c.CubeTextureFilterCaps = c.TextureFilterCaps;
    c.TextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_CLAMP |
                           D3DPTADDRESSCAPS_BORDER;
    c.MaxTextureWidth = 2048;
    c.MaxTextureHeight = 2048;
    c.MaxTextureRepeat = 8192;
    c.MaxTextureAspectRatio = 2048;
    c.MaxAnisotropy = 8;
    c.MaxVertexW = 1e10f;
    c.StencilCaps = D3DSTENCILCAPS_KEEP | D3DSTENCILCAPS_ZERO | D3DSTENCILCAPS_REPLACE | D3DSTENCILCAPS_INCRSAT |
                    D3DSTENCILCAPS_DECRSAT | D3DSTENCILCAPS_INVERT | D3DSTENCILCAPS_INCR | D3DSTENCILCAPS_DECR;
    c.PrimitiveMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW |
                          D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_TSSARGTEMP | D3DPMISCCAPS_BLENDOP;
    c.RasterCaps = D3DPRASTERCAPS_DITHER | D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGTABLE |
                   D3DPRASTERCAPS_MIPMAPLODBIAS | D3DPRASTERCAPS_ZBIAS | D3DPRASTERCAPS_FOGRANGE |
                   D3DPRASTERCAPS_ANISOTROPY | D3DPRASTERCAPS_WFOG | D3DPRASTERCAPS_ZFOG;
    c.ZCmpCaps = D3DPCMPCAPS_ALL;
    c.AlphaCmpCaps = D3DPCMPCAPS_ALL;
    c.SrcBlendCaps = D3DPBLENDCAPS_ALL;
    c.DestBlendCaps = D3DPBLENDCAPS_ALL;
    c.ShadeCaps = D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_SPECULARGOURAUDRGB | D3DPSHADECAPS_ALPHAGOURAUDBLEND |
                  D3DPSHADECAPS_FOGGOURAUD;
    c.FVFCaps = 8;
    // A pixel shader 1.4 device samples six textures in one pass and has every stage operation.
    c.TextureOpCaps = D3DTEXOPCAPS_ALL;
    c.MaxTextureBlendStages = 8;
    c.MaxSimultaneousTextures = 6;
    c.VertexProcessingCaps = D3DVTXPCAPS_TEXGEN | D3DVTXPCAPS_MATERIALSOURCE7 | D3DVTXPCAPS_DIRECTIONALLIGHTS |
                             D3DVTXPCAPS_POSITIONALLIGHTS | D3DVTXPCAPS_LOCALVIEWER;
    c.MaxActiveLights = 8;
    c.MaxUserClipPlanes = 6;
    c.MaxVertexBlendMatrices = 4;
    c.MaxPointSize = 64.0f;
    c.MaxPrimitiveCount = 0xFFFFF;
    c.MaxVertexIndex = 0xFFFFF;
    c.MaxStreams = 16;
    c.MaxStreamStride = 255;
    c.VertexShaderVersion = D3DVS_VERSION(1, 1);
    c.MaxVertexShaderConst = 96;
    c.PixelShaderVersion = D3DPS_VERSION(1, 4);
    c.MaxPixelShaderValue = 8.0f;
    return a;
}

// Existing Direct3D objects keep the table they copied when they were constructed. Only objects
// created afterwards see the new adapters.
void setAdapters(const std::vector<Adapter>& adapters)
{
    std::lock_guard<std::mutex> lock(harness().mutex);
    harness().adapters = adapters;
}

void resetAdapters()
{
    setAdapters({defaultAdapter()});
}

// This returns a copy, so the caller can read it while other threads keep recording.
std::vector<JournalEntry> journal()
{
    std::lock_guard<std::mutex> lock(harness().mutex);
    return harness().journal;
}

// Entries already recorded are kept. Only clearJournal and resetAll empty the journal.
void recordJournal(bool on)
{
    recording.store(on);
}

void clearJournal()
{
    std::lock_guard<std::mutex> lock(harness().mutex);
    harness().journal.clear();
}

// Names are compared exactly. A call whose entry was recorded counts even if it then returned an
// injected failure.
size_t journalCount(const std::string& name)
{
    std::lock_guard<std::mutex> lock(harness().mutex);
    return static_cast<size_t>(std::count_if(harness().journal.begin(), harness().journal.end(),
                                             [&](const JournalEntry& e) { return e.name == name; }));
}

// Repeated names fail successive calls in queue order. After failNextCall("Present", A) and
// failNextCall("Present", B), the first Present returns A, the second returns B, and the third
// proceeds normally.
void failNextCall(const std::string& name, HRESULT result)
{
    std::lock_guard<std::mutex> lock(harness().mutex);
    harness().faults.emplace_back(name, result);
    pendingFaults.store(harness().faults.size());
}

void clearFaults()
{
    std::lock_guard<std::mutex> lock(harness().mutex);
    harness().faults.clear();
    pendingFaults.store(0);
}

// Every registered device is affected, including devices that belong to different Direct3D
// objects.
void loseDevices(bool resettable)
{
    std::lock_guard<std::mutex> lock(harness().mutex);
    for (detail::Device* d : harness().devices) d->lose(resettable);
}

void makeLostDevicesResettable()
{
    std::lock_guard<std::mutex> lock(harness().mutex);
    for (detail::Device* d : harness().devices) d->makeResettable();
}

// For a null pointer, or an interface this layer did not create, dynamic_cast yields null and the
// caller gets default-constructed statistics.
DeviceStats deviceStats(IDirect3DDevice8* device)
{
    auto* d = dynamic_cast<detail::Device*>(device);
    return d ? d->stats() : DeviceStats{};
}

// Registered devices, and any loss already applied to them, are left as they are. Only the
// journal, the fault queue, the recording flag and the adapter table go back to their start state.
void resetAll()
{
    recordJournal(false);
    resetAdapters();
    clearJournal();
    clearFaults();
}

namespace detail
{
// Each interface method calls enter first and returns early when enter gives a nonzero HRESULT.
// The arguments are formatted only while recording, and text longer than 511 characters is cut
// short by vsnprintf. A queued fault is used up even when recording is off.
HRESULT enter(const char* name, const char* format, ...)
{
    const bool record = recording.load(std::memory_order_relaxed);
    // This is the fast path. With recording off and no queued failures, the call returns without
    // taking the lock or formatting anything.
    if (!record && pendingFaults.load(std::memory_order_relaxed) == 0) return S_OK;
    char text[512] = "";
    if (record)
    {
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
    }
    Harness& h = harness();
    std::lock_guard<std::mutex> lock(h.mutex);
    // The entry is pushed before the fault lookup, so a call that then fails still shows up in the
    // journal.
    if (record) h.journal.push_back({name, text});
    for (auto it = h.faults.begin(); it != h.faults.end(); ++it)
    {
        if (it->first == name)
        {
            HRESULT hr = it->second;
            h.faults.erase(it);
            // The atomic count is refreshed while the lock is still held, so it never runs ahead
            // of the queue.
            pendingFaults.store(h.faults.size());
            return hr;
        }
    }
    return S_OK;
}

// This records an empty argument string for methods called with no arguments worth logging.
HRESULT enter(const char* name)
{
    return enter(name, "%s", "");
}

// This returns a copy taken under the lock, so a concurrent setAdapters cannot alter the table
// while a new Direct3D object is reading it.
std::vector<Adapter> adapterTable()
{
    std::lock_guard<std::mutex> lock(harness().mutex);
    return harness().adapters;
}

void registerDevice(Device* d)
{
    std::lock_guard<std::mutex> lock(harness().mutex);
    harness().devices.insert(d);
}

void unregisterDevice(Device* d)
{
    std::lock_guard<std::mutex> lock(harness().mutex);
    harness().devices.erase(d);
}

namespace
{
bool contains(const std::vector<D3DFORMAT>& list, D3DFORMAT f)
{
    return std::find(list.begin(), list.end(), f) != list.end();
}
} // namespace

// The constructor overwrites DeviceType and AdapterOrdinal for each copied adapter, whatever
// setAdapters supplied. The adapter at index 1 always reports AdapterOrdinal 1 in its caps.
Direct3D::Direct3D() : adapters_(adapterTable())
{
    for (UINT i = 0; i < adapters_.size(); ++i)
    {
        adapters_[i].caps.DeviceType = D3DDEVTYPE_HAL;
        adapters_[i].caps.AdapterOrdinal = i;
    }
}

// A null output pointer returns E_POINTER without being written. An unknown interface writes null
// before returning E_NOINTERFACE.
HRESULT Direct3D::QueryInterface(REFIID riid, void** object)
{
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3D8)
    {
        AddRef();
        *object = this;
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG Direct3D::AddRef()
{
    return ++refs_;
}

// The local value is returned because the members are gone once delete runs.
ULONG Direct3D::Release()
{
    ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
}

// The result of enter is ignored because the method returns a count, not an HRESULT. A failure
// queued for this name is still used up.
UINT Direct3D::GetAdapterCount()
{
    enter("GetAdapterCount");
    return static_cast<UINT>(adapters_.size());
}

HRESULT Direct3D::GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER8* identifier)
{
    if (HRESULT hr = enter("GetAdapterIdentifier", "%u, %u", adapter, flags)) return hr;
    // Any flag bit other than D3DENUM_NO_WHQL_LEVEL makes the call invalid.
    if (adapter >= adapters_.size() || !identifier || (flags & ~D3DENUM_NO_WHQL_LEVEL)) return D3DERR_INVALIDCALL;
    *identifier = adapters_[adapter].identifier;
    if (flags & D3DENUM_NO_WHQL_LEVEL) identifier->WHQLLevel = 0;
    return D3D_OK;
}

UINT Direct3D::GetAdapterModeCount(UINT adapter)
{
    enter("GetAdapterModeCount", "%u", adapter);
    // An out-of-range adapter returns 0 modes instead of an error.
    return adapter < adapters_.size() ? static_cast<UINT>(adapters_[adapter].modes.size()) : 0;
}

HRESULT Direct3D::EnumAdapterModes(UINT adapter, UINT mode, D3DDISPLAYMODE* displayMode)
{
    if (HRESULT hr = enter("EnumAdapterModes", "%u, %u", adapter, mode)) return hr;
    if (adapter >= adapters_.size() || !displayMode || mode >= adapters_[adapter].modes.size())
        return D3DERR_INVALIDCALL;
    *displayMode = adapters_[adapter].modes[mode];
    return D3D_OK;
}

HRESULT Direct3D::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* displayMode)
{
    if (HRESULT hr = enter("GetAdapterDisplayMode", "%u", adapter)) return hr;
    if (adapter >= adapters_.size() || !displayMode) return D3DERR_INVALIDCALL;
    *displayMode = adapters_[adapter].desktop;
    return D3D_OK;
}

HRESULT Direct3D::CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT displayFormat,
                                  D3DFORMAT backBufferFormat, BOOL windowed)
{
    if (HRESULT hr = enter("CheckDeviceType", "%u, %u, %u, %u, %d", adapter, type, displayFormat, backBufferFormat,
                           windowed))
        return hr;
    if (adapter >= adapters_.size()) return D3DERR_INVALIDCALL;
    const Adapter& a = adapters_[adapter];
    // An adapter whose hal flag is cleared rejects every HAL query with D3DERR_NOTAVAILABLE, while
    // an out-of-range ordinal gives D3DERR_INVALIDCALL.
    if (type != D3DDEVTYPE_HAL || !a.hal) return D3DERR_NOTAVAILABLE;
    if (!contains(a.displayFormats, displayFormat)) return D3DERR_NOTAVAILABLE;
    // Direct3D 8 presents without format conversion.
    if (backBufferFormat != displayFormat) return D3DERR_NOTAVAILABLE;
    // Windowed use requires the display format to equal the desktop format. With an X8R8G8B8
    // desktop, windowed R5G6B5 is not available, but fullscreen R5G6B5 is.
    if (windowed && (displayFormat != a.desktop.Format || !(a.caps.Caps2 & D3DCAPS2_CANRENDERWINDOWED)))
        return D3DERR_NOTAVAILABLE;
    return D3D_OK;
}

// The depth-stencil bit is tested first, so usage that sets both depth-stencil and render-target
// bits is checked only against the depth list. Plain usage accepts either a texture format or a
// render-target format.
bool Direct3D::formatSupported(UINT adapter, DWORD usage, D3DFORMAT format) const
{
    if (adapter >= adapters_.size()) return false;
    const Adapter& a = adapters_[adapter];
    if (usage & D3DUSAGE_DEPTHSTENCIL) return contains(a.depthFormats, format);
    if (usage & D3DUSAGE_RENDERTARGET) return contains(a.renderTargetFormats, format);
    return contains(a.textureFormats, format) || contains(a.renderTargetFormats, format);
}

HRESULT Direct3D::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                    D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat)
{
    if (HRESULT hr = enter("CheckDeviceFormat", "%u, %u, %u, 0x%X, %u, %u", adapter, type, adapterFormat, usage,
                           resourceType, checkFormat))
        return hr;
    if (adapter >= adapters_.size()) return D3DERR_INVALIDCALL;
    const Adapter& a = adapters_[adapter];
    if (type != D3DDEVTYPE_HAL || !a.hal || !contains(a.displayFormats, adapterFormat)) return D3DERR_NOTAVAILABLE;
    // Depth-stencil usage is limited to surfaces and plain textures, so a cube texture with that
    // usage is reported as not available.
    if ((usage & D3DUSAGE_DEPTHSTENCIL) && resourceType != D3DRTYPE_SURFACE && resourceType != D3DRTYPE_TEXTURE)
        return D3DERR_NOTAVAILABLE;
    if (resourceType == D3DRTYPE_VOLUME || resourceType == D3DRTYPE_VOLUMETEXTURE) return D3DERR_NOTAVAILABLE;
    return formatSupported(adapter, usage, checkFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D::CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT surfaceFormat, BOOL windowed,
                                             D3DMULTISAMPLE_TYPE multiSample)
{
    if (HRESULT hr = enter("CheckDeviceMultiSampleType", "%u, %u, %u, %d, %u", adapter, type, surfaceFormat,
                           windowed, multiSample))
        return hr;
    if (adapter >= adapters_.size()) return D3DERR_INVALIDCALL;
    // Only D3DMULTISAMPLE_NONE is accepted, whatever the format, device type or windowed flag.
    return multiSample == D3DMULTISAMPLE_NONE ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                         D3DFORMAT renderTargetFormat, D3DFORMAT depthStencilFormat)
{
    if (HRESULT hr = enter("CheckDepthStencilMatch", "%u, %u, %u, %u, %u", adapter, type, adapterFormat,
                           renderTargetFormat, depthStencilFormat))
        return hr;
    if (adapter >= adapters_.size()) return D3DERR_INVALIDCALL;
    const Adapter& a = adapters_[adapter];
    if (type != D3DDEVTYPE_HAL || !a.hal) return D3DERR_NOTAVAILABLE;
    if (!contains(a.depthFormats, depthStencilFormat)) return D3DERR_NOTAVAILABLE;
    // A render-target format may come from either list, so a display format that is not in
    // renderTargetFormats still passes.
    if (!contains(a.renderTargetFormats, renderTargetFormat) && !contains(a.displayFormats, renderTargetFormat))
        return D3DERR_NOTAVAILABLE;
    return D3D_OK;
}

HRESULT Direct3D::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS8* caps)
{
    if (HRESULT hr = enter("GetDeviceCaps", "%u, %u", adapter, type)) return hr;
    if (adapter >= adapters_.size() || !caps) return D3DERR_INVALIDCALL;
    if (type != D3DDEVTYPE_HAL || !adapters_[adapter].hal) return D3DERR_NOTAVAILABLE;
    *caps = adapters_[adapter].caps;
    return D3D_OK;
}

HRESULT Direct3D::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags,
                               D3DPRESENT_PARAMETERS* pp, IDirect3DDevice8** device)
{
    if (HRESULT hr = enter("CreateDevice", "%u, %u, 0x%X", adapter, type, behaviorFlags)) return hr;
    // The output is nulled before the remaining checks, so every later failure leaves it null. An
    // injected failure from enter returns before this step and leaves the output untouched.
    if (!device) return D3DERR_INVALIDCALL;
    *device = nullptr;
    if (adapter >= adapters_.size() || !pp) return D3DERR_INVALIDCALL;
    const Adapter& a = adapters_[adapter];
    if (type != D3DDEVTYPE_HAL || !a.hal) return D3DERR_NOTAVAILABLE;
    // At least one window is needed, either the focus window or the device window in the
    // parameters.
    if (!focusWindow && !pp->hDeviceWindow) return D3DERR_INVALIDCALL;
    // The masked value must equal exactly one processing flag. Passing none gives 0, and passing
    // software plus hardware gives a combined value; both return D3DERR_INVALIDCALL.
    const DWORD processing = behaviorFlags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING |
                                              D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MIXED_VERTEXPROCESSING);
    if (processing != D3DCREATE_SOFTWARE_VERTEXPROCESSING && processing != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
        processing != D3DCREATE_MIXED_VERTEXPROCESSING)
        return D3DERR_INVALIDCALL;
    if (processing != D3DCREATE_SOFTWARE_VERTEXPROCESSING && !(a.caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT))
        return D3DERR_INVALIDCALL;
    // A pure device is allowed only with hardware vertex processing and the pure-device
    // capability. Mixed processing with the pure flag is rejected.
    if ((behaviorFlags & D3DCREATE_PUREDEVICE) &&
        (processing != D3DCREATE_HARDWARE_VERTEXPROCESSING || !(a.caps.DevCaps & D3DDEVCAPS_PUREDEVICE)))
        return D3DERR_INVALIDCALL;
    // The new device starts with one reference. When initialise fails, the Release call below
    // destroys it, so nothing leaks.
    auto* d = new Device(this, adapter, focusWindow, behaviorFlags);
    if (HRESULT hr = d->initialise(pp); FAILED(hr))
    {
        d->Release();
        return hr;
    }
    *device = d;
    return D3D_OK;
}
} // namespace detail
} // namespace platform::d3d8

// This returns null either on an injected failure or when the SDK version does not match. The
// fault check comes first, so it applies whatever version is passed.
IDirect3D8* Direct3DCreate8(UINT sdkVersion)
{
    if (FAILED(platform::d3d8::detail::enter("Direct3DCreate8", "%u", sdkVersion))) return nullptr;
    if (sdkVersion != D3D_SDK_VERSION) return nullptr;
    return new platform::d3d8::detail::Direct3D;
}
