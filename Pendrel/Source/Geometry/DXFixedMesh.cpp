// Graphics::DXFixedMesh: the caller's lists written into the renderer's dynamic buffers at every draw.
#include "Pendrel/Include/Geometry/DXFixedMesh.h"

#include "ListVertices.h"
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "platform/d3dx/d3dx8mesh.h"
#include "platform/win32/debug.h"

#include <algorithm>
#include <cstring>

namespace Graphics
{
DXFixedMesh::DXFixedMesh()
{
    // Default layout until the first draw: position, diffuse colour and one texture set. Draw
    // works the layout out again from the lists each time.
    vertexFormat_ = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;
}

bool DXFixedMesh::Init(const std::string& name)
{
    SetName(name);
    return true;
}

const std::string& DXFixedMesh::GetClassName() const
{
    static const std::string name = "DXFixedMesh";
    return name;
}

std::string DXFixedMesh::Describe() const
{
    return "DXFixedMesh. Progress..........[50% done]";
}

void DXFixedMesh::LoadToStep(int)
{
    // Nothing is prepared ahead of time, because the lists are written at draw time, so the mesh
    // reports step 1 and loaded at once.
    step_ = 1;
    loaded_ = true;
}

void DXFixedMesh::Unload(int step)
{
    // Only an unload to step 0 resets the state; any positive step leaves the mesh as it is.
    if (step > 0) return;
    translucent_ = false;
    loaded_ = false;
    step_ = 0;
}

void DXFixedMesh::serialize(Brastel::Common::Serializer&) {}

const Box3* DXFixedMesh::GetBoundingBox() const
{
    // One shared empty box is returned, since the lists are never scanned for bounds.
    static const Box3 zero{Vector3(0, 0, 0), Vector3(0, 0, 0)};
    return &zero;
}

void DXFixedMesh::Draw(const RenderItem&)
{
    // Positions and indices are required. Normals, colours and texture coordinates may each be
    // unset.
    if (!positions_ || !indices_) return;
    const listmesh::Lists lists{positions_, indices_, normals_, colors_, {texCoords_}};
    // Indices past the positions would draw outside what was written.
    if (!listmesh::indicesFit(lists)) return;
    translucent_ = false;
    vertexCount_ = static_cast<uint32_t>(positions_->size());
    indexCount_ = static_cast<uint32_t>(indices_->size());
    // At most one texture set is written, taken from the single texCoords_ list.
    const uint32_t texSets = texCoords_ ? 1 : 0;
    vertexFormat_ = listmesh::formatOf(lists, texSets);
    primitiveCount_ = listmesh::countByType(primitiveType_, indexCount_, primitiveCount_);
    // The stride follows the chosen layout: for example XYZ, DIFFUSE and TEX1 give 12 + 4 + 8 = 24
    // bytes per vertex.
    stride_ = D3DXGetFVFVertexSize(vertexFormat_);

    DXRenderer* r = ::renderer;
    IDirect3DDevice8* device = r ? r->GetDevice() : nullptr;
    if (!device) return;
    // These are passed as the wanted counts and compared after each call with what the lists need;
    // the draw is skipped if the renderer offers less room.
    int vertexRoom = static_cast<int>(vertexCount_), indexRoom = static_cast<int>(indexCount_);
    IDirect3DVertexBuffer8* vertices = nullptr;
    IDirect3DIndexBuffer8* indices = nullptr;
    if (FAILED(r->GetDynamicVertexBuffer(&vertexRoom, vertexFormat_, &vertices, -1)) || !vertices ||
        vertexRoom < static_cast<int>(vertexCount_))
        return;
    if (FAILED(r->GetDynamicIndexBuffer(&indexRoom, &indices)) || !indices ||
        indexRoom < static_cast<int>(indexCount_))
        return;

    BYTE* data = nullptr;
    // Both buffers are written from offset 0 with DISCARD, so each draw replaces what the previous
    // draw left there.
    if (FAILED(vertices->Lock(0, vertexCount_ * stride_, &data, D3DLOCK_DISCARD))) return;
    // translucent_ was reset above, so an early return before this point leaves it false;
    // otherwise it takes what writeVertices reports for the colours.
    translucent_ = listmesh::writeVertices(data, stride_, lists, texSets);
    vertices->Unlock();
    // Indices are 16 bits, hence two bytes each.
    if (FAILED(indices->Lock(0, indexCount_ * 2, &data, D3DLOCK_DISCARD))) return;
    std::memcpy(data, indices_->data(), indices_->size() * sizeof(uint16_t));
    indices->Unlock();

    const auto type = static_cast<D3DPRIMITIVETYPE>(primitiveType_);
    // Point lists draw unindexed from vertex 0, so the count is capped by the vertices written: 10
    // points over 6 vertices draws 6.
    const uint32_t count = type == D3DPT_POINTLIST ? std::min(primitiveCount_, vertexCount_) : primitiveCount_;
    if (count == 0) return;
    r->SetStreamSource(vertices, stride_);
    device->SetIndices(indices, 0);
    r->SetVertexShader(vertexFormat_);
    const HRESULT hr = type == D3DPT_POINTLIST ? device->DrawPrimitive(type, 0, count)
                                               : device->DrawIndexedPrimitive(type, 0, vertexCount_, 0, count);
    // The draw result is only checked; nothing is undone when it fails.
    DEBUG_CHECK(SUCCEEDED(hr));
}

void DXFixedMesh::SetPrimitiveType(int type)
{
    // Unknown values leave the current type unchanged.
    switch (type)
    {
    case customPoints: primitiveType_ = D3DPT_POINTLIST; break;
    case customLines: primitiveType_ = D3DPT_LINELIST; break;
    case customTriangles: primitiveType_ = D3DPT_TRIANGLELIST; break;
    default: break;
    }
}

int DXFixedMesh::GetPrimitiveType() const
{
    switch (primitiveType_)
    {
    case D3DPT_POINTLIST: return customPoints;
    case D3DPT_LINELIST: return customLines;
    // Any other stored type is reported as triangles.
    default: return customTriangles;
    }
}

void DXFixedMesh::SetVertices(const std::vector<Vector3>& positions)
{
    // The list is only read at the next Draw; until then nothing reaches the device.
    positions_ = listmesh::held(positions);
}

void DXFixedMesh::SetIndices(const std::vector<uint16_t>& indices)
{
    indices_ = listmesh::held(indices);
}

void DXFixedMesh::SetNormals(const std::vector<Vector3>& normals)
{
    normals_ = listmesh::held(normals);
}

// The set number is ignored because there is only one texture list.
void DXFixedMesh::SetTexCoords(const std::vector<Vector3>& coordinates, int)
{
    texCoords_ = listmesh::held(coordinates);
}

void DXFixedMesh::SetColors(const std::vector<CustomColor>& colors)
{
    colors_ = listmesh::held(colors);
}

const std::vector<Vector3>& DXFixedMesh::GetVertices()
{
    // An unset list reads as empty here. GetIndices and GetColors do the same with their own
    // static lists.
    return positions_ ? *positions_ : listmesh::noVectors();
}

const std::vector<uint16_t>& DXFixedMesh::GetIndices() const
{
    static const std::vector<uint16_t> none;
    return indices_ ? *indices_ : none;
}

const std::vector<Vector3>& DXFixedMesh::GetNormals() const
{
    return normals_ ? *normals_ : listmesh::noVectors();
}

const std::vector<Vector3>& DXFixedMesh::GetTexCoords(int) const
{
    return texCoords_ ? *texCoords_ : listmesh::noVectors();
}

const std::vector<CustomColor>& DXFixedMesh::GetColors() const
{
    static const std::vector<CustomColor> none;
    return colors_ ? *colors_ : none;
}
} // namespace Graphics
