// A node that shows one of its children, or all of them, picked by an integer track.
#pragma once

#include "Pendrel/Include/Modeler/Animation.h"
#include "Pendrel/Include/Modeler/ModelNode.h"

namespace Graphics
{
// The selector is owned. A negative value shows no child; otherwise show-all shows every child
// and without it the child at the value is shown. A node whose stream held no selector shows
// all its children.
class SelectorNode : public ModelNode
{
public:
    explicit SelectorNode(ModelNode* parent = nullptr);
    ~SelectorNode() override;

    void serialize(Brastel::Common::Serializer& s) override;
    int32_t GetArgumentIndex() const override;
    bool Parse(ModelInstance* instance, ModelParser* parser, const Matrix4* transform, EffectList* effects) override;
    ModelNode* Clone() override;
    // Takes a copy of the other's selector (none when it has none) and its show-all flag.
    void CopyFrom(const ModelNode& other) override;

    Animation<int>* GetSelector() const { return selector_; }
    void SetShowAll(bool showAll) { showAll_ = showAll; }
    bool GetShowAll() const { return showAll_; }

private:
    Animation<int>* selector_;
    bool showAll_ = true;
};
} // namespace Graphics

BRASTEL_CLASS_NAME(Graphics::SelectorNode, "class Graphics::SelectorNode");
