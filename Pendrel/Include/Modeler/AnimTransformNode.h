// A transform node whose matrix also follows position, rotation and scale tracks.
#pragma once

#include "Pendrel/Include/Modeler/Animation.h"
#include "Pendrel/Include/Modeler/TransformNode.h"

namespace Graphics
{
using PositionTrack = Animation<Vector3>;
using RotationTrack = Animation<Quaternion>;

// The tracks are owned and each is made on first use of its getter.
class AnimTransformNode : public TransformNode
{
public:
    explicit AnimTransformNode(ModelNode* parent = nullptr);
    ~AnimTransformNode() override;

    // The transform node's fields, then the position, rotation, scale-orientation and scale
    // tracks as object references.
    void serialize(Brastel::Common::Serializer& s) override;
    // The largest argument index of the position, rotation and scale tracks; -1 without them.
    int32_t GetArgumentIndex() const override;
    // The children's union grown by its images under the tracks' extreme positions and scales.
    void UpdateBoundingBox() override;
    ModelNode* Clone() override;
    void CopyFrom(const ModelNode& other) override;
    // (tracks x local matrix) x parent, in the frame heap; null when the heap is used up.
    Matrix4* GetTransform(ModelInstance* instance, const Matrix4* parent) override;

    PositionTrack* GetPositionTrack();
    RotationTrack* GetRotationTrack();
    RotationTrack* GetScaleOrientationTrack();
    PositionTrack* GetScaleTrack();
    bool HasPositionTrack() const { return position_ != nullptr; }
    bool HasRotationTrack() const { return rotation_ != nullptr; }
    bool HasScaleOrientationTrack() const { return scaleOrientation_ != nullptr; }
    bool HasScaleTrack() const { return scale_ != nullptr; }
    void RemovePositionTrack();
    void RemoveRotationTrack();
    void RemoveScaleOrientationTrack();
    void RemoveScaleTrack();

    // The track part of the matrix, before the local matrix.
    Matrix4 TrackMatrix(ModelInstance* instance) const;

private:
    PositionTrack* position_ = nullptr;
    RotationTrack* rotation_ = nullptr;
    RotationTrack* scaleOrientation_ = nullptr;
    PositionTrack* scale_ = nullptr;
};
} // namespace Graphics

BRASTEL_CLASS_NAME(Graphics::AnimTransformNode, "class Graphics::AnimTransformNode");
