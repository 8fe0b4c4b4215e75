// D3DXLoadMeshFromX over Assimp: the file is checked first, then read from memory; the reader's
// own turn to a right-handed space (z mirrored, winding and v flipped) is undone by asking for
// the same steps again, so positions, winding and texture coordinates stay as the file has them.
#include "platform/d3dx/mesh.h"
#include "platform/d3dx/xfile.h"
#include "platform/win32/paths.h"

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numeric>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
using platform::d3dx::Mesh;

// Triangle soup gathered from every mesh in the node tree. Corner c owns positions[3c..3c+2],
// normalValues[3c..3c+2], colorValues[c] and texValues[16c..16c+15] (eight sets of u,v), and
// triangle t owns corners 3t..3t+2 and attributes[t]. The three flags are the union over all
// meshes met, so a corner of a mesh that lacks normals, colors or a texture set still stores zeros
// there.
struct Gathered
{
    DWORD fvf = D3DFVF_XYZ;
    bool normals = false;
    bool colors = false;
    unsigned texSets = 0;
    std::vector<float> positions, normalValues, texValues; // per corner
    std::vector<D3DCOLOR> colorValues;
    std::vector<DWORD> attributes; // per face
};

D3DCOLOR packColor(const aiColor4D& c)
{
    // Clamps each channel to 0..255 with rounding, for example 0.5 gives lround(127.5) = 128. The
    // negated test also sends NaN to 0, since every comparison with NaN is false.
    auto channel = [](float v) {
        if (!(v > 0.0f)) return 0u;
        if (v >= 1.0f) return 255u;
        return static_cast<unsigned>(std::lround(v * 255.0f));
    };
    // Packed as alpha, red, green, blue from the high byte down.
    return channel(c.a) << 24 | channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
}

void gatherNode(const aiScene* scene, const aiNode* node, const aiMatrix4x4& parent, Gathered& g, int depth)
{
    // A depth limit of 256 stops the recursion on a very deep frame tree. A null child is skipped.
    if (!node || depth > 256) return;
    // Transforms accumulate root first, so every position is placed in the space of the root node.
    const aiMatrix4x4 transform = parent * node->mTransformation;
    // Normals take the inverse transpose of the upper 3x3, so they stay perpendicular to surfaces
    // under non-uniform scale.
    aiMatrix3x3 normalTransform(transform);
    normalTransform.Inverse().Transpose();
    for (unsigned m = 0; m < node->mNumMeshes; ++m)
    {
        // Mesh numbers past the scene's count are skipped, as are null meshes and meshes without
        // positions.
        if (node->mMeshes[m] >= scene->mNumMeshes) continue;
        const aiMesh* mesh = scene->mMeshes[node->mMeshes[m]];
        if (!mesh || !mesh->mVertices) continue;
        for (unsigned f = 0; f < mesh->mNumFaces; ++f)
        {
            const aiFace& face = mesh->mFaces[f];
            bool inside = true;
            for (unsigned k = 0; k < face.mNumIndices; ++k) inside = inside && face.mIndices[k] < mesh->mNumVertices;
            // Points, lines and any face with a corner index at or past the vertex count are
            // dropped whole.
            if (face.mNumIndices < 3 || !inside) continue;
            // Polygons become fans around their first corner.
            for (unsigned k = 1; k + 1 < face.mNumIndices; ++k)
            {
                // A quad 0,1,2,3 gives (0,1,2) and (0,2,3). An n-corner polygon gives n-2
                // triangles, each with the mesh's material index.
                const unsigned corners[3] = {face.mIndices[0], face.mIndices[k], face.mIndices[k + 1]};
                for (unsigned c : corners)
                {
                    aiVector3D p = transform * mesh->mVertices[c];
                    g.positions.insert(g.positions.end(), {p.x, p.y, p.z});
                    aiVector3D n;
                    // Without normals the default zero vector is stored. NormalizeSafe also leaves
                    // a zero-length normal at zero.
                    if (mesh->mNormals) n = (normalTransform * mesh->mNormals[c]).NormalizeSafe();
                    g.normalValues.insert(g.normalValues.end(), {n.x, n.y, n.z});
                    g.colorValues.push_back(mesh->mColors[0] ? packColor(mesh->mColors[0][c]) : 0u);
                    // All eight sets are always stored, even absent ones, so a corner's texture
                    // data sits at a fixed 16-float offset whatever texSets ends as.
                    for (unsigned t = 0; t < 8; ++t)
                    {
                        aiVector3D uv;
                        if (mesh->mTextureCoords[t]) uv = mesh->mTextureCoords[t][c];
                        g.texValues.insert(g.texValues.end(), {uv.x, uv.y});
                    }
                }
                g.attributes.push_back(mesh->mMaterialIndex);
            }
        }
        g.normals = g.normals || mesh->mNormals;
        g.colors = g.colors || mesh->mColors[0];
        for (unsigned t = 0; t < 8; ++t)
            if (mesh->mTextureCoords[t]) g.texSets = std::max(g.texSets, t + 1);
    }
    // Children get this node's full transform as their parent.
    for (unsigned c = 0; c < node->mNumChildren; ++c) gatherNode(scene, node->mChildren[c], transform, g, depth + 1);
}

