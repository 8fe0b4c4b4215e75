// Graphics::DXMultiTextureMeshGE: a mesh with any number of texture-coordinate sets, written into
// the renderer's dynamic buffers from lists its caller keeps or that its render item names.
#pragma once

#include "Pendrel/Include/Geometry/CustomGeometry.h"
#include "Pendrel/Include/Geometry/DXGeometry.h"

#include <vector>

struct IDirect3DIndexBuffer8;

namespace Graphics
{
// The setters keep pointers to the caller's lists, which must outlive the mesh's loads and draws.
// A draw takes its primitive type and lists from the item's arguments: 0 the Direct3D type, 1
// positions, 2 indices, 3 colours, 4 and 5 texture sets (pointers to the lists, null for none),
// and rebuilds the dynamic buffers from them. Not thread-safe.
class DXMultiTextureMeshGE : public DXGeometry, public CustomGeometry
{
public:
    // The creator of the kinds "MultiTextureGE" and "DXMultiTextureMeshGE".
    static Resource* Create(int type, const std::string& kind);

    // Texture sets a vertex format can declare.
    static constexpr int maxTexSets = 8;

    DXMultiTextureMeshGE();

    bool Init(const std::string& name) override;
    const std::string& GetClassName() const override;
    std::string Describe() const override;
    float GetLoadPriority() const override { return 1.0f; }
    int GetStep() const override { return loaded_ ? 1 : 0; }
    int GetMaxStep() const override { return failed_ ? 0 : 1; }
    // Builds when edited and not loaded.
    void LoadToStep(int step) override;
    // Forgets the dynamic buffers, which stay the renderer's.
    void Unload(int step) override;
    void serialize(Brastel::Common::Serializer& serializer) override;

    const Box3* GetBoundingBox() const override { return &box_; }
    float GetRadius() const override { return radius_; }
    const Vector3* GetCenter() const override { return &center_; }
    uint32_t GetPrimitiveCount() const override { return primitiveCount_; }
    // Fewer than 5 arguments draw nothing and change nothing.
    void Draw(const RenderItem& item) override;
    bool IntersectSegment(const Vector3&, const Vector3&, float*, Vector3*) override { return false; }
    IDirect3DVertexBuffer8* GetVertexBuffer() const override { return vertexBuffer_; }
    CustomGeometry* GetCustomGeometry() override;
    bool SetFromImage(const void*, size_t) override { return false; }
    bool ReadPositions(std::vector<Vector3>& out) const override;

    // Every setter unloads first.
    void SetPrimitiveType(int type) override;
    void SetTransformed(bool) override;
    void SetVertices(const std::vector<Vector3>& positions) override;
    void SetIndices(const std::vector<uint16_t>& indices) override;
    void SetNormals(const std::vector<Vector3>& normals) override;
    // Grows the set list to set + 1 slots; a set outside 0 to 7 is refused.
    void SetTexCoords(const std::vector<Vector3>& coordinates, int set) override;
    void SetColors(const std::vector<CustomColor>& colors) override;
    int GetPrimitiveType() const override;
    bool IsTransformed() const override { return false; }
    // The caller's lists, an empty list when none is held.
    const std::vector<Vector3>& GetVertices() override;
    const std::vector<uint16_t>& GetIndices() const override;
    const std::vector<Vector3>& GetNormals() const override;
    // Also an empty list for a set past the set list.
    const std::vector<Vector3>& GetTexCoords(int set) const override;
    const std::vector<CustomColor>& GetColors() const override;
    bool HasTranslucentColors() const override { return translucent_; }

    IDirect3DIndexBuffer8* GetIndexBuffer() const { return indexBuffer_; }
    uint32_t GetVertexCount() const { return vertexCount_; }
    uint32_t GetIndexCount() const { return indexCount_; }
    uint32_t GetStride() const { return stride_; }
    size_t GetTexSetCount() const { return texSets_.size(); }

private:
    void build();

    bool loaded_ = false;
    bool failed_ = false;
    bool translucent_ = false;
    IDirect3DVertexBuffer8* vertexBuffer_ = nullptr;
    IDirect3DIndexBuffer8* indexBuffer_ = nullptr;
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
    std::vector<const std::vector<Vector3>*> texSets_;
    bool edited_ = false;
};
} // namespace Graphics
