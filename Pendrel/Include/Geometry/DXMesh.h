// Graphics::DXMesh: the default geometry, built from a model file's mesh record or from its description.
#pragma once

#include "Pendrel/Include/Geometry/CustomGeometry.h"
#include "Pendrel/Include/Geometry/DXGeometry.h"
#include "platform/d3dx/d3dx8mesh.h"

struct Matrix4;
struct IDirect3DIndexBuffer8;

namespace Graphics
{
// Loads into ranges of the renderer's pooled buffers in one step, at once when touched. A mesh
// from a record points into the record's block, which must outlive it. Not thread-safe.
class DXMesh : public DXGeometry, public CustomGeometry
{
public:
    DXMesh();
    // Gives its buffer ranges back.
    ~DXMesh() override;
    DXMesh(const DXMesh&) = delete;
    DXMesh& operator=(const DXMesh&) = delete;

    bool Init(const std::string& name) override;
    const std::string& GetClassName() const override;
    std::string Describe() const override;
    float GetLoadPriority() const override { return 1.0f; }
    int GetStep() const override { return loaded_ ? 1 : 0; }
    int GetMaxStep() const override { return failed_ ? 0 : 1; }
    void LoadToStep(int step) override;
    void Unload(int step) override;
    // Loads at once, without the manager's queue.
    void Touch() override;
    void serialize(Brastel::Common::Serializer& serializer) override;

    const Box3* GetBoundingBox() const override { return &box_; }
    float GetRadius() const override { return radius_; }
    const Vector3* GetCenter() const override { return &center_; }
    uint32_t GetPrimitiveCount() const override;
    // A first item argument turns alpha testing on with that reference; it is not restored.
    void Draw(const RenderItem& item) override;
    // Triangle lists only.
    bool IntersectSegment(const Vector3& start, const Vector3& end, float* fraction, Vector3* normal) override;
    IDirect3DVertexBuffer8* GetVertexBuffer() const override { return vertexBuffer_; }
    // The description part. Asking it changes nothing: a mesh from a record builds from its
    // description only after a setter, and from its record again after SetFromImage.
    CustomGeometry* GetCustomGeometry() override;
    bool DrawsDescription() const override { return edited_ || !hasImage(); }
    bool SetFromImage(const void* record, size_t available) override;
    bool ReadPositions(std::vector<Vector3>& out) const override;

    void SetPrimitiveType(int type) override;
    void SetTransformed(bool transformed) override;
    void SetVertices(const std::vector<Vector3>& positions) override;
    void SetIndices(const std::vector<uint16_t>& indices) override;
    void SetNormals(const std::vector<Vector3>& normals) override;
    void SetTexCoords(const std::vector<Vector3>& coordinates, int set) override;
    void SetColors(const std::vector<CustomColor>& colors) override;
    int GetPrimitiveType() const override;
    bool IsTransformed() const override { return transformed_; }
    // An empty list is first grown to 20 zero positions.
    const std::vector<Vector3>& GetVertices() override;
    const std::vector<uint16_t>& GetIndices() const override { return indices_; }
    const std::vector<Vector3>& GetNormals() const override { return normals_; }
    const std::vector<Vector3>& GetTexCoords(int) const override { return texCoords_; }
    const std::vector<CustomColor>& GetColors() const override { return colors_; }
    bool HasTranslucentColors() const override { return translucent_; }

    // Writes the vertices: a record's in its own layout, an edited description's (one per
    // position) in its model-space layout. With a transform each position is transformed and each
    // normal rotated. False, writing nothing, when there is nothing to copy.
    bool CopyVertices(void* destination, const Matrix4* transform);
    // Writes the indices (a record's, or an edited description's list) as 16-bit values, each
    // raised by `base`. False, writing nothing, when one would not fit 16 bits or there is
    // nothing to copy.
    bool CopyIndices(uint16_t* destination, uint32_t base) const;

    // Reads an X file into a system-memory mesh of `format`: optionally centred on its bounding
    // sphere (and scaled to unit radius), optionally with spherical texture coordinates, then
    // welded, given fresh normals and ordered for the vertex cache. The index bits of the result
    // (16, or 32 when 16 cannot hold it), 0 with no mesh on failure.
    static int LoadXMesh(const char* file, DWORD format, IDirect3DDevice8* device, bool center, bool spherical,
                         bool unitSize, ID3DXMesh** mesh);

    // The ranges and counts of the last load or record, for readers of the buffers.
    IDirect3DIndexBuffer8* GetIndexBuffer() const { return indexBuffer_; }
    uint32_t GetFirstVertex() const { return firstVertex_; }
    uint32_t GetFirstIndex() const { return firstIndex_; }
    uint32_t GetVertexCount() const { return vertexCount_; }
    uint32_t GetIndexCount() const { return indexCount_; }
    uint32_t GetStride() const { return stride_; }
    uint32_t GetIndexSize() const { return indexSize_; }
    // The Direct3D primitive type.
    uint32_t GetD3DPrimitiveType() const { return primitiveType_; }

private:
    bool hasImage() const { return imageVertices_ != nullptr; }
    // Every setter switches the mesh to its description, once; questions leave a record mesh as it is.
    void startEditing();
    void loadImage();
    void loadDescription();
    void freeVertexRange();
    void freeIndexRange();
    // The vertex format the description builds in its model-space layout.
    uint32_t descriptionFormat() const;
    // Writes the description's vertices in a model-space layout of `format`; true when a colour
    // is translucent.
    bool writeDescription(unsigned char* out, uint32_t format, uint32_t stride, const Matrix4* transform) const;
    bool writeTransformed(unsigned char* out) const;
    uint32_t imageIndex(uint32_t i) const;
    Vector3 imagePosition(uint32_t vertex) const;

    bool loaded_ = false;
    bool failed_ = false;
    bool transformed_ = false;
    bool translucent_ = false;
    IDirect3DVertexBuffer8* vertexBuffer_ = nullptr;
    IDirect3DIndexBuffer8* indexBuffer_ = nullptr;
    uint32_t firstVertex_ = 0;
    uint32_t firstIndex_ = 0;
    // The sizes the ranges were taken for; a larger build takes new ones.
    uint32_t vertexRoom_ = 0;
    uint32_t indexRoom_ = 0;
    uint32_t vertexCount_ = 0;
    uint32_t indexCount_ = 0;
    uint32_t primitiveCount_ = 0;
    uint32_t primitiveType_ = 0;
    uint32_t stride_ = 0;
    Box3 box_{Vector3(0, 0, 0), Vector3(0, 0, 0)};
    const unsigned char* imageVertices_ = nullptr;
    const unsigned char* imageIndices_ = nullptr;
    uint32_t indexSize_ = 2;
    Vector3 center_{0, 0, 0};
    float radius_ = 0;
    std::vector<Vector3> positions_;
    std::vector<uint16_t> indices_;
    std::vector<Vector3> normals_;
    std::vector<CustomColor> colors_;
    std::vector<Vector3> texCoords_;
    bool edited_ = false;
};
} // namespace Graphics
