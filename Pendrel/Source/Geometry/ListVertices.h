// Vertex writing and bounds shared by the meshes that keep pointers to their caller's lists.
#pragma once

#include "Pendrel/Include/Geometry/CustomGeometry.h"
#include "math/Box3.h"

#include <cstdint>
#include <vector>

namespace Graphics::listmesh
{
// The caller's lists as a mesh holds them; a null pointer stands for no list.
struct Lists
{
    const std::vector<Vector3>* positions = nullptr;
    const std::vector<uint16_t>* indices = nullptr;
    const std::vector<Vector3>* normals = nullptr;
    const std::vector<CustomColor>* colors = nullptr;
    // One slot per texture-coordinate set; a slot may be null.
    std::vector<const std::vector<Vector3>*> texSets;
};

// Null for an empty list, so that "no list" has one form.
template <class T>
const std::vector<T>* held(const std::vector<T>& list)
{
    return list.empty() ? nullptr : &list;
}

const std::vector<Vector3>& noVectors();

// D3DFVF_XYZ with normals and colours by the lists held and `texSets` texture sets.
uint32_t formatOf(const Lists& lists, uint32_t texSets);
// Primitives of `indices` indices by the Direct3D type; other types give `previous`.
uint32_t countByType(uint32_t type, uint32_t indices, uint32_t previous);
// Whether every index names one of the positions.
bool indicesFit(const Lists& lists);
// Writes one vertex per position in the model-space layout of formatOf (lists, texSets), each
// `stride` bytes apart. Lists shorter than the positions, and set slots without a list, read
// as zeros (white for colours). True when a packed colour's alpha byte is below 255.
bool writeVertices(unsigned char* out, uint32_t stride, const Lists& lists, uint32_t texSets);
// The box of the finite positions and the sphere grown point by point over them; all zero when
// there is none.
void growBounds(const std::vector<Vector3>& positions, Box3& box, Vector3& center, float& radius);
} // namespace Graphics::listmesh
