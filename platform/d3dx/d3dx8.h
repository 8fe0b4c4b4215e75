// The D3DX 8 utility library: math (when present), core, meshes and textures.
#pragma once

#if __has_include("platform/d3dx/d3dx8math.h")
#include "platform/d3dx/d3dx8math.h"
#endif
#include "platform/d3dx/d3dx8core.h"
#include "platform/d3dx/d3dx8mesh.h"
#include "platform/d3dx/d3dx8tex.h"
