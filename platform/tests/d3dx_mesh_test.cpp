// D3DX meshes: the X-file loader (text and binary), bounding sphere, cloning, welding, normals,
// optimisation and the refusal of damaged files.
#include "platform/d3d8/d3d8test.h"
#include "platform/d3dx/d3dx8.h"
#include "platform/d3dx/xfile.h"
#include "platform/tests/TestDevice.h"

#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace d3d = platform::d3d8;
using testing_support::TempDir;

namespace
{
// Resolved next to this source file through __FILE__, under fixtures/mesh.
std::string fixture(const std::string& name)
{
    return (std::filesystem::path(__FILE__).parent_path() / "fixtures" / "mesh" / name).string();
}

std::string readFixture(const std::string& name)
{
    // Reads the whole file as bytes; a file that cannot be opened yields an empty string, which
    // the damaged-file test guards against.
    std::ifstream in(fixture(name), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

using Vec = std::array<float, 3>;
using Triangle = std::array<Vec, 3>;

// A triangle turned so that its smallest corner comes first; winding is kept.
Triangle canonical(Triangle t)
{
    // std::array compares by x, then y, then z; rotating keeps the cyclic order, so (1,0,0),
    // (0,0,0), (0,1,0) becomes (0,0,0), (0,1,0), (1,0,0), while a triangle with reversed winding
    // stays different.
    auto first = std::min_element(t.begin(), t.end()) - t.begin();
    std::rotate(t.begin(), t.begin() + first, t.end());
    return t;
}

Vec cross(const Vec& a, const Vec& b)
{
    // Its direction follows the winding of the two edges given; the tests compare its sign with
    // stored normals.
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec sub(const Vec& a, const Vec& b)
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
float dot(const Vec& a, const Vec& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// A copy of a mesh's buffers taken at one moment, so a mesh can be compared with itself after a
// change; indices are widened to DWORD whatever their stored size.
struct Contents
{
    DWORD fvf = 0;
    UINT stride = 0;
    std::vector<BYTE> vertices;
    std::vector<DWORD> indices;
    std::vector<DWORD> attributes;

    Vec position(DWORD v) const
    {
        // The position is always the first 12 bytes of a vertex.
        Vec p;
        // size_t{v} widens before the multiply so the byte offset is not computed in 32 bits.
        std::memcpy(p.data(), &vertices[size_t{v} * stride], 12);
        return p;
    }
    // Three floats at a byte offset: offset 12 is the normal in a position-and-normal layout.
    Vec at(DWORD v, int offset) const
    {
        Vec p;
        std::memcpy(p.data(), &vertices[size_t{v} * stride + offset], 12);
        return p;
    }
    // Two floats at a byte offset: with XYZ, NORMAL and TEX1 the first set starts at 12 + 12 = 24.
    std::array<float, 2> uv(DWORD v, int offset) const
    {
        std::array<float, 2> t;
        std::memcpy(t.data(), &vertices[size_t{v} * stride + offset], 8);
        return t;
    }
    // The faces as sorted position triangles (with the face's attribute in front).
    std::vector<std::pair<DWORD, Triangle>> triangles() const
    {
        std::vector<std::pair<DWORD, Triangle>> out;
        // Each face needs its attribute, so attributes must hold one entry per face.
        for (size_t f = 0; f < indices.size() / 3; ++f)
            out.push_back({attributes[f], canonical({position(indices[f * 3]), position(indices[f * 3 + 1]),
                                                     position(indices[f * 3 + 2])})});
        // Sorting by attribute and then by triangle makes the result independent of face order and
        // vertex numbering.
        std::sort(out.begin(), out.end());
        return out;
    }
};

Contents contents(ID3DXMesh* mesh)
{
    Contents c;
    c.fvf = mesh->GetFVF();
    c.stride = D3DXGetFVFVertexSize(c.fvf);
    BYTE* data = nullptr;
    // Each lock is read-only and is released before the next buffer is locked.
    EXPECT_EQ(mesh->LockVertexBuffer(D3DLOCK_READONLY, &data), D3D_OK);
    // GetNumVertices × stride bytes, the whole vertex buffer.
    c.vertices.assign(data, data + size_t{mesh->GetNumVertices()} * c.stride);
    mesh->UnlockVertexBuffer();
    EXPECT_EQ(mesh->LockIndexBuffer(D3DLOCK_READONLY, &data), D3D_OK);
    // D3DXMESH_32BIT picks 4-byte indices, otherwise 2-byte ones, copied into a zeroed DWORD.
    const bool wide = mesh->GetOptions() & D3DXMESH_32BIT;
    for (size_t i = 0; i < size_t{mesh->GetNumFaces()} * 3; ++i)
    {
        DWORD v = 0;
        std::memcpy(&v, data + i * (wide ? 4 : 2), wide ? 4 : 2);
        c.indices.push_back(v);
    }
    mesh->UnlockIndexBuffer();
    DWORD* attributes = nullptr;
    EXPECT_EQ(mesh->LockAttributeBuffer(D3DLOCK_READONLY, &attributes), D3D_OK);
    c.attributes.assign(attributes, attributes + mesh->GetNumFaces());
    mesh->UnlockAttributeBuffer();
    return c;
}

std::vector<D3DXATTRIBUTERANGE> attributeTable(ID3DXMesh* mesh)
{
    DWORD size = 0;
    // The first call with a null table only reports the number of ranges; a mesh without an
    // attribute table returns an empty vector.
    EXPECT_EQ(mesh->GetAttributeTable(nullptr, &size), D3D_OK);
    std::vector<D3DXATTRIBUTERANGE> table(size);
    if (size)
    {
        EXPECT_EQ(mesh->GetAttributeTable(table.data(), &size), D3D_OK);
    }
    return table;
}

// A grid of quads in the z = 0 plane, each quad two clockwise triangles with its own four
// vertices (so neighbours repeat positions), attributes alternating by row, faces shuffled.
struct Grid
{
    // Eight floats per vertex, the layout of gridFvf: 32 bytes.
    std::vector<float> vertices; // x y z nx ny nz u v
    std::vector<DWORD> indices;
    std::vector<DWORD> attributes;
};

// n × n quads give 4n² vertices and 2n² faces: grid(12, 7) has 576 vertices and 288 faces, 144 in
// even rows with attribute 0 and 144 with attribute 1.
Grid grid(int n, unsigned seed)
{
    Grid g;
    for (int y = 0; y < n; ++y)
    {
        for (int x = 0; x < n; ++x)
        {
            // Vertices written so far, divided by eight floats each, number the quad's first
            // corner.
            DWORD base = static_cast<DWORD>(g.vertices.size() / 8);
            const float corners[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
            for (const auto& c : corners)
                g.vertices.insert(g.vertices.end(), {x + c[0], y + c[1], 0.0f, 0.0f, 0.0f, -1.0f, c[0], c[1]});
            // Corners (0,0), (0,1), (1,1) give the edge cross product (0, 0, -1), matching the
            // stored normal, and so does the second triangle.
            g.indices.insert(g.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
            g.attributes.insert(g.attributes.end(), 2, static_cast<DWORD>(y % 2));
        }
    }
    std::vector<size_t> order(g.attributes.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // A fixed seed gives the same engine sequence on each run, though std::shuffle's result can
    // differ between standard libraries, so the tests only compare sorted triangles.
    std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    Grid shuffled = g;
    for (size_t i = 0; i < order.size(); ++i)
    {
        // A shuffled face keeps its attribute and its three indices together; the vertex buffer
        // stays in order.
        shuffled.attributes[i] = g.attributes[order[i]];
        for (int k = 0; k < 3; ++k) shuffled.indices[i * 3 + k] = g.indices[order[i] * 3 + k];
    }
    return shuffled;
}

constexpr DWORD gridFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

class D3DXMesh : public ::testing::Test
{
protected:
    // Each test gets a fresh device with software vertex processing, so counters read later start
    // from this device.
    void SetUp() override
    {
        d3d::resetAll();
        d3d_ = Direct3DCreate8(D3D_SDK_VERSION);
        ASSERT_EQ(d3d8_test::createDevice(d3d_, 16, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &dev_), D3D_OK);
    }
    void TearDown() override
    {
        // Release in reverse order of creation, then reset.
        if (dev_) dev_->Release();
        if (d3d_) d3d_->Release();
        d3d::resetAll();
    }

    LPD3DXMESH makeMesh(const Grid& g, DWORD extraVertices = 0, DWORD options = D3DXMESH_SYSTEMMEM)
    {
        // extraVertices enlarge the buffer without being written here or referenced by any face.
        const DWORD count = static_cast<DWORD>(g.vertices.size() / 8) + extraVertices;
        LPD3DXMESH mesh = nullptr;
        EXPECT_EQ(D3DXCreateMeshFVF(static_cast<DWORD>(g.attributes.size()), count, options, gridFvf, dev_, &mesh),
                  D3D_OK);
        BYTE* data = nullptr;
        mesh->LockVertexBuffer(0, &data);
        std::memcpy(data, g.vertices.data(), g.vertices.size() * sizeof(float));
        mesh->UnlockVertexBuffer();
        mesh->LockIndexBuffer(0, &data);
        for (size_t i = 0; i < g.indices.size(); ++i)
        {
            if (options & D3DXMESH_32BIT) std::memcpy(data + i * 4, &g.indices[i], 4);
            else
            {
                // Without D3DXMESH_32BIT each index is narrowed to 16 bits, so the grid must keep
                // below 65536 vertices.
                uint16_t v = static_cast<uint16_t>(g.indices[i]);
                std::memcpy(data + i * 2, &v, 2);
            }
        }
        mesh->UnlockIndexBuffer();
        DWORD* attributes = nullptr;
        mesh->LockAttributeBuffer(0, &attributes);
        std::copy(g.attributes.begin(), g.attributes.end(), attributes);
        mesh->UnlockAttributeBuffer();
        return mesh;
    }

    IDirect3D8* d3d_ = nullptr;
    IDirect3DDevice8* dev_ = nullptr;
};

TEST_F(D3DXMesh, TextFileLoadsWithFramesMaterialsAndAttributeTable)
{
    LPD3DXMESH mesh = nullptr;
    LPD3DXBUFFER adjacency = nullptr, materials = nullptr;
    DWORD materialCount = 0;
    // Loading with D3DXMESH_SYSTEMMEM, the flag compared against GetOptions below.
    ASSERT_EQ(D3DXLoadMeshFromX(fixture("box.x").c_str(), D3DXMESH_SYSTEMMEM, dev_, &adjacency, &materials,
                                &materialCount, &mesh),
              D3D_OK);
    EXPECT_EQ(mesh->GetNumVertices(), 24u);
    EXPECT_EQ(mesh->GetNumFaces(), 12u);
    EXPECT_EQ(mesh->GetFVF(), D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    EXPECT_EQ(mesh->GetOptions(), D3DXMESH_SYSTEMMEM);

    // Materials: colours, power and the texture name inside the one buffer.
    ASSERT_EQ(materialCount, 2u);
    ASSERT_GE(materials->GetBufferSize(), 2 * sizeof(D3DXMATERIAL));
    // The texture name pointer points inside the same buffer as the materials, so releasing the
    // buffer frees the name too.
    auto* m = static_cast<D3DXMATERIAL*>(materials->GetBufferPointer());
    EXPECT_EQ(m[0].MatD3D.Diffuse.r, 1.0f);
    EXPECT_EQ(m[0].MatD3D.Diffuse.b, 0.0f);
    EXPECT_EQ(m[0].MatD3D.Power, 8.0f);
    EXPECT_EQ(m[0].MatD3D.Specular.g, 0.5f);
    ASSERT_NE(m[0].pTextureFilename, nullptr);
    EXPECT_STREQ(m[0].pTextureFilename, "bricks.bmp");
    const BYTE* begin = static_cast<BYTE*>(materials->GetBufferPointer());
    EXPECT_GE(reinterpret_cast<BYTE*>(m[0].pTextureFilename), begin);
    EXPECT_LT(reinterpret_cast<BYTE*>(m[0].pTextureFilename), begin + materials->GetBufferSize());
    EXPECT_EQ(m[1].MatD3D.Diffuse.b, 1.0f);
    EXPECT_EQ(m[1].MatD3D.Diffuse.a, 0.5f);
    EXPECT_EQ(m[1].MatD3D.Emissive.r, 0.25f);
    EXPECT_EQ(m[1].pTextureFilename, nullptr);

    // Faces sorted by material: eight of material 0, then the four of material 1.
    auto table = attributeTable(mesh);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].AttribId, 0u);
    EXPECT_EQ(table[0].FaceStart, 0u);
    EXPECT_EQ(table[0].FaceCount, 8u);
    EXPECT_EQ(table[1].AttribId, 1u);
    EXPECT_EQ(table[1].FaceStart, 8u);
    EXPECT_EQ(table[1].FaceCount, 4u);

    // Every face and corner as the file has it, moved 10 along x by the frame; each face turns
    // clockwise seen from outside, its normal points out, and v runs as the file gives it.
    Contents c = contents(mesh);
    for (size_t f = 0; f < 12; ++f)
    {
        SCOPED_TRACE(f);
        Vec p0 = c.position(c.indices[f * 3]), p1 = c.position(c.indices[f * 3 + 1]),
            p2 = c.position(c.indices[f * 3 + 2]);
        Vec faceNormal = cross(sub(p1, p0), sub(p2, p0));
        Vec vertexNormal = c.at(c.indices[f * 3], 12);
        // Positive dot product: the winding agrees with the stored normal.
        EXPECT_GT(dot(faceNormal, vertexNormal), 0.0f);
        Vec outward = sub(p0, Vec{11.0f, 0.5f, 0.5f});
        EXPECT_GT(dot(vertexNormal, outward), 0.0f);
        for (int k = 0; k < 3; ++k)
        {
            Vec p = c.position(c.indices[f * 3 + k]);
            EXPECT_TRUE(p[0] == 10.0f || p[0] == 12.0f);
        }
    }
    // The first corner of the file, (0,0,0) on the -z side, has uv (0,1).
    bool found = false;
    // The search runs over all 24 corners so the check does not depend on where the loader put
    // that corner.
    for (DWORD v = 0; v < 24; ++v)
    {
        if (c.position(v) == Vec{10, 0, 0} && c.at(v, 12) == Vec{0, 0, -1})
        {
            EXPECT_EQ(c.uv(v, 24), (std::array<float, 2>{0.0f, 1.0f}));
            found = true;
        }
    }
    EXPECT_TRUE(found);

    // A closed box: every edge has its neighbour, and adjacency is symmetric.
    ASSERT_EQ(adjacency->GetBufferSize(), 12 * 3 * sizeof(DWORD));
    // Three neighbours per face; on a closed box none may be unused, and each neighbour must list
    // this face back.
    const DWORD* adj = static_cast<DWORD*>(adjacency->GetBufferPointer());
    for (DWORD f = 0; f < 12; ++f)
    {
        for (int k = 0; k < 3; ++k)
        {
            DWORD g = adj[f * 3 + k];
            ASSERT_LT(g, 12u);
            EXPECT_TRUE(adj[g * 3] == f || adj[g * 3 + 1] == f || adj[g * 3 + 2] == f);
        }
    }

    // The buffers are the device's, in the pool the options ask for.
    IDirect3DVertexBuffer8* vb = nullptr;
    // GetVertexBuffer and GetDevice each hand out a reference, released right after use.
    ASSERT_EQ(mesh->GetVertexBuffer(&vb), D3D_OK);
    D3DVERTEXBUFFER_DESC vd{};
    vb->GetDesc(&vd);
    EXPECT_EQ(vd.Pool, D3DPOOL_SYSTEMMEM);
    EXPECT_EQ(vd.FVF, mesh->GetFVF());
    IDirect3DDevice8* owner = nullptr;
    vb->GetDevice(&owner);
    EXPECT_EQ(owner, dev_);
    owner->Release();
    vb->Release();
    IDirect3DIndexBuffer8* ib = nullptr;
    ASSERT_EQ(mesh->GetIndexBuffer(&ib), D3D_OK);
    D3DINDEXBUFFER_DESC id{};
    ib->GetDesc(&id);
    // 16-bit indices because the options lack D3DXMESH_32BIT: 12 × 3 × 2 = 72 bytes.
    EXPECT_EQ(id.Format, D3DFMT_INDEX16);
    EXPECT_EQ(id.Size, 12u * 3 * 2);
    ib->Release();

    // Drawing a subset draws its range of faces.
    dev_->BeginScene();
    // Subset 1 is the attribute range of four faces starting at face 8, drawn in one call.
    EXPECT_EQ(mesh->DrawSubset(1), D3D_OK);
    dev_->EndScene();
    EXPECT_EQ(d3d::deviceStats(dev_).drawCalls, 1u);
    EXPECT_EQ(d3d::deviceStats(dev_).primitives, 4u);

    adjacency->Release();
    materials->Release();
    mesh->Release();
}

TEST_F(D3DXMesh, BoundingSphereIsCentroidAndFarthestVertex)
{
    LPD3DXMESH mesh = nullptr;
    ASSERT_EQ(D3DXLoadMeshFromX(fixture("box.x").c_str(), D3DXMESH_MANAGED, dev_, nullptr, nullptr, nullptr, &mesh),
              D3D_OK);
    Contents c = contents(mesh);
    BYTE* data = nullptr;
    // The locked pointer is valid only until the unlock, so the sphere is computed in between.
    ASSERT_EQ(mesh->LockVertexBuffer(D3DLOCK_READONLY, &data), D3D_OK);
    D3DXVECTOR3 centre;
    float radius = 0;
    EXPECT_EQ(D3DXComputeBoundingSphere(data, mesh->GetNumVertices(), mesh->GetFVF(), &centre, &radius), D3D_OK);
    mesh->UnlockVertexBuffer();

    // Independently: every corner of the box appears three times, so the mean is its centre.
    EXPECT_NEAR(centre.x, 11.0f, 1e-6f);
    EXPECT_NEAR(centre.y, 0.5f, 1e-6f);
    EXPECT_NEAR(centre.z, 0.5f, 1e-6f);
    // Each of the eight corners appears three times among the 24 vertices, so the mean is the box
    // centre, and the half-diagonal is √(1² + 0.5² + 0.5²) = √6 / 2.
    EXPECT_NEAR(radius, std::sqrt(6.0f) / 2, 1e-6f);
    float farthest = 0;
    for (DWORD v = 0; v < mesh->GetNumVertices(); ++v)
    {
        Vec d = sub(c.position(v), Vec{centre.x, centre.y, centre.z});
        farthest = std::max(farthest, std::sqrt(dot(d, d)));
    }
    EXPECT_NEAR(radius, farthest, 1e-6f);

    // A lopsided set: the mean, not the box centre.
    const float points[4][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {4, 0, 0}};
    // Mean x is (0 + 0 + 0 + 4) / 4 = 1 and the farthest point is 3 away; the box centre 2 would
    // give radius 2.
    EXPECT_EQ(D3DXComputeBoundingSphere(points, 4, D3DFVF_XYZ, &centre, &radius), D3D_OK);
    EXPECT_FLOAT_EQ(centre.x, 1.0f);
    EXPECT_FLOAT_EQ(radius, 3.0f);
    // A null vertex pointer and a count of zero are both refused.
    EXPECT_EQ(D3DXComputeBoundingSphere(nullptr, 4, D3DFVF_XYZ, &centre, &radius), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXComputeBoundingSphere(points, 0, D3DFVF_XYZ, &centre, &radius), D3DERR_INVALIDCALL);
    mesh->Release();
}

TEST_F(D3DXMesh, CloneChangesFormatAndIndexSize)
{
    LPD3DXMESH mesh = nullptr;
    ASSERT_EQ(D3DXLoadMeshFromX(fixture("box.x").c_str(), D3DXMESH_SYSTEMMEM, dev_, nullptr, nullptr, nullptr, &mesh),
              D3D_OK);
    Contents before = contents(mesh);

    const DWORD fvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX2;
    LPD3DXMESH clone = nullptr;
    // The new layout has position, diffuse and two texture sets; the 32-bit flag widens the
    // indices.
    ASSERT_EQ(mesh->CloneMeshFVF(D3DXMESH_SYSTEMMEM | D3DXMESH_32BIT, fvf, dev_, &clone), D3D_OK);
    EXPECT_EQ(clone->GetFVF(), fvf);
    EXPECT_EQ(clone->GetNumVertices(), 24u);
    EXPECT_EQ(clone->GetNumFaces(), 12u);
    IDirect3DIndexBuffer8* ib = nullptr;
    clone->GetIndexBuffer(&ib);
    D3DINDEXBUFFER_DESC id{};
    ib->GetDesc(&id);
    EXPECT_EQ(id.Format, D3DFMT_INDEX32);
    ib->Release();
    Contents after = contents(clone);
    // Stride 12 + 4 + 16 = 32.
    EXPECT_EQ(after.stride, 12u + 4 + 16);
    EXPECT_EQ(after.indices, before.indices);
    EXPECT_EQ(after.attributes, before.attributes);
    for (DWORD v = 0; v < 24; ++v)
    {
        EXPECT_EQ(after.position(v), before.position(v));
        DWORD diffuse = 1;
        std::memcpy(&diffuse, &after.vertices[size_t{v} * after.stride + 12], 4);
        // The source has no diffuse, so the clone's diffuse is 0.
        EXPECT_EQ(diffuse, 0u);
        // The source's only texture set, at byte 24, moves to byte 16; the new second set is
        // zeroed.
        EXPECT_EQ(after.uv(v, 16), before.uv(v, 24));
        EXPECT_EQ(after.uv(v, 24), (std::array<float, 2>{0, 0}));
    }
    EXPECT_EQ(attributeTable(clone).size(), 2u);
    clone->Release();

    // Back to 16 bits from the 32-bit clone's source works; too many vertices for 16 bits does not.
    LPD3DXMESH big = nullptr;
    ASSERT_EQ(D3DXCreateMeshFVF(1, 70000, D3DXMESH_SYSTEMMEM | D3DXMESH_32BIT, D3DFVF_XYZ, dev_, &big), D3D_OK);
    // The output starts as a non-null sentinel to prove that a failed clone clears it.
    LPD3DXMESH narrow = reinterpret_cast<LPD3DXMESH>(1);
    // 70000 vertices exceed the 65536 that 16-bit indices can address, so the 16-bit clone is
    // refused.
    EXPECT_EQ(big->CloneMeshFVF(D3DXMESH_SYSTEMMEM, D3DFVF_XYZ, dev_, &narrow), D3DERR_INVALIDCALL);
    EXPECT_EQ(narrow, nullptr);
    ASSERT_EQ(big->CloneMeshFVF(D3DXMESH_SYSTEMMEM | D3DXMESH_32BIT, D3DFVF_XYZ | D3DFVF_NORMAL, dev_, &narrow),
              D3D_OK);
    narrow->Release();
    big->Release();
    // The same limit refuses a 16-bit mesh of 70000 vertices.
    EXPECT_EQ(D3DXCreateMeshFVF(1, 70000, D3DXMESH_SYSTEMMEM, D3DFVF_XYZ, dev_, &big), D3DERR_INVALIDCALL);
    mesh->Release();
}

TEST_F(D3DXMesh, WeldJoinsAlikeVerticesAtOnePoint)
{
    // Two triangles of one quad with separate corners; the shared diagonal's corners differ only
    // in the texture coordinate by 0.05 on one end and by 0.5 on the other.
    Grid g;
    auto add = [&](float x, float y, float u, float v) {
        g.vertices.insert(g.vertices.end(), {x, y, 0, 0, 0, -1, u, v});
    };
    // Corner 3 matches corner 0 except for u by 0.05, under Tex[0] = 0.1, so it welds; corner 4
    // differs from corner 2 by 0.5 in u and stays.
    add(0, 0, 0, 0);
    add(0, 1, 0, 1);
    add(1, 1, 1, 1);
    add(0, 0, 0.05f, 0);
    add(1, 1, 1.5f, 1);
    add(1, 0, 1, 0);
    g.indices = {0, 1, 2, 3, 4, 5};
    g.attributes = {0, 0};
    LPD3DXMESH mesh = makeMesh(g);
    D3DXWELDEPSILONS e{};
    e.SkinWeights = 1.0f;
    e.Tex[0] = 0.1f;
    e.Flags = D3DXWELDEPSILONS_WELDPARTIALMATCHES;
    std::vector<DWORD> adjacency(6);
    ASSERT_EQ(mesh->GenerateAdjacency(0.0f, adjacency.data()), D3D_OK);
    // With epsilon 0 the faces share no index yet are adjacent across the diagonal, so adjacency
    // goes by position: face 0's third edge meets face 1, and face 1's first edge meets face 0.
    EXPECT_EQ(adjacency, (std::vector<DWORD>{D3DX_UNUSED_FACE, D3DX_UNUSED_FACE, 1, 0, D3DX_UNUSED_FACE,
                                             D3DX_UNUSED_FACE}));
    std::vector<DWORD> adjacencyOut(6);
    LPD3DXBUFFER remap = nullptr;
    ASSERT_EQ(D3DXWeldVertices(mesh, &e, adjacency.data(), adjacencyOut.data(), nullptr, &remap), D3D_OK);
    EXPECT_EQ(mesh->GetNumVertices(), 5u);
    Contents c = contents(mesh);
    // Corner 3 becomes 0, and old vertices 4 and 5 move down to 3 and 4.
    EXPECT_EQ(c.indices, (std::vector<DWORD>{0, 1, 2, 0, 3, 4}));
    EXPECT_EQ(c.uv(3, 24), (std::array<float, 2>{1.5f, 1.0f}));
    const DWORD* r = static_cast<DWORD*>(remap->GetBufferPointer());
    EXPECT_EQ(remap->GetBufferSize(), 6 * sizeof(DWORD));
    // The remap gives each new vertex its old number; the sixth slot has no vertex and holds
    // 0xFFFFFFFF, while the buffer keeps its six entries.
    EXPECT_EQ((std::vector<DWORD>(r, r + 6)), (std::vector<DWORD>{0, 1, 2, 4, 5, 0xFFFFFFFF}));
    // Welding leaves the connectivity unchanged, so the adjacency handed back equals the input.
    EXPECT_EQ(adjacencyOut, adjacency);
    remap->Release();

    // Normals recomputed from the welded faces: the quad faces -z (clockwise seen from -z).
    ASSERT_EQ(D3DXComputeNormals(mesh, adjacencyOut.data()), D3D_OK);
    c = contents(mesh);
    for (DWORD v = 0; v < 5; ++v) EXPECT_EQ(c.at(v, 12), (Vec{0, 0, -1}));
    LPD3DXMESH positionsOnly = nullptr;
    ASSERT_EQ(D3DXCreateMeshFVF(1, 3, D3DXMESH_SYSTEMMEM, D3DFVF_XYZ, dev_, &positionsOnly), D3D_OK);
    // A mesh with no normal field cannot receive normals.
    EXPECT_EQ(D3DXComputeNormals(positionsOnly, nullptr), D3DERR_INVALIDCALL);
    positionsOnly->Release();
    mesh->Release();
}

TEST_F(D3DXMesh, OptimisationKeepsEveryTriangle)
{
    const Grid g = grid(12, 7);
    struct Case
    {
        const char* name;
        DWORD flags;
        bool sorted;
        // With 576 used vertices the expected counts are 576 or 581.
        DWORD vertices; // after, with 5 unused vertices in the input
    };
    const DWORD used = static_cast<DWORD>(g.vertices.size() / 8);
    // Only the cases with COMPACT drop the five unreferenced vertices; COMPACT alone leaves faces
    // unsorted and builds no attribute table.
    for (Case k : {Case{"compact", D3DXMESHOPT_COMPACT, false, used},
                   Case{"attribute sort", D3DXMESHOPT_ATTRSORT, true, used + 5},
                   Case{"vertex cache", D3DXMESHOPT_VERTEXCACHE | D3DXMESHOPT_COMPACT, true, used},
                   Case{"strip order", D3DXMESHOPT_STRIPREORDER, true, used + 5},
                   Case{"faces only", D3DXMESHOPT_VERTEXCACHE | D3DXMESHOPT_IGNOREVERTS, true, used + 5}})
    {
        SCOPED_TRACE(k.name);
        LPD3DXMESH mesh = makeMesh(g, 5);
        Contents before = contents(mesh);
        // Adjacency holds three entries per face, the same count as indices; faceRemap holds one
        // per face.
        std::vector<DWORD> adjacency(before.indices.size()), adjacencyOut(before.indices.size()),
            faceRemap(before.attributes.size());
        ASSERT_EQ(mesh->GenerateAdjacency(0.0f, adjacency.data()), D3D_OK);
        LPD3DXBUFFER vertexRemap = nullptr;
        ASSERT_EQ(mesh->OptimizeInplace(k.flags, adjacency.data(), adjacencyOut.data(), faceRemap.data(),
                                        &vertexRemap),
                  D3D_OK);
        Contents after = contents(mesh);
        EXPECT_EQ(mesh->GetNumVertices(), k.vertices);
        EXPECT_EQ(after.triangles(), before.triangles());

        // The remaps tell where each face and vertex came from.
        const DWORD* vr = static_cast<DWORD*>(vertexRemap->GetBufferPointer());
        for (size_t f = 0; f < faceRemap.size(); ++f)
        {
            // faceRemap names each new face's old face, and the vertex remap each new vertex's old
            // number, so both maps together must reproduce the old indices.
            EXPECT_EQ(after.attributes[f], before.attributes[faceRemap[f]]);
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(vr[after.indices[f * 3 + i]], before.indices[size_t{faceRemap[f]} * 3 + i]);
        }
        vertexRemap->Release();

        // The adjacency handed back is the adjacency of the new mesh.
        std::vector<DWORD> regenerated(adjacencyOut.size());
        mesh->GenerateAdjacency(0.0f, regenerated.data());
        EXPECT_EQ(adjacencyOut, regenerated);

        auto table = attributeTable(mesh);
        if (k.sorted)
        {
            ASSERT_EQ(table.size(), 2u);
            EXPECT_TRUE(std::is_sorted(after.attributes.begin(), after.attributes.end()));
            for (const D3DXATTRIBUTERANGE& r : table)
            {
                for (DWORD f = r.FaceStart; f < r.FaceStart + r.FaceCount; ++f)
                {
                    EXPECT_EQ(after.attributes[f], r.AttribId);
                    for (int i = 0; i < 3; ++i)
                    {
                        // Each sorted range must reference only the vertices inside its own vertex
                        // range.
                        EXPECT_GE(after.indices[size_t{f} * 3 + i], r.VertexStart);
                        EXPECT_LT(after.indices[size_t{f} * 3 + i], r.VertexStart + r.VertexCount);
                    }
                }
            }
        }
        else
        {
            EXPECT_TRUE(table.empty());
        }
        mesh->Release();
    }

    // Optimize into a new mesh, as the 32-bit system-memory copy the loader's callers ask for.
    LPD3DXMESH mesh = makeMesh(g);
    LPD3DXMESH optimised = nullptr;
    // Adjacency may be null here.
    ASSERT_EQ(mesh->Optimize(D3DXMESH_SYSTEMMEM | D3DXMESH_32BIT | D3DXMESHOPT_VERTEXCACHE, nullptr, nullptr,
                             nullptr, nullptr, &optimised),
              D3D_OK);
    // The new mesh keeps only the mesh options; the optimisation flag is not among them.
    EXPECT_EQ(optimised->GetOptions(), D3DXMESH_SYSTEMMEM | D3DXMESH_32BIT);
    EXPECT_EQ(contents(optimised).triangles(), contents(mesh).triangles());
    // The vertex-cache and strip orders together are refused.
    EXPECT_EQ(mesh->OptimizeInplace(D3DXMESHOPT_VERTEXCACHE | D3DXMESHOPT_STRIPREORDER, nullptr, nullptr, nullptr,
                                    nullptr),
              D3DERR_INVALIDCALL);
    optimised->Release();
    mesh->Release();
}

TEST_F(D3DXMesh, LoadPipelineOfTheRenderer)
{
    // Load, clone to the renderer's format, weld, recompute normals, compact, order for the
    // vertex cache and clone once more: the box keeps its twelve faces and 24 corners.
    LPD3DXMESH loaded = nullptr;
    LPD3DXBUFFER adjacencyBuffer = nullptr;
    ASSERT_EQ(D3DXLoadMeshFromX(fixture("box.x").c_str(), D3DXMESH_SYSTEMMEM, dev_, &adjacencyBuffer, nullptr,
                                nullptr, &loaded),
              D3D_OK);
    const DWORD fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;
    LPD3DXMESH mesh = nullptr;
    ASSERT_EQ(loaded->CloneMeshFVF(D3DXMESH_SYSTEMMEM, fvf, dev_, &mesh), D3D_OK);
    Contents original = contents(mesh);
    D3DXWELDEPSILONS e{};
    e.SkinWeights = 1.0f;
    e.Tex[0] = 0.1f;
    e.Flags = D3DXWELDEPSILONS_WELDPARTIALMATCHES;
    std::vector<DWORD> adjacency(36);
    // The adjacency from the loader goes into the weld, which writes the updated adjacency into
    // the 36-entry vector, twelve faces times three.
    ASSERT_EQ(D3DXWeldVertices(mesh, &e, static_cast<DWORD*>(adjacencyBuffer->GetBufferPointer()), adjacency.data(),
                               nullptr, nullptr),
              D3D_OK);
    EXPECT_EQ(mesh->GetNumVertices(), 24u); // corners of different sides keep their own normals
    ASSERT_EQ(D3DXComputeNormals(mesh, nullptr), D3D_OK);
    // The same vector serves as input and output adjacency.
    ASSERT_EQ(mesh->OptimizeInplace(D3DXMESHOPT_COMPACT, adjacency.data(), adjacency.data(), nullptr, nullptr), D3D_OK);
    ASSERT_EQ(mesh->OptimizeInplace(D3DXMESHOPT_VERTEXCACHE, adjacency.data(), adjacency.data(), nullptr, nullptr),
              D3D_OK);
    LPD3DXMESH result = nullptr;
    ASSERT_EQ(mesh->CloneMeshFVF(D3DXMESH_SYSTEMMEM, fvf, dev_, &result), D3D_OK);
    Contents c = contents(result);
    EXPECT_EQ(c.triangles(), original.triangles());
    for (size_t f = 0; f < 12; ++f)
    {
        Vec p0 = c.position(c.indices[f * 3]), p1 = c.position(c.indices[f * 3 + 1]),
            p2 = c.position(c.indices[f * 3 + 2]);
        Vec n = cross(sub(p1, p0), sub(p2, p0));
        float length = std::sqrt(dot(n, n));
        for (int k = 0; k < 3; ++k)
        {
            Vec vn = c.at(c.indices[f * 3 + k], 12);
            // Every vertex normal equals its face's unit normal, so the sides keep flat normals
            // through the whole chain.
            EXPECT_NEAR(dot(vn, n) / length, 1.0f, 1e-6f);
        }
    }
    result->Release();
    mesh->Release();
    loaded->Release();
    adjacencyBuffer->Release();
}

// A binary X file: token words, names, and integer and float lists.
struct BinaryX
{
    // The 16-byte header; its third field, "bin " here, "txt " in the text cases and "tzip" in the
    // compressed one, picks the encoding.
    std::string bytes = "xof 0303bin 0032";
    // Values are appended in host byte order.
    void word(uint16_t v) { bytes.append(reinterpret_cast<const char*>(&v), 2); }
    void dword(uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); }
    // A name token: token 1, the length, then the characters with no terminator.
    void name(const std::string& s)
    {
        word(1);
        dword(static_cast<uint32_t>(s.size()));
        bytes += s;
    }
    // Tokens 0x0a and 0x0b bracket an object's body.
    void open() { word(0x0a); }
    void close() { word(0x0b); }
    // Token 6 introduces a counted list of 32-bit integers, token 7 below a counted list of
    // floats.
    void ints(std::initializer_list<uint32_t> v)
    {
        word(6);
        dword(static_cast<uint32_t>(v.size()));
        for (uint32_t x : v) dword(x);
    }
    void floats(std::initializer_list<float> v)
    {
        word(7);
        dword(static_cast<uint32_t>(v.size()));
        for (float x : v) bytes.append(reinterpret_cast<const char*>(&x), 4);
    }
};

std::string binaryQuad(uint32_t corner = 3)
{
    BinaryX x;
    x.name("Mesh");
    x.name("Quad");
    x.open();
    // Four vertices: (0,0,0), (0,1,0), (1,1,0) and (1,0,0).
    x.ints({4});
    x.floats({0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0});
    // Two faces of three corners each, (0,1,2) and (0,2,corner); corner 4 equals the vertex count
    // and is out of range.
    x.ints({2, 3, 0, 1, 2, 3, 0, 2, corner});
    x.name("MeshMaterialList");
    x.open();
    // One material, two faces, both using material 0.
    x.ints({1, 2, 0, 0});
    x.name("Material");
    x.open();
    x.floats({1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0});
    // The three closes end Material, MeshMaterialList and Mesh in turn.
    x.close();
    x.close();
    x.close();
    return x.bytes;
}

TEST_F(D3DXMesh, BinaryFileLoads)
{
    TempDir dir;
    dir.write("quad.x", binaryQuad());
    LPD3DXMESH mesh = nullptr;
    DWORD materialCount = 0;
    ASSERT_EQ(D3DXLoadMeshFromX((dir / "quad.x").c_str(), 0, dev_, nullptr, nullptr, &materialCount, &mesh), D3D_OK);
    EXPECT_EQ(mesh->GetNumVertices(), 4u);
    EXPECT_EQ(mesh->GetNumFaces(), 2u);
    // The file has no normals or texture coordinates, so the layout is position only.
    EXPECT_EQ(mesh->GetFVF(), D3DFVF_XYZ);
    EXPECT_EQ(materialCount, 1u);
    Contents c = contents(mesh);
    std::vector<std::pair<DWORD, Triangle>> expected = {
        {0, canonical({Vec{0, 0, 0}, Vec{0, 1, 0}, Vec{1, 1, 0}})},
        {0, canonical({Vec{0, 0, 0}, Vec{1, 1, 0}, Vec{1, 0, 0}})}};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(c.triangles(), expected);
    // Mixed-case path through the resolver.
    mesh->Release();
    mesh = nullptr;
    // The name is spelled in capitals but the file was written in lower case; the load must still
    // find it.
    EXPECT_EQ(D3DXLoadMeshFromX((dir / "QUAD.X").c_str(), 0, dev_, nullptr, nullptr, nullptr, &mesh), D3D_OK);
    if (mesh) mesh->Release();
}

TEST_F(D3DXMesh, BadFilesAndCallsFailWithTheirCodes)
{
    const std::string box = readFixture("box.x");
    ASSERT_FALSE(box.empty());
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = box;
        // find takes the first occurrence; the EXPECT reports a pattern that the fixture no longer
        // contains.
        size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, from.size(), to);
    };
    struct Case
    {
        const char* name;
        std::string bytes;
        HRESULT expected;
    };
    // Valid face corners run from 0 to 23, so 24 and -1 are both out of range. A vertex count of
    // 4294967295 and 23 texture coordinates for 24 vertices must be refused, as must 200 nested
    // frames and a skin weight for vertex 70000 of a three-vertex mesh; a frame without a mesh
    // gets its own code.
    const std::vector<Case> cases = {
        {"empty", "", D3DXERR_INVALIDDATA},
        {"not an X file", "hello world, this is not a mesh", D3DXERR_INVALIDDATA},
        {"truncated", box.substr(0, box.size() / 2), D3DXERR_INVALIDDATA},
        {"compressed", "xof 0303tzip0032" + std::string(64, '\0'), D3DXERR_INVALIDDATA},
        {"face corner equals vertex count", replaced("3;20,22,23;;", "3;20,22,24;;"), D3DXERR_INVALIDDATA},
        {"negative face corner", replaced("3;20,22,23;;", "3;20,22,-1;;"), D3DXERR_INVALIDDATA},
        {"normal index past normals", replaced("3;5,5,5;;", "3;5,5,6;;"), D3DXERR_INVALIDDATA},
        {"material past the list", replaced("   1;\n\n   Material Red", "   2;\n\n   Material Red"),
         D3DXERR_INVALIDDATA},
        {"vertex count far too large", replaced("  24;\n  0;0;0;,", "  4294967295;\n  0;0;0;,"), D3DXERR_INVALIDDATA},
        {"texture coordinates short", replaced("   24;\n   0;1;,", "   23;\n   0;1;,"), D3DXERR_INVALIDDATA},
        {"nested frames", "xof 0303txt 0032\n" + std::string(200 * 8, ' ').replace(0, 0, [] {
             std::string s;
             for (int i = 0; i < 200; ++i) s += "Frame {\n";
             return s;
         }()),
         D3DXERR_INVALIDDATA},
        {"frame without a mesh",
         "xof 0303txt 0032\ntemplate Foo {\n <3D82AB43-62DA-11cf-AB39-0020AF71E433>\n DWORD a;\n}\nFrame Empty {\n}\n",
         D3DXERR_LOADEDMESHASNODATA},
        {"skin weight of a missing vertex",
         "xof 0303txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n"
         " SkinWeights { \"b\"; 1; 70000; 1.0; 1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0;; } }\n",
         D3DXERR_INVALIDDATA},
        {"binary corner past vertices", binaryQuad(4), D3DXERR_INVALIDDATA},
        {"binary truncated", binaryQuad().substr(0, 60), D3DXERR_INVALIDDATA},
    };
    TempDir dir;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        dir.write("bad.x", c.bytes);
        // The out values start as sentinels and 7, so the test proves that each failure clears all
        // three.
        LPD3DXMESH mesh = reinterpret_cast<LPD3DXMESH>(1);
        LPD3DXBUFFER materials = reinterpret_cast<LPD3DXBUFFER>(1);
        DWORD count = 7;
        EXPECT_EQ(D3DXLoadMeshFromX((dir / "bad.x").c_str(), 0, dev_, nullptr, &materials, &count, &mesh), c.expected);
        EXPECT_EQ(mesh, nullptr);
        EXPECT_EQ(materials, nullptr);
        EXPECT_EQ(count, 0u);
    }

    LPD3DXMESH mesh = nullptr;
    // A missing file reports D3DXERR_INVALIDDATA, the same as damaged data.
    EXPECT_EQ(D3DXLoadMeshFromX((dir / "missing.x").c_str(), 0, dev_, nullptr, nullptr, nullptr, &mesh),
              D3DXERR_INVALIDDATA);
    // A null device, a null mesh output and a null file name are each refused.
    EXPECT_EQ(D3DXLoadMeshFromX(fixture("box.x").c_str(), 0, nullptr, nullptr, nullptr, nullptr, &mesh),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXLoadMeshFromX(fixture("box.x").c_str(), 0, dev_, nullptr, nullptr, nullptr, nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXLoadMeshFromX(nullptr, 0, dev_, nullptr, nullptr, nullptr, &mesh), D3DERR_INVALIDCALL);

    // A device that refuses the buffers: the device's error, nothing left behind.
    d3d::failNextCall("CreateVertexBuffer", D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(D3DXLoadMeshFromX(fixture("box.x").c_str(), 0, dev_, nullptr, nullptr, nullptr, &mesh),
              D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(mesh, nullptr);
    EXPECT_EQ(d3d::deviceStats(dev_).liveDefaultPoolResources, 0u);
}

// Meshes outside any frame stand beside the frames' meshes, untouched by any frame's transform.
TEST_F(D3DXMesh, MeshesOutsideFramesJoinTheFramesMeshes)
{
    const std::string inFrame = "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }\n";
    const std::string outside = "Mesh { 3; 5;0;0;, 6;0;0;, 5;1;0;; 1; 3;0,1,2;; }\n";
    // The fourth row moves a frame's meshes 10 along x.
    const std::string moved = "FrameTransformMatrix { 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 10.0, 0.0, 0.0, 1.0;; }\n";
    const Triangle a = canonical({Vec{0, 0, 0}, Vec{1, 0, 0}, Vec{0, 1, 0}});
    const Triangle aMoved = canonical({Vec{10, 0, 0}, Vec{11, 0, 0}, Vec{10, 1, 0}});
    const Triangle b = canonical({Vec{5, 0, 0}, Vec{6, 0, 0}, Vec{5, 1, 0}});
    BinaryX binary;
    binary.name("Frame");
    binary.open();
    binary.name("Mesh");
    binary.open();
    binary.ints({3});
    binary.floats({0, 0, 0, 1, 0, 0, 0, 1, 0});
    binary.ints({1, 3, 0, 1, 2});
    binary.close();
    binary.close();
    binary.name("Mesh");
    binary.open();
    binary.ints({3});
    binary.floats({5, 0, 0, 6, 0, 0, 5, 1, 0});
    binary.ints({1, 3, 0, 1, 2});
    binary.close();
    struct Case
    {
        const char* name;
        std::string bytes;
        std::vector<Triangle> expected;
    };
    const std::vector<Case> cases = {
        {"mesh in the root frame, then one outside", "xof 0303txt 0032\nFrame A {\n" + inFrame + "}\n" + outside,
         {a, b}},
        {"mesh outside, then the root frame's", "xof 0303txt 0032\n" + outside + "Frame A {\n" + inFrame + "}\n",
         {a, b}},
        {"moved root frame with a child's mesh",
         "xof 0303txt 0032\nFrame A {\n" + moved + "Frame B {\n" + inFrame + "}\n}\n" + outside, {aMoved, b}},
        {"two root frames", "xof 0303txt 0032\nFrame A {\n" + inFrame + "}\nFrame B {\n}\n" + outside, {a, b}},
        {"file ending in a comment", "xof 0303txt 0032\nFrame A {\n" + inFrame + "}\n" + outside + "// end",
         {a, b}},
        {"binary", binary.bytes, {a, b}},
        {"root frame named as the reader's own root",
         "xof 0303txt 0032\nFrame $dummy_root {\n" + inFrame + "}\n" + outside, {a, b}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LPD3DXMESH mesh = nullptr;
        // The same loader taking bytes instead of a path, so no file is written.
        ASSERT_EQ(platform::d3dx::loadXMesh(c.bytes, 0, dev_, nullptr, nullptr, nullptr, &mesh), D3D_OK);
        std::vector<Triangle> triangles;
        // The attribute is dropped; only the positions are compared.
        for (const auto& [attribute, t] : contents(mesh).triangles()) triangles.push_back(t);
        std::vector<Triangle> expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(triangles, expected);
        mesh->Release();
    }
}

TEST(XFileCheck, AcceptsTheFixtureAndNamesFaults)
{
    std::string reason;
    EXPECT_TRUE(platform::d3dx::checkXFile(readFixture("box.x"), reason)) << reason;
    EXPECT_TRUE(platform::d3dx::checkXFile(binaryQuad(), reason)) << reason;
    EXPECT_FALSE(platform::d3dx::checkXFile(binaryQuad(4), reason));
    // rfind(prefix, 0) == 0 tests that the reason starts with the prefix, which goes on with a
    // byte offset.
    EXPECT_EQ(reason.rfind("face corner beyond the vertices at byte ", 0), 0u) << reason;
    EXPECT_FALSE(platform::d3dx::checkXFile("xof 0303bzip0032xxxxxxxxxxxx", reason));
    EXPECT_EQ(reason.rfind("compressed X files are not supported", 0), 0u) << reason;
}
} // namespace
