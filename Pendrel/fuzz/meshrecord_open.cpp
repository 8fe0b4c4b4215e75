// Fuzz target: a mesh record read from a model file's block is refused or read within the block,
// by every reader of a record mesh (positions, segment test, copies).
#include "../tests/MeshRecordBlock.h"

#include "Pendrel/Include/Geometry/DXMesh.h"
#include "math/Matrix.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

std::vector<std::string> fuzzSeeds()
{
    std::vector<std::string> seeds;
    auto add = [&](const meshtest::RecordSpec& spec) {
        const std::vector<unsigned char> b = meshtest::recordBlock(spec);
        seeds.emplace_back(b.begin(), b.end());
    };
    add(meshtest::unitSquare(16));
    meshtest::RecordSpec wide = meshtest::unitSquare(32);
    wide.normals = true;
    add(wide);
    meshtest::RecordSpec lines = meshtest::unitSquare(16);
    lines.primitiveType = D3DPT_LINELIST;
    add(lines);
    // No vertices and no indices.
    add(meshtest::RecordSpec{});
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly the input's size, so that a read past it is caught.
    std::vector<unsigned char> block(data, data + size);
    Graphics::DXMesh mesh;
    if (!mesh.SetFromImage(block.data(), block.size())) return 0;
    std::vector<Vector3> positions;
    mesh.ReadPositions(positions);
    float fraction = 1.0f;
    Vector3 normal;
    const Box3& box = *mesh.GetBoundingBox();
    mesh.IntersectSegment(box.min, box.max, &fraction, &normal);
    mesh.IntersectSegment(Vector3(0, -1e6f, 0), Vector3(0, 1e6f, 0), nullptr, nullptr);
    std::vector<unsigned char> vertices(static_cast<size_t>(mesh.GetVertexCount()) * mesh.GetStride());
    const Matrix4 transform(Vector3(1, 2, 3));
    mesh.CopyVertices(vertices.data(), &transform);
    std::vector<uint16_t> indices(mesh.GetIndexCount());
    mesh.CopyIndices(indices.data(), 1);
    return 0;
}
