// Vertex writing and bounds for the meshes that keep pointers to their caller's lists.
#include "ListVertices.h"

#include "platform/d3d8/d3d8types.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Graphics::listmesh
{
namespace
{
void put(unsigned char*& out, const void* value, size_t size)
{
    std::memcpy(out, value, size);
    out += size;
}

// Channels times 255, truncated toward zero, low bytes packed A, R, G, B.
DWORD packTruncated(const CustomColor& c)
{
    auto byte = [](float v) {
        const double scaled = static_cast<double>(v) * 255.0;
        if (std::isnan(scaled)) return DWORD{0};
        return static_cast<DWORD>(static_cast<int32_t>(std::clamp(scaled, -2147483648.0, 2147483647.0))) & 0xFF;
    };
    return byte(c.a) << 24 | byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b);
}

template <class T>
T entry(const std::vector<T>* list, size_t i, const T& otherwise)
{
    return list && i < list->size() ? (*list)[i] : otherwise;
}
} // namespace

const std::vector<Vector3>& noVectors()
{
    static const std::vector<Vector3> none;
    return none;
}

uint32_t formatOf(const Lists& lists, uint32_t texSets)
{
    uint32_t format = D3DFVF_XYZ;
    if (lists.normals) format |= D3DFVF_NORMAL;
    if (lists.colors) format |= D3DFVF_DIFFUSE;
    return format | (std::min<uint32_t>(texSets, 8) << D3DFVF_TEXCOUNT_SHIFT);
}

uint32_t countByType(uint32_t type, uint32_t indices, uint32_t previous)
{
    switch (type)
    {
    case D3DPT_POINTLIST: return indices;
    case D3DPT_LINELIST: return indices / 2;
    case D3DPT_TRIANGLELIST: return indices / 3;
    default: return previous;
    }
}

bool indicesFit(const Lists& lists)
{
    const size_t n = lists.positions ? lists.positions->size() : 0;
    return !lists.indices ||
           std::all_of(lists.indices->begin(), lists.indices->end(), [n](uint16_t i) { return i < n; });
}

bool writeVertices(unsigned char* out, uint32_t stride, const Lists& lists, uint32_t texSets)
{
    static constexpr CustomColor white{1.0f, 1.0f, 1.0f, 1.0f};
    bool translucent = false;
    const size_t count = lists.positions ? lists.positions->size() : 0;
    texSets = std::min<uint32_t>(texSets, 8);
    for (size_t i = 0; i < count; ++i)
    {
        unsigned char* at = out + i * stride;
        put(at, &(*lists.positions)[i], sizeof(Vector3));
        if (lists.normals)
        {
            const Vector3 n = entry(lists.normals, i, Vector3());
            put(at, &n, sizeof n);
        }
        if (lists.colors)
        {
            const DWORD color = packTruncated(entry(lists.colors, i, white));
            if ((color >> 24) < 0xFF) translucent = true;
            put(at, &color, sizeof color);
        }
        for (uint32_t s = 0; s < texSets; ++s)
        {
            const Vector3 t = entry(s < lists.texSets.size() ? lists.texSets[s] : nullptr, i, Vector3());
            put(at, &t.x, sizeof t.x);
            put(at, &t.y, sizeof t.y);
        }
    }
    return translucent;
}

void growBounds(const std::vector<Vector3>& positions, Box3& box, Vector3& center, float& radius)
{
    // Points that are not finite take no part: one would turn the whole sphere into NaN.
    auto finite = [](const Vector3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); };
    const auto first = std::find_if(positions.begin(), positions.end(), finite);
    if (first == positions.end())
    {
        box = Box3(Vector3(0, 0, 0), Vector3(0, 0, 0));
        center = Vector3(0, 0, 0);
        radius = 0;
        return;
    }
    box.setEmpty();
    for (const Vector3& p : positions)
        if (finite(p)) box.extend(p);
    center = *first;
    radius = 0;
    for (const Vector3& p : positions)
    {
        if (!finite(p)) continue;
        const float distance = (p - center).length();
        if (distance < radius) continue;
        // The new sphere spans from p to the far side of the old one (the old centre while it
        // is a point, which also keeps a repeated first point from normalising a zero vector).
        const Vector3 far = radius > 0 ? center + (center - p).normalized() * radius : center;
        center = (p + far) * 0.5f;
        radius = (p - center).length();
    }
}
} // namespace Graphics::listmesh
