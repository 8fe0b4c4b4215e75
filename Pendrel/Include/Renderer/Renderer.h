// The renderer interface, its listeners, the view description and the globals that reach it.
#pragma once

#include "math/Box3.h"
#include "math/Matrix.h"
#include "platform/win32/types.h"

#include <string>
#include <vector>

class ConfigParser;
class ClipVolume;
struct IDirect3DDevice8;

namespace Graphics
{
class Texture;
struct RenderItem;
struct RenderBatch;

// One display mode offered to callers of EnumModes.
struct ModeEntry
{
    UINT width = 0;
    UINT height = 0;
    UINT colorBits = 0;
    UINT depthBits = 0;
    UINT refreshRate = 0;
};

// One adapter offered to callers of EnumModes.
struct AdapterEntry
{
    std::string name;
    UINT index = 0;
    std::vector<ModeEntry> modes;
    bool windowed = false;
};
using AdapterList = std::vector<AdapterEntry>;

// A camera: frame rows forward, up, right, position; a perspective or orthographic projection; a
// viewport in pixels.
class ViewParams
{
public:
    explicit ViewParams(int orthographic = 0);
    // A new volume owned by the caller, made from the frame and projection.
    ClipVolume* GetClipVolume() const;

    int orthographic;
    Matrix4 frame;
    float fovH;
    float fovV;
    float nearDistance;
    float farDistance;
    Box3 orthoBox;
    Vector3 reserved;
    Box3 viewport;
    bool useViewport;
};

// The cull mode every material uses; 1 until the first view is set.
extern int globalCullMode;

// A listener of renderer events: event bit 1 << k reaches the (k + 1)-th operation. The base
// destructor unregisters from every event. Listeners run on the renderer's thread.
class RendererCallback
{
public:
    RendererCallback() = default;
    RendererCallback(const RendererCallback&) = default;
    RendererCallback& operator=(const RendererCallback&) = default;
    virtual ~RendererCallback();
    // Registers with `renderer` for the events of the mask it does not hear yet, so each event
    // reaches it once however often it is asked; false when there is no renderer.
    bool Listen(DWORD mask);
    // Unregisters from every event of `renderer`, when there is one.
    void StopListening();
    virtual void OnEnumModes(AdapterList& /*adapters*/) {}
    virtual void OnInitialize(ConfigParser* /*configuration*/) {}
    virtual void OnRelease() {}
    virtual void OnGetParams(ConfigParser** /*configuration*/) {}
    virtual void OnSetParams(ConfigParser* /*configuration*/) {}
    virtual void OnSignal() {}
    virtual void OnSetViewParams(const ViewParams& /*params*/) {}
    virtual void OnSetRenderTarget(Texture* /*color*/, Texture* /*depth*/) {}
    virtual void OnClear() {}
    virtual void OnBeginScene() {}
    virtual void OnEndScene() {}
    virtual void OnBeforePresent() {}
    virtual void OnAfterPresent() {}
    virtual void OnReserved1(void* /*argument*/) {}
    virtual void OnReserved2(void* /*argument*/) {}
    virtual void OnResetStreams() {}
    virtual void OnDeviceLost() {}
};

enum RendererEvent : DWORD
{
    eventEnumModes = 0x1,
    eventInitialize = 0x2,
    eventRelease = 0x4,
    eventGetParams = 0x8,
    eventSetParams = 0x10,
    eventSignal = 0x20,
    eventSetViewParams = 0x40,
    eventSetRenderTarget = 0x80,
    eventClear = 0x100,
    eventBeginScene = 0x200,
    eventEndScene = 0x400,
    eventBeforePresent = 0x800,
    eventAfterPresent = 0x1000,
    eventReserved1 = 0x2000,
    eventReserved2 = 0x4000,
    eventResetStreams = 0x8000,
    eventDeviceLost = 0x10000,
    eventAll = 0x1ffff,
};

// The renderer interface; Graphics::DXRenderer is its one implementation. Not thread-safe: every
// operation runs on the thread that created the device.
class Renderer
{
public:
    virtual ~Renderer() = default;
    // The usable display modes per adapter (cached after the first call); raises event 1.
    virtual void EnumModes(AdapterList& adapters) = 0;
    // Creates the device on the window from the block "DisplayMode"; false when already
    // initialised or when no device can be made.
    virtual bool initialize(ConfigParser* configuration, HWND window) = 0;
    virtual bool IsInitialized() const = 0;
    // Releases the device and the Direct3D object; raises event 4.
    virtual void Release() = 0;
    // A callback added twice for an event is called twice; bits above 0x10000 are ignored.
    virtual void AddCallback(RendererCallback* callback, DWORD mask) = 0;
    virtual void RemoveCallback(RendererCallback* callback, DWORD mask) = 0;
    // The configuration; raises event 8 with the out argument (a listener may replace it).
    virtual void GetParams(ConfigParser** configuration) = 0;
    // Re-reads "DisplayMode" and resets the device when the mode changed; raises event 16.
    virtual void SetParams(ConfigParser* configuration) = 0;
    virtual UINT GetWidth() const = 0;
    virtual UINT GetHeight() const = 0;
    virtual void SetViewParams(const ViewParams& params) = 0;
    virtual const ViewParams& GetViewParams() const = 0;
    // Only raises event 32.
    virtual void Signal() = 0;
    // Level 0 of each given texture becomes the colour or depth target (a missing one is null on
    // the device); both null: the back buffer and the automatic depth surface. Raises event 128.
    virtual void SetRenderTarget(Texture* color, Texture* depth) = 0;
    virtual void GetRenderTarget(Texture** color, Texture** depth) const = 0;
    // Clears the asked buffers of the current target (a null colour is the default sky colour);
    // nothing before initialize.
    virtual void Clear(bool target, bool depth, bool stencil, const float* color) = 0;
    virtual HRESULT BeginScene() = 0;
    virtual HRESULT EndScene() = 0;
    // False while the device is lost and cannot be reset yet, or when its reset fails.
    virtual bool Present() = 0;
    // Forgets the cached stream source; raises event 0x8000.
    virtual void ResetStreams() = 0;
    // Resets the caches and sets the fixed states of one of the modes 0 to 5 (above 5 only the
    // point-size states).
    virtual void SetRenderMode(int mode) = 0;
    virtual int GetRenderMode() const = 0;
    virtual void DrawItem(RenderItem* item) = 0;
    // Lets the batch's material set the states its items share.
    virtual void DrawBatch(const RenderBatch& batch) = 0;
    // Locks the sprite buffers for writing; false when they cannot be made or locked.
    virtual bool BeginSprites() = 0;
    // Draws the quads written since BeginSprites, one call per texture batch.
    virtual void EndSprites() = 0;
    // Sets up the lights of the first item's effect list when it changed, then lets each item's
    // material draw it; null items are skipped.
    virtual void DrawItems(RenderItem* const* items, int count) = 0;
};

// Packs r, g, b, a in [0, 1] as A8R8G8B8; each component is clamped to its byte.
DWORD colorToARGB(float r, float g, float b, float a);
} // namespace Graphics

namespace Graphics
{
class DXRenderer;
// Points at `renderer`, so resources made before the renderer still find it.
extern DXRenderer** globalRendererRef;
// The renderer's device while one exists, else null.
extern IDirect3DDevice8* globalDevice;
} // namespace Graphics

// The one renderer; null before graphicsModuleEntry(reason 1) and after reason 0.
extern Graphics::DXRenderer* renderer;

// Reason 1 creates the renderer (a second call writes "DXRenderer: renderer already created!" to
// the debugger output and answers 0); reason 0 deletes it, unless asked while an event is delivered
// (a debug assertion, and the renderer stays). 1 otherwise.
int graphicsModuleEntry(HMODULE module, DWORD reason, void* reserved);

// The one report of a failed Direct3D call: "%s, %s.\n" with the message and the result's name,
// through dprintf.
void printDXError(Graphics::Renderer* renderer, HRESULT result, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
