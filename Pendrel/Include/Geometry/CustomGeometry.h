// Graphics::CustomGeometry: the editable description of a geometry as separate lists.
#pragma once

#include "math/Vector3.h"
#include "platform/d3d8/d3d8types.h"

#include <cstdint>
#include <vector>

namespace Graphics
{
// Primitive types of the description.
enum CustomPrimitive : int
{
    customPoints = 0,
    customLines = 1,
    customTriangles = 2,
};

// Colours are red, green, blue, alpha, each nominally 0 to 1.
using CustomColor = D3DCOLORVALUE;

// A mesh class derives from DXGeometry first and from this second. Setters copy the list and
// mark the description changed, so the geometry builds its buffers anew at its next load; none
// draws or loads. Normals, texture coordinates and colours hold one entry per position or none.
// Texture coordinates use x as u and y as v.
class CustomGeometry
{
public:
    virtual ~CustomGeometry() = default;

    // Any value but 0, 1 and 2 leaves the type as it was.
    virtual void SetPrimitiveType(int type) = 0;
    // Positions in screen space (x, y in pixels) instead of model space.
    virtual void SetTransformed(bool transformed) = 0;
    // The bounds follow the positions.
    virtual void SetVertices(const std::vector<Vector3>& positions) = 0;
    virtual void SetIndices(const std::vector<uint16_t>& indices) = 0;
    virtual void SetNormals(const std::vector<Vector3>& normals) = 0;
    // The set is looked at only by multi-texture meshes.
    virtual void SetTexCoords(const std::vector<Vector3>& coordinates, int set) = 0;
    virtual void SetColors(const std::vector<CustomColor>& colors) = 0;

    // 0 points, 1 lines, 2 anything else.
    virtual int GetPrimitiveType() const = 0;
    virtual bool IsTransformed() const = 0;
    virtual const std::vector<Vector3>& GetVertices() = 0;
    virtual const std::vector<uint16_t>& GetIndices() const = 0;
    virtual const std::vector<Vector3>& GetNormals() const = 0;
    virtual const std::vector<Vector3>& GetTexCoords(int set) const = 0;
    virtual const std::vector<CustomColor>& GetColors() const = 0;
    // Whether the last build met a colour whose alpha byte is below 255.
    virtual bool HasTranslucentColors() const = 0;
    // False while the geometry is drawn from something else (a model file's mesh record): the
    // lists then describe nothing of it.
    virtual bool DrawsDescription() const { return true; }
};
} // namespace Graphics
