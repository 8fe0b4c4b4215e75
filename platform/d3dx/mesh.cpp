// The D3DX mesh object: buffers on the device, attribute buffer and table, adjacency, cloning
// and optimisation (vertex-cache order from meshoptimizer).
#include "platform/d3dx/mesh.h"

#include "platform/d3d8/formats.h"
#include "platform/d3dx/d3dx8core.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <numeric>
#include <unordered_map>
#include <utility>

namespace platform::d3dx
{
namespace
{
// Option bits that choose how Optimize reorders, as opposed to how a mesh is created. CloneMeshFVF
// and Optimize strip them from the options given to create, and Optimize passes only these bits on
// to OptimizeInplace.
constexpr DWORD optimizeFlags =
    D3DXMESHOPT_COMPACT | D3DXMESHOPT_ATTRSORT | D3DXMESHOPT_VERTEXCACHE | D3DXMESHOPT_STRIPREORDER |
    D3DXMESHOPT_IGNOREVERTS | D3DXMESHOPT_SHAREVB;

// System memory wins when both bits are set; with neither bit the buffer goes to the default pool.
// Vertex and index buffers call this with their own pair of bits.
D3DPOOL poolOf(DWORD options, DWORD systemBit, DWORD managedBit)
{
    if (options & systemBit) return D3DPOOL_SYSTEMMEM;
    if (options & managedBit) return D3DPOOL_MANAGED;
    return D3DPOOL_DEFAULT;
}

// Maps the vertex-buffer option bits to D3D usage flags. DONOTCLIP, POINTS, RTPATCHES and NPATCHES
// are not buffer-specific, so indexUsage tests them too.
DWORD vertexUsage(DWORD options)
{
    DWORD usage = 0;
    if (options & D3DXMESH_VB_WRITEONLY) usage |= D3DUSAGE_WRITEONLY;
    if (options & D3DXMESH_VB_DYNAMIC) usage |= D3DUSAGE_DYNAMIC;
    if (options & D3DXMESH_VB_SOFTWAREPROCESSING) usage |= D3DUSAGE_SOFTWAREPROCESSING;
    if (options & D3DXMESH_DONOTCLIP) usage |= D3DUSAGE_DONOTCLIP;
    if (options & D3DXMESH_POINTS) usage |= D3DUSAGE_POINTS;
    if (options & D3DXMESH_RTPATCHES) usage |= D3DUSAGE_RTPATCHES;
    if (options & D3DXMESH_NPATCHES) usage |= D3DUSAGE_NPATCHES;
    return usage;
}

// Index-buffer counterpart of vertexUsage: same shared bits, but IB_* bits in place of VB_* bits.
DWORD indexUsage(DWORD options)
{
    DWORD usage = 0;
    if (options & D3DXMESH_IB_WRITEONLY) usage |= D3DUSAGE_WRITEONLY;
    if (options & D3DXMESH_IB_DYNAMIC) usage |= D3DUSAGE_DYNAMIC;
    if (options & D3DXMESH_IB_SOFTWAREPROCESSING) usage |= D3DUSAGE_SOFTWAREPROCESSING;
    if (options & D3DXMESH_DONOTCLIP) usage |= D3DUSAGE_DONOTCLIP;
    if (options & D3DXMESH_POINTS) usage |= D3DUSAGE_POINTS;
    if (options & D3DXMESH_RTPATCHES) usage |= D3DUSAGE_RTPATCHES;
    if (options & D3DXMESH_NPATCHES) usage |= D3DUSAGE_NPATCHES;
    return usage;
}

// Union-find over vertex numbers; the representative of a set is its lowest member.
struct Sets
{
    // Every vertex starts as its own set, so parent[v] == v marks a root.
    explicit Sets(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), DWORD{0}); }
    // Path halving: each step points a node at its grandparent, which shortens later searches.
    // Returns the root, which join keeps as the lowest member.
    DWORD find(DWORD v)
    {
        while (parent[v] != v)
        {
            parent[v] = parent[parent[v]];
            v = parent[v];
        }
        return v;
    }
    // The lower root becomes the parent of the higher one. For example, join(5, 2) sets parent[5]
    // = 2, so find(5) gives 2. Joining two members of one set changes nothing.
    void join(DWORD a, DWORD b)
    {
        a = find(a);
        b = find(b);
        if (a < b) parent[b] = a;
        else if (b < a) parent[a] = b;
    }
    std::vector<DWORD> parent;
};

// A negative offset means the layout lacks that component, so bytes are copied only when both
// layouts have it.
void copyComponent(BYTE* dst, int dstOffset, const BYTE* src, int srcOffset, size_t bytes)
{
    if (dstOffset >= 0 && srcOffset >= 0) std::memcpy(dst + dstOffset, src + srcOffset, bytes);
}

// One vertex from one layout into another: shared components copied, the rest left zero.
void convertVertex(BYTE* dst, const VertexLayout& to, const BYTE* src, const VertexLayout& from)
{
    // Zeroing first makes every component the source lacks read as zero in the destination.
    std::memset(dst, 0, to.stride);
    // Every layout that vertexLayout accepts begins with three position floats.
    std::memcpy(dst, src, 12);
    if (to.rhw && from.rhw) std::memcpy(dst + 12, src + 12, 4);
    // Copies the smaller weight count. Going from three weights to one copies 4 bytes; going from
    // one to three leaves the last two weights zero.
    copyComponent(dst, to.weightsOffset, src, from.weightsOffset, 4u * std::min(to.weights, from.weights));
    copyComponent(dst, to.normal, src, from.normal, 12);
    copyComponent(dst, to.psize, src, from.psize, 4);
    copyComponent(dst, to.diffuse, src, from.diffuse, 4);
    copyComponent(dst, to.specular, src, from.specular, 4);
    // Only the texture sets both layouts have are copied, each with the smaller dimension. A 3D
    // set copied into a 2D set keeps u and v.
    for (int t = 0; t < std::min(to.texCount, from.texCount); ++t)
        std::memcpy(dst + to.tex[t], src + from.tex[t], 4u * std::min(to.texDims[t], from.texDims[t]));
}
} // namespace

// Wraps the values in a new ID3DXBuffer; the caller receives the buffer's reference. Used for the
// vertex remap outputs.
ID3DXBuffer* makeDwordBuffer(std::vector<DWORD> values)
{
    ID3DXBuffer* buffer = nullptr;
    D3DXCreateBuffer(static_cast<DWORD>(values.size() * sizeof(DWORD)), &buffer);
    if (!values.empty()) std::memcpy(buffer->GetBufferPointer(), values.data(), values.size() * sizeof(DWORD));
    return buffer;
}

