// A range switch: children shown only while one animation argument lies in a range.
#pragma once

#include "Pendrel/Include/Modeler/ModelNode.h"

namespace Graphics
{
// Shows its children only while the argument lies in [minimum, maximum].
class FastNopNode : public ModelNode
{
public:
    explicit FastNopNode(ModelNode* parent = nullptr);

    void serialize(Brastel::Common::Serializer& s) override;
    int32_t GetArgumentIndex() const override { return argument_; }
    bool Parse(ModelInstance* instance, ModelParser* parser, const Matrix4* transform, EffectList* effects) override;
    ModelNode* Clone() override;
    void CopyFrom(const ModelNode& other) override;

    void SetRange(float minimum, float maximum, int32_t argument);
    float GetMinimum() const { return minimum_; }
    float GetMaximum() const { return maximum_; }

private:
    float minimum_ = 0.0f;
    float maximum_ = 1.0f;
    int32_t argument_ = 0;
};
} // namespace Graphics

BRASTEL_CLASS_NAME(Graphics::FastNopNode, "class Graphics::FastNopNode");
