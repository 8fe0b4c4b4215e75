// The renderer's start-up: the one renderer, created by its module entry, and its device on a window.
#pragma once

#include "platform/win32/types.h"

class ConfigParser;
struct IDirect3D8;
struct IDirect3DDevice8;

namespace Graphics
{
class Renderer
{
public:
    virtual ~Renderer() = default;
    // Creates the Direct3D device on the window from the configuration's display settings
    // ("showwindow" shows the window); false when no device can be made. Not thread-safe.
    virtual bool initialize(ConfigParser* configuration, HWND window) = 0;
    // The device after a successful initialize, else null.
    virtual IDirect3DDevice8* device() const = 0;
};
} // namespace Graphics

// The one renderer; null before graphicsModuleEntry(reason 1).
extern Graphics::Renderer* renderer;

// Reason 1 creates the renderer (a second call prints "DXRenderer: renderer already created!" and
// creates none); reason 0 deletes it. TRUE unless the reason is unknown.
BOOL graphicsModuleEntry(HMODULE module, DWORD reason, void* reserved);
