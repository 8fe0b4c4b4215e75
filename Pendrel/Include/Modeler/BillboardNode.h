// A transform node that turns its subtree toward the eye.
#pragma once

#include "Pendrel/Include/Modeler/TransformNode.h"

namespace Graphics
{
// Facing mode 1 takes the camera frame; any other points row 0 from the eye to the node. Axis
// mode 1 to 7 says how the facing frame replaces the axes; 0 and above 7 leave them. Only render
// parses turn the subtree; the others see the children with the parent's matrix.
class BillboardNode : public TransformNode
{
public:
    explicit BillboardNode(ModelNode* parent = nullptr);

    void serialize(Brastel::Common::Serializer& s) override;
    // The transform node's box, made a cube of edge `radius` around its centre; an empty box
    // stays empty.
    void UpdateBoundingBox() override;
    bool Parse(ModelInstance* instance, ModelParser* parser, const Matrix4* transform, EffectList* effects) override;
    ModelNode* Clone() override;
    void CopyFrom(const ModelNode& other) override;
    Matrix4* GetTransform(ModelInstance* instance, const Matrix4* parent) override;

    // Rows 0 to 3 of q for the current view; rows not computed keep what q held.
    virtual void ComputeFacing(Matrix4& q, const Matrix4* parent);

    void SetFacingMode(int32_t mode) { facingMode_ = mode; }
    void SetAxisMode(int32_t mode) { axisMode_ = mode; }
    int32_t GetFacingMode() const { return facingMode_; }
    int32_t GetAxisMode() const { return axisMode_; }

private:
    int32_t facingMode_ = 1;
    int32_t axisMode_ = 2;
};
} // namespace Graphics

BRASTEL_CLASS_NAME(Graphics::BillboardNode, "class Graphics::BillboardNode");
