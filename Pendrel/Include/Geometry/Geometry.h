// Graphics::Geometry: the interface of every drawable shape, a resource of type 3.
#pragma once

#include "Pendrel/Include/Resourcer/Resource.h"
#include "math/Box3.h"
#include "math/Vector3.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct IDirect3DVertexBuffer8;

namespace Graphics
{
class CustomGeometry;
struct RenderItem;

class Geometry : public Resource
{
public:
    Geometry();
    // Leaves the shared-geometry registry when it is still entered there.
    ~Geometry() override;

    virtual const Box3* GetBoundingBox() const = 0;
    // The bounding sphere.
    virtual float GetRadius() const = 0;
    virtual const Vector3* GetCenter() const = 0;
    virtual uint32_t GetPrimitiveCount() const = 0;
    // Draws with the states the material has set; nothing while unloaded.
    virtual void Draw(const RenderItem& item) = 0;
    // Whether the segment start-end crosses a triangle nearer than *fraction (when given, else
    // anywhere on the segment). A hit stores its fraction and, when asked, the unit face normal.
    virtual bool IntersectSegment(const Vector3& start, const Vector3& end, float* fraction, Vector3* normal) = 0;
    virtual IDirect3DVertexBuffer8* GetVertexBuffer() const = 0;
    // The editable description, null when the class has none (the base). Asking for it changes
    // nothing; its setters make a mesh build from the description instead of its image.
    virtual CustomGeometry* GetCustomGeometry();
    // Takes a mesh record of a model file's image (see MeshRecord.h) that starts `available`
    // bytes before the end of its block, without copying its data: the block must outlive the
    // geometry. False, with the geometry unchanged, for a record that fails its checks; the
    // caller names the file in its error. Does not load.
    virtual bool SetFromImage(const void* record, size_t available) = 0;
    // The vertex positions in model coordinates, whatever the geometry was made from, without
    // changing it (readers such as the height check). False when the class cannot tell them.
    virtual bool ReadPositions(std::vector<Vector3>& out) const;
};
} // namespace Graphics
