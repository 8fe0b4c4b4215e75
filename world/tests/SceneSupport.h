// Scene fixtures for the storages, searches and the manager: objects with a given box, moving
// objects with a radius, a terrain made of one plane, random scenes and a brute-force search.
#pragma once

#include "math/ClipVolume.h"
#include "math/Position.h"
#include "world/Source/MovingObjects/MovingHandle.h"
#include "world/Source/MovingObjects/MovingObjectTree.h"
#include "world/Source/WorldTerrain.h"
#include "world/Source/viObject.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace scenetest
{
// A flat shape whose volume is exactly its box; the origin sits at the box's ground centre.
class BoxObject : public viObjectFlatShape
{
public:
    BoxObject(int32_t type, const Box3& b)
        : viObjectFlatShape(0), box_(b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z)
    {
        position_.origin = Vector3((b.min.x + b.max.x) * 0.5f, b.min.y, (b.min.z + b.max.z) * 0.5f);
        setType(type);
    }
    ~BoxObject() override { setType(0); }
    const Position* getPosition(double) override { return &position_; }
    ClipVolume* getFlatVolume() override { return &box_; }
    // Leaves the manager, takes the new box, comes back.
    void moveBox(const Box3& b)
    {
        removeFromManager();
        box_ = ClipVolumeBox(b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z);
        position_.origin = Vector3((b.min.x + b.max.x) * 0.5f, b.min.y, (b.min.z + b.max.z) * 0.5f);
        addToManager();
    }
    const Box3& box() const { return box_.bounds(); }

private:
    ClipVolumeBox box_;
    Position position_;
};

// A moving object of a fixed radius; its volume test is the cube of viObject::testVolume.
class MovingBall : public viObject, public MovingHandle
{
public:
    MovingBall(int32_t type, const Vector3& at, float radius) : viObject(0), MovingHandle(at), ballRadius_(radius)
    {
        position_.origin = at;

        MovingHandle::radius_ = radius;
        bounds_.box = Box3(Vector3(-radius, -radius, -radius), Vector3(radius, radius, radius));
        bounds_.radius = radius;
        setType(type);
    }
    ~MovingBall() override
    {
        setType(0);
        // A ball put in a tree by hand (no manager) leaves it here.
        if (node_) MovingObjectTree::remove(this);
    }
    const Position* getPosition(double) override { return &position_; }
    const ModelBounds& getBounds(double) override { return bounds_; }
    float getRadius() override { return ballRadius_; }
    void moveTo(const Vector3& at)
    {
        position_.origin = at;
        Matrix4 m(Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1), at);
        setPosition(m);
    }

private:
    Position position_;
    ModelBounds bounds_;
    float ballRadius_;
};

// The terrain y = a*x + b*z + c.
class PlaneSurface : public worldland::lSurface
{
public:
    PlaneSurface(float a, float b, float c) : a_(a), b_(b), c_(c) { worldland::setLandSurface(this); }
    ~PlaneSurface() override { worldland::setLandSurface(nullptr); }
    float getHeight(float x, float z) const override { return a_ * x + b_ * z + c_; }
    void getTriangleAt(float x, float z, Vector3& p, Vector3& q, Vector3& r, Vector3& normal) override
    {
        p = Vector3(x, getHeight(x, z), z);
        q = p;
        r = p;
        normal = Vector3(-a_, 1.0f, -b_).normalized();
    }

private:
    float a_, b_, c_;
};

// Objects offered to the volume as a search would take them: type mask met, volume not outside.
inline std::set<viObject*> bruteForce(const std::vector<viObject*>& objects, ClipVolume& volume, int32_t mask)
{
    std::set<viObject*> out;
    for (viObject* o : objects)
        if ((o->getType() & mask) && o->testVolume(volume) != clipOutside) out.insert(o);
    return out;
}

// A random box of edge up to maxEdge (at least 0.5) inside the square [-extent, extent].
inline Box3 randomBox(std::mt19937& rng, float extent, float maxEdge)
{
    std::uniform_real_distribution<float> pos(-extent, extent);
    std::uniform_real_distribution<float> edge(0.5f, maxEdge);
    std::uniform_real_distribution<float> height(-5.0f, 40.0f);
    const float x = pos(rng), z = pos(rng), y = height(rng);
    return Box3(Vector3(x, y, z), Vector3(x + edge(rng), y + edge(rng), z + edge(rng)));
}
} // namespace scenetest
