// Objects that move: a node of the object tree with an entry in a moving-object quad tree.
#pragma once

#include "common/include/Link.h"
#include "math/Position.h"
#include "world/Source/MovingObjects/MovingHandle.h"
#include "world/Source/viObject.h"

class viMovingObject : public viObjectNode, public MovingHandle, public LinkHost
{
public:
    // Built untyped at the point, then given the type (which registers and stores it).
    viMovingObject(int32_t type, const Vector3& point);
    // Leaves the manager first, so the handle is out of its tree before it goes.
    ~viMovingObject() override;

    // A placement for the shape, a matrix for the tree.
    using viObjectShape::setPosition;
    using MovingHandle::setPosition;

    // Through either part, the whole object goes.
    void deleteThis() override { delete this; }
    // The handle's part, then the node's; for either part, the whole object.
    void serialize(Brastel::Common::Serializer& s) override;
    virtual float getSpeed() { return 0.0f; }
    virtual const Vector3& getVelocity();
    // The radius of the bounds at the current model time.
    float getRadius() override;

protected:
    Position position_;
};
