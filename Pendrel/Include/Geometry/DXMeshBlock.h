// Graphics::DXMeshBlock: many DXMesh instances merged, each under its own placement, into a few buffers.
#pragma once

#include "Pendrel/Include/Geometry/DXGeometry.h"
#include "Pendrel/Include/Geometry/GeometryBank.h"

#include <vector>

struct IDirect3DIndexBuffer8;

namespace Graphics
{
// Meshes go into the open chunk, whose buffers stay locked until a draw or touch closes it; the
// next mesh after that opens a new chunk. Every chunk keeps the type and layout it was opened
// with. An unload discards the merged contents: the meshes must be added again. Not thread-safe.
class DXMeshBlock : public DXGeometry, public GeometryBank
{
public:
    // A chunk's room; a mesh goes in only while the chunk stays at most one below each.
    static constexpr uint32_t chunkVertices = 2000;
    static constexpr uint32_t chunkIndices = 4000;

    struct Chunk
    {
        IDirect3DVertexBuffer8* vertexBuffer = nullptr;
        // Null for point lists.
        IDirect3DIndexBuffer8* indexBuffer = nullptr;
        uint32_t baseVertex = 0;
        uint32_t firstIndex = 0;
        uint32_t vertexCount = 0;
        uint32_t indexCount = 0;
        uint32_t primitiveCount = 0;
        uint32_t primitiveType = 0;
        uint32_t vertexFormat = 0;
        uint32_t stride = 0;
    };

    DXMeshBlock();
    ~DXMeshBlock() override;
    DXMeshBlock(const DXMeshBlock&) = delete;
    DXMeshBlock& operator=(const DXMeshBlock&) = delete;

    bool Init(const std::string& name) override;
    const std::string& GetClassName() const override;
    std::string Describe() const override { return std::string(); }
    float GetLoadPriority() const override { return 1.0f; }
    int GetStep() const override { return vertexWrite_ || chunks_.empty() ? 0 : 1; }
    int GetMaxStep() const override { return 1; }
    // Closes the open chunk.
    void LoadToStep(int step) override;
    void Unload(int step) override;
    void Touch() override { LoadToStep(1); }
    void serialize(Brastel::Common::Serializer& serializer) override;

    const Box3* GetBoundingBox() const override { return &box_; }
    float GetRadius() const override { return radius_; }
    const Vector3* GetCenter() const override { return &center_; }
    uint32_t GetPrimitiveCount() const override { return primitiveCount_; }
    void Draw(const RenderItem& item) override;
    bool IntersectSegment(const Vector3&, const Vector3&, float*, Vector3*) override { return false; }
    IDirect3DVertexBuffer8* GetVertexBuffer() const override;
    CustomGeometry* GetCustomGeometry() override { return nullptr; }
    bool SetFromImage(const void*, size_t) override { return false; }

    void Clear() override;
    // Refuses (false, nothing changed) a geometry that is not a loadable DXMesh, a mesh of another
    // type or layout than the open chunk, a strip or fan, and a mesh too large for one chunk.
    bool AddMesh(Geometry* geometry, const Matrix4* transform) override;

    const std::vector<Chunk>& GetChunks() const { return chunks_; }
    uint32_t GetD3DPrimitiveType() const { return primitiveType_; }
    uint32_t GetStride() const { return stride_; }

private:
    bool openChunk(uint32_t type, uint32_t format, uint32_t stride);
    void closeChunk();

    std::vector<Chunk> chunks_;
    uint32_t primitiveCount_ = 0;
    uint32_t primitiveType_ = 0;
    uint32_t stride_ = 0;
    Box3 box_{Vector3(0, 0, 0), Vector3(0, 0, 0)};
    unsigned char* vertexWrite_ = nullptr;
    unsigned char* indexWrite_ = nullptr;
    Vector3 center_{0, 0, 0};
    float radius_ = 0;
};
} // namespace Graphics
