// D3DX 8 meshes: the mesh object, the X-file loader and the mesh utilities (bounding sphere,
// normals, welding, optimisation). Mesh buffers are resources of the device they were made on.
#pragma once

#include "platform/d3dx/d3dx8core.h"
#include "platform/d3dx/d3dx8math.h"

// Mesh creation options.
constexpr DWORD D3DXMESH_32BIT = 0x001;
constexpr DWORD D3DXMESH_DONOTCLIP = 0x002;
constexpr DWORD D3DXMESH_POINTS = 0x004;
constexpr DWORD D3DXMESH_RTPATCHES = 0x008;
constexpr DWORD D3DXMESH_NPATCHES = 0x4000;
constexpr DWORD D3DXMESH_VB_SYSTEMMEM = 0x010;
constexpr DWORD D3DXMESH_VB_MANAGED = 0x020;
constexpr DWORD D3DXMESH_VB_WRITEONLY = 0x040;
constexpr DWORD D3DXMESH_VB_DYNAMIC = 0x080;
constexpr DWORD D3DXMESH_VB_SOFTWAREPROCESSING = 0x8000;
constexpr DWORD D3DXMESH_IB_SYSTEMMEM = 0x100;
constexpr DWORD D3DXMESH_IB_MANAGED = 0x200;
constexpr DWORD D3DXMESH_IB_WRITEONLY = 0x400;
constexpr DWORD D3DXMESH_IB_DYNAMIC = 0x800;
constexpr DWORD D3DXMESH_IB_SOFTWAREPROCESSING = 0x10000;
constexpr DWORD D3DXMESH_VB_SHARE = 0x1000;
constexpr DWORD D3DXMESH_USEHWONLY = 0x2000;
constexpr DWORD D3DXMESH_SYSTEMMEM = 0x110;
constexpr DWORD D3DXMESH_MANAGED = 0x220;
constexpr DWORD D3DXMESH_WRITEONLY = 0x440;
constexpr DWORD D3DXMESH_DYNAMIC = 0x880;
constexpr DWORD D3DXMESH_SOFTWAREPROCESSING = 0x18000;

// Optimisation flags (combined with creation options for ID3DXMesh::Optimize).
constexpr DWORD D3DXMESHOPT_COMPACT = 0x01000000;
constexpr DWORD D3DXMESHOPT_ATTRSORT = 0x02000000;
constexpr DWORD D3DXMESHOPT_VERTEXCACHE = 0x04000000;
constexpr DWORD D3DXMESHOPT_STRIPREORDER = 0x08000000;
constexpr DWORD D3DXMESHOPT_IGNOREVERTS = 0x10000000;
constexpr DWORD D3DXMESHOPT_SHAREVB = 0x1000;

// Welding flags.
constexpr DWORD D3DXWELDEPSILONS_WELDALL = 0x1;
constexpr DWORD D3DXWELDEPSILONS_WELDPARTIALMATCHES = 0x2;
constexpr DWORD D3DXWELDEPSILONS_DONOTREMOVEVERTICES = 0x4;

// Adjacency entry of an edge without a neighbour.
constexpr DWORD D3DX_UNUSED_FACE = 0xFFFFFFFF;

struct D3DXATTRIBUTERANGE
{
    DWORD AttribId;
    DWORD FaceStart;
    DWORD FaceCount;
    DWORD VertexStart;
    DWORD VertexCount;
};
static_assert(sizeof(D3DXATTRIBUTERANGE) == 20);
typedef D3DXATTRIBUTERANGE* LPD3DXATTRIBUTERANGE;

// One material of a loaded mesh; the texture name points into the same buffer (null without one).
struct D3DXMATERIAL
{
    D3DMATERIAL8 MatD3D;
    LPSTR pTextureFilename;
};
typedef D3DXMATERIAL* LPD3DXMATERIAL;

// Tolerances per vertex component when welding: two vertices at one point are alike when each
// component differs by no more than its tolerance.
struct D3DXWELDEPSILONS
{
    float SkinWeights;
    float Normal;
    float Tex[8];
    DWORD Flags;
};
static_assert(sizeof(D3DXWELDEPSILONS) == 44);
typedef D3DXWELDEPSILONS* LPD3DXWELDEPSILONS;

struct ID3DXMesh;
typedef ID3DXMesh* LPD3DXMESH;

