// Graphics::DXMesh::LoadXMesh: an X file made ready for drawing through the D3DX mesh utilities.
#include "Pendrel/Include/Geometry/DXMesh.h"

#include "math/MathConstants.h"
#include "platform/d3dx/mesh.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace Graphics
{
namespace
{
// Releases what it holds when it goes.
template <class T>
struct Held
{
    // Copying is deleted so that only one holder releases the interface.
    T* p = nullptr;
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held()
    {
        if (p) p->Release();
    }
    // The held interface is released before the next one is taken.
    void reset(T* next)
    {
        if (p) p->Release();
        p = next;
    }
};

// Centres and scales the positions and writes spherical texture coordinates, as asked.
bool reshape(Held<ID3DXMesh>& mesh, IDirect3DDevice8* device, bool center, bool spherical, bool unitSize)
{
    DWORD format = mesh.p->GetFVF();
    // Widening happens only when spherical coordinates are asked for and the layout lacks a normal
    // or a texture set.
    if (spherical && (!(format & D3DFVF_NORMAL) || (format & D3DFVF_TEXCOUNT_MASK) == 0))
    {
        // The coordinate goes after position and normal: make room for both.
        if ((format & D3DFVF_TEXCOUNT_MASK) == 0) format |= D3DFVF_TEX1;
        format |= D3DFVF_NORMAL;
        ID3DXMesh* widened = nullptr;
        if (FAILED(mesh.p->CloneMeshFVF(D3DXMESH_SYSTEMMEM, format, device, &widened))) return false;
        mesh.reset(widened);
    }
    platform::d3dx::VertexLayout layout;
    // The layout gives the stride and the texture coordinate offset used below.
    if (!platform::d3dx::vertexLayout(format, layout)) return false;
    BYTE* data = nullptr;
    if (FAILED(mesh.p->LockVertexBuffer(0, &data))) return false;
    const DWORD count = mesh.p->GetNumVertices();
    D3DXVECTOR3 c{};
    float radius = 0;
    // The bounding sphere supplies the centre that is subtracted and the radius that is divided
    // by.
    if (FAILED(D3DXComputeBoundingSphere(data, count, format, &c, &radius)))
    {
        mesh.p->UnlockVertexBuffer();
        return false;
    }
    for (DWORD i = 0; i < count; ++i)
    {
        BYTE* at = data + static_cast<size_t>(i) * layout.stride;
        float p[3];
        std::memcpy(p, at, sizeof p);
        if (center)
        {
            p[0] -= c.x;
            p[1] -= c.y;
            p[2] -= c.z;
            // With unitSize, centred positions are divided by the radius so the mesh fits a unit
            // sphere.
            if (unitSize && radius > 0)
                for (float& v : p) v /= radius;
            std::memcpy(at, p, sizeof p);
        }
        if (spherical)
        {
            double angle = std::atan2(static_cast<double>(p[1]), static_cast<double>(p[0]));
            // u is the angle around z from +x over a full turn, so a point on +y gets 0.25. v is z
            // over twice the radius, or z / 2 when unitSize is set.
            if (angle < 0) angle += twoPiD;
            const float uv[2] = {static_cast<float>(angle / twoPiD),
                                 unitSize ? p[2] / 2 : (radius > 0 ? p[2] / (2 * radius) : 0.0f)};
            std::memcpy(at + layout.tex[0], uv, sizeof uv);
        }
    }
    mesh.p->UnlockVertexBuffer();
    return true;
}
} // namespace

int DXMesh::LoadXMesh(const char* file, DWORD format, IDirect3DDevice8* device, bool center, bool spherical,
                      bool unitSize, ID3DXMesh** out)
{
    // Returns 0 on failure, otherwise the index width in bits (16 or 32).
    if (!out) return 0;
    *out = nullptr;
    Held<ID3DXMesh> loaded;
    Held<ID3DXBuffer> loadAdjacency;
    // The adjacency produced by loading is the input to welding below.
    if (FAILED(D3DXLoadMeshFromX(file, D3DXMESH_SYSTEMMEM, device, &loadAdjacency.p, nullptr, nullptr, &loaded.p)))
        return 0;
    if ((center || spherical) && !reshape(loaded, device, center, spherical, unitSize)) return 0;

    Held<ID3DXMesh> mesh;
    int bits = 16;
    // 16-bit indices are tried first; when that clone fails, 32-bit indices are used.
    if (FAILED(loaded.p->CloneMeshFVF(D3DXMESH_SYSTEMMEM, format, device, &mesh.p)))
    {
        bits = 32;
        if (FAILED(loaded.p->CloneMeshFVF(D3DXMESH_SYSTEMMEM | D3DXMESH_32BIT, format, device, &mesh.p))) return 0;
    }
    D3DXWELDEPSILONS epsilons{};
    // Vertices whose first texture set differs by up to 0.1 may weld, and partial matches are
    // welded too.
    epsilons.SkinWeights = 1.0f;
    epsilons.Tex[0] = 0.1f;
    epsilons.Flags = D3DXWELDEPSILONS_WELDPARTIALMATCHES;
    // Welding fills this adjacency. Normal computation and both optimisations then use it and
    // update it in place.
    std::vector<DWORD> adjacency(static_cast<size_t>(mesh.p->GetNumFaces()) * 3);
    const DWORD* given = static_cast<const DWORD*>(loadAdjacency.p->GetBufferPointer());
    if (FAILED(D3DXWeldVertices(mesh.p, &epsilons, given, adjacency.data(), nullptr, nullptr)) ||
        FAILED(D3DXComputeNormals(mesh.p, adjacency.data())) ||
        FAILED(mesh.p->OptimizeInplace(D3DXMESHOPT_COMPACT, adjacency.data(), adjacency.data(), nullptr, nullptr)) ||
        FAILED(mesh.p->OptimizeInplace(D3DXMESHOPT_VERTEXCACHE, adjacency.data(), adjacency.data(), nullptr,
                                       nullptr)))
        return 0;
    const DWORD options = D3DXMESH_SYSTEMMEM | (bits == 32 ? D3DXMESH_32BIT : 0);
    // The caller receives a fresh clone in the chosen layout and index width, and every
    // intermediate is released when its holder goes out of scope.
    if (FAILED(mesh.p->CloneMeshFVF(options, format, device, out))) return 0;
    return bits;
}
} // namespace Graphics
