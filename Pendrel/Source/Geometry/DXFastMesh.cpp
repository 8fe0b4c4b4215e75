// Graphics::DXFastMesh: building the caller's lists into pooled buffers, and drawing them.
#include "Pendrel/Include/Geometry/DXFastMesh.h"

#include "ListVertices.h"
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "platform/d3dx/d3dx8mesh.h"
#include "platform/win32/debug.h"

#include <algorithm>
#include <cstring>

namespace Graphics
{
// Returns both pooled ranges to the renderer.
DXFastMesh::~DXFastMesh()
{
    freeVertexRange();
    freeIndexRange();
}

// Only names the mesh: the lists arrive later through the setters.
bool DXFastMesh::Init(const std::string& name)
{
    SetName(name);
    return true;
}

const std::string& DXFastMesh::GetClassName() const
{
    static const std::string name = "DXFastMesh";
    return name;
}

std::string DXFastMesh::Describe() const
{
    return "DXFastMesh. Progress..........[50% done]";
}

// Builds only meshes edited through GetCustomGeometry that are not loaded; the step is ignored.
void DXFastMesh::LoadToStep(int)
{
    if (!loaded_ && edited_) build();
}

void DXFastMesh::Unload(int step)
{
    // Only step 0 or below frees anything. For edited meshes built_ and translucent_ are cleared,
    // so the next LoadToStep rebuilds from the held lists.
    if (step > 0 || !loaded_) return;
    freeVertexRange();
    freeIndexRange();
    if (edited_)
    {
        built_ = false;
        translucent_ = false;
    }
    loaded_ = false;
}

void DXFastMesh::serialize(Brastel::Common::Serializer&) {}

void DXFastMesh::freeVertexRange()
{
    // The fields are cleared even without a renderer, so build always allocates anew afterwards.
    if (::renderer && vertexBuffer_) ::renderer->FreeVertices(vertexBuffer_);
    vertexBuffer_ = nullptr;
    firstVertex_ = 0;
    vertexRoom_ = 0;
}

void DXFastMesh::freeIndexRange()
{
    if (::renderer && indexBuffer_) ::renderer->FreeIndices(indexBuffer_);
    indexBuffer_ = nullptr;
    firstIndex_ = 0;
    indexRoom_ = 0;
}

// Writes the held lists into pooled ranges sized exactly to them. On any failure the ranges are
// freed, failed_ is set and loaded_ stays false, so Draw does nothing.
void DXFastMesh::build()
{
    if (!positions_ || !indices_ || positions_->empty() || indices_->empty()) return;
    const listmesh::Lists lists{positions_, indices_, normals_, colors_, {texCoords_}};
    // Indices past the positions would draw outside the vertex range.
    if (!listmesh::indicesFit(lists))
    {
        Unload(0);
        failed_ = true;
        return;
    }
    translucent_ = false;
    vertexCount_ = static_cast<uint32_t>(positions_->size());
    indexCount_ = static_cast<uint32_t>(indices_->size());
    const uint32_t format = listmesh::formatOf(lists, texCoords_ ? 1 : 0);
    // A range is allocated for one vertex format, so a new format needs a new range.
    if (format != vertexFormat_) freeVertexRange();
    vertexFormat_ = format;
    stride_ = D3DXGetFVFVertexSize(format);
    // The caller may have grown a list in place since the ranges were taken.
    if (vertexBuffer_ && vertexCount_ > vertexRoom_) freeVertexRange();
    if (indexBuffer_ && indexCount_ > indexRoom_) freeIndexRange();

    DXRenderer* r = ::renderer;
    bool ok = r != nullptr;
    int first = 0;
    if (ok && !vertexBuffer_)
    {
        ok = SUCCEEDED(r->AllocVertices(format, static_cast<int>(vertexCount_), &vertexBuffer_, &first,
                                        D3DUSAGE_WRITEONLY));
        if (ok)
        {
            firstVertex_ = static_cast<uint32_t>(first);
            vertexRoom_ = vertexCount_;
        }
        else
            vertexBuffer_ = nullptr;
    }
    if (ok && !indexBuffer_)
    {
        // 2 is the index size in bytes, matching the uint16_t copy and the `* 2` offsets below.
        ok = SUCCEEDED(r->AllocIndices(2, static_cast<int>(indexCount_), &indexBuffer_, &first, D3DUSAGE_WRITEONLY));
        if (ok)
        {
            firstIndex_ = static_cast<uint32_t>(first);
            indexRoom_ = indexCount_;
        }
        else
            indexBuffer_ = nullptr;
    }
    BYTE* data = nullptr;
    // Lock offsets are in bytes: the range's first vertex times the stride.
    if (ok) ok = SUCCEEDED(vertexBuffer_->Lock(firstVertex_ * stride_, vertexCount_ * stride_, &data, 0));
    if (ok)
    {
        translucent_ = listmesh::writeVertices(data, stride_, lists, texCoords_ ? 1 : 0);
        vertexBuffer_->Unlock();
        ok = SUCCEEDED(indexBuffer_->Lock(firstIndex_ * 2, indexCount_ * 2, &data, 0));
    }
    if (!ok)
    {
        // Unload looks at loaded, which a first build has not set.
        loaded_ = true;
        Unload(0);
        failed_ = true;
        return;
    }
    // Indices are copied unchanged, relative to the range's first vertex; Draw passes firstVertex_
    // as the base index so they still land right.
    std::memcpy(data, indices_->data(), indices_->size() * sizeof(uint16_t));
    indexBuffer_->Unlock();
    primitiveCount_ = listmesh::countByType(primitiveType_, indexCount_, primitiveCount_);
    built_ = true;
    loaded_ = true;
}

uint32_t DXFastMesh::GetPrimitiveCount() const
{
    if (!indices_) return 0;
    // Counted from the current list, not the built one; e.g. 7 indices in a line list give 3.
    switch (primitiveType_)
    {
    case D3DPT_POINTLIST: return static_cast<uint32_t>(indices_->size());
    case D3DPT_LINELIST: return static_cast<uint32_t>(indices_->size() / 2);
    default: return static_cast<uint32_t>(indices_->size() / 3);
    }
}

void DXFastMesh::Draw(const RenderItem&)
{
    if (!loaded_) return;
    DXRenderer* r = ::renderer;
    IDirect3DDevice8* device = r ? r->GetDevice() : nullptr;
    if (!device) return;
    const auto type = static_cast<D3DPRIMITIVETYPE>(primitiveType_);
    // A point list draws its vertices in order: never more than it has.
    const uint32_t count = type == D3DPT_POINTLIST ? std::min(primitiveCount_, vertexCount_) : primitiveCount_;
    if (count == 0) return;
    r->SetStreamSource(vertexBuffer_, stride_);
    device->SetIndices(indexBuffer_, firstVertex_);
    HRESULT hr;
    if (type == D3DPT_POINTLIST)
        hr = device->DrawPrimitive(type, firstVertex_, count);
    else
        hr = device->DrawIndexedPrimitive(type, 0, vertexCount_, firstIndex_, count);
    DEBUG_CHECK(SUCCEEDED(hr));
}

CustomGeometry* DXFastMesh::GetCustomGeometry()
{
    edited_ = true;
    return this;
}

// Unknown types leave the current type unchanged.
void DXFastMesh::SetPrimitiveType(int type)
{
    switch (type)
    {
    case customPoints: primitiveType_ = D3DPT_POINTLIST; break;
    case customLines: primitiveType_ = D3DPT_LINELIST; break;
    case customTriangles: primitiveType_ = D3DPT_TRIANGLELIST; break;
    default: break;
    }
}

int DXFastMesh::GetPrimitiveType() const
{
    switch (primitiveType_)
    {
    case D3DPT_POINTLIST: return customPoints;
    case D3DPT_LINELIST: return customLines;
    default: return customTriangles;
    }
}

void DXFastMesh::SetVertices(const std::vector<Vector3>& positions)
{
    // The pooled range is kept when the new list is no larger. Clearing loaded_ lets the next
    // LoadToStep rebuild.
    if (!positions_ || positions.size() > positions_->size()) freeVertexRange();
    positions_ = listmesh::held(positions);
    failed_ = false;
    loaded_ = false;
    listmesh::growBounds(positions, box_, center_, radius_);
}

void DXFastMesh::SetIndices(const std::vector<uint16_t>& indices)
{
    if (!indices_ || indices.size() > indices_->size()) freeIndexRange();
    indices_ = listmesh::held(indices);
    failed_ = false;
    loaded_ = false;
}

void DXFastMesh::SetNormals(const std::vector<Vector3>& normals)
{
    // Normals, texture coordinates and colours do not clear loaded_, so they take effect only at a
    // rebuild started otherwise.
    normals_ = listmesh::held(normals);
}

void DXFastMesh::SetTexCoords(const std::vector<Vector3>& coordinates, int)
{
    texCoords_ = listmesh::held(coordinates);
}

void DXFastMesh::SetColors(const std::vector<CustomColor>& colors)
{
    colors_ = listmesh::held(colors);
}

const std::vector<Vector3>& DXFastMesh::GetVertices()
{
    return positions_ ? *positions_ : listmesh::noVectors();
}

const std::vector<uint16_t>& DXFastMesh::GetIndices() const
{
    static const std::vector<uint16_t> none;
    return indices_ ? *indices_ : none;
}

const std::vector<Vector3>& DXFastMesh::GetNormals() const
{
    return normals_ ? *normals_ : listmesh::noVectors();
}

const std::vector<Vector3>& DXFastMesh::GetTexCoords(int) const
{
    return texCoords_ ? *texCoords_ : listmesh::noVectors();
}

const std::vector<CustomColor>& DXFastMesh::GetColors() const
{
    static const std::vector<CustomColor> none;
    return colors_ ? *colors_ : none;
}
} // namespace Graphics
