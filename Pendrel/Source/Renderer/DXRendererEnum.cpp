// The adapter table and the display-mode list: what the hardware device offers per adapter.
#include "Pendrel/Include/Renderer/DXRenderer.h"

#include <algorithm>
#include <cstdlib>

namespace Graphics
{
// Bits per pixel for colour formats. For depth formats it returns the depth bits alone: D24S8
// gives 24 and D15S1 gives 15. Any unlisted format gives 0.
UINT formatBitCount(D3DFORMAT format)
{
    switch (format)
    {
    case D3DFMT_R8G8B8:
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
    case D3DFMT_D24X4S4:
        return 24;
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_X8L8V8U8:
    case D3DFMT_Q8W8V8U8:
    case D3DFMT_V16U16:
    case D3DFMT_W11V11U10:
        return 32;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_A8R3G3B2:
    case D3DFMT_X4R4G4B4:
    case D3DFMT_A8P8:
    case D3DFMT_A8L8:
    case D3DFMT_V8U8:
    case D3DFMT_L6V5U5:
    case D3DFMT_D16:
        return 16;
    case D3DFMT_R3G3B2:
    case D3DFMT_A8:
    case D3DFMT_P8:
    case D3DFMT_L8:
    case D3DFMT_A4L4:
        return 8;
    case D3DFMT_D15S1:
        return 15;
    default:
        return 0;
    }
}

// Stencil bits of a depth format: D24S8 gives 8, D24X4S4 4, D15S1 1; D16, D24X8 and all others
// give 0.
UINT depthStencilBits(D3DFORMAT format)
{
    switch (format)
    {
    case D3DFMT_D15S1:
        return 1;
    case D3DFMT_D24S8:
        return 8;
    case D3DFMT_D24X4S4:
        return 4;
    default:
        return 0;
    }
}

// qsort comparator. Higher format values come first, then width, height and refresh rate
// ascending. Within one format, 800x600 at 60 Hz sorts before 800x600 at 75 Hz, which sorts before
// 1024x768.
int compareDisplayModes(const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b)
{
    if (a.Format != b.Format) return a.Format > b.Format ? -1 : 1;
    if (a.Width != b.Width) return a.Width < b.Width ? -1 : 1;
    if (a.Height != b.Height) return a.Height < b.Height ? -1 : 1;
    if (a.RefreshRate != b.RefreshRate) return a.RefreshRate < b.RefreshRate ? -1 : 1;
    return 0;
}

// Tries D16, D15S1 and D24S8 in that order against the back-buffer format, which is used both as
// adapter and as render-target format. Each later pass overwrites the output, so D24S8 is chosen
// when all three pass. On no match the output is untouched and false is returned.
bool DXRenderer::FindDepthFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT backBufferFormat, D3DFORMAT* depthFormat)
{
    bool found = false;
    for (D3DFORMAT candidate : {D3DFMT_D16, D3DFMT_D15S1, D3DFMT_D24S8})
    {
        if (FAILED(direct3d_->CheckDeviceFormat(adapter, type, backBufferFormat, D3DUSAGE_DEPTHSTENCIL,
                                                D3DRTYPE_SURFACE, candidate)))
            continue;
        if (FAILED(direct3d_->CheckDepthStencilMatch(adapter, type, backBufferFormat, backBufferFormat, candidate)))
            continue;
        *depthFormat = candidate; // the last that passes wins
        found = true;
    }
    return found;
}

// Accepts every vertex-processing behaviour, so in EnumAdapters the first candidate is always
// chosen.
HRESULT DXRenderer::ConfirmDevice(const D3DCAPS8*, DWORD, D3DFORMAT) { return S_OK; }

