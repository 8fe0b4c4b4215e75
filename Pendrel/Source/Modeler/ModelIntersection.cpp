// Segment, closest-part and nearby-part queries over placed models.
#include "Pendrel/Include/Modeler/ModelIntersection.h"

#include "Pendrel/Include/Geometry/Geometry.h"
#include "Pendrel/Include/Resourcer/FrameMemoryHeap.h"
#include "Pendrel/Source/Modeler/Model.h"
#include "math/Box3.h"
#include "math/Matrix.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace
{
// Used by matrixOf whenever a caller passes no matrix, and as the start matrix of walks that
// already run in model space.
const Matrix4 identity;

const Matrix4& matrixOf(const Matrix4* m)
{
    return m ? *m : identity;
}

const Matrix4& positionOf(Graphics::ModelInstance* instance)
{
    return matrixOf(instance->GetPosition());
}

// The box around the eight corners of `box` moved by `m`.
Box3 placedBox(const Box3& box, const Matrix4& m)
{
    Box3 out;
    // Each corner is moved on its own, so a rotated box yields a larger axis-aligned box that
    // still holds all of the rotated one.
    for (int corner = 0; corner < 8; ++corner) out.extend(m.transformPoint(box.corner(corner)), corner == 0);
    return out;
}

ClipResult testPlaced(const ClipVolume& volume, const Box3& box, const Matrix4& m)
{
    const Box3 b = placedBox(box, m);
    // The volume judges the world-space box; outside and inside results decide whether parts are
    // skipped or spared the test.
    return volume.testBox(b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z);
}

// A point that is not finite is near no part; the box distance would call it inside.
bool isFinite(const Vector3& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// Tests the segment in the geometry's own space; on a hit the geometry has lowered `fraction` and
// `normal` is set, turned into world space.
bool segmentHits(Graphics::Geometry* geometry, const Matrix4* world, const Vector3& from, const Vector3& to,
                 float& fraction, Vector3& normal)
{
    const Matrix4& m = matrixOf(world);
    // The segment is taken into the geometry's frame rather than the geometry into world space, so
    // the test runs on the stored data.
    const Matrix4 inverse = m.inverseRigid();
    Vector3 n;
    if (!geometry->IntersectSegment(inverse.transformPoint(from), inverse.transformPoint(to), &fraction, &n))
        return false;
    // Only the rotation is applied: a normal is a direction and takes no translation.
    normal = n.rotateBy(m.rot);
    return true;
}

// The walk's matrices live in the frame heap until here.
void endQuery()
{
    globalFrameHeap.Reset();
}
} // namespace

bool SimpleIntersect::TestGeometry(Graphics::Geometry* geometry, Graphics::ArgumentArray&, const Matrix4* world,
                                   const std::string& name)
{
    // A miss still returns true so the walk goes on to the other parts; since a hit only lowers
    // `fraction`, the last name written belongs to the nearest hit.
    if (!segmentHits(geometry, world, from, to, fraction, normal))
        return true;
    part = name;
    return true;
}

bool SegmentIntersect::TestSegment(const std::string& name, const Vector3& a, const Vector3& b)
{
    Graphics::Model* model = other ? other->GetModel() : nullptr;
    if (!model) return true;
    const Matrix4& worldB = positionOf(other);
    const Matrix4 inverse = worldB.inverseRigid();
    // A segment that misses the other model's bounds skips the walk of that model.
    if (!model->GetBoundingBox().intersectsSegment(inverse.transformPoint(a), inverse.transformPoint(b)))
        return true;
    // 2 lies past every point of a segment, so it marks no hit for this segment.
    fraction = 2.0f;
    currentSegment = name;
    from = a;
    to = b;
    // The kind picks which subtrees Serves lets through: the other tree is walked for intersection
    // geometry, then the kind goes back so the walk of this model keeps looking for segments.
    kind_ = Graphics::parserIntersection;
    model->Parse(other, this, &worldB, nullptr);
    kind_ = Graphics::parserSegment;
    return true;
}

bool SegmentIntersect::TestGeometry(Graphics::Geometry* geometry, Graphics::ArgumentArray&, const Matrix4* world,
                                    const std::string& name)
{
    if (!segmentHits(geometry, world, from, to, fraction, normal))
        return true;
    // Linear interpolation along the segment: fraction 0.25 from (0,0,0) to (4,0,0) gives (1,0,0).
    hitPoint = from * (1.0f - fraction) + to * fraction;
    hitPart = name;
    hitSegment = currentSegment;
    if (callback)
    {
        // The end the callback receives lies on the side the normal points away from: when `from`
        // is on the normal's side, `to` is passed.
        const Vector3 behind = normal.dot(from - hitPoint) > 0.0f ? to : from;
        callback(hitSegment, hitPoint, behind, normal, user);
    }
    return true;
}

bool ClosestPartFinder::TestGeometry(Graphics::Geometry* geometry, Graphics::ArgumentArray&, const Matrix4* world,
                                     const std::string& name)
{
    const Box3* box = geometry->GetBoundingBox();
    if (!box) return true;
    const Matrix4& m = matrixOf(world);
    const float d = box->distance(m.inverseRigid().transformPoint(point));
    // Written so that a NaN distance is never nearer.
    if (!(d < best)) return true;
    // The volume is tested only for a part already nearer than the best, so far parts are never
    // placed.
    if (volume && testPlaced(*volume, *box, m) == clipOutside) return true;
    best = d;
    part = name;
    return true;
}

AllPartsFinder::AllPartsFinder(const Vector3& point, float radius) : radius(radius), point(point)
{
    // Every slot starts farther than any finite distance.
    std::fill(std::begin(distances), std::end(distances), 3.4028235e38f);
}

bool AllPartsFinder::TestGeometry(Graphics::Geometry* geometry, Graphics::ArgumentArray&, const Matrix4* world,
                                  const std::string& name)
{
    // Returning false ends the whole walk once the fixed slots are full, since ParseChildren
    // passes false up.
    if (count >= capacity) return false;
    const Box3* box = geometry->GetBoundingBox();
    if (!box) return true;
    const float d = box->distance(matrixOf(world).inverseRigid().transformPoint(point));
    // Written with `!` so a NaN distance, and a distance equal to the radius, are left out.
    if (!(d < radius)) return true;
    distances[count] = d;
    names[count] = name;
    ++count;
    return true;
}

namespace Graphics
{
bool IntersectSegment(ModelInstance* instance, const Vector3& from, const Vector3& to, std::string& part,
                      float* fraction, Vector3* normal)
{
    Model* model = instance ? instance->GetModel() : nullptr;
    if (!model) return false;
    // The segment goes into model space once; the walk then starts at the identity so every
    // geometry matrix is model-relative.
    const Matrix4 inverse = positionOf(instance).inverseRigid();
    const Vector3 a = inverse.transformPoint(from), b = inverse.transformPoint(to);
    if (!model->GetBoundingBox().intersectsSegment(a, b)) return false;
    SimpleIntersect parser(a, b);
    model->Parse(instance, &parser, &identity, nullptr);
    endQuery();
    // A fraction still at 2 means no part reported a hit.
    if (parser.fraction == 2.0f) return false;
    if (fraction) *fraction = parser.fraction;
    if (normal) *normal = parser.normal;
    part = parser.part;
    return true;
}

bool IntersectModelsCallback(ModelInstance* a, ModelInstance* b, std::string& segment, std::string& part,
                             Vector3* point, Vector3* normal, void*, SegmentHitCallback callback, intptr_t user)
{
    Model* model = a ? a->GetModel() : nullptr;
    if (!model || !b || !b->GetModel()) return false;
    SegmentIntersect parser(b, callback, user);
    // This model is walked with its world matrix; each segment node it holds calls TestSegment
    // against `b`.
    model->Parse(a, &parser, &positionOf(a), nullptr);
    endQuery();
    if (parser.fraction == 2.0f) return false;
    if (point) *point = parser.hitPoint;
    if (normal) *normal = parser.normal;
    segment = parser.hitSegment;
    part = parser.hitPart;
    return true;
}

bool IntersectModels(ModelInstance* a, ModelInstance* b, std::string& segment, std::string& part, Vector3* point,
                     Vector3* normal)
{
    return IntersectModelsCallback(a, b, segment, part, point, normal, nullptr, nullptr, 0);
}

float FindClosestPart(ModelInstance* instance, const Vector3& point, std::string& part, ClipVolume* volume)
{
    Model* model = instance ? instance->GetModel() : nullptr;
    // 1e10 answers both no model and a model wholly outside the volume.
    if (!model) return 1e10f;
    if (!isFinite(point))
    {
        part.clear();
        return 3.4028235e38f;
    }
    const Matrix4& position = positionOf(instance);
    if (volume)
    {
        const ClipResult r = testPlaced(*volume, model->GetBoundingBox(), position);
        if (r == clipOutside) return 1e10f;
        // Only a model wholly inside the volume spares its parts the test: a volume inside the
        // model's box may still leave some parts out.
        if (r == clipInside) volume = nullptr;
    }
    ClosestPartFinder parser(point, volume);
    model->Parse(instance, &parser, &position, nullptr);
    endQuery();
    part = parser.part;
    return parser.best;
}

int32_t FindAllParts(ModelInstance* instance, const Vector3& point, float radius, std::vector<float>& distances,
                     std::vector<std::string>& names)
{
    Model* model = instance ? instance->GetModel() : nullptr;
    if (!model || !isFinite(point)) return 0;
    AllPartsFinder parser(point, radius);
    model->Parse(instance, &parser, &identity, nullptr);
    std::vector<int> order(static_cast<size_t>(parser.count));
    std::iota(order.begin(), order.end(), 0);
    // Indices are sorted rather than the arrays, so each distance stays paired with its name;
    // results come nearest first and are appended to whatever the vectors already hold.
    std::sort(order.begin(), order.end(), [&](int x, int y) { return parser.distances[x] < parser.distances[y]; });
    for (int i : order)
    {
        names.push_back(parser.names[i]);
        distances.push_back(parser.distances[i]);
    }
    endQuery();
    // The number of parts found, not the size of the vectors.
    return parser.count;
}
} // namespace Graphics
