// Helper nodes: connectors that report their world matrix during every parse.
#include "Pendrel/Include/Modeler/HelperNode.h"

#include "Pendrel/Include/Modeler/ModelInstance.h"
#include "common/include/Serializer/Serializer.h"

namespace Graphics
{
HelperNode::HelperNode(ModelNode* parent) : TransformNode(parent)
{
    setIdentifier(Brastel::Common::classIdentifier<HelperNode>());
    mask_ = 31;
}

void HelperNode::serialize(Brastel::Common::Serializer& s)
{
    TransformNode::serialize(s);
    // The connector type follows the transform node's data in the stream.
    Brastel::Common::serializeString(s, connectorType_);
}

bool HelperNode::Parse(ModelInstance* instance, ModelParser* parser, const Matrix4* transform, EffectList* effects)
{
    // The node's matrix, worked out from the instance and the parent transform, is reported to the
    // instance as this connector's place and is the transform the children get; a null matrix ends
    // the walk.
    const Matrix4* m = GetTransform(instance, transform);
    if (!m) return false;
    if (instance) instance->ParseConnector(this, parser, m);
    return ParseChildren(instance, parser, m, effects);
}

ModelNode* HelperNode::Clone()
{
    return new HelperNode(parent_);
}

void HelperNode::CopyFrom(const ModelNode& other)
{
    TransformNode::CopyFrom(other);
    // The connector type is copied only when the source is a helper node too.
    if (const auto* o = dynamic_cast<const HelperNode*>(&other)) connectorType_ = o->connectorType_;
}
} // namespace Graphics
