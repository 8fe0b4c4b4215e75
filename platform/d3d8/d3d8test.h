// The test controls of the headless Direct3D 8: the adapter table, the call journal and faults.
// None of these is thread-safe against a device in use on another thread.
#pragma once

#include "platform/d3d8/d3d8.h"

#include <string>
#include <vector>

namespace platform::d3d8
{
// One adapter as Direct3D reports it. Only the hardware device type exists.
struct Adapter
{
    D3DADAPTER_IDENTIFIER8 identifier{};
    D3DDISPLAYMODE desktop{};
    std::vector<D3DDISPLAYMODE> modes;       // EnumAdapterModes, in this order
    D3DCAPS8 caps{};                         // DeviceType and AdapterOrdinal are filled in on read
    bool hal = true;                         // false: no hardware device (CheckDeviceType, CreateDevice fail)
    std::vector<D3DFORMAT> displayFormats;   // accepted by CheckDeviceType as display and back-buffer format
    std::vector<D3DFORMAT> textureFormats;   // CheckDeviceFormat for textures, cube textures and surfaces
    std::vector<D3DFORMAT> renderTargetFormats;
    std::vector<D3DFORMAT> depthFormats;     // depth-stencil formats (CheckDeviceFormat, CheckDepthStencilMatch)
    UINT textureMemory = 64u << 20;          // what GetAvailableTextureMem starts from
};

// A capable adapter: 1024x768 X8R8G8B8 desktop, modes 640x480 to 1600x1200 in R5G6B5 and
// X8R8G8B8, hardware transform and lighting, vertex shader 1.1 (96 constants), pixel shader 1.4
// (8 constants, values up to 8), 8 lights, 6 clip planes, 8 texture stages of which 6 sample at
// once, every stage operation, comparison and blend factor, the usual texture and depth formats.
Adapter defaultAdapter();

// Replaces the table that IDirect3D8 objects created afterwards see; resetAdapters() restores
// one defaultAdapter().
void setAdapters(const std::vector<Adapter>& adapters);
void resetAdapters();

// Every Direct3D call made through the layer while recording is on, in order: the operation's
// name and its arguments as text (e.g. "SetRenderState" "7, 1"). Recording is off unless a test
// switches it on; resetAll() switches it off again.
struct JournalEntry
{
    std::string name;
    std::string arguments;
};
void recordJournal(bool on);
std::vector<JournalEntry> journal();
void clearJournal();
// How many journal entries carry this name.
size_t journalCount(const std::string& name);

// The next call of the named operation (e.g. "CreateTexture", "Direct3DCreate8") fails with the
// given result and does nothing else. Several may be queued; clearFaults() drops them all.
void failNextCall(const std::string& name, HRESULT result = D3DERR_INVALIDCALL);
void clearFaults();

// Loses every existing device: Present answers D3DERR_DEVICELOST and TestCooperativeLevel answers
// D3DERR_DEVICELOST, or D3DERR_DEVICENOTRESET once `resettable`; Reset brings a device back.
void loseDevices(bool resettable);
// The lost devices may now be reset.
void makeLostDevicesResettable();

// Counters of a device (zero for a null device).
struct DeviceStats
{
    UINT drawCalls = 0;
    UINT primitives = 0;
    UINT presents = 0;
    UINT scenes = 0;
    UINT resets = 0;
    UINT liveDefaultPoolResources = 0;
};
DeviceStats deviceStats(IDirect3DDevice8* device);

// Resets the table, the journal (and stops recording) and the faults (for test fixtures).
void resetAll();
} // namespace platform::d3d8
