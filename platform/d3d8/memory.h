// Direct access to the memory behind a surface of the headless device, for the utility library.
#pragma once

#include "platform/d3d8/d3d8.h"

namespace platform::d3d8
{
struct SurfaceMemory
{
    BYTE* bits = nullptr;
    UINT pitch = 0;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    UINT width = 0;
    UINT height = 0;
};
// The memory of any surface of this layer, whatever its pool; false for a foreign object or a
// surface that is locked. Not thread-safe against users of the same surface.
bool surfaceMemory(IDirect3DSurface8* surface, SurfaceMemory& out);
// Tells the layer that the memory of a surface was written: a texture level becomes dirty, so
// that UpdateTexture copies it.
void surfaceWritten(IDirect3DSurface8* surface);
} // namespace platform::d3d8
