// The moving handle: position updates with their float check, its stored form, the node search.
#include "world/Source/MovingObjects/MovingHandle.h"

#include "math/ClipVolume.h"
#include "math/Matrix.h"
#include "world/Source/MovingObjects/MovingObjectTree.h"
#include "common/include/TimeStat.h"
#include "world/Source/LandObjects/WorldSerialization.h"
#include "world/Source/WorldCheck.h"
#include "world/Source/viSearch.h"

#include <cstring>

MovingHandle::~MovingHandle()
{
    DEBUG_CHECK(node_ == nullptr);
}

void MovingHandle::setPosition(Matrix4& matrix)
{
    // All four rows are checked in x, y and z. Only this exact bit pattern is replaced; other NaNs
    // and infinities pass through.
    for (int row = 0; row < 4; ++row)
    {
        float* v[3] = {&matrix[row].x, &matrix[row].y, &matrix[row].z};
        for (float* f : v)
        {
            uint32_t bits;
            // The float's bits are compared through memcpy because a NaN never compares equal as a
            // float.
            std::memcpy(&bits, f, sizeof bits);
            if (bits == 0xFFC00000u)
            {
                WORLD_CHECK(false, "!\"invalid float\"");
                *f = 0.0f;
            }
        }
    }
    point_ = matrix.translation;
    radius_ = getRadius();
    // Only a handle already in a tree is re-sorted. Outside a tree, the point and radius are just
    // stored.
    if (node_) MovingObjectTree::move(this);
}

void MovingHandle::serialize(Brastel::Common::Serializer& s)
{
    serializeVector3(s, point_);
    s << radius_;
}

bool MovingHandle::search(viSearch* search)
{
    if (!search || !node_) return false;
    ClipVolume* volume = search->getVolume();
    if (!volume) return false;
    volume->update(0, 0, 0, 0, 0);
    // The climb starts at the handle's own node. The whole subtree of the first node that holds
    // the volume is walked, not only the handle's node. Its children are still tested because the
    // walk starts in the intersect state.
    for (MovingObjectTree* n = node_; n; n = n->parent())
    {
        if (volume->testRect(n->minX(), n->minZ(), n->maxX(), n->maxZ()) == clipVolumeInside)
        {
            n->visit(search, clipIntersect);
            return true;
        }
    }
    return false;
}
