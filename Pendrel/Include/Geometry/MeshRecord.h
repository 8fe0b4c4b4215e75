// The stored form of one mesh in a model file's mesh data block, with the checks it must pass.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Graphics
{
// Little-endian, 72 bytes; the vertex and index data lie in the same block at the given offsets
// from the record's start. Records may be unaligned in their block: copy them out, never cast.
struct MeshRecord
{
    uint32_t vertexFormat;   // flexible-vertex-format bits
    uint32_t stride;         // bytes a vertex
    uint32_t indexBits;      // 16 or 32
    uint32_t vertexCount;
    uint32_t indexCount;
    uint32_t primitiveType;  // Direct3D: 1 point list, 2 line list, 4 triangle list
    uint32_t vertexOffset;
    uint32_t indexOffset;
    float boxMin[3];
    float boxMax[3];
    float radius;
    float center[3];
};
static_assert(sizeof(MeshRecord) == 72);
static_assert(offsetof(MeshRecord, vertexFormat) == 0 && offsetof(MeshRecord, stride) == 4 &&
              offsetof(MeshRecord, indexBits) == 8 && offsetof(MeshRecord, vertexCount) == 12 &&
              offsetof(MeshRecord, indexCount) == 16 && offsetof(MeshRecord, primitiveType) == 20 &&
              offsetof(MeshRecord, vertexOffset) == 24 && offsetof(MeshRecord, indexOffset) == 28 &&
              offsetof(MeshRecord, boxMin) == 32 && offsetof(MeshRecord, boxMax) == 44 &&
              offsetof(MeshRecord, radius) == 56 && offsetof(MeshRecord, center) == 60);

// Checks a record that starts `available` bytes before the end of its block: the header, the
// vertex format and stride, the index size, the primitive type, both data ranges and every index
// against the vertex count. On success `out` holds the header; otherwise `why` says what is wrong
// (a static text). Reads nothing outside the block.
bool checkMeshRecord(const void* record, size_t available, MeshRecord& out, const char** why);
} // namespace Graphics
