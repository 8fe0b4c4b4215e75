// A transform node that is a connector: it reports its world matrix to the instance every parse.
#pragma once

#include "Pendrel/Include/Modeler/ModelConnector.h"
#include "Pendrel/Include/Modeler/TransformNode.h"

namespace Graphics
{
// Mask 31: every parser enters it.
class HelperNode : public TransformNode, public ModelConnector
{
public:
    explicit HelperNode(ModelNode* parent = nullptr);

    void serialize(Brastel::Common::Serializer& s) override;
    // ParseConnector on the instance with this node's matrix, then the children with it.
    bool Parse(ModelInstance* instance, ModelParser* parser, const Matrix4* transform, EffectList* effects) override;
    ModelNode* Clone() override;
    void CopyFrom(const ModelNode& other) override;

    const std::string& GetName() const override { return name_; }
    bool IsUsable(void*) override { return true; }
    Matrix4* GetWorldMatrix(ModelInstance* instance) override { return TransformNode::GetWorldMatrix(instance); }
    const std::string& GetType() const override { return connectorType_; }
    void SetConnectorType(const std::string& type) { connectorType_ = type; }

private:
    std::string connectorType_;
};
} // namespace Graphics

BRASTEL_CLASS_NAME(Graphics::HelperNode, "class Graphics::HelperNode");
