// Graphics::DXMultiTextureMeshGE: lists with several texture sets written into the dynamic buffers.
#include "Pendrel/Include/Geometry/DXMultiTextureMeshGE.h"

#include "ListVertices.h"
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Renderer/RenderItem.h"
#include "platform/d3dx/d3dx8mesh.h"
#include "platform/win32/debug.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Graphics
{
namespace
{
// The primitives `indices` indices form by type; 0 for a type Direct3D does not know.
uint32_t primitivesOf(uint32_t type, uint32_t indices)
{
    // Primitive counts follow Direct3D's rules. A 7-index triangle list forms 2 triangles and its
    // seventh index is ignored; a 5-index strip or fan forms 3 triangles; fewer than 2 indices for
    // a strip or fan, or 0 for a line strip, form none.
    switch (type)
    {
    case D3DPT_POINTLIST: return indices;
    case D3DPT_LINELIST: return indices / 2;
    case D3DPT_LINESTRIP: return indices > 0 ? indices - 1 : 0;
    case D3DPT_TRIANGLELIST: return indices / 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return indices > 1 ? indices - 2 : 0;
    default: return 0;
    }
}

// Argument 0 truncated to an integer; 0 (no type) when it is no finite number in range.
uint32_t primitiveTypeOf(float value)
{
    // Converting a float outside the int32 range to an integer is undefined, so NaN, infinities,
    // negatives and values of 2^31 or more are turned away first. For example, 4.7 truncates to 4
    // (D3DPT_TRIANGLELIST), and -1.0 gives 0.
    if (!std::isfinite(value) || value < 0.0f || value >= 2147483648.0f) return 0;
    return static_cast<uint32_t>(static_cast<int32_t>(value));
}

template <class T>
const std::vector<T>* listAt(const PtrArray<ArgumentValue>& arguments, int i)
{
    // The argument's pointer is read as a vector of T, so argument i must hold that type. An empty
    // vector maps to null, like listmesh::held, so a present-but-empty list and a missing one look
    // the same to build.
    const auto* list = static_cast<const std::vector<T>*>(arguments.at(i).pointer());
    return list && !list->empty() ? list : nullptr;
}
} // namespace

Resource* DXMultiTextureMeshGE::Create(int, const std::string&)
{
    return new DXMultiTextureMeshGE;
}

// The mesh starts with two null texture-set slots. build counts slots, not lists, so every vertex
// carries two zero-filled coordinate pairs until sets are given.
DXMultiTextureMeshGE::DXMultiTextureMeshGE() : texSets_(2, nullptr) {}

bool DXMultiTextureMeshGE::Init(const std::string& name)
{
    SetName(name);
    return true;
}

const std::string& DXMultiTextureMeshGE::GetClassName() const
{
    static const std::string name = "DXMultiTextureMeshGE";
    return name;
}

std::string DXMultiTextureMeshGE::Describe() const
{
    return "DXMultiTextureMeshGE. Progress..........[50% done]";
}

void DXMultiTextureMeshGE::LoadToStep(int)
{
    // The step number is ignored. A build happens only after some setter has marked the mesh
    // edited, and only while no buffers are held.
    if (!loaded_ && edited_) build();
}

void DXMultiTextureMeshGE::Unload(int step)
{
    // Only step 0 or below, on a loaded mesh, clears state, and the buffer pointers are only
    // nulled. failed_ is left as it is, so a failure stays recorded across unloads.
    if (step > 0 || !loaded_) return;
    vertexBuffer_ = nullptr;
    indexBuffer_ = nullptr;
    translucent_ = false;
    loaded_ = false;
}

void DXMultiTextureMeshGE::serialize(Brastel::Common::Serializer&) {}

void DXMultiTextureMeshGE::build()
{
    // Without both positions and indices nothing is sized or written, and loaded_ stays false.
    if (!positions_ || !indices_) return;
    const listmesh::Lists lists{positions_, indices_, normals_, colors_, texSets_};
    // Null slots still count as sets (formatOf caps them at 8). With positions, colours and two
    // sets the stride below is 12 + 4 + 2 * 8 = 32 bytes.
    const auto sets = static_cast<uint32_t>(texSets_.size());
    translucent_ = false;
    vertexCount_ = static_cast<uint32_t>(positions_->size());
    indexCount_ = static_cast<uint32_t>(indices_->size());
    vertexFormat_ = listmesh::formatOf(lists, sets);
    stride_ = D3DXGetFVFVertexSize(vertexFormat_);
    // Indices past the positions would draw outside what is written.
    if (!listmesh::indicesFit(lists))
    {
        Unload(0);
        failed_ = true;
        return;
    }

    DXRenderer* r = ::renderer;
    // A missing renderer or device returns without setting failed_, so a later LoadToStep or Draw
    // tries again.
    if (!r || !r->GetDevice()) return;
    // Both counts go in as the room requested and come back as the room the renderer granted.
    int vertexRoom = static_cast<int>(vertexCount_), indexRoom = static_cast<int>(indexCount_);
    IDirect3DVertexBuffer8* vertices = nullptr;
    IDirect3DIndexBuffer8* indices = nullptr;
    // A refused vertex buffer also returns without marking failure.
    if (FAILED(r->GetDynamicVertexBuffer(&vertexRoom, vertexFormat_, &vertices, -1)) || !vertices) return;
    // The index buffer is requested only once the vertex room suffices. Any shortfall leaves
    // granted false and falls into the failure branch below.
    const bool granted = vertexRoom >= static_cast<int>(vertexCount_) &&
                         SUCCEEDED(r->GetDynamicIndexBuffer(&indexRoom, &indices)) && indices &&
                         indexRoom >= static_cast<int>(indexCount_);
    BYTE* data = nullptr;
    // D3DLOCK_DISCARD gives fresh memory, so every vertex in the locked range must be rewritten;
    // writeVertices fills all vertexCount_ slots.
    const bool locked = granted && SUCCEEDED(vertices->Lock(0, vertexCount_ * stride_, &data, D3DLOCK_DISCARD));
    DEBUG_CHECK(!granted || locked);
    if (!locked)
    {
        Unload(0);
        failed_ = true;
        return;
    }
    translucent_ = listmesh::writeVertices(data, stride_, lists, sets);
    vertices->Unlock();
    // Indices are 16-bit, so the lock and the copy below both cover indexCount_ * 2 bytes.
    if (FAILED(indices->Lock(0, indexCount_ * 2, &data, D3DLOCK_DISCARD)))
    {
        Unload(0);
        failed_ = true;
        return;
    }
    std::memcpy(data, indices_->data(), indices_->size() * sizeof(uint16_t));
    indices->Unlock();
    vertexBuffer_ = vertices;
    indexBuffer_ = indices;
    // Strips and fans count what their indices form; a type Direct3D does not know draws nothing.
    primitiveCount_ = primitivesOf(primitiveType_, indexCount_);
    loaded_ = true;
}

void DXMultiTextureMeshGE::Draw(const RenderItem& item)
{
    const PtrArray<ArgumentValue>& arguments = item.arguments;
    // Draw needs at least five arguments: type, positions, indices, colours and the first texture
    // set; a sixth is taken as the second set.
    if (arguments.size() < 5) return;
    primitiveType_ = primitiveTypeOf(arguments.at(0));
    positions_ = listAt<Vector3>(arguments, 1);
    indices_ = listAt<uint16_t>(arguments, 2);
    colors_ = listAt<CustomColor>(arguments, 3);
    // assign drops any slots set through SetTexCoords. normals_ is not touched here, so normals
    // from SetNormals still shape the format.
    texSets_.assign(1, listAt<Vector3>(arguments, 4));
    if (arguments.size() > 5) texSets_.push_back(listAt<Vector3>(arguments, 5));

    // Unloading first makes each draw rebuild and refill the dynamic buffers, so loaded_ reflects
    // only this call's build.
    Unload(0);
    build();
    if (!loaded_) return;
    DXRenderer* r = ::renderer;
    IDirect3DDevice8* device = r ? r->GetDevice() : nullptr;
    if (!device) return;
    const auto type = static_cast<D3DPRIMITIVETYPE>(primitiveType_);
    // A point list draws its vertices in order: never more than it has.
    const uint32_t count = type == D3DPT_POINTLIST ? std::min(primitiveCount_, vertexCount_) : primitiveCount_;
    if (count == 0) return;
    r->SetVertexShader(vertexFormat_);
    r->SetStreamSource(vertexBuffer_, stride_);
    device->SetIndices(indexBuffer_, 0);
    // A point list draws non-indexed, taking vertices 0 to count - 1 in order and ignoring the
    // indices. Every other type draws indexed over all vertexCount_ vertices.
    const HRESULT hr = type == D3DPT_POINTLIST ? device->DrawPrimitive(type, 0, count)
                                               : device->DrawIndexedPrimitive(type, 0, vertexCount_, 0, count);
    DEBUG_CHECK(SUCCEEDED(hr));
}

CustomGeometry* DXMultiTextureMeshGE::GetCustomGeometry()
{
    return this;
}

void DXMultiTextureMeshGE::SetPrimitiveType(int type)
{
    Unload(0);
    edited_ = true;
    // An unknown type keeps the previous primitive type, but the mesh is still unloaded and marked
    // edited.
    switch (type)
    {
    case customPoints: primitiveType_ = D3DPT_POINTLIST; break;
    case customLines: primitiveType_ = D3DPT_LINELIST; break;
    case customTriangles: primitiveType_ = D3DPT_TRIANGLELIST; break;
    default: break;
    }
}

void DXMultiTextureMeshGE::SetTransformed(bool)
{
    Unload(0);
    edited_ = true;
}

int DXMultiTextureMeshGE::GetPrimitiveType() const
{
    // Strips, fans and the line strips Draw may set all report as customTriangles.
    switch (primitiveType_)
    {
    case D3DPT_POINTLIST: return customPoints;
    case D3DPT_LINELIST: return customLines;
    default: return customTriangles;
    }
}

void DXMultiTextureMeshGE::SetVertices(const std::vector<Vector3>& positions)
{
    Unload(0);
    edited_ = true;
    // held keeps a pointer to the caller's vector, not a copy, so that vector must outlive the
    // mesh's use of it and stay unchanged. An empty vector clears the list instead.
    positions_ = listmesh::held(positions);
    // growBounds empties the box first, so the bounds describe these positions only; no positions,
    // or none finite, gives all zeros.
    listmesh::growBounds(positions, box_, center_, radius_);
}

void DXMultiTextureMeshGE::SetIndices(const std::vector<uint16_t>& indices)
{
    Unload(0);
    edited_ = true;
    indices_ = listmesh::held(indices);
}

void DXMultiTextureMeshGE::SetNormals(const std::vector<Vector3>& normals)
{
    Unload(0);
    edited_ = true;
    normals_ = listmesh::held(normals);
}

void DXMultiTextureMeshGE::SetTexCoords(const std::vector<Vector3>& coordinates, int set)
{
    Unload(0);
    edited_ = true;
    // A set outside 0 to maxTexSets - 1 stores nothing, yet the mesh has already been unloaded and
    // marked edited.
    if (set < 0 || set >= maxTexSets) return;
    // Slots grow with nulls. Setting set 3 on two slots makes four, leaves slot 2 null, and raises
    // the vertex format to four texture sets.
    if (texSets_.size() <= static_cast<size_t>(set)) texSets_.resize(static_cast<size_t>(set) + 1, nullptr);
    texSets_[static_cast<size_t>(set)] = listmesh::held(coordinates);
}

void DXMultiTextureMeshGE::SetColors(const std::vector<CustomColor>& colors)
{
    Unload(0);
    edited_ = true;
    colors_ = listmesh::held(colors);
}

bool DXMultiTextureMeshGE::ReadPositions(std::vector<Vector3>& out) const
{
    // This always succeeds; with no list held the output is emptied.
    out = positions_ ? *positions_ : std::vector<Vector3>();
    return true;
}

const std::vector<Vector3>& DXMultiTextureMeshGE::GetVertices()
{
    return positions_ ? *positions_ : listmesh::noVectors();
}

const std::vector<uint16_t>& DXMultiTextureMeshGE::GetIndices() const
{
    static const std::vector<uint16_t> none;
    return indices_ ? *indices_ : none;
}

const std::vector<Vector3>& DXMultiTextureMeshGE::GetNormals() const
{
    return normals_ ? *normals_ : listmesh::noVectors();
}

const std::vector<Vector3>& DXMultiTextureMeshGE::GetTexCoords(int set) const
{
    // A negative, out-of-range or empty slot returns the shared empty list, so callers always get
    // a valid reference.
    if (set < 0 || static_cast<size_t>(set) >= texSets_.size() || !texSets_[static_cast<size_t>(set)])
        return listmesh::noVectors();
    return *texSets_[static_cast<size_t>(set)];
}

const std::vector<CustomColor>& DXMultiTextureMeshGE::GetColors() const
{
    static const std::vector<CustomColor> none;
    return colors_ ? *colors_ : none;
}
} // namespace Graphics
