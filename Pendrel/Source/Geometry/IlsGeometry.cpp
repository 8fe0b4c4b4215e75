// Graphics::IlsGeometry: the copied lists and their draw through the dynamic buffers.
#include "Pendrel/Include/Geometry/IlsGeometry.h"

#include "Pendrel/Include/Renderer/DXRenderer.h"

#include <algorithm>
#include <cstring>

namespace Graphics
{
namespace
{
// The getters return references to these file-scope values, so the references stay valid for the
// program's lifetime.
const std::vector<Vector3> noVectors;
const std::vector<CustomColor> noColors;
const Box3 zeroBox(Vector3(0, 0, 0), Vector3(0, 0, 0));
const Vector3 zeroVector(0, 0, 0);
} // namespace

bool IlsGeometry::Init(const std::string& name)
{
    SetName(name);
    return true;
}

const std::string& IlsGeometry::GetClassName() const
{
    static const std::string name = "IlsGeometry";
    return name;
}

// The bounds are always a zero box at the origin, whatever the positions.
const Box3* IlsGeometry::GetBoundingBox() const
{
    return &zeroBox;
}

const Vector3* IlsGeometry::GetCenter() const
{
    return &zeroVector;
}

const std::vector<Vector3>& IlsGeometry::GetNormals() const
{
    return noVectors;
}

const std::vector<Vector3>& IlsGeometry::GetTexCoords(int) const
{
    return noVectors;
}

const std::vector<CustomColor>& IlsGeometry::GetColors() const
{
    return noColors;
}

// Codes other than the three custom types leave the current type unchanged.
void IlsGeometry::SetPrimitiveType(int type)
{
    switch (type)
    {
    case customPoints: primitiveType_ = D3DPT_POINTLIST; break;
    case customLines: primitiveType_ = D3DPT_LINELIST; break;
    case customTriangles: primitiveType_ = D3DPT_TRIANGLELIST; break;
    default: break;
    }
}

int IlsGeometry::GetPrimitiveType() const
{
    if (primitiveType_ == D3DPT_POINTLIST) return customPoints;
    if (primitiveType_ == D3DPT_LINELIST) return customLines;
    return customTriangles;
}

// Counts come from the indices alone. For example, 7 indices as a triangle list give 2 triangles
// with one index left over; other types give 0, which makes Draw draw nothing.
uint32_t IlsGeometry::GetPrimitiveCount() const
{
    const auto count = static_cast<uint32_t>(indices_.size());
    switch (primitiveType_)
    {
    case D3DPT_POINTLIST: return count;
    case D3DPT_LINELIST: return count / 2;
    case D3DPT_TRIANGLELIST: return count / 3;
    default: return 0;
    }
}

void IlsGeometry::Draw(const RenderItem&)
{
    const uint32_t primitives = GetPrimitiveCount();
    // Nothing is drawn without positions or without at least one whole primitive.
    if (positions_.empty() || primitives == 0) return;
    // An index past the positions would draw outside the buffer's written vertices.
    if (std::any_of(indices_.begin(), indices_.end(), [&](uint16_t i) { return i >= positions_.size(); })) return;
    DXRenderer* r = ::renderer;
    IDirect3DDevice8* device = r ? r->GetDevice() : nullptr;
    if (!device) return;
    const int vertexCount = static_cast<int>(positions_.size());
    const int indexCount = static_cast<int>(indices_.size());
    // granted goes in as the vertices wanted and comes back as what the dynamic buffer can hold;
    // less than wanted skips the draw.
    int granted = vertexCount;
    IDirect3DVertexBuffer8* vertices = nullptr;
    // 12 bytes is one D3DFVF_XYZ vertex, three floats of position.
    if (FAILED(r->GetDynamicVertexBuffer(&granted, D3DFVF_XYZ, &vertices, 12)) || !vertices || granted < vertexCount)
        return;
    int indexGranted = indexCount;
    IDirect3DIndexBuffer8* indices = nullptr;
    if (FAILED(r->GetDynamicIndexBuffer(&indexGranted, &indices)) || !indices || indexGranted < indexCount) return;

    BYTE* data = nullptr;
    // Each draw refills both buffers under D3DLOCK_DISCARD. A failed lock returns before anything
    // is bound or drawn.
    if (FAILED(vertices->Lock(0, static_cast<UINT>(vertexCount) * 12, &data, D3DLOCK_DISCARD))) return;
    std::memcpy(data, positions_.data(), positions_.size() * sizeof(Vector3));
    vertices->Unlock();
    if (FAILED(indices->Lock(0, static_cast<UINT>(indexCount) * 2, &data, D3DLOCK_DISCARD))) return;
    std::memcpy(data, indices_.data(), indices_.size() * sizeof(uint16_t));
    indices->Unlock();

    r->SetStreamSource(vertices, 12);
    device->SetIndices(indices, 0);
    // The whole position range is passed as the vertex span, starting at vertex 0 and index 0.
    device->DrawIndexedPrimitive(static_cast<D3DPRIMITIVETYPE>(primitiveType_), 0, static_cast<UINT>(vertexCount), 0,
                                 primitives);
}
} // namespace Graphics
