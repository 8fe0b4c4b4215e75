// Range switches on one animation argument.
#include "Pendrel/Include/Modeler/FastNopNode.h"

#include "Pendrel/Include/Modeler/ModelInstance.h"
#include "common/include/Serializer/Serializer.h"

namespace Graphics
{
FastNopNode::FastNopNode(ModelNode* parent) : ModelNode(parent)
{
    setIdentifier(Brastel::Common::classIdentifier<FastNopNode>());
}

void FastNopNode::serialize(Brastel::Common::Serializer& s)
{
    ModelNode::serialize(s);
    // The stored layout is the base node's fields, then minimum, maximum and argument in that
    // order.
    s << minimum_ << maximum_ << argument_;
}

bool FastNopNode::Parse(ModelInstance* instance, ModelParser* parser, const Matrix4* transform, EffectList* effects)
{
    // Both ends are inclusive: with minimum 0, maximum 1 and a value of exactly 1 the children are
    // parsed. A value outside returns true without visiting any child.
    const float v = argumentAt(instance, argument_);
    // Written as the inside test, so that NaN lies in no range.
    if (!(minimum_ <= v && v <= maximum_)) return true;
    return ParseChildren(instance, parser, transform, effects);
}

ModelNode* FastNopNode::Clone()
{
    // Clone gives a blank node under the same parent, and CopyFrom fills it.
    return new FastNopNode(parent_);
}

void FastNopNode::CopyFrom(const ModelNode& other)
{
    ModelNode::CopyFrom(other);
    // The range fields are copied only from another FastNopNode; for any other kind only the base
    // fields are copied.
    if (const auto* o = dynamic_cast<const FastNopNode*>(&other))
    {
        minimum_ = o->minimum_;
        maximum_ = o->maximum_;
        argument_ = o->argument_;
    }
}

void FastNopNode::SetRange(float minimum, float maximum, int32_t argument)
{
    minimum_ = minimum;
    maximum_ = maximum;
    argument_ = argument;
}
} // namespace Graphics
