// Graphics::DXFixedMesh: a mesh written into the renderer's dynamic buffers at every draw.
#pragma once

#include "Pendrel/Include/Geometry/CustomGeometry.h"
#include "Pendrel/Include/Geometry/DXGeometry.h"

namespace Graphics
{
// Keeps pointers to the caller's lists (they must outlive its draws) and no buffers of its own;
// every draw reads the lists afresh. Its box stays all zeros. Not thread-safe.
class DXFixedMesh : public DXGeometry, public CustomGeometry
{
public:
    DXFixedMesh();

    bool Init(const std::string& name) override;
    const std::string& GetClassName() const override;
    std::string Describe() const override;
    float GetLoadPriority() const override { return 1.0f; }
    // Runs from 0 up to the single step that GetMaxStep allows.
    int GetStep() const override { return step_; }
    int GetMaxStep() const override { return 1; }
    // Only marks the mesh ready.
    void LoadToStep(int step) override;
    void Unload(int step) override;
    void serialize(Brastel::Common::Serializer& serializer) override;

    const Box3* GetBoundingBox() const override;
    float GetRadius() const override { return radius_; }
    const Vector3* GetCenter() const override { return &center_; }
    // Set by the last draw.
    uint32_t GetPrimitiveCount() const override { return primitiveCount_; }
    void Draw(const RenderItem& item) override;
    // Always false: segment tests never hit this mesh, whatever its lists hold.
    bool IntersectSegment(const Vector3&, const Vector3&, float*, Vector3*) override { return false; }
    // Null because the mesh owns no vertex buffer; a reader that wants its vertices goes through
    // GetCustomGeometry instead, which answers this object itself.
    IDirect3DVertexBuffer8* GetVertexBuffer() const override { return nullptr; }
    CustomGeometry* GetCustomGeometry() override { return this; }
    // Always false: a model file's mesh record cannot feed this mesh, so it is drawn only from the
    // lists its setters name.
    bool SetFromImage(const void*, size_t) override { return false; }

    void SetPrimitiveType(int type) override;
    // Ignored, and IsTransformed answers false, so positions are always taken as model space,
    // never as screen pixels.
    void SetTransformed(bool) override {}
    void SetVertices(const std::vector<Vector3>& positions) override;
    void SetIndices(const std::vector<uint16_t>& indices) override;
    void SetNormals(const std::vector<Vector3>& normals) override;
    void SetTexCoords(const std::vector<Vector3>& coordinates, int set) override;
    void SetColors(const std::vector<CustomColor>& colors) override;
    int GetPrimitiveType() const override;
    bool IsTransformed() const override { return false; }
    const std::vector<Vector3>& GetVertices() override;
    const std::vector<uint16_t>& GetIndices() const override;
    const std::vector<Vector3>& GetNormals() const override;
    const std::vector<Vector3>& GetTexCoords(int set) const override;
    const std::vector<CustomColor>& GetColors() const override;
    bool HasTranslucentColors() const override { return translucent_; }

private:
    bool loaded_ = false;
    int step_ = 0;
    bool translucent_ = false;
    uint32_t vertexCount_ = 0;
    uint32_t indexCount_ = 0;
    uint32_t primitiveCount_ = 0;
    uint32_t primitiveType_ = 0;
    uint32_t stride_ = 0;
    Vector3 center_{0, 0, 0};
    float radius_ = 0;
    // Each list pointer is null until its setter runs and then aliases the caller's vector, so a
    // later change to that vector shows at the next draw without another set.
    const std::vector<Vector3>* positions_ = nullptr;
    const std::vector<uint16_t>* indices_ = nullptr;
    const std::vector<Vector3>* normals_ = nullptr;
    const std::vector<CustomColor>* colors_ = nullptr;
    const std::vector<Vector3>* texCoords_ = nullptr;
};
} // namespace Graphics
