// Billboard nodes: the facing frame of the current view replaces some of the node's axes.
#include "Pendrel/Include/Modeler/BillboardNode.h"

#include "Pendrel/Include/Modeler/ModelParser.h"
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "common/include/Serializer/Serializer.h"

namespace Graphics
{
BillboardNode::BillboardNode(ModelNode* parent) : TransformNode(parent)
{
    setIdentifier(Brastel::Common::classIdentifier<BillboardNode>());
}

void BillboardNode::serialize(Brastel::Common::Serializer& s)
{
    // The base fields go first and then the two modes; reading relies on the same order.
    TransformNode::serialize(s);
    s << facingMode_ << axisMode_;
}

void BillboardNode::UpdateBoundingBox()
{
    TransformNode::UpdateBoundingBox();
    // An empty box has no centre; its corners at +-1e20 would make a cube of that size.
    if (!isValid(box_)) return;
    // The box is rebuilt around its old centre from its old radius, which gives a bound that does
    // not depend on how the node turns its contents.
    const float r = box_.radius();
    const Vector3 c = box_.center();
    box_.fromCenter(c, r);
}

bool BillboardNode::Parse(ModelInstance* instance, ModelParser* parser, const Matrix4* transform,
                          EffectList* effects)
{
    // Only a render pass on a node with a non-zero axis mode goes through the transform. Other
    // parsers, and mode 0, reach the children with the incoming transform unchanged.
    if (axisMode_ != 0 && parser->GetKind() == parserRender)
        return TransformNode::Parse(instance, parser, transform, effects);
    return ParseChildren(instance, parser, transform, effects);
}

ModelNode* BillboardNode::Clone()
{
    // Only the parent is passed here; CopyFrom fills in the modes.
    return new BillboardNode(parent_);
}

void BillboardNode::CopyFrom(const ModelNode& other)
{
    TransformNode::CopyFrom(other);
    // A source of another class leaves both modes as they are.
    if (const auto* o = dynamic_cast<const BillboardNode*>(&other))
    {
        facingMode_ = o->facingMode_;
        axisMode_ = o->axisMode_;
    }
}

void BillboardNode::ComputeFacing(Matrix4& q, const Matrix4* parent)
{
    // Without a renderer the camera sits at the origin looking along +x with +y up.
    const ViewParams fallback(0);
    const ViewParams& v = renderer ? renderer->GetViewParams() : fallback;
    // Mode 1 takes the view frame whole, rotation and translation, so the node faces the screen.
    if (facingMode_ == 1)
    {
        q = v.frame;
        return;
    }
    // Other modes aim the first axis from the camera to the box centre. The centre is placed in
    // world space by the parent transform when there is one.
    const Vector3 centre = box_.center();
    const Vector3 c = parent ? parent->transformPoint(centre) : centre;
    q[0] = (c - v.frame.translation).normalizedSafe();
    const Vector3& up = v.frame[1];
    // Up builds the other two axes unless it lies within about 8 degrees of the facing axis
    // (cosine 0.99). In that case its cross product would be near zero, so the view's third axis
    // is used instead.
    if (up.dot(q[0]) < 0.99f)
    {
        q[2] = up.cross(q[0]).normalizedSafe();
        q[1] = q[0].cross(q[2]).normalizedSafe();
    }
    else
    {
        q[1] = q[0].cross(v.frame[2]).normalizedSafe();
        q[2] = q[1].cross(q[0]).normalizedSafe();
    }
}

Matrix4* BillboardNode::GetTransform(ModelInstance*, const Matrix4* parent)
{
    if (!parent) return nullptr;
    // The node's rows are the axes that the modes below replace.
    Matrix4 p = local_ * *parent;
    Matrix4 q;
    ComputeFacing(q, parent);
    switch (axisMode_)
    {
    // Modes 1, 2 and 3 keep x, y or z in turn and rebuild the other two axes by cross products,
    // turning z, x or y as near to the facing direction as that kept axis allows. Modes 4 to 6
    // copy the facing frame in rotated orders, mode 7 replaces the whole rotation, and any other
    // value leaves p as it is.
    case 1:
        p[2] = q[0];
        p[1] = p[2].cross(p[0]).normalizedSafe();
        p[2] = p[0].cross(p[1]).normalizedSafe();
        break;
    case 2:
        p[0] = q[0];
        p[2] = p[0].cross(p[1]).normalizedSafe();
        p[0] = p[1].cross(p[2]).normalizedSafe();
        break;
    case 3:
        p[1] = q[0];
        p[0] = p[1].cross(p[2]).normalizedSafe();
        p[1] = p[2].cross(p[0]).normalizedSafe();
        break;
    case 4:
        p[0] = q[0];
        p[1] = q[1];
        p[2] = q[2];
        break;
    case 5:
        p[0] = q[2];
        p[1] = q[0];
        p[2] = q[1];
        break;
    case 6:
        p[0] = q[1];
        p[1] = q[2];
        p[2] = q[0];
        break;
    case 7: p.setRotation(q); break;
    default: break;
    }
    return frameMatrix(p);
}
} // namespace Graphics
