// A node that places its children with a fixed local matrix.
#pragma once

#include "Pendrel/Include/Modeler/ModelNode.h"

namespace Graphics
{
// Matrices handed to the children live in the frame heap until its next reset. When the heap
// is used up the parse stops with false: children never see a null matrix from here.
class TransformNode : public ModelNode
{
public:
    explicit TransformNode(ModelNode* parent = nullptr);

    // Base fields, the local matrix; reading finds the parent transform again.
    void serialize(Brastel::Common::Serializer& s) override;
    // The children's union moved by the local matrix (an invalid union stays as it is).
    void UpdateBoundingBox() override;
    bool Parse(ModelInstance* instance, ModelParser* parser, const Matrix4* transform, EffectList* effects) override;
    ModelNode* Clone() override;
    void CopyFrom(const ModelNode& other) override;

    // The node's matrix for its children in world space, through the chain of parent transforms
    // from the instance's position; null when the frame heap is used up.
    virtual Matrix4* GetWorldMatrix(ModelInstance* instance);
    // A new frame-heap matrix: local matrix x parent; null when the heap is used up or the
    // parent matrix is null.
    virtual Matrix4* GetTransform(ModelInstance* instance, const Matrix4* parent);

    void SetMatrix(const Matrix4& matrix) { local_ = matrix; }
    Matrix4* GetMatrix() { return &local_; }
    // The nearest ancestor that is a transform node (any subclass), stored and returned.
    TransformNode* FindParentTransform();

protected:
    // A copy of m in the frame heap; null when the heap is used up.
    static Matrix4* frameMatrix(const Matrix4& m);
    // The smallest box holding the eight corners of `box` moved by m; where the float sums
    // overflow, held within the float range, which still holds every finite place.
    static Box3 transformedBox(const Box3& box, const Matrix4& m);
    // The box of the eight corners of the bounds lo-hi moved by m, summed in double and rounded
    // outward, held within the float range.
    static Box3 placedBox(const double lo[3], const double hi[3], const Matrix4& m);
    static bool isValid(const Box3& box);

    TransformNode* parentTransform_ = nullptr;
    Matrix4 local_;
};
} // namespace Graphics

BRASTEL_CLASS_NAME(Graphics::TransformNode, "class Graphics::TransformNode");
