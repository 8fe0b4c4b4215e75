// A transform node that describes an effect resource made from stored parameters.
#pragma once

#include "Pendrel/Include/Modeler/TransformNode.h"

#include <cstdint>
#include <vector>

class Resource;

namespace Graphics
{
// Mask 16. It stores nothing: after a stream it is an empty node of its class.
class EffectNode : public TransformNode
{
public:
    explicit EffectNode(ModelNode* parent = nullptr);

    void serialize(Brastel::Common::Serializer& s) override;
    ModelNode* Clone() override;
    // The transform node's fields, the effect kind, data and parameter.
    void CopyFrom(const ModelNode& other) override;

    // A new effect (type 5) of the node's kind that reads its parameters from the effect data,
    // named prefix + the node's name and registered; null when the kind cannot be made or there
    // is no resource manager.
    Resource* CreateEffect(const std::string& prefix);

    void SetEffectKind(const std::string& kind) { effectKind_ = kind; }
    const std::string& GetEffectKind() const { return effectKind_; }
    void SetEffectParameter(int32_t parameter) { effectParameter_ = parameter; }
    int32_t GetEffectParameter() const { return effectParameter_; }

private:
    std::string effectKind_;
    std::vector<uint8_t> effectData_;
    int32_t effectParameter_ = 0;
};
} // namespace Graphics

BRASTEL_CLASS_NAME(Graphics::EffectNode, "class Graphics::EffectNode");
