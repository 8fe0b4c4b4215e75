// Animated transform nodes: the matrix of the position, rotation and scale tracks.
#include "Pendrel/Include/Modeler/AnimTransformNode.h"

#include <algorithm>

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
    Matrix4 high;
    Matrix4 low;
    if (position_)
    {
        high.translation = position_->GetMaxValue();
        low.translation = position_->GetMinValue();
    }
    if (scale_)
    {
        high.scale(scale_->GetMaxValue());
        low.scale(scale_->GetMinValue());
    }
    const Box3 u = box_;
    box_.merge(transformedBox(u, high));
    box_.merge(transformedBox(u, low));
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
