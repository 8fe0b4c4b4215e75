// Scene fixtures for the storages, searches and the manager: objects with a given box, moving
// objects with a radius, a terrain file of one plane, random scenes and a brute-force search.
#pragma once

#include "landscape/include/lSurface.h"
#include "landscape/include/lTerraDispatch.h"
#include "landscape/tests/TerrainFixture.h"
#include "math/ClipVolume.h"
#include "landscape/include/lGrid.h"
#include "tools/testing/TempDir.h"
#include "math/Position.h"
#include "world/Source/MovingObjects/MovingHandle.h"
#include "world/Source/MovingObjects/MovingObjectTree.h"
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
    // Takes the new box while stored.
    void moveBox(const Box3& b)
    {
        changeFlatVolume([&] {
            box_ = ClipVolumeBox(b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z);
            position_.origin = Vector3((b.min.x + b.max.x) * 0.5f, b.min.y, (b.min.z + b.max.z) * 0.5f);
        });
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

// A terrain file of 3 by 3 squares whose ground is the plane y = a*x + b*z + c, opened through a
// dispatcher and published as the land surface for its lifetime.
class PlaneTerrain
{
public:
    PlaneTerrain(float a, float b, float c) : normal_(Vector3(-a, 1.0f, -b).normalized())
    {
        terrain_test::TerrainSpec spec;
        spec.height = [a, b, c](float x, float z) { return a * x + b * z + c; };
        terrain_test::writeTerrain(dir_ / "land.bin", spec);
        dispatch_.reset(static_cast<lTerraDispatchImpl*>(createTerraDispatch()));
        setTerraDispatch(dispatch_.get());
        landscape::lSurface* s = dispatch_->createSurface();
        s->open(nullptr, (dir_ / "land.bin").c_str());
        setLandSurface(s);
        centre_ = squareCenter(SquareKey(11, 17));
    }
    ~PlaneTerrain()
    {
        setLandSurface(nullptr);
        setTerraDispatch(nullptr);
    }
    // The middle of the terrain; the terrain reaches 15000 from it on x and z.
    const Vector3& centre() const { return centre_; }
    const Vector3& normal() const { return normal_; }

private:
    testing_support::TempDir dir_;
    std::unique_ptr<lTerraDispatchImpl> dispatch_;
    Vector3 centre_;
    Vector3 normal_;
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
