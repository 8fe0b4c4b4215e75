// A small windowed device for the tests and fuzz targets that create resources or shaders on one.
#pragma once

#include "platform/d3d8/d3d8.h"

#include <cstdint>

namespace d3d8_test
{
// A `size` by `size` X8R8G8B8 back buffer on adapter 0, for a stand-in window handle.
inline HRESULT createDevice(IDirect3D8* d3d, UINT size, DWORD behavior, IDirect3DDevice8** dev)
{
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = size;
    pp.BackBufferHeight = size;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    return d3d->CreateDevice(0, D3DDEVTYPE_HAL, reinterpret_cast<HWND>(static_cast<uintptr_t>(1)), behavior, &pp, dev);
}
} // namespace d3d8_test
