// X files: a strict check of the whole file before the reader library sees it, and the loader.
#pragma once

#include "platform/d3dx/d3dx8mesh.h"

#include <string>

namespace platform::d3dx
{
// Walks a text or binary X file the way the reader library parses it and accepts it only when
// every read stays inside the file and every count and index that the reader uses to address
// its arrays is in range (face corners below the vertex count, normal indices below the normal
// count, one material list per mesh with material numbers below its material count, skin weight
// vertices below the vertex count, ...). Compressed files are refused. `reason` names the fault.
bool checkXFile(const std::string& bytes, std::string& reason);

// D3DXLoadMeshFromX on the bytes of a file; the out pointers are cleared by the caller.
HRESULT loadXMesh(const std::string& bytes, DWORD options, IDirect3DDevice8* device, LPD3DXBUFFER* adjacency,
                  LPD3DXBUFFER* materials, DWORD* materialCount, LPD3DXMESH* mesh);
} // namespace platform::d3dx
