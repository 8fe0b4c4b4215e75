// Graphics::DXGeometry: the Direct3D geometry base, which carries the vertex format.
#pragma once

#include "Pendrel/Include/Geometry/Geometry.h"

namespace Graphics
{
class DXGeometry : public Geometry
{
public:
    // Flexible-vertex-format bits of the vertices; 0 until the geometry knows them.
    uint32_t GetFVF() const { return vertexFormat_; }

protected:
    uint32_t vertexFormat_ = 0;
};
} // namespace Graphics
