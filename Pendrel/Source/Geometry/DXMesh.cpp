// Graphics::DXMesh: loading into the pooled buffers, drawing, the segment test and the copies.
#include "Pendrel/Include/Geometry/DXMesh.h"

#include "Pendrel/Include/Geometry/MeshRecord.h"
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Renderer/RenderItem.h"
#include "math/Matrix.h"
#include "platform/d3dx/mesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Graphics
{
namespace
{
// Screen-space layout of x, y, z, rhw, diffuse, specular and one 2D coordinate pair, in the order
// writeTransformed writes them.
constexpr uint32_t transformedFormat = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;
// Number of zero positions GetVertices hands out when the mesh has none.
constexpr size_t emptyVertices = 20;

// Float to integer without leaving the int32 range (the data may hold anything).
int32_t truncated(double v)
{
    // NaN would pass through clamp unchanged, so it maps to 0 first; 3e10 clamps to 2147483647.
    if (std::isnan(v)) return 0;
    return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

// Whole primitives only: 7 indices give 3 lines or 2 triangles. Any type other than points and
// lines is counted as triangles.
uint32_t countByType(uint32_t type, uint32_t indices)
{
    switch (type)
    {
    case D3DPT_POINTLIST: return indices;
    case D3DPT_LINELIST: return indices / 2;
    default: return indices / 3;
    }
}

// Each call writes one field and moves the cursor past it, so successive calls lay out a vertex
// field by field.
void put(unsigned char*& out, const void* value, size_t size)
{
    std::memcpy(out, value, size);
    out += size;
}

Vector3 readVector(const unsigned char* at)
{
    Vector3 v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// Channels times 255, truncated, low bytes packed A, R, G, B.
DWORD packTruncated(const CustomColor& c)
{
    // For example, 0.5 gives 127.5, which truncates to 127. Values above 1 keep only the low byte:
    // 1.2 gives 306, which becomes 0x32.
    auto byte = [](float v) { return static_cast<DWORD>(truncated(static_cast<double>(v) * 255.0)) & 0xFF; };
    return byte(c.a) << 24 | byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b);
}

// Channels times 255, rounded to the nearest, low bytes packed A, R, G, B.
DWORD packRounded(const CustomColor& c)
{
    auto byte = [](float v) {
        // Under the default rounding mode, 0.5 gives 127.5, which rounds to 128 (ties go to even),
        // where packTruncated would give 127.
        return static_cast<DWORD>(truncated(std::nearbyint(static_cast<double>(v) * 255.0))) & 0xFF;
    };
    return byte(c.a) << 24 | byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b);
}

// Colour used for vertices past the end of the colour list in writeDescription.
constexpr CustomColor white{1.0f, 1.0f, 1.0f, 1.0f};
} // namespace

DXMesh::DXMesh() = default;

DXMesh::~DXMesh()
{
    // Both ranges are handed back to the renderer's pools.
    freeVertexRange();
    freeIndexRange();
}

bool DXMesh::Init(const std::string& name)
{
    SetName(name);
    return true;
}

const std::string& DXMesh::GetClassName() const
{
    static const std::string name = "DXMesh";
    return name;
}

std::string DXMesh::Describe() const
{
    return "DXMesh. Progress..........[50% done]";
}

void DXMesh::LoadToStep(int)
{
    // An edited mesh builds its buffers from its lists; any other mesh copies from the record set
    // by SetFromImage.
    if (edited_)
        loadDescription();
    else
        loadImage();
}

void DXMesh::Unload(int step)
{
    // Only an unload to step 0 frees the ranges; positive steps keep them.
    if (step > 0) return;
    freeVertexRange();
    freeIndexRange();
    translucent_ = false;
    loaded_ = false;
}

void DXMesh::Touch()
{
    // Both loaders return at once while loaded_ is set, so this only does work after something has
    // marked the mesh unloaded.
    LoadToStep(1);
}

void DXMesh::serialize(Brastel::Common::Serializer&) {}

void DXMesh::freeVertexRange()
{
    // With no renderer the range cannot be handed back, but the fields are cleared either way.
    if (::renderer && vertexBuffer_) ::renderer->FreeVertices(vertexBuffer_);
    vertexBuffer_ = nullptr;
    firstVertex_ = 0;
    vertexRoom_ = 0;
}

void DXMesh::freeIndexRange()
{
    if (::renderer && indexBuffer_) ::renderer->FreeIndices(indexBuffer_);
    indexBuffer_ = nullptr;
    firstIndex_ = 0;
    indexRoom_ = 0;
}

bool DXMesh::SetFromImage(const void* record, size_t available)
{
    MeshRecord r;
    // On a failed check the function returns before any member is changed.
    if (!checkMeshRecord(record, available, r, nullptr)) return false;
    vertexCount_ = r.vertexCount;
    indexCount_ = r.indexCount;
    primitiveType_ = r.primitiveType;
    // Strips and fans keep the earlier primitive count; only the three list types derive one from
    // the index count.
    if (r.primitiveType == D3DPT_POINTLIST || r.primitiveType == D3DPT_LINELIST ||
        r.primitiveType == D3DPT_TRIANGLELIST)
        primitiveCount_ = countByType(r.primitiveType, r.indexCount);
    vertexFormat_ = r.vertexFormat;
    stride_ = r.stride;
    // Index width is stored in bits: 16 gives 2-byte indices and 32 gives 4-byte indices.
    indexSize_ = r.indexBits / 8;
    box_ = Box3(Vector3(r.boxMin[0], r.boxMin[1], r.boxMin[2]), Vector3(r.boxMax[0], r.boxMax[1], r.boxMax[2]));
    radius_ = r.radius;
    center_ = Vector3(r.center[0], r.center[1], r.center[2]);
    const auto* base = static_cast<const unsigned char*>(record);
    // Only pointers into the record are kept, so its memory is read again by loadImage,
    // IntersectSegment, ReadPositions and the copies.
    imageVertices_ = base + r.vertexOffset;
    imageIndices_ = base + r.indexOffset;
    // The record replaces any description.
    edited_ = false;
    // The loaded ranges were sized for the earlier data.
    loaded_ = false;
    failed_ = false;
    return true;
}

void DXMesh::loadImage()
{
    // A loaded mesh is not reloaded; SetFromImage and Unload clear this flag.
    if (loaded_) return;
    if (!hasImage())
    {
        failed_ = true;
        return;
    }
    DXRenderer* r = ::renderer;
    // The vertex range is given back before a new one is taken, and the index range only after the
    // vertex allocation succeeds.
    freeVertexRange();
    IDirect3DVertexBuffer8* vertices = nullptr;
    IDirect3DIndexBuffer8* indices = nullptr;
    int first = 0;
    // The renderer returns a shared buffer and, in first, where this mesh's range begins inside
    // it.
    bool ok = r && SUCCEEDED(r->AllocVertices(vertexFormat_, static_cast<int>(vertexCount_), &vertices, &first,
                                              D3DUSAGE_WRITEONLY));
    if (ok)
    {
        vertexBuffer_ = vertices;
        firstVertex_ = static_cast<uint32_t>(first);
        vertexRoom_ = vertexCount_;
        freeIndexRange();
        ok = SUCCEEDED(r->AllocIndices(static_cast<int>(indexSize_), static_cast<int>(indexCount_), &indices, &first,
                                       D3DUSAGE_WRITEONLY));
        if (ok)
        {
            indexBuffer_ = indices;
            firstIndex_ = static_cast<uint32_t>(first);
            indexRoom_ = indexCount_;
        }
    }
    // A failed allocation gives back whatever was taken and leaves the mesh unloaded. failed_ is
    // not set on this path.
    if (!ok)
    {
        Unload(0);
        return;
    }
    BYTE* data = nullptr;
    if (vertexCount_ > 0)
    {
        // Lock offsets are in bytes: first vertex 100 at a 24-byte stride locks from byte 2400.
        if (FAILED(vertexBuffer_->Lock(firstVertex_ * stride_, vertexCount_ * stride_, &data, 0)))
        {
            Unload(0);
            return;
        }
        std::memcpy(data, imageVertices_, static_cast<size_t>(vertexCount_) * stride_);
        vertexBuffer_->Unlock();
    }
    if (indexCount_ > 0)
    {
        // Same byte offset rule for indices, using the record's index width.
        if (FAILED(indexBuffer_->Lock(firstIndex_ * indexSize_, indexCount_ * indexSize_, &data, 0)))
        {
            Unload(0);
            return;
        }
        std::memcpy(data, imageIndices_, static_cast<size_t>(indexCount_) * indexSize_);
        indexBuffer_->Unlock();
    }
    loaded_ = true;
}

uint32_t DXMesh::descriptionFormat() const
{
    // The flags fix the in-vertex order as position, normal, diffuse, texture, which is the order
    // writeDescription writes.
    uint32_t format = D3DFVF_XYZ;
    if (!normals_.empty()) format |= D3DFVF_NORMAL;
    if (!colors_.empty()) format |= D3DFVF_DIFFUSE;
    if (!texCoords_.empty()) format |= D3DFVF_TEX1;
    return format;
}

void DXMesh::loadDescription()
{
    if (loaded_) return;
    // Indices past the positions would draw and test outside the mesh.
    const bool indicesFit =
        std::all_of(indices_.begin(), indices_.end(), [&](uint16_t i) { return i < positions_.size(); });
    // Bad input sets failed_ and returns without touching the current ranges.
    if (positions_.empty() || !indicesFit)
    {
        failed_ = true;
        return;
    }
    translucent_ = false;
    vertexCount_ = static_cast<uint32_t>(positions_.size());
    indexCount_ = static_cast<uint32_t>(indices_.size());
    // The lists hold 16-bit indices, whatever width a previous record used.
    indexSize_ = 2;
    const uint32_t format = transformed_ ? transformedFormat : descriptionFormat();
    // A new layout changes the stride, so the old vertex range no longer fits.
    if (format != vertexFormat_)
    {
        freeVertexRange();
        vertexFormat_ = format;
        stride_ = D3DXGetFVFVertexSize(format);
    }
    // A range taken for fewer vertices or indices than now is given back.
    if (vertexBuffer_ && vertexCount_ > vertexRoom_) freeVertexRange();
    if (indexBuffer_ && indexCount_ > indexRoom_) freeIndexRange();

    DXRenderer* r = ::renderer;
    bool ok = r != nullptr;
    int first = 0;
    // A range kept from an earlier load is reused when it is big enough; a new one is sized to the
    // current count, and vertexRoom_ records that size.
    if (ok && !vertexBuffer_)
    {
        ok = SUCCEEDED(r->AllocVertices(vertexFormat_, static_cast<int>(vertexCount_), &vertexBuffer_, &first,
                                        D3DUSAGE_WRITEONLY));
        if (ok)
        {
            firstVertex_ = static_cast<uint32_t>(first);
            vertexRoom_ = vertexCount_;
        }
        else
            vertexBuffer_ = nullptr;
    }
    // Without indices the mesh draws its vertices in order and keeps no index range.
    if (indexCount_ == 0)
        freeIndexRange();
    else if (ok && !indexBuffer_)
    {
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
    if (ok) ok = SUCCEEDED(vertexBuffer_->Lock(firstVertex_ * stride_, vertexCount_ * stride_, &data, 0));
    if (!ok)
    {
        // Unlike loadImage, a failure here also marks the mesh as failed.
        Unload(0);
        failed_ = true;
        return;
    }
    // Both writers report whether any vertex alpha is below 255.
    translucent_ = transformed_ ? writeTransformed(data) : writeDescription(data, vertexFormat_, stride_, nullptr);
    vertexBuffer_->Unlock();
    if (indexBuffer_)
    {
        if (FAILED(indexBuffer_->Lock(firstIndex_ * 2, indexCount_ * 2, &data, 0)))
        {
            Unload(0);
            failed_ = true;
            return;
        }
        std::memcpy(data, indices_.data(), indices_.size() * sizeof(uint16_t));
        indexBuffer_->Unlock();
    }
    // The count is set only after both writes succeed, from the current primitive type.
    primitiveCount_ = countByType(primitiveType_, indexCount_);
    loaded_ = true;
}

bool DXMesh::writeDescription(unsigned char* out, uint32_t format, uint32_t stride, const Matrix4* transform) const
{
    bool translucent = false;
    // Each vertex starts at i times the given stride. The stride is passed in so CopyVertices can
    // write in the description's own layout.
    for (size_t i = 0; i < positions_.size(); ++i)
    {
        unsigned char* at = out + i * stride;
        Vector3 p = positions_[i];
        // Positions take the full transform, while normals are only rotated by transform->rot.
        if (transform) transform->transformPointInPlace(p);
        put(at, &p, sizeof p);
        // Lists shorter than the positions read as zero (white for colours).
        if (format & D3DFVF_NORMAL)
        {
            Vector3 n = i < normals_.size() ? normals_[i] : Vector3();
            if (transform) n.rotateBy(transform->rot);
            put(at, &n, sizeof n);
        }
        if (format & D3DFVF_DIFFUSE)
        {
            const DWORD color = packTruncated(i < colors_.size() ? colors_[i] : white);
            // For example, alpha 0.99 packs to 252, which makes the mesh translucent.
            if ((color >> 24) < 0xFF) translucent = true;
            put(at, &color, sizeof color);
        }
        if (format & D3DFVF_TEX1)
        {
            const Vector3 t = i < texCoords_.size() ? texCoords_[i] : Vector3();
            // TEX1 holds one 2D pair, so z is dropped.
            put(at, &t.x, sizeof t.x);
            put(at, &t.y, sizeof t.y);
        }
    }
    return translucent;
}

bool DXMesh::writeTransformed(unsigned char* out) const
{
    bool translucent = false;
    const float zero = 0.0f, one = 1.0f;
    const DWORD specular = 0;
    for (size_t i = 0; i < positions_.size(); ++i)
    {
        unsigned char* at = out + i * stride_;
        // x and y are used as screen coordinates, with z 0 and rhw 1.
        put(at, &positions_[i].x, sizeof(float));
        put(at, &positions_[i].y, sizeof(float));
        put(at, &zero, sizeof zero);
        put(at, &one, sizeof one);
        // Missing colours default to opaque white; given colours are rounded rather than
        // truncated.
        const DWORD color = i < colors_.size() ? packRounded(colors_[i]) : 0xFFFFFFFFu;
        if ((color >> 24) < 0xFF) translucent = true;
        put(at, &color, sizeof color);
        put(at, &specular, sizeof specular);
        const Vector3 t = i < texCoords_.size() ? texCoords_[i] : Vector3();
        put(at, &t.x, sizeof t.x);
        put(at, &t.y, sizeof t.y);
    }
    return translucent;
}

uint32_t DXMesh::GetPrimitiveCount() const
{
    // For an edited mesh the count comes from the current list, so it is right even before the
    // next load.
    if (!edited_) return primitiveCount_;
    return countByType(primitiveType_, static_cast<uint32_t>(indices_.size()));
}

void DXMesh::Draw(const RenderItem& item)
{
    if (!loaded_) return;
    DXRenderer* r = ::renderer;
    IDirect3DDevice8* device = r ? r->GetDevice() : nullptr;
    if (!device) return;
    // A first argument enables alpha testing: only pixels whose alpha is above it pass, so 128.0
    // gives reference 128. These states stay set after the draw.
    if (item.arguments.size() > 0)
    {
        r->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
        r->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
        r->SetRenderState(D3DRS_ALPHAREF, static_cast<DWORD>(truncated(item.arguments.at(0))));
    }
    const D3DPRIMITIVETYPE type = static_cast<D3DPRIMITIVETYPE>(primitiveType_);
    // Points always draw unindexed, and so does any type when the mesh holds no index range.
    const bool indexed = type != D3DPT_POINTLIST && indexBuffer_;
    // A point list draws its vertices in order: never more than it has.
    const uint32_t count = indexed ? primitiveCount_ : std::min(primitiveCount_, vertexCount_);
    if (count == 0) return;
    DWORD zEnable = TRUE;
    if (transformed_)
    {
        // Screen-space vertices draw with depth testing off. The previous Z state is read first
        // and restored after the draw.
        device->GetRenderState(D3DRS_ZENABLE, &zEnable);
        r->SetRenderState(D3DRS_ZENABLE, FALSE);
    }
    r->SetStreamSource(vertexBuffer_, stride_);
    if (indexed)
    {
        // The base vertex makes the stored indices, which count from the mesh's own first vertex,
        // read inside its range of the shared buffer: with firstVertex_ 100, index 5 reads vertex
        // 105.
        device->SetIndices(indexBuffer_, firstVertex_);
        device->DrawIndexedPrimitive(type, 0, vertexCount_, firstIndex_, count);
    }
    else
        device->DrawPrimitive(type, firstVertex_, count);
    if (transformed_) r->SetRenderState(D3DRS_ZENABLE, zEnable);
}

uint32_t DXMesh::imageIndex(uint32_t i) const
{
    // Reads one index at the width the record was loaded with; memcpy allows any alignment.
    if (indexSize_ == 4)
    {
        uint32_t v = 0;
        std::memcpy(&v, imageIndices_ + static_cast<size_t>(i) * 4, 4);
        return v;
    }
    uint16_t v = 0;
    std::memcpy(&v, imageIndices_ + static_cast<size_t>(i) * 2, 2);
    return v;
}

Vector3 DXMesh::imagePosition(uint32_t vertex) const
{
    // Position is the first field of every vertex, so a vertex's first 12 bytes are its x, y and
    // z.
    return readVector(imageVertices_ + static_cast<size_t>(vertex) * stride_);
}

bool DXMesh::IntersectSegment(const Vector3& start, const Vector3& end, float* fraction, Vector3* normal)
{
    // Only triangle lists are tested; any other type reports no hit.
    if (primitiveType_ != D3DPT_TRIANGLELIST) return false;
    if (!box_.intersectsSegment(start, end)) return false;
    // With no fraction given, best starts at 2, so any crossing, which always has t between 0 and
    // 1, is accepted. A given fraction accepts only hits nearer than it.
    const float given = fraction ? *fraction : 2.0f;
    float best = given;
    // When neither the fraction nor the normal is wanted, the first hit ends the search.
    bool quick = !fraction && !normal;
    auto test = [&](const Vector3& p1, const Vector3& p2, const Vector3& p3) {
        const Vector3 u = p2 - p1, v = p3 - p1;
        const Vector3 n = u.cross(v);
        const float da = n.dot(start - p1), db = n.dot(end - p1);
        // Ends on the same side of the triangle's plane, or on it, cannot cross it.
        if (da * db >= 0) return false;
        // For example, da 3 and db -1 give t = 3/4, three quarters of the way from start to end.
        const float t = da / (da - db);
        if (t >= best) return false;
        const Vector3 h = end * t + start * (1 - t);
        const Vector3 w = h - p1;
        const float uu = u.dot(u), uv = u.dot(v), vv = v.dot(v), wu = w.dot(u), wv = w.dot(v);
        const float d = 1 / (uv * uv - uu * vv);
        // s and q are the hit point's weights along u and v; it lies in the triangle when both are
        // non-negative and their sum is at most 1.
        const float s = (uv * wv - vv * wu) * d, q = (uv * wu - uu * wv) * d;
        if (!(s >= 0 && q >= 0 && s + q <= 1)) return false;
        best = t;
        // The normal follows the winding p1, p2, p3. Each nearer hit overwrites it, so it ends as
        // the nearest hit's normal.
        if (normal) *normal = n.normalized();
        return true;
    };
    if (edited_)
    {
        const size_t n = positions_.size();
        for (size_t k = 0; k + 2 < indices_.size(); k += 3)
        {
            const uint16_t a = indices_[k], b = indices_[k + 1], c = indices_[k + 2];
            // Triangles that use an index past the positions are skipped.
            if (a >= n || b >= n || c >= n) continue;
            if (test(positions_[a], positions_[b], positions_[c]) && quick) return true;
        }
    }
    else if (hasImage())
    {
        // Record meshes read three indices per primitive, starting at k * 3.
        for (uint32_t k = 0; k < primitiveCount_; ++k)
        {
            const Vector3 a = imagePosition(imageIndex(k * 3)), b = imagePosition(imageIndex(k * 3 + 1)),
                          c = imagePosition(imageIndex(k * 3 + 2));
            if (test(a, b, c) && quick) return true;
        }
    }
    // best is still above 1 only when nothing was hit and no fraction below 1 was given.
    if (best > 1) return false;
    // With a fraction given, best still equal to it means nothing nearer was found.
    if (fraction && best >= given) return false;
    if (fraction) *fraction = best;
    return true;
}

CustomGeometry* DXMesh::GetCustomGeometry()
{
    return this;
}

void DXMesh::startEditing()
{
    failed_ = false;
    // The switch to editing happens once; later edits keep the lists and any ranges.
    if (edited_) return;
    // The buffers hold the record's layout and sizes.
    Unload(0);
    edited_ = true;
}

bool DXMesh::ReadPositions(std::vector<Vector3>& out) const
{
    out.clear();
    if (!edited_ && hasImage())
    {
        out.reserve(vertexCount_);
        // A record mesh reads each position from the record; an edited mesh returns its list. Both
        // paths return true, even when out ends empty.
        for (uint32_t v = 0; v < vertexCount_; ++v) out.push_back(imagePosition(v));
    }
    else
        out = positions_;
    return true;
}

void DXMesh::SetPrimitiveType(int type)
{
    switch (type)
    {
    case customPoints: primitiveType_ = D3DPT_POINTLIST; break;
    case customLines: primitiveType_ = D3DPT_LINELIST; break;
    case customTriangles: primitiveType_ = D3DPT_TRIANGLELIST; break;
    // Unknown values change nothing and do not start editing.
    default: return;
    }
    startEditing();
    loaded_ = false;
}

void DXMesh::SetTransformed(bool transformed)
{
    startEditing();
    // Switching between screen-space and world vertices changes the layout, so the ranges are
    // freed.
    if (transformed != transformed_) Unload(0);
    transformed_ = transformed;
}

void DXMesh::SetVertices(const std::vector<Vector3>& positions)
{
    startEditing();
    // A longer list cannot fit the current range, so it is given back; shorter lists keep it.
    if (positions.size() > positions_.size()) freeVertexRange();
    positions_ = positions;
    loaded_ = false;
    // An empty list leaves the previous box, centre and radius in place.
    if (positions_.empty()) return;
    Box3 box;
    for (const Vector3& p : positions_) box.extend(p);
    box_ = box;
    center_ = box.center();
    radius_ = box.diagonal() * 0.5f;
}

void DXMesh::SetIndices(const std::vector<uint16_t>& indices)
{
    startEditing();
    // Same rule as for positions: only a longer list gives back the index range.
    if (indices.size() > indices_.size()) freeIndexRange();
    indices_ = indices;
    loaded_ = false;
}

void DXMesh::SetNormals(const std::vector<Vector3>& normals)
{
    startEditing();
    normals_ = normals;
    loaded_ = false;
}

void DXMesh::SetTexCoords(const std::vector<Vector3>& coordinates, int)
{
    startEditing();
    texCoords_ = coordinates;
    loaded_ = false;
}

void DXMesh::SetColors(const std::vector<CustomColor>& colors)
{
    startEditing();
    colors_ = colors;
    loaded_ = false;
}

int DXMesh::GetPrimitiveType() const
{
    switch (primitiveType_)
    {
    case D3DPT_POINTLIST: return customPoints;
    case D3DPT_LINELIST: return customLines;
    default: return customTriangles;
    }
}

const std::vector<Vector3>& DXMesh::GetVertices()
{
    if (positions_.empty())
    {
        // A mesh drawn from its record is only asked: its description stays as it is.
        static const std::vector<Vector3> zeros(emptyVertices, Vector3());
        // When the description is drawn, the zero list becomes the mesh's own positions, so later
        // calls return that stored list.
        if (!DrawsDescription()) return zeros;
        positions_ = zeros;
    }
    return positions_;
}

bool DXMesh::CopyVertices(void* destination, const Matrix4* transform)
{
    auto* out = static_cast<unsigned char*>(destination);
    if (edited_)
    {
        if (positions_.empty()) return false;
        const uint32_t format = descriptionFormat();
        // Edited meshes are written in descriptionFormat with its own stride, even when the mesh
        // is transformed and was loaded in the screen-space layout.
        translucent_ = writeDescription(out, format, D3DXGetFVFVertexSize(format), transform);
        return true;
    }
    if (!hasImage()) return false;
    // Nothing to copy: the destination may be a buffer of no bytes.
    if (vertexCount_ == 0) return true;
    // Record vertices are copied whole. Then each position is moved and, when the layout has a
    // normal, that normal is rotated in place at its offset.
    std::memcpy(out, imageVertices_, static_cast<size_t>(vertexCount_) * stride_);
    if (!transform) return true;
    platform::d3dx::VertexLayout layout;
    // If vertexLayout cannot read the format, normals stay as copied.
    const bool normals = (vertexFormat_ & D3DFVF_NORMAL) && platform::d3dx::vertexLayout(vertexFormat_, layout);
    for (uint32_t v = 0; v < vertexCount_; ++v)
    {
        unsigned char* at = out + static_cast<size_t>(v) * stride_;
        Vector3 p = readVector(at);
        transform->transformPointInPlace(p);
        std::memcpy(at, &p, sizeof p);
        if (!normals) continue;
        Vector3 n = readVector(at + layout.normal);
        n.rotateBy(transform->rot);
        std::memcpy(at + layout.normal, &n, sizeof n);
    }
    return true;
}

bool DXMesh::CopyIndices(uint16_t* destination, uint32_t base) const
{
    const bool fromList = edited_;
    if (!fromList && !hasImage()) return false;
    const size_t count = fromList ? indices_.size() : indexCount_;
    auto at = [&](size_t i) -> uint64_t {
        return static_cast<uint64_t>(fromList ? indices_[i] : imageIndex(static_cast<uint32_t>(i))) + base;
    };
    // Every index, with base added, is checked before any is written, so a failure leaves the
    // destination untouched: 65000 with base 1000 gives 66000, which is above 0xFFFF.
    for (size_t i = 0; i < count; ++i)
        if (at(i) > 0xFFFF) return false;
    for (size_t i = 0; i < count; ++i)
    {
        const uint16_t v = static_cast<uint16_t>(at(i));
        std::memcpy(destination + i, &v, sizeof v);
    }
    return true;
}
} // namespace Graphics
