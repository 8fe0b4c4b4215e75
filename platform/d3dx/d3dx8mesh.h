// D3DX 8 mesh services: vertex sizes; the X-file loader is not available headless.
#pragma once

#include "platform/d3dx/d3dx8core.h"

constexpr DWORD D3DXMESH_32BIT = 0x001;
constexpr DWORD D3DXMESH_SYSTEMMEM = 0x110;
constexpr DWORD D3DXMESH_MANAGED = 0x220;
constexpr DWORD D3DXMESHOPT_COMPACT = 0x01000000;
constexpr DWORD D3DXMESHOPT_ATTRSORT = 0x02000000;
constexpr DWORD D3DXMESHOPT_VERTEXCACHE = 0x04000000;
constexpr DWORD D3DXMESHOPT_STRIPREORDER = 0x08000000;

struct ID3DXMesh;
typedef ID3DXMesh* LPD3DXMESH;

// Bytes of one vertex of a flexible vertex format; 0 for an invalid format. Thread-safe.
UINT D3DXGetFVFVertexSize(DWORD fvf);

// X files are not read headless: always E_NOTIMPL with every out pointer cleared.
HRESULT D3DXLoadMeshFromX(LPCSTR file, DWORD options, IDirect3DDevice8* device, LPD3DXBUFFER* adjacency,
                          LPD3DXBUFFER* materials, DWORD* materialCount, LPD3DXMESH* mesh);
