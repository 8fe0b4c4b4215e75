// A line segment that segment parsers test against other models.
#pragma once

#include "Pendrel/Include/Modeler/ModelNode.h"

namespace Graphics
{
// Ends in the node's parent space; mask 4 (segment).
class SegmentNode : public ModelNode
{
public:
    explicit SegmentNode(ModelNode* parent = nullptr);

    void serialize(Brastel::Common::Serializer& s) override;
    // Segment parsers test the segment moved into world space, then every parser walks the children.
    bool Parse(ModelInstance* instance, ModelParser* parser, const Matrix4* transform, EffectList* effects) override;
    ModelNode* Clone() override;
    void CopyFrom(const ModelNode& other) override;

    void SetFrom(const Vector3& from) { from_ = from; }
    void SetTo(const Vector3& to) { to_ = to; }
    const Vector3& GetFrom() const { return from_; }
    const Vector3& GetTo() const { return to_; }

private:
    Vector3 from_;
    Vector3 to_;
};
} // namespace Graphics

BRASTEL_CLASS_NAME(Graphics::SegmentNode, "class Graphics::SegmentNode");
