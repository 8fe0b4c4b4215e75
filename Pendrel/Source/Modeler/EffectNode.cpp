// Effect nodes: the description of an effect resource.
#include "Pendrel/Include/Modeler/EffectNode.h"

#include "Pendrel/Include/Resourcer/Resource.h"
#include "Pendrel/Include/Resourcer/ResourceManagerImpl.h"
#include "common/include/Serializer/Bufferizer.h"

namespace Graphics
{
EffectNode::EffectNode(ModelNode* parent) : TransformNode(parent)
{
    setIdentifier(Brastel::Common::classIdentifier<EffectNode>());
    // The transform base's mask is replaced by 16.
    mask_ = 16;
}

// Nothing passes through the serializer here, neither the transform base's state nor the effect
// fields.
void EffectNode::serialize(Brastel::Common::Serializer&) {}

ModelNode* EffectNode::Clone()
{
    // Clone gives a blank node under the same parent, and CopyFrom fills it.
    return new EffectNode(parent_);
}

void EffectNode::CopyFrom(const ModelNode& other)
{
    TransformNode::CopyFrom(other);
    if (const auto* o = dynamic_cast<const EffectNode*>(&other))
    {
        effectKind_ = o->effectKind_;
        effectData_ = o->effectData_;
        effectParameter_ = o->effectParameter_;
    }
}

// Returns null when there is no resource manager or it makes no resource of effectKind_. Otherwise
// the effect reads effectData_ as its serialized state, is named prefix plus this node's name
// ("a/" and "fx" give "a/fx"), and is registered.
Resource* EffectNode::CreateEffect(const std::string& prefix)
{
    Resource* effect = resourcer ? resourcer->createResource(resourceEffect, effectKind_) : nullptr;
    if (!effect) return nullptr;
    // The bufferizer is counted: one reference held here, dropped when done.
    auto* data = new Brastel::Common::Bufferizer(effectData_.data(), static_cast<uint32_t>(effectData_.size()));
    data->AddRef();
    effect->serialize(*data);
    data->Release();
    effect->SetName(prefix + name_);
    effect->Register();
    return effect;
}
} // namespace Graphics
