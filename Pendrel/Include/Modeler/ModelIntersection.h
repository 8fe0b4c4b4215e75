// Geometric questions about placed models: where a segment first hits one, where one model's
// segments hit another, and which parts lie nearest to or around a point.
#pragma once

#include "Pendrel/Include/Modeler/ModelParser.h"
#include "math/ClipVolume.h"
#include "math/Vector3.h"

#include <cstdint>
#include <string>
#include <vector>

struct Matrix4;

// Receives each hit of a segment query: the segment's name, the hit point, the end of the segment
// that lies behind the hit surface, the surface normal (all in world space) and the caller's value.
using SegmentHitCallback = void (*)(const std::string& segment, const Vector3& point, const Vector3& behind,
                                    const Vector3& normal, intptr_t user);

// The nearest hit of the segment from-to over every geometry the walk enters, in the parse's space.
class SimpleIntersect : public Graphics::IntersectionParser
{
public:
    SimpleIntersect(const Vector3& from, const Vector3& to) : from(from), to(to) {}
    // Ties keep the first geometry hit.
    bool TestGeometry(Graphics::Geometry* geometry, Graphics::ArgumentArray& arguments, const Matrix4* world,
                      const std::string& part) override;

    float fraction = 2.0f; // 2: no hit yet
    std::string part;
    Vector3 from;
    Vector3 to;
    Vector3 normal{0.0f, 0.0f, 0.0f};
};

// Tests each segment node of the parsed model against the model of `other`.
class SegmentIntersect : public Graphics::SegmentParser
{
public:
    explicit SegmentIntersect(Graphics::ModelInstance* other, SegmentHitCallback callback = nullptr,
                              intptr_t user = 0)
        : other(other), callback(callback), user(user)
    {
    }
    // Walks the other model with the current segment; the fraction starts afresh per segment.
    bool TestSegment(const std::string& name, const Vector3& from, const Vector3& to) override;
    bool TestGeometry(Graphics::Geometry* geometry, Graphics::ArgumentArray& arguments, const Matrix4* world,
                      const std::string& part) override;

    Graphics::ModelInstance* other;
    float fraction = 2.0f;
    std::string hitPart;
    std::string hitSegment;
    std::string currentSegment;
    Vector3 from;
    Vector3 to;
    Vector3 hitPoint{0.0f, 0.0f, 0.0f};
    Vector3 normal{0.0f, 0.0f, 0.0f};
    SegmentHitCallback callback;
    intptr_t user;
};

// The part whose box lies nearest to a point, optionally only among parts inside a volume.
class ClosestPartFinder : public Graphics::IntersectionParser
{
public:
    ClosestPartFinder(const Vector3& point, ClipVolume* volume) : point(point), volume(volume) {}
    bool TestGeometry(Graphics::Geometry* geometry, Graphics::ArgumentArray& arguments, const Matrix4* world,
                      const std::string& part) override;

    float best = 3.4028235e38f;
    std::string part;
    Vector3 point;
    ClipVolume* volume;
};

// Every part whose box lies within a radius of a point, up to `capacity` of them.
class AllPartsFinder : public Graphics::IntersectionParser
{
public:
    static constexpr int capacity = 100;

    AllPartsFinder(const Vector3& point, float radius);
    // Stops the walk once the table is full.
    bool TestGeometry(Graphics::Geometry* geometry, Graphics::ArgumentArray& arguments, const Matrix4* world,
                      const std::string& part) override;

    float radius;
    float distances[capacity];
    std::string names[capacity];
    Vector3 point;
    int32_t count = 0;
};

namespace Graphics
{
// The nearest hit of a world-space segment on the instance's model. The fraction along from-to
// and the normal in model space go where the pointers ask (either may be null).
bool IntersectSegment(ModelInstance* instance, const Vector3& from, const Vector3& to, std::string& part,
                      float* fraction, Vector3* normal);
// Whether a segment node of a's model hits b's model; the last hit's point and normal (world
// space) and the names of its segment and part. Only the last segment that came near b's model
// decides the answer.
bool IntersectModels(ModelInstance* a, ModelInstance* b, std::string& segment, std::string& part, Vector3* point,
                     Vector3* normal);
// IntersectModels that also hands every hit to the callback; `reserved` is not read.
bool IntersectModelsCallback(ModelInstance* a, ModelInstance* b, std::string& segment, std::string& part,
                             Vector3* point, Vector3* normal, void* reserved, SegmentHitCallback callback,
                             intptr_t user);
// The distance from a world point to the nearest part box (0 inside one) and that part's name;
// with a volume only parts whose world box is not outside it count. 1e10 when the model is missing
// or lies outside the volume, the largest float when no part was found.
float FindClosestPart(ModelInstance* instance, const Vector3& point, std::string& part, ClipVolume* volume);
// Appends the parts whose boxes lie nearer than `radius` to the model-space point, nearest first,
// at most 100; the number appended.
int32_t FindAllParts(ModelInstance* instance, const Vector3& point, float radius, std::vector<float>& distances,
                     std::vector<std::string>& names);
} // namespace Graphics
