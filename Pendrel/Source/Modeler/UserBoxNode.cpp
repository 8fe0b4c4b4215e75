// User-box nodes: a stored box and nothing else.
#include "Pendrel/Include/Modeler/UserBoxNode.h"

#include "Pendrel/Include/Modeler/ModelSerialization.h"

namespace Graphics
{
UserBoxNode::UserBoxNode(ModelNode* parent) : ModelNode(parent)
{
    setIdentifier(Brastel::Common::classIdentifier<UserBoxNode>());
}

// The box is stored after the base fields, min first and then max. Reading depends on this order.
void UserBoxNode::serialize(Brastel::Common::Serializer& s)
{
    ModelNode::serialize(s);
    serializeVector3(s, userBox_.min);
    serializeVector3(s, userBox_.max);
}

// The clone starts with a default box. CopyFrom copies the box, but only from another user-box
// node.
ModelNode* UserBoxNode::Clone()
{
    return new UserBoxNode(parent_);
}

void UserBoxNode::CopyFrom(const ModelNode& other)
{
    ModelNode::CopyFrom(other);
    if (const auto* o = dynamic_cast<const UserBoxNode*>(&other)) userBox_ = o->userBox_;
}
} // namespace Graphics
