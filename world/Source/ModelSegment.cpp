// The bounding-box segment test of placed models.
#include "world/Source/ModelSegment.h"

#include "Pendrel/Source/Modeler/Model.h"
#include "Pendrel/Include/Modeler/ModelInstance.h"
#include "math/Box3.h"
#include "math/Matrix.h"
#include "math/Position.h"

#include <cmath>
#include <utility>

ModelSegmentTest modelSegmentTest = &intersectModelBox;

// The box test runs in the model's own frame. Both segment ends go through the inverse of the
// instance placement, so the bounding box is axis-aligned there, and the hit normal is turned back
// into the world afterwards.
bool intersectModelBox(Graphics::ModelInstance* instance, const Vector3& from, const Vector3& to, std::string& part,
                       float& fraction, Vector3& normal)
{
    Graphics::Model* model = instance ? instance->GetModel() : nullptr;
    if (!model) return false;
    const Matrix4& m = *instance->GetPosition();
    const Position placed(m[0], m[1], m[2], m[3]);
    const Position inverse = placed.inverse();
    const Vector3 p0 = inverse.transform(from);
    const Vector3 p1 = inverse.transform(to);
    const Box3& box = model->GetBoundingBox();
    const float lo[3] = {box.min.x, box.min.y, box.min.z};
    const float hi[3] = {box.max.x, box.max.y, box.max.z};
    const float a[3] = {p0.x, p0.y, p0.z};
    const float d[3] = {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
    // Clips the segment parameter, from 0 at from to 1 at to, against the box's three slabs, so
    // only a crossing between the two ends counts.
    double enter = 0.0, leave = 1.0;
    int axis = -1;
    double sign = 0.0;
    for (int i = 0; i < 3; ++i)
    {
        // A segment parallel to this slab never crosses its planes, so a start outside the slab is
        // a miss.
        if (d[i] == 0.0f)
        {
            if (a[i] < lo[i] || a[i] > hi[i]) return false;
            continue;
        }
        // Example: a=-5, lo=-1, hi=1, d=10 gives t0=0.4 and t1=0.6. The segment enters through the
        // low face, whose outward normal points down the axis, so s stays -1.
        double t0 = (static_cast<double>(lo[i]) - a[i]) / d[i];
        double t1 = (static_cast<double>(hi[i]) - a[i]) / d[i];
        double s = -1.0;
        if (t0 > t1)
        {
            std::swap(t0, t1);
            s = 1.0;
        }
        // The latest entry over all axes is the face actually crossed. On an exact tie with the
        // start, the second clause keeps the first such axis.
        if (t0 > enter || (axis < 0 && t0 >= enter))
        {
            enter = t0;
            axis = i;
            sign = s;
        }
        if (t1 < leave) leave = t1;
        if (enter > leave) return false;
    }
    // A segment that starts inside the box crosses no face on the way in.
    const bool startsInside = a[0] > lo[0] && a[0] < hi[0] && a[1] > lo[1] && a[1] < hi[1] && a[2] > lo[2] && a[2] < hi[2];
    // The axis stays -1 when every slab was entered before the from point or the segment has no
    // length.
    if (axis < 0 || startsInside) return false;
    Vector3 local(0.0f, 0.0f, 0.0f);
    (axis == 0 ? local.x : axis == 1 ? local.y : local.z) = static_cast<float>(sign);
    // The local face normal is rotated by the placement's axes. normalizedSafe restores unit
    // length under a scaled placement.
    normal = (placed.X * local.x + placed.Y * local.y + placed.Z * local.z).normalizedSafe();
    fraction = static_cast<float>(enter);
    part = "box";
    return true;
}