// The X importer names every material it reads; an unnamed one is its stand-in for none.
bool realMaterials(const aiScene* scene)
{
    // Zero materials means none. Two or more always count, and exactly one counts only when it
    // carries a name.
    if (scene->mNumMaterials != 1) return scene->mNumMaterials > 0;
    aiString name;
    return scene->mMaterials[0]->Get(AI_MATKEY_NAME, name) == AI_SUCCESS;
}

HRESULT materialBuffer(const aiScene* scene, DWORD count, LPD3DXBUFFER* out)
{
    // The buffer holds count D3DXMATERIAL records, followed by the NUL-terminated diffuse texture
    // names packed back to back. Each pTextureFilename points into that same buffer, so the names
    // live as long as the buffer.
    std::vector<std::string> textures(count);
    size_t bytes = sizeof(D3DXMATERIAL) * count;
    for (DWORD m = 0; m < count; ++m)
    {
        aiString path;
        if (scene->mMaterials[m]->GetTexture(aiTextureType_DIFFUSE, 0, &path) == AI_SUCCESS && path.length > 0)
        {
            textures[m] = path.C_Str();
            bytes += textures[m].size() + 1;
        }
    }
    LPD3DXBUFFER buffer = nullptr;
    // At least one byte is requested, so a count of 0 still yields a valid buffer.
    if (HRESULT hr = D3DXCreateBuffer(static_cast<DWORD>(std::max<size_t>(bytes, 1)), &buffer); FAILED(hr)) return hr;
    BYTE* base = static_cast<BYTE*>(buffer->GetBufferPointer());
    char* names = reinterpret_cast<char*>(base + sizeof(D3DXMATERIAL) * count);
    for (DWORD m = 0; m < count; ++m)
    {
        const aiMaterial* source = scene->mMaterials[m];
        D3DXMATERIAL material{};
        // These start values stand wherever the material lacks the key: opaque black diffuse,
        // black specular and emissive, power 0.
        aiColor4D diffuse(0, 0, 0, 1);
        aiColor3D specular(0, 0, 0), emissive(0, 0, 0);
        float power = 0;
        source->Get(AI_MATKEY_COLOR_DIFFUSE, diffuse);
        source->Get(AI_MATKEY_COLOR_SPECULAR, specular);
        source->Get(AI_MATKEY_COLOR_EMISSIVE, emissive);
        source->Get(AI_MATKEY_SHININESS, power);
        material.MatD3D.Diffuse = {diffuse.r, diffuse.g, diffuse.b, diffuse.a};
        material.MatD3D.Specular = {specular.r, specular.g, specular.b, 1.0f};
        material.MatD3D.Emissive = {emissive.r, emissive.g, emissive.b, 1.0f};
        material.MatD3D.Power = power;
        // Materials without a diffuse texture keep a null pTextureFilename and use no name bytes.
        if (!textures[m].empty())
        {
            std::memcpy(names, textures[m].c_str(), textures[m].size() + 1);
            material.pTextureFilename = names;
            names += textures[m].size() + 1;
        }
        std::memcpy(base + sizeof(D3DXMATERIAL) * m, &material, sizeof material);
    }
    *out = buffer;
    return D3D_OK;
}

} // namespace

