// A box that the model reports as its user box; never parsed, outside every bounding box.
#pragma once

#include "Pendrel/Include/Modeler/ModelNode.h"

namespace Graphics
{
class UserBoxNode : public ModelNode
{
public:
    explicit UserBoxNode(ModelNode* parent = nullptr);

    void serialize(Brastel::Common::Serializer& s) override;
    ModelNode* Clone() override;
    void CopyFrom(const ModelNode& other) override;

    void SetBox(const Box3& box) { userBox_ = box; }
    Box3& GetBox() { return userBox_; }

private:
    Box3 userBox_;
};
} // namespace Graphics

BRASTEL_CLASS_NAME(Graphics::UserBoxNode, "class Graphics::UserBoxNode");
