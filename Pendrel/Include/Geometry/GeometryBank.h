// Graphics::GeometryBank: the interface that merges geometries, each under its own placement.
#pragma once

struct Matrix4;

namespace Graphics
{
class Geometry;

class GeometryBank
{
public:
    virtual ~GeometryBank() = default;
    // Drops every merged geometry.
    virtual void Clear() = 0;
    // Merges the geometry under the transform (which must be given); false when it cannot.
    virtual bool AddMesh(Geometry* geometry, const Matrix4* transform) = 0;
};
} // namespace Graphics
