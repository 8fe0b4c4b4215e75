// Animated transform nodes: the matrix of the position, rotation and scale tracks.
#include "Pendrel/Include/Modeler/AnimTransformNode.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <vector>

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

constexpr double fullTurn = 6.283185307179586;

// The angles a rotation track turns about one axis, as arcs of angle (radians).
struct Turns
{
    struct Arc
    {
        double start, length; // length >= 0
    };
    std::vector<Arc> arcs;
    bool full = false; // some value has no angle of its own: any angle about the axis
    bool any = false;  // some value may turn about any axis
    // How far a value may turn off the axis, per unit of distance from the origin.
    double slack = 0.0;
};

// Every value the track gives: its keys and, between two keys, the interpolation over the
// arguments between their map times. Each value is a point (w, s) in the plane of quaternions
// about the axis (s the part of v along it); between two keys the interpolation is affine in the
// argument, so it runs along the segment between its two ends and its angle runs monotonically
// between theirs, unless the segment passes through the origin.
Turns turnsOf(const RotationTrack& track, const Vector3& axis)
{
    Turns turns;
    const double a[3] = {axis.x, axis.y, axis.z};
    struct Point
    {
        double w, s, off;
    };
    auto point = [&](const Quaternion& q) {
        const double v[3] = {q.v.x, q.v.y, q.v.z};
        const double s = v[0] * a[0] + v[1] * a[1] + v[2] * a[2];
        double off = 0.0;
        for (int k = 0; k < 3; ++k) off += (v[k] - s * a[k]) * (v[k] - s * a[k]);
        return Point{q.w, s, std::sqrt(off)};
    };
    auto segment = [&](const Point& p, const Point& q) {
        if (!std::isfinite(p.w) || !std::isfinite(p.s) || !std::isfinite(p.off) || !std::isfinite(q.w) ||
            !std::isfinite(q.s) || !std::isfinite(q.off))
        {
            turns.any = true;
            return;
        }
        // A norm past the float range normalises to the zero quaternion, which turns nothing; near
        // that range a value may go either way.
        auto square = [](const Point& x) { return x.w * x.w + x.s * x.s + x.off * x.off; };
        const double most = std::max(square(p), square(q));
        const double limit = std::numeric_limits<float>::max();
        if (most > 0.25 * limit)
        {
            turns.arcs.push_back(Turns::Arc{0.0, 0.0});
            if (p.w == q.w && p.s == q.s && p.off == q.off && most > 2.0 * limit) return;
        }
        // The nearest the segment comes to the origin: near it a value has no direction of its own
        // (a norm of 1e-5 or less is not normalised), and any part off the axis may lead.
        const double dw = q.w - p.w, ds = q.s - p.s;
        const double span = dw * dw + ds * ds;
        const double t = span > 0.0 ? std::clamp(-(p.w * dw + p.s * ds) / span, 0.0, 1.0) : 0.0;
        const double nearest = std::hypot(p.w + t * dw, p.s + t * ds);
        if (!(nearest > 2e-5))
        {
            (p.off == 0.0 && q.off == 0.0 ? turns.full : turns.any) = true;
            return;
        }
        turns.slack = std::max(turns.slack, std::max(p.off, q.off) / nearest);
        const double from = 2.0 * std::atan2(p.s, p.w);
        const double by = 2.0 * std::atan2(p.w * q.s - p.s * q.w, p.w * q.w + p.s * q.s);
        turns.arcs.push_back(by >= 0.0 ? Turns::Arc{from, by} : Turns::Arc{from + by, -by});
    };

    const auto& keys = track.GetKeys();
    if (keys.empty()) segment(point(track.GetValue(0.0f)), point(track.GetValue(0.0f)));
    for (auto it = keys.begin(); it != keys.end(); ++it)
    {
        const Point here = point(it->second.value);
        segment(here, here);
        const auto next = std::next(it);
        if (next == keys.end()) break;
        const auto& p = it->second;
        const auto& n = next->second;
        const float span = n.time - p.time;
        segment(point(track.Interpolate(p, n, span != 0.0f ? (it->first - p.time) / span : 0.0f)),
                point(track.Interpolate(p, n, span != 0.0f ? (next->first - p.time) / span : 0.0f)));
    }
    return turns;
}

Matrix4 rotationOf(const Quaternion& q);

// Bounds on the way from the part to its placed box, in double: a pose may reach past the float
// range before the local matrix brings it back within it.
struct Span
{
    double lo[3], hi[3];
    double at(int i, int k) const { return (i >> (2 - k)) & 1 ? hi[k] : lo[k]; }
};

// The box as a span; infinite bounds hold no more finite places than the float range does.
Span spanOf(const Box3& box)
{
    const double most = std::numeric_limits<float>::max();
    const float lo[3] = {box.min.x, box.min.y, box.min.z}, hi[3] = {box.max.x, box.max.y, box.max.z};
    Span out;
    for (int k = 0; k < 3; ++k)
    {
        out.lo[k] = std::clamp(double(lo[k]), -most, most);
        out.hi[k] = std::clamp(double(hi[k]), -most, most);
    }
    return out;
}

// The farthest a corner of the span lies from the origin.
double reachOf(const Span& span)
{
    double reach = 0.0;
    for (int i = 0; i < 8; ++i)
        reach = std::max(reach, std::sqrt(span.at(i, 0) * span.at(i, 0) + span.at(i, 1) * span.at(i, 1) +
                                          span.at(i, 2) * span.at(i, 2)));
    return reach;
}

Span ballOf(double reach)
{
    return Span{{-reach, -reach, -reach}, {reach, reach, reach}};
}

