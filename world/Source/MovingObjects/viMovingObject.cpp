// Moving objects: bounds radius for the tree, the stored handle and node.
#include "world/Source/MovingObjects/viMovingObject.h"

#include "world/Source/wTime/wTime.h"

viMovingObject::viMovingObject(int32_t type, const Vector3& point) : viObjectNode(0, nullptr), MovingHandle(point)
{
    // A type of 0 skips setType, so the object stays untyped.
    if (type != 0) setType(type);
}

viMovingObject::~viMovingObject()
{
    removeFromManager();
}

void viMovingObject::serialize(Brastel::Common::Serializer& s)
{
    MovingHandle::serialize(s);
    viObjectNode::serialize(s);
}

const Vector3& viMovingObject::getVelocity()
{
    // A function-local static, so the returned reference stays valid after the call; every object
    // without an override shares this default-constructed vector.
    static const Vector3 still;
    return still;
}

float viMovingObject::getRadius()
{
    return getBounds(wTime::getModelTime()).radius;
}
