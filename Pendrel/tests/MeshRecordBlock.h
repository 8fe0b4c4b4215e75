// Builds a model file's mesh data block holding one mesh record, for tests and fuzz seeds.
#pragma once

#include "Pendrel/Include/Geometry/MeshRecord.h"
#include "math/Vector3.h"
#include "platform/d3d8/d3d8types.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace meshtest
{
// Position-only vertices (or position and normal), indices of 16 or 32 bits, the record at
// `lead` bytes into the block, vertices then indices right after it.
struct RecordSpec
{
    std::vector<Vector3> positions;
    std::vector<uint32_t> indices;
    uint32_t indexBits = 16;
    uint32_t primitiveType = D3DPT_TRIANGLELIST;
    bool normals = false;
    size_t lead = 0;
};

inline std::vector<unsigned char> recordBlock(const RecordSpec& s)
{
    Graphics::MeshRecord r{};
    r.vertexFormat = D3DFVF_XYZ | (s.normals ? D3DFVF_NORMAL : 0u);
    r.stride = s.normals ? 24 : 12;
    r.indexBits = s.indexBits;
    r.vertexCount = static_cast<uint32_t>(s.positions.size());
    r.indexCount = static_cast<uint32_t>(s.indices.size());
    r.primitiveType = s.primitiveType;
    r.vertexOffset = sizeof r;
    r.indexOffset = static_cast<uint32_t>(sizeof r + s.positions.size() * r.stride);
    {
        Vector3 mn(1e20f, 1e20f, 1e20f), mx(-1e20f, -1e20f, -1e20f);
        for (const Vector3& p : s.positions)
        {
            mn = Vector3(std::min(mn.x, p.x), std::min(mn.y, p.y), std::min(mn.z, p.z));
            mx = Vector3(std::max(mx.x, p.x), std::max(mx.y, p.y), std::max(mx.z, p.z));
        }
        std::memcpy(r.boxMin, &mn, 12);
        std::memcpy(r.boxMax, &mx, 12);
    }
    std::vector<unsigned char> block(s.lead, 0xEE);
    const auto append = [&](const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        block.insert(block.end(), b, b + n);
    };
    append(&r, sizeof r);
    for (size_t i = 0; i < s.positions.size(); ++i)
    {
        append(&s.positions[i], 12);
        if (s.normals)
        {
            const Vector3 n(0, 0, static_cast<float>(i));
            append(&n, 12);
        }
    }
    for (uint32_t i : s.indices)
    {
        if (s.indexBits == 32)
            append(&i, 4);
        else
        {
            const uint16_t v = static_cast<uint16_t>(i);
            append(&v, 2);
        }
    }
    return block;
}

// The unit square x, z in [0, 1] at height 0 as two triangles.
inline RecordSpec unitSquare(uint32_t indexBits = 16)
{
    RecordSpec s;
    s.positions = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}};
    s.indices = {0, 1, 2, 0, 2, 3};
    s.indexBits = indexBits;
    return s;
}
} // namespace meshtest