// Lays out an FVF's components in their fixed order and records each offset; components not
// present keep the defaults from VertexLayout{}. Returns false for an unknown size, a missing
// position, more than 8 texture sets, or when the computed stride disagrees with fvfVertexSize.
bool vertexLayout(DWORD fvf, VertexLayout& out)
{
    out = VertexLayout{};
    UINT size = platform::d3d8::fvfVertexSize(fvf);
    if (size == 0) return false;
    DWORD position = fvf & D3DFVF_POSITION_MASK;
    if (position == 0) return false;
    int offset = 12;
    if (position == D3DFVF_XYZRHW)
    {
        out.rhw = true;
        // A transformed position carries a fourth float (rhw), so the next component starts at 16.
        offset = 16;
    }
    else if (position >= D3DFVF_XYZB1)
    {
        // Blend weights sit right after xyz, one float each. Their count is derived from how far
        // the position code lies above D3DFVF_XYZ, halved, and the stride check at the end rejects
        // an FVF whose total then disagrees.
        out.weights = static_cast<int>((position - D3DFVF_XYZ) / 2);
        out.weightsOffset = 12;
        offset += 4 * out.weights;
    }
    // std::exchange hands back the current offset as the component's start and moves offset past
    // it. A normal right after plain xyz gets 12, and the next component starts at 24.
    if (fvf & D3DFVF_NORMAL) out.normal = std::exchange(offset, offset + 12);
    if (fvf & D3DFVF_PSIZE) out.psize = std::exchange(offset, offset + 4);
    if (fvf & D3DFVF_DIFFUSE) out.diffuse = std::exchange(offset, offset + 4);
    if (fvf & D3DFVF_SPECULAR) out.specular = std::exchange(offset, offset + 4);
    // Texture sets above 8 are rejected before the loop fills tex and texDims.
    out.texCount = static_cast<int>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
    if (out.texCount > 8) return false;
    for (int t = 0; t < out.texCount; ++t)
    {
        static constexpr int dims[4] = {2, 3, 4, 1};
        // Two format bits per set, starting at bit 16. Code 0 means 2 floats, 1 means 3, 2 means 4
        // and 3 means 1. A 3-float set at offset 24 fills bytes 24 to 35, and the next set starts
        // at 36.
        out.texDims[t] = dims[(fvf >> (16 + 2 * t)) & 3];
        out.tex[t] = std::exchange(offset, offset + 4 * out.texDims[t]);
    }
    out.stride = static_cast<UINT>(offset);
    // This cross-check catches any combination of bits the offsets above do not account for.
    return out.stride == size;
}

// Checks only that each of the three slots per face is either the unused marker or the number of
// an existing face. Symmetry of the links is not checked.
bool adjacencyValid(const DWORD* adjacency, DWORD faces)
{
    for (size_t i = 0; i < size_t{faces} * 3; ++i)
        if (adjacency[i] != D3DX_UNUSED_FACE && adjacency[i] >= faces) return false;
    return true;
}

// Builds adjacency where vertices with the same pointIds entry count as one corner. Face g is the
// neighbour of face f across f's edge from corner k to corner k+1 when g holds the same edge in
// the opposite direction; the neighbour goes in slot f*3+k.
std::vector<DWORD> adjacencyFromPoints(const std::vector<DWORD>& indices, const std::vector<DWORD>& pointIds)
{
    const size_t faces = indices.size() / 3;
    std::vector<DWORD> adjacency(indices.size(), D3DX_UNUSED_FACE);
    // Directed edges by their end points; each list in face order.
    std::map<std::pair<DWORD, DWORD>, std::vector<DWORD>> edges;
    for (size_t f = 0; f < faces; ++f)
    {
        for (int k = 0; k < 3; ++k)
        {
            DWORD a = pointIds[indices[f * 3 + k]];
            DWORD b = pointIds[indices[f * 3 + (k + 1) % 3]];
            // An edge whose two ends are the same point is skipped, so degenerate edges never link
            // faces.
            if (a != b) edges[{a, b}].push_back(static_cast<DWORD>(f * 3 + k));
        }
    }
    for (size_t f = 0; f < faces; ++f)
    {
        for (int k = 0; k < 3; ++k)
        {
            size_t slot = f * 3 + k;
            // This slot was already filled when the face on its other side was processed.
            if (adjacency[slot] != D3DX_UNUSED_FACE) continue;
            DWORD a = pointIds[indices[slot]];
            DWORD b = pointIds[indices[f * 3 + (k + 1) % 3]];
            if (a == b) continue;
            // Candidates are the reverse edges, in face order. The first unpaired one on another
            // face is taken, so where more than two faces share an edge, pairs form in face order
            // and the leftovers stay unused.
            auto it = edges.find({b, a});
            if (it == edges.end()) continue;
            for (DWORD other : it->second)
            {
                // Skips the face itself, where it holds the edge twice in opposite directions, and
                // edges already paired.
                if (other / 3 == f || adjacency[other] != D3DX_UNUSED_FACE) continue;
                // Both slots are filled together, so the result is always symmetric.
                adjacency[slot] = other / 3;
                adjacency[other] = static_cast<DWORD>(f);
                break;
            }
        }
    }
    return adjacency;
}

// Turns adjacency back into point representatives. The corners of each shared edge are merged with
// union-find, and every vertex ends with the lowest vertex number it is welded to.
std::vector<DWORD> pointRepsFromAdjacency(const std::vector<DWORD>& indices, const DWORD* adjacency,
                                          DWORD vertexCount)
{
    Sets sets(vertexCount);
    const size_t faces = indices.size() / 3;
    for (size_t f = 0; f < faces; ++f)
    {
        for (int k = 0; k < 3; ++k)
        {
            DWORD g = adjacency[f * 3 + k];
            // A missing link or a face listed as its own neighbour adds nothing.
            if (g == D3DX_UNUSED_FACE || g == f) continue;
            for (int j = 0; j < 3; ++j)
            {
                // Only a link that g returns to f merges corners, so a one-way link is ignored.
                if (adjacency[size_t{g} * 3 + j] != f) continue;
                // Edge k of f runs opposite to edge j of g.
                sets.join(indices[f * 3 + k], indices[size_t{g} * 3 + (j + 1) % 3]);
                // The edges run opposite, so the start of f's edge meets the end of g's edge and
                // the other way round. If f's edge runs 4→7 and g's runs 8→5, then 4 joins 5 and 7
                // joins 8.
                sets.join(indices[f * 3 + (k + 1) % 3], indices[size_t{g} * 3 + j]);
                // One back link per pair is enough; both corner joins are already done.
                break;
            }
        }
    }
    std::vector<DWORD> reps(vertexCount);
    // Each vertex is mapped straight to its set's root.
    for (DWORD v = 0; v < vertexCount; ++v) reps[v] = sets.find(v);
    return reps;
}

// Gives null for any ID3DXBaseMesh that is not this Mesh class, so the free functions below reject
// such meshes as invalid calls.
Mesh* meshOf(ID3DXBaseMesh* mesh)
{
    return dynamic_cast<Mesh*>(mesh);
}

