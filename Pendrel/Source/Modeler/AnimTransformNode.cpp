// Animated transform nodes: the matrix of the position, rotation and scale tracks.
#include "Pendrel/Include/Modeler/AnimTransformNode.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace Graphics
{
namespace
{
template <class T>
T* copyTrack(const T* track)
{
    return track ? new T(*track) : nullptr;
}

template <class T>
T* makeTrack(T*& track)
{
    if (!track) track = new T;
    return track;
}

template <class T>
void dropTrack(T*& track)
{
    delete track;
    track = nullptr;
}

// The one axis every key turns about (either sense); false when the keys turn about several.
// Quaternions of one axis interpolate to turns about it.
bool sharedAxis(const RotationTrack& track, Vector3& axis)
{
    bool found = false;
    for (const auto& [time, key] : track.GetKeys())
    {
        const float length = key.value.v.length();
        if (!std::isfinite(length) || !std::isfinite(key.value.w)) return false;
        if (length < 1e-6f * std::max(1.0f, std::fabs(key.value.w))) continue;
        const Vector3 a = key.value.v * (1.0f / length);
        if (!found)
        {
            axis = a;
            found = true;
        }
        else if (axis.cross(a).length() > 1e-5f)
            return false;
    }
    if (!found) axis = Vector3(0, 1, 0);
    return true;
}

// The box of `box` turned by any angle about the unit axis through the origin: along the axis
// the points keep their place, across it they keep their distance.
Box3 turnedAbout(const Box3& box, const Vector3& axis)
{
    float lowAlong = 0.0f, highAlong = 0.0f, across = 0.0f;
    for (int i = 0; i < 8; ++i)
    {
        const Vector3 p = box.corner(i);
        const float t = p.dot(axis);
        lowAlong = i == 0 ? t : std::min(lowAlong, t);
        highAlong = i == 0 ? t : std::max(highAlong, t);
        across = std::max(across, (p - axis * t).length());
    }
    const float a[3] = {axis.x, axis.y, axis.z};
    float lo[3], hi[3];
    for (int k = 0; k < 3; ++k)
    {
        const float j = a[(k + 1) % 3], l = a[(k + 2) % 3];
        const float spread = across * std::sqrt(j * j + l * l);
        lo[k] = std::min(lowAlong * a[k], highAlong * a[k]) - spread;
        hi[k] = std::max(lowAlong * a[k], highAlong * a[k]) + spread;
    }
    return Box3(Vector3(lo[0], lo[1], lo[2]), Vector3(hi[0], hi[1], hi[2]));
}

// The component-wise range of every value a track gives: its keys and, between two keys, the
// interpolation over the arguments between their map times. That interpolation is linear in the
// argument, so its ends bound it, whatever the keys' own times (a file may give times that make it
// run past the keys) and whatever the kind (kinds other than step and linear give the zero value).
// Components that are no finite number give no place and are left out; none left gives 0.
struct Range
{
    Vector3 low, high;
};

Range rangeOf(const PositionTrack& track)
{
    float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    bool seen[3] = {false, false, false};
    auto include = [&](const Vector3& v) {
        const float c[3] = {v.x, v.y, v.z};
        for (int k = 0; k < 3; ++k)
        {
            if (!std::isfinite(c[k])) continue;
            lo[k] = seen[k] ? std::min(lo[k], c[k]) : c[k];
            hi[k] = seen[k] ? std::max(hi[k], c[k]) : c[k];
            seen[k] = true;
        }
    };
    const auto& keys = track.GetKeys();
    if (keys.empty()) include(track.GetValue(0.0f));
    for (auto it = keys.begin(); it != keys.end(); ++it)
    {
        include(it->second.value);
        const auto next = std::next(it);
        if (next == keys.end()) break;
        const auto& p = it->second;
        const auto& n = next->second;
        const float span = n.time - p.time;
        include(track.Interpolate(p, n, span != 0.0f ? (it->first - p.time) / span : 0.0f));
        include(track.Interpolate(p, n, span != 0.0f ? (next->first - p.time) / span : 0.0f));
    }
    return {Vector3(lo[0], lo[1], lo[2]), Vector3(hi[0], hi[1], hi[2])};
}

Matrix4 rotationOf(const Quaternion& q)
{
    Matrix3x4 r;
    q.normalized().toMatrix(r);
    return Matrix4(r);
}
} // namespace

AnimTransformNode::AnimTransformNode(ModelNode* parent) : TransformNode(parent)
{
    setIdentifier(Brastel::Common::classIdentifier<AnimTransformNode>());
}

AnimTransformNode::~AnimTransformNode()
{
    dropTrack(position_);
    dropTrack(rotation_);
    dropTrack(scaleOrientation_);
    dropTrack(scale_);
}

void AnimTransformNode::serialize(Brastel::Common::Serializer& s)
{
    TransformNode::serialize(s);
    if (s.isLoading())
    {
        // Tracks already held are replaced by what the stream names.
        dropTrack(position_);
        dropTrack(rotation_);
        dropTrack(scaleOrientation_);
        dropTrack(scale_);
    }
    if (!s.isLoading())
    {
        Brastel::Common::serializePointer(s, position_);
        Brastel::Common::serializePointer(s, rotation_);
        Brastel::Common::serializePointer(s, scaleOrientation_);
        Brastel::Common::serializePointer(s, scale_);
        return;
    }
    // Each track is claimed as soon as it is read: one met before belongs to another owner, and
    // this node lets go of it.
    bool shared = false;
    const auto read = [&](auto*& track) {
        Brastel::Common::serializePointer(s, track);
        try
        {
            ClaimReadPart(track);
        }
        catch (...)
        {
            track = nullptr;
            shared = true;
        }
    };
    read(position_);
    read(rotation_);
    read(scaleOrientation_);
    read(scale_);
    if (shared) throw "ModelNode: a track is stored in two places";
}

int32_t AnimTransformNode::GetArgumentIndex() const
{
    int32_t index = -1;
    if (position_) index = std::max(index, position_->GetArgumentIndex());
    if (rotation_) index = std::max(index, rotation_->GetArgumentIndex());
    if (scale_) index = std::max(index, scale_->GetArgumentIndex());
    return index;
}

void AnimTransformNode::UpdateBoundingBox()
{
    ModelNode::UpdateBoundingBox();
    if (!isValid(box_)) return;
    // Every pose the tracks give, in the order of the track matrix: moved, turned, scaled, then
    // placed by the local matrix.
    Box3 b = box_;
    if (position_)
    {
        const Range moved = rangeOf(*position_);
        b.min = b.min + moved.low;
        b.max = b.max + moved.high;
    }
    // A turn keeps every point's distance from the node's origin.
    auto reach = [](const Box3& box) {
        float r = 0.0f;
        for (int i = 0; i < 8; ++i) r = std::max(r, box.corner(i).length());
        return r;
    };
    auto ball = [](float r) { return Box3(Vector3(-r, -r, -r), Vector3(r, r, r)); };
    if (rotation_)
    {
        Vector3 axis;
        b = sharedAxis(*rotation_, axis) ? turnedAbout(b, axis) : ball(reach(b));
    }
    if (scale_)
    {
        const Range scaled = rangeOf(*scale_);
        const Vector3 low = scaled.low, high = scaled.high;
        if (scaleOrientation_)
        {
            // Scaled along turned axes: no point goes farther than the largest factor takes it.
            const float factor = std::max({std::fabs(low.x), std::fabs(low.y), std::fabs(low.z), std::fabs(high.x),
                                           std::fabs(high.y), std::fabs(high.z)});
            b = ball(reach(b) * factor);
        }
        else
        {
            auto axis = [](float& lo, float& hi, float s0, float s1) {
                const float v[4] = {lo * s0, lo * s1, hi * s0, hi * s1};
                lo = *std::min_element(v, v + 4);
                hi = *std::max_element(v, v + 4);
            };
            axis(b.min.x, b.max.x, low.x, high.x);
            axis(b.min.y, b.max.y, low.y, high.y);
            axis(b.min.z, b.max.z, low.z, high.z);
        }
    }
    box_ = transformedBox(b, local_);
}

ModelNode* AnimTransformNode::Clone()
{
    return new AnimTransformNode(parent_);
}

void AnimTransformNode::CopyFrom(const ModelNode& other)
{
    TransformNode::CopyFrom(other);
    const auto* o = dynamic_cast<const AnimTransformNode*>(&other);
    if (!o || o == this) return;
    dropTrack(position_);
    dropTrack(rotation_);
    dropTrack(scaleOrientation_);
    dropTrack(scale_);
    position_ = copyTrack(o->position_);
    rotation_ = copyTrack(o->rotation_);
    scaleOrientation_ = copyTrack(o->scaleOrientation_);
    scale_ = copyTrack(o->scale_);
}

Matrix4 AnimTransformNode::TrackMatrix(ModelInstance* instance) const
{
    Matrix4 m;
    if (position_) m.translation = position_->GetValueAt(instance);
    if (rotation_) m = m * rotationOf(rotation_->GetValueAt(instance));
    if (scale_)
    {
        Matrix4 r;
        if (scaleOrientation_)
        {
            r = rotationOf(scaleOrientation_->GetValueAt(instance));
            m = m * r;
        }
        m.scale(scale_->GetValueAt(instance));
        if (scaleOrientation_)
        {
            r.rot.transpose();
            m = m * r;
        }
    }
    return m;
}

Matrix4* AnimTransformNode::GetTransform(ModelInstance* instance, const Matrix4* parent)
{
    if (!parent) return nullptr;
    return frameMatrix((TrackMatrix(instance) * local_) * *parent);
}

PositionTrack* AnimTransformNode::GetPositionTrack()
{
    return makeTrack(position_);
}

RotationTrack* AnimTransformNode::GetRotationTrack()
{
    return makeTrack(rotation_);
}

RotationTrack* AnimTransformNode::GetScaleOrientationTrack()
{
    return makeTrack(scaleOrientation_);
}

PositionTrack* AnimTransformNode::GetScaleTrack()
{
    return makeTrack(scale_);
}

void AnimTransformNode::RemovePositionTrack()
{
    dropTrack(position_);
}

void AnimTransformNode::RemoveRotationTrack()
{
    dropTrack(rotation_);
}

void AnimTransformNode::RemoveScaleOrientationTrack()
{
    dropTrack(scaleOrientation_);
}

void AnimTransformNode::RemoveScaleTrack()
{
    dropTrack(scale_);
}
} // namespace Graphics
