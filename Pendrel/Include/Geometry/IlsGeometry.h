// Graphics::IlsGeometry: bare positions and indices, streamed into the renderer's dynamic buffers at every draw.
#pragma once

#include "Pendrel/Include/Geometry/CustomGeometry.h"
#include "Pendrel/Include/Geometry/DXGeometry.h"

namespace Graphics
{
// For shapes that change from frame to frame: no load steps, no bounds, no buffers of its own.
// The vertex shader and every other state are the material's to set. Not thread-safe.
class IlsGeometry : public DXGeometry, public CustomGeometry
{
public:
    IlsGeometry() { vertexFormat_ = D3DFVF_XYZ; }

    bool Init(const std::string& name) override;
    const std::string& GetClassName() const override;
    std::string Describe() const override { return GetClassName(); }
    float GetLoadPriority() const override { return 0.0f; }
    int GetStep() const override { return 0; }
    int GetMaxStep() const override { return 0; }
    void LoadToStep(int) override {}
    void Unload(int) override {}
    void serialize(Brastel::Common::Serializer&) override {}

    const Box3* GetBoundingBox() const override;
    float GetRadius() const override { return 0.0f; }
    const Vector3* GetCenter() const override;
    uint32_t GetPrimitiveCount() const override;
    // Nothing without indices, or with an index past the positions.
    void Draw(const RenderItem& item) override;
    bool IntersectSegment(const Vector3&, const Vector3&, float*, Vector3*) override { return false; }
    IDirect3DVertexBuffer8* GetVertexBuffer() const override { return nullptr; }
    CustomGeometry* GetCustomGeometry() override { return this; }
    bool SetFromImage(const void*, size_t) override { return false; }

    void SetPrimitiveType(int type) override;
    void SetTransformed(bool) override {}
    void SetVertices(const std::vector<Vector3>& positions) override { positions_ = positions; }
    void SetIndices(const std::vector<uint16_t>& indices) override { indices_ = indices; }
    void SetNormals(const std::vector<Vector3>&) override {}
    void SetTexCoords(const std::vector<Vector3>&, int) override {}
    void SetColors(const std::vector<CustomColor>&) override {}
    int GetPrimitiveType() const override;
    bool IsTransformed() const override { return false; }
    const std::vector<Vector3>& GetVertices() override { return positions_; }
    const std::vector<uint16_t>& GetIndices() const override { return indices_; }
    const std::vector<Vector3>& GetNormals() const override;
    const std::vector<Vector3>& GetTexCoords(int set) const override;
    const std::vector<CustomColor>& GetColors() const override;
    bool HasTranslucentColors() const override { return false; }

    uint32_t GetD3DPrimitiveType() const { return primitiveType_; }

private:
    uint32_t primitiveType_ = 0;
    std::vector<Vector3> positions_;
    std::vector<uint16_t> indices_;
};
} // namespace Graphics