HRESULT Mesh::create(DWORD faces, DWORD vertices, DWORD options, DWORD fvf, IDirect3DDevice8* device, Mesh** out)
{
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    VertexLayout layout;
    // Zero faces, zero vertices or an FVF that vertexLayout rejects are refused before anything is
    // allocated.
    if (!device || faces == 0 || vertices == 0 || !vertexLayout(fvf, layout)) return D3DERR_INVALIDCALL;
    // 16-bit indices can only address vertices 0 to 0xFFFF, which is 0x10000 vertices.
    if (!(options & D3DXMESH_32BIT) && vertices > 0x10000) return D3DERR_INVALIDCALL;
    const UINT indexBytes = (options & D3DXMESH_32BIT) ? 4 : 2;
    // The sizes are computed in 64 bits and kept below 2^31, so the later 32-bit products
    // faces*3*indexBytes and count*stride cannot wrap.
    if (uint64_t{faces} * 3 * indexBytes > 0x7FFFFFFF || uint64_t{vertices} * layout.stride > 0x7FFFFFFF)
        return E_OUTOFMEMORY;
    Mesh* mesh = new (std::nothrow) Mesh;
    if (!mesh) return E_OUTOFMEMORY;
    mesh->device_ = device;
    // The mesh holds its own device reference, which the destructor releases.
    device->AddRef();
    mesh->faces_ = faces;
    mesh->options_ = options;
    mesh->fvf_ = fvf;
    mesh->layout_ = layout;
    HRESULT hr = mesh->makeVertexBuffer(vertices, &mesh->vb_);
    if (SUCCEEDED(hr))
    {
        // vertices_ is set only once the vertex buffer exists, so readVertices never reads past a
        // buffer of another size.
        mesh->vertices_ = vertices;
        hr = device->CreateIndexBuffer(faces * 3 * indexBytes, indexUsage(options),
                                       indexBytes == 4 ? D3DFMT_INDEX32 : D3DFMT_INDEX16,
                                       poolOf(options, D3DXMESH_IB_SYSTEMMEM, D3DXMESH_IB_MANAGED), &mesh->ib_);
    }
    if (FAILED(hr))
    {
        // The half-built mesh goes to Release. Its destructor releases only the buffers that were
        // created.
        mesh->Release();
        return hr;
    }
    try
    {
        // One attribute per face, all zero to start. The allocation can throw, which is why it
        // sits after the buffers and in its own try.
        mesh->attributes_.assign(faces, 0);
    }
    catch (const std::bad_alloc&)
    {
        mesh->Release();
        return E_OUTOFMEMORY;
    }
    *out = mesh;
    return D3D_OK;
}

// Sizes the buffer from the mesh's stride and builds it with the mesh's FVF, usage and pool. Used
// by create and by replaceVertices.
HRESULT Mesh::makeVertexBuffer(DWORD count, IDirect3DVertexBuffer8** out)
{
    return device_->CreateVertexBuffer(count * layout_.stride, vertexUsage(options_), fvf_,
                                       poolOf(options_, D3DXMESH_VB_SYSTEMMEM, D3DXMESH_VB_MANAGED), out);
}

Mesh::~Mesh()
{
    // Each release is null-checked because create may fail before the buffers exist.
    if (vb_) vb_->Release();
    if (ib_) ib_->Release();
    if (device_) device_->Release();
}

