// The checks of a mesh record read from a model file, which is untrusted.
#include "Pendrel/Include/Geometry/MeshRecord.h"

#include "platform/d3dx/d3dx8mesh.h"

#include <cstring>

namespace Graphics
{
namespace
{
// Largest data range a record may name: the renderer's lock sizes are 32-bit.
constexpr uint64_t maxRange = 0x7FFFFFFF;

// fail stores the reason only when a slot is given, and returns false so a check can end with
// "return fail(...)".
bool fail(const char** why, const char* text)
{
    if (why) *why = text;
    return false;
}

// Whether [offset, offset + count * size) lies inside the block.
bool rangeInside(uint64_t offset, uint64_t count, uint64_t size, size_t available)
{
    // offset is checked against available first, so available - offset cannot wrap. For example,
    // offset 100, 10 vertices of 32 bytes and a 400-byte block give 320 > 300 and fail.
    const uint64_t bytes = count * size;
    return bytes <= maxRange && offset <= available && bytes <= available - offset;
}
} // namespace

bool checkMeshRecord(const void* record, size_t available, MeshRecord& out, const char** why)
{
    // The record is copied with memcpy, so the block needs no alignment.
    if (!record || available < sizeof(MeshRecord)) return fail(why, "mesh record runs past its block");
    MeshRecord r;
    std::memcpy(&r, record, sizeof r);
    if (r.indexBits != 16 && r.indexBits != 32) return fail(why, "mesh record has an index size other than 16 or 32 bits");
    if (r.primitiveType < D3DPT_POINTLIST || r.primitiveType > D3DPT_TRIANGLEFAN)
        return fail(why, "mesh record has an unknown primitive type");
    if ((r.vertexFormat & D3DFVF_POSITION_MASK) == 0) return fail(why, "mesh record has no vertex position");
    const UINT size = D3DXGetFVFVertexSize(r.vertexFormat);
    // The stride must equal the size the vertex format implies, for example 12 for a position-only
    // format.
    if (size == 0 || size != r.stride) return fail(why, "mesh record's stride does not match its vertex format");
    if (!rangeInside(r.vertexOffset, r.vertexCount, r.stride, available))
        return fail(why, "mesh record's vertices run past its block");
    const uint32_t indexSize = r.indexBits / 8;
    if (!rangeInside(r.indexOffset, r.indexCount, indexSize, available))
        return fail(why, "mesh record's indices run past its block");
    const unsigned char* indices = static_cast<const unsigned char*>(record) + r.indexOffset;
    // Every index is read with memcpy, whether 2 or 4 bytes wide, and must name one of vertexCount
    // vertices.
    for (uint32_t i = 0; i < r.indexCount; ++i)
    {
        uint32_t index = 0;
        if (indexSize == 2)
        {
            uint16_t small = 0;
            std::memcpy(&small, indices + i * 2u, 2);
            index = small;
        }
        else
            std::memcpy(&index, indices + static_cast<size_t>(i) * 4u, 4);
        if (index >= r.vertexCount) return fail(why, "mesh record has an index past its vertices");
    }
    // out is written only when every check has passed.
    out = r;
    return true;
}
} // namespace Graphics
