// Segment nodes: tested by segment parsers in world space.
#include "Pendrel/Include/Modeler/SegmentNode.h"

#include "Pendrel/Include/Modeler/ModelParser.h"
#include "Pendrel/Include/Modeler/ModelSerialization.h"

namespace Graphics
{
SegmentNode::SegmentNode(ModelNode* parent) : ModelNode(parent)
{
    setIdentifier(Brastel::Common::classIdentifier<SegmentNode>());
    mask_ = parserSegment;
}

// The two endpoints follow the base data, from before to, and loading reads them in that order.
void SegmentNode::serialize(Brastel::Common::Serializer& s)
{
    ModelNode::serialize(s);
    serializeVector3(s, from_);
    serializeVector3(s, to_);
}

// For a segment parser the endpoints are moved into world space by the transform, or used as
// stored when the transform is null. A failed test returns false without visiting the children.
// Any other parser goes straight to the children.
bool SegmentNode::Parse(ModelInstance* instance, ModelParser* parser, const Matrix4* transform,
                        EffectList* effects)
{
    if (parser->GetKind() == parserSegment)
    {
        // Only segment parsers can test; another parser of that kind sees the children alone.
        if (auto* segments = dynamic_cast<SegmentParser*>(parser))
        {
            const Vector3 from = transform ? transform->transformPoint(from_) : from_;
            const Vector3 to = transform ? transform->transformPoint(to_) : to_;
            if (!segments->TestSegment(name_, from, to)) return false;
        }
    }
    return ParseChildren(instance, parser, transform, effects);
}

ModelNode* SegmentNode::Clone()
{
    return new SegmentNode(parent_);
}

// Endpoints are copied only from another SegmentNode; any other node passes just its base part.
void SegmentNode::CopyFrom(const ModelNode& other)
{
    ModelNode::CopyFrom(other);
    if (const auto* o = dynamic_cast<const SegmentNode*>(&other))
    {
        from_ = o->from_;
        to_ = o->to_;
    }
}
} // namespace Graphics