// The float rotation matrices are exact to a few millionths: a point turned through one may lie
// that much of its distance from the origin off the exact turn.
constexpr double turnRounding = 4e-6;

// The span of every pose of `span` turned about the unit axis through the origin by the angles of
// `turns`. A box turned about an axis reaches farthest at its corners, and each corner runs on a
// circle: p(angle) = c + u cos(angle) + w sin(angle) per component. No turn takes a point farther
// from the origin than it is.
Span sweptAbout(const Span& span, const Vector3& axis, const Turns& turns)
{
    const double reach = reachOf(span);
    const double r = reach * (1.0 + turnRounding);
    if (turns.any) return ballOf(r);
    const double a[3] = {axis.x, axis.y, axis.z};
    // The sense in which the rotation matrices turn a row vector about the axis.
    Vector3 across = std::fabs(axis.x) < 0.6f ? Vector3(1, 0, 0) : Vector3(0, 1, 0);
    across = (across - axis * across.dot(axis)).normalizedSafe();
    Quaternion quarter;
    quarter.setAxisAngle(axis, static_cast<float>(fullTurn / 4.0));
    const double sense = rotationOf(quarter).transformPoint(across).dot(axis.cross(across)) < 0.0f ? -1.0 : 1.0;

    constexpr double turn = fullTurn;
    auto within = [&](double angle, const Turns::Arc& arc) {
        if (arc.length >= turn) return true;
        double d = std::fmod(angle - arc.start, turn);
        if (d < 0.0) d += turn;
        return d <= arc.length;
    };
    double lo[3], hi[3];
    for (int k = 0; k < 3; ++k)
    {
        lo[k] = std::numeric_limits<double>::infinity();
        hi[k] = -std::numeric_limits<double>::infinity();
    }
    for (int i = 0; i < 8; ++i)
    {
        const double p[3] = {span.at(i, 0), span.at(i, 1), span.at(i, 2)};
        const double along = p[0] * a[0] + p[1] * a[1] + p[2] * a[2];
        double c[3], u[3], w[3];
        for (int k = 0; k < 3; ++k)
        {
            c[k] = along * a[k];
            u[k] = p[k] - c[k];
        }
        for (int k = 0; k < 3; ++k)
            w[k] = sense * (a[(k + 1) % 3] * u[(k + 2) % 3] - a[(k + 2) % 3] * u[(k + 1) % 3]);
        for (int k = 0; k < 3; ++k)
        {
            const double radius = std::hypot(u[k], w[k]);
            auto at = [&](double angle) { return c[k] + u[k] * std::cos(angle) + w[k] * std::sin(angle); };
            if (turns.full)
            {
                lo[k] = std::min(lo[k], c[k] - radius);
                hi[k] = std::max(hi[k], c[k] + radius);
                continue;
            }
            const double highest = std::atan2(w[k], u[k]);
            for (const Turns::Arc& arc : turns.arcs)
            {
                const double ends[2] = {at(arc.start), at(arc.start + arc.length)};
                lo[k] = std::min({lo[k], ends[0], ends[1]});
                hi[k] = std::max({hi[k], ends[0], ends[1]});
                if (within(highest, arc)) hi[k] = std::max(hi[k], c[k] + radius);
                if (within(highest + turn / 2.0, arc)) lo[k] = std::min(lo[k], c[k] - radius);
            }
        }
    }
    // A value off the axis turns a point by at most 2 pi times its part off the axis, relative to
    // the value's norm, times the point's distance from the origin. Along an axis of the frame
    // the rotation matrices keep that axis' component exactly.
    const double pad = 8.0 * turns.slack * reach;
    Span out;
    for (int k = 0; k < 3; ++k)
    {
        const double rounding = turnRounding * reach * std::sqrt(std::max(0.0, 1.0 - a[k] * a[k]));
        out.lo[k] = std::clamp(lo[k] - pad - rounding, -r, r);
        out.hi[k] = std::clamp(hi[k] + pad + rounding, -r, r);
    }
    return out;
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
    Span b = spanOf(box_);
    if (position_)
    {
        const Range moved = rangeOf(*position_);
        const float low[3] = {moved.low.x, moved.low.y, moved.low.z}, high[3] = {moved.high.x, moved.high.y, moved.high.z};
        for (int k = 0; k < 3; ++k)
        {
            b.lo[k] += low[k];
            b.hi[k] += high[k];
        }
    }
    // A turn keeps every point's distance from the node's origin.
    if (rotation_)
    {
        Vector3 axis;
        b = sharedAxis(*rotation_, axis) ? sweptAbout(b, axis, turnsOf(*rotation_, axis))
                                         : ballOf(reachOf(b) * (1.0 + turnRounding));
    }
    if (scale_)
    {
        const Range scaled = rangeOf(*scale_);
        const double low[3] = {scaled.low.x, scaled.low.y, scaled.low.z},
                     high[3] = {scaled.high.x, scaled.high.y, scaled.high.z};
        if (scaleOrientation_)
        {
            // Scaled along turned axes: no point goes farther than the largest factor takes it.
            double factor = 0.0;
            for (int k = 0; k < 3; ++k) factor = std::max({factor, std::fabs(low[k]), std::fabs(high[k])});
            b = ballOf(reachOf(b) * factor * (1.0 + 2.0 * turnRounding));
        }
        else
        {
            for (int k = 0; k < 3; ++k)
            {
                const double v[4] = {b.lo[k] * low[k], b.lo[k] * high[k], b.hi[k] * low[k], b.hi[k] * high[k]};
                b.lo[k] = *std::min_element(v, v + 4);
                b.hi[k] = *std::max_element(v, v + 4);
            }
        }
    }
    box_ = placedBox(b.lo, b.hi, local_);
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