namespace platform::d3dx
{
HRESULT loadXMesh(const std::string& bytes, DWORD options, IDirect3DDevice8* device, LPD3DXBUFFER* adjacency,
                  LPD3DXBUFFER* materials, DWORD* materialCount, LPD3DXMESH* out)
{
    std::string reason;
    // The strict check runs before any byte reaches the reader library. A refused file reports
    // only D3DXERR_INVALIDDATA and drops the reason.
    if (!platform::d3dx::checkXFile(bytes, reason)) return D3DXERR_INVALIDDATA;

    // The reader hangs meshes that stand outside any frame on its root node: a single root frame
    // would lend them its transform and lose its own meshes. An empty frame ahead of the file's
    // own makes the reader add a root of its own, without transform or meshes.
    std::string input = bytes;
    // Binary files are recognised by the format tag at offset 8. The prepended frame goes right
    // after the 16-byte header in binary files, and after the first line break at or past offset
    // 16 in text files (or at the end when there is none).
    if (input.compare(8, 4, "bin ") == 0)
        input.insert(16, "\x01\x00\x05\x00\x00\x00" "Frame" "\x0a\x00\x0b\x00", 15);
    else
    {
        const size_t line = input.find_first_of("\r\n", 16);
        input.insert(line == std::string::npos ? input.size() : line + 1, "Frame {\n}\n");
    }

    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFileFromMemory(
        input.data(), input.size(), aiProcess_MakeLeftHanded | aiProcess_FlipWindingOrder | aiProcess_FlipUVs, "x");
    // Any reader failure, or a scene without a root node, reads as invalid data.
    if (!scene || !scene->mRootNode) return D3DXERR_INVALIDDATA;

    Gathered g;
    // Gathering starts from the identity matrix.
    gatherNode(scene, scene->mRootNode, aiMatrix4x4(), g, 0);
    const DWORD materialTotal = realMaterials(scene) ? scene->mNumMaterials : 0;
    // Checked before material clamping: a file whose faces all fall away yields no mesh.
    if (g.attributes.empty()) return D3DXERR_LOADEDMESHASNODATA;
    // Material numbers past the reported count become 0. With zero materials every face gets
    // attribute 0.
    for (DWORD& a : g.attributes)
        if (a >= materialTotal) a = 0;

    // Vertex format and bytes per corner, then equal corners joined in first-use order.
    DWORD fvf = D3DFVF_XYZ;
    if (g.normals) fvf |= D3DFVF_NORMAL;
    if (g.colors) fvf |= D3DFVF_DIFFUSE;
    fvf |= g.texSets << D3DFVF_TEXCOUNT_SHIFT;
    // The record built below follows the same order as the FVF layout: position 12 bytes, normal
    // 12, color 4, then 8 per texture set. Normals with one set give 12 + 12 + 8 = 32.
    const UINT stride = D3DXGetFVFVertexSize(fvf);
    const size_t corners = g.attributes.size() * 3;
    // Keyed by the raw record bytes, so corners equal byte for byte share one vertex. Vertex
    // numbers follow first appearance: corners A, B, A become vertices 0, 1, 0.
    std::unordered_map<std::string, DWORD> seen;
    std::vector<BYTE> vertices;
    std::vector<DWORD> cornerIndex(corners);
    std::string record(stride, '\0');
    for (size_t c = 0; c < corners; ++c)
    {
        size_t at = 0;
        auto put = [&](const void* data, size_t n) {
            std::memcpy(&record[at], data, n);
            at += n;
        };
        put(&g.positions[c * 3], 12);
        if (g.normals) put(&g.normalValues[c * 3], 12);
        if (g.colors) put(&g.colorValues[c], 4);
        // The source offset is c * 16 because gatherNode stores eight sets per corner. Only the
        // first texSets of them are copied.
        if (g.texSets) put(&g.texValues[c * 16], 8 * g.texSets);
        auto [it, added] = seen.try_emplace(record, static_cast<DWORD>(seen.size()));
        if (added) vertices.insert(vertices.end(), record.begin(), record.end());
        cornerIndex[c] = it->second;
    }
    const DWORD vertexCount = static_cast<DWORD>(seen.size());

    // Faces grouped by material, keeping their order within a material.
    const DWORD faceCount = static_cast<DWORD>(g.attributes.size());
    std::vector<DWORD> order(faceCount);
    std::iota(order.begin(), order.end(), DWORD{0});
    // Stable sort of face numbers by attribute. Attributes [1,0,1,0] give order [1,3,0,2], so each
    // material's faces form one contiguous run in their original order, as the attribute table
    // needs.
    std::stable_sort(order.begin(), order.end(), [&](DWORD a, DWORD b) { return g.attributes[a] < g.attributes[b]; });
    std::vector<DWORD> indices(corners);
    std::vector<DWORD> attributes(faceCount);
    for (DWORD f = 0; f < faceCount; ++f)
    {
        attributes[f] = g.attributes[order[f]];
        for (int k = 0; k < 3; ++k) indices[size_t{f} * 3 + k] = cornerIndex[size_t{order[f]} * 3 + k];
    }

    // 32-bit indices when asked for or when 16 bits cannot address every vertex.
    if (vertexCount > 0x10000) options |= D3DXMESH_32BIT;
    Mesh* mesh = nullptr;
    // From here the mesh is owned locally. Every later failure releases it together with any
    // buffers made so far.
    if (HRESULT hr = Mesh::create(faceCount, vertexCount, options, fvf, device, &mesh); FAILED(hr)) return hr;
    HRESULT hr = mesh->replaceVertices(vertices, vertexCount);
    if (SUCCEEDED(hr)) hr = mesh->writeIndices(indices);
    if (SUCCEEDED(hr))
    {
        mesh->attributes() = attributes;
        hr = mesh->buildAttributeTable();
    }
    LPD3DXBUFFER adjacencyBuffer = nullptr;
    if (SUCCEEDED(hr) && adjacency)
    {
        // Three adjacency entries per face.
        hr = D3DXCreateBuffer(faceCount * 3 * sizeof(DWORD), &adjacencyBuffer);
        if (SUCCEEDED(hr))
            hr = mesh->GenerateAdjacency(0.0f, static_cast<DWORD*>(adjacencyBuffer->GetBufferPointer()));
    }
    LPD3DXBUFFER materialsBuffer = nullptr;
    if (SUCCEEDED(hr) && materials) hr = materialBuffer(scene, materialTotal, &materialsBuffer);
    if (FAILED(hr))
    {
        if (adjacencyBuffer) adjacencyBuffer->Release();
        if (materialsBuffer) materialsBuffer->Release();
        mesh->Release();
        return hr;
    }
    // Out pointers are written only on success. On failure they keep whatever the caller put
    // there.
    if (adjacency) *adjacency = adjacencyBuffer;
    if (materials) *materials = materialsBuffer;
    if (materialCount) *materialCount = materialTotal;
    *out = mesh;
    return D3D_OK;
}
} // namespace platform::d3dx

HRESULT D3DXLoadMeshFromX(LPCSTR file, DWORD options, IDirect3DDevice8* device, LPD3DXBUFFER* adjacency,
                          LPD3DXBUFFER* materials, DWORD* materialCount, LPD3DXMESH* mesh)
{
    // Outputs are cleared before the argument check, so every failure leaves them null or zero.
    // Only the mesh pointer is required; adjacency, materials and count are optional.
    if (adjacency) *adjacency = nullptr;
    if (materials) *materials = nullptr;
    if (materialCount) *materialCount = 0;
    if (mesh) *mesh = nullptr;
    if (!file || !device || !mesh) return D3DERR_INVALIDCALL;
    try
    {
        std::string bytes;
        // A file that cannot be read is reported as invalid data.
        if (!platform::readWholeFile(platform::resolvePath(file), bytes)) return D3DXERR_INVALIDDATA;
        return platform::d3dx::loadXMesh(bytes, options, device, adjacency, materials, materialCount, mesh);
    }
    catch (const std::bad_alloc&)
    {
        // Allocation failure anywhere in loading becomes E_OUTOFMEMORY. Other exceptions are not
        // caught here.
        return E_OUTOFMEMORY;
    }
}
