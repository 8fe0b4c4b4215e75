// Graphics::DXFastMesh: a mesh built once into pooled buffers from lists its caller keeps.
#pragma once

#include "Pendrel/Include/Geometry/CustomGeometry.h"
#include "Pendrel/Include/Geometry/DXGeometry.h"

struct IDirect3DIndexBuffer8;

namespace Graphics
{
// The setters keep pointers to the caller's lists, which must outlive the mesh's loads; changed
// contents show at the next build (after an unload). No screen-space vertices, records or
// segment tests. Not thread-safe.
class DXFastMesh : public DXGeometry, public CustomGeometry
{
public:
    DXFastMesh() = default;
    // Gives its buffer ranges back.
    ~DXFastMesh() override;
    DXFastMesh(const DXFastMesh&) = delete;
    DXFastMesh& operator=(const DXFastMesh&) = delete;

    bool Init(const std::string& name) override;
    const std::string& GetClassName() const override;
    std::string Describe() const override;
    float GetLoadPriority() const override { return 1.0f; }
    int GetStep() const override { return loaded_ ? 1 : 0; }
    int GetMaxStep() const override { return failed_ ? 0 : 1; }
    // Builds when edited and not loaded.
    void LoadToStep(int step) override;
    void Unload(int step) override;
    void serialize(Brastel::Common::Serializer& serializer) override;

    const Box3* GetBoundingBox() const override { return &box_; }
    float GetRadius() const override { return radius_; }
    const Vector3* GetCenter() const override { return &center_; }
    uint32_t GetPrimitiveCount() const override;
    void Draw(const RenderItem& item) override;
    bool IntersectSegment(const Vector3&, const Vector3&, float*, Vector3*) override { return false; }
    IDirect3DVertexBuffer8* GetVertexBuffer() const override { return vertexBuffer_; }
    CustomGeometry* GetCustomGeometry() override;
    bool SetFromImage(const void*, size_t) override { return false; }

    void SetPrimitiveType(int type) override;
    void SetTransformed(bool) override {}
    void SetVertices(const std::vector<Vector3>& positions) override;
    void SetIndices(const std::vector<uint16_t>& indices) override;
    void SetNormals(const std::vector<Vector3>& normals) override;
    void SetTexCoords(const std::vector<Vector3>& coordinates, int set) override;
    void SetColors(const std::vector<CustomColor>& colors) override;
    int GetPrimitiveType() const override;
    bool IsTransformed() const override { return false; }
    // The caller's lists, an empty list when none is held.
    const std::vector<Vector3>& GetVertices() override;
    const std::vector<uint16_t>& GetIndices() const override;
    const std::vector<Vector3>& GetNormals() const override;
    const std::vector<Vector3>& GetTexCoords(int set) const override;
    const std::vector<CustomColor>& GetColors() const override;
    bool HasTranslucentColors() const override { return translucent_; }

    IDirect3DIndexBuffer8* GetIndexBuffer() const { return indexBuffer_; }
    uint32_t GetFirstVertex() const { return firstVertex_; }
    uint32_t GetFirstIndex() const { return firstIndex_; }
    uint32_t GetVertexCount() const { return vertexCount_; }
    uint32_t GetIndexCount() const { return indexCount_; }
    uint32_t GetStride() const { return stride_; }

private:
    void build();
    void freeVertexRange();
    void freeIndexRange();

    bool loaded_ = false;
    bool failed_ = false;
    bool built_ = false;
    bool translucent_ = false;
    IDirect3DVertexBuffer8* vertexBuffer_ = nullptr;
    IDirect3DIndexBuffer8* indexBuffer_ = nullptr;
    uint32_t firstVertex_ = 0;
    uint32_t firstIndex_ = 0;
    // The sizes the ranges were taken for: the caller may grow a list behind the mesh's back.
    uint32_t vertexRoom_ = 0;
    uint32_t indexRoom_ = 0;
    uint32_t vertexCount_ = 0;
    uint32_t indexCount_ = 0;
    uint32_t primitiveCount_ = 0;
    uint32_t primitiveType_ = 0;
    uint32_t stride_ = 0;
    Box3 box_{Vector3(0, 0, 0), Vector3(0, 0, 0)};
    Vector3 center_{0, 0, 0};
    float radius_ = 0;
    const std::vector<Vector3>* positions_ = nullptr;
    const std::vector<uint16_t>* indices_ = nullptr;
    const std::vector<Vector3>* normals_ = nullptr;
    const std::vector<CustomColor>* colors_ = nullptr;
    const std::vector<Vector3>* texCoords_ = nullptr;
    bool edited_ = false;
};
} // namespace Graphics