// Indexed triangle list with one attribute id per face. Faces are index triples; adjacency
// arrays hold three face numbers per face (D3DX_UNUSED_FACE for an open edge), edge k running
// from corner k to corner k + 1.
struct ID3DXBaseMesh : IUnknown
{
    // Draws the faces of one attribute id with the device's current states.
    virtual HRESULT DrawSubset(DWORD attribId) = 0;
    virtual DWORD GetNumFaces() = 0;
    virtual DWORD GetNumVertices() = 0;
    virtual DWORD GetFVF() = 0;
    virtual DWORD GetOptions() = 0;
    virtual HRESULT GetDevice(IDirect3DDevice8** device) = 0;
    // A copy with other options and vertex format: components the target lacks are dropped,
    // components the source lacks are zero. 16-bit indices fail for more than 65535 vertices.
    virtual HRESULT CloneMeshFVF(DWORD options, DWORD fvf, IDirect3DDevice8* device, LPD3DXMESH* cloneMesh) = 0;
    virtual HRESULT GetVertexBuffer(IDirect3DVertexBuffer8** vertexBuffer) = 0;
    virtual HRESULT GetIndexBuffer(IDirect3DIndexBuffer8** indexBuffer) = 0;
    virtual HRESULT LockVertexBuffer(DWORD flags, BYTE** data) = 0;
    virtual HRESULT UnlockVertexBuffer() = 0;
    virtual HRESULT LockIndexBuffer(DWORD flags, BYTE** data) = 0;
    virtual HRESULT UnlockIndexBuffer() = 0;
    // With a null table only the count is returned.
    virtual HRESULT GetAttributeTable(D3DXATTRIBUTERANGE* attribTable, DWORD* attribTableSize) = 0;
    virtual HRESULT ConvertPointRepsToAdjacency(const DWORD* pointReps, DWORD* adjacency) = 0;
    virtual HRESULT ConvertAdjacencyToPointReps(const DWORD* adjacency, DWORD* pointReps) = 0;
    // Faces are adjacent across an edge whose ends lie within epsilon of each other's.
    virtual HRESULT GenerateAdjacency(float epsilon, DWORD* adjacency) = 0;
};

struct ID3DXMesh : ID3DXBaseMesh
{
    virtual HRESULT LockAttributeBuffer(DWORD flags, DWORD** data) = 0;
    virtual HRESULT UnlockAttributeBuffer() = 0;
    // Face remaps name, for each new face, the old face it came from; the vertex remap buffer
    // names, for each new vertex, the old one (entries past the new count are 0xFFFFFFFF).
    virtual HRESULT Optimize(DWORD flags, const DWORD* adjacencyIn, DWORD* adjacencyOut, DWORD* faceRemap,
                             LPD3DXBUFFER* vertexRemap, LPD3DXMESH* optMesh) = 0;
    virtual HRESULT OptimizeInplace(DWORD flags, const DWORD* adjacencyIn, DWORD* adjacencyOut, DWORD* faceRemap,
                                    LPD3DXBUFFER* vertexRemap) = 0;
};

// Bytes of one vertex of a flexible vertex format; 0 for an invalid format. Thread-safe.
UINT D3DXGetFVFVertexSize(DWORD fvf);

// An empty mesh (zeroed buffers) of the given size and format on the device.
HRESULT D3DXCreateMeshFVF(DWORD numFaces, DWORD numVertices, DWORD options, DWORD fvf, IDirect3DDevice8* device,
                          LPD3DXMESH* mesh);

// Loads every mesh of a text or binary X file (found through the path resolver) into one mesh,
// with frame transforms applied, polygons split into fans and faces sorted by material.
// Skinning and animation data are read past and ignored. A file that is missing, damaged or
// compressed gives D3DXERR_INVALIDDATA; a file without faces D3DXERR_LOADEDMESHASNODATA. The
// materials buffer holds *materialCount D3DXMATERIAL records; any out pointer but mesh may be null.
HRESULT D3DXLoadMeshFromX(LPCSTR file, DWORD options, IDirect3DDevice8* device, LPD3DXBUFFER* adjacency,
                          LPD3DXBUFFER* materials, DWORD* materialCount, LPD3DXMESH* mesh);

// Centre = mean of the positions, radius = greatest distance from it. Positions are read at the
// start of each vertex of the format's size.
HRESULT D3DXComputeBoundingSphere(const void* pointsFVF, DWORD numVertices, DWORD fvf, D3DXVECTOR3* center,
                                  float* radius);

// Vertex normals as the normalised sum of the unit normals of the faces using the vertex; with
// adjacency, vertices at one point joined by adjacent faces are smoothed together.
HRESULT D3DXComputeNormals(ID3DXBaseMesh* mesh, const DWORD* adjacency);

// Merges vertices that lie at one point (by adjacency, generated with epsilon 0 when null) and
// whose other components agree within the tolerances (null: all 1e-6); partial matches have their
// agreeing components made equal with that flag. Faces keep their order.
HRESULT D3DXWeldVertices(ID3DXMesh* mesh, const D3DXWELDEPSILONS* epsilons, const DWORD* adjacencyIn,
                         DWORD* adjacencyOut, DWORD* faceRemap, LPD3DXBUFFER* vertexRemap);
