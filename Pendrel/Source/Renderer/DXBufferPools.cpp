// Shared managed vertex and index buffers handed out in ranges, and the per-frame dynamic buffers.
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "platform/d3dx/d3dx8mesh.h"

#include <algorithm>
#include <map>

namespace Graphics
{
namespace
{
// This format value stands for shader-declared vertices. Such buffers are created with FVF 0 and
// shaderVertexSize bytes per vertex.
constexpr DWORD noFormat = 0xFFFFFFFF;
constexpr UINT shaderVertexSize = 8;

// Whether `count` elements of `size` bytes give a byte size a buffer can be created with.
bool fitsBufferSize(int count, UINT size)
{
    // The product is taken in 64 bits so it cannot wrap. For example, 2^28 elements of 32 bytes
    // (2^33 bytes) are refused, while 1,000,000 of 32 bytes pass.
    return count >= 0 && uint64_t(count) * size <= 0xFFFFFFFFu;
}
} // namespace

// Hands out the next unused range of the first pool that matches the FVF and usage and has more
// free vertices than asked. Otherwise it creates a managed buffer of at least vertexPoolSize
// vertices. A given-back range is not handed out again; the buffer goes when its user count
// reaches zero.
HRESULT DXRenderer::AllocVertices(DWORD format, int count, IDirect3DVertexBuffer8** buffer, int* first, DWORD usage)
{
    if (!buffer || !first || count < 0) return E_FAIL;
    const DWORD fvf = format == noFormat ? 0 : format;
    auto fits = [&](const auto& item) {
        const VertexPool& p = item.second;
        return p.buffer && count < p.freeVertices && p.format == fvf && p.usage == usage;
    };
    auto it = std::find_if(vertexPools_.begin(), vertexPools_.end(), fits);
    if (it == vertexPools_.end())
    {
        IDirect3DDevice8* device = GetDevice();
        // The size comes from the FVF, or is the fixed shader vertex size.
        const UINT size = format == noFormat ? shaderVertexSize : D3DXGetFVFVertexSize(format);
        const int vertices = std::max(vertexPoolSize, count);
        IDirect3DVertexBuffer8* created = nullptr;
        if (!device || size == 0 || !fitsBufferSize(vertices, size) ||
            FAILED(device->CreateVertexBuffer(static_cast<UINT>(vertices) * size, usage, fvf, D3DPOOL_MANAGED,
                                              &created)) ||
            !created)
            return E_FAIL;
        // Pools are keyed by their buffer, so FreeVertices finds the pool from the buffer alone.
        it = vertexPools_.emplace(created, VertexPool{created, vertices, 0, fvf, usage, 0}).first;
    }
    VertexPool& pool = it->second;
    *buffer = pool.buffer;
    *first = pool.nextVertex;
    // Example: a pool with next 100 and 3996 free, asked for 50, returns first 100 and is left
    // with next 150, 3946 free and one more user.
    pool.nextVertex += count;
    pool.freeVertices -= count;
    ++pool.users;
    return S_OK;
}

// Works like AllocVertices for index ranges. Pools must also match the index size, in bytes.
HRESULT DXRenderer::AllocIndices(int indexSize, int count, IDirect3DIndexBuffer8** buffer, int* first, DWORD usage)
{
    if (!buffer || !first || count < 0 || indexSize <= 0) return E_FAIL;
    auto fits = [&](const auto& item) {
        const IndexPool& p = item.second;
        return p.buffer && count < p.freeIndices && p.indexSize == indexSize && p.usage == usage;
    };
    auto it = std::find_if(indexPools_.begin(), indexPools_.end(), fits);
    if (it == indexPools_.end())
    {
        IDirect3DDevice8* device = GetDevice();
        const int indices = std::max(indexPoolSize, count);
        IDirect3DIndexBuffer8* created = nullptr;
        // Index sizes up to 3 bytes use 16-bit indices; larger sizes use 32-bit indices.
        if (!device || !fitsBufferSize(indices, static_cast<UINT>(indexSize)) ||
            FAILED(device->CreateIndexBuffer(static_cast<UINT>(indices) * static_cast<UINT>(indexSize), usage,
                                             indexSize <= 3 ? D3DFMT_INDEX16 : D3DFMT_INDEX32, D3DPOOL_MANAGED,
                                             &created)) ||
            !created)
            return E_FAIL;
        it = indexPools_.emplace(created, IndexPool{created, indices, 0, indexSize, 0, usage}).first;
    }
    IndexPool& pool = it->second;
    *buffer = pool.buffer;
    *first = pool.nextIndex;
    pool.nextIndex += count;
    pool.freeIndices -= count;
    ++pool.users;
    return S_OK;
}

namespace
{
// Gives one range of a dropped pool's buffer back; false when the buffer is not among them.
template <class Buffer>
bool freeRetired(std::map<Buffer*, int>& retired, Buffer* buffer)
{
    auto it = retired.find(buffer);
    if (it == retired.end()) return false;
    // Other ranges of this buffer are still out, so it stays alive.
    if (--it->second > 0) return true;
    buffer->Release();
    retired.erase(it);
    return true;
}
} // namespace

// Gives back one range. Buffers of pools dropped at device release are counted down first. For a
// live pool the buffer is released once its last range comes back. Unknown buffers are ignored.
void DXRenderer::FreeVertices(IDirect3DVertexBuffer8* buffer)
{
    if (!buffer || freeRetired(retiredVertexBuffers_, buffer)) return;
    auto it = vertexPools_.find(buffer);
    if (it == vertexPools_.end() || --it->second.users > 0) return;
    it->second.buffer->Release();
    vertexPools_.erase(it);
}

// Does the same as FreeVertices, for index buffers.
void DXRenderer::FreeIndices(IDirect3DIndexBuffer8* buffer)
{
    if (!buffer || freeRetired(retiredIndexBuffers_, buffer)) return;
    auto it = indexPools_.find(buffer);
    if (it == indexPools_.end() || --it->second.users > 0) return;
    it->second.buffer->Release();
    indexPools_.erase(it);
}

// Keeps one dynamic buffer per stride when stride is non-negative (FVF 0), or per FVF format
// otherwise. A buffer that is big enough is returned with *count unchanged. A buffer that is too
// small is released and replaced.
HRESULT DXRenderer::GetDynamicVertexBuffer(int* count, DWORD format, IDirect3DVertexBuffer8** buffer, int stride)
{
    if (!count || !buffer) return E_FAIL;
    auto find = [&]() -> DynamicBuffer* {
        if (stride >= 0)
        {
            auto it = dynamicByStride_.find(stride);
            return it == dynamicByStride_.end() ? nullptr : &it->second;
        }
        auto it = dynamicByFormat_.find(format);
        return it == dynamicByFormat_.end() ? nullptr : &it->second;
    };
    if (DynamicBuffer* entry = find())
    {
        if (entry->capacity >= *count)
        {
            *buffer = entry->buffer;
            // An entry is stored only after a successful creation, so a null buffer here yields
            // E_FAIL.
            return entry->buffer ? S_OK : E_FAIL;
        }
        if (entry->buffer) entry->buffer->Release();
        if (stride >= 0)
            dynamicByStride_.erase(stride);
        else
            dynamicByFormat_.erase(format);
    }
    *count = std::clamp(*count, vertexPoolSize, maxDynamicVertices);
    const UINT size = stride >= 0 ? static_cast<UINT>(stride) : D3DXGetFVFVertexSize(format);
    const DWORD fvf = stride >= 0 ? 0 : format;
    IDirect3DDevice8* device = GetDevice();
    IDirect3DVertexBuffer8* created = nullptr;
    // Dynamic buffers live in the default pool and die with the device. On failure no entry is
    // kept, so the next call tries again.
    if (!device || size == 0 || !fitsBufferSize(*count, size) ||
        FAILED(device->CreateVertexBuffer(static_cast<UINT>(*count) * size, D3DUSAGE_DYNAMIC, fvf, D3DPOOL_DEFAULT,
                                          &created)) ||
        !created)
        return E_FAIL;
    const DynamicBuffer entry{created, fvf, *count};
    if (stride >= 0)
        dynamicByStride_[stride] = entry;
    else
        dynamicByFormat_[format] = entry;
    *buffer = created;
    return S_OK;
}

// Keeps a single 16-bit dynamic index buffer, two bytes per index. It grows on demand, and *count
// reports its whole capacity, which may be more than was asked.
HRESULT DXRenderer::GetDynamicIndexBuffer(int* count, IDirect3DIndexBuffer8** buffer)
{
    if (!count || !buffer) return E_FAIL;
    HRESULT result = E_FAIL;
    if (dynamicIndexCapacity_ < *count || !dynamicIndices_)
    {
        if (dynamicIndices_) dynamicIndices_->Release();
        dynamicIndices_ = nullptr;
        dynamicIndexCapacity_ = std::clamp(*count, indexPoolSize, maxDynamicIndices);
        IDirect3DDevice8* device = GetDevice();
        if (device)
            result = device->CreateIndexBuffer(static_cast<UINT>(dynamicIndexCapacity_) * 2, D3DUSAGE_DYNAMIC,
                                               D3DFMT_INDEX16, D3DPOOL_DEFAULT, &dynamicIndices_);
        if (FAILED(result)) dynamicIndices_ = nullptr;
    }
    // A zero capacity makes the next call create the buffer again.
    if (!dynamicIndices_)
    {
        dynamicIndexCapacity_ = 0;
        return FAILED(result) ? result : E_FAIL;
    }
    *buffer = dynamicIndices_;
    *count = dynamicIndexCapacity_;
    return S_OK;
}

// Releases every default-pool dynamic buffer. invalidateDevice calls it before a reset or release
// of the device.
void DXRenderer::ReleaseDynamicBuffers()
{
    for (auto& [key, entry] : dynamicByFormat_)
        if (entry.buffer) entry.buffer->Release();
    for (auto& [key, entry] : dynamicByStride_)
        if (entry.buffer) entry.buffer->Release();
    dynamicByFormat_.clear();
    dynamicByStride_.clear();
    if (dynamicIndices_) dynamicIndices_->Release();
    dynamicIndices_ = nullptr;
    dynamicIndexCapacity_ = 0;
}
} // namespace Graphics
