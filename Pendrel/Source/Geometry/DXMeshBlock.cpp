// Graphics::DXMeshBlock: chunks opened, filled from meshes under their placements, closed and drawn.
#include "Pendrel/Include/Geometry/DXMeshBlock.h"

#include "Pendrel/Include/Geometry/DXMesh.h"
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "math/Matrix.h"

#include <cstring>

namespace Graphics
{
DXMeshBlock::DXMeshBlock() = default;

DXMeshBlock::~DXMeshBlock()
{
    // Releases every chunk, closing the one still open for writing first.
    Unload(0);
}

bool DXMeshBlock::Init(const std::string& name)
{
    SetName(name);
    return true;
}

const std::string& DXMeshBlock::GetClassName() const
{
    static const std::string name = "DXMeshBlock";
    return name;
}

void DXMeshBlock::serialize(Brastel::Common::Serializer&) {}

void DXMeshBlock::LoadToStep(int)
{
    // Loading only ends writing, unlocking the open chunk so it can be drawn.
    closeChunk();
}

void DXMeshBlock::Unload(int step)
{
    if (step > 0) return;
    closeChunk();
    // Chunk buffers are created by the block itself, so they are released here rather than
    // returned to the renderer's pools.
    for (Chunk& c : chunks_)
    {
        if (c.vertexBuffer) c.vertexBuffer->Release();
        if (c.indexBuffer) c.indexBuffer->Release();
    }
    chunks_.clear();
    // The total counts what is merged; the meshes are added again after an unload.
    primitiveCount_ = 0;
}

void DXMeshBlock::Clear()
{
    Unload(0);
    // Clear also forgets the type, layout and bounds, which Unload keeps.
    primitiveCount_ = 0;
    primitiveType_ = 0;
    stride_ = 0;
    vertexFormat_ = 0;
    radius_ = 0;
    center_ = Vector3(0, 0, 0);
    box_ = Box3(Vector3(0, 0, 0), Vector3(0, 0, 0));
}

IDirect3DVertexBuffer8* DXMeshBlock::GetVertexBuffer() const
{
    // Only the first chunk's buffer is returned, or nullptr when there are no chunks.
    return chunks_.empty() ? nullptr : chunks_.front().vertexBuffer;
}

bool DXMeshBlock::openChunk(uint32_t type, uint32_t format, uint32_t stride)
{
    closeChunk();
    IDirect3DDevice8* device = ::renderer ? ::renderer->GetDevice() : nullptr;
    if (!device) return false;
    Chunk c;
    c.primitiveType = type;
    c.vertexFormat = format;
    c.stride = stride;
    BYTE* vertices = nullptr;
    BYTE* indices = nullptr;
    // Each chunk has fixed room for chunkVertices vertices and chunkIndices 16-bit indices. It is
    // locked whole and stays locked while meshes are added.
    bool ok = SUCCEEDED(device->CreateVertexBuffer(stride * chunkVertices, D3DUSAGE_WRITEONLY, format,
                                                   D3DPOOL_MANAGED, &c.vertexBuffer)) &&
              c.vertexBuffer && SUCCEEDED(c.vertexBuffer->Lock(0, 0, &vertices, 0));
    // Point lists get no index buffer.
    if (ok && type != D3DPT_POINTLIST)
    {
        ok = SUCCEEDED(device->CreateIndexBuffer(chunkIndices * 2, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
                                                 D3DPOOL_MANAGED, &c.indexBuffer)) &&
             c.indexBuffer && SUCCEEDED(c.indexBuffer->Lock(0, 0, &indices, 0));
        // When only the index side fails, the already locked vertex buffer is unlocked before
        // release.
        if (!ok && vertices) c.vertexBuffer->Unlock();
    }
    if (!ok)
    {
        // A chunk that cannot be written is not kept: a later draw would read garbage.
        if (c.vertexBuffer) c.vertexBuffer->Release();
        if (c.indexBuffer) c.indexBuffer->Release();
        return false;
    }
    chunks_.push_back(c);
    vertexWrite_ = vertices;
    indexWrite_ = indices;
    return true;
}

void DXMeshBlock::closeChunk()
{
    // A non-null write pointer marks an open chunk, and that chunk is always the last one.
    if (!vertexWrite_) return;
    Chunk& c = chunks_.back();
    c.vertexBuffer->Unlock();
    if (c.indexBuffer) c.indexBuffer->Unlock();
    vertexWrite_ = nullptr;
    indexWrite_ = nullptr;
}

bool DXMeshBlock::AddMesh(Geometry* geometry, const Matrix4* transform)
{
    auto* mesh = dynamic_cast<DXMesh*>(geometry);
    if (!mesh || !transform) return false;
    // Loads the mesh so that its counts and layout are current.
    mesh->LoadToStep(1);
    // Screen-space vertices cannot be placed; an unloaded mesh has nothing to copy.
    if (mesh->GetStep() != 1 || mesh->IsTransformed()) return false;
    const uint32_t type = mesh->GetD3DPrimitiveType();
    // Strips and fans would join their neighbours.
    if (type != D3DPT_POINTLIST && type != D3DPT_LINELIST && type != D3DPT_TRIANGLELIST) return false;
    const uint32_t format = mesh->GetFVF();
    const uint32_t stride = D3DXGetFVFVertexSize(format);
    // The stride computed from the format must match the mesh's own, because CopyVertices writes
    // at the mesh's layout.
    if (stride == 0 || stride != mesh->GetStride()) return false;
    const uint32_t vertices = mesh->GetVertexCount();
    const uint32_t indices = mesh->GetIndexCount();
    const bool indexed = indices > 0;
    // Counted from what the mesh draws: without indices its vertices in order.
    const uint32_t drawn = indexed ? indices : vertices;
    const uint32_t perPrimitive = type == D3DPT_POINTLIST ? 1 : type == D3DPT_LINELIST ? 2 : 3;
    // For example, 8 indices in a triangle list give 2 primitives and an index room of 6; the last
    // two indices are dropped.
    const uint32_t primitives = drawn / perPrimitive;
    // Indices the mesh takes in a chunk with an index buffer: whole primitives only, so that a
    // leftover vertex never pairs with the next mesh's.
    const uint32_t indexRoom = primitives * perPrimitive;
    // One vertex and one index of each chunk's capacity are always kept unused.
    if (vertices == 0 || vertices > chunkVertices - 1 || indexRoom > chunkIndices - 1) return false;
    if (type == D3DPT_POINTLIST && indexed) return false;

    const bool open = vertexWrite_ != nullptr;
    // An open chunk holds one type and layout; a mesh that differs is refused rather than starting
    // a new chunk.
    if (open && (type != primitiveType_ || format != vertexFormat_)) return false;
    if (open && indexed && !chunks_.back().indexBuffer) return false;

    // The indices are checked before anything changes.
    std::vector<uint16_t> meshIndices(indices);
    if (indexed)
    {
        // Indices come back relative to the mesh's own first vertex, so each must be below its
        // vertex count.
        if (!mesh->CopyIndices(meshIndices.data(), 0)) return false;
        for (uint16_t i : meshIndices)
            if (i >= vertices) return false;
    }

    // A new chunk is opened when none is open or the current one lacks room for this mesh.
    if (!open || chunks_.back().vertexCount + vertices > chunkVertices - 1 ||
        (chunks_.back().indexBuffer && chunks_.back().indexCount + indexRoom > chunkIndices - 1))
    {
        if (!openChunk(type, format, stride)) return false;
        // The box restarts with the first chunk, and later chunks extend it.
        if (chunks_.size() == 1) box_ = Box3();
        primitiveType_ = type;
        vertexFormat_ = format;
        stride_ = stride;
    }
    Chunk& c = chunks_.back();
    // The mesh's vertices follow those already in the chunk: after 40 vertices at stride 24,
    // writing starts at byte 960.
    if (!mesh->CopyVertices(vertexWrite_ + static_cast<size_t>(c.vertexCount) * stride, transform)) return false;
    if (c.indexBuffer)
    {
        unsigned char* at = indexWrite_ + static_cast<size_t>(c.indexCount) * 2;
        for (uint32_t i = 0; i < indexRoom; ++i)
        {
            // Indices are offset by the vertices already in the chunk, and unindexed meshes get 0,
            // 1, 2 and so on: with 40 vertices already there, mesh index 3 becomes 43.
            const uint16_t v = static_cast<uint16_t>(c.vertexCount + (indexed ? meshIndices[i] : i));
            std::memcpy(at + static_cast<size_t>(i) * 2, &v, 2);
        }
        c.indexCount += indexRoom;
    }
    c.primitiveCount += primitives;
    c.vertexCount += vertices;
    // The block total sums the primitives across all chunks.
    primitiveCount_ += primitives;

    const Box3& meshBox = *mesh->GetBoundingBox();
    // All eight corners of the mesh's box are transformed, so a rotated box is still enclosed.
    for (int k = 0; k < 8; ++k)
        box_.extend(transform->transformPoint(meshBox.corner(k)));
    center_ = box_.center();
    radius_ = box_.radius();
    return true;
}

void DXMeshBlock::Draw(const RenderItem&)
{
    // A chunk still locked for writing is unlocked before it is drawn.
    closeChunk();
    DXRenderer* r = ::renderer;
    IDirect3DDevice8* device = r ? r->GetDevice() : nullptr;
    if (!device) return;
    bool shaderChanged = false;
    for (const Chunk& c : chunks_)
    {
        if (c.primitiveCount == 0) continue;
        // An older chunk keeps the layout it was written in.
        if (c.vertexFormat != vertexFormat_ || shaderChanged)
        {
            r->SetVertexShader(c.vertexFormat);
            // After a chunk in another layout, the next chunk sets its shader again, and the
            // block's own layout is restored after the loop.
            shaderChanged = c.vertexFormat != vertexFormat_;
        }
        const auto type = static_cast<D3DPRIMITIVETYPE>(c.primitiveType);
        r->SetStreamSource(c.vertexBuffer, c.stride);
        if (c.indexBuffer)
        {
            device->SetIndices(c.indexBuffer, c.baseVertex);
            device->DrawIndexedPrimitive(type, 0, c.vertexCount, c.firstIndex, c.primitiveCount);
        }
        else
            device->DrawPrimitive(type, c.baseVertex, c.primitiveCount);
    }
    if (shaderChanged) r->SetVertexShader(vertexFormat_);
}
} // namespace Graphics
