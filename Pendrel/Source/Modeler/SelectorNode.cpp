// Selector nodes: one child, all or none, by the selector track's value.
#include "Pendrel/Include/Modeler/SelectorNode.h"

#include "Pendrel/Include/Modeler/ModelParser.h"

namespace Graphics
{
SelectorNode::SelectorNode(ModelNode* parent) : ModelNode(parent), selector_(new Animation<int>)
{
    setIdentifier(Brastel::Common::classIdentifier<SelectorNode>());
}

SelectorNode::~SelectorNode()
{
    delete selector_;
}

// Stored as the base data, then the track, then the show-all flag.
void SelectorNode::serialize(Brastel::Common::Serializer& s)
{
    ModelNode::serialize(s);
    SerializeOwnedTrack(s, selector_);
    s << showAll_;
}

int32_t SelectorNode::GetArgumentIndex() const
{
    return selector_ ? selector_->GetArgumentIndex() : -1;
}

// Without a track every child is parsed. A negative value shows nothing and reports success.
// Otherwise the flag shows all children, or only child i is parsed, so a value of 2 picks
// GetChild(2). A child that does not serve this parser is skipped and counted as a success.
bool SelectorNode::Parse(ModelInstance* instance, ModelParser* parser, const Matrix4* transform, EffectList* effects)
{
    if (!selector_) return ParseChildren(instance, parser, transform, effects);
    const int i = selector_->GetValueAt(instance);
    if (i < 0) return true;
    if (showAll_) return ParseChildren(instance, parser, transform, effects);
    ModelNode* child = GetChild(i);
    if (!Serves(child, parser)) return true;
    return child->Parse(instance, parser, transform, effects);
}

ModelNode* SelectorNode::Clone()
{
    return new SelectorNode(parent_);
}

// The track is deep-copied, and the self check keeps it from being deleted before the copy is
// made.
void SelectorNode::CopyFrom(const ModelNode& other)
{
    ModelNode::CopyFrom(other);
    const auto* o = dynamic_cast<const SelectorNode*>(&other);
    if (!o || o == this) return;
    delete selector_;
    selector_ = o->selector_ ? new Animation<int>(*o->selector_) : nullptr;
    showAll_ = o->showAll_;
}
} // namespace Graphics
