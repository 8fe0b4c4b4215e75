// The D3DX mesh object behind ID3DXMesh, shared by the mesh utilities and the X-file loader.
#pragma once

#include "platform/d3dx/d3dx8mesh.h"

#include <atomic>
#include <string>
#include <vector>

namespace platform::d3dx
{
// Where each component of a flexible vertex format lies in a vertex (offsets in bytes, -1 absent).
struct VertexLayout
{
    UINT stride = 0;
    bool rhw = false;
    int weights = 0;      // blend weights (floats) after the position
    int weightsOffset = -1;
    int normal = -1;
    int psize = -1;
    int diffuse = -1;
    int specular = -1;
    int texCount = 0;
    int tex[8] = {};
    int texDims[8] = {};
};
// False for formats the mesh code cannot lay out (no position, unknown bits).
bool vertexLayout(DWORD fvf, VertexLayout& out);

class Mesh final : public ID3DXMesh
{
public:
    // The buffers are made on the device; D3DERR_INVALIDCALL for empty sizes, 16-bit indices
    // with more than 65535 vertices, or a format without a position.
    static HRESULT create(DWORD faces, DWORD vertices, DWORD options, DWORD fvf, IDirect3DDevice8* device,
                          Mesh** out);

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT DrawSubset(DWORD attribId) override;
    DWORD GetNumFaces() override { return faces_; }
    DWORD GetNumVertices() override { return vertices_; }
    DWORD GetFVF() override { return fvf_; }
    DWORD GetOptions() override { return options_; }
    HRESULT GetDevice(IDirect3DDevice8** device) override;
    HRESULT CloneMeshFVF(DWORD options, DWORD fvf, IDirect3DDevice8* device, LPD3DXMESH* cloneMesh) override;
    HRESULT GetVertexBuffer(IDirect3DVertexBuffer8** vertexBuffer) override;
    HRESULT GetIndexBuffer(IDirect3DIndexBuffer8** indexBuffer) override;
    HRESULT LockVertexBuffer(DWORD flags, BYTE** data) override;
    HRESULT UnlockVertexBuffer() override;
    HRESULT LockIndexBuffer(DWORD flags, BYTE** data) override;
    HRESULT UnlockIndexBuffer() override;
    HRESULT GetAttributeTable(D3DXATTRIBUTERANGE* attribTable, DWORD* attribTableSize) override;
    HRESULT ConvertPointRepsToAdjacency(const DWORD* pointReps, DWORD* adjacency) override;
    HRESULT ConvertAdjacencyToPointReps(const DWORD* adjacency, DWORD* pointReps) override;
    HRESULT GenerateAdjacency(float epsilon, DWORD* adjacency) override;
    HRESULT LockAttributeBuffer(DWORD flags, DWORD** data) override;
    HRESULT UnlockAttributeBuffer() override;
    HRESULT Optimize(DWORD flags, const DWORD* adjacencyIn, DWORD* adjacencyOut, DWORD* faceRemap,
                     LPD3DXBUFFER* vertexRemap, LPD3DXMESH* optMesh) override;
    HRESULT OptimizeInplace(DWORD flags, const DWORD* adjacencyIn, DWORD* adjacencyOut, DWORD* faceRemap,
                            LPD3DXBUFFER* vertexRemap) override;

    // Whole-buffer access for the utilities. Reading indices checks them against the vertex count
    // (D3DXERR_INVALIDMESH otherwise).
    HRESULT readVertices(std::vector<BYTE>& out);
    HRESULT readIndices(std::vector<DWORD>& out);
    HRESULT writeIndices(const std::vector<DWORD>& indices);
    // Replaces the vertices (count may change; the indices must already fit the new count).
    HRESULT replaceVertices(const std::vector<BYTE>& bytes, DWORD count);
    std::vector<DWORD>& attributes() { return attributes_; }
    // Sets the attribute table from the attribute buffer when the faces are sorted by attribute.
    HRESULT buildAttributeTable();
    const VertexLayout& layout() const { return layout_; }

private:
    Mesh() = default;
    ~Mesh() override;
    HRESULT makeVertexBuffer(DWORD count, IDirect3DVertexBuffer8** out);

    std::atomic<ULONG> refs_{1};
    IDirect3DDevice8* device_ = nullptr;
    IDirect3DVertexBuffer8* vb_ = nullptr;
    IDirect3DIndexBuffer8* ib_ = nullptr;
    DWORD faces_ = 0;
    DWORD vertices_ = 0;
    DWORD options_ = 0;
    DWORD fvf_ = 0;
    VertexLayout layout_;
    std::vector<DWORD> attributes_;
    std::vector<D3DXATTRIBUTERANGE> table_;
    bool attributesLocked_ = false;
};

// The mesh object behind an interface, or null for any other implementation.
Mesh* meshOf(ID3DXBaseMesh* mesh);

// Face adjacency from one point id per vertex: faces meet across an edge whose two ends carry the
// same ids in opposite order. `indices` are checked by the caller.
std::vector<DWORD> adjacencyFromPoints(const std::vector<DWORD>& indices, const std::vector<DWORD>& pointIds);
// Point representatives (lowest vertex of each joined set) from a checked adjacency.
std::vector<DWORD> pointRepsFromAdjacency(const std::vector<DWORD>& indices, const DWORD* adjacency,
                                          DWORD vertexCount);
// A buffer holding the values (remap tables).
ID3DXBuffer* makeDwordBuffer(std::vector<DWORD> values);
// True when every entry names a face below `faces` or D3DX_UNUSED_FACE.
bool adjacencyValid(const DWORD* adjacency, DWORD faces);
} // namespace platform::d3dx