HRESULT Mesh::QueryInterface(REFIID riid, void** object)
{
    if (!object) return E_POINTER;
    // IUnknown is the only interface answered; any other IID leaves *object null and returns
    // E_NOINTERFACE.
    if (riid == IID_IUnknown)
    {
        AddRef();
        *object = static_cast<IUnknown*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG Mesh::AddRef()
{
    return ++refs_;
}

ULONG Mesh::Release()
{
    ULONG r = --refs_;
    // The object is gone after delete, so the count is returned from the local copy.
    if (r == 0) delete this;
    return r;
}

HRESULT Mesh::GetDevice(IDirect3DDevice8** device)
{
    if (!device) return D3DERR_INVALIDCALL;
    // The caller receives its own reference and must release it.
    device_->AddRef();
    *device = device_;
    return D3D_OK;
}

HRESULT Mesh::GetVertexBuffer(IDirect3DVertexBuffer8** vertexBuffer)
{
    if (!vertexBuffer) return D3DERR_INVALIDCALL;
    vb_->AddRef();
    *vertexBuffer = vb_;
    return D3D_OK;
}

HRESULT Mesh::GetIndexBuffer(IDirect3DIndexBuffer8** indexBuffer)
{
    if (!indexBuffer) return D3DERR_INVALIDCALL;
    ib_->AddRef();
    *indexBuffer = ib_;
    return D3D_OK;
}

HRESULT Mesh::LockVertexBuffer(DWORD flags, BYTE** data)
{
    // Offset and size 0 lock the whole buffer. The pointer stays valid until UnlockVertexBuffer.
    return vb_->Lock(0, 0, data, flags);
}

HRESULT Mesh::UnlockVertexBuffer()
{
    return vb_->Unlock();
}

HRESULT Mesh::LockIndexBuffer(DWORD flags, BYTE** data)
{
    return ib_->Lock(0, 0, data, flags);
}

HRESULT Mesh::UnlockIndexBuffer()
{
    return ib_->Unlock();
}

HRESULT Mesh::LockAttributeBuffer(DWORD flags, DWORD** data)
{
    // Only one attribute lock at a time. While it is held, OptimizeInplace also refuses to run.
    if (!data || attributesLocked_) return D3DERR_INVALIDCALL;
    attributesLocked_ = true;
    // A writable lock may reorder attributes, so the table no longer holds.
    if (!(flags & D3DLOCK_READONLY)) table_.clear();
    *data = attributes_.data();
    return D3D_OK;
}

HRESULT Mesh::UnlockAttributeBuffer()
{
    if (!attributesLocked_) return D3DERR_INVALIDCALL;
    attributesLocked_ = false;
    return D3D_OK;
}

// Call once with a null table to learn the count; the array passed afterwards must hold that many
// entries.
HRESULT Mesh::GetAttributeTable(D3DXATTRIBUTERANGE* attribTable, DWORD* attribTableSize)
{
    if (!attribTableSize) return D3DERR_INVALIDCALL;
    if (attribTable) std::copy(table_.begin(), table_.end(), attribTable);
    *attribTableSize = static_cast<DWORD>(table_.size());
    return D3D_OK;
}

HRESULT Mesh::readVertices(std::vector<BYTE>& out)
{
    BYTE* data = nullptr;
    if (HRESULT hr = vb_->Lock(0, 0, &data, D3DLOCK_READONLY); FAILED(hr)) return hr;
    // Copies exactly vertices_ * stride bytes into out.
    out.assign(data, data + size_t{vertices_} * layout_.stride);
    return vb_->Unlock();
}

HRESULT Mesh::readIndices(std::vector<DWORD>& out)
{
    BYTE* data = nullptr;
    if (HRESULT hr = ib_->Lock(0, 0, &data, D3DLOCK_READONLY); FAILED(hr)) return hr;
    out.resize(size_t{faces_} * 3);
    // 16-bit entries are widened to DWORD so callers always see 32-bit indices.
    bool wide = options_ & D3DXMESH_32BIT;
    for (size_t i = 0; i < out.size(); ++i)
    {
        if (wide)
        {
            std::memcpy(&out[i], data + i * 4, 4);
        }
        else
        {
            uint16_t v;
            std::memcpy(&v, data + i * 2, 2);
            out[i] = v;
        }
    }
    // The buffer is unlocked before the range check, so an index past vertices_ does not leave it
    // locked.
    if (HRESULT hr = ib_->Unlock(); FAILED(hr)) return hr;
    for (DWORD v : out)
        if (v >= vertices_) return D3DXERR_INVALIDMESH;
    return D3D_OK;
}

HRESULT Mesh::writeIndices(const std::vector<DWORD>& indices)
{
    BYTE* data = nullptr;
    if (HRESULT hr = ib_->Lock(0, 0, &data, 0); FAILED(hr)) return hr;
    bool wide = options_ & D3DXMESH_32BIT;
    // Writes at most faces_*3 entries and ignores any extra. Without 32BIT each value is narrowed
    // to 16 bits.
    for (size_t i = 0; i < indices.size() && i < size_t{faces_} * 3; ++i)
    {
        if (wide)
        {
            std::memcpy(data + i * 4, &indices[i], 4);
        }
        else
        {
            uint16_t v = static_cast<uint16_t>(indices[i]);
            std::memcpy(data + i * 2, &v, 2);
        }
    }
    return ib_->Unlock();
}

HRESULT Mesh::replaceVertices(const std::vector<BYTE>& bytes, DWORD count)
{
    // bytes must cover count vertices; extra bytes are ignored.
    if (count == 0 || bytes.size() < size_t{count} * layout_.stride) return D3DERR_INVALIDCALL;
    IDirect3DVertexBuffer8* vb = vb_;
    // The same count reuses the current buffer in place. A different count fills a new buffer
    // first, so a failure leaves the mesh's buffer and count untouched.
    if (count != vertices_)
    {
        vb = nullptr;
        if (HRESULT hr = makeVertexBuffer(count, &vb); FAILED(hr)) return hr;
    }
    BYTE* data = nullptr;
    HRESULT hr = vb->Lock(0, 0, &data, 0);
    if (SUCCEEDED(hr))
    {
        std::memcpy(data, bytes.data(), size_t{count} * layout_.stride);
        hr = vb->Unlock();
    }
    if (vb != vb_)
    {
        if (FAILED(hr))
        {
            vb->Release();
            return hr;
        }
        // The old buffer is released only after the new one is filled, and the count is switched
        // with it.
        vb_->Release();
        vb_ = vb;
        vertices_ = count;
    }
    return hr;
}

// Builds one range per run of equal attribute ids, each spanning the lowest to highest vertex
// index its faces use. For example, attributes 0,0,1 on faces {0,1,2}, {2,1,3}, {3,4,5} give start
// 0 and count 4 for attribute 0, and start 3 and count 3 for attribute 1.
HRESULT Mesh::buildAttributeTable()
{
    std::vector<DWORD> indices;
    if (HRESULT hr = readIndices(indices); FAILED(hr)) return hr;
    std::vector<D3DXATTRIBUTERANGE> table;
    for (DWORD f = 0; f < faces_; ++f)
    {
        // A new run starts at every change of attribute.
        if (table.empty() || table.back().AttribId != attributes_[f])
        {
            // An id that shows up in a second, separate run means the faces are not sorted by
            // attribute. The result is D3DXERR_CANNOTATTRSORT, and table_ stays as it was.
            for (const D3DXATTRIBUTERANGE& r : table)
                if (r.AttribId == attributes_[f]) return D3DXERR_CANNOTATTRSORT;
            // 0xFFFFFFFF marks a start not yet seen, so the first min takes the face's lowest
            // index.
            table.push_back({attributes_[f], f, 0, 0xFFFFFFFF, 0});
        }
        D3DXATTRIBUTERANGE& r = table.back();
        ++r.FaceCount;
        // end is one past the highest index seen so far in this run.
        DWORD end = r.VertexStart == 0xFFFFFFFF ? 0 : r.VertexStart + r.VertexCount;
        for (int k = 0; k < 3; ++k)
        {
            DWORD v = indices[size_t{f} * 3 + k];
            DWORD start = std::min(r.VertexStart, v);
            end = std::max(end, v + 1);
            r.VertexStart = start;
        }
        r.VertexCount = end - r.VertexStart;
    }
    table_ = std::move(table);
    return D3D_OK;
}

HRESULT Mesh::DrawSubset(DWORD attribId)
{
    // Binds the mesh's FVF as the vertex shader, stream 0 and the index buffer with base vertex 0
    // before drawing.
    HRESULT hr = device_->SetVertexShader(fvf_);
    if (SUCCEEDED(hr)) hr = device_->SetStreamSource(0, vb_, layout_.stride);
    if (SUCCEEDED(hr)) hr = device_->SetIndices(ib_, 0);
    if (FAILED(hr)) return hr;
    // With a table, the first range holding this attribute is drawn in one call. An attribute with
    // no range draws nothing and still succeeds.
    if (!table_.empty())
    {
        for (const D3DXATTRIBUTERANGE& r : table_)
        {
            if (r.AttribId == attribId && r.FaceCount > 0)
                return device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, r.VertexStart, r.VertexCount,
                                                     r.FaceStart * 3, r.FaceCount);
        }
        return D3D_OK;
    }
    // Without a table, each run of faces with the attribute is drawn on its own.
    for (DWORD f = 0; f < faces_;)
    {
        if (attributes_[f] != attribId)
        {
            ++f;
            continue;
        }
        DWORD start = f;
        while (f < faces_ && attributes_[f] == attribId) ++f;
        // Each run is drawn with the whole vertex range, since no narrower range is known.
        hr = device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, vertices_, start * 3, f - start);
        if (FAILED(hr)) return hr;
    }
    return D3D_OK;
}