// Builds adapters_ with one HAL device per adapter, up to maxAdapters entries. It returns
// createNoAdapter when no adapter keeps a usable mode.
HRESULT DXRenderer::EnumAdapters()
{
    adapterCount_ = 0;
    bool halExists = false;
    const UINT ordinals = direct3d_->GetAdapterCount();
    for (UINT ordinal = 0; ordinal < ordinals && adapterCount_ < maxAdapters; ++ordinal)
    {
        // The slot is only claimed at the end, when the adapter has a device; otherwise the next
        // ordinal overwrites it.
        D3DAdapterInfo& adapter = adapters_[adapterCount_];
        adapter = D3DAdapterInfo{};
        direct3d_->GetAdapterIdentifier(ordinal, 0, &adapter.identifier);
        direct3d_->GetAdapterDisplayMode(ordinal, &adapter.desktop);

        // Tables past their room drop the excess rather than overrun.
        std::vector<D3DDISPLAYMODE> modes;
        // The desktop format goes first, so index 0 below is the desktop format. Other formats are
        // added once each until maxAdapterFormats.
        std::vector<D3DFORMAT> formats{adapter.desktop.Format};
        const UINT modeCount = direct3d_->GetAdapterModeCount(ordinal);
        for (UINT m = 0; m < modeCount && modes.size() < maxAdapterModes; ++m)
        {
            D3DDISPLAYMODE mode{};
            if (FAILED(direct3d_->EnumAdapterModes(ordinal, m, &mode))) continue;
            // Modes smaller than 640x400 are dropped.
            if (mode.Width < 640 || mode.Height < 400) continue;
            modes.push_back(mode);
            if (std::find(formats.begin(), formats.end(), mode.Format) == formats.end() &&
                formats.size() < maxAdapterFormats)
                formats.push_back(mode.Format);
        }
        if (!modes.empty())
            std::qsort(modes.data(), modes.size(), sizeof(D3DDISPLAYMODE), [](const void* a, const void* b) {
            return compareDisplayModes(*static_cast<const D3DDISPLAYMODE*>(a),
                                       *static_cast<const D3DDISPLAYMODE*>(b));
        });

        D3DDeviceInfo& device = adapter.devices[0];
        device.type = D3DDEVTYPE_HAL;
        direct3d_->GetDeviceCaps(ordinal, D3DDEVTYPE_HAL, &device.caps);
        device.name = "HAL";
        // Windowed rendering also needs the desktop format to pass the HAL check below.
        const bool canWindow = (device.caps.Caps2 & D3DCAPS2_CANRENDERWINDOWED) != 0;

        struct Usable
        {
            D3DFORMAT format;
            DWORD behavior;
            D3DFORMAT depth;
        };
        std::vector<Usable> usable;
        bool desktopWindowed = false;
        for (size_t f = 0; f < formats.size(); ++f)
        {
            const D3DFORMAT format = formats[f];
            if (FAILED(direct3d_->CheckDeviceType(ordinal, D3DDEVTYPE_HAL, format, format, FALSE))) continue;
            halExists = true;
            if (canWindow && f == 0) desktopWindowed = true;
            std::vector<DWORD> candidates;
            // Candidates in order: hardware, hardware again for a pure device, mixed, then
            // software as the last fallback. A device without hardware transform and lighting only
            // gets software.
            if (device.caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT)
            {
                candidates.push_back(D3DCREATE_HARDWARE_VERTEXPROCESSING);
                if (device.caps.DevCaps & D3DDEVCAPS_PUREDEVICE)
                    candidates.push_back(D3DCREATE_HARDWARE_VERTEXPROCESSING);
                candidates.push_back(D3DCREATE_MIXED_VERTEXPROCESSING);
            }
            candidates.push_back(D3DCREATE_SOFTWARE_VERTEXPROCESSING);
            bool accepted = false;
            DWORD behavior = 0;
            for (DWORD candidate : candidates)
                if (ConfirmDevice(&device.caps, candidate, format) >= 0)
                {
                    behavior = candidate;
                    accepted = true;
                    break;
                }
            if (!accepted) continue;
            D3DFORMAT depth = D3DFMT_UNKNOWN;
            // A format with no matching depth buffer is not usable, and its modes are dropped.
            if (!FindDepthFormat(ordinal, D3DDEVTYPE_HAL, format, &depth)) continue;
            usable.push_back({format, behavior, depth});
        }

        for (const D3DDISPLAYMODE& mode : modes)
        {
            auto it = std::find_if(usable.begin(), usable.end(), [&](const Usable& u) { return u.format == mode.Format; });
            // Keeps a sorted mode only when its format is usable. The mode takes that format's
            // behaviour and depth format, and modes past maxDeviceModes are dropped.
            if (it == usable.end() || device.modeCount >= maxDeviceModes) continue;
            device.modes[device.modeCount++] = {mode.Width, mode.Height, mode.Format, it->behavior, mode.RefreshRate,
                                                it->depth};
        }
        if (desktopWindowed && canWindow)
        {
            device.canDoWindowed = true;
            device.windowed = true;
        }
        // An adapter with no kept modes has no device, and so is not counted.
        if (device.modeCount > 0) adapter.deviceCount = 1;
        if (adapter.deviceCount > 0) ++adapterCount_;
    }
    if (adapterCount_ == 0) return createNoAdapter;
    return halExists ? S_OK : createNoHalDevice;
}

// Returns the cached list when one exists. Otherwise it creates Direct3D if needed, enumerates,
// and converts the adapter table into entries of bit counts.
void DXRenderer::EnumModes(AdapterList& adapters)
{
    if (!modes_.empty())
    {
        adapters = modes_;
        return;
    }
    if (!direct3d_)
    {
        direct3d_ = Direct3DCreate8(D3D_SDK_VERSION);
        if (!direct3d_)
        {
            adapters.clear();
            return;
        }
    }
    // On failure the Direct3D object is released only when no device exists, since a live device
    // still depends on it.
    if (EnumAdapters() < 0)
    {
        if (!device_)
        {
            direct3d_->Release();
            direct3d_ = nullptr;
        }
        adapters.clear();
        return;
    }
    adapters.clear();
    for (UINT a = 0; a < adapterCount_; ++a)
    {
        const D3DAdapterInfo& info = adapters_[a];
        AdapterEntry entry;
        entry.name = info.identifier.Description;
        entry.index = a;
        for (UINT d = 0; d < info.deviceCount; ++d)
        {
            const D3DDeviceInfo& device = info.devices[d];
            if (device.canDoWindowed) entry.windowed = true;
            for (UINT m = 0; m < device.modeCount; ++m)
            {
                const D3DModeInfo& mode = device.modes[m];
                // An X8R8G8B8 mode with a D24S8 depth format becomes 32 colour bits and 24 depth
                // bits.
                entry.modes.push_back({mode.width, mode.height, formatBitCount(mode.format),
                                       formatBitCount(mode.depthStencilFormat), mode.refreshRate});
            }
        }
        adapters.push_back(std::move(entry));
    }
    // Listeners run before the result is cached into modes_.
    raise(eventEnumModes, [&](RendererCallback* c) { c->OnEnumModes(adapters); });
    modes_ = adapters;
}
} // namespace Graphics
