// A node that shows one of its children, chosen by the distance from the eye.
#pragma once

#include "Pendrel/Include/Modeler/ModelNode.h"

#include <map>

namespace Graphics
{
// Levels: squared switch distance -> child index, ascending. Render parses show one level,
// intersection and segment parses walk them all.
class LodModelNode : public ModelNode
{
public:
    explicit LodModelNode(ModelNode* parent = nullptr);

    // Base fields, then the level count and each (key, child index) pair.
    void serialize(Brastel::Common::Serializer& s) override;
    bool Parse(ModelInstance* instance, ModelParser* parser, const Matrix4* transform, EffectList* effects) override;
    ModelNode* Clone() override;
    void CopyFrom(const ModelNode& other) override;

    // Replaces every level of that child by one that starts beyond `distance`.
    void AddLevel(int32_t child, float distance);
    // The switch distance of the child's first level; 0.0 without one.
    float GetLevelDistance(int32_t child) const;
    // The child of the first level whose key exceeds d2, else of the last level; -1 without levels.
    int32_t FindLevel(float d2) const;
    const std::map<float, int32_t>& GetLevels() const { return levels_; }

    // Every node's switch distances are multiplied by s (class-wide, stored squared).
    static void SetLodScale(float s);
    static float GetLodScale();

private:
    std::map<float, int32_t> levels_;
};
} // namespace Graphics

BRASTEL_CLASS_NAME(Graphics::LodModelNode, "class Graphics::LodModelNode");
