// A geometry node whose material is picked per placed object by an integer track.
#pragma once

#include "Pendrel/Include/Modeler/Animation.h"
#include "Pendrel/Include/Modeler/GeometryNode.h"

#include <vector>

namespace Graphics
{
// The selector is owned; the materials are not.
class MultiMaterialNode : public GeometryNode
{
public:
    explicit MultiMaterialNode(ModelNode* parent = nullptr);
    ~MultiMaterialNode() override;

    // The geometry node's fields, the selector, then the material list as (class, name) pairs
    // followed by each material's parameters.
    void serialize(Brastel::Common::Serializer& s) override;
    void LoadTo(int32_t step) override;
    // The material at the selector's value (none out of range) becomes the node's material.
    bool RenderPass(ModelInstance* instance, RenderParser* parser, const Matrix4* transform, EffectList* effects) override;
    ModelNode* Clone() override;
    // The geometry node's fields, a copy of the selector and the material list.
    void CopyFrom(const ModelNode& other) override;

    // Grows the list to i + 1 entries (new ones null) when shorter; a negative i is ignored.
    void SetMaterialAt(int32_t i, Material* material);
    // Null for an index outside the list.
    Material* GetMaterialAt(int32_t i) const;
    Animation<int>* GetSelector() const { return selector_; }
    int32_t GetMaterialCount() const { return static_cast<int32_t>(materials_.size()); }

private:
    Animation<int>* selector_;
    std::vector<Material*> materials_;
};
} // namespace Graphics

BRASTEL_CLASS_NAME(Graphics::MultiMaterialNode, "class Graphics::MultiMaterialNode");
