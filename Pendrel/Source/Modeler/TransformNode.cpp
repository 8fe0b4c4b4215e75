// Transform nodes: the local matrix, world matrices through parent transforms, moved boxes.
#include "Pendrel/Include/Modeler/TransformNode.h"

#include "Pendrel/Include/Modeler/ModelInstance.h"
#include "Pendrel/Include/Modeler/ModelSerialization.h"
#include "Pendrel/Include/Resourcer/FrameMemoryHeap.h"

namespace Graphics
{
TransformNode::TransformNode(ModelNode* parent) : ModelNode(parent)
{
    setIdentifier(Brastel::Common::classIdentifier<TransformNode>());
    FindParentTransform();
}

void TransformNode::serialize(Brastel::Common::Serializer& s)
{
    ModelNode::serialize(s);
    serializeMatrix4(s, local_);
    FindParentTransform();
}

bool TransformNode::isValid(const Box3& box)
{
    return !(box.max.x < box.min.x || box.max.y < box.min.y || box.max.z < box.min.z);
}

Box3 TransformNode::transformedBox(const Box3& box, const Matrix4& m)
{
    Box3 out;
    for (int i = 0; i < 8; ++i) out.extend(m.transformPoint(box.corner(i)), i == 0);
    return out;
}

void TransformNode::UpdateBoundingBox()
{
    ModelNode::UpdateBoundingBox();
    if (isValid(box_)) box_ = transformedBox(box_, local_);
}

Matrix4* TransformNode::frameMatrix(const Matrix4& m)
{
    return new (&globalFrameHeap) Matrix4(m);
}

bool TransformNode::Parse(ModelInstance* instance, ModelParser* parser, const Matrix4* transform,
                          EffectList* effects)
{
    const Matrix4* m = GetTransform(instance, transform);
    if (!m) return false;
    return ParseChildren(instance, parser, m, effects);
}

ModelNode* TransformNode::Clone()
{
    return new TransformNode(parent_);
}

void TransformNode::CopyFrom(const ModelNode& other)
{
    ModelNode::CopyFrom(other);
    if (const auto* o = dynamic_cast<const TransformNode*>(&other)) local_ = o->local_;
}

Matrix4* TransformNode::GetWorldMatrix(ModelInstance* instance)
{
    const Matrix4* p = instance ? instance->GetPosition() : nullptr;
    Matrix4 identity;
    if (!p) p = &identity;
    // Found again: the node may have moved since the last look, and its old ancestors may be gone.
    if (TransformNode* above = FindParentTransform()) p = above->GetWorldMatrix(instance);
    return GetTransform(instance, p);
}

Matrix4* TransformNode::GetTransform(ModelInstance*, const Matrix4* parent)
{
    if (!parent) return nullptr;
    return frameMatrix(local_ * *parent);
}

TransformNode* TransformNode::FindParentTransform()
{
    parentTransform_ = nullptr;
    for (ModelNode* p = parent_; p; p = p->GetParent())
    {
        if (auto* t = dynamic_cast<TransformNode*>(p))
        {
            parentTransform_ = t;
            break;
        }
    }
    return parentTransform_;
}
} // namespace Graphics