// Copies the mesh to a new one with the requested FVF, options and device. Vertices are converted
// component by component; indices, attributes and the attribute table are copied as they are.
HRESULT Mesh::CloneMeshFVF(DWORD options, DWORD fvf, IDirect3DDevice8* device, LPD3DXMESH* cloneMesh)
{
    if (!cloneMesh) return D3DERR_INVALIDCALL;
    *cloneMesh = nullptr;
    if (!device) return D3DERR_INVALIDCALL;
    try
    {
        std::vector<BYTE> source;
        std::vector<DWORD> indices;
        if (HRESULT hr = readVertices(source); FAILED(hr)) return hr;
        if (HRESULT hr = readIndices(indices); FAILED(hr)) return hr;
        Mesh* clone = nullptr;
        // The face and vertex counts carry over. create refuses 16-bit options when the vertex
        // count is over 0x10000, so narrowed indices always fit.
        if (HRESULT hr = create(faces_, vertices_, options & ~optimizeFlags, fvf, device, &clone); FAILED(hr))
            return hr;
        std::vector<BYTE> converted(size_t{vertices_} * clone->layout_.stride);
        for (DWORD v = 0; v < vertices_; ++v)
            convertVertex(&converted[size_t{v} * clone->layout_.stride], clone->layout_,
                          &source[size_t{v} * layout_.stride], layout_);
        // The counts match, so this fills the clone's existing vertex buffer.
        HRESULT hr = clone->replaceVertices(converted, vertices_);
        if (SUCCEEDED(hr)) hr = clone->writeIndices(indices);
        if (FAILED(hr))
        {
            clone->Release();
            return hr;
        }
        clone->attributes_ = attributes_;
        // Face and vertex order are unchanged, so the source's table ranges still hold for the
        // clone.
        clone->table_ = table_;
        *cloneMesh = clone;
        return D3D_OK;
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
}

// Welds vertices whose positions lie within epsilon of each other into points, then links faces
// through adjacencyFromPoints. The array must hold three DWORDs per face.
HRESULT Mesh::GenerateAdjacency(float epsilon, DWORD* adjacency)
{
    // Written as !(epsilon >= 0) so that NaN is rejected as well as negatives.
    if (!adjacency || !(epsilon >= 0.0f)) return D3DERR_INVALIDCALL;
    try
    {
        std::vector<BYTE> vertices;
        std::vector<DWORD> indices;
        if (HRESULT hr = readVertices(vertices); FAILED(hr)) return hr;
        if (HRESULT hr = readIndices(indices); FAILED(hr)) return hr;
        auto position = [&](DWORD v, int axis) {
            float value;
            std::memcpy(&value, &vertices[size_t{v} * layout_.stride + 4 * axis], 4);
            return value == 0.0f ? 0.0f : value; // -0 and +0 are one point
        };
        // Sweep along x; vertices within epsilon on every axis are one point.
        std::vector<DWORD> order(vertices_);
        std::iota(order.begin(), order.end(), DWORD{0});
        // A stable sort on x lets the sweep below stop early.
        std::stable_sort(order.begin(), order.end(),
                         [&](DWORD a, DWORD b) { return position(a, 0) < position(b, 0); });
        Sets sets(vertices_);
        for (size_t i = 0; i < order.size(); ++i)
        {
            for (size_t j = i + 1; j < order.size(); ++j)
            {
                // Once the x gap exceeds epsilon, every later vertex is farther still. Welding is
                // transitive: with epsilon 0.1 and x values 0, 0.08 and 0.16, all three become one
                // point.
                if (!(position(order[j], 0) - position(order[i], 0) <= epsilon)) break;
                if (std::fabs(position(order[j], 1) - position(order[i], 1)) <= epsilon &&
                    std::fabs(position(order[j], 2) - position(order[i], 2)) <= epsilon)
                    sets.join(order[i], order[j]);
            }
        }
        std::vector<DWORD> points(vertices_);
        for (DWORD v = 0; v < vertices_; ++v) points[v] = sets.find(v);
        std::vector<DWORD> result = adjacencyFromPoints(indices, points);
        std::copy(result.begin(), result.end(), adjacency);
        return D3D_OK;
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
}

HRESULT Mesh::ConvertPointRepsToAdjacency(const DWORD* pointReps, DWORD* adjacency)
{
    if (!adjacency) return D3DERR_INVALIDCALL;
    // Without point reps, adjacency is built from exactly equal positions.
    if (!pointReps) return GenerateAdjacency(0.0f, adjacency);
    try
    {
        std::vector<DWORD> indices;
        if (HRESULT hr = readIndices(indices); FAILED(hr)) return hr;
        // pointReps must hold one entry per vertex, each naming an existing vertex.
        std::vector<DWORD> points(pointReps, pointReps + vertices_);
        for (DWORD p : points)
            if (p >= vertices_) return D3DERR_INVALIDCALL;
        std::vector<DWORD> result = adjacencyFromPoints(indices, points);
        std::copy(result.begin(), result.end(), adjacency);
        return D3D_OK;
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
}

HRESULT Mesh::ConvertAdjacencyToPointReps(const DWORD* adjacency, DWORD* pointReps)
{
    if (!pointReps) return D3DERR_INVALIDCALL;
    try
    {
        std::vector<DWORD> indices;
        if (HRESULT hr = readIndices(indices); FAILED(hr)) return hr;
        std::vector<DWORD> generated;
        // With no adjacency supplied, it is generated from exact positions.
        if (!adjacency)
        {
            generated.resize(indices.size());
            if (HRESULT hr = GenerateAdjacency(0.0f, generated.data()); FAILED(hr)) return hr;
            adjacency = generated.data();
        }
        if (!adjacencyValid(adjacency, faces_)) return D3DERR_INVALIDCALL;
        std::vector<DWORD> reps = pointRepsFromAdjacency(indices, adjacency, vertices_);
        std::copy(reps.begin(), reps.end(), pointReps);
        return D3D_OK;
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
}

// Works on a clone, so the source mesh is left unchanged. Bits of flags outside the optimize set
// become the clone's creation options.
HRESULT Mesh::Optimize(DWORD flags, const DWORD* adjacencyIn, DWORD* adjacencyOut, DWORD* faceRemap,
                       LPD3DXBUFFER* vertexRemap, LPD3DXMESH* optMesh)
{
    if (!optMesh) return D3DERR_INVALIDCALL;
    *optMesh = nullptr;
    LPD3DXMESH clone = nullptr;
    if (HRESULT hr = CloneMeshFVF(flags & ~optimizeFlags, fvf_, device_, &clone); FAILED(hr)) return hr;
    HRESULT hr = clone->OptimizeInplace(flags & optimizeFlags, adjacencyIn, adjacencyOut, faceRemap, vertexRemap);
    if (FAILED(hr))
    {
        clone->Release();
        return hr;
    }
    *optMesh = clone;
    return D3D_OK;
}

HRESULT Mesh::OptimizeInplace(DWORD flags, const DWORD* adjacencyIn, DWORD* adjacencyOut, DWORD* faceRemap,
                              LPD3DXBUFFER* vertexRemap)
{
    if (vertexRemap) *vertexRemap = nullptr;
    // The two cache orderings cannot be combined.
    if ((flags & D3DXMESHOPT_VERTEXCACHE) && (flags & D3DXMESHOPT_STRIPREORDER)) return D3DERR_INVALIDCALL;
    // Reordering faces would move attributes the caller is still holding through a lock.
    if (attributesLocked_) return D3DERR_INVALIDCALL;
    try
    {
        std::vector<DWORD> indices;
        if (HRESULT hr = readIndices(indices); FAILED(hr)) return hr;
        std::vector<DWORD> adjacency;
        // Adjacency is read or generated only to renumber it into adjacencyOut. With neither
        // pointer it stays empty and is never read.
        if (adjacencyIn)
        {
            if (!adjacencyValid(adjacencyIn, faces_)) return D3DERR_INVALIDCALL;
            adjacency.assign(adjacencyIn, adjacencyIn + indices.size());
        }
        else if (adjacencyOut)
        {
            adjacency.resize(indices.size());
            if (HRESULT hr = GenerateAdjacency(0.0f, adjacency.data()); FAILED(hr)) return hr;
        }

        // New face order: by attribute, then for the vertex cache within each attribute run.
        std::vector<DWORD> order(faces_);
        std::iota(order.begin(), order.end(), DWORD{0});
        const bool reorderFaces =
            flags & (D3DXMESHOPT_ATTRSORT | D3DXMESHOPT_VERTEXCACHE | D3DXMESHOPT_STRIPREORDER);
        // The stable sort keeps the original face order within each attribute.
        if (reorderFaces)
            std::stable_sort(order.begin(), order.end(),
                             [&](DWORD a, DWORD b) { return attributes_[a] < attributes_[b]; });
        if (flags & (D3DXMESHOPT_VERTEXCACHE | D3DXMESHOPT_STRIPREORDER))
        {
            for (size_t start = 0; start < order.size();)
            {
                size_t end = start;
                while (end < order.size() && attributes_[order[end]] == attributes_[order[start]]) ++end;
                std::vector<unsigned int> run, optimized((end - start) * 3);
                for (size_t i = start; i < end; ++i)
                    for (int k = 0; k < 3; ++k) run.push_back(indices[size_t{order[i]} * 3 + k]);
                // Each run is optimized separately, so faces never cross attributes. vertices_
                // bounds the index values the optimizer sees.
                if (flags & D3DXMESHOPT_VERTEXCACHE)
                    meshopt_optimizeVertexCache(optimized.data(), run.data(), run.size(), vertices_);
                else
                    meshopt_optimizeVertexCacheStrip(optimized.data(), run.data(), run.size(), vertices_);
                // The optimiser reorders (and may rotate) triangles; map each back to its face.
                std::map<std::array<DWORD, 3>, std::vector<DWORD>> byCorners;
                // Faces are pushed in reverse, so back() hands out identical triangles in their
                // original order.
                for (size_t i = end; i-- > start;)
                {
                    std::array<DWORD, 3> key{indices[size_t{order[i]} * 3], indices[size_t{order[i]} * 3 + 1],
                                             indices[size_t{order[i]} * 3 + 2]};
                    // Sorting the corners makes a rotated triangle, and also one with reversed
                    // winding, find its face.
                    std::sort(key.begin(), key.end());
                    byCorners[key].push_back(order[i]);
                }
                for (size_t t = 0; t < end - start; ++t)
                {
                    std::array<DWORD, 3> key{optimized[t * 3], optimized[t * 3 + 1], optimized[t * 3 + 2]};
                    std::sort(key.begin(), key.end());
                    auto it = byCorners.find(key);
                    // The mesh has not been modified yet at this point, so failing here leaves it
                    // as it was.
                    if (it == byCorners.end() || it->second.empty()) return E_FAIL;
                    order[start + t] = it->second.back();
                    it->second.pop_back();
                }
                start = end;
            }
        }

        // New vertex order: by first use in the new face order, unused ones last or dropped.
        std::vector<DWORD> vertexOrder; // new -> old
        // IGNOREVERTS keeps the vertex order no matter which other bits are set.
        const bool reorderVertices =
            !(flags & D3DXMESHOPT_IGNOREVERTS) &&
            (flags & (D3DXMESHOPT_COMPACT | D3DXMESHOPT_ATTRSORT | D3DXMESHOPT_VERTEXCACHE | D3DXMESHOPT_STRIPREORDER));
        // The unused-face marker doubles as "vertex not placed yet".
        std::vector<DWORD> newIndexOf(vertices_, D3DX_UNUSED_FACE);
        if (reorderVertices)
        {
            // Vertices are numbered in order of first use. If the faces use 3, 1 and 4 out of 5
            // vertices, the order is 3, 1, 4, then 0 and 2 unless COMPACT drops them.
            for (DWORD f : order)
            {
                for (int k = 0; k < 3; ++k)
                {
                    DWORD v = indices[size_t{f} * 3 + k];
                    if (newIndexOf[v] == D3DX_UNUSED_FACE)
                    {
                        newIndexOf[v] = static_cast<DWORD>(vertexOrder.size());
                        vertexOrder.push_back(v);
                    }
                }
            }
            if (!(flags & D3DXMESHOPT_COMPACT))
            {
                for (DWORD v = 0; v < vertices_; ++v)
                {
                    if (newIndexOf[v] != D3DX_UNUSED_FACE) continue;
                    newIndexOf[v] = static_cast<DWORD>(vertexOrder.size());
                    vertexOrder.push_back(v);
                }
            }
        }
        else
        {
            // Identity order: every vertex keeps its number.
            vertexOrder.resize(vertices_);
            std::iota(vertexOrder.begin(), vertexOrder.end(), DWORD{0});
            newIndexOf = vertexOrder;
        }

        std::vector<DWORD> newIndices(indices.size());
        std::vector<DWORD> newAttributes(faces_);
        std::vector<DWORD> faceNewIndex(faces_);
        for (size_t i = 0; i < order.size(); ++i)
        {
            // faceNewIndex inverts order and is used to renumber the adjacency.
            faceNewIndex[order[i]] = static_cast<DWORD>(i);
            newAttributes[i] = attributes_[order[i]];
            for (int k = 0; k < 3; ++k) newIndices[i * 3 + k] = newIndexOf[indices[size_t{order[i]} * 3 + k]];
        }
        std::vector<BYTE> vertices;
        if (HRESULT hr = readVertices(vertices); FAILED(hr)) return hr;
        std::vector<BYTE> newVertices(vertexOrder.size() * layout_.stride);
        for (size_t i = 0; i < vertexOrder.size(); ++i)
            std::memcpy(&newVertices[i * layout_.stride], &vertices[size_t{vertexOrder[i]} * layout_.stride],
                        layout_.stride);

        // Saved before replaceVertices changes vertices_, because the remap buffer is sized by the
        // old count.
        const DWORD oldVertexCount = vertices_;
        // New vertices go in first, and the renumbered indices are written after them.
        if (HRESULT hr = replaceVertices(newVertices, static_cast<DWORD>(vertexOrder.size())); FAILED(hr)) return hr;
        if (HRESULT hr = writeIndices(newIndices); FAILED(hr)) return hr;
        attributes_ = std::move(newAttributes);
        // Once faces are sorted by attribute, every attribute forms one run, so the build can
        // succeed. Without reordering, the old table is kept.
        if (reorderFaces)
        {
            if (HRESULT hr = buildAttributeTable(); FAILED(hr)) return hr;
        }

        if (adjacencyOut)
        {
            for (size_t i = 0; i < order.size(); ++i)
            {
                for (int k = 0; k < 3; ++k)
                {
                    // Rows follow the new face order, and neighbour numbers go through
                    // faceNewIndex.
                    DWORD g = adjacency[size_t{order[i]} * 3 + k];
                    adjacencyOut[i * 3 + k] = g == D3DX_UNUSED_FACE ? g : faceNewIndex[g];
                }
            }
        }
        // faceRemap[new] = old face.
        if (faceRemap) std::copy(order.begin(), order.end(), faceRemap);
        if (vertexRemap)
        {
            // Entries map new to old. Positions past the new vertex count stay 0xFFFFFFFF when
            // COMPACT dropped vertices.
            std::vector<DWORD> remap(oldVertexCount, 0xFFFFFFFF);
            std::copy(vertexOrder.begin(), vertexOrder.end(), remap.begin());
            *vertexRemap = makeDwordBuffer(std::move(remap));
        }
        return D3D_OK;
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
}
} // namespace platform::d3dx

using platform::d3dx::Mesh;
using platform::d3dx::meshOf;
using platform::d3dx::VertexLayout;

HRESULT D3DXCreateMeshFVF(DWORD numFaces, DWORD numVertices, DWORD options, DWORD fvf, IDirect3DDevice8* device,
                          LPD3DXMESH* mesh)
{
    // create nulls its output, so *mesh is null on any failure after this check.
    if (!mesh) return D3DERR_INVALIDCALL;
    Mesh* created = nullptr;
    HRESULT hr = Mesh::create(numFaces, numVertices, options, fvf, device, &created);
    *mesh = created;
    return hr;
}

// The center is the mean of all positions and the radius is the distance to the farthest one,
// computed in doubles. For (0,0,0), (0,0,0) and (3,0,0), this gives center (1,0,0) and radius 2.
HRESULT D3DXComputeBoundingSphere(const void* pointsFVF, DWORD numVertices, DWORD fvf, D3DXVECTOR3* center,
                                  float* radius)
{
    UINT stride = D3DXGetFVFVertexSize(fvf);
    if (!pointsFVF || !center || !radius || numVertices == 0 || stride < 12 || (fvf & D3DFVF_POSITION_MASK) == 0)
        return D3DERR_INVALIDCALL;
    const BYTE* bytes = static_cast<const BYTE*>(pointsFVF);
    auto point = [&](DWORD v) {
        float p[3];
        std::memcpy(p, bytes + size_t{v} * stride, 12);
        return std::array<double, 3>{p[0], p[1], p[2]};
    };
    double sum[3] = {0, 0, 0};
    for (DWORD v = 0; v < numVertices; ++v)
    {
        auto p = point(v);
        for (int a = 0; a < 3; ++a) sum[a] += p[a];
    }
    double c[3];
    for (int a = 0; a < 3; ++a) c[a] = sum[a] / numVertices;
    double farthest = 0;
    for (DWORD v = 0; v < numVertices; ++v)
    {
        auto p = point(v);
        double d = (p[0] - c[0]) * (p[0] - c[0]) + (p[1] - c[1]) * (p[1] - c[1]) + (p[2] - c[2]) * (p[2] - c[2]);
        farthest = std::max(farthest, d);
    }
    *center = D3DXVECTOR3(static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]));
    *radius = static_cast<float>(std::sqrt(farthest));
    return D3D_OK;
}

HRESULT D3DXComputeNormals(ID3DXBaseMesh* baseMesh, const DWORD* adjacency)
{
    Mesh* mesh = baseMesh ? meshOf(baseMesh) : nullptr;
    if (!mesh) return D3DERR_INVALIDCALL;
    const VertexLayout& layout = mesh->layout();
    // Needs a normal slot and an untransformed position.
    if (layout.normal < 0 || layout.rhw) return D3DERR_INVALIDCALL;
    try
    {
        std::vector<BYTE> vertices;
        std::vector<DWORD> indices;
        if (HRESULT hr = mesh->readVertices(vertices); FAILED(hr)) return hr;
        if (HRESULT hr = mesh->readIndices(indices); FAILED(hr)) return hr;
        const DWORD count = mesh->GetNumVertices();
        std::vector<DWORD> group(count);
        std::iota(group.begin(), group.end(), DWORD{0});
        // With adjacency, corners welded across shared edges share one summed normal. Without it,
        // each vertex sums only its own faces.
        if (adjacency)
        {
            if (!platform::d3dx::adjacencyValid(adjacency, mesh->GetNumFaces())) return D3DERR_INVALIDCALL;
            group = platform::d3dx::pointRepsFromAdjacency(indices, adjacency, count);
        }
        auto position = [&](DWORD v) {
            float p[3];
            std::memcpy(p, &vertices[size_t{v} * layout.stride], 12);
            return std::array<double, 3>{p[0], p[1], p[2]};
        };
        std::vector<std::array<double, 3>> sums(count, {0, 0, 0});
        for (size_t f = 0; f < indices.size() / 3; ++f)
        {
            auto p0 = position(indices[f * 3]), p1 = position(indices[f * 3 + 1]), p2 = position(indices[f * 3 + 2]);
            double u[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
            double w[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
            double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
            double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            // Degenerate faces and faces with non-finite normals add nothing.
            if (!(length > 0) || !std::isfinite(length)) continue;
            for (int k = 0; k < 3; ++k)
                for (int a = 0; a < 3; ++a) sums[group[indices[f * 3 + k]]][a] += n[a] / length;
        }
        for (DWORD v = 0; v < count; ++v)
        {
            const auto& s = sums[group[v]];
            double length = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
            float n[3] = {0, 0, 0};
            // A zero or non-finite sum leaves a zero normal.
            if (length > 0 && std::isfinite(length))
                for (int a = 0; a < 3; ++a) n[a] = static_cast<float>(s[a] / length);
            std::memcpy(&vertices[size_t{v} * layout.stride + layout.normal], n, 12);
        }
        // The count is unchanged, so the existing vertex buffer is rewritten in place.
        return mesh->replaceVertices(vertices, count);
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
}

namespace
{
bool within(const BYTE* a, const BYTE* b, int offset, int floats, float epsilon)
{
    for (int i = 0; i < floats; ++i)
    {
        float x, y;
        std::memcpy(&x, a + offset + 4 * i, 4);
        std::memcpy(&y, b + offset + 4 * i, 4);
        // Written as !(... <= epsilon) so that a NaN difference counts as no match.
        if (!(std::fabs(x - y) <= epsilon)) return false;
    }
    return true;
}

// The components of a vertex besides its position, each with its tolerance.
struct Component
{
    int offset;
    int floats; // 0: compared as 4 exact bytes
    float epsilon;
};

// Position is not listed because candidates are already grouped by point. Rhw, point size and
// colours must match byte for byte; weights, normals and texture sets are compared within their
// epsilons.
std::vector<Component> weldComponents(const VertexLayout& layout, const D3DXWELDEPSILONS& e)
{
    std::vector<Component> c;
    if (layout.rhw) c.push_back({12, 0, 0});
    if (layout.weights > 0) c.push_back({layout.weightsOffset, layout.weights, e.SkinWeights});
    if (layout.normal >= 0) c.push_back({layout.normal, 3, e.Normal});
    if (layout.psize >= 0) c.push_back({layout.psize, 0, 0});
    if (layout.diffuse >= 0) c.push_back({layout.diffuse, 0, 0});
    if (layout.specular >= 0) c.push_back({layout.specular, 0, 0});
    for (int t = 0; t < layout.texCount; ++t) c.push_back({layout.tex[t], layout.texDims[t], e.Tex[t]});
    return c;
}

bool componentMatches(const BYTE* a, const BYTE* b, const Component& c)
{
    if (c.floats == 0) return std::memcmp(a + c.offset, b + c.offset, 4) == 0;
    return within(a, b, c.offset, c.floats, c.epsilon);
}

size_t componentBytes(const Component& c)
{
    return c.floats == 0 ? 4u : 4u * c.floats;
}
} // namespace

HRESULT D3DXWeldVertices(ID3DXMesh* baseMesh, const D3DXWELDEPSILONS* epsilons, const DWORD* adjacencyIn,
                         DWORD* adjacencyOut, DWORD* faceRemap, LPD3DXBUFFER* vertexRemap)
{
    if (vertexRemap) *vertexRemap = nullptr;
    Mesh* mesh = baseMesh ? meshOf(baseMesh) : nullptr;
    if (!mesh) return D3DERR_INVALIDCALL;
    // With no epsilons given, Flags is zero and every tolerance is 1e-6.
    D3DXWELDEPSILONS e{};
    if (epsilons)
    {
        e = *epsilons;
    }
    else
    {
        e.SkinWeights = e.Normal = 1e-6f;
        for (float& t : e.Tex) t = 1e-6f;
    }
    try
    {
        const DWORD faces = mesh->GetNumFaces();
        const DWORD count = mesh->GetNumVertices();
        std::vector<BYTE> vertices;
        std::vector<DWORD> indices;
        if (HRESULT hr = mesh->readVertices(vertices); FAILED(hr)) return hr;
        if (HRESULT hr = mesh->readIndices(indices); FAILED(hr)) return hr;
        std::vector<DWORD> adjacency;
        if (adjacencyIn)
        {
            if (!platform::d3dx::adjacencyValid(adjacencyIn, faces)) return D3DERR_INVALIDCALL;
            adjacency.assign(adjacencyIn, adjacencyIn + indices.size());
        }
        else
        {
            adjacency.resize(indices.size());
            if (HRESULT hr = mesh->GenerateAdjacency(0.0f, adjacency.data()); FAILED(hr)) return hr;
        }
        // Only vertices joined through adjacency share a point and can weld.
        std::vector<DWORD> reps = platform::d3dx::pointRepsFromAdjacency(indices, adjacency.data(), count);

        const VertexLayout& layout = mesh->layout();
        const std::vector<Component> components = weldComponents(layout, e);
        const bool weldAll = e.Flags & D3DXWELDEPSILONS_WELDALL;
        const bool partial = e.Flags & D3DXWELDEPSILONS_WELDPARTIALMATCHES;
        const bool keepAll = partial && (e.Flags & D3DXWELDEPSILONS_DONOTREMOVEVERTICES);
        std::vector<DWORD> target(count);
        std::unordered_map<DWORD, std::vector<DWORD>> kept; // point -> surviving vertices
        for (DWORD v = 0; v < count; ++v)
        {
            target[v] = v;
            BYTE* mine = &vertices[size_t{v} * layout.stride];
            std::vector<DWORD>& group = kept[reps[v]];
            // Candidates are tried in the order they survived, and the first that qualifies wins.
            for (DWORD k : group)
            {
                const BYTE* theirs = &vertices[size_t{k} * layout.stride];
                bool all = true;
                for (const Component& c : components)
                {
                    if (componentMatches(mine, theirs, c))
                    {
                        // In partial mode, each matching component is snapped to the candidate's
                        // value even when the vertex is not welded in the end.
                        if (partial) std::memcpy(mine + c.offset, theirs + c.offset, componentBytes(c));
                    }
                    else
                    {
                        all = false;
                    }
                }
                // WELDALL welds on the shared point alone. DONOTREMOVEVERTICES with partial
                // matching keeps every vertex and only snaps components.
                if ((all || weldAll) && !keepAll)
                {
                    target[v] = k;
                    break;
                }
            }
            // A vertex that did not weld becomes a candidate for the vertices that follow.
            if (target[v] == v) group.push_back(v);
        }

        std::vector<DWORD> newIndexOf(count);
        std::vector<DWORD> survivors; // new -> old
        for (DWORD v = 0; v < count; ++v)
        {
            if (target[v] != v) continue;
            newIndexOf[v] = static_cast<DWORD>(survivors.size());
            survivors.push_back(v);
        }
        std::vector<BYTE> newVertices(survivors.size() * layout.stride);
        for (size_t i = 0; i < survivors.size(); ++i)
            std::memcpy(&newVertices[i * layout.stride], &vertices[size_t{survivors[i]} * layout.stride],
                        layout.stride);
        // Each index goes to its target, which is always a survivor, and then to that survivor's
        // new number.
        for (DWORD& index : indices) index = newIndexOf[target[index]];
        // Indices first go to the old buffer; they only shrink, so they fit both counts.
        if (HRESULT hr = mesh->writeIndices(indices); FAILED(hr)) return hr;
        if (HRESULT hr = mesh->replaceVertices(newVertices, static_cast<DWORD>(survivors.size())); FAILED(hr))
            return hr;
        // Faces keep their order, so a table stays valid; only its vertex ranges move.
        DWORD tableSize = 0;
        // A size probe: the table is rebuilt only if one existed.
        mesh->GetAttributeTable(nullptr, &tableSize);
        if (tableSize > 0)
        {
            if (HRESULT hr = mesh->buildAttributeTable(); FAILED(hr)) return hr;
        }

        // Faces and their order do not change, so the adjacency passes through as it was.
        if (adjacencyOut) std::copy(adjacency.begin(), adjacency.end(), adjacencyOut);
        if (faceRemap)
            for (DWORD f = 0; f < faces; ++f) faceRemap[f] = f;
        if (vertexRemap)
        {
            // Sized by the old count. Entries past the survivor count stay 0xFFFFFFFF.
            std::vector<DWORD> remap(count, 0xFFFFFFFF);
            std::copy(survivors.begin(), survivors.end(), remap.begin());
            *vertexRemap = platform::d3dx::makeDwordBuffer(std::move(remap));
        }
        return D3D_OK;
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
}
