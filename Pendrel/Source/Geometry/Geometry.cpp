// The geometry interface's shared parts: the resource type and the defaults of the optional operations.
#include "Pendrel/Include/Geometry/Geometry.h"

#include "Pendrel/Include/Modeler/SharedGeometryRegistry.h"

#include "Pendrel/Include/Resourcer/ResourceManager.h"

namespace Graphics
{
Geometry::Geometry()
{
    type_ = resourceGeometry;
}

Geometry::~Geometry()
{
    SharedGeometryRegistry::Forget(this);
}

CustomGeometry* Geometry::GetCustomGeometry()
{
    return nullptr;
}

bool Geometry::ReadPositions(std::vector<Vector3>&) const
{
    return false;
}
} // namespace Graphics
